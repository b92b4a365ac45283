// The event manager, through the public interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "orvane.action.hpp"
#include "orvane.event.hpp"
#include "support/nothrow_allocation.hpp"

namespace orvane {
namespace {

constexpr LongWord MaxID = std::numeric_limits<LongWord>::max();

// ---------------------------------------------------------------------------------------------
// Identifiers, functor and hash

TEST(EventID, ConvertsFromAndToItsNumber) {
  const TEventID zero{0};
  const TEventID largest = MaxID;
  EXPECT_EQ(static_cast<LongWord>(zero), 0u);
  EXPECT_EQ(static_cast<LongWord>(largest), MaxID);
  EXPECT_EQ(static_cast<LongWord>(TEventID()), 0u);
  static_assert(sizeof(TEventID) == 4);
}

TEST(EventManagerFunctor, ComparesIdentifiersUnsigned) {
  const TEventManager::TEventIDCompareFunctor functor;
  const struct {
    LongWord A, B;
    LongInt Expected;
  } cases[] = {{1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {MaxID, 0, 1}, {0, MaxID, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(functor.Call(c.A, c.B), c.Expected) << c.A << " vs " << c.B;
  }
}

TEST(EventManagerFunctor, HashIsTheIntegerHashOfTheSameBits) {
  for (LongWord id : {0u, 1u, 193u, 0x80000000u, MaxID}) {
    EXPECT_EQ(HashEventID(id), id);
    EXPECT_EQ(HashEventID(id), HashInteger(static_cast<LongInt>(id)));
  }
}

// ---------------------------------------------------------------------------------------------
// TEventManager

class EventManagerTest : public ::testing::Test {
 protected:
  // A callback that logs its tag and the value it was called with.
  TEventManager::TEventCallback Logger(std::string ATag) {
    return [this, tag = std::move(ATag)](TAnyValue* AData) {
      FTags.push_back(tag);
      FData.push_back(AData);
    };
  }

  std::unique_ptr<TEventManager> FManager = std::make_unique<TEventManager>();
  std::vector<std::string> FTags;
  std::vector<TAnyValue*> FData;
  TAny<AnsiString> FBox{"Its works!"};
};

TEST_F(EventManagerTest, NewManagerRunsNothing) {
  for (LongWord id : {0u, 1u, 193u, MaxID}) {
    EXPECT_FALSE(FManager->Run(id, &FBox)) << id;
  }
  EXPECT_FALSE(FManager->Run(0, &FBox));  // a plain literal is an identifier too
}

TEST_F(EventManagerTest, RunCallsTheSubscriberWithTheVeryValue) {
  FManager->Subscribe(TEventID{0}, Logger("c"));
  EXPECT_TRUE(FManager->Run(TEventID{0}, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"c"}));
  EXPECT_EQ(FData, (std::vector<TAnyValue*>{&FBox}));
  EXPECT_FALSE(FManager->Run(1, &FBox));
  EXPECT_TRUE(FManager->Run(0, NoneValue));
  EXPECT_TRUE(FManager->Run(0, nullptr));
  EXPECT_EQ(FData, (std::vector<TAnyValue*>{&FBox, NoneValue, nullptr}));
}

TEST_F(EventManagerTest, CallsInSubscriptionOrderDuplicatesIncludedEveryRun) {
  const auto a = Logger("a");
  FManager->Subscribe(4, a);
  FManager->Subscribe(4, Logger("b"));
  FManager->Subscribe(4, Logger("c"));
  FManager->Subscribe(4, a);
  for (int run = 0; run < 3; ++run) {
    FTags.clear();
    EXPECT_TRUE(FManager->Run(4, &FBox));
    EXPECT_EQ(FTags, (std::vector<std::string>{"a", "b", "c", "a"})) << "run " << run;
  }
}

TEST_F(EventManagerTest, IdentifiersAreKeptApartAlsoWhenTheyHashAlike) {
  // 0, 193 and 386 share a bucket of a new table; 0 and the largest are ordinary too.
  const LongWord ids[] = {0, 193, 386, MaxID, MaxID - 1};
  for (LongWord id : ids) {
    FManager->Subscribe(id, Logger(std::to_string(id)));
  }
  for (LongWord id : ids) {
    FTags.clear();
    EXPECT_TRUE(FManager->Run(id, &FBox));
    EXPECT_EQ(FTags, (std::vector<std::string>{std::to_string(id)}));
  }
  EXPECT_FALSE(FManager->Run(579, &FBox));
}

TEST_F(EventManagerTest, ManyIdentifiersSurviveTheTableGrowing) {
  std::vector<LongWord> seen;
  for (LongWord i = 0; i < 5000; ++i) {
    FManager->Subscribe(i * 7919u, [&seen, i](TAnyValue*) { seen.push_back(i); });
  }
  for (LongWord i = 0; i < 5000; ++i) {
    ASSERT_TRUE(FManager->Run(i * 7919u, &FBox)) << i;
    ASSERT_EQ(seen.back(), i);
  }
  EXPECT_EQ(seen.size(), 5000u);
  EXPECT_FALSE(FManager->Run(1, &FBox));
}

TEST_F(EventManagerTest, SubscriptionDuringARunIsReachedUnlessTheSubscriberWasLast) {
  // A list of `Size` callbacks; the one at `Subscriber` subscribes "new" on the first run.
  const struct {
    int Size, Subscriber;
    std::vector<std::string> FirstRun;
  } cases[] = {
      {1, 0, {"0"}},
      {2, 0, {"0", "1", "new"}},
      {2, 1, {"0", "1"}},
      {3, 1, {"0", "1", "2", "new"}},
  };
  for (const auto& c : cases) {
    TEventManager manager;
    std::vector<std::string> tags;
    bool subscribed = false;
    for (int i = 0; i < c.Size; ++i) {
      manager.Subscribe(7, [&, i](TAnyValue*) {
        tags.push_back(std::to_string(i));
        if (i == c.Subscriber && !subscribed) {
          subscribed = true;
          manager.Subscribe(7, [&](TAnyValue*) { tags.push_back("new"); });
        }
      });
    }
    EXPECT_TRUE(manager.Run(7, &FBox));
    EXPECT_EQ(tags, c.FirstRun) << "size " << c.Size << ", subscriber " << c.Subscriber;
    tags.clear();
    manager.Run(7, &FBox);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), "new");
    EXPECT_EQ(tags.size(), static_cast<std::size_t>(c.Size) + 1);
  }
}

TEST_F(EventManagerTest, EmptyCallbackIsRefusedAtSubscription) {
  void (*none)(TAnyValue*) = nullptr;
  EXPECT_THROW(FManager->Subscribe(0, TEventManager::TEventCallback()), std::invalid_argument);
  EXPECT_THROW(FManager->Subscribe(0, none), std::invalid_argument);
  EXPECT_FALSE(FManager->Run(0, &FBox));  // nothing was stored
}

TEST_F(EventManagerTest, RaisingCallbackStopsTheRunAndLeavesTheSubscriptions) {
  FManager->Subscribe(1, Logger("before"));
  bool raise = true;
  FManager->Subscribe(1, [&](TAnyValue*) {
    if (raise)
      throw std::runtime_error("callback");
  });
  FManager->Subscribe(1, Logger("after"));
  EXPECT_THROW(FManager->Run(1, &FBox), std::runtime_error);
  EXPECT_EQ(FTags, (std::vector<std::string>{"before"}));
  raise = false;
  EXPECT_TRUE(FManager->Run(1, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"before", "before", "after"}));
}

