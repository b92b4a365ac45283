// The managers against the peers, with the same callback body everywhere, in one process.
//
//   bench_dispatch [google benchmark flags]
//
// Without flags it runs every benchmark with 9 interleaved repetitions of at least 0.2 s and
// prints, after the usual report, a table of medians (CPU time per operation) and the ratios
// that matter. Build it RelWithDebInfo; pinning it to one CPU (taskset -c N) steadies it.
//
// The floor is a vector of std::function, floor_tcallback the same vector of the library's
// callback type, and orvane_std_function the event manager's own loop over a multi-hash of
// lists storing std::function (a list object per identifier, as the manager kept its lists
// before they moved into the hash records): together they show what the callback type and the
// list object cost or save. The
// event_add rows repeat the walk with a body that is a bare add to a global, which leaves the
// walk itself as the cost; the among rows run one of 1,000 subscribed identifiers (rotating:
// each in turn) against hand-written maps of vectors; among_sum is the same with one subscriber
// per identifier and n on the one run, and a callback that adds the value's address to a
// global. fresh_subscribe makes, fills and destroys a manager each time, with malloc untuned.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include "bench_main.hpp"

#include <absl/container/flat_hash_map.h>
#include <sigc++/sigc++.h>
#include <QCoreApplication>
#include <QObject>
#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "container.listtable.hpp"
#include "container.multihash.hpp"
#include "orvane.action.hpp"
#include "orvane.event.hpp"

using namespace orvane;

