// TConcurrentEventManager against a single-threaded model of its rules, while a second thread
// runs the same events all along. The script's thread subscribes, unsubscribes (also waiting),
// and runs events whose callbacks subscribe, unsubscribe, run nested events and raise; its
// calls are logged on both sides and the logs must agree (a run calls what was subscribed when
// it began, less what was removed before its turn). The second thread's calls are only counted:
// none may come after UnsubscribeAndWait returned, and every callable is destroyed exactly once
// by the end.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "orvane.concurrentevent.hpp"
#include "support/fuzz.check.hpp"

namespace {

using namespace orvane;
using orvane::fuzz::TBytes;

constexpr std::uint32_t kEvents = 4;
constexpr std::uint32_t kMaxSerials = 48;
constexpr int kMaxDepth = 2;

// Log records beside the serials of the calls.
enum : std::int64_t {
  LogNoTarget = -1,
  LogRaised = -2,
  LogRefused = -3,
  LogRan = -10,      // LogRan - answer
  LogRemoved = -20,  // LogRemoved - answer
};

// What a callback does beside logging its call (on the script's thread only).
enum TAction : std::uint8_t {
  Plain,
  SubscribeMore,
  UnsubscribeOther,
  RunNested,
  Raise,
  WaitInside,
  Actions
};

struct TRaised {
  std::uint32_t Serial;
};

struct TSub {
  std::uint32_t Event;
  TAction Action;
  std::uint8_t Arg;
};

// The callbacks' part of a step, the same for both sides.
template <typename TSide>
void Act(TSide& ASide, std::uint32_t ASerial) {
  ASide.Log.push_back(ASerial);
  const TSub sub = ASide.Subs[ASerial - 1];
  switch (sub.Action) {
    case SubscribeMore:
      if (ASide.Subs.size() < kMaxSerials)
        ASide.Subscribe({sub.Arg % kEvents, Plain, 0});
      break;
    case UnsubscribeOther: {
      const auto target = static_cast<std::uint32_t>(sub.Arg % (ASide.Subs.size() + 1));
      ASide.Log.push_back(target == 0 ? LogNoTarget : LogRemoved - ASide.Unsubscribe(target));
      break;
    }
    case RunNested:
      if (ASide.Depth < kMaxDepth)
        ASide.Log.push_back(LogRan - ASide.Run(sub.Arg % kEvents));
      break;
    case Raise:
      throw TRaised{ASerial};
    case WaitInside:
      ASide.Log.push_back(ASide.WaitInside(ASerial));
      break;
    default:
      break;
  }
}

// The rules on one thread: lists in subscription order; a run walks its list as it was when
// the run began, skipping what was removed since.
struct TModel {
  std::vector<TSub> Subs;
  std::vector<bool> Removed;
  std::vector<std::vector<std::uint32_t>> Lists = std::vector<std::vector<std::uint32_t>>(kEvents);
  std::vector<std::int64_t> Log;
  int Depth = 0;

  void Subscribe(const TSub& ASub) {
    Subs.push_back(ASub);
    Removed.push_back(false);
    Lists[ASub.Event].push_back(static_cast<std::uint32_t>(Subs.size()));
  }
  bool Unsubscribe(std::uint32_t ASerial) {
    if (Removed[ASerial - 1])
      return false;
    Removed[ASerial - 1] = true;
    auto& list = Lists[Subs[ASerial - 1].Event];
    list.erase(std::find(list.begin(), list.end(), ASerial));
    return true;
  }
  // UnsubscribeAndWait from inside a callback of the manager is refused, changing nothing.
  std::int64_t WaitInside(std::uint32_t) { return LogRefused; }
  bool Run(std::uint32_t AEvent) {
    const std::vector<std::uint32_t> snapshot = Lists[AEvent];
    ++Depth;
    struct TDown {
      int& D;
      ~TDown() { --D; }
    } down{Depth};
    bool ran = false;
    for (const std::uint32_t serial : snapshot) {
      if (!Removed[serial - 1]) {
        ran = true;
        Act(*this, serial);
      }
    }
    return ran;
  }
};

// What the second thread's calls may not break: counted per serial.
struct TShared {
  std::atomic<int> Live[kMaxSerials + 1] = {};
  std::atomic<bool> Waited[kMaxSerials + 1] = {};
  std::atomic<bool> Late{false};
};

struct TReal {
  std::vector<TSub> Subs;
  std::vector<TSubscription> Handles;
  std::vector<std::int64_t> Log;
  int Depth = 0;
  TShared Shared;
  TConcurrentEventManager* Manager = nullptr;
  std::thread::id Script = std::this_thread::get_id();

