// The concurrent event manager's rules, each case run twice: with every call on the test's
// thread, and with the runs on a second thread while the test's thread subscribes and
// unsubscribes (the callbacks' own calls then happen on the running thread).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvane.concurrentevent.hpp"
#if defined(ORVANE_TEST_FAILING_ALLOCATION)
#include "support/failing_allocation.hpp"
#endif

namespace orvane {
namespace {

// What the callbacks did, in order; written from whichever thread runs them. It outlives the
// case's manager, so Live (the callables' copies, see TCountedCall) can be read after it.
class TLog {
 public:
  std::atomic<int> Live{0};

  void Add(const std::string& AWhat) {
    std::lock_guard<std::mutex> guard(FLock);
    FText += AWhat;
  }
  std::string Take() {
    std::lock_guard<std::mutex> guard(FLock);
    return std::exchange(FText, std::string());
  }

 private:
  std::mutex FLock;
  std::string FText;
};

// Where a case's runs happen: on the calling thread, or on a thread of their own (started for
// the call and joined before the answer, so that the case reads the same either way).
enum class TWhere { OneThread, AcrossThreads };

class TRunner {
 public:
  explicit TRunner(TWhere AWhere) : FWhere(AWhere) {}
  // Runs AEventID on the case's running thread; answers what Run answered. An exception of the
  // run is carried back.
  Boolean Run(TConcurrentEventManager& AManager, TEventID AEventID) {
    return On([&] { return AManager.Run(AEventID, nullptr); });
  }
  template <typename F>
  auto On(F AFunc) -> decltype(AFunc()) {
    if (FWhere == TWhere::OneThread)
      return AFunc();
    decltype(AFunc()) answer{};
    std::exception_ptr raised;
    std::thread([&] {
      try {
        answer = AFunc();
      } catch (...) {
        raised = std::current_exception();
      }
    }).join();
    if (raised)
      std::rethrow_exception(raised);
    return answer;
  }

