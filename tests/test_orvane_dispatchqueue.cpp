// The dispatch queue, through the public interface: what a Process carries out and in which
// order, who owns a payload and when it goes, the bound, Close, raising runs, re-entrant and
// concurrent processing, the waiting forms, memory that runs out and the notifier.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane.action.hpp"
#include "orvane.dispatchqueue.hpp"
#include "orvane.event.hpp"
#include "support/counted.hpp"
#include "support/failing_allocation.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::TCounted;

// A payload that counts its live instances and says which post it came with.
class TCountedBox : public TAnyValue {
 public:
  static inline int Live = 0;
  explicit TCountedBox(LongInt ATag) : Tag(ATag) { ++Live; }
  ~TCountedBox() override { --Live; }
  const LongInt Tag;
};

// An action that runs for ever and records the tag of every payload.
class TRecordingAction : public TAction {
 public:
  // The action keeps a reference to the caller's vector, so ALog must outlive it. The fixture
  // passes its own log, which lets one vector show how event and action runs interleave.
  TRecordingAction(TActionID AID, std::vector<LongInt>& ALog)
      : TAction(AID, std::make_unique<TRunStrategy::TNormal>(),
                std::make_unique<TFreezeStrategy::TNone>()),
        FLog(ALog) {}

 protected:
  // The cast gives null for NoneValue as well as for other payload types, so the second test tells
  // those apart. Box(2) is logged as 1002, a post without a payload as -1 and a boxed string as
  // -2.
  void RunAction(TAnyValue* AData) override {
    const auto* box = dynamic_cast<const TCountedBox*>(AData);
    FLog.push_back(box ? 1000 + box->Tag : (AData == NoneValue ? -1 : -2));
  }

 private:
  std::vector<LongInt>& FLog;
};

// The managers a queue feeds and the log of what their runs received: a tag per run (1000 +
// the box's tag, -1 for NoneValue, -2 for anything else), events as they are, actions + 1000.
class DispatchQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is static and outlives each fixture, so a count left by a failed test would
    // otherwise spill into the next one.
    TCountedBox::Live = 0;
    events.Subscribe(TEventID{1}, [this](TAnyValue* AData) { log.push_back(Tag(AData)); });
    actions.Register(&action);
  }
  void TearDown() override {
    // The action was registered by address and is declared after the manager, so it is destroyed
    // first. Taking it out here keeps the manager from being left with a pointer to a dead object.
    actions.Unregister(TActionID{7});
    // The tests declare their queues as locals, so by now the queue is gone along with whatever it
    // still held. A count above zero means a payload was never freed, one below zero that it was
    // freed more than once.
    EXPECT_EQ(TCountedBox::Live, 0) << "a payload leaked or was freed twice";
  }
  static LongInt Tag(TAnyValue* AData) {
    const auto* box = dynamic_cast<const TCountedBox*>(AData);
    return box ? box->Tag : (AData == NoneValue ? -1 : -2);
  }
  static std::unique_ptr<TCountedBox> Box(LongInt ATag) {
    return std::make_unique<TCountedBox>(ATag);
  }

  // Declared first and so destroyed last: the callback in events and the action both write to it.
  std::vector<LongInt> log;
  TEventManager events;
  TActionManager actions;
  TRecordingAction action{7, log};
};

// ---------------------------------------------------------------------------------------------
// Order and payloads, with the posts made on the owner thread and on another one

enum class TPoster { OwnerThread, OtherThread };

// Each TEST_P of this fixture runs once per TPoster value, so the same expectations must hold
// whether or not the posting thread is the one that calls Process.
class DispatchQueuePosted : public DispatchQueue, public ::testing::WithParamInterface<TPoster> {
 protected:
  // Runs APosts on the thread the parameter names, and waits for it.
  template <typename F>
  void Post(F APosts) {
    if (GetParam() == TPoster::OwnerThread) {
      APosts();
    } else {
      // The thread gets a copy of the callable, but the lambdas passed in capture by reference and
      // so act on the test's own locals. Joining before returning makes everything the posts wrote
      // visible to the checks that follow.
      std::thread poster(APosts);
      poster.join();
    }
  }
};

