// TEventManager against a model: callbacks whose scripts subscribe, unsubscribe (themselves,
// the next one, any other), run events (nested), raise, catch what a nested run raised, and
// destroy the manager, all during a notification. The real callbacks and the model each log
// what happened (every call with its run's value, every answer); the logs must agree. Also the
// handles: scoped ones, default ones, those of another manager; empty callbacks refused; a
// Subscribe whose allocations fail stores nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvane.event.hpp"
#include "support/fuzz.check.hpp"
#include "support/script.hpp"
#include "support/subscriptions.hpp"

namespace {

using namespace orvane;
using orvane::fuzz::Target;
using orvane::fuzz::TBytes;
using orvane::fuzz::TDepth;
using orvane::fuzz::TScriptRaise;
using orvane::fuzz::TScripts;
using orvane::fuzz::TSide;
using orvane::fuzz::TStep;

enum TKind : std::uint8_t { Note, Subscribe, Unsubscribe, Run, RunCatching, Raise, Destroy, Kinds };

// Log records: a code, then its values.
enum TRecord : std::int64_t {
  LogCall = 1,         // serial, the run's value
  LogRunAnswer = 2,    // answer
  LogUnsubscribe = 3,  // answer
  LogCaught = 4,       // serial of the raising callback
  LogSubscribed = 5,   // serial
  LogDestroyed = 6,
  LogRaised = 7,  // serial, at the top
  LogRefused = 8,
  LogNoMemory = 9,
};

constexpr std::uint32_t MaxSerials = 64;  // subscriptions made per input to the busy events
constexpr std::uint32_t MaxFresh = 400;   // with those to fresh events, which make the map grow
constexpr std::uint32_t FreshBase = 16;   // subscriptions made per input, at most
constexpr int MaxDepth = 3;               // nested runs, at most
constexpr int RunBudget = 8;              // nested runs per operation, at most
constexpr std::uint32_t EventCount = 4;

// Whether each Destroy step that a script reaches may destroy the manager, decided by the model
// (which runs first) and followed by the real side: only the last callback of the list in every
// run going on may.
using TDestroyPlan = std::deque<bool>;

// The script steps, the same for both sides; TSide supplies the operations.
template <typename TSideType>
void Interpret(TSideType& ASide, const TStep& AStep, std::uint32_t ASelf) {
  switch (AStep.Kind) {
    case Subscribe:
      if (ASide.Made < MaxSerials)
        ASide.DoSubscribe(AStep.A % EventCount, AStep.B % orvane::fuzz::ScriptCount, AStep.B & 8);
      break;
    case Unsubscribe:
      ASide.DoUnsubscribe(Target(ASelf, AStep, ASide.Made));
      break;
    case Run:
      if (ASide.Depth < MaxDepth && ASide.Budget > 0) {
        --ASide.Budget;
        ASide.Note({LogRunAnswer, ASide.DoRun(AStep.A % EventCount)});
      }
      break;
    case RunCatching:
      if (ASide.Depth < MaxDepth && ASide.Budget > 0) {
        --ASide.Budget;
        try {
          ASide.Note({LogRunAnswer, ASide.DoRun(AStep.A % EventCount)});
        } catch (const TScriptRaise& e) {
          ASide.Note({LogCaught, e.Serial});
        }
      }
      break;
    case Raise:
      throw TScriptRaise{ASelf};
    case Destroy:
      if (AStep.A % 4 == 0)
        ASide.DestroyStep();
      break;
    default:
      break;
  }
}

// The manager itself, with callbacks that run their scripts on it.
class TReal : public TSide {
 public:
  TReal(const TScripts& AScripts, TDestroyPlan& APlan) : FScripts(AScripts), FPlan(APlan) {
    Renew();
  }

  void Renew() { FSubs.Renew(); }
  Boolean Gone() const noexcept { return !FSubs.Manager; }

