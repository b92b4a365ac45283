// The event manager and the callback type it stores, through the public interface.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane.action.hpp"
#include "orvane.event.hpp"

namespace orvane {
namespace {

constexpr LongWord MaxID = std::numeric_limits<LongWord>::max();

// ---------------------------------------------------------------------------------------------
// TCallback

using TIntCallback = TCallback<int(int)>;

TEST(Callback, EmptyCallbackRaisesBadFunctionCall) {
  const TIntCallback empty;
  EXPECT_FALSE(empty);
  EXPECT_THROW(empty(1), std::bad_function_call);
  const TIntCallback copy = empty;
  EXPECT_THROW(copy(1), std::bad_function_call);
}

// Callables stored in place and on the heap behave alike: called, copied by value, moved.
TEST(Callback, SmallLargeAndNonTrivialCallablesAreCopiedByValue) {
  struct TCase {
    const char* Name;
    TIntCallback Callback;  // adds its own running total to the argument
  };
  std::array<long long, 16> big{};  // does not fit in place
  TCase cases[] = {
      {"in place", [total = 0](int a) mutable { return total += a; }},
      {"large",
       [big, total = 0LL](int a) mutable { return static_cast<int>(total += a + big[3]); }},
      {"non-trivial",
       [text = std::string(40, 'x'), total = 0](int a) mutable {
         return total += a + static_cast<int>(text.size()) - 40;
       }},
  };
  for (TCase& c : cases) {
    EXPECT_TRUE(c.Callback) << c.Name;
    EXPECT_EQ(c.Callback(2), 2) << c.Name;
    TIntCallback copy = c.Callback;  // carries the state so far, then goes its own way
    EXPECT_EQ(copy(3), 5) << c.Name;
    EXPECT_EQ(c.Callback(1), 3) << c.Name;
    TIntCallback moved = std::move(copy);
    EXPECT_EQ(moved(1), 6) << c.Name;
    EXPECT_FALSE(copy) << c.Name;  // NOLINT(bugprone-use-after-move): moved-from is empty
    copy = moved;
    EXPECT_EQ(copy(1), 7) << c.Name;
    copy = cases[0].Callback;  // assigning across storage kinds
    EXPECT_EQ(copy(0), cases[0].Callback(0)) << c.Name;
    TIntCallback& alias = copy;
    copy = alias;  // self-assignment keeps the callable
    EXPECT_EQ(copy(0), cases[0].Callback(0)) << c.Name;
  }
}

TEST(Callback, ReleasesEveryCopyOfWhatItHolds) {
  auto token = std::make_shared<int>(0);
  {
    TCallback<void()> first = [token] { ++*token; };
    TCallback<void()> second = first;
    TCallback<void()> third = std::move(second);
    EXPECT_EQ(token.use_count(), 3);
    third();
    first();
    EXPECT_EQ(*token, 2);
    first = TCallback<void()>();
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
}

int Twice(int AValue) {
  return 2 * AValue;
}

TEST(Callback, NullPointersGiveAnEmptyCallbackAndFunctionsWork) {
  int (*none)(int) = nullptr;
  const TIntCallback fromNullPointer = none;
  const TIntCallback fromNullptr = nullptr;
  EXPECT_FALSE(fromNullPointer);
  EXPECT_FALSE(fromNullptr);
  EXPECT_THROW(fromNullPointer(1), std::bad_function_call);
  const TIntCallback function = &Twice;
  EXPECT_TRUE(function);
  EXPECT_EQ(function(4), 8);
}

TEST(Callback, PassesExceptionsThrough) {
  const TCallback<void(TAnyValue*)> raising = [](TAnyValue*) { throw std::runtime_error("x"); };
  EXPECT_THROW(raising(nullptr), std::runtime_error);
}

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

}  // namespace
}  // namespace orvane
