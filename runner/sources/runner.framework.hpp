// What the framework units (GoogleTest, Catch2, doctest) have in common: the tests a listing
// gives, the events a run's output gives, the rule for a child's environment, and the
// recognition of a program's framework.
//
// Each framework unit offers the same four things, as plain functions and one parser class, so
// that a source of tests drives any of them alike:
//   - ListArguments / ParseListing: the argv that lists the program's tests, and the reading of
//     what it printed; unreadable output is a TListing with an Error, never an empty list;
//   - SelectionRuns: the argvs that run exactly a batch of listed tests (more than one when a
//     command line would get too long);
//   - an TOutputParser: fed the child's standard output and error in chunks of any size, it
//     emits TEvents as the results happen, so that nothing is lost when the child dies.
// Nothing here starts a process except ProbeProgram and the units' ListTests, which run a
// listing to its end under a time limit.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::runner::frameworks {

enum class TFramework { GoogleTest, Catch2v2, Catch2v3, Doctest };
const char* FrameworkName(TFramework AFramework) noexcept;

// One test as the program lists it. Suite and Name together are what the program reports when
// it runs the test (GoogleTest: "Inst/Suite" and "Test/0"; Catch2: no suite and the whole name;
// doctest: the test suite, empty for none, and the name). They are not unique: GoogleTest can
// list one full name twice and Catch2 names differ only in case, so a test is known by its
// place in the listing.
struct TListedTest {
  std::string Suite;
  std::string Name;
  std::string TypeParam;   // GoogleTest typed tests: "int"
  std::string ValueParam;  // GoogleTest value-parameterised tests, whole: "\"a\""
  std::string Tags;        // Catch2: "[fast][.]"
  std::string File;        // empty when the program does not say
  int Line = 0;
  // Not run unless asked for (GoogleTest DISABLED_, Catch2 hidden, doctest skip).
  bool Disabled = false;

  // What a tree shows: the name, and the parameters beside it.
  std::string Shown() const;
  bool operator==(const TListedTest&) const = default;
};

struct TListing {
  std::vector<TListedTest> Tests;
  // Empty when the listing was read; otherwise what went wrong, for an error row.
  std::string Error;
  bool Ok() const noexcept { return Error.empty(); }
  static TListing Failure(std::string AError) { return TListing{{}, std::move(AError)}; }
};

enum class TStream { Stdout, Stderr };
enum class TVerdict { Passed, Failed, Skipped };

// What a run's output says, in the order it happens. Output, Failure and Skipped events between
// a Started and its Ended belong to that test; Output outside a test is the program's own.
struct TEvent {
  enum class TKind { Started, Output, Failure, Skipped, Ended };
  TKind Kind = TKind::Output;
  std::string Suite;  // Started, Ended: as the program reports it
  std::string Name;
  TVerdict Verdict = TVerdict::Passed;  // Ended
  TStream Stream = TStream::Stdout;     // Output
  std::string Data;                     // Output: the bytes as written
  std::string File;                     // Failure, Skipped: empty when not known
  int Line = 0;
  std::string Message;  // Failure, Skipped

  static TEvent Started(std::string ASuite, std::string AName);
  static TEvent Ended(std::string ASuite, std::string AName, TVerdict AVerdict);
  static TEvent Output(TStream AStream, std::string AData);
  static TEvent Failure(std::string AFile, int ALine, std::string AMessage);
  static TEvent Skipped(std::string AFile, int ALine, std::string AMessage);
  bool operator==(const TEvent&) const = default;
};
using TEventSink = std::function<void(const TEvent&)>;

// Reads one child's output as it comes. Feed may be called with chunks cut anywhere, even
// inside a UTF-8 sequence or a marker; Finish is called once when the child has ended and
// flushes what was held back. A test still open after Finish is the one that crashed or hung:
// the caller blames it (OpenTest says which). The sink must not call back into the parser.
class TOutputParser {
 public:
  virtual ~TOutputParser() = default;
  virtual void Feed(TStream AStream, std::string_view AData) = 0;
  virtual void Finish() = 0;
  // Suite and name of the test that started and has not ended, if any.
  virtual bool OpenTest(std::string* ASuite, std::string* AName) const = 0;
  // How many tests started: a run that listed tests and started none of them is an error
  // (GoogleTest prints its help and exits 0 for an unknown flag).
  virtual std::size_t StartedCount() const noexcept = 0;
};

