// Actions, strategies and the action manager, through the public interface.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvane.action.hpp"
#include "orvane.event.hpp"
#include "support/nothrow_allocation.hpp"

namespace orvane {
namespace {

// Checks how actions, their run and freeze strategies and the action manager behave together.
// Strategies are driven on their own first, then through an action, then through a manager that
// finds the action by identifier, runs it, asks its run strategy for the next state and notifies
// the subscribers of that identifier. A finishing run goes in a fixed order: the work, the
// ACTION_RUN subscribers, the removal of the action, the ACTION_DELETE subscribers. Many tests
// raise, re-enter, replace, unsubscribe or destroy the manager at one of these points. The actions
// stay owned by the tests, and the manager holds them without freeing them.
constexpr TActionID MaxID = std::numeric_limits<TActionID>::max();

// A counting action: remembers how often it ran and with what; may run a hook inside
// RunAction (to raise, or to re-enter a manager).
class TTestAction : public TAction {
 public:
  TTestAction(TActionID ActionID, std::unique_ptr<TRunStrategy::TStrategy> ARunStrategy,
              std::unique_ptr<TFreezeStrategy::TStrategy> AFreezeStrategy)
      : TAction(ActionID, std::move(ARunStrategy), std::move(AFreezeStrategy)) {}

  LongWord Runs() const { return FRunsCount; }
  TAnyValue* LastData() const { return FLastData; }
  std::function<void()> Hook;

 protected:
  // The count and the argument are stored before the hook runs, so a run whose hook raises still
  // shows in Runs(), and a hook can read Runs() to limit its own nesting. This count is of work
  // begun. The run strategy keeps a separate one, which moves only when After() is asked.
  void RunAction(TAnyValue* AData) override {
    ++FRunsCount;
    FLastData = AData;
    if (Hook)
      Hook();
  }

 private:
  LongWord FRunsCount = 0;
  TAnyValue* FLastData = nullptr;
};

// The strategies are passed in so that a test can combine any two. The shortcuts below all pair
// their run strategy with TNormal freezing, a plain flag rather than a count, and IsRegistered
// relies on that flag when it puts the freeze state back.
std::unique_ptr<TTestAction> MakeAction(TActionID ActionID,
                                        std::unique_ptr<TRunStrategy::TStrategy> ARun,
                                        std::unique_ptr<TFreezeStrategy::TStrategy> AFreeze) {
  return std::make_unique<TTestAction>(ActionID, std::move(ARun), std::move(AFreeze));
}
std::unique_ptr<TTestAction> NormalAction(TActionID ActionID) {
  return MakeAction(ActionID, std::make_unique<TRunStrategy::TNormal>(),
                    std::make_unique<TFreezeStrategy::TNormal>());
}
std::unique_ptr<TTestAction> OnceAction(TActionID ActionID) {
  return MakeAction(ActionID, std::make_unique<TRunStrategy::TOnce>(),
                    std::make_unique<TFreezeStrategy::TNormal>());
}
std::unique_ptr<TTestAction> TimesAction(TActionID ActionID, LongWord ATimes) {
  return MakeAction(ActionID, std::make_unique<TRunStrategy::TTimes>(ATimes),
                    std::make_unique<TFreezeStrategy::TNormal>());
}

// A box whose destruction is seen: nothing in the library may free one.
class TWatchedBox : public TAnyValue {
 public:
  // The counter belongs to the caller and must outlive the box, because the destructor writes to
  // it.
  explicit TWatchedBox(int* ADestroyed) : FDestroyed(ADestroyed) {}
  ~TWatchedBox() override { ++*FDestroyed; }

 private:
  int* FDestroyed;
};

// ---------------------------------------------------------------------------------------------
// The state enumeration

TEST(ActionState, HasTheFiveValuesIn32Bits) {
  // Both checks are made at compile time. The underlying type is compared as well as the size,
  // since a signed 32-bit type would pass the size check alone.
  static_assert(sizeof(TActionState) == 4);
  static_assert(std::is_same_v<std::underlying_type_t<TActionState>, std::uint32_t>);
  const std::pair<TActionState, std::uint32_t> cases[] = {
      {ACTION_RUN, 0}, {TActionState::ACTION_FREEZE, 1}, {ACTION_UNFREEZE, 2}, {ACTION_DELETE, 3},
      {ACTION_ANY, 4},
  };
  for (const auto& [state, value] : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(state), value);
  }
}

// ---------------------------------------------------------------------------------------------
// Run strategies

TEST(RunStrategy, NormalAlwaysRunsOnceAlwaysDeletes) {
  TRunStrategy::TNormal normal;
  TRunStrategy::TOnce once;
  // Several calls in a row show that neither answer depends on how often the strategy was asked
  // before.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(normal.After(), ACTION_RUN) << "call " << i;
    EXPECT_EQ(once.After(), ACTION_DELETE) << "call " << i;
  }
}

TEST(RunStrategy, TimesFinishesAtTheNthAfterAndStaysFinished) {
  struct TCase {
    LongWord Times;
    std::vector<TActionState> Answers;
  };
  // After() is asked once a run is done, so TTimes(3) answers ACTION_RUN after runs one and two
  // and ACTION_DELETE after the third. A limit of 0 gives the same answers as 1, because the first
  // question already comes after one run. The extra ACTION_DELETE entries check that a finished
  // strategy does not start again.
  const TCase cases[] = {
      {0, {ACTION_DELETE, ACTION_DELETE}},
      {1, {ACTION_DELETE, ACTION_DELETE}},
      {2, {ACTION_RUN, ACTION_DELETE, ACTION_DELETE}},
      {3, {ACTION_RUN, ACTION_RUN, ACTION_DELETE, ACTION_DELETE, ACTION_DELETE}},
  };
  for (const TCase& c : cases) {
    TRunStrategy::TTimes times(c.Times);
    for (std::size_t i = 0; i < c.Answers.size(); ++i) {
      EXPECT_EQ(times.After(), c.Answers[i]) << "TTimes(" << c.Times << "), call " << i + 1;
    }
  }
}

TEST(RunStrategy, TimesOfTheLargestCountRunsLikeAnyOther) {
  TRunStrategy::TTimes times(std::numeric_limits<LongWord>::max());
  for (int i = 0; i < 1000; ++i) {
    // ASSERT stops at the first wrong answer instead of reporting up to a thousand failures for
    // one cause.
    ASSERT_EQ(times.After(), ACTION_RUN) << "call " << i + 1;
  }
}

// A TTimes strategy whose count is already where a long life of runs would have brought it.
class TTimesAtCount : public TRunStrategy::TTimes {
 public:
  // The base constructor sets the limit and then the protected FCount is overwritten, which spares
  // the test billions of calls to get near the top of the range.
  TTimesAtCount(LongWord ATimes, LongWord ACount) : TTimes(ATimes) { FCount = ACount; }
};

TEST(RunStrategy, TimesNeverWrapsItsCount) {
  const LongWord max = std::numeric_limits<LongWord>::max();
  // The largest count finishes at its last call, and then stays finished.
  TTimesAtCount last(max, max - 1);
  // The count stands one below the limit, so one ACTION_RUN is still due. The calls that follow
  // must stay at ACTION_DELETE, where a count that went on past the largest value would start
  // again from 0 and answer ACTION_RUN.
  EXPECT_EQ(last.After(), ACTION_RUN);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(last.After(), ACTION_DELETE) << "call " << i + 1 << " after the last";
  }
  // A finished action run directly for the 2^32-th time is still finished.
  TTimesAtCount finished(2, max);
  // The count is at the largest value and the limit is 2. Adding one more would wrap to 0, which
  // is below 2, and the finished strategy would answer ACTION_RUN again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(finished.After(), ACTION_DELETE) << "call " << i + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Freeze strategies: one table of operation sequences, the expected IsFreeze after each step.