TEST_F(EventManagerTest, CallbackMayRunEventsItselfIncludedAndUseTheActionManager) {
  TActionManager actions;
  auto counter = std::make_shared<int>(0);
  int depth = 0;
  FManager->Subscribe(2, Logger("two"));
  FManager->Subscribe(1, [&](TAnyValue* AData) {
    FTags.push_back("one");
    FManager->Run(2, AData);
    if (++depth < 3)
      FManager->Run(1, AData);  // the same event, nested
    actions.Subscribe(
        9, ACTION_RUN, [counter](TAnyValue*, TAnyValue*) { ++*counter; }, nullptr);
  });
  FManager->Subscribe(1, Logger("one after"));
  EXPECT_TRUE(FManager->Run(1, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"one", "two", "one", "two", "one", "two", "one after",
                                             "one after", "one after"}));
  class TNoop : public TAction {
   public:
    using TAction::TAction;

   protected:
    void RunAction(TAnyValue*) override {}
  } action(9, std::make_unique<TRunStrategy::TNormal>(),
           std::make_unique<TFreezeStrategy::TNone>());
  EXPECT_TRUE(actions.Run(&action, &FBox));
  EXPECT_EQ(*counter, 3);
}

TEST_F(EventManagerTest, NeitherValuesNorCallbackObjectsAreFreedButCopiesAreReleased) {
  auto object = std::make_shared<int>(0);
  {
    TEventManager manager;
    manager.Subscribe(3, [object](TAnyValue*) { ++*object; });
    manager.Subscribe(3, [big = std::array<void*, 8>{}, object](TAnyValue*) {
      *object += 1 + (big[0] != nullptr);
    });
    EXPECT_TRUE(manager.Run(3, &FBox));
    EXPECT_EQ(object.use_count(), 3);
  }
  EXPECT_EQ(*object, 2);
  EXPECT_EQ(object.use_count(), 1);  // the manager's copies are gone, the object is not
  EXPECT_EQ(FBox.Value(), "Its works!");
}

