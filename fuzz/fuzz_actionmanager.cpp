// TActionManager against a model: actions with every run and freeze strategy (and one that
// answers a state Run cannot take), whose work and whose subscribers' callbacks run scripts
// that subscribe, unsubscribe, register, unregister, freeze, run (nested, by identifier or by
// action), raise, catch, and destroy the manager, during a run and its notifications. The real
// side and the model each log what happened (every piece of work and every call with its
// values, every answer, every raise); the logs must agree. Also: registrations that cannot be
// stored (a growth that fails) raise std::bad_alloc and change nothing; null actions and empty
// callbacks are refused.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvane.action.hpp"
#include "support/fail.allocation.hpp"
#include "support/fuzz.check.hpp"
#include "support/script.hpp"
#include "support/subscriptions.hpp"

namespace {

using namespace orvane;
using orvane::fuzz::TAllocationFailure;
using orvane::fuzz::Target;
using orvane::fuzz::TBytes;
using orvane::fuzz::TDepth;
using orvane::fuzz::TScriptRaise;
using orvane::fuzz::TScripts;
using orvane::fuzz::TSide;
using orvane::fuzz::TStep;

// Kinds is the number of step kinds, 11: it bounds what DecodeScripts decodes, and Kinds to Kinds
// + 4 are the five further operations of the top-level loop. Together they fill op % 16 exactly,
// so a twelfth kind would leave that switch's default case unreachable unless the modulus grows
// too.
enum TKind : std::uint8_t {
  Note,
  Subscribe,
  Unsubscribe,
  RunID,
  RunCatching,
  Raise,
  Register,
  Unregister,
  Freezing,
  RunAction,
  Destroy,
  Kinds
};

// The code that starts each log entry. Entries are compared between the sides, so both must write
// the same codes with the same values in the same order.
enum TRecord : std::int64_t {
  LogWork = 1,         // action, run value
  LogCall = 2,         // serial, run value, additional value
  LogRunAnswer = 3,    // answer
  LogUnsubscribe = 4,  // answer
  LogCaught = 5,       // what: serial of a script raise, or -1 for the impossible state
  LogSubscribed = 6,   // serial
  LogDestroyed = 7,
  LogRaised = 8,  // at the top: as LogCaught
  LogRefused = 9,
  LogNoMemory = 10,
  LogUnregister = 11,  // answer
  LogIsFreeze = 12,    // answer
  LogRegistered = 13,
};

// Both kinds of subscription count in Made, so while it stands at 64 or more a Subscribe step does
// nothing on either side.
constexpr std::uint32_t MaxSerials = 64;  // subscriptions made per input to identifiers 0..3
constexpr std::uint32_t MaxFresh = 400;   // with those to the filling actions' identifiers
// Bounds how deep runs nest, since an action's script may run its own identifier again; RunBudget
// bounds their total, which depth alone would let multiply with each run step of a script.
constexpr int MaxDepth = 3;
constexpr int RunBudget = 8;  // nested runs per operation, at most
constexpr std::uint32_t IDCount = 4;
// Twice as many actions as identifiers, so actions i and i + 4 share one, and registering the
// second replaces the first.
constexpr std::size_t ScriptedActions = 8;  // action 0..7, identifiers 0..3
constexpr std::size_t MaxActions = 400;     // with the ones made only to fill the table
// Filling action n gets identifier 1000 + n, far from the scripted 0..3, so no step that reduces
// its operand modulo IDCount can reach it.
constexpr LongWord FillBase = 1000;

// How an action is made: its identifier, strategies and script.
struct TActionPlan {
  TActionID ID;
  std::uint8_t Run;     // 0 TNormal, 1 TOnce, 2 TTimes(Times), 3 a strategy answering Bad
  LongWord Times;       // for TTimes
  TActionState Bad;     // for 3: ACTION_FREEZE, ACTION_UNFREEZE or ACTION_ANY
  std::uint8_t Freeze;  // 0 TNone, 1 TNormal, 2 TTimes
  std::uint8_t Script;  // what its work does; ScriptCount: nothing
};

// Answers the same fixed state after every run. Given a state other than ACTION_RUN and
// ACTION_DELETE, it makes Run raise "Impossible action state." once the action's work is already
// done.
class TBadStrategy : public TRunStrategy::TStrategy {
 public:
  explicit TBadStrategy(TActionState AState) noexcept : FState(AState) {}
  TActionState After() override { return FState; }

