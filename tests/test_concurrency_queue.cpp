// The dispatch queue under contention: many posting threads against one owner, a full bounded
// queue, Close racing posts, and owners that sleep until a post or the notifier wakes them. The
// ThreadSanitizer build (make test-tsan) runs these and reports any data race they contain; the
// normal and ASan builds run them too. A lost run or a lost wake-up shows as a wrong count or a
// wait that times out, never as a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane.dispatchqueue.hpp"
#include "orvane.event.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int kProducers = 8;
// Long enough for the threads to overlap for a good while, short under ThreadSanitizer too.
constexpr LongInt kPostsEach = 10000;
// A wait that runs out means a wake-up was lost.
constexpr auto kPatience = 20s;

// A post's payload: which thread posted it and its number there. Counts its live instances.
class TStamp : public TAnyValue {
 public:
  static inline std::atomic<int> Live{0};
  TStamp(int AProducer, LongInt ANumber) : Producer(AProducer), Number(ANumber) {
    Live.fetch_add(1, std::memory_order_relaxed);
  }
  ~TStamp() override { Live.fetch_sub(1, std::memory_order_relaxed); }
  const int Producer;
  const LongInt Number;
};

// The owner's side: checks that each producer's runs arrive in its order, one after another,
// and counts them. Touched by the owner thread only.
class TArrivals {
 public:
  explicit TArrivals(TEventManager& AEvents) : FNext(kProducers, 0) {
    AEvents.Subscribe(TEventID{1}, [this](TAnyValue* AData) { Arrive(AData); });
  }
  std::size_t Total() const { return FTotal; }
  std::size_t OutOfOrder() const { return FOutOfOrder; }
  LongInt From(int AProducer) const { return FNext[static_cast<std::size_t>(AProducer)]; }

 private:
  void Arrive(TAnyValue* AData) {
    const auto& stamp = dynamic_cast<const TStamp&>(*AData);
    LongInt& next = FNext[static_cast<std::size_t>(stamp.Producer)];
    if (stamp.Number != next)
      ++FOutOfOrder;
    next = stamp.Number + 1;
    ++FTotal;
  }

  std::vector<LongInt> FNext;
  std::size_t FTotal = 0;
  std::size_t FOutOfOrder = 0;
};

// Starts AProducers threads running ABody(index) together; joins them on destruction.
class TProducers {
 public:
  template <typename TBody>
  TProducers(int AProducers, TBody ABody) {
    for (int p = 0; p < AProducers; ++p)
      FThreads.emplace_back([this, p, ABody] {
        while (!FGo.load(std::memory_order_acquire))
          std::this_thread::yield();
        ABody(p);
      });
    FGo.store(true, std::memory_order_release);
  }
  ~TProducers() { Join(); }
  void Join() {
    for (std::thread& thread : FThreads)
      if (thread.joinable())
        thread.join();
  }

 private:
  std::atomic<bool> FGo{false};
  std::vector<std::thread> FThreads;
};

TEST(DispatchQueueStress, EightProducersRunsArriveAllAndEachInItsOrder) {
  TEventManager events;
  TArrivals arrivals(events);
  {
    TDispatchQueue queue;
    TProducers producers(kProducers, [&](int AProducer) {
      for (LongInt i = 0; i < kPostsEach; ++i)
        EXPECT_TRUE(queue.PostEvent(events, 1, std::make_unique<TStamp>(AProducer, i)));
    });
    const std::size_t expected = std::size_t{kProducers} * kPostsEach;
    std::size_t timeouts = 0;
    while (arrivals.Total() < expected && timeouts == 0)
      timeouts += queue.WaitAndProcess(kPatience) == 0 ? 1 : 0;
    producers.Join();
    EXPECT_EQ(timeouts, 0u) << "an owner waited while runs were posted";
    EXPECT_EQ(queue.Process(), 0u);
  }
  EXPECT_EQ(arrivals.Total(), std::size_t{kProducers} * kPostsEach);
  EXPECT_EQ(arrivals.OutOfOrder(), 0u);
  for (int p = 0; p < kProducers; ++p)
    EXPECT_EQ(arrivals.From(p), kPostsEach) << "producer " << p;
  EXPECT_EQ(TStamp::Live.load(), 0);
}

// Rounds of: every producer posts until the queue refuses it, while the owner waits; then the
// owner finds exactly the capacity queued. Refused payloads stay with their producers.
TEST(DispatchQueueStress, AFullBoundedQueueHoldsExactlyItsCapacityUnderContention) {
  constexpr std::size_t kCapacity = 100;
  constexpr int kRounds = 20;
  TEventManager events;
  TArrivals arrivals(events);
  TDispatchQueue queue(kCapacity);
  std::vector<LongInt> accepted(kProducers, 0);
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> refusedKept{0};
    {
      TProducers producers(kProducers, [&](int AProducer) {
        LongInt& mine = accepted[static_cast<std::size_t>(AProducer)];
        for (;;) {
          auto stamp = std::make_unique<TStamp>(AProducer, mine);
          if (!queue.PostEvent(events, 1, std::move(stamp))) {
            if (stamp)
              refusedKept.fetch_add(1, std::memory_order_relaxed);
            return;
          }
          ++mine;
        }
      });
    }
    EXPECT_EQ(refusedKept.load(), kProducers);
    ASSERT_EQ(queue.Process(), kCapacity) << "round " << round;
  }
  EXPECT_EQ(arrivals.OutOfOrder(), 0u);
  LongInt total = 0;
  for (int p = 0; p < kProducers; ++p) {
    EXPECT_EQ(arrivals.From(p), accepted[static_cast<std::size_t>(p)]);
    total += accepted[static_cast<std::size_t>(p)];
  }
  EXPECT_EQ(static_cast<std::size_t>(total), kCapacity * kRounds);
  EXPECT_EQ(TStamp::Live.load(), 0);
}