TEST(FreezeStrategy, SequencesOfOperations) {
  // Make is a factory and not a ready object, since a strategy keeps state and every case has to
  // begin with a new one. Operations and Frozen are read with the same index, so both strings need
  // the same length.
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TFreezeStrategy::TStrategy>()> Make;
    std::string Operations;  // F = Freeze, U = Unfreeze, R = FreezeReset
    std::string Frozen;      // after each operation: 1 frozen, 0 not
  };
  auto none = [] { return std::make_unique<TFreezeStrategy::TNone>(); };
  auto normal = [] { return std::make_unique<TFreezeStrategy::TNormal>(); };
  auto times = [] { return std::make_unique<TFreezeStrategy::TTimes>(); };
  // For TTimes, FFUU takes the count through 1, 2, 1, 0 and gives 1110, while TNormal is unfrozen
  // by the first U however many F came before. In UUF the two early U must leave the count at 0:
  // if it went to -2, the F would bring it only to -1 and the strategy would not be frozen. FFRFU
  // counts 1, 2, 0, 1, 0.
  const TCase cases[] = {
      {"TNone freeze", none, "FFUR", "0000"},
      {"TNormal does not count", normal, "FFU", "110"},
      {"TNormal reset", normal, "FRF", "101"},
      {"TNormal unfreeze at rest", normal, "UF", "01"},
      {"TTimes counts", times, "FFUU", "1110"},
      {"TTimes unfreeze at 0 not remembered", times, "UUF", "001"},
      {"TTimes reset after three", times, "FFFR", "1110"},
      {"TTimes after reset", times, "FFRFU", "11010"},
  };
  for (const TCase& c : cases) {
    auto strategy = c.Make();
    EXPECT_FALSE(strategy->IsFreeze()) << c.Name << ": new";
    for (std::size_t i = 0; i < c.Operations.size(); ++i) {
      switch (c.Operations[i]) {
        case 'F':
          strategy->Freeze();
          break;
        case 'U':
          strategy->Unfreeze();
          break;
        // R falls here, and so would any other letter, so a mistyped operation in the table acts
        // as a reset instead of failing.
        default:
          strategy->FreezeReset();
          break;
      }
      EXPECT_EQ(strategy->IsFreeze(), c.Frozen[i] == '1') << c.Name << ": step " << i + 1;
    }
  }
}

// A TTimes freeze strategy already frozen as deeply as its count goes.
class TFreezeTimesAtCount : public TFreezeStrategy::TTimes {
 public:
  // FFreezeCount is a signed LongInt, so its largest value is the point where one more Freeze has
  // no room to count.
  explicit TFreezeTimesAtCount(LongInt ACount) { FFreezeCount = ACount; }
};

TEST(FreezeStrategy, TimesSaturatesInsteadOfOverflowing) {
  TFreezeTimesAtCount deep(std::numeric_limits<LongInt>::max());
  deep.Freeze();  // the sanitizer build reports a signed overflow here if it wraps
  EXPECT_TRUE(deep.IsFreeze());
  // One Unfreeze takes a single step down from the top, so the strategy is still frozen. Only the
  // reset brings such a deep count back to unfrozen in one call.
  deep.Unfreeze();
  EXPECT_TRUE(deep.IsFreeze());
  deep.FreezeReset();
  EXPECT_FALSE(deep.IsFreeze());
}

// ---------------------------------------------------------------------------------------------
// TAction

TEST(Action, PassesItsArgumentUnchangedWhateverItIs) {
  auto action = NormalAction(0);
  TAny<LongInt> number(5);
  TAny<AnsiString> text("x");
  // The pointers are compared, not the values behind them, so the action has to hand on the very
  // box it was given. A null pointer passes through to the work like the others and counts as a
  // run.
  for (TAnyValue* value : std::vector<TAnyValue*>{&number, &text, NoneValue, nullptr}) {
    EXPECT_EQ(action->Run(value), ACTION_RUN);
    EXPECT_EQ(action->LastData(), value);
  }
  EXPECT_EQ(action->Runs(), 4u);
}

TEST(Action, KeepsItsIdentifier) {
  // The braced TActionID values give the list a single element type. Plain 0 and 1 are int, and
  // the loop could not deduce one type for them together with MaxID.
  for (TActionID id : {TActionID{0}, TActionID{1}, MaxID}) {
    EXPECT_EQ(NormalAction(id)->ID(), id);
  }
}

TEST(Action, FrozenRunIsSkippedAndNotCounted) {
  auto action = TimesAction(0, 2);
  action->Freeze();
  EXPECT_TRUE(action->IsFreeze());
  // A skipped run answers ACTION_RUN, so the answer alone does not tell whether the work was done.
  // Three attempts are made against a limit of 2: had the run strategy been asked, the second
  // would already have answered ACTION_DELETE.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(action->Run(nullptr), ACTION_RUN);
  }
  EXPECT_EQ(action->Runs(), 0u);
  action->Unfreeze();
  EXPECT_FALSE(action->IsFreeze());
  EXPECT_EQ(action->Run(nullptr), ACTION_RUN);  // both runs are still left
  EXPECT_EQ(action->Run(nullptr), ACTION_DELETE);
  EXPECT_EQ(action->Runs(), 2u);
}

TEST(Action, ForwardsFreezeOperationsToItsStrategy) {
  // TTimes freezing makes the forwarding visible. Two Freeze and one Unfreeze leave a count of 1
  // and a frozen action, where a flag would be unfrozen, and the reset then clears the remaining
  // 1.
  auto action = MakeAction(0, std::make_unique<TRunStrategy::TNormal>(),
                           std::make_unique<TFreezeStrategy::TTimes>());
  action->Freeze();
  action->Freeze();
  action->Unfreeze();
  EXPECT_TRUE(action->IsFreeze());
  action->FreezeReset();
  EXPECT_FALSE(action->IsFreeze());
}

TEST(Action, ARaisingRunIsNotCounted) {
  auto action = TimesAction(0, 2);
  bool raise = true;
  // The hook reads the flag by reference, so the test can switch the failure off without replacing
  // the hook.
  action->Hook = [&raise] {
    if (raise)
      throw std::runtime_error("work failed");
  };
  EXPECT_THROW(action->Run(nullptr), std::runtime_error);
  raise = false;
  // Both runs of TTimes(2) are still left here, giving ACTION_RUN and then ACTION_DELETE. If the
  // raising run had reached the strategy, this first good run would already answer ACTION_DELETE.
  EXPECT_EQ(action->Run(nullptr), ACTION_RUN);
  EXPECT_EQ(action->Run(nullptr), ACTION_DELETE);
}

TEST(Action, AFinishedActionCanStillBeRun) {
  auto action = OnceAction(0);
  EXPECT_EQ(action->Run(nullptr), ACTION_DELETE);
  // An action does not refuse work after its last run. Dropping it is the manager's part, so code
  // that calls Run on the action directly must act on ACTION_DELETE itself.
  EXPECT_EQ(action->Run(nullptr), ACTION_DELETE);
  EXPECT_EQ(action->Runs(), 2u);
}

TEST(Action, RefusesANullStrategy) {
  EXPECT_THROW(TTestAction(0, nullptr, std::make_unique<TFreezeStrategy::TNone>()),
               std::invalid_argument);
  EXPECT_THROW(TTestAction(0, std::make_unique<TRunStrategy::TNormal>(), nullptr),
               std::invalid_argument);
  EXPECT_THROW(TTestAction(0, nullptr, nullptr), std::invalid_argument);
}

// Strategies that log their destruction.
class TLoggedRun : public TRunStrategy::TNormal {
 public:
  // The log is borrowed and written to in the destructor, so it has to be declared before the
  // action that owns the strategy.
  explicit TLoggedRun(std::vector<std::string>* ALog) : FLog(ALog) {}
  ~TLoggedRun() override { FLog->push_back("run"); }

 private:
  std::vector<std::string>* FLog;
};
class TLoggedFreeze : public TFreezeStrategy::TNone {
 public:
  explicit TLoggedFreeze(std::vector<std::string>* ALog) : FLog(ALog) {}
  ~TLoggedFreeze() override { FLog->push_back("freeze"); }

 private:
  std::vector<std::string>* FLog;
};

TEST(Action, DestroysBothStrategiesOnceRunStrategyFirst) {
  std::vector<std::string> log;
  {
    auto action =
        MakeAction(0, std::make_unique<TLoggedRun>(&log), std::make_unique<TLoggedFreeze>(&log));
    action->Run(nullptr);
    // Running leaves both strategies alive. They go only with the action, at the end of this
    // block.
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"run", "freeze"}));
}

