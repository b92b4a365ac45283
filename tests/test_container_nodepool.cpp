// The pooled node source: a pool reuses what its lists free, gives one list's entries runs of
// neighbouring slots, keeps the list's iterators valid across every change, changes nothing
// when a block cannot be had (in a list and in both managers, at every allocation a Subscribe
// makes), outlives nothing it must not (a list that SearchDefault made, a manager destroyed by
// its own callback), and under AddressSanitizer reports a freed entry that is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "container.list.hpp"
#include "container.multihash.hpp"
#include "container.nodepool.hpp"
#include "orvane.action.hpp"
#include "orvane.event.hpp"
#include "support/failing_allocation.hpp"

namespace orvane {
namespace {

using test::TFailingAllocation;

using TPooledList = TList<LongInt, TCompareFunctorInteger, TPooledNodes>;
using TPool = TPooledList::TNodePool;

template <typename TAnyList>
std::vector<LongInt> Values(const TAnyList& AList) {
  return std::vector<LongInt>(AList.begin(), AList.end());
}

std::vector<LongInt> Backwards(TPooledList& AList) {
  std::vector<LongInt> values;
  for (auto it = AList.LastEntry(); it.HasValue(); it = it.Prev())
    values.push_back(it.GetValue());
  return values;
}

const void* AddressOf(TPooledList& AList, LongWord AIndex) {
  auto it = AList.begin();
  for (LongWord i = 0; i < AIndex; ++i)
    ++it;
  return &*it;
}

// ---------------------------------------------------------------------------------------------
// Reuse and placement

TEST(NodePool, AFreedEntryIsTheNextOneAnyListOfThePoolTakes) {
  TPool pool;
  TPooledList first(pool), second(pool);
  for (LongInt i = 0; i < 6; ++i)
    first.Append(i);
  const std::size_t capacity = pool.Capacity();
  EXPECT_GT(capacity, 0u);
  EXPECT_EQ(pool.FreeCount(), 0u);

  // Once the list's run is used up, a freed slot is taken before a new run.
  const void* freed = AddressOf(first, 2);
  auto at = first.NthEntry(2);
  at.Remove();
  EXPECT_EQ(pool.FreeCount(), 1u);
  EXPECT_EQ(first.Length(), 5u);
  for (LongInt i = 0; i < 2; ++i)  // the rest of the run [4, 8) is used first
    first.Append(10 + i);
  const void* reused = nullptr;
  second.Append(99);
  reused = &*second.begin();
  EXPECT_EQ(reused, freed);
  EXPECT_EQ(pool.FreeCount(), 0u);
  EXPECT_EQ(pool.Capacity(), capacity);
  EXPECT_EQ(Values(first), (std::vector<LongInt>{0, 1, 3, 4, 5, 10, 11}));
  EXPECT_EQ(Values(second), (std::vector<LongInt>{99}));
}

TEST(NodePool, ChurnAtAFixedSizeNeedsNoNewBlock) {
  TPool pool;
  TPooledList list(pool);
  for (LongInt i = 0; i < 100; ++i)
    list.Append(i);
  const std::size_t capacity = pool.Capacity();
  for (int round = 0; round < 50; ++round) {
    list.FirstEntry().Remove();
    list.Append(100 + round);
    auto middle = list.NthEntry(40);
    middle.InsertNext(-1);
    list.Remove(-1);
  }
  EXPECT_EQ(pool.Capacity(), capacity);
  EXPECT_EQ(list.Length(), 100u);
  EXPECT_EQ(*list.begin(), 50);
}

TEST(NodePool, ADestroyedListGivesBackItsEntriesAndTheRestOfItsRun) {
  TPool pool;
  auto list = std::make_unique<TPooledList>(pool);
  for (LongInt i = 0; i < 5; ++i)
    list->Append(i);
  const std::size_t capacity = pool.Capacity();
  list.reset();
  // Five entries and the unused rest of the run that held the fifth: every slot carved so far.
  EXPECT_GE(pool.FreeCount(), 5u);
  const std::size_t free = pool.FreeCount();
  TPooledList other(pool);
  for (std::size_t i = 0; i < free; ++i)
    other.Append(static_cast<LongInt>(i));
  EXPECT_EQ(pool.FreeCount(), 0u);
  EXPECT_EQ(pool.Capacity(), capacity);
}

TEST(NodePool, TheEntriesOfOneListSitNextToEachOther) {
  TPool pool;
  TPooledList a(pool), b(pool);
  // Appended in turns, as subscriptions to two identifiers arrive.
  for (LongInt i = 0; i < 64; ++i) {
    a.Append(i);
    b.Append(-i);
  }
  for (TPooledList* list : {&a, &b}) {
    std::vector<const char*> addresses;
    for (const LongInt& value : *list)
      addresses.push_back(reinterpret_cast<const char*>(&value));
    const std::ptrdiff_t step = addresses[1] - addresses[0];  // within the first run
    EXPECT_GT(step, 0);
    int adjacent = 0;
    for (std::size_t i = 1; i < addresses.size(); ++i)
      adjacent += addresses[i] - addresses[i - 1] == step;
    // Runs of 4, 4, 8, 16, 32: all but the steps between runs, and a few more where a
    // block's end cut a run short. Entries from the heap, taken in turns, are never adjacent.
    EXPECT_GE(adjacent, 54) << "of 63 steps";
  }
}

TEST(NodePool, AListMadeWithoutAPoolUsesTheHeap) {
  TPooledList list;
  for (LongInt i = 0; i < 20; ++i)
    list.Prepend(i);
  list.NthEntry(3).Remove();
  EXPECT_EQ(list.Length(), 19u);
  EXPECT_EQ(list.Remove(0), 1u);
  EXPECT_EQ(Values(list).front(), 19);
}

// ---------------------------------------------------------------------------------------------
// Iterators

TEST(NodePool, IteratorsLiveAcrossEveryChange) {
  TPool pool;
  TPooledList list(pool), neighbour(pool);
  for (LongInt i = 0; i < 4; ++i)
    list.Append(i);
  auto cursor = list.NthEntry(1);  // on 1
  auto std_it = ++list.begin();    // on 1 as well
  auto last = list.LastEntry();    // on 3
  // Growth through new runs and new blocks, removals that fill the free list, reuse of it by
  // both lists, and a sort: the entries never move.
  for (LongInt i = 0; i < 300; ++i) {
    list.Append(100 + i);
    neighbour.Append(i);
    if (i % 3 == 0)
      neighbour.FirstEntry().Remove();
    if (i % 5 == 0)
      list.LastEntry().Remove();
  }
  cursor.InsertPrev(-5);
  cursor.InsertNext(-6);
  list.Prepend(-7);
  EXPECT_EQ(cursor.GetValue(), 1);
  EXPECT_EQ(*std_it, 1);
  EXPECT_EQ(last.GetValue(), 3);
  EXPECT_EQ(cursor.Prev().GetValue(), -5);
  EXPECT_EQ(cursor.Next().GetValue(), -6);
  EXPECT_EQ(last.Next().GetValue(), 101);

  list.Sort();
  EXPECT_EQ(cursor.GetValue(), 1);
  EXPECT_EQ(*std_it, 1);
  std::vector<LongInt> forward = Values(list), backward = Backwards(list);
  EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end()));
  EXPECT_EQ(std::vector<LongInt>(backward.rbegin(), backward.rend()), forward);
  EXPECT_EQ(forward.size(), list.Length());