  TEventManager::TEventCallback MakeCallback(std::uint32_t ASerial, std::uint8_t AScript) {
    // Small callables are kept in place, larger ones on the heap: both kinds are run.
    if (ASerial % 2 == 0) {
      const QWord packed = QWord{ASerial} << 8 | AScript;
      return [this, packed](TAnyValue* AData) {
        Call(static_cast<std::uint32_t>(packed >> 8), static_cast<std::uint8_t>(packed & 0xFF),
             AData);
      };
    }
    return [this, ASerial, AScript, tag = std::string(20, 'x')](TAnyValue* AData) {
      Call(ASerial, AScript, AData);
    };
  }

  void DoSubscribe(std::uint32_t AEvent, std::uint8_t AScript, bool AScopedHandle) {
    const std::uint32_t serial = ++Made;
    const TSubscription handle = FSubs.Manager->Subscribe(AEvent, MakeCallback(serial, AScript));
    FUZZ_CHECK(static_cast<bool>(handle));
    FSubs.Keep(serial, handle, AScopedHandle);
    Note({LogSubscribed, serial});
  }

  // A Subscribe during which the ANth allocation fails: stored completely, or not at all.
  void SubscribeFailing(std::uint32_t AEvent, std::uint8_t AScript, unsigned ANth) {
    const std::uint32_t serial = Made + 1;
    TEventManager::TEventCallback callback = MakeCallback(serial, AScript);
    if (!FSubs.KeepFailing(serial, ANth, [&](TEventManager& AManager) {
          return AManager.Subscribe(AEvent, std::move(callback));
        })) {
      Note(LogNoMemory);
      return;
    }
    Made = serial;
    Note({LogSubscribed, serial});
  }

  void SubscribeEmpty(std::uint8_t AHow) {
    try {
      switch (AHow % 3) {
        case 0:
          FSubs.Manager->Subscribe(0, TEventManager::TEventCallback());
          break;
        case 1:
          FSubs.Manager->Subscribe(0, static_cast<void (*)(TAnyValue*)>(nullptr));
          break;
        default:
          FSubs.Manager->Subscribe(0, std::function<void(TAnyValue*)>());
          break;
      }
    } catch (const std::invalid_argument&) {
      Note(LogRefused);
    }
  }

  void DoUnsubscribe(std::uint32_t ATarget) {
    Note({LogUnsubscribe, FSubs.Manager->Unsubscribe(FSubs.Handle(ATarget))});
  }

  Boolean DoRun(std::uint32_t AEvent) {
    TAny<LongInt> box(static_cast<LongInt>(FRuns++));
    const TDepth depth(Depth);
    return FSubs.Manager->Run(AEvent, &box);
  }

  void DoDestroy() {
    FSubs.Destroy();
    Note(LogDestroyed);
  }

  void DestroyStep() {
    if (FPlan.empty())
      return;
    const bool allowed = FPlan.front();
    FPlan.pop_front();
    if (allowed)
      DoDestroy();
  }

  void Scoped(std::uint8_t AHow, std::uint8_t AWhich, std::uint8_t AOther) {
    if (const auto answer = FSubs.Scoped(AHow, AWhich, AOther))
      Note({LogUnsubscribe, *answer});
  }

  // Handles of another manager mean nothing here, and the other way round.
  void Foreign(std::uint32_t ATarget) {
    TEventManager other;
    const TSubscription its = other.Subscribe(0, [](TAnyValue*) {});
    Note({LogUnsubscribe, FSubs.Manager->Unsubscribe(its)});
    Note({LogUnsubscribe, other.Unsubscribe(FSubs.Handle(ATarget))});
    Note({LogUnsubscribe, other.Unsubscribe(its)});
  }

 private:
  void Call(std::uint32_t ASerial, std::uint8_t AScript, TAnyValue* AData) {
    const auto* box = dynamic_cast<TAny<LongInt>*>(AData);
    Note({LogCall, ASerial, box ? box->Value() : -1});
    orvane::fuzz::RunSteps(FScripts[AScript], FSubs.Generation,
                           [&](const TStep& AStep) { Interpret(*this, AStep, ASerial); });
  }

