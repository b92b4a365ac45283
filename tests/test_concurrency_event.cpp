// The concurrent event manager under load, built for ThreadSanitizer by make test-tsan (and run
// in the normal and ASan builds too): runs on 8 threads against subscribe and unsubscribe churn
// with every call counted, and two managers whose callbacks run each other on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane.concurrentevent.hpp"

namespace orvane {
namespace {

constexpr int kRunners = 8;

// Fails the program when a test does not end within ALimit: a hang (a deadlock) fails instead
// of stopping the whole test run.
class TWatchdog {
 public:
  explicit TWatchdog(std::chrono::seconds ALimit)
      : FThread([this, ALimit] {
          std::unique_lock<std::mutex> lock(FLock);
          if (!FDone.wait_for(lock, ALimit, [this] { return FFinished; })) {
            std::fprintf(stderr, "watchdog: the test did not end within %lld s: a deadlock\n",
                         static_cast<long long>(ALimit.count()));
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FFinished = true;
    }
    FDone.notify_one();
    FThread.join();
  }

 private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;
  std::thread FThread;
};

// What the test knows of one subscription: its calls, whether UnsubscribeAndWait returned for
// it, and how many copies of its callable are alive.
struct TTrack {
  std::atomic<long> Calls{0};
  std::atomic<long> LateCalls{0};  // calls seen after UnsubscribeAndWait returned
  std::atomic<bool> Waited{false};
  std::atomic<int> Live{0};
};

// A callable that reports to its track; every copy is counted, so that Live below zero means
// a copy destroyed twice.
struct TTracked {
  TTrack* Track;
  explicit TTracked(TTrack& ATrack) : Track(&ATrack) { Track->Live.fetch_add(1); }
  TTracked(const TTracked& AOther) : Track(AOther.Track) { Track->Live.fetch_add(1); }
  ~TTracked() { Track->Live.fetch_sub(1); }
  void operator()(TAnyValue*) const {
    Track->Calls.fetch_add(1, std::memory_order_relaxed);
    if (Track->Waited.load(std::memory_order_acquire))
      Track->LateCalls.fetch_add(1, std::memory_order_relaxed);
  }
};

TEST(ConcurrentEventStress, EightRunnersAgainstChurnCountEveryCall) {
  TWatchdog watchdog(std::chrono::seconds(120));
  constexpr int kChurners = 2;
  constexpr int kRounds = 300;
  constexpr LongWord kIds = 4;
  auto manager = std::make_unique<TConcurrentEventManager>();
  std::vector<std::unique_ptr<TTrack>> tracks;
  for (int i = 0; i < kChurners * kRounds; ++i)
    tracks.push_back(std::make_unique<TTrack>());
  // Subscriptions that stay, so that every run calls something.
  TTrack steady;
  for (LongWord id = 0; id < kIds; ++id)
    manager->Subscribe(id, TTracked(steady));

  std::atomic<bool> stop{false};
  std::atomic<long> runs{0};
  std::vector<std::thread> runners;
  for (int t = 0; t < kRunners; ++t) {
    runners.emplace_back([&, t] {
      long mine = 0;
      for (LongWord i = static_cast<LongWord>(t); !stop.load(std::memory_order_relaxed); ++i) {
        manager->Run(i % kIds, nullptr);
        ++mine;
      }
      runs.fetch_add(mine);
    });
  }
  std::vector<std::thread> churners;
  for (int c = 0; c < kChurners; ++c) {
    churners.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        TTrack& track = *tracks[static_cast<std::size_t>(c * kRounds + round)];
        const LongWord id = static_cast<LongWord>(round) % kIds;
        const TSubscription handle = manager->Subscribe(id, TTracked(track));
        // Half of them by UnsubscribeAndWait, checked to the call; the others by Unsubscribe,
        // checked at the end for a single destruction.
        if (round % 2 == 0) {
          while (track.Calls.load(std::memory_order_relaxed) == 0)
            std::this_thread::yield();
          EXPECT_TRUE(manager->UnsubscribeAndWait(handle));
          track.Waited.store(true, std::memory_order_release);
          EXPECT_EQ(track.Live.load(), 0) << "UnsubscribeAndWait left the callback alive";
        } else {
          EXPECT_TRUE(manager->Unsubscribe(handle));
        }
        EXPECT_FALSE(manager->Unsubscribe(handle));
      }
    });
  }
  for (std::thread& churner : churners)
    churner.join();
  stop.store(true);
  for (std::thread& runner : runners)
    runner.join();
  manager.reset();
  for (const auto& track : tracks) {
    EXPECT_EQ(track->LateCalls.load(), 0);
    EXPECT_EQ(track->Live.load(), 0);
  }
  EXPECT_EQ(steady.Live.load(), 0);
  EXPECT_GT(runs.load(), 0);
  EXPECT_GT(steady.Calls.load(), 0);
}