 private:
  TWhere FWhere;
};

// A callable that counts its live copies, so that a case sees that the manager destroyed every
// one exactly once (a second destruction would take the count below zero).
struct TCountedCall {
  std::atomic<int>* Live;
  TLog* Log;
  std::string Name;
  TCountedCall(std::atomic<int>& ALive, TLog& ALog, std::string AName)
      : Live(&ALive), Log(&ALog), Name(std::move(AName)) {
    ++*Live;
  }
  TCountedCall(const TCountedCall& AOther) : Live(AOther.Live), Log(AOther.Log), Name(AOther.Name) {
    ++*Live;
  }
  ~TCountedCall() { --*Live; }
  void operator()(TAnyValue*) const { Log->Add(Name); }
};

struct TCase {
  const char* Name;
  // Sets up, runs through ARunner, and checks; AManager starts empty.
  std::function<void(TConcurrentEventManager& AManager, TLog& ALog, TRunner& ARunner)> Body;
};

TEventManager::TEventCallback Say(TLog& ALog, std::string AName) {
  return [&ALog, AName](TAnyValue*) { ALog.Add(AName); };
}

const TCase kCases[] = {
    {"CallsInSubscriptionOrder",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       for (const char* name : {"a", "b", "c", "d"})
         m.Subscribe(1, Say(log, name));
       m.Subscribe(2, Say(log, "x"));
       EXPECT_TRUE(r.Run(m, 1));
       EXPECT_EQ(log.Take(), "abcd");
       EXPECT_FALSE(r.Run(m, 3));
       EXPECT_EQ(log.Take(), "");
     }},
    {"ASubscriptionMadeDuringARunWaitsForTheNextRun",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       bool once = true;
       m.Subscribe(1, [&](TAnyValue*) {
         log.Add("a");
         if (std::exchange(once, false))
           m.Subscribe(1, Say(log, "n"));
       });
       m.Subscribe(1, Say(log, "b"));
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "ab");
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "abn");
     }},
    {"ARunSkipsALaterSubscriberRemovedBeforeItsTurn",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       TSubscription c;
       m.Subscribe(1, [&](TAnyValue*) {
         log.Add("a");
         log.Add(m.Unsubscribe(c) ? "-" : "=");
       });
       m.Subscribe(1, Say(log, "b"));
       c = m.Subscribe(1, Say(log, "c"));
       m.Subscribe(1, Say(log, "d"));
       EXPECT_TRUE(r.Run(m, 1));
       EXPECT_EQ(log.Take(), "a-bd");
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "a=bd");
     }},
    {"ACallbackRemovesItself",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       std::atomic<int>& live = log.Live;
       TSubscription self;
       self = m.Subscribe(1, [&, counted = TCountedCall(live, log, "a")](TAnyValue* AData) {
         counted(AData);
         log.Add(m.Unsubscribe(self) ? "-" : "=");
         counted(AData);  // still alive while it runs
       });
       m.Subscribe(1, Say(log, "b"));
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "a-ab");
       EXPECT_EQ(live.load(), 1);
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "b");
     }},
    {"ACallbackRunsEventsRecursively",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       int depth = 0;
       m.Subscribe(1, [&](TAnyValue*) {
         log.Add("(");
         if (++depth < 3) {
           m.Run(1, nullptr);
           m.Run(2, nullptr);
         }
         log.Add(")");
       });
       m.Subscribe(2, Say(log, "x"));
       m.Subscribe(1, Say(log, "b"));
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "((()bx)bx)b");
     }},
    {"UnsubscribeFromAnotherThread",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       m.Subscribe(1, Say(log, "a"));
       const TSubscription b = m.Subscribe(1, Say(log, "b"));
       EXPECT_TRUE(r.On([&] { return m.Unsubscribe(b); }));
       EXPECT_FALSE(r.On([&] { return m.Unsubscribe(b); }));
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "a");
     }},
    {"UnsubscribeAndWaitDestroysTheCallbackBeforeItReturns",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       std::atomic<int>& live = log.Live;
       const TSubscription a = m.Subscribe(1, TCountedCall(live, log, "a"));
       r.Run(m, 1);
       EXPECT_EQ(live.load(), 1);
       EXPECT_TRUE(r.On([&] { return m.UnsubscribeAndWait(a); }));
       EXPECT_EQ(live.load(), 0);
       EXPECT_FALSE(r.On([&] { return m.UnsubscribeAndWait(a); }));
       EXPECT_FALSE(r.Run(m, 1));
       EXPECT_EQ(log.Take(), "a");
     }},
    {"UnsubscribeAndWaitInsideItsOwnManagersCallbackRaises",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       TConcurrentEventManager other;
       const TSubscription b = m.Subscribe(1, Say(log, "b"));
       const TSubscription o = other.Subscribe(1, Say(log, "o"));
       m.Subscribe(1, [&](TAnyValue*) {
         try {
           m.UnsubscribeAndWait(b);
           log.Add("!");
         } catch (const std::logic_error& e) {
           log.Add(std::string(e.what()).find("inside a callback") != std::string::npos ? "L"
                                                                                        : "?");
         }
         // Another manager's is fine from here: no run of it on this thread.
         log.Add(other.UnsubscribeAndWait(o) ? "w" : "-");
       });
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "bLw");
       EXPECT_FALSE(other.Run(1, nullptr));
     }},
    {"HandlesOfNoneOrOfAnotherManagerRemoveNothing",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       TConcurrentEventManager other;
       TEventManager single;
       const TSubscription a = m.Subscribe(1, Say(log, "a"));
       EXPECT_FALSE(r.On([&] { return other.Unsubscribe(a); }));
       EXPECT_FALSE(r.On([&] { return m.Unsubscribe(TSubscription()); }));
       EXPECT_FALSE(r.On([&] { return m.Unsubscribe(single.Subscribe(1, Say(log, "s"))); }));
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "a");
     }},
    {"AnEmptyCallbackIsRefused",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       EXPECT_THROW(r.On([&] { return m.Subscribe(1, TEventManager::TEventCallback()); }),
                    std::invalid_argument);
       EXPECT_THROW(r.On([&] { return m.Subscribe(1, std::function<void(TAnyValue*)>()); }),
                    std::invalid_argument);
       EXPECT_FALSE(r.Run(m, 1));
       EXPECT_EQ(log.Take(), "");
     }},
    {"AnExceptionReachesThatRunsCallerOnly",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       bool raise = true;
       m.Subscribe(1, Say(log, "a"));
       m.Subscribe(1, [&](TAnyValue*) {
         if (raise)
           throw std::runtime_error("callback");
       });
       m.Subscribe(1, Say(log, "c"));
       EXPECT_THROW(r.Run(m, 1), std::runtime_error);
       EXPECT_EQ(log.Take(), "a");
       raise = false;
       // The thread's record is left outside every run: a later removal waits for nothing.
       EXPECT_TRUE(m.UnsubscribeAndWait(m.Subscribe(1, Say(log, "z"))));
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "ac");
     }},
    {"AScopedSubscriptionUnsubscribesWhenItEnds",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       {
         TScopedSubscription scoped(m, m.Subscribe(1, Say(log, "s")));
         m.Subscribe(1, Say(log, "a"));
         r.Run(m, 1);
         EXPECT_EQ(log.Take(), "sa");
       }
       r.Run(m, 1);
       EXPECT_EQ(log.Take(), "a");
     }},
    {"ChurnKeepsTheOrderAcrossAppendsInPlaceAndCopies",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       // Lists of 1, 3 and 9 live subscriptions, churned from the front, the middle and the
       // back, so that removals stay flagged in place, fill the list's room, and force copies.
       for (std::size_t live : {1u, 3u, 9u}) {
         const LongWord id = live;
         std::vector<std::pair<TSubscription, char>> model;
         char next = 'a';
         auto add = [&] {
           model.emplace_back(m.Subscribe(id, TCountedCall(log.Live, log, {next})), next);
           next = next == 'z' ? 'a' : next + 1;
         };
         while (model.size() < live)
           add();
         for (int step = 0; step < 60; ++step) {
           add();
           const std::size_t victim = step % 3 == 0   ? 0
                                      : step % 3 == 1 ? model.size() / 2
                                                      : model.size() - 1;
           EXPECT_TRUE(r.On([&] { return m.Unsubscribe(model[victim].first); }));
           model.erase(model.begin() + static_cast<std::ptrdiff_t>(victim));
           std::string expected;
           for (const auto& [handle, name] : model)
             expected += name;
           EXPECT_TRUE(r.Run(m, id));
           ASSERT_EQ(log.Take(), expected) << "live " << live << ", step " << step;
         }
       }
     }},
    {"ARunGoesOnOverItsOwnListWhileACallbackOutgrowsIt",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       // The callback subscribes far past the list's room and removes the subscription after
       // it, so that the list the run walks is replaced (and retired) under it.
       TSubscription later;
       bool once = true;
       m.Subscribe(1, [&](TAnyValue*) {
         log.Add("a");
         if (!std::exchange(once, false))
           return;
         for (int i = 0; i < 40; ++i)
           m.Subscribe(1, Say(log, "n"));
         log.Add(m.Unsubscribe(later) ? "-" : "=");
       });
       later = m.Subscribe(1, Say(log, "b"));
       m.Subscribe(1, Say(log, "c"));
       EXPECT_TRUE(r.Run(m, 1));
       EXPECT_EQ(log.Take(), "a-c");
       EXPECT_TRUE(r.Run(m, 1));
       EXPECT_EQ(log.Take(), "ac" + std::string(40, 'n'));
     }},
    {"TheLastUnsubscribeEmptiesTheIdentifier",
     [](TConcurrentEventManager& m, TLog& log, TRunner& r) {
       for (int round = 0; round < 3; ++round) {
         std::vector<TSubscription> handles;
         for (LongWord id = 0; id < 40; ++id)
           handles.push_back(m.Subscribe(id, Say(log, std::to_string(id % 10))));
         EXPECT_TRUE(r.Run(m, 37));
         for (const TSubscription& handle : handles)
           EXPECT_TRUE(r.On([&] { return m.Unsubscribe(handle); }));
         EXPECT_FALSE(r.Run(m, 37));
       }
       EXPECT_EQ(log.Take(), "777");
     }},
};

