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
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvane.event.hpp"
#include "support/fail.allocation.hpp"
#include "support/fuzz.check.hpp"
#include "support/script.hpp"

namespace {

using namespace orvane;
using orvane::fuzz::TAllocationFailure;
using orvane::fuzz::TBytes;
using orvane::fuzz::TLog;
using orvane::fuzz::TScriptRaise;
using orvane::fuzz::TScripts;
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

// The subscription an Unsubscribe step names, the same on both sides: itself, the next one to
// be made, the last one made, or any (0 names none).
std::uint32_t Target(std::uint32_t ASelf, const TStep& AStep, std::uint32_t AMade) {
  switch (AStep.A % 4) {
    case 0:
      return ASelf;
    case 1:
      return ASelf + 1;
    case 2:
      return AMade;
    default:
      return AStep.B % (AMade + 2);
  }
}

// Whether each Destroy step that a script reaches may destroy the manager, decided by the model
// (which runs first) and followed by the real side: only the last callback of the list in every
// run going on may.
using TDestroyPlan = std::deque<bool>;

struct TDepth {
  explicit TDepth(int& ADepth) noexcept : FDepth(ADepth) { ++FDepth; }
  ~TDepth() { --FDepth; }
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;
  int& FDepth;
};

// The manager itself, with callbacks that run their scripts on it.
class TReal {
 public:
  TReal(const TScripts& AScripts, TDestroyPlan& APlan) : FScripts(AScripts), FPlan(APlan) {
    Renew();
  }

  TLog Log;
  std::uint32_t Made = 0;
  int Budget = 0;

  // Appends to the log; the values are all computed before, so a nested run may log too.
  void Note(std::initializer_list<std::int64_t> ARecords) { Log.insert(Log.end(), ARecords); }
  void Note(std::int64_t ARecord) { Log.push_back(ARecord); }

  void Renew() {
    FScoped.clear();
    FManager = std::make_unique<TEventManager>();
    FHandles.clear();
  }
  Boolean Gone() const noexcept { return !FManager; }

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
    const TSubscription handle = FManager->Subscribe(AEvent, MakeCallback(serial, AScript));
    FUZZ_CHECK(static_cast<bool>(handle));
    FHandles[serial] = handle;
    if (AScopedHandle)
      FScoped.emplace_back(serial, TScopedSubscription(*FManager, handle));
    Note({LogSubscribed, serial});
  }

  // A Subscribe during which the ANth allocation fails: stored completely, or not at all.
  void SubscribeFailing(std::uint32_t AEvent, std::uint8_t AScript, unsigned ANth) {
    const std::uint32_t serial = Made + 1;
    TEventManager::TEventCallback callback = MakeCallback(serial, AScript);
    TSubscription handle;
    try {
      TAllocationFailure failure(ANth);
      handle = FManager->Subscribe(AEvent, std::move(callback));
    } catch (const std::bad_alloc&) {
      Note(LogNoMemory);
      return;
    }
    Made = serial;
    FHandles[serial] = handle;
    Note({LogSubscribed, serial});
  }

  void SubscribeEmpty(std::uint8_t AHow) {
    try {
      switch (AHow % 3) {
        case 0:
          FManager->Subscribe(0, TEventManager::TEventCallback());
          break;
        case 1:
          FManager->Subscribe(0, static_cast<void (*)(TAnyValue*)>(nullptr));
          break;
        default:
          FManager->Subscribe(0, std::function<void(TAnyValue*)>());
          break;
      }
    } catch (const std::invalid_argument&) {
      Note(LogRefused);
    }
  }

  void DoUnsubscribe(std::uint32_t ATarget) {
    Note({LogUnsubscribe, FManager->Unsubscribe(Handle(ATarget))});
  }

  Boolean DoRun(std::uint32_t AEvent) {
    TAny<LongInt> box(static_cast<LongInt>(FRuns++));
    const TDepth depth(FDepth);
    return FManager->Run(AEvent, &box);
  }

  void DoDestroy() {
    // Scoped handles must not outlive their manager: they let go first.
    for (auto& scoped : FScoped)
      static_cast<void>(scoped.second.Release());
    FScoped.clear();
    FManager.reset();
    ++FGeneration;
    Note(LogDestroyed);
  }

  // The scoped handles: unsubscribe one, drop one, or move one over another.
  void Scoped(std::uint8_t AHow, std::uint8_t AWhich, std::uint8_t AOther) {
    if (FScoped.empty())
      return;
    auto& held = FScoped[AWhich % FScoped.size()];
    switch (AHow % 3) {
      case 0:
        Note({LogUnsubscribe, held.second.Unsubscribe()});
        held.first = 0;
        break;
      case 1:
        FScoped.erase(FScoped.begin() + (AWhich % FScoped.size()));
        break;
      default: {
        auto& other = FScoped[AOther % FScoped.size()];
        if (&other == &held)
          break;
        held.second = std::move(other.second);
        held.first = std::exchange(other.first, 0);
        FUZZ_CHECK(!other.second);
        break;
      }
    }
  }