namespace {

// The one callback body: an increment that the compiler must keep.
alignas(64) std::uint64_t gCounter = 0;
inline void Body() {
  benchmark::DoNotOptimize(++gCounter);
}

// The body of the event_add rows: no barrier, so that only the walk stays around the add.
std::uint64_t gPlainCounter = 0;
void PlainBody() {
  ++gPlainCounter;
}

constexpr LongWord RunID = 42;
const int SubscriberCounts[] = {1, 8, 64};

// ---------------------------------------------------------------------------------------------
// Event run: N subscribers of one identifier

// The floor: a plain loop over a vector of callables (std::function, or our TCallback).
template <typename TCallable>
void EventFloor(benchmark::State& state, int n) {
  std::vector<TCallable> callbacks;
  for (int i = 0; i < n; ++i)
    callbacks.emplace_back([](TAnyValue*) { Body(); });
  TAny<LongInt> box(1);
  for (auto _ : state) {
    for (const auto& callback : callbacks)
      callback(&box);
  }
}

// A manager of type TManager with n subscribers of RunID, run through its member ARun.
template <typename TManager, Boolean (TManager::*ARun)(TEventID, TAnyValue*)>
void EventRunOf(benchmark::State& state, int n) {
  TManager manager;
  for (int i = 0; i < n; ++i)
    manager.Subscribe(RunID, [](TAnyValue*) { Body(); });
  TAny<LongInt> box(1);
  for (auto _ : state) {
    TEventID id = RunID;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize((manager.*ARun)(id, &box));
  }
}

void EventOrvane(benchmark::State& state, int n) {
  EventRunOf<TEventManager, &TEventManager::Run>(state, n);
}

// The manager's own containers, walked without any of a run's bookkeeping (the run record, the
// test for a disarmed subscription): the least a run over this structure costs. With the list
// already in hand, what the lookup leaves.
class TBareEventManager : public TEventManager {
 public:
  Boolean RunBare(TEventID AEventID, TAnyValue* AData) {
    auto* subscribers = FSubscribers.Find(AEventID);
    if (!subscribers)
      return false;
    for (auto it = subscribers->begin(), end = subscribers->end(); it != end;) {
      const TEventCallback& callback = *it;
      ++it;
      callback(AData);
    }
    return true;
  }
  auto* ListOf(TEventID AEventID) { return FSubscribers.Find(AEventID); }
};

void EventBare(benchmark::State& state, int n) {
  EventRunOf<TBareEventManager, &TBareEventManager::RunBare>(state, n);
}

void EventListInHand(benchmark::State& state, int n) {
  TBareEventManager manager;
  for (int i = 0; i < n; ++i)
    manager.Subscribe(RunID, [](TAnyValue*) { Body(); });
  TAny<LongInt> box(1);
  auto* list = manager.ListOf(RunID);
  for (auto _ : state) {
    auto* subscribers = list;
    benchmark::DoNotOptimize(subscribers);
    for (auto it = subscribers->begin(), end = subscribers->end(); it != end;) {
      const auto& callback = *it;
      ++it;
      if (!callback)
        continue;
      callback(&box);
    }
  }
}

// The event manager's own loop over a multi-hash of lists, with std::function as the stored
// callback: what TEventManager cost with std::function as TEventCallback and a list object
// between the hash record and the first entry.
using TStdFunctionMap =
    TMultiHash<TEventID, std::function<void(TAnyValue*)>, TEventManager::TEventIDCompareFunctor,
               TUnsortableFunctor<std::function<void(TAnyValue*)>>>;

bool RunStdFunctionMap(TStdFunctionMap& AMap, TEventID AEventID, TAnyValue* AData) {
  auto* subscribers = AMap.Find(AEventID);
  if (!subscribers)
    return false;
  bool ran = false;
  for (auto it = subscribers->begin(), end = subscribers->end(); it != end;) {
    const auto& callback = *it;
    ++it;
    callback(AData);
    ran = true;
  }
  return ran;
}

void EventOrvaneStdFunction(benchmark::State& state, int n) {
  TStdFunctionMap map(HashEventID);
  for (int i = 0; i < n; ++i)
    static_cast<void>(map.Insert(RunID, [](TAnyValue*) { Body(); }));
  TAny<LongInt> box(1);
  for (auto _ : state) {
    TEventID id = RunID;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(RunStdFunctionMap(map, id, &box));
  }
}

// The same floor and run with the bare add as the body.
template <typename TCallable>
void EventAddFloor(benchmark::State& state, int n) {
  std::vector<TCallable> callbacks;
  for (int i = 0; i < n; ++i)
    callbacks.emplace_back([](TAnyValue*) { PlainBody(); });
  TAny<LongInt> box(1);
  for (auto _ : state) {
    for (const auto& callback : callbacks)
      callback(&box);
  }
}

void EventAddOrvane(benchmark::State& state, int n) {
  TEventManager manager;
  for (int i = 0; i < n; ++i)
    manager.Subscribe(RunID, [](TAnyValue*) { PlainBody(); });
  TAny<LongInt> box(1);
  for (auto _ : state) {
    TEventID id = RunID;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(manager.Run(id, &box));
  }
}

void EventSignals2(benchmark::State& state, int n) {
  boost::signals2::signal<void(TAnyValue*)> signal;
  for (int i = 0; i < n; ++i)
    signal.connect([](TAnyValue*) { Body(); });
  TAny<LongInt> box(1);
  for (auto _ : state)
    signal(&box);
}

void EventSigc(benchmark::State& state, int n) {
  sigc::signal<void(TAnyValue*)> signal;
  for (int i = 0; i < n; ++i)
    signal.connect([](TAnyValue*) { Body(); });
  TAny<LongInt> box(1);
  for (auto _ : state)
    signal.emit(&box);
}

}  // namespace

class TQtEmitter : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void Fired(orvane::TAnyValue* AData);
};

class TQtReceiver : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  void OnFired(orvane::TAnyValue*) { Body(); }
};

namespace {

void EventQt(benchmark::State& state, int n) {
  TQtEmitter emitter;
  std::vector<std::unique_ptr<TQtReceiver>> receivers;
  for (int i = 0; i < n; ++i) {
    receivers.push_back(std::make_unique<TQtReceiver>());
    QObject::connect(&emitter, &TQtEmitter::Fired, receivers.back().get(), &TQtReceiver::OnFired,
                     Qt::DirectConnection);
  }
  TAny<LongInt> box(1);
  for (auto _ : state)
    Q_EMIT emitter.Fired(&box);
}

// ---------------------------------------------------------------------------------------------
// Event run among 1,000 subscribed identifiers, each with n subscribers (subscribed in turns,
// as a program subscribes over time): one identifier run again and again, or each in turn.

constexpr LongWord AmongIDs = 1000;
const int AmongCounts[] = {1, 8};

// The hand-written peers: a map of vectors of std::function, found and walked.
template <typename TMap>
class THandWrittenEvents {
 public:
  void Subscribe(LongWord AID, std::function<void(TAnyValue*)> ACallback) {
    FMap[AID].push_back(std::move(ACallback));
  }
  bool Run(LongWord AID, TAnyValue* AData) {
    auto found = FMap.find(AID);
    if (found == FMap.end())
      return false;
    for (const auto& callback : found->second)
      callback(AData);
    return true;
  }