// ---------------------------------------------------------------------------------------------
// Unsubscribing

// The handle is a small value; the scoped form is move-only.
static_assert(std::is_trivially_copyable_v<TSubscription> &&
              sizeof(TSubscription) <= 3 * sizeof(void*));
static_assert(std::is_default_constructible_v<TSubscription>);
static_assert(!std::is_copy_constructible_v<TScopedSubscription> &&
              !std::is_copy_assignable_v<TScopedSubscription>);
static_assert(std::is_nothrow_move_constructible_v<TScopedSubscription> &&
              std::is_nothrow_move_assignable_v<TScopedSubscription>);

TEST(Subscription, DefaultHandleNamesNothingAndHandlesDiffer) {
  const TSubscription none;
  EXPECT_FALSE(none);
  TEventManager manager;
  const TSubscription a = manager.Subscribe(1, [](TAnyValue*) {});
  const TSubscription b = manager.Subscribe(1, [](TAnyValue*) {});
  manager.Subscribe(1, [](TAnyValue*) {});  // ignoring the handle is fine
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_NE(a, b);
  const TSubscription copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_FALSE(manager.Unsubscribe(none));
}

TEST_F(EventManagerTest, UnsubscribeRemovesExactlyThatSubscriptionOnce) {
  const auto a = Logger("a");
  const TSubscription first = FManager->Subscribe(4, a);
  FManager->Subscribe(4, Logger("b"));
  const TSubscription again = FManager->Subscribe(4, a);  // the same callback twice
  FManager->Subscribe(5, Logger("other"));
  EXPECT_TRUE(FManager->Unsubscribe(again));
  EXPECT_FALSE(FManager->Unsubscribe(again));
  EXPECT_TRUE(FManager->Run(4, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(FManager->Unsubscribe(first));
  FTags.clear();
  EXPECT_TRUE(FManager->Run(4, &FBox));
  EXPECT_TRUE(FManager->Run(5, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"b", "other"}));
}

TEST_F(EventManagerTest, AnOldHandleDoesNotRemoveTheSubscriptionMadeAfterIt) {
  const TSubscription old = FManager->Subscribe(1, Logger("old"));
  EXPECT_TRUE(FManager->Unsubscribe(old));
  const TSubscription made = FManager->Subscribe(1, Logger("new"));  // may reuse old's record
  EXPECT_NE(made, old);
  EXPECT_FALSE(FManager->Unsubscribe(old));
  EXPECT_TRUE(FManager->Run(1, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"new"}));
  EXPECT_TRUE(FManager->Unsubscribe(made));
}