  void Subscribe(const TSub& ASub);
  bool Unsubscribe(std::uint32_t ASerial) { return Manager->Unsubscribe(Handles[ASerial - 1]); }
  std::int64_t WaitInside(std::uint32_t ASerial) {
    try {
      Manager->UnsubscribeAndWait(Handles[ASerial - 1]);
    } catch (const std::logic_error&) {
      return LogRefused;
    }
    return 0;
  }
  bool Run(std::uint32_t AEvent) {
    ++Depth;
    struct TDown {
      int& D;
      ~TDown() { --D; }
    } down{Depth};
    return Manager->Run(AEvent, nullptr);
  }
};

// The callable of one serial: counts its copies; acts on the script's thread only.
struct TCallable {
  TReal* Real;
  std::uint32_t Serial;
  TCallable(TReal& AReal, std::uint32_t ASerial) : Real(&AReal), Serial(ASerial) {
    Real->Shared.Live[Serial].fetch_add(1);
  }
  TCallable(const TCallable& AOther) : Real(AOther.Real), Serial(AOther.Serial) {
    Real->Shared.Live[Serial].fetch_add(1);
  }
  ~TCallable() { FUZZ_CHECK(Real->Shared.Live[Serial].fetch_sub(1) > 0); }
  void operator()(TAnyValue*) const {
    if (Real->Shared.Waited[Serial].load(std::memory_order_acquire))
      Real->Shared.Late.store(true);
    if (std::this_thread::get_id() == Real->Script)
      Act(*Real, Serial);
  }
};

void TReal::Subscribe(const TSub& ASub) {
  Subs.push_back(ASub);
  const auto serial = static_cast<std::uint32_t>(Subs.size());
  Handles.push_back(Manager->Subscribe(ASub.Event, TCallable(*this, serial)));
}

// One top-level step on a side; a raise reaches it and is logged.
template <typename TSide, typename F>
void Step(TSide& ASide, F AStep) {
  try {
    AStep();
  } catch (const TRaised& e) {
    ASide.Log.push_back(LogRaised);
    ASide.Log.push_back(e.Serial);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TBytes in(AData, ASize);
  TModel model;
  TReal real;
  auto manager = std::make_unique<TConcurrentEventManager>();
  real.Manager = manager.get();
  std::atomic<bool> stop{false};
  std::thread runner([&] {
    for (std::uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i)
      manager->Run(i % kEvents, nullptr);
  });
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    const std::uint8_t a = in.Byte();
    const std::uint8_t b = in.Byte();
    switch (op % 5) {
      case 0:
        if (model.Subs.size() < kMaxSerials) {
          const TSub sub{a % kEvents, static_cast<TAction>(b % Actions), in.Byte()};
          Step(model, [&] { model.Subscribe(sub); });
          Step(real, [&] { real.Subscribe(sub); });
        }
        break;
      case 1:
      case 2: {
        const auto target = static_cast<std::uint32_t>(a % (model.Subs.size() + 1));
        if (target == 0)
          break;
        model.Log.push_back(LogRemoved - model.Unsubscribe(target));
        if (op % 5 == 1) {
          real.Log.push_back(LogRemoved - real.Unsubscribe(target));
        } else {
          const bool removed = real.Manager->UnsubscribeAndWait(real.Handles[target - 1]);
          real.Log.push_back(LogRemoved - removed);
          if (removed) {
            real.Shared.Waited[target].store(true, std::memory_order_release);
            FUZZ_CHECK(real.Shared.Live[target].load() == 0);
          }
        }
        break;
      }
      case 3:
        Step(model, [&] { model.Log.push_back(LogRan - model.Run(a % kEvents)); });
        Step(real, [&] { real.Log.push_back(LogRan - real.Run(a % kEvents)); });
        break;
      default:
        model.Log.push_back(LogRefused);
        try {
          real.Manager->Subscribe(a, TEventManager::TEventCallback());
        } catch (const std::invalid_argument&) {
          real.Log.push_back(LogRefused);
        }
        break;
    }
    FUZZ_CHECK(model.Log == real.Log);
  }
  stop.store(true);
  runner.join();
  manager.reset();
  FUZZ_CHECK(!real.Shared.Late.load());
  for (const auto& live : real.Shared.Live)
    FUZZ_CHECK(live.load() == 0);
  return 0;
}