TEST_P(DispatchQueuePosted, RunsEverythingInPostingOrderAcrossBothManagers) {
  TDispatchQueue queue;
  Post([&] {
    EXPECT_TRUE(queue.PostEvent(events, 1, Box(1)));
    EXPECT_TRUE(queue.PostAction(actions, 7, Box(2)));
    // No payload is given here, and the callback must then see NoneValue, which the log shows as
    // -1.
    EXPECT_TRUE(queue.PostEvent(events, 1));
    EXPECT_TRUE(queue.PostAction(actions, 7));
    EXPECT_TRUE(queue.PostEvent(events, 1, Box(3)));
  });
  EXPECT_TRUE(log.empty()) << "a post ran before Process";
  EXPECT_EQ(queue.Process(), 5u);
  // Two managers are fed in turn, so a queue that grouped the runs by manager would give 1, -1, 3
  // before 1002 instead of this sequence.
  EXPECT_EQ(log, (std::vector<LongInt>{1, 1002, -1, -1, 3}));
  EXPECT_EQ(queue.Process(), 0u);
}

TEST_P(DispatchQueuePosted, DestroysEachPayloadRightAfterItsRun) {
  TDispatchQueue queue;
  std::vector<int> liveDuringRun;
  events.Subscribe(TEventID{2}, [&](TAnyValue*) { liveDuringRun.push_back(TCountedBox::Live); });
  Post([&] {
    // ASSERT_TRUE returns only from the lambda, so after a failed post the test body still goes on
    // to its own checks.
    for (LongInt i = 0; i < 3; ++i)
      ASSERT_TRUE(queue.PostEvent(events, 2, Box(i)));
  });
  EXPECT_EQ(TCountedBox::Live, 3) << "the queue holds every payload until its run";
  EXPECT_EQ(queue.Process(), 3u);
  // The count is sampled while a run still holds its payload: 3 in the first run, 2 once the first
  // box is gone, then 1. Freeing all the boxes at the end of Process would give 3, 3, 3.
  EXPECT_EQ(liveDuringRun, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(TCountedBox::Live, 0);
}

TEST_P(DispatchQueuePosted, BoxesAPlainValueForBoxCast) {
  TDispatchQueue queue;
  std::vector<std::string> seen;
  // BoxCast answers null when the box holds another type, so the branch taken shows which type the
  // value was boxed as. Both the literal and the std::string must arrive as AnsiString.
  events.Subscribe(TEventID{3}, [&](TAnyValue* AData) {
    if (const auto* number = BoxCast<LongInt>(AData))
      seen.push_back("LongInt " + std::to_string(number->Value()));
    else if (const auto* text = BoxCast<AnsiString>(AData))
      seen.push_back("AnsiString " + text->Value());
    else if (const auto* counted = BoxCast<TCounted>(AData))
      seen.push_back("TCounted " + std::to_string(counted->Value().Key));
  });
  // The values posted are temporaries that end with their own statement, before Process is called,
  // so each box has to own its value rather than refer to it.
  Post([&] {
    EXPECT_TRUE(queue.PostEvent(events, 3, LongInt{42}));
    EXPECT_TRUE(queue.PostEvent(events, 3, "literal"));
    EXPECT_TRUE(queue.PostEvent(events, 3, std::string("string")));
    EXPECT_TRUE(queue.PostEvent(events, 3, TCounted(5)));
  });
  EXPECT_EQ(queue.Process(), 4u);
  EXPECT_EQ(seen, (std::vector<std::string>{"LongInt 42", "AnsiString literal", "AnsiString string",
                                            "TCounted 5"}));
  EXPECT_EQ(TCounted::Live, 0);
}

INSTANTIATE_TEST_SUITE_P(Posters, DispatchQueuePosted,
                         ::testing::Values(TPoster::OwnerThread, TPoster::OtherThread),
                         [](const auto& AInfo) {
                           // This makes the test names end in the poster's name instead of an
                           // index.
                           return AInfo.param == TPoster::OwnerThread ? "OwnerThread"
                                                                      : "OtherThread";
                         });

// ---------------------------------------------------------------------------------------------
// What a run may do

TEST_F(DispatchQueue, ARunPostedByARunWaitsForTheNextProcess) {
  TDispatchQueue queue;
  int depth = 0;
  events.Subscribe(TEventID{4}, [&](TAnyValue*) {
    log.push_back(100 + depth);
    // depth goes 0, 1, 2 over the three runs, and only the first two post again. Each Process must
    // therefore answer 1 and log one number; a pass that also took new posts would answer 3 at
    // once and could go on for ever with a callback that always reposts.
    if (++depth < 3) {
      EXPECT_TRUE(queue.PostEvent(events, 4));
    }
  });
  ASSERT_TRUE(queue.PostEvent(events, 4));
  EXPECT_EQ(queue.Process(), 1u);
  EXPECT_EQ(queue.Process(), 1u);
  EXPECT_EQ(queue.Process(), 1u);
  EXPECT_EQ(queue.Process(), 0u);
  EXPECT_EQ(log, (std::vector<LongInt>{100, 101, 102}));
}

TEST_F(DispatchQueue, ARaisingRunStopsProcessAndLeavesTheRestQueued) {
  TDispatchQueue queue;
  events.Subscribe(TEventID{5}, [](TAnyValue*) { throw std::runtime_error("run failed"); });
  ASSERT_TRUE(queue.PostEvent(events, 1, Box(1)));
  ASSERT_TRUE(queue.PostEvent(events, 5, Box(2)));
  ASSERT_TRUE(queue.PostEvent(events, 1, Box(3)));
  ASSERT_TRUE(queue.PostAction(actions, 7, Box(4)));
  // Box 1 has run, box 2 went with the exception, and boxes 3 and 4 were not reached. The next
  // Process goes on with those two and does not try the raising run again, so the log ends as 1,
  // 3, 1004.
  EXPECT_THROW(queue.Process(), std::runtime_error);
  EXPECT_EQ(log, (std::vector<LongInt>{1}));
  EXPECT_EQ(TCountedBox::Live, 2) << "the raising run's payload goes, the later two stay";
  EXPECT_EQ(queue.Process(), 2u);
  EXPECT_EQ(log, (std::vector<LongInt>{1, 3, 1004}));
}

// Each form that processes, called from inside a run of the same queue.
TEST_F(DispatchQueue, ProcessingFromInsideARunRaisesLogicError) {
  const std::vector<std::function<void(TDispatchQueue&)>> forms = {
      [](TDispatchQueue& AQueue) { AQueue.Process(); },
      [](TDispatchQueue& AQueue) { AQueue.ProcessFor(1ms); },
      [](TDispatchQueue& AQueue) { AQueue.WaitAndProcess(1ms); },
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(i);
    TDispatchQueue queue;
    // The callback refers to this round's queue and index, so it is unsubscribed before the round
    // ends; the fixture's manager lives on and would otherwise keep a callback with dangling
    // references.
    const TSubscription nested =
        events.Subscribe(TEventID{6}, [&](TAnyValue*) { forms[i](queue); });
    ASSERT_TRUE(queue.PostEvent(events, 6));
    ASSERT_TRUE(queue.PostEvent(events, 1));
    // The nested call raises inside the callback, and the exception leaves through the outer
    // Process like that of any raising run. The post of event 1 behind it has to survive this.
    EXPECT_THROW(queue.Process(), std::logic_error);
    events.Unsubscribe(nested);
    EXPECT_EQ(queue.Process(), 1u) << "the queue is usable again, the later run still there";
  }
}

TEST_F(DispatchQueue, ProcessWhileAnotherThreadProcessesRaisesLogicError) {
  TDispatchQueue queue;
  // The two promises fix the order: the owner reports that it is inside its run, this thread then
  // tries each form, and only afterwards is the run let go. A promise can be set only once, so
  // event 8 may run just once here.
  std::promise<void> inside;
  std::promise<void> release;
  events.Subscribe(TEventID{8}, [&](TAnyValue*) {
    inside.set_value();
    release.get_future().wait();
  });
  ASSERT_TRUE(queue.PostEvent(events, 8));
  std::thread owner([&] { EXPECT_EQ(queue.Process(), 1u); });
  inside.get_future().wait();
  EXPECT_THROW(queue.Process(), std::logic_error);
  EXPECT_THROW(queue.WaitAndProcess(0ms), std::logic_error);
  EXPECT_THROW(queue.ProcessFor(0ms), std::logic_error);
  // This has to come before the join: the owner is blocked in its callback until then, and joining
  // first would deadlock.
  release.set_value();
  owner.join();
  EXPECT_EQ(queue.Process(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Bound, Close, destruction, memory

TEST_F(DispatchQueue, AFullQueueRefusesAndTheCallerKeepsThePayload) {
  TDispatchQueue queue(2);
  EXPECT_EQ(queue.Capacity(), 2u);
  ASSERT_TRUE(queue.PostEvent(events, 1, Box(1)));
  ASSERT_TRUE(queue.PostAction(actions, 7, Box(2)));
  auto kept = Box(3);
  // std::move only offers the pointer. It leaves kept when the queue actually takes it, so after a
  // refusal the same variable can be posted again further down.
  EXPECT_FALSE(queue.PostEvent(events, 1, std::move(kept)));
  ASSERT_NE(kept, nullptr) << "a refused payload stays with the caller";
  EXPECT_EQ(kept->Tag, 3);
  EXPECT_FALSE(queue.PostAction(actions, 7));
  {
    // The value is const and therefore can only be copied into a box. It counts as one live
    // instance itself, so a copy kept by the queue would make the count two.
    const TCounted value(9);
    EXPECT_FALSE(queue.PostEvent(events, 1, value));
    EXPECT_EQ(TCounted::Live, 1) << "no box is made for a refused value";
  }
  EXPECT_EQ(queue.Process(), 2u);
  EXPECT_TRUE(queue.PostEvent(events, 1, std::move(kept))) << "room again once processed";
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(queue.Process(), 1u);
  EXPECT_EQ(log, (std::vector<LongInt>{1, 1002, 3}));
}

TEST_F(DispatchQueue, ARunFindsTheRoomItsOwnRunFreed) {
  // With room for one, a repost from inside the callback succeeds only if the current run gave up
  // its place before being called. Both passes repost, which leaves one run queued for the
  // destructor to drop.
  TDispatchQueue queue(1);
  int reposts = 0;
  events.Subscribe(TEventID{9}, [&](TAnyValue*) {
    if (reposts < 2 && queue.PostEvent(events, 9))
      ++reposts;
  });
  ASSERT_TRUE(queue.PostEvent(events, 9));
  EXPECT_EQ(queue.Process(), 1u);
  EXPECT_EQ(queue.Process(), 1u);
  EXPECT_EQ(reposts, 2);
}

TEST_F(DispatchQueue, CloseRefusesLaterPostsAndKeepsEarlierOnes) {
  TDispatchQueue queue;
  ASSERT_TRUE(queue.PostEvent(events, 1, Box(1)));
  EXPECT_FALSE(queue.IsClosed());
  queue.Close();
  // Closing a second time must change nothing.
  queue.Close();
  EXPECT_TRUE(queue.IsClosed());
  auto kept = Box(2);
  EXPECT_FALSE(queue.PostEvent(events, 1, std::move(kept)));
  EXPECT_NE(kept, nullptr);
  EXPECT_FALSE(queue.PostAction(actions, 7, LongInt{3}));
  // The long limit makes a mistake visible: a closed queue that still holds a run has to carry it
  // out at once, not wait for more posts.
  EXPECT_EQ(queue.WaitAndProcess(1h), 1u);
  EXPECT_EQ(log, (std::vector<LongInt>{1}));
  // Closed and empty: the waiting forms answer at once instead of waiting out their time.
  EXPECT_EQ(queue.WaitAndProcess(1h), 0u);
  EXPECT_EQ(queue.ProcessFor(1h), 0u);
}

TEST_F(DispatchQueue, DestroyingAQueueDestroysThePayloadsWithoutRunning) {
  {
    TDispatchQueue queue(10);
    for (LongInt i = 0; i < 4; ++i)
      ASSERT_TRUE(queue.PostEvent(events, 1, Box(i)));
    ASSERT_TRUE(queue.PostAction(actions, 7, TCounted(1)));
    // The first five posts are run and account for the whole log. The second five stay queued
    // until the scope ends, so a destructor that ran them would bring the log to ten.
    ASSERT_EQ(queue.Process(), 5u);
    for (LongInt i = 0; i < 4; ++i)
      ASSERT_TRUE(queue.PostEvent(events, 1, Box(i)));
    ASSERT_TRUE(queue.PostAction(actions, 7, TCounted(1)));
    EXPECT_EQ(TCountedBox::Live, 4);
  }
  EXPECT_EQ(TCountedBox::Live, 0);
  EXPECT_EQ(TCounted::Live, 0);
  EXPECT_EQ(log.size(), 5u) << "nothing ran at destruction";
}

// Each allocation a post makes fails in turn, on a thread of its own (so that no spare node of
// an earlier post hides one): every failing post raises, keeps nothing and takes no room; the
// caller keeps its payload.
TEST_F(DispatchQueue, APostThatCannotGetMemoryRaisesAndKeepsNothing) {
  // The first form hands over a box the caller already owns, the second passes a plain value that
  // the post must box itself, so the two differ in what they have to allocate.
  const std::vector<std::function<bool(TDispatchQueue&, std::unique_ptr<TCountedBox>&)>> posts = {
      [&](TDispatchQueue& AQueue, std::unique_ptr<TCountedBox>& ABox) {
        return AQueue.PostEvent(events, 1, std::move(ABox));
      },
      [&](TDispatchQueue& AQueue, std::unique_ptr<TCountedBox>&) {
        return AQueue.PostAction(actions, 7, std::string("text"));
      },
  };
  // Posts must succeed with capacity 0 as well, so zero does not mean a queue without room. With
  // capacity 1, a failed post that kept its place would cause the next one to be refused.
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}}) {
    for (std::size_t form = 0; form < posts.size(); ++form) {
      SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", form " << form);
      TDispatchQueue queue(capacity);
      auto kept = Box(1);
      bool posted = false;
      int failures = 0;
      // nth moves the failure one allocation further each time until the post makes fewer
      // allocations than that and succeeds. The limit of 20 only keeps a post that never succeeds
      // from looping for ever.
      for (unsigned nth = 1; !posted && nth < 20; ++nth) {
        std::thread poster([&] {
          test::TFailingAllocation failing(nth);
          try {
            // When the post raises, the assignment does not happen and posted stays false, so the
            // loop goes on to the next allocation.
            posted = posts[form](queue, kept);
          } catch (const std::bad_alloc&) {
            ++failures;
          }
        });
        poster.join();
        if (!posted) {
          ASSERT_NE(kept, nullptr) << "a failed post took the payload";
          ASSERT_EQ(queue.Process(), 0u) << "a failed post was kept";
        }
      }
      EXPECT_TRUE(posted);
      EXPECT_GE(failures, 1);
      EXPECT_EQ(queue.Process(), 1u) << "the failed posts took no room";
      // Only the first form offers the box, so it must be gone after form 0 and still be here
      // after form 1.
      EXPECT_EQ(kept == nullptr, form == 0);
    }
  }
  // Each capacity adds 1 from the box posted as an event and -2 from the action, whose payload is
  // a boxed string and not a TCountedBox.
  EXPECT_EQ(log, (std::vector<LongInt>{1, -2, 1, -2}));
}

