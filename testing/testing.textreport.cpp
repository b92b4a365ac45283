/*
 * Turns the events of a test run into plain text on a borrowed stream. RunStarted has to come
 * first, since it stores the total and resets the counter that TestEnded advances to number its
 * lines. TestEnded writes one line per result, followed by the details of a failure or error.
 * RunEnded takes its counts and times from the results passed to it, not from that counter, and
 * flushes the stream.
 */
#include "testing.textreport.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace orvane::testing {

namespace {

// Pads on the left, so Padded(3, 2) gives " 3". A number wider than AWidth is kept whole; the size
// comparison also keeps the unsigned subtraction from wrapping.
std::string Padded(std::size_t AValue, std::size_t AWidth) {
  std::string text = std::to_string(AValue);
  return std::string(text.size() < AWidth ? AWidth - text.size() : 0, ' ') + text;
}

// Fixed three decimals with a '.', whatever the stream's or the program's locale.
std::string Seconds(double ASeconds) {
  char buffer[32];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, ASeconds, std::chars_format::fixed, 3);
  // The conversion fails when the text does not fit: the point and three decimals take 4 of the 32
  // characters, so a value with 29 integer digits gives "?".
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

}  // namespace

void TTextListener::RunStarted(std::size_t ATestCount) {
  FTotal = ATestCount;
  FDone = 0;
}

void TTextListener::TestEnded(const TTestResult& AResult) {
  const std::size_t width = std::to_string(FTotal).size();
  // Flaky() is asked before the outcome, so it wins over whatever outcome the result carries. The
  // labels are all seven characters wide, which keeps the paths aligned.
  const char* outcome = AResult.Flaky()                            ? "FLAKY  "
                        : AResult.Outcome == TTestOutcome::Passed  ? "passed "
                        : AResult.Outcome == TTestOutcome::Failed  ? "FAILED "
                        : AResult.Outcome == TTestOutcome::Error   ? "ERROR  "
                        : AResult.Outcome == TTestOutcome::Skipped ? "SKIPPED"
                                                                   : "not run";
  std::string path = AResult.SuitePath.empty() ? "" : AResult.SuitePath + "/";
  path += AResult.ClassName + "/" + AResult.TestName;
  if (AResult.Iteration > 0)
    path += " (iteration " + std::to_string(AResult.Iteration) + ")";
  FOut << "[" << Padded(++FDone, width) << "/" << FTotal << "] " << outcome << " " << path;
  if (AResult.Attempts > 1)
    FOut << " (attempt " << AResult.Attempts << ")";
  FOut << "\n";
  // The indent matches the "[ 1/17] " prefix: two counters of width digits plus four fixed
  // characters, 8 for a total of 17, so the message starts under the outcome.
  if (AResult.Outcome == TTestOutcome::Skipped && !AResult.Message.empty())
    FOut << std::string(width * 2 + 4, ' ') << AResult.Message << "\n";
  if (AResult.Outcome != TTestOutcome::Failed && AResult.Outcome != TTestOutcome::Error)
    return;
  // Every failed check, then what ended the test, each on a line of its own.
  for (const TFailureRecord& failure : AResult.Failures) {
    if (!failure.File.empty())
      FOut << failure.Location() << ": " << failure.Message << "\n";
    else
      FOut << std::string(width * 2 + 4, ' ') << failure.Message << "\n";
  }
  if (!AResult.Failures.empty())
    return;
  if (!AResult.File.empty())
    FOut << AResult.Location() << ": " << AResult.Message << "\n";
  else
    FOut << std::string(width * 2 + 4, ' ') << AResult.ExceptionClass << ": " << AResult.Message
         << "\n";
}

void TTextListener::RunEnded(const TRunResults& AResults) {
  const std::size_t failures = AResults.FailureCount();
  const std::size_t errors = AResults.ErrorCount();
  FOut << AResults.RunCount() << " run, " << failures
       << (failures == 1 ? " failure, " : " failures, ") << errors
       << (errors == 1 ? " error" : " errors");
  if (const std::size_t flaky = AResults.FlakyCount(); flaky > 0)
    FOut << ", " << flaky << " flaky";
  FOut << " in " << Seconds(AResults.ElapsedSeconds) << " s\n";
  if (FSlowest > 0 && !AResults.Results.empty()) {
    std::vector<const TTestResult*> slowest;
    for (const TTestResult& result : AResults.Results)
      if (result.Outcome != TTestOutcome::NotRun)
        slowest.push_back(&result);
    // Tests that did not run were left out above, so fewer than FSlowest may remain. The clamp
    // keeps the middle iterator of partial_sort within the vector: asking for 5 when 3 ran lists
    // 3.
    const std::size_t count = std::min(FSlowest, slowest.size());
    std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(count),
                      slowest.end(), [](const TTestResult* a, const TTestResult* b) {
                        return a->ElapsedSeconds > b->ElapsedSeconds;
                      });
    FOut << "Slowest " << count << (count == 1 ? " test:\n" : " tests:\n");
    for (std::size_t i = 0; i < count; ++i) {
      const TTestResult& result = *slowest[i];
      FOut << "  " << Seconds(result.ElapsedSeconds) << " s  "
           << (result.SuitePath.empty() ? "" : result.SuitePath + "/") << result.ClassName << "/"
           << result.TestName;
      if (result.Iteration > 0)
        FOut << " (iteration " << result.Iteration << ")";
      FOut << "\n";
    }
  }
  FOut.flush();
}

}  // namespace orvane::testing
