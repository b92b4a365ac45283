// The dispatch queue against a std::mutex with a std::deque and moodycamel's
// BlockingConcurrentQueue, carrying the same item (manager, identifier, payload) to the same
// event run on the owner thread.
//
// queue/one_thread: one thread posts one run and processes it, per event (the cost a post and
// its run add to the run itself), also with a boxed payload and in batches of 64.
// queue/producers/N: N producer threads, each pinned to a core of its own, post 100,000 runs each
// (long enough that a producer waiting for a time slice on a busy core weighs little) to one owner
// on another core, which processes as fast as it can (polling, so that what is measured is the
// queue, not the sleep); the time is wall time until the owner has run all. The owner of the peers
// takes everything in one go as well (a swap of the deque under its lock, moodycamel's bulk
// dequeue). moodycamel keeps each producer's order but no order across producers; ours and the
// deque keep one order.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_concurrent.hpp"
#include "orvane.dispatchqueue.hpp"
#include "orvane.event.hpp"

using namespace orvane;
using namespace orvane::bench::concurrent;

namespace {

constexpr LongWord kEvent = 1;
constexpr LongInt kPostsPerProducer = 100000;

// The event every contestant runs, and the count its callback keeps.
struct TTarget {
  TTarget() {
    Events.Subscribe(TEventID{kEvent}, [this](TAnyValue*) { benchmark::DoNotOptimize(++Runs); });
  }
  TEventManager Events;
  std::uint64_t Runs = 0;
};

// What the peers carry: the same three things a queued run of ours holds.
struct TItem {
  TEventManager* Manager = nullptr;
  LongWord ID = 0;
  std::unique_ptr<TAnyValue> Payload;
  void Run() { Manager->Run(TEventID{ID}, Payload ? Payload.get() : NoneValue); }
};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Producer threads that stay for the whole benchmark, each pinned, started together per round.
class TCrew {
 public:
  explicit TCrew(int ACount) {
    for (int i = 0; i < ACount; ++i)
      FThreads.emplace_back([this, i] { Loop(i); });
  }
  ~TCrew() {
    FStop.store(true, std::memory_order_relaxed);
    FRound.fetch_add(1, std::memory_order_release);
    for (std::thread& thread : FThreads)
      thread.join();
  }
  // Starts ABody(index) on every thread; returns at once.
  void Start(std::function<void(int)> ABody) {
    FBody = std::move(ABody);
    FDone.store(0, std::memory_order_relaxed);
    FRound.fetch_add(1, std::memory_order_release);
  }
  bool Finished() const {
    return FDone.load(std::memory_order_acquire) == static_cast<int>(FThreads.size());
  }
  void Wait() const {
    while (!Finished())
      Pause();
  }

 private:
  void Loop(int AIndex) {
    // Core 0 is the owner's.
    PinToCore(AIndex + 1);
    std::uint64_t seen = 0;
    for (;;) {
      std::uint64_t round;
      // Spins rather than yields: a yield on a core shared with another busy process gives the
      // core away for a whole time slice.
      while ((round = FRound.load(std::memory_order_acquire)) == seen)
        Pause();
      seen = round;
      if (FStop.load(std::memory_order_relaxed))
        return;
      FBody(AIndex);
      FDone.fetch_add(1, std::memory_order_release);
    }
  }