// ---------------------------------------------------------------------------------------------
// Waiting

TEST_F(DispatchQueue, WaitAndProcessAnswersWhatItCarriedOut) {
  TDispatchQueue queue;
  EXPECT_EQ(queue.WaitAndProcess(0ms), 0u);
  EXPECT_EQ(queue.WaitAndProcess(1ms), 0u);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(queue.PostEvent(events, 1));
  // The answer is the number of runs carried out. Work already queued is done even with no time to
  // wait, while the empty queue above answers 0 once its time is up.
  EXPECT_EQ(queue.WaitAndProcess(0ms), 3u);
  EXPECT_EQ(queue.ProcessFor(0ms), 0u);
  ASSERT_TRUE(queue.PostEvent(events, 1));
  EXPECT_EQ(queue.ProcessFor(-5s), 1u) << "a time already past still processes once";
}

TEST_F(DispatchQueue, WaitAndProcessIsWokenByAPostFromAnotherThread) {
  TDispatchQueue queue;
  // The post may land before the wait starts or during it, and either way the run must be found
  // and counted once.
  std::thread poster([&] { EXPECT_TRUE(queue.PostEvent(events, 1, Box(5))); });
  // A test that fails by hanging; the time limit is only there to end it.
  std::size_t done = 0;
  // A wait that ends with nothing done is simply repeated, so the test does not depend on the
  // first wake finding the post.
  for (int round = 0; round < 100 && done == 0; ++round)
    done = queue.WaitAndProcess(1h);
  poster.join();
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(log, (std::vector<LongInt>{5}));
}