 private:
  TActionState FState;
};

// The script steps, the same for both sides; TSide supplies the operations.
template <typename TSideType>
void Interpret(TSideType& ASide, const TStep& AStep, std::uint32_t ASelf) {
  // Operands are reduced to valid ranges here, so any bytes form a legal step. The limits read
  // Made, Depth and Budget, which both sides must change at the same points, or one would skip a
  // step that the other takes.
  switch (AStep.Kind) {
    case Subscribe:
      // One step packs five choices. A = 0xC2 gives identifier 2 (194 % 4), a scoped handle (0x80)
      // and no extra value (0x40); B = 13 gives state 3 (13 % 5) and script 2 (13 / 5) before the
      // last modulus.
      if (ASide.Made < MaxSerials)
        ASide.DoSubscribe(AStep.A % IDCount, static_cast<TActionState>(AStep.B % 5),
                          static_cast<std::uint8_t>(AStep.B / 5 % orvane::fuzz::ScriptCount),
                          AStep.A & 0x80, AStep.A & 0x40);
      break;
    case Unsubscribe:
      ASide.DoUnsubscribe(Target(ASelf, AStep, ASide.Made));
      break;
    case RunID:
    case RunCatching:
    case RunAction:
      // A run over either limit is skipped without a log entry. The budget is charged before the
      // run starts, so runs nested in it already see the smaller rest.
      if (ASide.Depth < MaxDepth && ASide.Budget > 0) {
        --ASide.Budget;
        try {
          const Boolean answer = AStep.Kind == RunAction
                                     ? ASide.DoRunAction(AStep.A % ScriptedActions)
                                     : ASide.DoRun(AStep.A % IDCount);
          ASide.Note({LogRunAnswer, answer});
        } catch (const TScriptRaise& e) {
          // Unless the step is RunCatching, the raise goes on through whatever run encloses this
          // script, so unwinding through several nested runs is exercised as well.
          if (AStep.Kind != RunCatching)
            throw;
          ASide.Note({LogCaught, e.Serial});
        } catch (const Exception& e) {
          if (AStep.Kind != RunCatching)
            throw;
          // The text is checked because other failures could arrive as the same type. The -1
          // logged next cannot be mistaken for a script raise, whose serial is 0 or more.
          FUZZ_CHECK(std::string(e.what()) == "Impossible action state.");
          ASide.Note({LogCaught, -1});
        }
      }
      break;
    case Raise:
      // ASelf is the serial of the callback whose script this is, or 0 for an action's work and
      // for a step made at the top.
      throw TScriptRaise{ASelf};
    case Register:
      ASide.DoRegister(AStep.A % ScriptedActions);
      break;
    case Unregister:
      ASide.DoUnregister(AStep.A % IDCount);
      break;
    case Freezing:
      ASide.DoFreezing(AStep.A % IDCount, AStep.B);
      break;
    case Destroy:
      // Only one operand in four destroys, so that most scripts holding this step still go on with
      // a living manager.
      if (AStep.A % 4 == 0)
        ASide.DoDestroy();
      break;
    default:
      break;
  }
}

// The manager itself; its actions' work and its callbacks run their scripts on it.
class TReal : public TSide {
 public:
  explicit TReal(const TScripts& AScripts) : FScripts(AScripts) {
    // Extra i boxes the value i. A subscription gets extra serial % 4, so serial 6 logs 2 as its
    // additional value, which the model computes without any box.
    for (std::size_t i = 0; i < FExtras.size(); ++i)
      FExtras[i] = std::make_unique<TAny<LongInt>>(static_cast<LongInt>(i));
    Renew();
  }

  void Renew() { FSubs.Renew(); }
  Boolean Gone() const noexcept { return !FSubs.Manager; }

  // Builds the action from its plan, with strategies owned by the action. The model must get the
  // same plans in the same order, since the logs name actions by index.
  void AddAction(const TActionPlan& APlan) {
    std::unique_ptr<TRunStrategy::TStrategy> run;
    switch (APlan.Run) {
      case 0:
        run = std::make_unique<TRunStrategy::TNormal>();
        break;
      case 1:
        run = std::make_unique<TRunStrategy::TOnce>();
        break;
      case 2:
        run = std::make_unique<TRunStrategy::TTimes>(APlan.Times);
        break;
      default:
        run = std::make_unique<TBadStrategy>(APlan.Bad);
        break;
    }
    std::unique_ptr<TFreezeStrategy::TStrategy> freeze;
    switch (APlan.Freeze) {
      case 0:
        freeze = std::make_unique<TFreezeStrategy::TNone>();
        break;
      case 1:
        freeze = std::make_unique<TFreezeStrategy::TNormal>();
        break;
      default:
        freeze = std::make_unique<TFreezeStrategy::TTimes>();
        break;
    }
    // The size is read before the element is added, so the index passed is the action's position.
    // Each action has its own allocation because the manager is handed its address, which must
    // hold while the vector grows.
    FActions.push_back(std::make_unique<TFuzzAction>(*this, FActions.size(), APlan, std::move(run),
                                                     std::move(freeze)));
  }