TEST(Action, ARefusedConstructionDestroysTheStrategyItWasGiven) {
  std::vector<std::string> log;
  // The constructor raises, so the destructor of the action does not run, and the strategy that
  // was passed in must be released on the way out. Exactly one entry is expected: none would mean
  // a leak, two a double destruction.
  EXPECT_THROW(TTestAction(0, std::make_unique<TLoggedRun>(&log), nullptr), std::invalid_argument);
  EXPECT_EQ(log, (std::vector<std::string>{"run"}));
}

// ---------------------------------------------------------------------------------------------
// The manager's functor and hash

TEST(ActionManagerFunctor, ComparesIdentifiersUnsigned) {
  const TActionManager::TActionIDCompareFunctor functor;
  // The pairs with MaxID tell unsigned from signed comparison. Read as a signed number, MaxID is
  // -1 and would sort before 0, and a result made by subtracting would get these pairs wrong as
  // well.
  const struct {
    TActionID A, B;
    LongInt Expected;
  } cases[] = {{1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {MaxID, 0, 1}, {0, MaxID, -1}, {MaxID, MaxID, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(functor.Call(c.A, c.B), c.Expected) << c.A << " vs " << c.B;
  }
  const TActionManager::TSubscribeItemUnsortableFunctor unsortable;
  const TActionManager::TSubscribeItem a{ACTION_RUN, nullptr, {}};
  const TActionManager::TSubscribeItem b{ACTION_DELETE, NoneValue, {}};
  // The two items differ in state and in data and still compare as equal, so the functor gives a
  // list no order to sort them by.
  EXPECT_EQ(unsortable.Call(a, b), 0);
}

TEST(ActionManagerFunctor, HashIsTheIntegerHashOfTheSameBits) {
  // 0x80000000 and MaxID have the top bit set and turn negative when cast to LongInt. They check
  // that the hash keeps the same 32 bits instead of changing them through the sign.
  const std::pair<TActionID, LongWord> cases[] = {
      {0, 0}, {1, 1}, {0x80000000u, 0x80000000u}, {MaxID, 4294967295u}};
  for (const auto& [id, hash] : cases) {
    EXPECT_EQ(HashActionID(id), hash);
    EXPECT_EQ(HashActionID(id), HashInteger(static_cast<LongInt>(id)));
  }
}

// ---------------------------------------------------------------------------------------------
// TActionManager

// A manager plus a log of every callback call.
class ActionManagerTest : public ::testing::Test {
 protected:
  // The default comparison covers the tag and both pointers, so whole logs can be compared in one
  // check. Boxes are compared by address: two boxes holding equal values count as different
  // arguments.
  struct TCall {
    std::string Tag;
    TAnyValue* AData;
    TAnyValue* AdditionalData;
    bool operator==(const TCall&) const = default;
    // GoogleTest finds PrintTo by argument lookup and uses it to show the calls when two logs
    // differ.
    friend void PrintTo(const TCall& ACall, std::ostream* AStream) {
      *AStream << "{" << ACall.Tag << ", " << ACall.AData << ", " << ACall.AdditionalData << "}";
    }
  };

  // A callback that logs (Tag, AData, AdditionalData).
  TActionCallback Logger(std::string ATag) {
    // The tag is moved into the closure, so each callback carries its own text, while the log is
    // reached through the fixture. Such a callback must not be called after the fixture is gone.
    return [this, tag = std::move(ATag)](TAnyValue* AData, TAnyValue* AdditionalData) {
      FCalls.push_back({tag, AData, AdditionalData});
    };
  }
  void SubscribeLogger(TActionID ActionID, TActionState AState, const std::string& ATag,
                       TAnyValue* AdditionalData = nullptr) {
    FManager->Subscribe(ActionID, AState, Logger(ATag), AdditionalData);
  }
  std::vector<std::string> Tags() const {
    std::vector<std::string> tags;
    for (const TCall& call : FCalls)
      tags.push_back(call.Tag);
    return tags;
  }
  // Whether Action is the one registered under its id, seen only through the manager's
  // freezing by id (the action's TNormal freeze flag is put back as it was).
  bool IsRegistered(TTestAction& Action) {
    // The flag is cleared first, so that finding it set afterwards can only come from the
    // manager's Freeze. If another action holds the identifier, that one receives the Freeze and
    // keeps it. With TNone freezing the answer would be false even for a registered action,
    // because such an action does not freeze.
    const bool wasFrozen = Action.IsFreeze();
    Action.Unfreeze();
    FManager->Freeze(Action.ID());
    const bool reached = Action.IsFreeze();
    if (wasFrozen) {
      Action.Freeze();
    } else {
      Action.Unfreeze();
    }
    return reached;
  }

  // Actions declared in a test body are destroyed before this member, so the manager is often
  // destroyed while it still holds pointers to them. Its destructor must therefore not touch a
  // registered action.
  std::unique_ptr<TActionManager> FManager = std::make_unique<TActionManager>();
  std::vector<TCall> FCalls;
  TAny<LongInt> FBox{7};
};

TEST_F(ActionManagerTest, RunOfAnUnknownIdentifierAnswersFalseAndNotifiesNobody) {
  for (TActionID id : {TActionID{0}, TActionID{1}, MaxID}) {
    SubscribeLogger(id, ACTION_RUN, "run");
    SubscribeLogger(id, ACTION_DELETE, "delete");
    // Both states have a subscriber, yet an identifier without an action notifies neither, not
    // even the ACTION_DELETE one.
    EXPECT_FALSE(FManager->Run(id, &FBox));
  }
  EXPECT_TRUE(FCalls.empty());
}

TEST_F(ActionManagerTest, RunsTheRegisteredActionWithItsValue) {
  auto action = NormalAction(0);
  FManager->Register(action.get());
  // Run also takes an action pointer. A plain 0 would convert equally well to the identifier and
  // to a null pointer and the call would be ambiguous, so identifiers are written as 0u or
  // TActionID{0}.
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  EXPECT_TRUE(FManager->Run(TActionID{0}, NoneValue));
  EXPECT_EQ(action->Runs(), 2u);
  EXPECT_EQ(action->LastData(), NoneValue);
}

TEST_F(ActionManagerTest, IdentifiersZeroAndLargestAreKeptApart) {
  auto zero = NormalAction(0);
  auto largest = NormalAction(MaxID);
  auto bucketMate = NormalAction(193);  // the same bucket as 0 in a new table
  FManager->Register(zero.get());
  FManager->Register(largest.get());
  FManager->Register(bucketMate.get());
  // The three actions are run a different number of times, 0, 2 and 1, so a lookup that mixed up
  // any two of them would show in the counts.
  EXPECT_TRUE(FManager->Run(MaxID, &FBox));
  EXPECT_TRUE(FManager->Run(MaxID, &FBox));
  EXPECT_TRUE(FManager->Run(193u, &FBox));
  EXPECT_FALSE(FManager->Run(1u, &FBox));
  EXPECT_EQ(zero->Runs(), 0u);
  EXPECT_EQ(largest->Runs(), 2u);
  EXPECT_EQ(bucketMate->Runs(), 1u);
}

TEST_F(ActionManagerTest, ASecondRegisterReplacesTheFirstWithoutFreeingIt) {
  auto first = NormalAction(3);
  auto second = NormalAction(3);
  FManager->Register(first.get());
  FManager->Register(second.get());
  EXPECT_TRUE(FManager->Run(3u, &FBox));
  EXPECT_EQ(first->Runs(), 0u);
  EXPECT_EQ(second->Runs(), 1u);
  EXPECT_EQ(first->Run(&FBox), ACTION_RUN);  // alive and usable
  EXPECT_EQ(first->Runs(), 1u);
}

TEST_F(ActionManagerTest, RunWithAnActionRegistersAndRuns) {
  // The limit is 3 for two runs, so the action is not finished and the last check can still find
  // it registered.
  auto action = TimesAction(4, 3);
  EXPECT_TRUE(FManager->Run(action.get(), &FBox));
  EXPECT_TRUE(FManager->Run(4u, &FBox));
  EXPECT_EQ(action->Runs(), 2u);
  EXPECT_TRUE(IsRegistered(*action));
}

TEST_F(ActionManagerTest, FinishingRunNotifiesRunThenRemovesThenNotifiesDelete) {
  auto action = OnceAction(0);
  FManager->Register(action.get());
  TAny<AnsiString> runText("ACTION_RUN"), deleteText("ACTION_DELETE");
  // Both flags start as the opposite of what is expected, so a subscriber that was not called
  // fails the checks too.
  bool registeredAtRun = false, registeredAtDelete = true;
  FManager->Subscribe(
      0, ACTION_RUN,
      [&](TAnyValue* AData, TAnyValue* AdditionalData) {
        FCalls.push_back({"run", AData, AdditionalData});
        registeredAtRun = IsRegistered(*action);
      },
      &runText);
  FManager->Subscribe(
      0, ACTION_DELETE,
      [&](TAnyValue* AData, TAnyValue* AdditionalData) {
        FCalls.push_back({"delete", AData, AdditionalData});
        registeredAtDelete = IsRegistered(*action);
      },
      &deleteText);

  // The run that finishes the action still answers true. The next one answers false, because the
  // removal took place between the two notifications.
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  EXPECT_EQ(FCalls, (std::vector<TCall>{{"run", &FBox, &runText}, {"delete", &FBox, &deleteText}}));
  EXPECT_TRUE(registeredAtRun);
  EXPECT_FALSE(registeredAtDelete);

  FCalls.clear();
  TAny<LongInt> other(-4);
  EXPECT_FALSE(FManager->Run(0u, &other));
  EXPECT_TRUE(FCalls.empty());
  EXPECT_EQ(action->Runs(), 1u);
  EXPECT_EQ(action->Run(&other), ACTION_DELETE);  // dropped, not freed
}

TEST_F(ActionManagerTest, TimesActionNotifiesEveryRunAndIsRemovedAfterTheLast) {
  auto action = TimesAction(0, 2);
  FManager->Register(action.get());
  SubscribeLogger(0, ACTION_RUN, "run");
  SubscribeLogger(0, ACTION_DELETE, "delete");
  TAny<LongInt> first(0), second(-1), third(-2);
  EXPECT_TRUE(FManager->Run(0u, &first));
  EXPECT_TRUE(FManager->Run(0u, &second));
  EXPECT_FALSE(FManager->Run(0u, &third));
  // The finishing run reports both states with its own argument, so &second appears twice. The
  // third run finds no action and leaves no entry.
  EXPECT_EQ(FCalls, (std::vector<TCall>{{"run", &first, nullptr},
                                        {"run", &second, nullptr},
                                        {"delete", &second, nullptr}}));
  EXPECT_EQ(action->Runs(), 2u);
}

TEST_F(ActionManagerTest, FrozenActionIsNotRunAndNobodyIsNotified) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TFreezeStrategy::TStrategy>()> Make;
    std::string Operations;  // by identifier: F = Freeze, U = Unfreeze, R = FreezeReset
    bool Runs;
  };
  auto normal = [] { return std::make_unique<TFreezeStrategy::TNormal>(); };
  auto times = [] { return std::make_unique<TFreezeStrategy::TTimes>(); };
  auto none = [] { return std::make_unique<TFreezeStrategy::TNone>(); };
  const TCase cases[] = {
      {"TNormal frozen", normal, "F", false},
      {"TNormal unfrozen", normal, "FU", true},
      {"TNormal reset", normal, "FFR", true},
      {"TNormal twice frozen once unfrozen", normal, "FFU", true},
      {"TTimes twice frozen once unfrozen", times, "FFU", false},
      {"TTimes twice frozen twice unfrozen", times, "FFUU", true},
      {"TTimes reset", times, "FFFR", true},
      {"TNone", none, "F", true},
  };
  for (const TCase& c : cases) {
    TActionManager manager;
    // A limit of 2 lets the end of the loop tell, from the runs still left, whether the first
    // attempt was counted.
    TTestAction action(9, std::make_unique<TRunStrategy::TTimes>(2), c.Make());
    manager.Register(&action);
    int notified = 0;
    manager.Subscribe(
        9, ACTION_RUN, [&](TAnyValue*, TAnyValue*) { ++notified; }, nullptr);
    for (char op : c.Operations) {
      if (op == 'F')
        manager.Freeze(9);
      if (op == 'U')
        manager.Unfreeze(9);
      if (op == 'R')
        manager.FreezeReset(9);
    }
    EXPECT_EQ(manager.IsFreeze(9), !c.Runs) << c.Name;
    // A frozen action makes the manager answer false, the same as an unknown identifier. IsFreeze
    // above is what tells the two apart.
    EXPECT_EQ(manager.Run(9u, &FBox), c.Runs) << c.Name;
    EXPECT_EQ(action.Runs(), c.Runs ? 1u : 0u) << c.Name;
    EXPECT_EQ(notified, c.Runs ? 1 : 0) << c.Name;
    // A skipped run leaves both runs of the TTimes(2) strategy.
    action.FreezeReset();
    // If the first attempt was skipped, two runs are left and both calls here answer true. If it
    // ran, one is left: the first call finishes and removes the action, and the second answers
    // false.
    EXPECT_TRUE(manager.Run(9u, &FBox)) << c.Name;
    EXPECT_EQ(manager.Run(9u, &FBox), !c.Runs) << c.Name;
  }
}