 private:
  TMap FMap;
};

using TStdEvents =
    THandWrittenEvents<std::unordered_map<LongWord, std::vector<std::function<void(TAnyValue*)>>>>;
using TAbslEvents =
    THandWrittenEvents<absl::flat_hash_map<LongWord, std::vector<std::function<void(TAnyValue*)>>>>;

template <typename TManager>
void EventAmong(benchmark::State& state, int n, bool ARotating) {
  TManager manager;
  for (int i = 0; i < n; ++i)
    for (LongWord id = 0; id < AmongIDs; ++id)
      manager.Subscribe(id, [](TAnyValue*) { Body(); });
  TAny<LongInt> box(1);
  LongWord next = 0;
  for (auto _ : state) {
    TEventID id = ARotating ? next : RunID;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(manager.Run(id, &box));
    next = next + 1 == AmongIDs ? 0 : next + 1;
  }
}

// A program's run among 1,000 identifiers: each has one subscriber, the one that is run n - 1
// more, and the callback adds the value's address to a global, so that little but the lookup
// and the walk is left to measure.
std::uintptr_t gAddressSum = 0;

template <typename TManager>
void EventAmongSum(benchmark::State& state, int n) {
  TManager manager;
  auto add = [](TAnyValue* AData) { gAddressSum += reinterpret_cast<std::uintptr_t>(AData); };
  for (LongWord id = 0; id < AmongIDs; ++id)
    manager.Subscribe(id, add);
  for (int i = 1; i < n; ++i)
    manager.Subscribe(RunID, add);
  TAny<LongInt> box(1);
  for (auto _ : state) {
    TEventID id = RunID;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(manager.Run(id, &box));
  }
}

// ---------------------------------------------------------------------------------------------
// Event run of an identifier without subscribers, among 1,000 that have one

constexpr LongWord SubscribedIDs = 1000;
constexpr LongWord MissingID = 1000003;

void MissOrvane(benchmark::State& state) {
  TEventManager manager;
  for (LongWord id = 0; id < SubscribedIDs; ++id)
    manager.Subscribe(id, [](TAnyValue*) { Body(); });
  TAny<LongInt> box(1);
  for (auto _ : state) {
    TEventID id = MissingID;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(manager.Run(id, &box));
  }
}

void MissUnorderedMap(benchmark::State& state) {
  std::unordered_map<LongWord, std::vector<std::function<void(TAnyValue*)>>> map;
  for (LongWord id = 0; id < SubscribedIDs; ++id)
    map[id].emplace_back([](TAnyValue*) { Body(); });
  for (auto _ : state) {
    LongWord id = MissingID;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(map.find(id));
  }
}

// ---------------------------------------------------------------------------------------------
// Action run: a TNormal action with one ACTION_RUN subscriber

class TBenchAction : public TAction {
 public:
  explicit TBenchAction(TActionID ActionID)
      : TAction(ActionID, std::make_unique<TRunStrategy::TNormal>(),
                std::make_unique<TFreezeStrategy::TNormal>()) {}

 protected:
  void RunAction(TAnyValue*) override { Body(); }
};

// The same work written by hand over the standard containers.
class THandWrittenActions {
 public:
  struct TItem {
    TActionState State;
    TAnyValue* AdditionalData;
    std::function<void(TAnyValue*, TAnyValue*)> Callback;
  };

  void Register(TAction* AAction) { FActions[AAction->ID()] = AAction; }
  void Subscribe(TActionID AID, TActionState AState,
                 std::function<void(TAnyValue*, TAnyValue*)> ACallback, TAnyValue* AExtra) {
    FSubscribers[AID].push_back({AState, AExtra, std::move(ACallback)});
  }
  bool Run(TActionID AID, TAnyValue* AData) {
    auto found = FActions.find(AID);
    if (found == FActions.end() || found->second->IsFreeze())
      return false;
    switch (found->second->Run(AData)) {
      case ACTION_RUN:
        Notify(AID, ACTION_RUN, AData);
        return true;
      case ACTION_DELETE:
        Notify(AID, ACTION_RUN, AData);
        FActions.erase(AID);
        Notify(AID, ACTION_DELETE, AData);
        return true;
      default:
        throw Exception("Impossible action state.");
    }
  }