  // Removing the entry under the cursor leaves its neighbours' iterators alone.
  auto after = cursor.Next();
  const LongInt afterValue = after.GetValue();
  cursor.Remove();
  EXPECT_FALSE(cursor.HasValue());
  list.Append(12345);  // may take the freed slot
  EXPECT_EQ(after.GetValue(), afterValue);
  EXPECT_EQ(last.GetValue(), 3);
}

// ---------------------------------------------------------------------------------------------
// Allocation failure

// Calls ACall with the ANth allocation from now on failing, and answers whether it raised
// std::bad_alloc. It must raise exactly when the armed allocation was asked for; when not, the
// test fails and the answer is false, so that a loop over N ends.
template <typename TCall>
bool RaisesWhenAllocationFails(unsigned ANth, TCall&& ACall) {
  bool raised = false, fired = false;
  {
    TFailingAllocation failure(ANth);
    try {
      ACall();
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    fired = failure.Fired();
  }
  EXPECT_EQ(raised, fired);
  return raised && fired;
}

// Appends under a failure of each allocation in turn: a failed one changes nothing, the list,
// the pool's blocks and the iterators included.
TEST(NodePoolAllocation, AFailedAppendChangesNothing) {
  TPool pool;
  TPooledList list(pool);
  auto first = list.begin();
  int failures = 0;
  for (LongInt i = 0; i < 200; ++i) {
    const std::vector<LongInt> before = Values(list);
    const std::size_t capacity = pool.Capacity();
    if (RaisesWhenAllocationFails(1, [&] { list.Append(i); })) {
      ++failures;
      EXPECT_EQ(Values(list), before);
      EXPECT_EQ(Backwards(list), std::vector<LongInt>(before.rbegin(), before.rend()));
      EXPECT_EQ(pool.Capacity(), capacity);
      list.Append(i);
    }
    if (i == 0)
      first = list.begin();
  }
  EXPECT_EQ(*first, 0);
  EXPECT_EQ(list.Length(), 200u);
  // One for each new block: 16, 32, 64 and 128 slots.
  EXPECT_GE(failures, 4);
}

// A Subscribe during which the Nth allocation fails, for every N until one succeeds: each
// failed call raises std::bad_alloc and stores nothing, and the manager then runs exactly
// the subscriptions made.
TEST(NodePoolAllocation, AFailedEventSubscriptionStoresNothingAtAnyAllocation) {
  TEventManager manager;
  std::string calls;
  std::string expected[3];
  std::vector<TSubscription> handles;
  handles.reserve(150);  // so that only Subscribe allocates while a failure is armed
  int failures = 0;
  for (int i = 0; i < 150; ++i) {
    const LongWord id = static_cast<LongWord>(i % 3);
    const char mark = static_cast<char>('a' + i % 26);
    const auto subscribe = [&] {
      handles.push_back(manager.Subscribe(id, [&calls, mark](TAnyValue*) { calls += mark; }));
    };
    for (unsigned nth = 1; RaisesWhenAllocationFails(nth, subscribe); ++nth)
      ++failures;
    expected[id] += mark;
    for (LongWord run = 0; run < 3; ++run) {
      calls.clear();
      EXPECT_EQ(manager.Run(run, nullptr), !expected[run].empty());
      EXPECT_EQ(calls, expected[run]) << "identifier " << run << " after " << i + 1;
    }
  }
  // One for each new block (16, 32, 64 and 128 slots); the lists live in the table's records.
  EXPECT_GE(failures, 4);
  // Every handle still removes exactly its own subscription.
  for (const TSubscription& handle : handles)
    EXPECT_TRUE(manager.Unsubscribe(handle));
  calls.clear();
  EXPECT_FALSE(manager.Run(0, nullptr));
  EXPECT_EQ(calls, "");
}

TEST(NodePoolAllocation, AFailedActionSubscriptionStoresNothingAtAnyAllocation) {
  TActionManager manager;
  class TCounting : public TAction {
   public:
    TCounting()
        : TAction(5, std::make_unique<TRunStrategy::TNormal>(),
                  std::make_unique<TFreezeStrategy::TNone>()) {}

   protected:
    void RunAction(TAnyValue*) override {}
  } action;
  manager.Register(&action);
  std::string calls, expected;
  int failures = 0;
  for (int i = 0; i < 150; ++i) {
    const char mark = static_cast<char>('a' + i % 26);
    const auto subscribe = [&] {
      manager.Subscribe(
          5, ACTION_RUN, [&calls, mark](TAnyValue*, TAnyValue*) { calls += mark; }, nullptr);
    };
    for (unsigned nth = 1; RaisesWhenAllocationFails(nth, subscribe); ++nth)
      ++failures;
    expected += mark;
    calls.clear();
    EXPECT_TRUE(manager.Run(TActionID{5}, nullptr));
    EXPECT_EQ(calls, expected);
  }
  EXPECT_GE(failures, 4);
  manager.Unregister(5);
}

// Subscriptions removed during a run are unlinked when the run ends; when the record of them
// cannot grow, the manager looks through every list instead, and still removes exactly them,
// with the lists they leave empty.
TEST(NodePoolAllocation, WhatARunRemovedGoesAlsoWhenItCouldNotBeRecorded) {
  TEventManager manager;
  std::string calls;
  // Each removed one holds the token while its callable lives: unlinked means released.
  const auto token = std::make_shared<int>(0);
  const auto logger = [&calls, &token](char AMark) {
    return [&calls, AMark, token](TAnyValue*) { calls += AMark; };
  };
  std::map<char, TSubscription> handles;
  const auto subscribe = [&](LongWord AId, char AMark, TEventManager::TEventCallback ACallback) {
    handles[AMark] = manager.Subscribe(AId, std::move(ACallback));
  };
  bool fired = false;
  subscribe(0, 'a', [&calls](TAnyValue*) { calls += 'a'; });
  subscribe(0, 'b', [&](TAnyValue*) {
    calls += 'b';
    TFailingAllocation fail(1);
    for (const char mark : {'c', 'd', 'e', 'g'})
      EXPECT_TRUE(manager.Unsubscribe(handles[mark])) << mark;
    EXPECT_FALSE(manager.Unsubscribe(handles['c']));  // already removed
    fired = fail.Fired();
  });
  subscribe(0, 'c', logger('c'));
  subscribe(1, 'd', logger('d'));
  subscribe(1, 'e', logger('e'));
  subscribe(2, 'f', [&calls](TAnyValue*) { calls += 'f'; });
  subscribe(3, 'g', logger('g'));

  EXPECT_EQ(token.use_count(), 5);
  EXPECT_TRUE(manager.Run(0, nullptr));
  EXPECT_TRUE(fired) << "the record of removals did not need to grow";
  EXPECT_EQ(calls, "ab");
  EXPECT_EQ(token.use_count(), 1) << "a removed subscription was not unlinked";
  calls.clear();
  EXPECT_FALSE(manager.Run(1, nullptr));  // emptied, and gone
  EXPECT_TRUE(manager.Run(2, nullptr));
  EXPECT_FALSE(manager.Run(3, nullptr));
  EXPECT_EQ(calls, "f");
  for (const char mark : {'c', 'd', 'e', 'g'})
    EXPECT_FALSE(manager.Unsubscribe(handles[mark])) << mark;
  for (const char mark : {'a', 'b', 'f'})
    EXPECT_TRUE(manager.Unsubscribe(handles[mark])) << mark;
  EXPECT_FALSE(manager.Run(0, nullptr));
  EXPECT_EQ(calls, "f");
}

// ---------------------------------------------------------------------------------------------
// Tags

struct TTestTag {
  LongWord Mark;
};
using TTaggedList = TList<LongInt, TCompareFunctorInteger, TTaggedPooledNodes<TTestTag>>;

// A slot's tag starts value-initialised, and keeps what was stored in it while the slot is
// free and when it is taken again: the pool never changes it. Under AddressSanitizer the tag of
// a free slot is readable while its entry part is poisoned.
TEST(NodePoolTags, ASlotsTagOutlivesItsEntries) {
  TTaggedList::TNodePool pool;
  TTaggedList list(pool);
  for (LongInt i = 0; i < 4; ++i)
    list.Append(i);
  std::vector<TTaggedList::TSlotAddress> slots;
  for (auto it = list.begin(); it != list.end(); ++it) {
    const TTaggedList::TSlotAddress slot = TTaggedList::SlotOf(it);
    EXPECT_EQ(TTaggedList::TagOf(slot).Mark, 0u);
    EXPECT_EQ(list.At(slot), it);
    TTaggedList::TagOf(slot).Mark = 100 + static_cast<LongWord>(*it);
    slots.push_back(slot);
  }
  list.erase(list.At(slots[1]));
  EXPECT_EQ(TTaggedList::TagOf(slots[1]).Mark, 101u);
  // The run of 4 is used up, so the next entry takes the freed slot.
  list.Append(9);
  const TTaggedList::TSlotAddress reused = TTaggedList::SlotOf(--list.end());
  EXPECT_EQ(reused, slots[1]);
  EXPECT_EQ(TTaggedList::TagOf(reused).Mark, 101u);
  EXPECT_EQ(Values(list), (std::vector<LongInt>{0, 2, 3, 9}));
  for (LongWord i : {0u, 2u, 3u})
    EXPECT_EQ(TTaggedList::TagOf(slots[i]).Mark, 100 + i);
}

// Past its first MiB a pool takes its blocks from the kernel, zero already, and leaves the tags
// unwritten where that is what value-initialisation gives: the tags of every block still start
// value-initialised, whether that is zero or not, and the entries are the list's.
struct TSevenTag {
  LongWord Mark = 7;
};
template <typename TTag>
void ExpectValueInitialisedTagsPastTheFirstMiB(LongWord AExpected) {
  using TLargeList = TList<LongInt, TCompareFunctorInteger, TTaggedPooledNodes<TTag>>;
  typename TLargeList::TNodePool pool;
  TLargeList list(pool);
  constexpr LongInt kCount = 100000;  // slots of at least 24 bytes: over 2 MiB of them
  for (LongInt i = 0; i < kCount; ++i)
    list.Append(i);
  LongInt expected = 0;
  std::size_t wrong = 0;
  for (auto it = list.begin(); it != list.end(); ++it) {
    wrong += TLargeList::TagOf(TLargeList::SlotOf(it)).Mark != AExpected || *it != expected;
    ++expected;
  }
  EXPECT_EQ(expected, kCount);
  EXPECT_EQ(wrong, 0u);
}

TEST(NodePoolTags, TagsStartValueInitialisedInEveryBlockOfALargePool) {
  ExpectValueInitialisedTagsPastTheFirstMiB<TTestTag>(0);
  ExpectValueInitialisedTagsPastTheFirstMiB<TSevenTag>(7);
}

// ---------------------------------------------------------------------------------------------
// Lifetime

// SearchDefault's new list belongs to the caller and may outlive the multi-hash: it does not
// draw from the multi-hash's pool (the sanitizer build reports it if it does).
TEST(NodePoolLifetime, AListFromSearchDefaultOutlivesItsMultiHash) {
  using TPooledMulti = TMultiHash<LongWord, LongInt, TDefaultKeyFunctor<LongWord>,
                                  TCompareFunctorInteger, THashFunction<LongWord>, TPooledNodes>;
  std::unique_ptr<TPooledMulti::TValueList> kept;
  {
    TPooledMulti multi;
    for (LongInt i = 0; i < 50; ++i)
      ASSERT_TRUE(multi.Insert(static_cast<LongWord>(i % 4), i));
    kept = multi.SearchDefault(9, -1).Release();
    ASSERT_NE(kept, nullptr);
    kept->Append(-2);
    // A removed key's entries go back to the pool and a new key takes them.
    ASSERT_TRUE(multi.Remove(1));
    ASSERT_TRUE(multi.Insert(7, 70));
    EXPECT_EQ(std::vector<LongInt>(multi.Search(7)->begin(), multi.Search(7)->end()),
              std::vector<LongInt>{70});
  }
  kept->Append(-3);
  kept->FirstEntry().Remove();
  EXPECT_EQ(std::vector<LongInt>(kept->begin(), kept->end()), (std::vector<LongInt>{-2, -3}));
}

// The last callback destroys the event manager, pool and all, with subscriptions over several
// blocks and one removed during the run; an action manager callback destroys its manager in
// the middle of a list. The sanitizer build reports any later use of the pool's memory.
TEST(NodePoolLifetime, AManagerDestroyedByItsOwnCallbackTakesItsPoolWithIt) {
  {
    auto manager = std::make_unique<TEventManager>();
    TEventManager* raw = manager.get();
    int calls = 0;
    for (LongWord i = 0; i < 500; ++i)
      manager->Subscribe(i % 7, [&calls](TAnyValue*) { ++calls; });
    TSubscription removed = manager->Subscribe(3, [&calls](TAnyValue*) { calls += 1000; });
    manager->Subscribe(3, [&](TAnyValue*) {
      raw->Unsubscribe(removed);
      manager.reset();
    });
    EXPECT_TRUE(raw->Run(3, nullptr));
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(calls, 1071);  // 71 subscriptions of 3 before the removed one, which ran too
  }
  {
    auto manager = std::make_unique<TActionManager>();
    class TPlain : public TAction {
     public:
      TPlain()
          : TAction(2, std::make_unique<TRunStrategy::TNormal>(),
                    std::make_unique<TFreezeStrategy::TNone>()) {}

     protected:
      void RunAction(TAnyValue*) override {}
    } action;
    manager->Register(&action);
    int calls = 0;
    for (int i = 0; i < 300; ++i) {
      manager->Subscribe(
          static_cast<TActionID>(i % 3), ACTION_RUN, [&calls](TAnyValue*, TAnyValue*) { ++calls; },
          nullptr);
      if (i == 150)
        manager->Subscribe(
            2, ACTION_RUN, [&](TAnyValue*, TAnyValue*) { manager.reset(); }, nullptr);
    }
    TActionManager* raw = manager.get();
    EXPECT_TRUE(raw->Run(TActionID{2}, nullptr));
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(calls, 50);  // the subscriptions of 2 made before the one that destroyed it
  }
}

// A freed entry's slot is poisoned, so a stale iterator is reported as it would be after
// operator delete. Only the AddressSanitizer build can see it.
TEST(NodePoolLifetimeDeathTest, ReadingAFreedEntryIsReportedUnderAddressSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
  TPool pool;
  TPooledList list(pool);
  for (LongInt i = 0; i < 8; ++i)
    list.Append(i);
  auto stale = list.NthEntry(5);
  list.NthEntry(5).Remove();
  EXPECT_DEATH(static_cast<void>(stale.GetValue()), "use-after-poison");
#else
  GTEST_SKIP() << "needs the AddressSanitizer build";
#endif
}

// The same in a block past a pool's first MiB, which is mapped rather than from the heap.
TEST(NodePoolLifetimeDeathTest, ReadingAFreedEntryOfALargePoolIsReportedUnderAddressSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
  TPool pool;
  TPooledList list(pool);
  for (LongInt i = 0; i < 100000; ++i)
    list.Append(i);
  auto stale = list.LastEntry();
  list.LastEntry().Remove();
  EXPECT_DEATH(static_cast<void>(stale.GetValue()), "use-after-poison");
#else
  GTEST_SKIP() << "needs the AddressSanitizer build";
#endif
}

}  // namespace
}  // namespace orvane