  // Handles of another manager mean nothing here, and the other way round.
  void Foreign(std::uint32_t ATarget) {
    TEventManager other;
    const TSubscription its = other.Subscribe(0, [](TAnyValue*) {});
    Note({LogUnsubscribe, FManager->Unsubscribe(its)});
    Note({LogUnsubscribe, other.Unsubscribe(Handle(ATarget))});
    Note({LogUnsubscribe, other.Unsubscribe(its)});
  }

 private:
  TSubscription Handle(std::uint32_t ASerial) const {
    const auto found = FHandles.find(ASerial);
    return found == FHandles.end() ? TSubscription() : found->second;
  }

  void Call(std::uint32_t ASerial, std::uint8_t AScript, TAnyValue* AData) {
    const auto* box = dynamic_cast<TAny<LongInt>*>(AData);
    Note({LogCall, ASerial, box ? box->Value() : -1});
    // Nothing of the callback object is touched after a step: it may be gone with its manager.
    const std::uint32_t generation = FGeneration;
    for (const TStep& step : FScripts[AScript]) {
      Do(step, ASerial);
      if (FGeneration != generation)
        return;
    }
  }

  void Do(const TStep& AStep, std::uint32_t ASelf) {
    switch (AStep.Kind) {
      case Subscribe:
        if (Made < MaxSerials)
          DoSubscribe(AStep.A % EventCount, AStep.B % orvane::fuzz::ScriptCount, AStep.B & 8);
        break;
      case Unsubscribe:
        DoUnsubscribe(Target(ASelf, AStep, Made));
        break;
      case Run:
        if (FDepth < MaxDepth && Budget > 0) {
          --Budget;
          Note({LogRunAnswer, DoRun(AStep.A % EventCount)});
        }
        break;
      case RunCatching:
        if (FDepth < MaxDepth && Budget > 0) {
          --Budget;
          try {
            Note({LogRunAnswer, DoRun(AStep.A % EventCount)});
          } catch (const TScriptRaise& e) {
            Note({LogCaught, e.Serial});
          }
        }
        break;
      case Raise:
        throw TScriptRaise{ASelf};
      case Destroy:
        if (AStep.A % 4 == 0 && !FPlan.empty()) {
          const bool allowed = FPlan.front();
          FPlan.pop_front();
          if (allowed)
            DoDestroy();
        }
        break;
      default:
        break;
    }
  }

  const TScripts& FScripts;
  TDestroyPlan& FPlan;
  std::unique_ptr<TEventManager> FManager;
  // Declared after the manager, so that they are destroyed first.
  std::vector<std::pair<std::uint32_t, TScopedSubscription>> FScoped;
  std::map<std::uint32_t, TSubscription> FHandles;
  std::uint32_t FGeneration = 0;
  std::int64_t FRuns = 0;
  int FDepth = 0;
};

// What the manager must do, in standard containers. Subscriptions removed during a run stay in
// their list, marked, until the outermost run ends; a run takes its next entry before each
// call, so an entry appended after the last one is not reached.
class TModel {
 public:
  TModel(const TScripts& AScripts, TDestroyPlan& APlan) : FScripts(AScripts), FPlan(APlan) {}

  TLog Log;
  std::uint32_t Made = 0;
  int Budget = 0;

  // Appends to the log; the values are all computed before, so a nested run may log too.
  void Note(std::initializer_list<std::int64_t> ARecords) { Log.insert(Log.end(), ARecords); }
  void Note(std::int64_t ARecord) { Log.push_back(ARecord); }

  void Renew() {
    FLists.clear();
    FAlive.clear();
    FScoped.clear();
    FActive = 0;
  }

