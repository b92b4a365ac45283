// The dispatch queue drained on a Qt program's GUI thread, in the form the README shows: the
// notifier queues one call of Process on the GUI thread per announcement, and worker threads
// post. A real QCoreApplication runs the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "orvane.dispatchqueue.hpp"
#include "orvane.event.hpp"

namespace orvane {
namespace {

constexpr int kWorkers = 4;
constexpr LongInt kPostsEach = 2000;

// The application for the test's span; Qt allows one at a time.
class DispatchQueueQt : public ::testing::Test {
 protected:
  int FArgc = 1;
  char FName[32] = "test_gui_dispatchqueue";
  char* FArgv[2] = {FName, nullptr};
  QCoreApplication FApplication{FArgc, FArgv};
};

// What the README shows: drain on the thread of AReceiver, once per announcement.
void DrainOnGuiThread(TDispatchQueue& AQueue, QObject& AReceiver) {
  AQueue.SetNotifier([&AQueue, &AReceiver] {
    QMetaObject::invokeMethod(
        &AReceiver, [&AQueue] { AQueue.Process(); }, Qt::QueuedConnection);
  });
}

TEST_F(DispatchQueueQt, WorkersPostAndTheGuiThreadRunsEverythingInOrder) {
  TEventManager events;
  const QThread* const gui = QThread::currentThread();
  std::vector<LongInt> next(kWorkers, 0);
  int offThread = 0;
  int outOfOrder = 0;
  int received = 0;
  events.Subscribe(TEventID{1}, [&](TAnyValue* AData) {
    if (QThread::currentThread() != gui)
      ++offThread;
    const LongInt value = BoxCast<LongInt>(*AData).Value();
    LongInt& expected = next[static_cast<std::size_t>(value / kPostsEach)];
    if (value % kPostsEach != expected)
      ++outOfOrder;
    expected = value % kPostsEach + 1;
    if (++received == kWorkers * kPostsEach)
      QCoreApplication::quit();
  });

  TDispatchQueue queue;
  QObject receiver;
  DrainOnGuiThread(queue, receiver);
  std::vector<std::thread> workers;
  QTimer::singleShot(0, [&] {
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, w] {
        for (LongInt i = 0; i < kPostsEach; ++i)
          EXPECT_TRUE(queue.PostEvent(events, 1, LongInt{w * kPostsEach + i}));
      });
  });
  // Only a lost announcement would leave the loop running; this ends the test then.
  QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
  const int status = QCoreApplication::exec();
  for (std::thread& worker : workers)
    worker.join();

  EXPECT_EQ(status, 0) << "runs were left unannounced";
  EXPECT_EQ(received, kWorkers * kPostsEach);
  EXPECT_EQ(offThread, 0) << "a run ran off the GUI thread";
  EXPECT_EQ(outOfOrder, 0);
  queue.SetNotifier(nullptr);
  EXPECT_EQ(queue.Process(), 0u);
}

// Posting from the GUI thread itself, and from inside a run: each comes back through the loop.
TEST_F(DispatchQueueQt, APostFromARunComesBackThroughTheEventLoop) {
  TEventManager events;
  TDispatchQueue queue;
  QObject receiver;
  DrainOnGuiThread(queue, receiver);
  int runs = 0;
  events.Subscribe(TEventID{2}, [&](TAnyValue*) {
    if (++runs < 10)
      EXPECT_TRUE(queue.PostEvent(events, 2));
    else
      QCoreApplication::quit();
  });
  ASSERT_TRUE(queue.PostEvent(events, 2));
  EXPECT_EQ(runs, 0) << "the notifier only queues; nothing runs before the loop";
  QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(runs, 10);
  queue.SetNotifier(nullptr);
}

}  // namespace
}  // namespace orvane