// Matches the tests a run reports to the batch it was asked to run, by their reported suite and
// name, in order: the n-th report of a name is the n-th test of that name in the batch. A report
// that matches none (a name the filter also caught) answers npos and is to be left out.
//
// Matching is exact even for a program that selects without regard to case (Catch2): a program
// reports each test under the name it listed, and when "foo" is selected Catch2 also runs "Foo",
// whose report must not take the place of "foo".
class TBatchMatcher {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  explicit TBatchMatcher(const std::vector<TListedTest>& ABatch);
  std::size_t Match(std::string_view ASuite, std::string_view AName);
  // The batch's tests that no report matched yet, in batch order.
  std::vector<std::size_t> Unmatched() const;

 private:
  std::vector<std::string> FKeys;
  std::vector<bool> FMatched;
  static std::string Key(std::string_view ASuite, std::string_view AName);
};

// The environment of a child test program: AParent without the variables through which a test
// framework would shard, filter or report on its own (GTEST_*, TEST_TOTAL_SHARDS,
// TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE, XML_OUTPUT_FILE, TESTBRIDGE_TEST_ONLY,
// TEST_PREMATURE_EXIT_FILE): the runner shards, filters and reports itself.
QProcessEnvironment ChildEnvironment(const QProcessEnvironment& AParent);
bool IsFrameworkVariable(const QString& AName);

// What running a program gave.
struct TProbeResult {
  bool Started = false;   // false: it could not be started (Error says why)
  bool TimedOut = false;  // killed after the time limit
  bool Crashed = false;   // ended by a signal
  int ExitCode = 0;
  QByteArray Stdout;
  QByteArray Stderr;
  std::string Error;
};
// While one lives, the probes and listings its thread runs end as soon as AStop is set: they
// kill their program and fail as if it had timed out. A window's listing thread ends so with
// the window, however long the time limit.
class TProbeStop {
 public:
  explicit TProbeStop(const std::atomic<bool>& AStop) noexcept;
  ~TProbeStop();
  TProbeStop(const TProbeStop&) = delete;
  TProbeStop& operator=(const TProbeStop&) = delete;
  // Whether this thread's innermost TProbeStop has been told to stop.
  static bool Requested() noexcept;

 private:
  const std::atomic<bool>* FPrevious;
};

// Runs AProgram with AArguments in ChildEnvironment of this process, with no input, to its end
// or to ASeconds (then kills it), or until TProbeStop says so. No shell is involved.
TProbeResult ProbeProgram(const QString& AProgram, const QStringList& AArguments, double ASeconds);
// The error a listing process gave, or empty when it ended normally (its exit code is the
// framework's business: Catch2 v2 exits with the number of tests).
std::string ListingProcessError(const TProbeResult& AResult, const QString& AProgram);

// The framework from the program's bytes, by strings of the framework's own code (not the
// options a runner passes it, which a program built on this runner holds); Catch2 v3 and v2
// both say Catch2v2 here and are told apart by RecognizeProgram. False when none is found.
bool FrameworkFromBinary(std::string_view ABytes, TFramework* AFramework);
// Whether the bytes start as an executable image does (ELF, Mach-O, PE).
bool IsProgramImage(std::string_view ABytes);
struct TRecognition {
  TFramework Framework = TFramework::GoogleTest;
  std::string Error;  // "PATH is not a GoogleTest, Catch2 or doctest program", or why unreadable
  bool Ok() const noexcept { return Error.empty(); }
};
// Reads the program's file, which must be executable and an executable image, and, for Catch2,
// asks it for its listing with the XML reporter, which only v3 gives.
TRecognition RecognizeProgram(const QString& APath, double ASeconds);

namespace detail {
// Splits text into lines at '\n', dropping a '\r' before it; the last line may lack its '\n'.
std::vector<std::string_view> Lines(std::string_view AText);
// Decodes the five XML entities and character references; anything else is kept as it is.
std::string DecodeXmlText(std::string_view AText);
// What a test printed between two of the reporter's tags, without the reporter's own line end
// before it and indentation after it; empty when there is nothing else.
std::string_view BetweenTags(std::string_view AText);
// A line of Catch2/doctest XML element text: the framework indents it; the content is the rest.
std::string TrimmedBlock(std::string_view AText);
}  // namespace detail

}  // namespace orvane::runner::frameworks