  void DoSubscribe(TActionID AID, TActionState AState, std::uint8_t AScript, bool AScopedHandle,
                   bool ANoneExtra) {
    // Serials start at 1, which leaves 0 free to stand for an action's work.
    const std::uint32_t serial = ++Made;
    TAnyValue* extra =
        ANoneExtra ? static_cast<TAnyValue*>(NoneValue) : FExtras[serial % FExtras.size()].get();
    const TSubscription handle =
        FSubs.Manager->Subscribe(AID, AState, MakeCallback(serial, AScript), extra);
    FUZZ_CHECK(static_cast<bool>(handle));
    FSubs.Keep(serial, handle, AScopedHandle);
    Note({LogSubscribed, serial});
  }

  // A Subscribe during which the ANth allocation fails: stored completely, or not at all.
  void SubscribeFailing(TActionID AID, std::uint8_t AScript, unsigned ANth) {
    // Made advances only once the subscription is stored, so a failed attempt uses up no serial,
    // and the next one gets the same number as in the model.
    const std::uint32_t serial = Made + 1;
    // Built before the failure is set up, since an odd serial's callback allocates for itself; the
    // ANth allocation is then to be counted within Subscribe.
    TActionCallback callback = MakeCallback(serial, AScript);
    if (!FSubs.KeepFailing(serial, ANth, [&](TActionManager& AManager) {
          return AManager.Subscribe(AID, ACTION_RUN, std::move(callback), nullptr);
        })) {
      Note(LogNoMemory);
      return;
    }
    Made = serial;
    Note({LogSubscribed, serial});
  }

  // Three ways for a callback to be empty: default-constructed, a null function pointer and an
  // empty std::function. If one were accepted, nothing would be logged and the model's LogRefused
  // would show the difference.
  void SubscribeEmpty(std::uint8_t AHow) {
    using TPlain = void (*)(TAnyValue*, TAnyValue*);
    try {
      switch (AHow % 3) {
        case 0:
          FSubs.Manager->Subscribe(0, ACTION_RUN, TActionCallback(), nullptr);
          break;
        case 1:
          FSubs.Manager->Subscribe(0, ACTION_RUN, static_cast<TPlain>(nullptr), nullptr);
          break;
        default:
          FSubs.Manager->Subscribe(0, ACTION_RUN, std::function<void(TAnyValue*, TAnyValue*)>(),
                                   nullptr);
          break;
      }
    } catch (const std::invalid_argument&) {
      Note(LogRefused);
    }
  }

  void RefuseNull(std::uint8_t AHow) {
    try {
      if (AHow % 2 == 0) {
        FSubs.Manager->Register(nullptr);
      } else {
        // The cast picks the overload that takes an action rather than an identifier.
        static_cast<void>(FSubs.Manager->Run(static_cast<TAction*>(nullptr), nullptr));
      }
    } catch (const std::invalid_argument&) {
      Note(LogRefused);
    }
  }

  void DoUnsubscribe(std::uint32_t ATarget) {
    Note({LogUnsubscribe, FSubs.Manager->Unsubscribe(FSubs.Handle(ATarget))});
  }

  Boolean DoRun(TActionID AID) {
    // The box lives on this stack frame, so its value is good only until Run returns. FRuns
    // advances even when the run is refused, and the model counts the same way; each attempt thus
    // has its own value, which tells nested runs apart in the log.
    TAny<LongInt> box(static_cast<LongInt>(FRuns++));
    const TDepth depth(Depth);
    return FSubs.Manager->Run(AID, &box);
  }
  Boolean DoRunAction(std::size_t AAction) {
    TAny<LongInt> box(static_cast<LongInt>(FRuns++));
    const TDepth depth(Depth);
    return FSubs.Manager->Run(FActions[AAction].get(), &box);
  }

  void DoRegister(std::size_t AAction) {
    FSubs.Manager->Register(FActions[AAction].get());
    Note(LogRegistered);
  }
  // Registers an action made only to fill the table, under an allocation failure when ANth is
  // not 0: stored completely or not at all.
  void RegisterFilling(std::size_t AAction, unsigned ANth) {
    try {
      // The failure ends with the try block: it is gone before the handler or the last line calls
      // Note, so the log's own growth cannot be the allocation that fails.
      TAllocationFailure failure(ANth);
      FSubs.Manager->Register(FActions[AAction].get());
    } catch (const std::bad_alloc&) {
      Note(LogNoMemory);
      return;
    }
    Note(LogRegistered);
  }

  void DoUnregister(TActionID AID) { Note({LogUnregister, FSubs.Manager->Unregister(AID)}); }