// The owner processes while producers post into a small bound and retry when refused: what was
// accepted runs exactly once and in order.
TEST(DispatchQueueStress, ABoundedQueueProcessedWhileProducersRetry) {
  TEventManager events;
  TArrivals arrivals(events);
  TDispatchQueue queue(16);
  constexpr LongInt kEach = kPostsEach / 4;
  std::atomic<int> finished{0};
  TProducers producers(kProducers, [&](int AProducer) {
    for (LongInt i = 0; i < kEach;) {
      if (queue.PostEvent(events, 1, std::make_unique<TStamp>(AProducer, i)))
        ++i;
      else
        std::this_thread::yield();
    }
    finished.fetch_add(1, std::memory_order_release);
  });
  while (finished.load(std::memory_order_acquire) < kProducers)
    queue.ProcessFor(1ms);
  queue.Process();
  EXPECT_EQ(arrivals.Total(), std::size_t{kProducers} * kEach);
  EXPECT_EQ(arrivals.OutOfOrder(), 0u);
}

// Producers post until refused while another thread closes the queue: every accepted run is
// carried out once, and a post made after Close returned is refused.
TEST(DispatchQueueStress, CloseRacingPostsLosesNothingAndRefusesEverythingAfter) {
  TEventManager events;
  TArrivals arrivals(events);
  TDispatchQueue queue;
  std::vector<LongInt> accepted(kProducers, 0);
  std::atomic<int> acceptedAfterClose{0};
  std::atomic<bool> closed{false};
  TProducers producers(kProducers, [&](int AProducer) {
    LongInt& mine = accepted[static_cast<std::size_t>(AProducer)];
    for (;;) {
      // Acquire: pairs with the release below, so Close has returned when this reads true.
      const bool afterClose = closed.load(std::memory_order_acquire);
      if (!queue.PostEvent(events, 1, std::make_unique<TStamp>(AProducer, mine)))
        return;
      ++mine;
      if (afterClose)
        acceptedAfterClose.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::thread closer([&] {
    std::this_thread::sleep_for(2ms);
    queue.Close();
    closed.store(true, std::memory_order_release);
  });
  // Returns once closed and empty; a post that passed its check before Close may land after,
  // hence the Process once every producer is done.
  std::size_t done = queue.ProcessFor(kPatience);
  closer.join();
  producers.Join();
  done += queue.Process();
  EXPECT_EQ(acceptedAfterClose.load(), 0);
  EXPECT_EQ(arrivals.OutOfOrder(), 0u);
  LongInt total = 0;
  for (int p = 0; p < kProducers; ++p) {
    EXPECT_EQ(arrivals.From(p), accepted[static_cast<std::size_t>(p)]);
    total += accepted[static_cast<std::size_t>(p)];
  }
  EXPECT_EQ(done, static_cast<std::size_t>(total));
  EXPECT_EQ(TStamp::Live.load(), 0);
}

// Ping-pong: each post waits until the owner carried it out, so the owner sleeps before almost
// every one of them and must be woken each time.
TEST(DispatchQueueStress, WaitsAreWokenByPosts) {
  constexpr int kPings = 2000;
  TEventManager events;
  std::atomic<int> carried{0};
  events.Subscribe(TEventID{2},
                   [&](TAnyValue*) { carried.fetch_add(1, std::memory_order_release); });
  TDispatchQueue queue;
  std::thread poster([&] {
    for (int i = 0; i < kPings; ++i) {
      ASSERT_TRUE(queue.PostEvent(events, 2));
      while (carried.load(std::memory_order_acquire) <= i)
        std::this_thread::yield();
    }
  });
  int timeouts = 0;
  for (int done = 0; done < kPings && timeouts == 0;) {
    const std::size_t now = queue.WaitAndProcess(kPatience);
    timeouts += now == 0 ? 1 : 0;
    done += static_cast<int>(now);
  }
  poster.join();
  EXPECT_EQ(timeouts, 0);
  EXPECT_EQ(carried.load(), kPings);
}

// An event loop of our own, driven only by the notifier: one token per announcement, one Process
// per token. Nothing stays behind unannounced, whatever the producers' timing.
TEST(DispatchQueueStress, TheNotifierAnnouncesEveryBatch) {
  TEventManager events;
  TArrivals arrivals(events);
  TDispatchQueue queue;
  std::mutex lock;
  std::condition_variable tokenPosted;
  std::size_t tokens = 0;
  queue.SetNotifier([&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++tokens;
    }
    tokenPosted.notify_one();
  });
  TProducers producers(kProducers, [&](int AProducer) {
    for (LongInt i = 0; i < kPostsEach / 4; ++i)
      EXPECT_TRUE(queue.PostEvent(events, 1, std::make_unique<TStamp>(AProducer, i)));
  });
  const std::size_t expected = std::size_t{kProducers} * (kPostsEach / 4);
  bool timedOut = false;
  while (arrivals.Total() < expected && !timedOut) {
    std::unique_lock<std::mutex> guard(lock);
    timedOut = !tokenPosted.wait_for(guard, kPatience, [&] { return tokens > 0; });
    tokens = 0;
    guard.unlock();
    queue.Process();
  }
  producers.Join();
  EXPECT_FALSE(timedOut) << "runs were left unannounced";
  EXPECT_EQ(arrivals.Total(), expected);
  EXPECT_EQ(arrivals.OutOfOrder(), 0u);
  queue.SetNotifier(nullptr);
}

}  // namespace
}  // namespace orvane