TEST_F(ActionManagerTest, FreezingAnUnknownIdentifierChangesNothing) {
  auto other = NormalAction(1);
  FManager->Register(other.get());
  FManager->Freeze(0);
  FManager->Freeze(0);
  EXPECT_FALSE(FManager->IsFreeze(0));
  FManager->Unfreeze(0);
  FManager->FreezeReset(0);
  EXPECT_FALSE(other->IsFreeze());
  auto later = NormalAction(0);  // nothing was remembered for identifier 0
  FManager->Register(later.get());
  EXPECT_FALSE(FManager->IsFreeze(0));
  EXPECT_TRUE(FManager->Run(0u, &FBox));
}

TEST_F(ActionManagerTest, FreezeUnfreezeAndAnySubscriptionsAreNeverCalled) {
  auto action = TimesAction(0, 2);
  FManager->Register(action.get());
  for (TActionState state : {ACTION_FREEZE, ACTION_UNFREEZE, ACTION_ANY}) {
    SubscribeLogger(0, state, "never");
  }
  SubscribeLogger(0, ACTION_RUN, "run");
  SubscribeLogger(0, ACTION_DELETE, "delete");
  // Of the four runs the first counts as one of two, the second meets a frozen action, the third
  // comes after the reset and finishes the action, and the fourth finds nothing registered. That
  // gives run, run, delete, with no entry for the freezing calls in between.
  FManager->Run(0u, &FBox);
  FManager->Freeze(0);
  FManager->Run(0u, &FBox);
  FManager->Unfreeze(0);
  FManager->Freeze(0);
  FManager->FreezeReset(0);
  FManager->Run(0u, &FBox);
  FManager->Run(0u, &FBox);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"run", "run", "delete"}));
}

TEST_F(ActionManagerTest, SubscriptionsAreCalledInTheOrderTheyWereMadeDuplicatesIncluded) {
  auto action = NormalAction(2);
  FManager->Register(action.get());
  SubscribeLogger(2, ACTION_RUN, "a");
  // A subscription to another identifier is made between a and b, to show that it neither takes
  // part in the run nor disturbs the order of its neighbours.
  SubscribeLogger(3, ACTION_RUN, "other identifier");
  SubscribeLogger(2, ACTION_RUN, "b");
  const TActionCallback twice = Logger("twice");
  FManager->Subscribe(2, ACTION_RUN, twice, nullptr);
  FManager->Subscribe(2, ACTION_RUN, twice, nullptr);
  FManager->Run(2u, &FBox);
  FManager->Run(2u, &FBox);
  EXPECT_EQ(Tags(),
            (std::vector<std::string>{"a", "b", "twice", "twice", "a", "b", "twice", "twice"}));
}

TEST_F(ActionManagerTest, SubscriptionBeforeRegistrationAndAfterRemovalStillApplies) {
  TAny<AnsiString> extra("extra");
  SubscribeLogger(5, ACTION_RUN, "run", &extra);
  auto first = OnceAction(5);
  FManager->Register(first.get());
  FManager->Run(5u, &FBox);
  // The first action was removed by its own finishing run. The subscription belongs to the
  // identifier and not to the action, so it also reports the second one, with the same additional
  // data.
  auto second = NormalAction(5);
  FManager->Register(second.get());
  FManager->Run(5u, NoneValue);
  EXPECT_EQ(FCalls, (std::vector<TCall>{{"run", &FBox, &extra}, {"run", NoneValue, &extra}}));
}