  void DoFreezing(TActionID AID, std::uint8_t AHow) {
    // Only the query logs anything. The effect of the other three shows later, in an IsFreeze
    // answer or in a run that is refused.
    switch (AHow % 4) {
      case 0:
        FSubs.Manager->Freeze(AID);
        break;
      case 1:
        FSubs.Manager->Unfreeze(AID);
        break;
      case 2:
        FSubs.Manager->FreezeReset(AID);
        break;
      default:
        Note({LogIsFreeze, FSubs.Manager->IsFreeze(AID)});
        break;
    }
  }

  // May be reached from work or a callback that the manager is running at that moment, so its Run
  // must cope with its own object going away. The actions stay alive in FActions.
  void DoDestroy() {
    FSubs.Destroy();
    Note(LogDestroyed);
  }

  void Scoped(std::uint8_t AHow, std::uint8_t AWhich, std::uint8_t AOther) {
    if (const auto answer = FSubs.Scoped(AHow, AWhich, AOther))
      Note({LogUnsubscribe, *answer});
  }

  // After the manager is gone its actions are still alive and can be run directly.
  void RunDirectly(std::size_t AAction) {
    TAny<LongInt> box(static_cast<LongInt>(FRuns++));
    const TDepth depth(Depth);
    const TActionState state = FActions[AAction]->Run(&box);
    Note({LogRunAnswer, static_cast<std::int64_t>(state)});
  }

 private:
  class TFuzzAction : public TAction {
   public:
    TFuzzAction(TReal& AReal, std::size_t AIndex, const TActionPlan& APlan,
                std::unique_ptr<TRunStrategy::TStrategy> ARun,
                std::unique_ptr<TFreezeStrategy::TStrategy> AFreeze)
        : TAction(APlan.ID, std::move(ARun), std::move(AFreeze)),
          FReal(AReal),
          FIndex(AIndex),
          FScript(APlan.Script) {}

   protected:
    void RunAction(TAnyValue* AData) override { FReal.Work(FIndex, FScript, AData); }

   private:
    TReal& FReal;
    std::size_t FIndex;
    std::uint8_t FScript;
  };

  // Gives callbacks two shapes by serial. Even ones capture a pointer and one integer, trivially
  // copyable; odd ones also carry a string, so copying and destroying them takes real work. Packed
  // example: serial 6 with script 3 is 0x603, from which the shift gives back 6 and the mask 3.
  TActionCallback MakeCallback(std::uint32_t ASerial, std::uint8_t AScript) {
    if (ASerial % 2 == 0) {
      const QWord packed = QWord{ASerial} << 8 | AScript;
      return [this, packed](TAnyValue* AData, TAnyValue* AExtra) {
        Call(static_cast<std::uint32_t>(packed >> 8), static_cast<std::uint8_t>(packed & 0xFF),
             AData, AExtra);
      };
    }
    return [this, ASerial, AScript, tag = std::string(20, 'x')](
               TAnyValue* AData, TAnyValue* AExtra) { Call(ASerial, AScript, AData, AExtra); };
  }

  // A null pointer or a value of another type gives -1. Run values and extras are never negative,
  // so -1 in the log means that no number was passed.
  static std::int64_t ValueOf(TAnyValue* AValue) {
    const auto* box = dynamic_cast<TAny<LongInt>*>(AValue);
    return box ? box->Value() : -1;
  }

  void Work(std::size_t AIndex, std::uint8_t AScript, TAnyValue* AData) {
    Note({LogWork, static_cast<std::int64_t>(AIndex), ValueOf(AData)});
    RunScript(AScript, 0);
  }

  // Logs before running the script, because the script may raise or destroy the manager; the entry
  // must be there in either case.
  void Call(std::uint32_t ASerial, std::uint8_t AScript, TAnyValue* AData, TAnyValue* AExtra) {
    Note({LogCall, ASerial, ValueOf(AData), ValueOf(AExtra)});
    RunScript(AScript, ASerial);
  }

  // Closes the loop: a run calls Work or Call, these run a script, and its steps may start another
  // run. An index of ScriptCount or more means no script.
  void RunScript(std::uint8_t AScript, std::uint32_t ASelf) {
    if (AScript >= orvane::fuzz::ScriptCount)
      return;
    orvane::fuzz::RunSteps(FScripts[AScript], FSubs.Generation,
                           [&](const TStep& AStep) { Interpret(*this, AStep, ASelf); });
  }

  // Held by reference, so the scripts must outlive both sides; the entry point declares them
  // first.
  const TScripts& FScripts;
  std::array<std::unique_ptr<TAny<LongInt>>, 4> FExtras;
  // Declared before the manager, so that they outlive it.
  std::vector<std::unique_ptr<TFuzzAction>> FActions;
  orvane::fuzz::TRealSubscriptions<TActionManager> FSubs;
  std::int64_t FRuns = 0;
};

// What the manager must do, in standard containers.
class TModel : public TSide {
 public:
  explicit TModel(const TScripts& AScripts) : FScripts(AScripts) {}