 private:
  void Notify(TActionID AID, TActionState AState, TAnyValue* AData) {
    auto found = FSubscribers.find(AID);
    if (found == FSubscribers.end())
      return;
    for (const TItem& item : found->second) {
      if (item.State == AState)
        item.Callback(AData, item.AdditionalData);
    }
  }

  std::unordered_map<TActionID, TAction*> FActions;
  std::unordered_map<TActionID, std::vector<TItem>> FSubscribers;
};

// One registered TNormal action with one ACTION_RUN subscriber, run by identifier.
template <typename TManager>
void ActionRun(benchmark::State& state) {
  TManager manager;
  TBenchAction action(RunID);
  manager.Register(&action);
  manager.Subscribe(
      RunID, ACTION_RUN, [](TAnyValue*, TAnyValue*) { Body(); }, nullptr);
  TAny<LongInt> box(1);
  for (auto _ : state) {
    TActionID id = RunID;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(manager.Run(id, &box));
  }
}

// ---------------------------------------------------------------------------------------------
// Subscribe: 100,000 callbacks over 1,000 identifiers, into a new manager

constexpr LongWord SubscribeCount = 100000;

// The page faults of the process so far, so that a row can show how many of its own it took.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Counts the faults taken while timing runs: Start before the timed part, Stop after it.
class TFaultCount {
 public:
  void Start() { FStart = MinorFaults(); }
  void Stop() { FTotal += MinorFaults() - FStart; }
  // Faults per operation, as a row's counter.
  void Report(benchmark::State& AState, double AOperationsPerIteration) const {
    AState.counters["faults/op"] =
        static_cast<double>(FTotal) /
        (static_cast<double>(AState.iterations()) * AOperationsPerIteration);
  }