class ConcurrentEventCase : public ::testing::TestWithParam<std::tuple<const TCase*, TWhere>> {};

TEST_P(ConcurrentEventCase, Holds) {
  const auto [c, where] = GetParam();
  TLog log;
  TRunner runner(where);
  {
    TConcurrentEventManager manager;
    c->Body(manager, log, runner);
  }
  EXPECT_EQ(log.Live.load(), 0) << "a callable not destroyed, or destroyed twice";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConcurrentEventCase,
    ::testing::Combine(::testing::ValuesIn([] {
                         std::vector<const TCase*> cases;
                         for (const TCase& c : kCases)
                           cases.push_back(&c);
                         return cases;
                       }()),
                       ::testing::Values(TWhere::OneThread, TWhere::AcrossThreads)),
    [](const auto& AInfo) {
      return std::string(std::get<0>(AInfo.param)->Name) +
             (std::get<1>(AInfo.param) == TWhere::OneThread ? "_OneThread" : "_AcrossThreads");
    });

TEST(ConcurrentEventManager, EveryCallbackIsDestroyedOnceByTheEnd) {
  std::atomic<int> live{0};
  TLog log;
  {
    TConcurrentEventManager manager;
    std::vector<TSubscription> handles;
    for (LongWord i = 0; i < 100; ++i)
      handles.push_back(manager.Subscribe(i % 7, TCountedCall(live, log, "")));
    // Removed from inside a run: the callback running is among them.
    manager.Subscribe(3, [&](TAnyValue*) {
      for (LongWord i = 0; i < 100; i += 2)
        manager.Unsubscribe(handles[i]);
    });
    manager.Run(3, nullptr);
    EXPECT_EQ(live.load(), 100);  // none destroyed while its run could still reach it
  }
  EXPECT_EQ(live.load(), 0);
}