  // FActions is left alone, because the real actions outlive their manager and keep their run
  // counts and freeze states. The generation is not advanced here; DoDestroy does that.
  void Renew() {
    FSubs.Clear();
    FRegistered.clear();
    FActive.clear();
  }

  void AddAction(const TActionPlan& APlan) { FActions.push_back(TAct{APlan, 1, false, 0}); }

  void DoSubscribe(TActionID AID, TActionState AState, std::uint8_t AScript, bool AScopedHandle,
                   bool ANoneExtra) {
    const std::uint32_t serial = ++Made;
    FSubs.Add(AID,
              TSub{serial, AState, AScript, ANoneExtra ? -1 : static_cast<std::int64_t>(serial % 4),
                   false},
              AScopedHandle);
    Note({LogSubscribed, serial});
  }

  // The model cannot know which allocation failed, so it is told the outcome of the real side.
  // What it checks is that everything afterwards fits a complete subscription or none at all.
  void SubscribeFailing(TActionID AID, std::uint8_t AScript, bool AStored) {
    if (!AStored) {
      Note(LogNoMemory);
      return;
    }
    const std::uint32_t serial = ++Made;
    FSubs.Add(AID, TSub{serial, ACTION_RUN, AScript, -1, false}, false);
    Note({LogSubscribed, serial});
  }

  void DoUnsubscribe(std::uint32_t ATarget) {
    // The second argument says whether a run is in progress; if so, the entry is unlinked only by
    // the Purge at the end of the outermost run.
    Note({LogUnsubscribe, FSubs.Remove(ATarget, !FActive.empty())});
  }

  Boolean DoRun(TActionID AID) {
    const std::int64_t value = FRuns++;
    const TDepth depth(Depth);
    return RunRegistered(AID, value);
  }
  Boolean DoRunAction(std::size_t AAction) {
    const std::int64_t value = FRuns++;
    const TDepth depth(Depth);
    // Running by action registers it first, without a LogRegistered entry. This replaces another
    // action under the identifier and supersedes that identifier's runs in progress, even if the
    // action was already registered.
    Registered(AAction);
    return RunRegistered(FActions[AAction].Plan.ID, value);
  }

  void DoRegister(std::size_t AAction) {
    Registered(AAction);
    Note(LogRegistered);
  }
  void RegisterFilling(std::size_t AAction, bool AStored) {
    if (!AStored) {
      Note(LogNoMemory);
      return;
    }
    Registered(AAction);
    Note(LogRegistered);
  }

  void DoUnregister(TActionID AID) {
    const bool removed = FRegistered.erase(AID) != 0;
    // Only a registration that really went away supersedes the runs in progress; unregistering an
    // unknown identifier changes nothing.
    if (removed)
      Supersede(AID);
    Note({LogUnregister, removed});
  }

  // Acts on whichever action holds the identifier now, and does nothing without one. Strategy 1 is
  // a flag, so one unfreeze undoes any number of freezes; strategy 2 counts, so two freezes and
  // one unfreeze leave the action frozen.
  void DoFreezing(TActionID AID, std::uint8_t AHow) {
    const auto found = FRegistered.find(AID);
    TAct* act = found == FRegistered.end() ? nullptr : &FActions[found->second];
    switch (AHow % 4) {
      case 0:
        if (act && act->Plan.Freeze == 1)
          act->Frozen = true;
        if (act && act->Plan.Freeze == 2)
          ++act->FreezeCount;
        break;
      case 1:
        if (act && act->Plan.Freeze == 1)
          act->Frozen = false;
        // The count stops at 0, so a surplus unfreeze does not cancel a later freeze.
        if (act && act->Plan.Freeze == 2 && act->FreezeCount > 0)
          --act->FreezeCount;
        break;
      case 2:
        if (act) {
          act->Frozen = false;
          act->FreezeCount = 0;
        }
        break;
      default:
        Note({LogIsFreeze, act && act->IsFreeze()});
        break;
    }
  }

  void DoDestroy() {
    Renew();
    // Renew has just emptied FActive while scopes of interrupted runs may still be on the stack.
    // The new generation tells them that their entries are gone.
    ++FGeneration;
    Note(LogDestroyed);
  }

  void Scoped(std::uint8_t AHow, std::uint8_t AWhich, std::uint8_t AOther) {
    if (const auto answer = FSubs.Scoped(AHow, AWhich, AOther, !FActive.empty()))
      Note({LogUnsubscribe, *answer});
  }