TEST(ConcurrentEventStress, CallbacksSubscribeAndUnsubscribeWhileOthersRun) {
  TWatchdog watchdog(std::chrono::seconds(120));
  TConcurrentEventManager manager;
  TTrack track;
  std::atomic<long> calls{0};
  // Each runner's callback adds and removes subscriptions of the same identifier from inside
  // runs of it, on every thread at once.
  manager.Subscribe(0, [&](TAnyValue*) {
    calls.fetch_add(1, std::memory_order_relaxed);
    const TSubscription extra = manager.Subscribe(0, TTracked(track));
    manager.Run(1, nullptr);
    EXPECT_TRUE(manager.Unsubscribe(extra));
  });
  manager.Subscribe(1, [&](TAnyValue*) { calls.fetch_add(1, std::memory_order_relaxed); });
  std::vector<std::thread> runners;
  for (int t = 0; t < kRunners; ++t)
    runners.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        manager.Run(0, nullptr);
    });
  for (std::thread& runner : runners)
    runner.join();
  EXPECT_EQ(calls.load(), 2L * kRunners * 2000);
  EXPECT_GE(track.Live.load(), 0);
}

// A thread that ends leaves its record to the next thread that runs; that thread, writing,
// frees the lists the record's last owner read. The two threads share nothing the test could
// order them by, so only the library's hand-over of the record does: under ThreadSanitizer, a
// record taken over without it shows as a race on the freed lists.
TEST(ConcurrentEventStress, ARecordTakenOverFromAnEndedThreadOrdersItsRunsBeforeTheFrees) {
  TConcurrentEventManager manager;
  std::vector<TSubscription> handles;
  for (int i = 0; i < 4; ++i)
    handles.push_back(manager.Subscribe(1, [](TAnyValue*) {}));
  std::atomic<const detail::TReaderRecord*> left{nullptr};
  bool tookItOver = false;
  std::thread second([&] {
    const detail::TReaderRecord* record = nullptr;
    // Acquire orders only the first thread's registration before this; waiting for its end is
    // relaxed, so as not to order its run.
    while ((record = left.load(std::memory_order_acquire)) == nullptr ||
           record->InUse.load(std::memory_order_relaxed))
      std::this_thread::yield();
    manager.Run(2, nullptr);
    tookItOver = detail::ReaderState.Record == record;
    // Enough copies of identifier 1's list that the ones the first thread read are freed.
    for (int round = 0; round < 8; ++round)
      for (TSubscription& handle : handles) {
        EXPECT_TRUE(manager.Unsubscribe(handle));
        handle = manager.Subscribe(1, [](TAnyValue*) {});
      }
  });
  std::thread first([&] {
    manager.Run(2, nullptr);
    left.store(detail::ReaderState.Record, std::memory_order_release);
    EXPECT_TRUE(manager.Run(1, nullptr));
  });
  first.join();
  second.join();
  if (!tookItOver)
    GTEST_SKIP() << "the second thread was given a record of its own";
}

// Thread 1 runs A, whose callback runs B; thread 2 runs B, whose callback runs A; both also
// change the other's subscriptions from inside. A manager that called its callbacks under a
// lock of its own would deadlock here within a few rounds.
TEST(ConcurrentEventStress, TwoManagersRunningEachOtherOnTwoThreadsNeverDeadlock) {
  TWatchdog watchdog(std::chrono::seconds(60));
  TConcurrentEventManager a;
  TConcurrentEventManager b;
  std::atomic<long> calls{0};
  std::atomic<bool> go{false};
  auto count = [&](TAnyValue*) { calls.fetch_add(1, std::memory_order_relaxed); };
  a.Subscribe(0, [&](TAnyValue*) {
    const TSubscription s = b.Subscribe(1, count);
    b.Run(1, nullptr);
    b.UnsubscribeAndWait(s);
  });
  b.Subscribe(0, [&](TAnyValue*) {
    const TSubscription s = a.Subscribe(1, count);
    a.Run(1, nullptr);
    a.Unsubscribe(s);
  });
  a.Subscribe(1, count);
  b.Subscribe(1, count);
  constexpr int kRounds = 20000;
  std::thread first([&] {
    while (!go.load())
      std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i)
      a.Run(0, nullptr);
  });
  std::thread second([&] {
    while (!go.load())
      std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i)
      b.Run(0, nullptr);
  });
  go.store(true);
  first.join();
  second.join();
  EXPECT_GE(calls.load(), 2L * 2 * kRounds);
}

}  // namespace
}  // namespace orvane