TEST_F(ActionManagerTest, NothingHandedToTheManagerIsFreed) {
  int destroyed = 0;
  struct TTarget {
    int* Destroyed = nullptr;
    int Calls = 0;
    // The counter is shared with the two watched boxes, so a single check covers the callback's
    // target and both values handed to the manager.
    ~TTarget() { ++*Destroyed; }
  };
  auto target = std::make_unique<TTarget>();
  target->Destroyed = &destroyed;
  auto data = std::make_unique<TWatchedBox>(&destroyed);
  auto extra = std::make_unique<TWatchedBox>(&destroyed);
  auto once = OnceAction(0);
  auto replaced = NormalAction(1);
  auto replacing = NormalAction(1);
  auto kept = NormalAction(2);
  {
    TActionManager manager;
    manager.Subscribe(
        0, ACTION_DELETE, [t = target.get()](TAnyValue*, TAnyValue*) { ++t->Calls; }, extra.get());
    manager.Run(once.get(), data.get());  // finished and dropped
    manager.Register(replaced.get());
    manager.Register(replacing.get());
    manager.Register(kept.get());
    manager.Freeze(2);
  }
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(target->Calls, 1);
  // The actions do not count their destruction, so they are used after the manager is gone
  // instead. The freeze made through the manager is state of the action itself and is therefore
  // still set.
  EXPECT_EQ(once->Run(data.get()), ACTION_DELETE);
  EXPECT_EQ(replaced->Run(data.get()), ACTION_RUN);
  EXPECT_TRUE(kept->IsFreeze());
  kept->Unfreeze();
  EXPECT_EQ(kept->Run(data.get()), ACTION_RUN);
  EXPECT_EQ(kept->Runs(), 1u);
}

TEST_F(ActionManagerTest, EmptyCallbackIsRefusedAtSubscription) {
  auto action = OnceAction(0);
  FManager->Register(action.get());
  EXPECT_THROW(FManager->Subscribe(0, ACTION_RUN, TActionCallback(), nullptr),
               std::invalid_argument);
  EXPECT_THROW(FManager->Subscribe(0, ACTION_DELETE, nullptr, nullptr), std::invalid_argument);
  // A TOnce action makes this run pass both the ACTION_RUN and the ACTION_DELETE subscribers, so
  // an empty callback left behind for either state would be met here.
  EXPECT_TRUE(FManager->Run(0u, &FBox));  // nothing was stored, so nothing raises in the run
}

TEST_F(ActionManagerTest, NullActionIsRefusedAndChangesNothing) {
  EXPECT_THROW(FManager->Register(nullptr), std::invalid_argument);
  EXPECT_THROW(FManager->Run(static_cast<TAction*>(nullptr), &FBox), std::invalid_argument);
  auto action = NormalAction(0);
  FManager->Register(action.get());
  EXPECT_THROW(FManager->Register(nullptr), std::invalid_argument);
  EXPECT_TRUE(FManager->Run(0u, &FBox));
}

// A run strategy answering a fixed state, counting its calls.
class TFixedRun : public TRunStrategy::TStrategy {
 public:
  // The call count is kept outside, because the action owns the strategy and the test has no other
  // way to read it.
  TFixedRun(TActionState AState, int* ACalls) : FState(AState), FCalls(ACalls) {}
  TActionState After() override {
    ++*FCalls;
    return FState;
  }

 private:
  TActionState FState;
  int* FCalls;
};

TEST_F(ActionManagerTest, AStateNoStrategyAnswersRaisesAfterCountingAndNotifiesNobody) {
  // The enumeration has a fixed 32-bit underlying type, so 77 is a valid value of it without being
  // one of the named states.
  for (TActionState state :
       {ACTION_FREEZE, ACTION_UNFREEZE, ACTION_ANY, static_cast<TActionState>(77)}) {
    TActionManager manager;
    int afterCalls = 0;
    TTestAction action(0, std::make_unique<TFixedRun>(state, &afterCalls),
                       std::make_unique<TFreezeStrategy::TNormal>());
    manager.Register(&action);
    int notified = 0;
    for (TActionState subscribed :
         {ACTION_RUN, ACTION_FREEZE, ACTION_UNFREEZE, ACTION_DELETE, ACTION_ANY}) {
      manager.Subscribe(
          0, subscribed, [&](TAnyValue*, TAnyValue*) { ++notified; }, nullptr);
    }
    try {
      manager.Run(0u, &FBox);
      ADD_FAILURE() << "no exception for state " << state;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Impossible action state.");
    }
    // The work was done and the strategy asked once, and only then was the answer rejected. This
    // happens before any notification or removal, so the action stays registered.
    EXPECT_EQ(action.Runs(), 1u);
    EXPECT_EQ(afterCalls, 1);
    EXPECT_EQ(notified, 0);
    manager.Freeze(0);  // still registered: freezing by identifier reaches it
    EXPECT_TRUE(action.IsFreeze()) << state;
  }
}

// ---------------------------------------------------------------------------------------------
// Callbacks and work that raise

TEST_F(ActionManagerTest, RaisingWorkNotifiesNobodyAndKeepsTheAction) {
  auto action = OnceAction(0);
  action->Hook = [] { throw std::runtime_error("work"); };
  FManager->Register(action.get());
  SubscribeLogger(0, ACTION_RUN, "run");
  SubscribeLogger(0, ACTION_DELETE, "delete");
  // The exception leaves the work before the strategy is asked and before any subscriber is
  // called. The TOnce action is therefore not finished and can be run again once the hook is
  // cleared.
  EXPECT_THROW(FManager->Run(0u, &FBox), std::runtime_error);
  EXPECT_TRUE(FCalls.empty());
  action->Hook = nullptr;
  EXPECT_TRUE(FManager->Run(0u, &FBox));  // still registered, and the failed run did not count
  EXPECT_EQ(Tags(), (std::vector<std::string>{"run", "delete"}));
}

TEST_F(ActionManagerTest, RaisingRunSubscriberStopsTheRunAndKeepsTheFinishedAction) {
  auto action = OnceAction(0);
  FManager->Register(action.get());
  SubscribeLogger(0, ACTION_RUN, "before");
  FManager->Subscribe(
      0, ACTION_RUN, [](TAnyValue*, TAnyValue*) { throw std::runtime_error("subscriber"); },
      nullptr);
  SubscribeLogger(0, ACTION_RUN, "after");
  SubscribeLogger(0, ACTION_DELETE, "delete");
  EXPECT_THROW(FManager->Run(0u, &FBox), std::runtime_error);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"before"}));
  // The strategy has already answered ACTION_DELETE, but the removal comes after the ACTION_RUN
  // subscribers. An exception among them leaves the action registered, and the next run does its
  // work a second time.
  EXPECT_TRUE(IsRegistered(*action));
  EXPECT_THROW(FManager->Run(0u, &FBox), std::runtime_error);  // it is run again
  EXPECT_EQ(action->Runs(), 2u);
}

TEST_F(ActionManagerTest, RaisingDeleteSubscriberStopsTheRunAfterTheRemoval) {
  auto action = OnceAction(0);
  FManager->Register(action.get());
  SubscribeLogger(0, ACTION_RUN, "run");
  FManager->Subscribe(
      0, ACTION_DELETE, [](TAnyValue*, TAnyValue*) { throw std::runtime_error("subscriber"); },
      nullptr);
  SubscribeLogger(0, ACTION_DELETE, "after");
  EXPECT_THROW(FManager->Run(0u, &FBox), std::runtime_error);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"run"}));
  // Here the exception comes after the removal, so the action is gone although one ACTION_DELETE
  // subscriber was not told.
  EXPECT_FALSE(IsRegistered(*action));
  EXPECT_FALSE(FManager->Run(0u, &FBox));
}

// ---------------------------------------------------------------------------------------------
// Callbacks that call back into the manager

