// What the library lets several threads do at once, as the README and the headers state it:
// const lookups on one container that no thread changes meanwhile, and separate managers on
// separate threads (which share NoneValue and nothing else). The ThreadSanitizer build
// (make test-tsan) runs these tests and reports any data race they contain.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "container.hashtable.hpp"
#include "container.list.hpp"
#include "container.multihash.hpp"
#include "orvane.action.hpp"
#include "orvane.event.hpp"
#include "utils.any.hpp"

namespace {

using namespace orvane;

constexpr int kThreads = 4;
constexpr LongWord kKeys = 20000;

// Runs ABody(thread index) on kThreads threads started together; answers how many of them
// reported a wrong answer. The threads report through their own slot only; the test asserts on
// the main thread.
template <typename TBody>
int RunTogether(TBody ABody) {
  std::atomic<bool> go{false};
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire))
        std::this_thread::yield();
      wrong[static_cast<std::size_t>(t)] = ABody(t);
    });
  }
  go.store(true, std::memory_order_release);
  int total = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads[static_cast<std::size_t>(t)].join();
    total += wrong[static_cast<std::size_t>(t)];
  }
  return total;
}

TEST(Concurrency, ConstLookupsOnOneHashTableFromSeveralThreads) {
  THashTable<TActionID, LongWord, TActionManager::TActionIDCompareFunctor> byName(HashActionID);
  THashTable<AnsiString, LongWord> byText(HashStringNoCase);
  for (LongWord k = 0; k < kKeys; ++k) {
    ASSERT_TRUE(byName.Insert(k * 7, k));
    ASSERT_TRUE(byText.Insert("key" + std::to_string(k), k));
  }
  const auto& numbers = byName;
  const auto& texts = byText;
  const int wrong = RunTogether([&](int AThread) {
    int bad = 0;
    for (LongWord k = static_cast<LongWord>(AThread); k < kKeys; k += 3) {
      const LongWord* found = numbers.Find(k * 7);
      bad += found == nullptr || *found != k;
      bad += numbers.Find(k * 7 + 1) != nullptr;
      bad += numbers.Search(k * 7) != k;
      bad += numbers.SearchDefault(k * 7 + 2, 5) != 5;
      bad += !texts.contains("key" + std::to_string(k));
    }
    // Walks of the whole table, each thread with its own iterators.
    LongWord seen = 0;
    for (auto it = numbers.GetEnumerator(); it.MoveNext();)
      seen += it.GetCurrent().Second() == it.GetValue() ? 0 : 1;
    std::size_t entries = 0;
    for (const auto& [key, value] : texts)
      entries += key.empty() ? 0 : 1 + 0 * value;
    bad += entries != kKeys;
    return bad + static_cast<int>(seen > kKeys);
  });
  EXPECT_EQ(wrong, 0);
}

TEST(Concurrency, ConstWalksOfOneListAndMultiHashFromSeveralThreads) {
  TList<LongInt> list;
  TMultiHash<LongWord, LongInt> multi;
  for (LongInt v = 0; v < 5000; ++v) {
    ASSERT_TRUE(list.Append(v));
    ASSERT_TRUE(multi.Insert(static_cast<LongWord>(v % 100), v));
  }
  const auto& values = list;
  const auto& lists = multi;
  const int wrong = RunTogether([&](int) {
    int bad = 0;
    long sum = 0;
    for (LongInt v : values)
      sum += v;
    bad += sum != 5000L * 4999 / 2;
    bad += values.Length() != 5000u;
    for (LongWord k = 0; k < 100; ++k) {
      const TList<LongInt>* found = lists.Find(k);
      bad += found == nullptr || found->Length() != 50u;
      bad += lists.Search(k)->Length() != 50u;
      if (found)
        for (LongInt v : *found)
          bad += static_cast<LongWord>(v % 100) != k;
    }
    bad += lists.Find(100) != nullptr;
    return bad;
  });
  EXPECT_EQ(wrong, 0);
}

class TQuietAction : public TAction {
 public:
  explicit TQuietAction(TActionID AID)
      : TAction(AID, std::make_unique<TRunStrategy::TNormal>(),
                std::make_unique<TFreezeStrategy::TNone>()) {}

 protected:
  void RunAction(TAnyValue*) override {}
};

// Each thread has managers of its own; all of them hand NoneValue around, and the event
// managers' runs use the marks that every event manager shares.
TEST(Concurrency, SeparateManagersOnSeparateThreads) {
  const int wrong = RunTogether([](int AThread) {
    int bad = 0;
    TEventManager events;
    TActionManager actions;
    int calls = 0;
    std::vector<TSubscription> handles;
    for (LongWord id = 0; id < 50; ++id) {
      handles.push_back(events.Subscribe(
          TEventID{id}, [&calls](TAnyValue* AData) { calls += AData == NoneValue ? 1 : 1000; }));
      actions.Subscribe(
          TActionID{id}, ACTION_RUN,
          [&calls](TAnyValue*, TAnyValue* AdditionalData) {
            calls += AdditionalData == NoneValue ? 1 : 1000;
          },
          NoneValue);
    }
    for (int round = 0; round < 20; ++round)
      for (LongWord id = 0; id < 50; ++id)
        bad += !events.Run(TEventID{id}, NoneValue);
    // A callback that unsubscribes during the run: the run ends by purging it.
    const TSubscription self = events.Subscribe(TEventID{7}, [&events, &handles](TAnyValue*) {
      static_cast<void>(events.Unsubscribe(handles[7]));
    });
    bad += !events.Run(TEventID{7}, NoneValue);
    bad += !events.Unsubscribe(self);
    for (LongWord id = 0; id < 50; ++id) {
      TQuietAction action(id);
      actions.Register(&action);
      bad += !actions.Run(TActionID{id}, NoneValue);
      bad += !actions.Unregister(id);
    }
    bad += calls != 20 * 50 + 1 + 50;
    return bad + 0 * AThread;
  });
  EXPECT_EQ(wrong, 0);
}

}  // namespace