#if defined(ORVANE_TEST_FAILING_ALLOCATION)
TEST(ConcurrentEventManager, AFailedAllocationChangesNothing) {
  std::atomic<int> live{0};
  TLog log;
  auto owned = std::make_unique<TConcurrentEventManager>();
  TConcurrentEventManager& manager = *owned;
  const TSubscription kept = manager.Subscribe(1, Say(log, "k"));
  bool fired = true;
  for (unsigned nth = 1; fired; ++nth) {
    TSubscription made;
    {
      test::TFailingAllocation failing(nth);
      try {
        made = manager.Subscribe(nth % 2 ? 1 : 9, TCountedCall(live, log, "n"));
      } catch (const std::bad_alloc&) {
      }
      fired = failing.Fired();
    }
    manager.Run(1, nullptr);
    manager.Run(9, nullptr);
    EXPECT_EQ(log.Take(), fired ? "k" : "kn") << nth;
    EXPECT_EQ(static_cast<bool>(made), !fired) << nth;
    // A removal whose copy of the list cannot be had still removes.
    if (made) {
      test::TFailingAllocation failing(1);
      EXPECT_TRUE(manager.Unsubscribe(made));
    }
    manager.Run(1, nullptr);
    manager.Run(9, nullptr);
    EXPECT_EQ(log.Take(), "k") << nth;
  }
  EXPECT_TRUE(manager.UnsubscribeAndWait(kept));
  owned.reset();
  EXPECT_EQ(live.load(), 0);
}
#endif

}  // namespace
}  // namespace orvane