TEST_F(ActionManagerTest, SubscriptionMadeDuringARunIsReachedUnlessMadeByTheLastCallback) {
  for (bool subscriberIsLast : {false, true}) {
    TActionManager manager;
    auto action = NormalAction(0);
    manager.Register(action.get());
    std::vector<std::string> calls;
    manager.Subscribe(
        0, ACTION_RUN,
        [&](TAnyValue*, TAnyValue*) {
          calls.push_back("subscriber");
          // The condition looks at the length of the log, so clearing the log arms it again and
          // the second run adds one more subscription. For that reason only the last entry is
          // checked after that run, not the whole log.
          if (calls.size() == 1) {
            manager.Subscribe(
                0, ACTION_RUN, [&](TAnyValue*, TAnyValue*) { calls.push_back("new"); }, nullptr);
          }
        },
        nullptr);
    if (!subscriberIsLast) {
      manager.Subscribe(
          0, ACTION_RUN, [&](TAnyValue*, TAnyValue*) { calls.push_back("last"); }, nullptr);
    }
    manager.Run(0u, &FBox);
    // With another subscription still to come, the new one is appended behind it and reached in
    // the same run. Made by the last callback, it is first called in the next run.
    const std::vector<std::string> expected =
        subscriberIsLast ? std::vector<std::string>{"subscriber"}
                         : std::vector<std::string>{"subscriber", "last", "new"};
    EXPECT_EQ(calls, expected) << "subscriber is last: " << subscriberIsLast;
    calls.clear();
    manager.Run(0u, &FBox);  // the new subscription is there for good
    EXPECT_EQ(calls.back(), "new");
  }
}

TEST_F(ActionManagerTest, CallbackMayRunAnotherActionAndSubscribeElsewhere) {
  auto outer = NormalAction(0);
  auto inner = OnceAction(1);
  FManager->Register(outer.get());
  FManager->Register(inner.get());
  FManager->Subscribe(
      0, ACTION_RUN,
      [&](TAnyValue* AData, TAnyValue*) {
        FCalls.push_back({"outer", AData, nullptr});
        // The callback adds 300 identifiers while the manager is still going through the
        // subscriptions of identifier 0. The later outer again entry shows that the run found its
        // way on after the table had changed.
        for (TActionID id = 100; id < 400; ++id) {  // enough new keys to grow the table
          SubscribeLogger(id, ACTION_RUN, "unused");
        }
        FManager->Run(1u, NoneValue);
      },
      nullptr);
  SubscribeLogger(1, ACTION_DELETE, "inner deleted");
  SubscribeLogger(0, ACTION_RUN, "outer again");
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  EXPECT_EQ(Tags(), (std::vector<std::string>{"outer", "inner deleted", "outer again"}));
  EXPECT_EQ(inner->Runs(), 1u);
  EXPECT_FALSE(IsRegistered(*inner));
  EXPECT_TRUE(IsRegistered(*outer));
}

// Running an action again from one of its own callbacks is a nested run of its own.
TEST_F(ActionManagerTest, NestedRunOfAFinishingActionRunsItAgainAndRemovesItOnce) {
  auto action = OnceAction(0);
  FManager->Register(action.get());
  int depth = 0;
  FManager->Subscribe(
      0, ACTION_RUN,
      [&](TAnyValue* AData, TAnyValue*) {
        FCalls.push_back({"run", AData, nullptr});
        // The counter is raised as it is tested, so only the first call starts a nested run.
        // Without that the callback would run the action without end.
        if (depth++ == 0) {
          EXPECT_TRUE(FManager->Run(0u, NoneValue));  // still registered: it runs again
        }
      },
      nullptr);
  SubscribeLogger(0, ACTION_RUN, "run 2");
  SubscribeLogger(0, ACTION_DELETE, "delete");
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  // The nested run is complete, its removal and ACTION_DELETE included, before the outer one
  // reaches its second subscriber. The outer run then continues with its own argument &FBox and
  // still reports ACTION_DELETE, although there is nothing left for it to remove.
  EXPECT_EQ(FCalls, (std::vector<TCall>{{"run", &FBox, nullptr},
                                        {"run", NoneValue, nullptr},
                                        {"run 2", NoneValue, nullptr},
                                        {"delete", NoneValue, nullptr},
                                        {"run 2", &FBox, nullptr},
                                        {"delete", &FBox, nullptr}}));
  EXPECT_EQ(action->Runs(), 2u);
  EXPECT_FALSE(FManager->Run(0u, &FBox));
}

TEST_F(ActionManagerTest, NestedFinishingRunDoesNotMakeTheOuterRunRemoveAReRegistration) {
  // The inner run finishes the action; its ACTION_DELETE subscriber registers an action under
  // the identifier again (a different one, or the same one re-armed). The outer run, finishing
  // too, must leave that registration in place.
  for (bool sameAction : {false, true}) {
    TActionManager manager;
    auto action = OnceAction(0);
    auto successor = NormalAction(0);
    TTestAction* reRegistered = sameAction ? action.get() : successor.get();
    manager.Register(action.get());
    int depth = 0, deletes = 0;
    manager.Subscribe(
        0, ACTION_RUN,
        [&](TAnyValue*, TAnyValue*) {
          if (depth++ == 0)
            manager.Run(0u, NoneValue);
        },
        nullptr);
    manager.Subscribe(
        0, ACTION_DELETE,
        [&](TAnyValue*, TAnyValue*) {
          // Only the inner run's ACTION_DELETE registers an action. The outer one must not, or it
          // would hide a registration that the outer run had wrongly removed.
          if (deletes++ == 0)
            manager.Register(reRegistered);
        },
        nullptr);
    EXPECT_TRUE(manager.Run(0u, &FBox));
    EXPECT_EQ(deletes, 2) << "same action: " << sameAction;
    // The count is compared with its earlier value because it differs by case: the same action has
    // run twice by now, the successor not at all.
    const LongWord before = reRegistered->Runs();
    depth = 1;  // no more nesting
    EXPECT_TRUE(manager.Run(0u, &FBox)) << "same action: " << sameAction;
    EXPECT_EQ(reRegistered->Runs(), before + 1);
  }
}

TEST_F(ActionManagerTest, ActionReplacedDuringItsFinishingRunStaysRegistered) {
  // The replacement is registered by the finishing action's own work, or by its ACTION_RUN
  // subscriber; either way the finished run must not remove it.
  for (bool fromWork : {true, false}) {
    TActionManager manager;
    auto action = OnceAction(0);
    auto successor = NormalAction(0);
    manager.Register(action.get());
    if (fromWork) {
      // The work runs before the strategy is asked, so in this case the identifier already belongs
      // to the successor during both notifications. In the other case it changes hands during the
      // ACTION_RUN ones.
      action->Hook = [&] { manager.Register(successor.get()); };
    } else {
      manager.Subscribe(
          0, ACTION_RUN, [&](TAnyValue*, TAnyValue*) { manager.Register(successor.get()); },
          nullptr);
    }
    int deletes = 0;
    manager.Subscribe(
        0, ACTION_DELETE, [&](TAnyValue*, TAnyValue*) { ++deletes; }, nullptr);
    EXPECT_TRUE(manager.Run(0u, &FBox));
    EXPECT_EQ(deletes, 1) << "from work: " << fromWork;  // the finished run still reports
    EXPECT_TRUE(manager.Run(0u, &FBox)) << "from work: " << fromWork;
    EXPECT_EQ(successor->Runs(), 1u) << "from work: " << fromWork;
    EXPECT_EQ(action->Runs(), 1u);
  }
}

TEST_F(ActionManagerTest, NestedRunsOfATimesActionCountEveryRun) {
  // TTimes(2) whose work runs it again twice: three nested runs, asked innermost first. The
  // third run answers ACTION_RUN, the second finishes the action and removes it, and the
  // outermost, past the limit too, reports ACTION_DELETE without removing anything more.
  auto action = TimesAction(0, 2);
  action->Hook = [&] {
    // Runs() already includes the current run when the hook reads it, so it sees 1, 2 and 3 and
    // starts a nested run for the first two.
    if (action->Runs() < 3)
      FManager->Run(0u, &FBox);
  };
  FManager->Register(action.get());
  SubscribeLogger(0, ACTION_RUN, "run");
  SubscribeLogger(0, ACTION_DELETE, "delete");
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  EXPECT_EQ(action->Runs(), 3u);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"run", "run", "delete", "run", "delete"}));
  EXPECT_FALSE(FManager->Run(0u, &FBox));
}