// Subscribing and unsubscribing beside a subscription that stays keeps its list, so the slots
// freed are taken again: every old handle must keep answering false and remove nothing.
TEST_F(EventManagerTest, OldHandlesStayDeadWhileTheirSlotsAreTakenAgain) {
  const TSubscription kept = FManager->Subscribe(1, Logger("kept"));
  std::vector<TSubscription> old;
  for (int i = 0; i < 40; ++i) {
    const TSubscription made = FManager->Subscribe(1, Logger("made"));
    for (const TSubscription& dead : old)
      ASSERT_FALSE(FManager->Unsubscribe(dead)) << "after " << i << " reuses";
    ASSERT_TRUE(FManager->Unsubscribe(made));
    old.push_back(made);
  }
  EXPECT_TRUE(FManager->Run(1, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(FManager->Unsubscribe(kept));
  EXPECT_FALSE(FManager->Run(1, &FBox));
}

TEST_F(EventManagerTest, AHandleOfAnotherManagerIsNotFound) {
  TEventManager other;
  const TSubscription foreign = other.Subscribe(1, Logger("other"));
  FManager->Subscribe(1, Logger("mine"));
  EXPECT_FALSE(FManager->Unsubscribe(foreign));
  TActionManager actions;
  EXPECT_FALSE(actions.Unsubscribe(foreign));
  EXPECT_TRUE(FManager->Run(1, &FBox));
  EXPECT_TRUE(other.Run(1, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"mine", "other"}));
}

TEST_F(EventManagerTest, AnIdentifierWhoseSubscriptionsAreAllGoneRunsNothing) {
  const TSubscription a = FManager->Subscribe(0, Logger("a"));
  const TSubscription b = FManager->Subscribe(0, Logger("b"));
  EXPECT_TRUE(FManager->Unsubscribe(b));
  EXPECT_TRUE(FManager->Unsubscribe(a));
  EXPECT_FALSE(FManager->Run(0, &FBox));
  FManager->Subscribe(0, Logger("c"));  // the identifier can be subscribed again
  EXPECT_TRUE(FManager->Run(0, &FBox));
  EXPECT_EQ(FTags, (std::vector<std::string>{"c"}));
}

// Four callbacks 0..3 of one event; during the first run, callback `Caller` unsubscribes
// callback `Target`. The run must not call a removed one and must call every other one.
struct TRemovalCase {
  int Caller, Target;
  std::string FirstRun, SecondRun;
};
const TRemovalCase RemovalCases[] = {
    {0, 0, "0123", "123"},  // the first removes itself
    {0, 1, "023", "023"},   // the first removes the next
    {1, 0, "0123", "123"},  // one removes the first, already called
    {1, 3, "012", "012"},   // one removes the last
    {2, 3, "012", "012"},   // one removes the next, which is the last
    {3, 3, "0123", "012"},  // the last removes itself
    {3, 2, "0123", "013"},  // the last removes the one before it
    {2, 2, "0123", "013"},  // one in the middle removes itself
};

TEST(EventManagerUnsubscribe, FromInsideACallbackAtEveryPosition) {
  for (const TRemovalCase& c : RemovalCases) {
    TEventManager manager;
    std::string calls;
    TSubscription handles[4];
    bool armed = true;
    for (int i = 0; i < 4; ++i) {
      handles[i] = manager.Subscribe(3, [&, i](TAnyValue*) {
        calls += static_cast<char>('0' + i);
        if (i == c.Caller && armed) {
          armed = false;
          EXPECT_TRUE(manager.Unsubscribe(handles[c.Target]));
          EXPECT_FALSE(manager.Unsubscribe(handles[c.Target]));  // already gone
        }
      });
    }
    EXPECT_TRUE(manager.Run(3, nullptr));
    EXPECT_EQ(calls, c.FirstRun) << "caller " << c.Caller << ", target " << c.Target;
    calls.clear();
    EXPECT_TRUE(manager.Run(3, nullptr));
    EXPECT_EQ(calls, c.SecondRun) << "caller " << c.Caller << ", target " << c.Target;
    EXPECT_FALSE(manager.Unsubscribe(handles[c.Target]));
  }
}

TEST(EventManagerUnsubscribe, ACallbackRemovingEveryoneEndsTheRunAfterItself) {
  TEventManager manager;
  std::string calls;
  std::vector<TSubscription> handles;
  handles.push_back(manager.Subscribe(3, [&](TAnyValue*) {
    calls += "0";
    for (const TSubscription& handle : handles)
      EXPECT_TRUE(manager.Unsubscribe(handle));
  }));
  for (int i = 1; i < 4; ++i)
    handles.push_back(manager.Subscribe(3, [&](TAnyValue*) { calls += "x"; }));
  EXPECT_TRUE(manager.Run(3, nullptr));
  EXPECT_EQ(calls, "0");
  EXPECT_FALSE(manager.Run(3, nullptr));
}

TEST(EventManagerUnsubscribe, DuringNestedRunsTheOuterRunSkipsWhatTheInnerRemoved) {
  // Callback 0 runs the event again once; inside that inner run, callback 1 removes callback 2.
  // Neither run calls 2 after that; the outer run still calls 1 and 3.
  TEventManager manager;
  std::string calls;
  int depth = 0;
  TSubscription third;
  manager.Subscribe(1, [&](TAnyValue*) {
    calls += "0";
    if (depth++ == 0)
      manager.Run(1, nullptr);
  });
  manager.Subscribe(1, [&](TAnyValue*) {
    calls += "1";
    manager.Unsubscribe(third);
  });
  third = manager.Subscribe(1, [&](TAnyValue*) { calls += "2"; });
  manager.Subscribe(1, [&](TAnyValue*) { calls += "3"; });
  EXPECT_TRUE(manager.Run(1, nullptr));
  EXPECT_EQ(calls,
            "0"
            "013"
            "13");
}

// Sees the stored lists, to tell an unlinked subscription from one that is only skipped.
class TInspectedEventManager : public TEventManager {
 public:
  std::size_t Stored(TEventID AEventID) const {
    const auto* list = FSubscribers.Find(AEventID);
    return list ? list->size() : 0;
  }
};

TEST(EventManagerUnsubscribe, WhatARunRemovedIsUnlinkedWhenTheOutermostRunEnds) {
  // A runs its event again; inside, it removes itself, and a run of event 2 removes B. The
  // entries stay (disarmed) until the outermost run returns, raising or not, and then go.
  for (const bool raise : {false, true}) {
    TInspectedEventManager manager;
    int aCalls = 0, cCalls = 0;
    std::vector<std::size_t> seen;
    TSubscription a, b;
    manager.Subscribe(2, [&](TAnyValue*) { manager.Unsubscribe(b); });
    a = manager.Subscribe(1, [&](TAnyValue*) {
      if (++aCalls == 1) {
        manager.Run(1, nullptr);
      } else {
        manager.Unsubscribe(a);
        manager.Run(2, nullptr);
      }
      seen.push_back(manager.Stored(1));
    });
    b = manager.Subscribe(1, [](TAnyValue*) { ADD_FAILURE() << "B was removed before its turn"; });
    manager.Subscribe(1, [&](TAnyValue*) {
      if (++cCalls == 2 && raise)
        throw std::runtime_error("at the end of the outermost run");
    });
    if (raise)
      EXPECT_THROW(manager.Run(1, nullptr), std::runtime_error);
    else
      EXPECT_TRUE(manager.Run(1, nullptr));
    EXPECT_EQ(cCalls, 2);
    EXPECT_EQ(seen, std::vector<std::size_t>({3, 3})) << "raise " << raise;
    EXPECT_EQ(manager.Stored(1), 1u) << "raise " << raise;
    EXPECT_EQ(manager.Stored(2), 1u);
    EXPECT_TRUE(manager.Run(1, nullptr));
    EXPECT_EQ(aCalls, 2);
  }
}

TEST(EventManagerUnsubscribe, ARunGoesOnWhileItsCallbacksMakeManyIdentifiersAndRemoveTheNext) {
  // Four callbacks of 7; the one at `Grower`, on the first run only, subscribes 400 new
  // identifiers (the table grows and its records move), then one more callback of 7, then
  // removes the callback after itself. The run keeps its own order through all of that.
  const struct {
    int Grower;
    std::string FirstRun, SecondRun;
  } cases[] = {
      {0, "023n", "023n"},
      {1, "013n", "013n"},
      {2, "012n", "012n"},
      {3, "0123", "0123n"},
  };
  for (const auto& c : cases) {
    TInspectedEventManager manager;
    std::string calls;
    int newCalls = 0;
    bool grown = false;
    std::array<TSubscription, 4> handles;
    for (int i = 0; i < 4; ++i) {
      handles[i] = manager.Subscribe(7, [&, i](TAnyValue*) {
        calls += std::to_string(i);
        if (i != c.Grower || grown)
          return;
        grown = true;
        for (LongWord id = 1000; id < 1400; ++id)
          manager.Subscribe(id, [&](TAnyValue*) { ++newCalls; });
        manager.Subscribe(7, [&](TAnyValue*) { calls += "n"; });
        if (i + 1 < 4) {
          EXPECT_TRUE(manager.Unsubscribe(handles[i + 1]));
        }
      });
    }
    EXPECT_TRUE(manager.Run(7, nullptr));
    EXPECT_EQ(calls, c.FirstRun) << "grower " << c.Grower;
    EXPECT_EQ(manager.Stored(7), c.Grower < 3 ? 4u : 5u) << "grower " << c.Grower;
    calls.clear();
    EXPECT_TRUE(manager.Run(7, nullptr));
    EXPECT_EQ(calls, c.SecondRun) << "grower " << c.Grower;
    for (LongWord id = 1000; id < 1400; ++id)
      ASSERT_TRUE(manager.Run(id, nullptr)) << id;
    EXPECT_EQ(newCalls, 400);
  }
}

TEST(EventManagerUnsubscribe, ARunOfAnIdentifierWhoseCallbacksWereAllRemovedAnswersFalse) {
  // The only callback removes itself, then runs its event again: the inner run finds the list
  // but no callback it may call.
  TInspectedEventManager manager;
  TSubscription self;
  std::vector<Boolean> inner;
  self = manager.Subscribe(4, [&](TAnyValue*) {
    if (manager.Unsubscribe(self))
      inner.push_back(manager.Run(4, nullptr));
  });
  EXPECT_TRUE(manager.Run(4, nullptr));
  EXPECT_EQ(inner, std::vector<Boolean>({false}));
  EXPECT_EQ(manager.Stored(4), 0u);
  EXPECT_FALSE(manager.Run(4, nullptr));
}

TEST(EventManagerUnsubscribe, ANestedRunAnswersWhetherAnyCallbackLeftWasCalled) {
  // Event 5 holds three callbacks; a callback of event 6 removes those the case names, then
  // runs event 5 inside its own run, so that the removed ones are only disarmed there.
  struct TCase {
    std::vector<int> Removed;
    bool Answer;
    std::string Calls;
  };
  const TCase cases[] = {
      {{}, true, "012"}, {{0}, true, "12"},   {{0, 1}, true, "2"}, {{1}, true, "02"},
      {{2}, true, "01"}, {{0, 2}, true, "1"}, {{1, 2}, true, "0"}, {{0, 1, 2}, false, ""},
  };
  for (const TCase& c : cases) {
    TEventManager manager;
    std::string calls;
    TSubscription handles[3];
    for (int i = 0; i < 3; ++i)
      handles[i] =
          manager.Subscribe(5, [&, i](TAnyValue*) { calls += static_cast<char>('0' + i); });
    std::vector<Boolean> inner;
    manager.Subscribe(6, [&](TAnyValue*) {
      for (int i : c.Removed)
        EXPECT_TRUE(manager.Unsubscribe(handles[i]));
      inner.push_back(manager.Run(5, nullptr));
    });
    EXPECT_TRUE(manager.Run(6, nullptr));
    EXPECT_EQ(inner, std::vector<Boolean>({c.Answer})) << "case " << c.Calls;
    EXPECT_EQ(calls, c.Calls);
    // Unlinked once the outer run ended: the same answer and calls again.
    calls.clear();
    EXPECT_EQ(manager.Run(5, nullptr), c.Answer) << "case " << c.Calls;
    EXPECT_EQ(calls, c.Calls);
  }
}

TEST(EventManagerUnsubscribe, ARemovedCallbackThatRaisesLeavesTheManagerConsistent) {
  TEventManager manager;
  std::string calls;
  TSubscription self;
  self = manager.Subscribe(1, [&](TAnyValue*) {
    calls += "0";
    manager.Unsubscribe(self);
    throw std::runtime_error("after unsubscribing itself");
  });
  manager.Subscribe(1, [&](TAnyValue*) { calls += "1"; });
  EXPECT_THROW(manager.Run(1, nullptr), std::runtime_error);
  EXPECT_TRUE(manager.Run(1, nullptr));
  EXPECT_EQ(calls, "01");
}

TEST(EventManagerUnsubscribe, ManySubscriptionsInRandomOrder) {
  TEventManager manager;
  std::vector<int> counts(100, 0);
  std::vector<std::pair<LongWord, TSubscription>> handles;
  for (int i = 0; i < 2000; ++i) {
    const LongWord id = static_cast<LongWord>(i % 100);
    handles.emplace_back(id, manager.Subscribe(id, [&counts, id](TAnyValue*) { ++counts[id]; }));
  }
  std::mt19937 random(9);
  std::shuffle(handles.begin(), handles.end(), random);
  std::vector<int> left(100, 20);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    ASSERT_TRUE(manager.Unsubscribe(handles[i].second));
    --left[handles[i].first];
    if (i % 97 == 0) {
      std::fill(counts.begin(), counts.end(), 0);
      for (LongWord id = 0; id < 100; ++id)
        ASSERT_EQ(manager.Run(id, nullptr), left[id] > 0) << id;
      ASSERT_EQ(counts, left);
    }
  }
  for (LongWord id = 0; id < 100; ++id)
    EXPECT_FALSE(manager.Run(id, nullptr));
}