  void RunDirectly(std::size_t AAction) {
    const std::int64_t value = FRuns++;
    const TDepth depth(Depth);
    TAct& act = FActions[AAction];
    TActionState state = ACTION_RUN;
    // A frozen action does no work, does not advance its strategy and answers ACTION_RUN. As no
    // manager takes part, nobody is notified, and a state that Run would raise for is merely
    // logged.
    if (!act.IsFreeze()) {
      Work(AAction, value);
      state = FActions[AAction].After();
    }
    Note({LogRunAnswer, static_cast<std::int64_t>(state)});
  }

 private:
  struct TAct {
    TActionPlan Plan;
    LongWord Count;  // TTimes: the number of the next run
    bool Frozen;
    LongInt FreezeCount;

    bool IsFreeze() const {
      return Plan.Freeze == 1 ? Frozen : (Plan.Freeze == 2 && FreezeCount != 0);
    }
    // Advances the count, so it must be called exactly once per completed run.
    TActionState After() {
      switch (Plan.Run) {
        case 0:
          return ACTION_RUN;
        case 1:
          return ACTION_DELETE;
        case 2:
          // With Times = 3, Count goes 1, 2, 3 and the answers are run, run, delete. Count then
          // stays at 3, so the action answers delete after every later run, even when registered
          // again.
          if (Count >= Plan.Times)
            return ACTION_DELETE;
          ++Count;
          return ACTION_RUN;
        default:
          return Plan.Bad;
      }
    }
  };
  struct TSub {
    std::uint32_t Serial;
    TActionState State;
    std::uint8_t Script;
    std::int64_t Extra;
    bool Pending;
  };
  // One run in progress. Superseded is set once the identifier's registration was replaced or
  // removed during the run, which must then not remove whatever is registered there now.
  struct TRun {
    TActionID ID;
    bool Superseded;
  };

  void Registered(std::size_t AAction) {
    const TActionID id = FActions[AAction].Plan.ID;
    FRegistered[id] = AAction;
    Supersede(id);
  }
  void Supersede(TActionID AID) {
    // Marks every run of the identifier, the outer ones included, since each of them may still end
    // with ACTION_DELETE.
    for (TRun& run : FActive)
      if (run.ID == AID)
        run.Superseded = true;
  }

  // The runs in progress, as the manager keeps them: the outermost one to end unlinks what was
  // unsubscribed meanwhile.
  class TActiveScope {
   public:
    TActiveScope(TModel& AModel, TActionID AID) : FModel(AModel), FGeneration(AModel.FGeneration) {
      FModel.FActive.push_back(TRun{AID, false});
      // Runs end in the reverse of the order they began, so the index stays right while nested
      // runs come and go above it.
      FIndex = FModel.FActive.size() - 1;
    }
    ~TActiveScope() {
      // After a destroy FActive was cleared, so popping here would take an entry that is not this
      // run's, or pop an empty vector.
      if (FModel.FGeneration != FGeneration)
        return;
      FModel.FActive.pop_back();
      // Purging waits for the outermost run, because an enclosing Notify may still be walking the
      // subscriptions.
      if (FModel.FActive.empty())
        FModel.FSubs.Purge();
    }
    TActiveScope(const TActiveScope&) = delete;
    TActiveScope& operator=(const TActiveScope&) = delete;
    // Valid only while Gone() is false; after a destroy the index points past the cleared FActive.
    bool Superseded() const { return FModel.FActive[FIndex].Superseded; }
    bool Gone() const { return FModel.FGeneration != FGeneration; }

   private:
    TModel& FModel;
    std::uint32_t FGeneration;
    std::size_t FIndex = 0;
  };

  // Does the work, asks the strategy for the next state, then notifies. An unknown or frozen
  // identifier answers false and leaves no trace. If the work raises, After is never asked, so
  // that run does not count towards Times.
  Boolean RunRegistered(TActionID AID, std::int64_t AValue) {
    const auto found = FRegistered.find(AID);
    if (found == FRegistered.end())
      return false;
    // Copied out because the work may unregister the action, which would leave the iterator
    // dangling.
    const std::size_t index = found->second;
    if (FActions[index].IsFreeze())
      return false;
    // Opened before the work, so that what its script unsubscribes or registers already counts as
    // done during this run.
    const TActiveScope scope(*this, AID);
    Work(index, AValue);
    const TActionState state = FActions[index].After();
    // With the manager gone there is nobody left to notify and nothing to remove, but the answer,
    // or the raise for an impossible state, stays the same.
    if (scope.Gone()) {
      if (state == ACTION_RUN || state == ACTION_DELETE)
        return true;
      throw Exception("Impossible action state.");
    }
    if (state == ACTION_RUN) {
      Notify(AID, ACTION_RUN, AValue, scope);
      return true;
    }
    if (state != ACTION_DELETE)
      throw Exception("Impossible action state.");
    // An action that ends is first announced as run, then as deleted.
    Notify(AID, ACTION_RUN, AValue, scope);
    // Must come before Superseded(), which may not be read once the manager is gone.
    if (scope.Gone())
      return true;
    // If a TOnce action's work runs its own identifier, the inner run removes the action and
    // supersedes the outer one. The outer run then removes nothing, yet still notifies
    // ACTION_DELETE, so those subscribers are called twice.
    if (!scope.Superseded()) {
      // Removed before the ACTION_DELETE callbacks, so that one of them may register the
      // identifier anew and the new registration stays.
      FRegistered.erase(AID);
      Supersede(AID);
    }
    Notify(AID, ACTION_DELETE, AValue, scope);
    return true;
  }