  std::vector<std::thread> FThreads;
  std::function<void(int)> FBody;
  std::atomic<std::uint64_t> FRound{0};
  std::atomic<int> FDone{0};
  std::atomic<bool> FStop{false};
};

// ---------------------------------------------------------------------------------------------
// One thread posts and processes

void OneThread(benchmark::State& state) {
  TTarget target;
  TDispatchQueue queue;
  for (auto _ : state) {
    queue.PostEvent(target.Events, kEvent);
    queue.Process();
  }
  state.SetItemsProcessed(state.iterations());
}

void OneThreadBoxed(benchmark::State& state) {
  TTarget target;
  TDispatchQueue queue;
  LongInt i = 0;
  for (auto _ : state) {
    queue.PostEvent(target.Events, kEvent, ++i);
    queue.Process();
  }
  state.SetItemsProcessed(state.iterations());
}

void OneThreadBatch(benchmark::State& state) {
  TTarget target;
  TDispatchQueue queue;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i)
      queue.PostEvent(target.Events, kEvent);
    queue.Process();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void OneThreadMutexDeque(benchmark::State& state) {
  TTarget target;
  std::mutex lock;
  std::deque<TItem> items;
  std::deque<TItem> taken;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> guard(lock);
      items.push_back(TItem{&target.Events, kEvent, nullptr});
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      taken.swap(items);
    }
    for (TItem& item : taken)
      item.Run();
    taken.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

void OneThreadMoodycamel(benchmark::State& state) {
  TTarget target;
  moodycamel::BlockingConcurrentQueue<TItem> queue;
  std::array<TItem, 64> taken;
  for (auto _ : state) {
    queue.enqueue(TItem{&target.Events, kEvent, nullptr});
    const std::size_t n = queue.try_dequeue_bulk(taken.begin(), taken.size());
    for (std::size_t i = 0; i < n; ++i)
      taken[i].Run();
  }
  state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------------------------
// N producers, one owner

// One contestant: how a producer posts, and one pass of the owner (answering how many it ran).
struct TContestant {
  std::function<void(TEventManager&)> Post;
  std::function<std::size_t()> Drain;
};

void Producers(benchmark::State& state, const std::function<TContestant()>& AMake) {
  const int producers = static_cast<int>(state.range(0));
  PinToCore(0);
  TTarget target;
  TCrew crew(producers);
  const std::size_t total = static_cast<std::size_t>(producers) * kPostsPerProducer;
  for (auto _ : state) {
    TContestant contestant = AMake();
    const auto start = std::chrono::steady_clock::now();
    crew.Start([&](int) {
      for (LongInt i = 0; i < kPostsPerProducer; ++i)
        contestant.Post(target.Events);
    });
    std::size_t done = 0;
    while (done < total)
      done += contestant.Drain();
    const auto end = std::chrono::steady_clock::now();
    crew.Wait();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(total));
}

// The owner's share alone: 14 pinned producers fill the queue (untimed), then the owner carries
// the whole backlog out; the time is the owner's CPU time per run. At saturation the owner is
// what limits every contestant, and its own time is what the machine's load disturbs least.
void DrainBacklog(benchmark::State& state, const std::function<TContestant()>& AMake) {
  constexpr int kFillers = 14;
  constexpr LongInt kEach = 10000;
  PinToCore(0);
  TTarget target;
  TCrew crew(kFillers);
  const std::size_t total = std::size_t{kFillers} * kEach;
  for (auto _ : state) {
    state.PauseTiming();
    TContestant contestant = AMake();
    crew.Start([&](int) {
      for (LongInt i = 0; i < kEach; ++i)
        contestant.Post(target.Events);
    });
    crew.Wait();
    state.ResumeTiming();
    std::size_t done = 0;
    while (done < total)
      done += contestant.Drain();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(total));
}

TContestant Ours() {
  auto queue = std::make_shared<TDispatchQueue>();
  return {[queue](TEventManager& AEvents) { queue->PostEvent(AEvents, kEvent); },
          [queue] { return queue->Process(); }};
}

TContestant MutexDeque() {
  struct TShared {
    std::mutex Lock;
    std::deque<TItem> Items;
    std::deque<TItem> Taken;
  };
  auto shared = std::make_shared<TShared>();
  return {[shared](TEventManager& AEvents) {
            std::lock_guard<std::mutex> guard(shared->Lock);
            shared->Items.push_back(TItem{&AEvents, kEvent, nullptr});
          },
          [shared] {
            {
              std::lock_guard<std::mutex> guard(shared->Lock);
              shared->Taken.swap(shared->Items);
            }
            const std::size_t n = shared->Taken.size();
            for (TItem& item : shared->Taken)
              item.Run();
            shared->Taken.clear();
            return n;
          }};
}

TContestant Moodycamel() {
  struct TShared {
    moodycamel::BlockingConcurrentQueue<TItem> Queue;
    std::array<TItem, 256> Taken;
  };
  auto shared = std::make_shared<TShared>();
  return {[shared](TEventManager& AEvents) {
            shared->Queue.enqueue(TItem{&AEvents, kEvent, nullptr});
          },
          [shared] {
            const std::size_t n =
                shared->Queue.try_dequeue_bulk(shared->Taken.begin(), shared->Taken.size());
            for (std::size_t i = 0; i < n; ++i) {
              shared->Taken[i].Run();
              shared->Taken[i].Payload.reset();
            }
            return n;
          }};
}

void RegisterQueue() {
  benchmark::RegisterBenchmark("queue/one_thread/orvane", OneThread);
  benchmark::RegisterBenchmark("queue/one_thread/orvane_boxed", OneThreadBoxed);
  benchmark::RegisterBenchmark("queue/one_thread/orvane_batch64", OneThreadBatch);
  benchmark::RegisterBenchmark("queue/one_thread/mutex_deque", OneThreadMutexDeque);
  benchmark::RegisterBenchmark("queue/one_thread/moodycamel", OneThreadMoodycamel);
  const std::pair<const char*, TContestant (*)()> contestants[] = {
      {"queue/producers/orvane", &Ours},
      {"queue/producers/mutex_deque", &MutexDeque},
      {"queue/producers/moodycamel", &Moodycamel},
  };
  for (const auto& [name, make] : contestants) {
    benchmark::RegisterBenchmark(
        name, [make = make](benchmark::State& AState) { Producers(AState, make); })
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Arg(14)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const std::string backlog = std::string("queue/drain_backlog/") + (name + 16);
    benchmark::RegisterBenchmark(backlog.c_str(), [make = make](benchmark::State& AState) {
      DrainBacklog(AState, make);
    })->Unit(benchmark::kMillisecond);
  }
}

const int kProducerCounts[] = {1, 2, 4, 8, 14};

void PrintQueue(const TMedians& AMedians) {
  auto ratio = [](double A, double B) { return B > 0 ? A / B : 0.0; };
  const double one = MedianOf(AMedians, "queue/one_thread/orvane");
  std::printf("\nQueue, one thread posts and processes, ns per event (target: at most 60)\n");
  std::printf("%10s %10s %10s %12s %12s\n", "orvane", "boxed", "batch64", "mutex_deque",
              "moodycamel");
  std::printf("%10.2f %10.2f %10.2f %12.2f %12.2f\n", one,
              MedianOf(AMedians, "queue/one_thread/orvane_boxed"),
              MedianOf(AMedians, "queue/one_thread/orvane_batch64") / 64,
              MedianOf(AMedians, "queue/one_thread/mutex_deque"),
              MedianOf(AMedians, "queue/one_thread/moodycamel"));
  std::printf(
      "\nQueue, N producers to one owner, millions of runs per second (target at 14: orvane at "
      "least 2x mutex_deque)\n");
  std::printf("%4s %10s %12s %12s %10s %10s\n", "N", "orvane", "mutex_deque", "moodycamel",
              "orv/mutex", "orv/moody");
  for (const int n : kProducerCounts) {
    const double perEvent = static_cast<double>(n) * kPostsPerProducer;
    auto rate = [&](const char* AName) {
      return MillionsPerSecond(MedianOf(AMedians, std::string("queue/producers/") + AName + "/" +
                                                      std::to_string(n) + "/manual_time") /
                               perEvent);
    };
    const double ours = rate("orvane"), mutex = rate("mutex_deque"), moody = rate("moodycamel");
    std::printf("%4d %10.2f %12.2f %12.2f %10.2f %10.2f\n", n, ours, mutex, moody,
                ratio(ours, mutex), ratio(ours, moody));
  }
  std::printf(
      "\nQueue, the owner alone carrying out a backlog that 14 producers posted, ns per run\n");
  std::printf("%10s %12s %12s\n", "orvane", "mutex_deque", "moodycamel");
  const double backlog = 14.0 * 10000;
  std::printf("%10.2f %12.2f %12.2f\n", MedianOf(AMedians, "queue/drain_backlog/orvane") / backlog,
              MedianOf(AMedians, "queue/drain_backlog/mutex_deque") / backlog,
              MedianOf(AMedians, "queue/drain_backlog/moodycamel") / backlog);
}

[[maybe_unused]] const bool kRegistered = (RegisterQueue(), true);
const TSummarySection kQueueRows("Queue", PrintQueue);

}  // namespace