  const TScripts& FScripts;
  TDestroyPlan& FPlan;
  orvane::fuzz::TRealSubscriptions<TEventManager> FSubs;
  std::int64_t FRuns = 0;
};

// What the manager must do, in standard containers. Subscriptions removed during a run stay in
// their list, marked, until the outermost run ends; a run takes its next entry before each
// call, so an entry appended after the last one is not reached.
class TModel : public TSide {
 public:
  TModel(const TScripts& AScripts, TDestroyPlan& APlan) : FScripts(AScripts), FPlan(APlan) {}

  void Renew() {
    FSubs.Clear();
    FActive = 0;
  }

  void DoSubscribe(std::uint32_t AEvent, std::uint8_t AScript, bool AScopedHandle) {
    const std::uint32_t serial = ++Made;
    FSubs.Add(AEvent, TSub{serial, AScript, false}, AScopedHandle);
    Note({LogSubscribed, serial});
  }

  // Follows what the real Subscribe did under a failing allocation.
  void SubscribeFailing(std::uint32_t AEvent, std::uint8_t AScript, bool AStored) {
    if (AStored) {
      DoSubscribe(AEvent, AScript, false);
    } else {
      Note(LogNoMemory);
    }
  }

  void SubscribeEmpty() { Note(LogRefused); }

  void DoUnsubscribe(std::uint32_t ATarget) {
    Note({LogUnsubscribe, FSubs.Remove(ATarget, FActive > 0)});
  }

  Boolean DoRun(std::uint32_t AEvent) {
    const std::int64_t value = FRuns++;
    const TDepth depth(Depth);
    if (!FSubs.Has(AEvent))
      return false;
    struct TActive {
      TModel& M;
      std::uint32_t Generation;
      explicit TActive(TModel& AM) : M(AM), Generation(AM.FGeneration) { ++M.FActive; }
      ~TActive() {
        if (M.FGeneration == Generation && --M.FActive == 0)
          M.FSubs.Purge();
      }
      TActive(const TActive&) = delete;
      TActive& operator=(const TActive&) = delete;
    } active(*this);
    const std::uint32_t generation = FGeneration;
    struct TAtLast {
      std::vector<bool>& Flags;
      explicit TAtLast(std::vector<bool>& AFlags) : Flags(AFlags) { Flags.push_back(false); }
      ~TAtLast() { Flags.pop_back(); }
      TAtLast(const TAtLast&) = delete;
      TAtLast& operator=(const TAtLast&) = delete;
    } atLast(FAtLast);
    const std::size_t mine = FAtLast.size() - 1;
    Boolean ran = false;
    FSubs.Visit(AEvent, [&](const TSub& ASub, bool ALast) {
      FAtLast[mine] = ALast;
      Call(ASub.Serial, ASub.Script, value);
      ran = true;
      return FGeneration == generation;
    });
    return ran;
  }

  void DoDestroy() {
    Renew();
    ++FGeneration;
    Note(LogDestroyed);
  }

  void DestroyStep() {
    const bool allowed = std::all_of(FAtLast.begin(), FAtLast.end(), [](bool A) { return A; });
    FPlan.push_back(allowed);
    if (allowed)
      DoDestroy();
  }

  void Scoped(std::uint8_t AHow, std::uint8_t AWhich, std::uint8_t AOther) {
    if (const auto answer = FSubs.Scoped(AHow, AWhich, AOther, FActive > 0))
      Note({LogUnsubscribe, *answer});
  }

  void Foreign(std::uint32_t) { Note({LogUnsubscribe, 0, LogUnsubscribe, 0, LogUnsubscribe, 1}); }

 private:
  struct TSub {
    std::uint32_t Serial;
    std::uint8_t Script;
    bool Pending;
  };