// A seeded differential run: callbacks that unsubscribe, subscribe and run events while they
// are called, on TEventManager and on a model of the documented order (a run takes the next
// entry before each call, so an entry appended while the current one is last is not reached;
// a removed entry is never called again; all others are called in subscription order).
namespace reentrant {

enum TKind { Nothing, Unsubscribe, Subscribe, RunNested };
struct TOperation {
  TKind Kind;
  std::size_t Target;  // a subscription number (Unsubscribe) or an identifier
};
constexpr std::size_t Ids = 3;
constexpr std::size_t MaxSubscriptions = 150;

// The model: per identifier, every subscription ever made, in order, with a live flag.
class TModelManager {
 public:
  std::size_t Subscribe(std::size_t AID, std::function<void()> ACallback) {
    FLists[AID].push_back({FNext, std::move(ACallback), true});
    return FNext++;
  }
  bool Unsubscribe(std::size_t AHandle) {
    for (auto& list : FLists)
      for (TEntry& entry : list)
        if (entry.Handle == AHandle && entry.Live) {
          entry.Live = false;
          return true;
        }
    return false;
  }
  bool Run(std::size_t AID) {
    std::deque<TEntry>& list = FLists[AID];
    bool ran = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const bool wasLast = i + 1 == list.size();
      if (list[i].Live) {
        const std::function<void()> callback = list[i].Callback;
        callback();
        ran = true;
      }
      if (wasLast)
        break;
    }
    return ran;
  }

