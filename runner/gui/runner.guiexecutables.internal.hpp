// The window's executable being listed: the "listing..." row its node shows meanwhile, and the
// thread that recognises and lists it.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

#include "runner.externalsource.hpp"
#include "runner.guitestrunner.hpp"

namespace orvane::runner {

struct TGUITestRunner::TListing {
  QString Program;
  testing::TTestNode* Row = nullptr;  // below the executable's node; no run takes it
  // Written by Thread only, and read on the window's thread once Thread has finished.
  TExternalSource::TPrepared Prepared;
  std::unique_ptr<QThread> Thread;
  bool Done = false;  // Thread's finished signal has reached the window
  // Set when the window no longer wants the listing: Thread then ends its program at once.
  std::atomic<bool> Stop{false};

  ~TListing() {
    if (Thread != nullptr) {
      Stop.store(true, std::memory_order_relaxed);  // it only says "stop": relaxed
      Thread->wait();
    }
  }
};

}  // namespace orvane::runner