TEST_F(DispatchQueue, ProcessForCarriesOutPostsUntilClosed) {
  TDispatchQueue queue;
  std::thread poster([&] {
    for (LongInt i = 0; i < 50; ++i)
      EXPECT_TRUE(queue.PostEvent(events, 1, Box(i)));
    // Closing after the last post is what ends ProcessFor; without it the call would go on for the
    // full hour. The 50 is a total over however many passes the timing produces.
    queue.Close();
  });
  EXPECT_EQ(queue.ProcessFor(1h), 50u) << "returns once closed and empty, with every run";
  poster.join();
  ASSERT_EQ(log.size(), 50u);
  for (LongInt i = 0; i < 50; ++i)
    EXPECT_EQ(log[static_cast<std::size_t>(i)], i);
}

TEST_F(DispatchQueue, CloseWakesAWaitingOwner) {
  TDispatchQueue queue;
  // Close may come before the wait or in the middle of it. Both must end it with 0 runs, well
  // before the hour is over.
  std::thread closer([&] { queue.Close(); });
  EXPECT_EQ(queue.WaitAndProcess(1h), 0u);
  closer.join();
}

// ---------------------------------------------------------------------------------------------
// The notifier

TEST_F(DispatchQueue, TheNotifierAnnouncesTheFirstPostAfterEachProcessStarted) {
  TDispatchQueue queue;
  int calls = 0;
  queue.SetNotifier([&] { ++calls; });
  EXPECT_EQ(calls, 0) << "nothing to announce yet";
  ASSERT_TRUE(queue.PostEvent(events, 1));
  ASSERT_TRUE(queue.PostEvent(events, 1));
  // Only the first of the two posts calls the notifier, as the second joins work already
  // announced. The count stays at 1 until Process has run, after which the next post makes it 2.
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(queue.PostEvent(events, 1, Box(1)));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queue.Process(), 3u);
  EXPECT_EQ(queue.Process(), 0u);
  ASSERT_TRUE(queue.PostAction(actions, 7));
  EXPECT_EQ(calls, 2);
  queue.SetNotifier(nullptr);
  EXPECT_EQ(queue.Process(), 1u);
  ASSERT_TRUE(queue.PostEvent(events, 1));
  EXPECT_EQ(calls, 2) << "an empty notifier is none";
  EXPECT_EQ(queue.Process(), 1u);
}