 private:
  struct TEntry {
    std::size_t Handle;
    std::function<void()> Callback;
    bool Live;
  };
  std::deque<TEntry> FLists[Ids];
  std::size_t FNext = 1;
};

// Drives either manager through the same operations; each subscription, when called, does the
// operation of its number.
template <typename TManager, typename THandle>
class TDriver {
 public:
  explicit TDriver(const std::vector<TOperation>& AScripts) : FScripts(AScripts) {}

  void Do(const TOperation& AOperation) {
    switch (AOperation.Kind) {
      case Subscribe:
        if (FHandles.size() < MaxSubscriptions) {
          const std::size_t number = FHandles.size();
          FHandles.push_back(THandle());
          FHandles[number] =
              FManager.Subscribe(static_cast<LongWord>(AOperation.Target), MakeCallback(number));
        }
        break;
      case Unsubscribe: {
        const THandle handle =
            AOperation.Target < FHandles.size() ? FHandles[AOperation.Target] : THandle();
        const bool removed = FManager.Unsubscribe(handle);
        FLog += "u" + std::to_string(AOperation.Target) + (removed ? "+ " : "- ");
        break;
      }
      case RunNested:
        if (FDepth < 2) {
          FLog += "r" + std::to_string(AOperation.Target) + " ";
          ++FDepth;
          const bool ran = FManager.Run(static_cast<LongWord>(AOperation.Target));
          --FDepth;
          FLog += ran ? "R " : "N ";
        }
        break;
      case Nothing:
        break;
    }
  }
  const std::string& Log() const { return FLog; }

