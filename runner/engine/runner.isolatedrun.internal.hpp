// What the parts of TIsolatedRun share: the scheduler (runner.isolatedrun.cpp), which hands
// tests out to the workers and gathers their results, and the children it drives
// (runner.childprocess.cpp, runner.childevents.cpp), which start, read, time and bury one child
// of a source each. The runner's own; not installed.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runner.isolatedrun.hpp"
#include "runner.testsource.hpp"

namespace orvane::runner::detail {

inline QString Seconds(double ASeconds) {
  return QString::number(ASeconds, 'g', 12);
}

inline int Milliseconds(double ASeconds) {
  return static_cast<int>(std::min(ASeconds * 1000.0, 2e9));
}

// The end of a stream, at most ALimit bytes of it, and how much went before.
class TTail {
 public:
  explicit TTail(std::size_t ALimit) : FLimit(ALimit) {}

  void Add(const char* AData, std::size_t ASize) {
    FText.append(AData, ASize);
    // Trimmed now and then rather than on every write, to keep the copying small.
    if (FText.size() > 2 * FLimit) {
      FCut += FText.size() - FLimit;
      FText.erase(0, FText.size() - FLimit);
    }
  }
  void Add(const QByteArray& AData) {
    Add(AData.constData(), static_cast<std::size_t>(AData.size()));
  }

  // The tail, after "[... N bytes cut ...]" and a line feed when something was cut.
  std::string Text() const {
    const std::size_t keep = std::min(FText.size(), FLimit);
    const std::uint64_t cut = FCut + (FText.size() - keep);
    std::string text =
        cut == 0 ? std::string() : "[... " + std::to_string(cut) + " bytes cut ...]\n";
    text.append(FText, FText.size() - keep, keep);
    return text;
  }
  bool Empty() const noexcept { return FText.empty(); }
  void Clear() noexcept {
    FText.clear();
    FCut = 0;
  }

 private:
  std::size_t FLimit;
  std::string FText;
  std::uint64_t FCut = 0;
};

}  // namespace orvane::runner::detail

namespace orvane::runner {

struct TIsolatedRun::TWorker {
  explicit TWorker(int ASlot) : Slot(ASlot) {
    Timer.setSingleShot(true);
    KillTimer.setSingleShot(true);
  }

  int Slot;
  QProcess* Process = nullptr;
  std::deque<std::size_t> Assigned;  // tests handed to it without a result; the first runs
  detail::TTail CurrentOut{kOutputTailBytes}, CurrentErr{kOutputTailBytes};
  detail::TTail OwnOutput{4096};  // what it wrote outside a test, for the problems
  std::size_t Ended = 0;          // tests it ended
  bool TestRunning = false;
  bool Greeted = false;
  bool Done = false;
  bool InputClosed = false;
  bool Ending = false;
  bool Unneeded = false;  // ended by the runner before its first test, for want of tests
  QString AbortReason;    // why the runner ended it, if it did
  // Its source, its program, the reader of its output, its batch (indices of FTests, as the
  // child numbers them; growing as tests are handed to a child fed on its input), the result of
  // the running test so far as its events tell it, and how many of its tests it started.
  TTestSource* Source = nullptr;
  QString Program;
  std::unique_ptr<TEventReader> Reader;
  std::vector<std::size_t> Batch;
  testing::TTestResult Pending;
  std::size_t Started = 0;
  QTimer Timer;
  QTimer KillTimer;
  QElapsedTimer TestClock;
};

}  // namespace orvane::runner