  // States are matched exactly, and only ACTION_RUN and ACTION_DELETE are passed in, so
  // subscriptions to other states are kept but never called.
  void Notify(TActionID AID, TActionState AState, std::int64_t AValue, const TActiveScope& AScope) {
    FSubs.Visit(AID, [&](const TSub& ASub, bool) {
      if (ASub.State != AState)
        return true;
      Note({LogCall, ASub.Serial, AValue, ASub.Extra});
      RunScript(ASub.Script, ASub.Serial);
      // Stops the visit once the script has destroyed the manager, since the subscriptions were
      // cleared with it. For the same reason ASub is not touched after the script.
      return !AScope.Gone();
    });
  }

  void Work(std::size_t AIndex, std::int64_t AValue) {
    Note({LogWork, static_cast<std::int64_t>(AIndex), AValue});
    RunScript(FActions[AIndex].Plan.Script, 0);
  }

  void RunScript(std::uint8_t AScript, std::uint32_t ASelf) {
    if (AScript >= orvane::fuzz::ScriptCount)
      return;
    orvane::fuzz::RunSteps(FScripts[AScript], FGeneration,
                           [&](const TStep& AStep) { Interpret(*this, AStep, ASelf); });
  }

  const TScripts& FScripts;
  std::deque<TAct> FActions;
  std::map<TActionID, std::size_t> FRegistered;
  orvane::fuzz::TModelSubscriptions<TActionID, TSub> FSubs;
  std::vector<TRun> FActive;
  std::uint32_t FGeneration = 0;
  std::int64_t FRuns = 0;
};

// Runs one top-level operation on a side, logging a raise that reaches the top: a script's, or
// the one of an action answering a state Run cannot take.
template <typename TSideType, typename TOperation>
void Top(TSideType& ASide, TOperation AOperation) {
  orvane::fuzz::Top(ASide, RunBudget, LogRaised, [&](TSideType& AOn) {
    try {
      AOperation(AOn);
    } catch (const Exception& e) {
      FUZZ_CHECK(std::string(e.what()) == "Impossible action state.");
      AOn.Note({LogRaised, -1});
    }
  });
}

// The first byte carries three choices. 46 gives Run 2 (46 % 4), Times 3 (46 / 4 % 4) and, from 46
// / 16 % 3 = 2, Bad 4. Times and Bad are filled in even where the chosen strategy ignores them.
TActionPlan DecodePlan(TBytes& AIn, TActionID AID) {
  TActionPlan plan{};
  plan.ID = AID;
  const std::uint8_t run = AIn.Byte();
  plan.Run = run % 4;
  plan.Times = run / 4 % 4;  // 0 behaves as 1
  // Maps 0, 1, 2 to the states 1, 2, 4, stepping over 3.
  plan.Bad = static_cast<TActionState>(1 + run / 16 % 3 + (run / 16 % 3 == 2 ? 1 : 0));
  plan.Freeze = static_cast<std::uint8_t>(AIn.Below(3));
  plan.Script = static_cast<std::uint8_t>(AIn.Below(orvane::fuzz::ScriptCount + 2));
  // Two of the decoded values mean no script, which makes actions without one more frequent.
  if (plan.Script > orvane::fuzz::ScriptCount)
    plan.Script = orvane::fuzz::ScriptCount;
  return plan;
}

}  // namespace