 private:
  auto MakeCallback(std::size_t ANumber) {
    return [this, ANumber] {
      FLog += "c" + std::to_string(ANumber) + " ";
      Do(FScripts[ANumber]);
    };
  }

  TManager FManager;
  const std::vector<TOperation>& FScripts;
  std::vector<THandle> FHandles;
  std::string FLog;
  int FDepth = 0;  // runs nest two deep at most
};

// TEventManager behind the driver's interface.
class TRealManager {
 public:
  TSubscription Subscribe(LongWord AID, std::function<void()> ACallback) {
    return FManager.Subscribe(AID, [callback = std::move(ACallback)](TAnyValue*) { callback(); });
  }
  bool Unsubscribe(TSubscription AHandle) { return FManager.Unsubscribe(AHandle); }
  bool Run(LongWord AID) { return FManager.Run(AID, nullptr); }

 private:
  TEventManager FManager;
};

}  // namespace reentrant

TEST(EventManagerUnsubscribe, ReentrantOperationsFollowTheModel) {
  using namespace reentrant;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t ACount) {
      return std::uniform_int_distribution<std::size_t>(0, ACount - 1)(random);
    };
    auto operation = [&]() -> TOperation {
      switch (pick(4)) {
        case 0:
          return {Unsubscribe, pick(MaxSubscriptions / 2)};
        case 1:
          return {Subscribe, pick(Ids)};
        case 2:
          return {RunNested, pick(Ids)};
        default:
          return {Nothing, 0};
      }
    };
    std::vector<TOperation> scripts(MaxSubscriptions);
    for (TOperation& script : scripts)
      script = operation();
    TDriver<TRealManager, TSubscription> real(scripts);
    TDriver<TModelManager, std::size_t> model(scripts);
    for (int step = 0; step < 150; ++step) {
      TOperation top = operation();
      if (top.Kind == Nothing)
        top = {Subscribe, pick(Ids)};
      real.Do(top);
      model.Do(top);
    }
    ASSERT_EQ(real.Log(), model.Log()) << "seed " << seed;
  }
}

TEST(ScopedSubscription, UnsubscribesWhenDestroyedAndMovesWithItsOwner) {
  TEventManager manager;
  std::string calls;
  auto tag = [&](const char* ATag) { return [&calls, ATag](TAnyValue*) { calls += ATag; }; };
  {
    TScopedSubscription a(manager, manager.Subscribe(1, tag("a")));
    TScopedSubscription b(manager, manager.Subscribe(1, tag("b")));
    TScopedSubscription moved = std::move(b);
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move): a moved-from handle holds nothing
    EXPECT_TRUE(moved);
    manager.Run(1, nullptr);
    EXPECT_EQ(calls, "ab");
    a = std::move(moved);  // unsubscribes "a", takes over "b"
    calls.clear();
    manager.Run(1, nullptr);
    EXPECT_EQ(calls, "b");
  }
  calls.clear();
  EXPECT_FALSE(manager.Run(1, nullptr));
  EXPECT_EQ(calls, "");
}