TEST_F(ActionManagerTest, ARaisingNestedRunLeavesTheManagerUsable) {
  auto action = OnceAction(0);
  FManager->Register(action.get());
  int calls = 0;
  FManager->Subscribe(
      0, ACTION_RUN,
      [&](TAnyValue*, TAnyValue*) {
        ++calls;
        // The first call nests, the second raises, and the exception passes through the inner and
        // then the outer run. Neither gets as far as the removal, so no delete is logged and the
        // action stays registered.
        if (calls == 1)
          FManager->Run(0u, &FBox);
        if (calls == 2)
          throw std::runtime_error("inner");
      },
      nullptr);
  SubscribeLogger(0, ACTION_DELETE, "delete");
  EXPECT_THROW(FManager->Run(0u, &FBox), std::runtime_error);
  EXPECT_TRUE(FCalls.empty());
  EXPECT_TRUE(IsRegistered(*action));
  // Registering looks at the runs in progress; none of the two raised ones may be left.
  auto successor = OnceAction(0);
  FManager->Register(successor.get());
  // The subscriber is called a third time here and does neither, so this run ends normally: it
  // reports delete and removes the successor.
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  EXPECT_EQ(Tags(), (std::vector<std::string>{"delete"}));
  EXPECT_EQ(successor->Runs(), 1u);
  EXPECT_FALSE(FManager->Run(0u, &FBox));
}

// ---------------------------------------------------------------------------------------------
// Unregistering

TEST_F(ActionManagerTest, UnregisterRemovesTheActionWithoutFreeingOrNotifying) {
  auto action = NormalAction(0);
  auto other = NormalAction(1);
  FManager->Register(action.get());
  FManager->Register(other.get());
  SubscribeLogger(0, ACTION_RUN, "run");
  SubscribeLogger(0, ACTION_DELETE, "delete");
  EXPECT_TRUE(FManager->Unregister(0));
  EXPECT_FALSE(FManager->Unregister(0));
  EXPECT_FALSE(FManager->Unregister(7));
  // ACTION_DELETE reports an action that finished by running. Taking one out by Unregister tells
  // nobody, so code that relies on the notification must not expect it here.
  EXPECT_TRUE(FCalls.empty());
  EXPECT_FALSE(FManager->Run(0u, &FBox));
  EXPECT_TRUE(FManager->Run(1u, &FBox));
  EXPECT_EQ(action->Run(&FBox), ACTION_RUN);  // alive and usable
  FManager->Register(action.get());           // the subscriptions are still there
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  EXPECT_EQ(Tags(), (std::vector<std::string>{"run"}));
}

TEST_F(ActionManagerTest, AStackActionUnregisteredBeforeItsScopeEndsIsNeverTouchedAgain) {
  {
    TTestAction scoped(5, std::make_unique<TRunStrategy::TNormal>(),
                       std::make_unique<TFreezeStrategy::TNone>());
    FManager->Register(&scoped);
    EXPECT_TRUE(FManager->Run(5u, &FBox));
    EXPECT_TRUE(FManager->Unregister(5));
  }
  // The sanitizer build reports a stack use after scope if the manager still held it.
  EXPECT_FALSE(FManager->Run(5u, &FBox));
  FManager->Freeze(5);
  EXPECT_FALSE(FManager->IsFreeze(5));
}

// Unregister during a finishing (TOnce) run, from each place of the run. The run goes on with
// its notifications; it must not remove a registration made after the Unregister.
TEST_F(ActionManagerTest, UnregisterDuringARunLeavesLaterRegistrationsAlone) {
  enum TWhere { Work, FirstRunSubscriber, LastRunSubscriber, DeleteSubscriber };
  const struct {
    TWhere Where;
    const char* Name;
    std::vector<std::string> Calls;
  } cases[] = {
      {Work, "work", {"run 1", "run 2", "delete"}},
      {FirstRunSubscriber, "first ACTION_RUN subscriber", {"run 1", "run 2", "delete"}},
      {LastRunSubscriber, "last ACTION_RUN subscriber", {"run 1", "run 2", "delete"}},
      {DeleteSubscriber, "ACTION_DELETE subscriber", {"run 1", "run 2", "delete"}},
  };
  for (const auto& c : cases) {
    TActionManager manager;
    auto action = OnceAction(0);
    auto successor = NormalAction(0);
    manager.Register(action.get());
    std::vector<std::string> calls;
    bool unregistered = false;
    // Called from all four places, it acts only at the one the case names and only once. The
    // second run passes the same subscribers and would otherwise unregister the successor.
    auto unregisterAndReplace = [&](TWhere AWhere) {
      if (AWhere != c.Where || unregistered)
        return;
      unregistered = true;
      // The finishing run would remove the action itself; here it is gone before.
      EXPECT_EQ(manager.Unregister(0), c.Where != DeleteSubscriber) << c.Name;
      manager.Register(successor.get());
    };
    action->Hook = [&] { unregisterAndReplace(Work); };
    manager.Subscribe(
        0, ACTION_RUN,
        [&](TAnyValue*, TAnyValue*) {
          calls.push_back("run 1");
          unregisterAndReplace(FirstRunSubscriber);
        },
        nullptr);
    manager.Subscribe(
        0, ACTION_RUN,
        [&](TAnyValue*, TAnyValue*) {
          calls.push_back("run 2");
          unregisterAndReplace(LastRunSubscriber);
        },
        nullptr);
    manager.Subscribe(
        0, ACTION_DELETE,
        [&](TAnyValue*, TAnyValue*) {
          calls.push_back("delete");
          unregisterAndReplace(DeleteSubscriber);
        },
        nullptr);
    // The run reports all its notifications even when its action was unregistered and replaced
    // halfway. What it must leave out is the removal, which would now hit the successor.
    EXPECT_TRUE(manager.Run(0u, &FBox)) << c.Name;
    EXPECT_EQ(calls, c.Calls) << c.Name;
    EXPECT_TRUE(unregistered) << c.Name;
    EXPECT_TRUE(manager.Run(0u, &FBox)) << c.Name;  // the successor stays registered
    EXPECT_EQ(successor->Runs(), 1u) << c.Name;
    EXPECT_EQ(action->Runs(), 1u) << c.Name;
  }
}

TEST_F(ActionManagerTest, UnregisterOfAnotherActionDuringARun) {
  auto running = NormalAction(0);
  auto other = NormalAction(1);
  FManager->Register(running.get());
  FManager->Register(other.get());
  // The callback expects the removal to succeed, so identifier 0 can be run only once here: a
  // second run would find identifier 1 already gone and fail the check.
  FManager->Subscribe(
      0, ACTION_RUN, [&](TAnyValue*, TAnyValue*) { EXPECT_TRUE(FManager->Unregister(1)); },
      nullptr);
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  EXPECT_FALSE(FManager->Run(1u, &FBox));
  EXPECT_TRUE(IsRegistered(*running));
}

// ---------------------------------------------------------------------------------------------
// Unsubscribing

