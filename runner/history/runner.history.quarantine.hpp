// The quarantine file (`--quarantine FILE`, ORVANE_QUARANTINE): tests that run and are reported
// as usual, but whose failures do not fail the run.
//
// One entry a line, a test pattern (as --filter takes it) and, after " # ", why it is there:
//
//   # known flaky tests
//   TEventManager/TEventManagerTestCase/Timing # races the clock on loaded machines
//   Network/* # the CI machines have no network
//
// Blank lines and lines that start with '#' are ignored; spaces around the pattern and the
// reason are trimmed. An entry without a pattern or without a reason is an error that names its
// line, so that no test is quarantined without a word.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::runner::history {

inline constexpr const char* kQuarantineVariable = "ORVANE_QUARANTINE";

struct TQuarantineEntry {
  std::string Pattern;
  std::string Reason;
  unsigned Line = 0;  // from 1
};

class EQuarantine : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EQuarantine ("FILE:LINE: ...") for an entry it cannot read.
std::vector<TQuarantineEntry> ParseQuarantine(std::string_view AText, const QString& AName);
// Reads and parses the file; raises EQuarantine when it cannot be read too.
std::vector<TQuarantineEntry> LoadQuarantine(const QString& AFile);

}  // namespace orvane::runner::history