TEST(ScopedSubscription, UnsubscribeAndReleaseByHand) {
  TEventManager manager;
  std::string calls;
  TScopedSubscription kept(manager, manager.Subscribe(1, [&](TAnyValue*) { calls += "k"; }));
  TScopedSubscription dropped(manager, manager.Subscribe(1, [&](TAnyValue*) { calls += "d"; }));
  const TSubscription handle = dropped.Get();
  EXPECT_TRUE(dropped.Unsubscribe());
  EXPECT_FALSE(dropped.Unsubscribe());
  EXPECT_FALSE(manager.Unsubscribe(handle));
  const TSubscription released = kept.Release();
  EXPECT_FALSE(kept);
  { TScopedSubscription empty; }  // holds nothing, does nothing
  manager.Run(1, nullptr);
  EXPECT_EQ(calls, "k");
  EXPECT_TRUE(manager.Unsubscribe(released));
}

TEST(ScopedSubscription, FromInsideTheCallbackItRemoves) {
  TEventManager manager;
  std::string calls;
  auto scoped = std::make_unique<TScopedSubscription>();
  *scoped = TScopedSubscription(manager, manager.Subscribe(1, [&](TAnyValue*) {
    calls += "0";
    scoped.reset();
  }));
  manager.Subscribe(1, [&](TAnyValue*) { calls += "1"; });
  manager.Run(1, nullptr);
  manager.Run(1, nullptr);
  EXPECT_EQ(calls, "011");
}

// ---------------------------------------------------------------------------------------------
// A callback that destroys the manager running it

// Allowed for the last callback of the list in every run going on (checking after every
// callback would cost too much of a run); the runs then return without touching the manager.
TEST(EventManagerDestroyedByACallback, TheLastCallbackMayDestroyItInEveryRunGoingOn) {
  auto manager = std::make_unique<TEventManager>();
  std::string calls;
  TEventManager* raw = manager.get();
  manager->Subscribe(1, [&](TAnyValue*) { calls += "1"; });
  manager->Subscribe(1, [&](TAnyValue*) {
    // The captures go with the manager: what is needed afterwards is copied out first.
    std::string* log = &calls;
    *log += "1 last";
    raw->Run(2, nullptr);
    *log += " back";
  });
  manager->Subscribe(2, [&](TAnyValue*) { calls += " 2"; });
  manager->Subscribe(2, [&](TAnyValue*) {
    calls += " 2 last";
    manager.reset();  // the sanitizer build reports any later use
  });
  EXPECT_TRUE(raw->Run(1, nullptr));
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(calls, "11 last 2 2 last back");
}

TEST(EventManagerDestroyedByACallback, AfterASubscriptionWasRemovedInTheSameRuns) {
  // The runs then have subscriptions to unlink; the destroyed manager must not be asked to.
  auto manager = std::make_unique<TEventManager>();
  TEventManager* raw = manager.get();
  std::string calls;
  TSubscription removed;
  removed = manager->Subscribe(1, [&](TAnyValue*) { calls += "r"; });
  manager->Subscribe(1, [&](TAnyValue*) {
    calls += "1";
    raw->Unsubscribe(removed);
    raw->Run(2, nullptr);
  });
  manager->Subscribe(2, [&](TAnyValue*) {
    calls += "2";
    raw->Run(3, nullptr);
  });
  manager->Subscribe(3, [&](TAnyValue*) {
    calls += "3";
    manager.reset();  // the sanitizer build reports any later use
  });
  EXPECT_TRUE(raw->Run(1, nullptr));
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(calls, "r123");
}

// ---------------------------------------------------------------------------------------------
// Allocation failure: nothing is lost silently

TEST(EventManagerAllocation, ASubscriptionThatCannotBeStoredRaisesAndStoresNothing) {
  TEventManager manager;
  int calls = 0;
  // 65 identifiers fill the first table to its growth point; the 66th must grow it.
  for (LongWord id = 0; id < 65; ++id)
    manager.Subscribe(id, [&](TAnyValue*) { ++calls; });
  test::gFailNothrowAllocations = 1;
  EXPECT_THROW(manager.Subscribe(65, [&](TAnyValue*) { ++calls; }), std::bad_alloc);
  test::gFailNothrowAllocations = 0;
  EXPECT_FALSE(manager.Run(65, nullptr));
  EXPECT_TRUE(manager.Run(64, nullptr));  // an existing identifier needs no growth
  EXPECT_EQ(calls, 1);
  manager.Subscribe(65, [&](TAnyValue*) { ++calls; });
  EXPECT_TRUE(manager.Run(65, nullptr));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orvane