 private:
  long FStart = 0;
  long FTotal = 0;
};

void SubscribeOrvane(benchmark::State& state) {
  TFaultCount faults;
  for (auto _ : state) {
    faults.Start();
    auto manager = std::make_unique<TEventManager>();
    for (LongWord i = 0; i < SubscribeCount; ++i) {
      manager->Subscribe(i % SubscribedIDs, [](TAnyValue*) { Body(); });
    }
    faults.Stop();
    state.PauseTiming();
    manager.reset();
    state.ResumeTiming();
  }
  faults.Report(state, SubscribeCount);
}

void SubscribeOrvaneStdFunction(benchmark::State& state) {
  TFaultCount faults;
  for (auto _ : state) {
    faults.Start();
    auto map = std::make_unique<TStdFunctionMap>(HashEventID);
    for (LongWord i = 0; i < SubscribeCount; ++i) {
      static_cast<void>(map->Insert(i % SubscribedIDs, [](TAnyValue*) { Body(); }));
    }
    faults.Stop();
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  faults.Report(state, SubscribeCount);
}

// The manager's own subscription map (pooled, tagged entries, the library's callback) without
// the handles: what making a handle adds to a Subscribe.
using TPooledCallbackMap =
    TListTable<TEventID, TEventManager::TEventCallback, TEventManager::TEventIDCompareFunctor,
               TInlineHash<HashInteger>, detail::TSubscriptionTag<TEventID>>;

void SubscribeOrvaneMapOnly(benchmark::State& state) {
  TFaultCount faults;
  for (auto _ : state) {
    faults.Start();
    auto map = std::make_unique<TPooledCallbackMap>();
    for (LongWord i = 0; i < SubscribeCount; ++i) {
      static_cast<void>(map->Append(i % SubscribedIDs, [](TAnyValue*) { Body(); }));
    }
    faults.Stop();
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  faults.Report(state, SubscribeCount);
}

void SubscribeUnorderedMap(benchmark::State& state) {
  using TMap = std::unordered_map<LongWord, std::vector<std::function<void(TAnyValue*)>>>;
  TFaultCount faults;
  for (auto _ : state) {
    faults.Start();
    auto map = std::make_unique<TMap>();
    for (LongWord i = 0; i < SubscribeCount; ++i) {
      (*map)[i % SubscribedIDs].emplace_back([](TAnyValue*) { Body(); });
    }
    faults.Stop();
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  faults.Report(state, SubscribeCount);
}

// The names registered in the current phase, so that a filter selecting none of them skips it.
std::vector<std::string> gRegistered;

template <typename... TArgs>
benchmark::internal::Benchmark* Registered(const std::string& AName, TArgs&&... AArgs) {
  gRegistered.push_back(AName);
  return benchmark::RegisterBenchmark(AName.c_str(), std::forward<TArgs>(AArgs)...);
}

// A program's subscriptions: a new manager (or map) each time, 100,000 subscriptions over
// 1,000 identifiers, then its destruction, all timed. These rows run first, before main tunes
// the allocator, so that glibc's malloc is as a program has it: freed blocks go back to the
// kernel, and the pages taken again fault in again, as in a program.
void FreshSubscribeOrvane(benchmark::State& state) {
  TFaultCount faults;
  for (auto _ : state) {
    faults.Start();
    auto manager = std::make_unique<TEventManager>();
    for (LongWord i = 0; i < SubscribeCount; ++i)
      manager->Subscribe(TEventID{i % SubscribedIDs}, [](TAnyValue*) { Body(); });
    manager.reset();
    faults.Stop();
  }
  faults.Report(state, SubscribeCount);
}

void FreshSubscribeUnorderedMap(benchmark::State& state) {
  using TMap = std::unordered_map<std::uint32_t, std::vector<std::function<void(TAnyValue*)>>>;
  TFaultCount faults;
  for (auto _ : state) {
    faults.Start();
    auto map = std::make_unique<TMap>();
    for (LongWord i = 0; i < SubscribeCount; ++i)
      (*map)[i % SubscribedIDs].emplace_back([](TAnyValue*) { Body(); });
    map.reset();
    faults.Stop();
  }
  faults.Report(state, SubscribeCount);
}

std::vector<std::string> RegisterFresh() {
  gRegistered.clear();
  Registered("fresh_subscribe/orvane", FreshSubscribeOrvane)->Unit(benchmark::kMicrosecond);
  Registered("fresh_subscribe/unordered_map_vector", FreshSubscribeUnorderedMap)
      ->Unit(benchmark::kMicrosecond);
  return gRegistered;
}

// ---------------------------------------------------------------------------------------------
// Unsubscribe: every subscription of a manager holding `count` over 1,000 identifiers, in a
// shuffled order. Two sizes, so that the time per Unsubscribe shows it does not grow with the
// number of subscriptions beyond what the caches do (the order in which they were made is the
// reference for that).

void UnsubscribeOrvane(benchmark::State& state, bool AShuffled) {
  const auto count = static_cast<LongWord>(state.range(0));
  std::mt19937 random(1);
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<TEventManager>();
    std::vector<TSubscription> handles;
    handles.reserve(count);
    for (LongWord i = 0; i < count; ++i)
      handles.push_back(manager->Subscribe(i % SubscribedIDs, [](TAnyValue*) { Body(); }));
    if (AShuffled)
      std::shuffle(handles.begin(), handles.end(), random);
    state.ResumeTiming();
    for (const TSubscription& handle : handles)
      benchmark::DoNotOptimize(manager->Unsubscribe(handle));
    state.PauseTiming();
    manager.reset();
    state.ResumeTiming();
  }
}

// ---------------------------------------------------------------------------------------------
// Subscribe, then Unsubscribe in a shuffled order: 10,000 over 100 identifiers into a new
// manager (made and destroyed outside the timing), the time per pair.

constexpr LongWord PairCount = 10000;
constexpr LongWord PairIDs = 100;

void PairsOrvane(benchmark::State& state) {
  std::mt19937 random(1);
  std::vector<LongWord> order(PairCount);
  for (LongWord i = 0; i < PairCount; ++i)
    order[i] = i;
  std::vector<TSubscription> handles(PairCount);
  TFaultCount faults;
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<TEventManager>();
    std::shuffle(order.begin(), order.end(), random);
    state.ResumeTiming();
    faults.Start();
    for (LongWord i = 0; i < PairCount; ++i)
      handles[i] = manager->Subscribe(i % PairIDs, [](TAnyValue*) { Body(); });
    for (LongWord i : order)
      benchmark::DoNotOptimize(manager->Unsubscribe(handles[i]));
    faults.Stop();
    state.PauseTiming();
    manager.reset();
    state.ResumeTiming();
  }
  faults.Report(state, PairCount);
}

template <typename TSignal, typename TConnection>
void PairsSignal(benchmark::State& state) {
  std::mt19937 random(1);
  std::vector<LongWord> order(PairCount);
  for (LongWord i = 0; i < PairCount; ++i)
    order[i] = i;
  std::vector<TConnection> connections(PairCount);
  for (auto _ : state) {
    state.PauseTiming();
    auto signals = std::make_unique<TSignal[]>(PairIDs);
    std::shuffle(order.begin(), order.end(), random);
    state.ResumeTiming();
    for (LongWord i = 0; i < PairCount; ++i)
      connections[i] = signals[i % PairIDs].connect([](TAnyValue*) { Body(); });
    for (LongWord i : order)
      connections[i].disconnect();
    state.PauseTiming();
    signals.reset();
    state.ResumeTiming();
  }
}

// ---------------------------------------------------------------------------------------------
// Registration, and the table of medians

std::vector<std::string> RegisterAll() {
  gRegistered.clear();
  for (int n : SubscriberCounts) {
    const std::string suffix = "/" + std::to_string(n);
    Registered(("event/floor" + suffix).c_str(), EventFloor<std::function<void(TAnyValue*)>>, n);
    Registered(("event/floor_tcallback" + suffix).c_str(),
               EventFloor<TEventManager::TEventCallback>, n);
    Registered(("event/orvane" + suffix).c_str(), EventOrvane, n);
    Registered(("event/bare_walk" + suffix).c_str(), EventBare, n);
    Registered(("event/list_in_hand" + suffix).c_str(), EventListInHand, n);
    Registered(("event/orvane_std_function" + suffix).c_str(), EventOrvaneStdFunction, n);
    Registered(("event/signals2" + suffix).c_str(), EventSignals2, n);
    Registered(("event/sigc" + suffix).c_str(), EventSigc, n);
    Registered(("event/qt" + suffix).c_str(), EventQt, n);
    Registered(("event_add/floor" + suffix).c_str(), EventAddFloor<std::function<void(TAnyValue*)>>,
               n);
    Registered(("event_add/floor_tcallback" + suffix).c_str(),
               EventAddFloor<TEventManager::TEventCallback>, n);
    Registered(("event_add/orvane" + suffix).c_str(), EventAddOrvane, n);
  }
  for (int n : AmongCounts) {
    for (bool rotating : {false, true}) {
      const std::string prefix = rotating ? "rotating/" : "among/";
      const std::string suffix = "/" + std::to_string(n);
      Registered((prefix + "orvane" + suffix).c_str(), EventAmong<TEventManager>, n, rotating);
      Registered((prefix + "unordered_map" + suffix).c_str(), EventAmong<TStdEvents>, n, rotating);
      Registered((prefix + "absl" + suffix).c_str(), EventAmong<TAbslEvents>, n, rotating);
    }
  }
  for (int n : AmongCounts) {
    const std::string suffix = "/" + std::to_string(n);
    Registered(("among_sum/orvane" + suffix).c_str(), EventAmongSum<TEventManager>, n);
    Registered(("among_sum/unordered_map" + suffix).c_str(), EventAmongSum<TStdEvents>, n);
    Registered(("among_sum/absl" + suffix).c_str(), EventAmongSum<TAbslEvents>, n);
  }
  Registered("miss/orvane", MissOrvane);
  Registered("miss/unordered_map_find", MissUnorderedMap);
  Registered("action/orvane", ActionRun<TActionManager>);
  Registered("action/hand_written", ActionRun<THandWrittenActions>);
  for (auto* b : {Registered("subscribe/orvane", SubscribeOrvane),
                  Registered("subscribe/orvane_std_function", SubscribeOrvaneStdFunction),
                  Registered("subscribe/orvane_map_only", SubscribeOrvaneMapOnly),
                  Registered("subscribe/unordered_map_vector", SubscribeUnorderedMap)}) {
    b->Unit(benchmark::kMicrosecond);
  }
  for (LongWord count : {SubscribeCount / 10, SubscribeCount}) {
    const std::string suffix = "/" + std::to_string(count);
    Registered(("unsubscribe/orvane_shuffled" + suffix).c_str(), UnsubscribeOrvane, true)
        ->Arg(count)
        ->Unit(benchmark::kMicrosecond);
    Registered(("unsubscribe/orvane_in_order" + suffix).c_str(), UnsubscribeOrvane, false)
        ->Arg(count)
        ->Unit(benchmark::kMicrosecond);
  }
  for (auto* b :
       {Registered("pairs/orvane", PairsOrvane),
        Registered(
            "pairs/signals2",
            PairsSignal<boost::signals2::signal<void(TAnyValue*)>, boost::signals2::connection>),
        Registered("pairs/sigc", PairsSignal<sigc::signal<void(TAnyValue*)>, sigc::connection>)}) {
    b->Unit(benchmark::kMicrosecond);
  }
  return gRegistered;
}

// Passes every report on to the console and keeps the medians, in nanoseconds, by name.
class TMedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    for (const Run& run : AReports) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const double toNs = run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0;
        Medians[run.run_name.function_name] = run.GetAdjustedCPUTime() * toNs;
      }
    }
  }
  std::map<std::string, double> Medians;
};