  void DoSubscribe(std::uint32_t AEvent, std::uint8_t AScript, bool AScopedHandle) {
    const std::uint32_t serial = ++Made;
    FLists[AEvent].push_back(TSub{serial, AScript, false});
    FAlive[serial] = AEvent;
    if (AScopedHandle)
      FScoped.push_back(serial);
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

  void DoUnsubscribe(std::uint32_t ATarget) { Note({LogUnsubscribe, Remove(ATarget)}); }

  Boolean DoRun(std::uint32_t AEvent) {
    const std::int64_t value = FRuns++;
    const TDepth depth(FDepth);
    if (FLists.find(AEvent) == FLists.end())
      return false;
    struct TActive {
      TModel& M;
      std::uint32_t Generation;
      explicit TActive(TModel& AM) : M(AM), Generation(AM.FGeneration) { ++M.FActive; }
      ~TActive() {
        if (M.FGeneration == Generation && --M.FActive == 0)
          M.Purge();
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
    for (std::size_t i = 0;;) {
      const std::vector<TSub>& list = FLists[AEvent];
      if (i >= list.size())
        break;
      const TSub sub = list[i];
      const bool last = ++i == list.size();
      if (!sub.Pending) {
        FAtLast[mine] = last;
        Call(sub.Serial, sub.Script, value);
        ran = true;
        if (FGeneration != generation)
          break;
      }
      if (last)
        break;
    }
    return ran;
  }

  void DoDestroy() {
    Renew();
    ++FGeneration;
    Note(LogDestroyed);
  }

  void Scoped(std::uint8_t AHow, std::uint8_t AWhich, std::uint8_t AOther) {
    if (FScoped.empty())
      return;
    std::uint32_t& held = FScoped[AWhich % FScoped.size()];
    switch (AHow % 3) {
      case 0:
        Note({LogUnsubscribe, held != 0 && Remove(held)});
        held = 0;
        break;
      case 1:
        if (held != 0)
          Remove(held);
        FScoped.erase(FScoped.begin() + (AWhich % FScoped.size()));
        break;
      default: {
        std::uint32_t& other = FScoped[AOther % FScoped.size()];
        if (&other == &held)
          break;
        if (held != 0)
          Remove(held);
        held = std::exchange(other, 0);
        break;
      }
    }
  }

  void Foreign(std::uint32_t) { Note({LogUnsubscribe, 0, LogUnsubscribe, 0, LogUnsubscribe, 1}); }

 private:
  struct TSub {
    std::uint32_t Serial;
    std::uint8_t Script;
    bool Pending;
  };

  Boolean Remove(std::uint32_t ASerial) {
    const auto found = FAlive.find(ASerial);
    if (found == FAlive.end())
      return false;
    std::vector<TSub>& list = FLists[found->second];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->Serial != ASerial)
        continue;
      if (FActive > 0) {
        it->Pending = true;
      } else {
        list.erase(it);
        if (list.empty())
          FLists.erase(found->second);
      }
      break;
    }
    FAlive.erase(found);
    return true;
  }

  void Purge() {
    for (auto it = FLists.begin(); it != FLists.end();) {
      std::erase_if(it->second, [](const TSub& ASub) { return ASub.Pending; });
      it = it->second.empty() ? FLists.erase(it) : std::next(it);
    }
  }

  void Call(std::uint32_t ASerial, std::uint8_t AScript, std::int64_t AValue) {
    Note({LogCall, ASerial, AValue});
    const std::uint32_t generation = FGeneration;
    for (const TStep& step : FScripts[AScript]) {
      Do(step, ASerial);
      if (FGeneration != generation)
        return;
    }
  }

  void Do(const TStep& AStep, std::uint32_t ASelf) {
    switch (AStep.Kind) {
      case Subscribe:
        if (Made < MaxSerials)
          DoSubscribe(AStep.A % EventCount, AStep.B % orvane::fuzz::ScriptCount, AStep.B & 8);
        break;
      case Unsubscribe:
        DoUnsubscribe(Target(ASelf, AStep, Made));
        break;
      case Run:
        if (FDepth < MaxDepth && Budget > 0) {
          --Budget;
          Note({LogRunAnswer, DoRun(AStep.A % EventCount)});
        }
        break;
      case RunCatching:
        if (FDepth < MaxDepth && Budget > 0) {
          --Budget;
          try {
            Note({LogRunAnswer, DoRun(AStep.A % EventCount)});
          } catch (const TScriptRaise& e) {
            Note({LogCaught, e.Serial});
          }
        }
        break;
      case Raise:
        throw TScriptRaise{ASelf};
      case Destroy:
        if (AStep.A % 4 == 0) {
          const bool allowed =
              std::all_of(FAtLast.begin(), FAtLast.end(), [](bool A) { return A; });
          FPlan.push_back(allowed);
          if (allowed)
            DoDestroy();
        }
        break;
      default:
        break;
    }
  }

  const TScripts& FScripts;
  TDestroyPlan& FPlan;
  // For each run going on, innermost last: whether the callback it is calling is its last.
  std::vector<bool> FAtLast;
  std::map<std::uint32_t, std::vector<TSub>> FLists;
  std::map<std::uint32_t, std::uint32_t> FAlive;  // serial -> event, neither removed nor pending
  std::vector<std::uint32_t> FScoped;             // serial held, 0 for none
  std::uint32_t FGeneration = 0;
  std::int64_t FRuns = 0;
  int FActive = 0;
  int FDepth = 0;
};

// Runs one top-level operation on a side, logging a raise that reaches the top.
template <typename TSide, typename TOperation>
void Top(TSide& ASide, TOperation AOperation) {
  ASide.Log.clear();
  ASide.Budget = RunBudget;
  try {
    AOperation(ASide);
  } catch (const TScriptRaise& e) {
    ASide.Note({LogRaised, e.Serial});
  }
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
    orvane::fuzz::CheckSameLog(real.Log, model.Log);
    FUZZ_CHECK(real.Made == model.Made);
    if (real.Gone()) {
      real.Renew();
      model.Renew();
    }
  }
  return 0;
}