TEST_F(DispatchQueue, ANotifierSetLateAnnouncesWhatIsWaiting) {
  TDispatchQueue queue;
  ASSERT_TRUE(queue.PostEvent(events, 1));
  int calls = 0;
  // A post made before there was a notifier went unannounced, and later posts would stay silent
  // too until the next Process. Setting the notifier therefore has to call it at once.
  queue.SetNotifier([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST_F(DispatchQueue, ARaisingRunAnnouncesTheRunsLeft) {
  TDispatchQueue queue;
  int calls = 0;
  queue.SetNotifier([&] { ++calls; });
  events.Subscribe(TEventID{5}, [](TAnyValue*) { throw std::runtime_error("run failed"); });
  ASSERT_TRUE(queue.PostEvent(events, 5));
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(queue.Process(), std::runtime_error);
  EXPECT_EQ(calls, 1) << "nothing is left, nothing to announce";
  ASSERT_TRUE(queue.PostEvent(events, 5));
  ASSERT_TRUE(queue.PostEvent(events, 1));
  EXPECT_EQ(calls, 2);
  // Of the two runs queued, the first raises and the second is left behind. An owner that calls
  // Process only when notified would not come back for it, so calls must go from 2 to 3 before the
  // exception arrives here.
  EXPECT_THROW(queue.Process(), std::runtime_error);
  EXPECT_EQ(calls, 3) << "the run left behind is announced again";
  EXPECT_EQ(queue.Process(), 1u);
}

TEST(DispatchQueueDeathTest, ANotifierThatRaisesEndsTheProgram) {
  // The threadsafe style starts the test program afresh for the child process instead of only
  // forking, which suits a program whose other tests use threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TEventManager events;
  TDispatchQueue queue;
  // The queue is empty, so setting the notifier does not call it yet; the first call comes from
  // the post in the death test. An exception that merely escaped PostEvent would not count as a
  // death and would fail the test.
  queue.SetNotifier([] { throw std::runtime_error("notifier failed"); });
  EXPECT_DEATH(queue.PostEvent(events, 1), "");
}

}  // namespace
}  // namespace orvane