  void Call(std::uint32_t ASerial, std::uint8_t AScript, std::int64_t AValue) {
    Note({LogCall, ASerial, AValue});
    orvane::fuzz::RunSteps(FScripts[AScript], FGeneration,
                           [&](const TStep& AStep) { Interpret(*this, AStep, ASerial); });
  }

  const TScripts& FScripts;
  TDestroyPlan& FPlan;
  // For each run going on, innermost last: whether the callback it is calling is its last.
  std::vector<bool> FAtLast;
  orvane::fuzz::TModelSubscriptions<std::uint32_t, TSub> FSubs;
  std::uint32_t FGeneration = 0;
  std::int64_t FRuns = 0;
  int FActive = 0;
};

// Runs one top-level operation on a side, logging a raise that reaches the top.
template <typename TSideType, typename TOperation>
void Top(TSideType& ASide, TOperation AOperation) {
  orvane::fuzz::Top(ASide, RunBudget, LogRaised, AOperation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TBytes in(AData, ASize);
  const TScripts scripts = orvane::fuzz::DecodeScripts(in, Kinds);
  TDestroyPlan plan;
  TReal real(scripts, plan);
  TModel model(scripts, plan);
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    const std::uint8_t a = in.Byte();
    const std::uint8_t b = in.Byte();
    const std::uint32_t event = a % EventCount;
    const auto script = static_cast<std::uint8_t>(b % orvane::fuzz::ScriptCount);
    switch (op % 9) {
      case 0:
      case 1:
        if (real.Made >= MaxSerials)
          break;
        Top(real, [&](TReal& s) { s.DoSubscribe(event, script, b & 8); });
        Top(model, [&](TModel& s) { s.DoSubscribe(event, script, b & 8); });
        break;
      case 2:
        Top(real, [&](TReal& s) { s.SubscribeEmpty(b); });
        Top(model, [&](TModel& s) { s.SubscribeEmpty(); });
        break;
      case 3: {
        // To a fresh event each time, so that the map grows now and then.
        if (real.Made >= MaxFresh)
          break;
        const std::uint32_t fresh = FreshBase + a;
        Top(real, [&](TReal& s) { s.SubscribeFailing(fresh, script, 1 + b / 8 % 4); });
        const bool stored = !real.Log.empty() && real.Log.front() != LogNoMemory;
        Top(model, [&](TModel& s) { s.SubscribeFailing(fresh, script, stored); });
        break;
      }
      case 4: {
        const TStep step{static_cast<std::uint8_t>(0), static_cast<std::uint8_t>(3), b};
        const std::uint32_t target = Target(0, step, real.Made);
        Top(real, [&](TReal& s) { s.DoUnsubscribe(target); });
        Top(model, [&](TModel& s) { s.DoUnsubscribe(target); });
        break;
      }
      case 5:
      case 6: {
        const std::uint32_t run = op & 0x80 ? FreshBase + b : event;
        // The model first: it decides where the scripts may destroy the manager.
        plan.clear();
        Top(model, [&](TModel& s) { s.Note({LogRunAnswer, s.DoRun(run)}); });
        Top(real, [&](TReal& s) { s.Note({LogRunAnswer, s.DoRun(run)}); });
      } break;
      case 7:
        Top(real, [&](TReal& s) { s.Scoped(op / 9, a, b); });
        Top(model, [&](TModel& s) { s.Scoped(op / 9, a, b); });
        break;
      default:
        if (op & 0x80) {
          Top(real, [&](TReal& s) { s.DoDestroy(); });
          Top(model, [&](TModel& s) { s.DoDestroy(); });
        } else {
          Top(real, [&](TReal& s) { s.Foreign(b % (s.Made + 1)); });
          Top(model, [&](TModel& s) { s.Foreign(0); });
        }
        break;
    }
    orvane::fuzz::AgreeAndRenew(real, model);
  }
  return 0;
}