TEST_F(ActionManagerTest, UnsubscribeRemovesExactlyThatSubscription) {
  auto action = OnceAction(0);
  FManager->Register(action.get());
  TAny<AnsiString> extra("extra");
  const TActionCallback shared = Logger("shared");
  // Both subscriptions have the same state, callback and additional data. Only the handle tells
  // them apart, which is why the handles must differ and why removing one leaves the other in
  // place.
  const TSubscription first = FManager->Subscribe(0, ACTION_RUN, shared, &extra);
  const TSubscription second = FManager->Subscribe(0, ACTION_RUN, shared, &extra);  // equal
  const TSubscription deleted = FManager->Subscribe(0, ACTION_DELETE, Logger("delete"), nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(FManager->Unsubscribe(second));
  EXPECT_FALSE(FManager->Unsubscribe(second));
  EXPECT_TRUE(FManager->Unsubscribe(deleted));
  EXPECT_FALSE(FManager->Unsubscribe(TSubscription()));
  TEventManager events;
  EXPECT_FALSE(events.Unsubscribe(first));  // another manager's handle
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  // One shared call remains of the two. The TOnce action did finish, but its only ACTION_DELETE
  // subscription had been removed, so nothing is logged for that state.
  EXPECT_EQ(FCalls, (std::vector<TCall>{{"shared", &FBox, &extra}}));
}

// Four ACTION_RUN subscriptions 0..3 of a TNormal action; during the first run, subscription
// `Caller` unsubscribes subscription `Target`.
TEST_F(ActionManagerTest, UnsubscribeFromInsideACallbackAtEveryPosition) {
  // A target that comes after the caller is missed in the first run already: caller 0 with target
  // 1 gives 023 twice. A target that was called earlier, or the caller itself, still shows in the
  // first run and is missing from the second: caller 1 with target 0 gives 0123, then 123.
  const struct {
    int Caller, Target;
    std::string FirstRun, SecondRun;
  } cases[] = {
      {0, 0, "0123", "123"}, {0, 1, "023", "023"},  {1, 0, "0123", "123"}, {1, 3, "012", "012"},
      {2, 3, "012", "012"},  {3, 3, "0123", "012"}, {3, 2, "0123", "013"}, {2, 2, "0123", "013"},
  };
  for (const auto& c : cases) {
    TActionManager manager;
    auto action = NormalAction(0);
    manager.Register(action.get());
    std::string calls;
    TSubscription handles[4];
    bool armed = true;
    for (int i = 0; i < 4; ++i) {
      handles[i] = manager.Subscribe(
          0, ACTION_RUN,
          [&, i](TAnyValue*, TAnyValue*) {
            calls += static_cast<char>('0' + i);
            // Armed limits the removal to the first run. In the second run the caller may be
            // called again, and its expectation of success would then fail.
            if (i == c.Caller && armed) {
              armed = false;
              EXPECT_TRUE(manager.Unsubscribe(handles[c.Target]));
              EXPECT_FALSE(manager.Unsubscribe(handles[c.Target]));
            }
          },
          nullptr);
    }
    EXPECT_TRUE(manager.Run(0u, &FBox));
    EXPECT_EQ(calls, c.FirstRun) << "caller " << c.Caller << ", target " << c.Target;
    calls.clear();
    EXPECT_TRUE(manager.Run(0u, &FBox));
    EXPECT_EQ(calls, c.SecondRun) << "caller " << c.Caller << ", target " << c.Target;
  }
}

TEST_F(ActionManagerTest, AnACTION_RUNSubscriberMayUnsubscribeTheACTION_DELETEOnes) {
  auto action = OnceAction(0);
  FManager->Register(action.get());
  // The handle is captured by reference and filled in below, after the callback that uses it was
  // subscribed. This works because the callback runs only once the run has started.
  TSubscription deleted;
  FManager->Subscribe(
      0, ACTION_RUN,
      [&](TAnyValue*, TAnyValue*) {
        FCalls.push_back({"run", nullptr, nullptr});
        EXPECT_TRUE(FManager->Unsubscribe(deleted));
      },
      nullptr);
  deleted = FManager->Subscribe(0, ACTION_DELETE, Logger("delete"), nullptr);
  SubscribeLogger(0, ACTION_DELETE, "delete kept");
  EXPECT_TRUE(FManager->Run(0u, &FBox));
  EXPECT_EQ(Tags(), (std::vector<std::string>{"run", "delete kept"}));
}

TEST_F(ActionManagerTest, ScopedSubscriptionUnsubscribesWhenItGoes) {
  auto action = NormalAction(0);
  FManager->Register(action.get());
  {
    // The manager is held by reference until the end of the block, so it has to outlive this
    // object. The run after the block adds no entry to the log.
    const TScopedSubscription scoped(*FManager,
                                     FManager->Subscribe(0, ACTION_RUN, Logger("scoped"), nullptr));
    FManager->Run(0u, &FBox);
  }
  FManager->Run(0u, &FBox);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"scoped"}));
}

// ---------------------------------------------------------------------------------------------
// The manager destroyed by the action's work or by a callback

TEST(ActionManagerDestroyed, ByTheWorkOrACallbackTheRunReturnsWithoutTouchingIt) {
  enum TWhere { Work, RunSubscriber, DeleteSubscriber };
  // Calls shows how far the run got: after the reset no further subscriber is called, even though
  // the action finished. A reset in the work leaves it empty, one in the first ACTION_DELETE
  // subscriber gives rd and leaves out the one behind it.
  const struct {
    TWhere Where;
    const char* Name;
    std::string Calls;
  } cases[] = {
      {Work, "work", ""},
      {RunSubscriber, "ACTION_RUN subscriber", "r"},
      {DeleteSubscriber, "ACTION_DELETE subscriber", "rd"},
  };
  for (const auto& c : cases) {
    auto manager = std::make_unique<TActionManager>();
    auto action = OnceAction(0);
    std::string calls;
    if (c.Where == Work)
      action->Hook = [&] { manager.reset(); };
    manager->Register(action.get());
    manager->Subscribe(
        0, ACTION_RUN,
        [&](TAnyValue*, TAnyValue*) {
          // The log is written before the reset, and the reset is the last thing the callback
          // does. The manager may take the callable with it, so nothing captured should be used
          // after that point.
          calls += "r";
          if (c.Where == RunSubscriber)
            manager.reset();
        },
        nullptr);
    manager->Subscribe(
        0, ACTION_DELETE,
        [&](TAnyValue*, TAnyValue*) {
          calls += "d";
          if (c.Where == DeleteSubscriber)
            manager.reset();
        },
        nullptr);
    manager->Subscribe(
        0, ACTION_DELETE, [&](TAnyValue*, TAnyValue*) { calls += "never"; }, nullptr);
    // The answer is true because the action was run, even when no manager is left to return to.
    EXPECT_TRUE(manager->Run(0u, nullptr)) << c.Name;
    EXPECT_EQ(manager, nullptr) << c.Name;
    EXPECT_EQ(calls, c.Calls) << c.Name;
    EXPECT_EQ(action->Run(nullptr), ACTION_DELETE);  // the action itself is untouched
  }
}

// ---------------------------------------------------------------------------------------------
// Allocation failure: nothing is lost silently

TEST_F(ActionManagerTest, ARegistrationThatCannotBeStoredRaisesAndChangesNothing) {
  std::vector<std::unique_ptr<TTestAction>> actions;
  // 65 identifiers fill the first table to its growth point; any further Insert must grow it,
  // a replacement included.
  for (TActionID id = 0; id < 65; ++id) {
    actions.push_back(NormalAction(id));
    // The manager keeps the plain pointer. Growth of the vector moves only the owning pointers,
    // not the actions, so the registered addresses stay valid.
    FManager->Register(actions.back().get());
  }
  auto replacement = NormalAction(3);
  // The setting is global, so it is switched on for the single call and back to 0 right after.
  // EXPECT_THROW catches whatever is raised, so the line that resets it is reached in any case.
  test::gFailNothrowAllocations = 1;
  // Run with an action registers it first. When that fails it must raise before any work is done:
  // going on would run the old action found under identifier 3.
  EXPECT_THROW(FManager->Run(replacement.get(), &FBox), std::bad_alloc);
  test::gFailNothrowAllocations = 0;
  EXPECT_EQ(actions[3]->Runs(), 0u);  // the old one was not run in its place
  EXPECT_EQ(replacement->Runs(), 0u);
  EXPECT_TRUE(IsRegistered(*actions[3]));
  EXPECT_TRUE(FManager->Run(replacement.get(), &FBox));  // with memory, the replacement runs
  EXPECT_EQ(replacement->Runs(), 1u);
  EXPECT_EQ(actions[3]->Runs(), 0u);
}

TEST_F(ActionManagerTest, ASubscriptionThatCannotBeStoredRaisesAndStoresNothing) {
  for (TActionID id = 0; id < 65; ++id)
    SubscribeLogger(id, ACTION_RUN, "unused");
  auto action = NormalAction(65);
  // The action is registered before the failure is switched on, so the only thing that can fail
  // below is storing the subscription for a 66th identifier.
  FManager->Register(action.get());
  test::gFailNothrowAllocations = 1;
  EXPECT_THROW(SubscribeLogger(65, ACTION_RUN, "lost"), std::bad_alloc);
  test::gFailNothrowAllocations = 0;
  // The action runs and nobody is told, which shows that no half-made subscription was left. The
  // same subscription made again with memory available is then stored and called as usual.
  EXPECT_TRUE(FManager->Run(65u, &FBox));
  EXPECT_TRUE(FCalls.empty());
  SubscribeLogger(65, ACTION_RUN, "stored");
  EXPECT_TRUE(FManager->Run(65u, &FBox));
  EXPECT_EQ(Tags(), (std::vector<std::string>{"stored"}));
}

}  // namespace
}  // namespace orvane