// Decodes the scripts and eight action plans, then reads operations of three bytes each. Every
// operation runs completely on the real side, then on the model, and the logs are compared before
// the next, so a difference shows at the operation that caused it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TBytes in(AData, ASize);
  const TScripts scripts = orvane::fuzz::DecodeScripts(in, Kinds);
  TReal real(scripts);
  TModel model(scripts);
  std::vector<TActionID> ids;  // of every action, by index
  for (std::size_t i = 0; i < ScriptedActions; ++i) {
    const TActionPlan plan = DecodePlan(in, static_cast<TActionID>(i % IDCount));
    real.AddAction(plan);
    model.AddAction(plan);
    ids.push_back(plan.ID);
  }
  std::size_t actions = ScriptedActions;
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    const std::uint8_t a = in.Byte();
    const std::uint8_t b = in.Byte();
    // Most operations are the script steps themselves, made at the top.
    if (op % 16 < Kinds) {
      const TStep step{static_cast<std::uint8_t>(op % 16), a, b};
      // At the top, destroying needs both op >= 128 here and an operand divisible by 4 in
      // Interpret, so most inputs keep one manager long enough to build up state.
      if (step.Kind == Destroy && op < 128)
        continue;
      Top(real, [&](TReal& s) { Interpret(s, step, 0); });
      Top(model, [&](TModel& s) { Interpret(s, step, 0); });
    } else {
      switch (op % 16) {
        case Kinds:
          Top(real, [&](TReal& s) { s.SubscribeEmpty(a); });
          Top(model, [&](TModel& s) { s.Note(LogRefused); });
          break;
        case Kinds + 1:
          if (a & 2) {
            Top(real, [&](TReal& s) { s.Scoped(b, a / 4, b / 4); });
            Top(model, [&](TModel& s) { s.Scoped(b, a / 4, b / 4); });
          } else {
            Top(real, [&](TReal& s) { s.RefuseNull(a); });
            Top(model, [&](TModel& s) { s.Note(LogRefused); });
          }
          break;
        case Kinds + 2: {
          // Actions under new identifiers, enough to make the table grow; the last one is
          // registered while an allocation fails.
          const std::uint32_t count = 1 + a % 80;
          for (std::uint32_t i = 0; i < count && actions < MaxActions; ++i, ++actions) {
            // A plain action: it always answers ACTION_RUN, cannot be frozen and has no script.
            // ACTION_ANY only fills the field that this strategy does not use.
            const TActionPlan plan{
                static_cast<TActionID>(FillBase + actions),          0, 0, ACTION_ANY, 0,
                static_cast<std::uint8_t>(orvane::fuzz::ScriptCount)};
            real.AddAction(plan);
            model.AddAction(plan);
            ids.push_back(plan.ID);
            // Only the last registration of the batch gets a failure, at its allocation 1 to 3; 0
            // leaves the others undisturbed. If MaxActions ends the loop early, none of them gets
            // one.
            const unsigned nth = i + 1 == count ? 1 + b % 3 : 0;
            Top(real, [&](TReal& s) { s.RegisterFilling(actions, nth); });
            // Has to be read between the two calls, as the model needs the real side's outcome.
            const bool stored = !real.Log.empty() && real.Log.front() != LogNoMemory;
            Top(model, [&](TModel& s) { s.RegisterFilling(actions, stored); });
            // Compared inside the loop because one operation makes up to 80 registrations, while
            // the check after the switch comes only once.
            orvane::fuzz::CheckSameLog(real.Log, model.Log);
          }
          break;
        }
        case Kinds + 3: {
          // A subscription to a filling action's identifier, so that the map grows now and then.
          if (real.Made >= MaxFresh)
            break;
          // Covers 1000 to 1511, while filling actions can only have 1008 to 1399, so some of
          // these subscriptions belong to no action and serve only to grow the map.
          const TActionID id = FillBase + a + 256u * (b & 1);
          const auto script = static_cast<std::uint8_t>(b / 2 % orvane::fuzz::ScriptCount);
          Top(real, [&](TReal& s) { s.SubscribeFailing(id, script, 1 + b / 16 % 4); });
          const bool stored = !real.Log.empty() && real.Log.front() != LogNoMemory;
          Top(model, [&](TModel& s) { s.SubscribeFailing(id, script, stored); });
          break;
        }
        default: {
          // Any action run directly (registered or not, and after its manager is gone), or any
          // identifier run, those that failed to register included.
          const std::size_t action = b % actions;
          if (a & 1) {
            Top(real, [&](TReal& s) { s.RunDirectly(action); });
            Top(model, [&](TModel& s) { s.RunDirectly(action); });
          } else {
            const TActionID id = ids[action];
            // Calls DoRun itself because a RunID step can name only identifiers 0..3. This outer
            // run is not charged to the budget; those nested in it are.
            Top(real, [&](TReal& s) { s.Note({LogRunAnswer, s.DoRun(id)}); });
            Top(model, [&](TModel& s) { s.Note({LogRunAnswer, s.DoRun(id)}); });
          }
          break;
        }
      }
    }
    orvane::fuzz::AgreeAndRenew(real, model);
  }
  return 0;
}