void PrintTable(const std::map<std::string, double>& AMedians) {
  auto at = [&](const std::string& AName) {
    auto found = AMedians.find(AName);
    return found == AMedians.end() ? 0.0 : found->second;
  };
  auto ratio = [](double A, double B) { return B > 0 ? A / B : 0.0; };

  std::printf("\nMedians, CPU ns per operation; ratios as noted\n\n");
  std::printf("Event run, one identifier with n subscribers\n");
  std::printf("%4s %9s %9s %8s %9s %9s %9s %8s %9s %8s %9s %8s\n", "n", "floor", "orvane",
              "orv/flr", "floor_tcb", "orv_stdfn", "signals2", "s2/orv", "sigc", "sigc/orv", "qt",
              "qt/orv");
  for (int n : SubscriberCounts) {
    const std::string s = "/" + std::to_string(n);
    const double floor = at("event/floor" + s), orvane = at("event/orvane" + s);
    const double signals2 = at("event/signals2" + s), sigc = at("event/sigc" + s);
    const double qt = at("event/qt" + s);
    std::printf("%4d %9.2f %9.2f %8.2f %9.2f %9.2f %9.2f %8.2f %9.2f %8.2f %9.2f %8.2f\n", n, floor,
                orvane, ratio(orvane, floor), at("event/floor_tcallback" + s),
                at("event/orvane_std_function" + s), signals2, ratio(signals2, orvane), sigc,
                ratio(sigc, orvane), qt, ratio(qt, orvane));
  }
  std::printf("\nThe same containers without a run's bookkeeping, against the floor\n");
  std::printf("%4s %9s %9s %9s %9s\n", "n", "bare_walk", "bare/flr", "in_hand", "hand/flr");
  for (int n : SubscriberCounts) {
    const std::string s = "/" + std::to_string(n);
    const double floor = at("event/floor" + s);
    const double bare = at("event/bare_walk" + s), in_hand = at("event/list_in_hand" + s);
    std::printf("%4d %9.2f %9.2f %9.2f %9.2f\n", n, bare, ratio(bare, floor), in_hand,
                ratio(in_hand, floor));
  }
  std::printf("\nEvent run, a bare add to a global as the body, against the floor\n");
  std::printf("%4s %9s %9s %9s %8s\n", "n", "floor", "floor_tcb", "orvane", "orv/flr");
  for (int n : SubscriberCounts) {
    const std::string s = "/" + std::to_string(n);
    const double floor = at("event_add/floor" + s), orvane = at("event_add/orvane" + s);
    std::printf("%4d %9.2f %9.2f %9.2f %8.2f\n", n, floor, at("event_add/floor_tcallback" + s),
                orvane, ratio(orvane, floor));
  }
  std::printf("\nEvent run among 1,000 subscribed ids, against the faster hand-written map\n");
  std::printf("%-9s %4s %9s %9s %9s %9s\n", "", "n", "orvane", "std_map", "absl", "orv/best");
  for (const char* prefix : {"among/", "rotating/"}) {
    for (int n : AmongCounts) {
      const std::string s = "/" + std::to_string(n);
      const double orvane = at(prefix + std::string("orvane") + s);
      const double stdMap = at(prefix + std::string("unordered_map") + s);
      const double absl = at(prefix + std::string("absl") + s);
      std::printf("%-9s %4d %9.2f %9.2f %9.2f %9.2f\n", prefix, n, orvane, stdMap, absl,
                  ratio(orvane, std::min(stdMap, absl)));
    }
  }
  for (int n : AmongCounts) {
    const std::string s = "/" + std::to_string(n);
    const double orvane = at("among_sum/orvane" + s);
    const double stdMap = at("among_sum/unordered_map" + s), absl = at("among_sum/absl" + s);
    std::printf("%-9s %4d %9.2f %9.2f %9.2f %9.2f\n", "among_sum", n, orvane, stdMap, absl,
                ratio(orvane, std::min(stdMap, absl)));
  }
  const double miss = at("miss/orvane"), find = at("miss/unordered_map_find");
  std::printf(
      "\nEvent run without subscribers: orvane %.2f ns, unordered_map::find %.2f ns, "
      "ratio %.2f\n",
      miss, find, ratio(miss, find));
  const double action = at("action/orvane"), hand = at("action/hand_written");
  std::printf(
      "Action run, TNormal, one ACTION_RUN subscriber: orvane %.2f ns, hand-written "
      "%.2f ns, ratio %.2f\n",
      action, hand, ratio(action, hand));
  const double sub = at("subscribe/orvane"), subStd = at("subscribe/orvane_std_function"),
               subMap = at("subscribe/unordered_map_vector");
  std::printf(
      "Subscribe 100,000 over 1,000 ids: orvane %.0f us, a multi-hash of lists with "
      "std::function %.0f us, the manager's map without handles %.0f us, unordered_map of "
      "vectors %.0f us (orvane/map %.2f)\n",
      sub / 1e3, subStd / 1e3, at("subscribe/orvane_map_only") / 1e3, subMap / 1e3,
      ratio(sub, subMap));
  const double fresh = at("fresh_subscribe/orvane");
  const double freshMap = at("fresh_subscribe/unordered_map_vector");
  std::printf(
      "Subscribe 100,000 over 1,000 ids into a new manager, destruction included, malloc "
      "untuned: orvane %.0f us, unordered_map of vectors %.0f us (orvane/map %.2f)\n",
      fresh / 1e3, freshMap / 1e3, ratio(fresh, freshMap));
  for (LongWord count : {SubscribeCount / 10, SubscribeCount}) {
    const double shuffled = at("unsubscribe/orvane_shuffled/" + std::to_string(count));
    const double inOrder = at("unsubscribe/orvane_in_order/" + std::to_string(count));
    std::printf(
        "Unsubscribe all %u over 1,000 ids: shuffled %.0f us (%.1f ns each), in the order "
        "made %.0f us (%.1f ns each)\n",
        count, shuffled / 1e3, shuffled / count, inOrder / 1e3, inOrder / count);
  }
  std::printf(
      "Subscribe, then Unsubscribe shuffled, 10,000 over 100 ids, per pair: orvane %.1f ns, "
      "signals2 %.1f ns, sigc %.1f ns\n",
      at("pairs/orvane") / PairCount, at("pairs/signals2") / PairCount,
      at("pairs/sigc") / PairCount);
}

}  // namespace

int main(int argc, char** argv) {
  // The fresh_subscribe rows run first, with the allocator as it comes. Then freed memory
  // stays with the process from one iteration to the next. Otherwise whether a subscribe row
  // pays the kernel for zeroed fresh pages depends on which row ran before it (glibc gives back
  // the top of its heap, with thresholds that earlier large frees move), which tilted one
  // contestant or another by up to 3x between interleaved runs. The faults/op counter still
  // shows what each one touches.
  QCoreApplication application(argc, argv);
  TMedianCollector collector;
  const auto tuned = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return RegisterAll();
  };
  if (!orvane::bench::RunBenchmarks(
          argc, argv,
          {"--benchmark_repetitions=9", orvane::bench::kInterleave,
           "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"},
          collector, {RegisterFresh, tuned}))
    return 1;
  PrintTable(collector.Medians);
  return 0;
}

#include "bench_dispatch.moc"
