// The framework units' common part: the shown name, the batch matcher, the child's environment,
// running a probe or listing, and recognising a program's framework.
#include "runner.framework.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace orvane::runner::frameworks {

// The switch has no default, so a compiler that checks enums can point out a newly added framework
// here; "unknown" answers only a value outside the enum.
const char* FrameworkName(TFramework AFramework) noexcept {
  switch (AFramework) {
    case TFramework::GoogleTest:
      return "GoogleTest";
    case TFramework::Catch2v2:
      return "Catch2 v2";
    case TFramework::Catch2v3:
      return "Catch2 v3";
    case TFramework::Doctest:
      return "doctest";
  }
  return "unknown";
}

// The parameters are for display only: Name "Eq/0" with TypeParam "int" shows as "Eq/0  [TypeParam
// = int]". Match a run's reports by Suite and Name, never by this text.
std::string TListedTest::Shown() const {
  std::string shown = Name;
  if (!TypeParam.empty())
    shown += "  [TypeParam = " + TypeParam + "]";
  if (!ValueParam.empty())
    shown += "  [GetParam() = " + ValueParam + "]";
  return shown;
}

// Each factory sets just the fields its kind uses and leaves the others at their defaults. The
// defaulted operator== compares all fields, so a stray value in an unused one would make equal
// events differ.
TEvent TEvent::Started(std::string ASuite, std::string AName) {
  TEvent event;
  event.Kind = TKind::Started;
  event.Suite = std::move(ASuite);
  event.Name = std::move(AName);
  return event;
}

// Borrows Started to fill the suite and name, so Kind has to be overwritten after that call.
TEvent TEvent::Ended(std::string ASuite, std::string AName, TVerdict AVerdict) {
  TEvent event = Started(std::move(ASuite), std::move(AName));
  event.Kind = TKind::Ended;
  event.Verdict = AVerdict;
  return event;
}

// Kind is not set here because a new TEvent is already an Output; changing that default in the
// struct would break this factory.
TEvent TEvent::Output(TStream AStream, std::string AData) {
  TEvent event;
  event.Stream = AStream;
  event.Data = std::move(AData);
  return event;
}

TEvent TEvent::Failure(std::string AFile, int ALine, std::string AMessage) {
  TEvent event;
  event.Kind = TKind::Failure;
  event.File = std::move(AFile);
  event.Line = ALine;
  event.Message = std::move(AMessage);
  return event;
}

TEvent TEvent::Skipped(std::string AFile, int ALine, std::string AMessage) {
  TEvent event = Failure(std::move(AFile), ALine, std::move(AMessage));
  event.Kind = TKind::Skipped;
  return event;
}

// ---------------------------------------------------------------------------------------------

TBatchMatcher::TBatchMatcher(const std::vector<TListedTest>& ABatch)
    : FMatched(ABatch.size(), false) {
  // FKeys and FMatched run parallel to the batch: index i in both means ABatch[i], and Match and
  // Unmatched hand out these same indices.
  FKeys.reserve(ABatch.size());
  for (const TListedTest& test : ABatch)
    FKeys.push_back(Key(test.Suite, test.Name));
}

// The zero byte keeps the border between suite and name: without it, "a" with "bc" and "ab" with
// "c" would give the same key.
std::string TBatchMatcher::Key(std::string_view ASuite, std::string_view AName) {
  std::string key;
  key.reserve(ASuite.size() + AName.size() + 1);
  key.append(ASuite).push_back('\0');
  key.append(AName);
  return key;
}

// Example: for a batch of x, y, x in one suite, three reports of x answer 0, then 2, then npos.
std::size_t TBatchMatcher::Match(std::string_view ASuite, std::string_view AName) {
  const std::string key = Key(ASuite, AName);
  // A batch is at most a few thousand tests and is matched once per report; a linear walk keeps
  // the n-th report on the n-th unmatched test of its name.
  for (std::size_t i = 0; i < FKeys.size(); ++i)
    if (!FMatched[i] && FKeys[i] == key) {
      // Marking the test as taken is what sends the next report of the same name on to the next
      // duplicate, and what removes it from Unmatched.
      FMatched[i] = true;
      return i;
    }
  return npos;
}

std::vector<std::size_t> TBatchMatcher::Unmatched() const {
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < FMatched.size(); ++i)
    if (!FMatched[i])
      left.push_back(i);
  return left;
}

// ---------------------------------------------------------------------------------------------

bool IsFrameworkVariable(const QString& AName) {
  // Built once, on the first call. These names must match whole, unlike the GTEST_ prefix below,
  // which covers whatever follows it; both comparisons regard case.
  static const std::array<QString, 6> exact = {
      QStringLiteral("TEST_TOTAL_SHARDS"),      QStringLiteral("TEST_SHARD_INDEX"),
      QStringLiteral("TEST_SHARD_STATUS_FILE"), QStringLiteral("XML_OUTPUT_FILE"),
      QStringLiteral("TESTBRIDGE_TEST_ONLY"),   QStringLiteral("TEST_PREMATURE_EXIT_FILE")};
  return AName.startsWith(QLatin1String("GTEST_")) ||
         std::find(exact.begin(), exact.end(), AName) != exact.end();
}

// The names come from AParent while the removal happens in the copy, so the walk is not disturbed
// and the caller's environment stays as it was.
QProcessEnvironment ChildEnvironment(const QProcessEnvironment& AParent) {
  QProcessEnvironment child = AParent;
  for (const QString& name : AParent.keys())
    if (IsFrameworkVariable(name))
      child.remove(name);
  return child;
}

namespace {
// One pointer per thread, so a stop set up on one thread does not end probes of another. Null
// means that no TProbeStop lives on this thread. The flag is not owned.
thread_local const std::atomic<bool>* tProbeStop = nullptr;

// Waits for AProcess to end within ALimit milliseconds (-1: none); false when it did not, or a
// stop was asked for first.
bool WaitForEnd(QProcess& AProcess, int ALimit) {
  // With nothing to watch, one blocking wait is enough, and QProcess reads -1 as no limit.
  if (tProbeStop == nullptr)
    return AProcess.waitForFinished(ALimit);
  // In slices, to see a stop soon; the whole wait keeps its limit.
  constexpr int kSlice = 50;
  QElapsedTimer clock;
  clock.start();
  while (!TProbeStop::Requested()) {
    // Without a limit each round gets a full slice, so only the program's end or a stop leaves the
    // loop. With a limit of 120 ms the waits are about 50, 50 and 20 ms, and then the time is up.
    const qint64 left = ALimit < 0 ? kSlice : ALimit - clock.elapsed();
    if (left <= 0)
      return false;
    if (AProcess.waitForFinished(static_cast<int>(std::min<qint64>(left, kSlice))))
      return true;
  }
  return false;
}
}  // namespace

// The previous pointer is kept so that stops can nest: only the innermost flag is looked at while
// it lives. AStop must outlive this object, because just its address is stored.
TProbeStop::TProbeStop(const std::atomic<bool>& AStop) noexcept : FPrevious(tProbeStop) {
  tProbeStop = &AStop;
}

// Restoring is correct only when stops end in reverse order on the thread that made them, as local
// variables do.
TProbeStop::~TProbeStop() {
  tProbeStop = FPrevious;
}

bool TProbeStop::Requested() noexcept {
  // Relaxed: the flag only says "stop", and publishes no other data with it.
  return tProbeStop != nullptr && tProbeStop->load(std::memory_order_relaxed);
}

// Blocks the calling thread throughout. A program that cannot start returns early with Error;
// otherwise Error stays empty and the flags tell how the run ended.
TProbeResult ProbeProgram(const QString& AProgram, const QStringList& AArguments, double ASeconds) {
  TProbeResult result;
  QProcess process;
  process.setProcessEnvironment(ChildEnvironment(QProcessEnvironment::systemEnvironment()));
  // A program that reads its input gets end of file at once instead of waiting for someone to
  // type.
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(AProgram, AArguments, QIODevice::ReadOnly);
  // The start itself has no time limit; ASeconds counts from here on.
  if (!process.waitForStarted(-1)) {
    result.Error =
        "cannot start " + AProgram.toStdString() + ": " + process.errorString().toStdString();
    return result;
  }
  result.Started = true;
  // Seconds become milliseconds, 2.5 giving 2500. Zero or less means no limit. The cap of 2e9
  // keeps a huge value within int, whose 32-bit maximum is 2147483647.
  const int limit = ASeconds > 0 ? static_cast<int>(std::min(ASeconds * 1000, 2e9)) : -1;
  if (!WaitForEnd(process, limit)) {
    // A requested stop ends up here too, so callers see it as a timeout.
    result.TimedOut = true;
    process.kill();
    // Waits until the killed process is really gone, so that its exit status and the output it
    // left can be read below.
    process.waitForFinished(-1);
  }
  // A process killed above also counts as a crash exit for QProcess, so the timeout has to be
  // ruled out first.
  result.Crashed = !result.TimedOut && process.exitStatus() == QProcess::CrashExit;
  result.ExitCode = process.exitCode();
  // QProcess gathers both streams in its own buffers during the waits, so a long listing does not
  // block on a full pipe. After a timeout this is the partial output.
  result.Stdout = process.readAllStandardOutput();
  result.Stderr = process.readAllStandardError();
  return result;
}

// The checks go in the order of the run, since later fields mean nothing when an earlier stage
// failed. For a crash only the last 2000 bytes of standard error are quoted, the part written
// closest to it.
std::string ListingProcessError(const TProbeResult& AResult, const QString& AProgram) {
  const std::string program = AProgram.toStdString();
  if (!AResult.Started)
    return AResult.Error;
  if (AResult.TimedOut)
    return "listing the tests of " + program + " did not end in time";
  if (AResult.Crashed)
    return "listing the tests of " + program + " crashed (signal " +
           std::to_string(AResult.ExitCode) + ")" +
           (AResult.Stderr.isEmpty() ? "" : ": " + AResult.Stderr.right(2000).toStdString());
  return {};
}

// ---------------------------------------------------------------------------------------------

namespace {

struct TMarker {
  std::string Text;
  TFramework Framework;
};

// Strings of each framework's own code (its help text, and its symbols, which a framework
// linked as a shared library leaves in the dynamic string table), never the options the runner
// itself passes: a program built on the runner holds those. They are kept reversed here so that
// such a program does not hold the markers either.
const std::vector<TMarker>& Markers() {
  // Turned round once, on first use, and shared by later calls. The lambda keeps the reversed
  // table and its type local.
  static const std::vector<TMarker> markers = [] {
    struct TReversed {
      std::string_view Text;
      TFramework Framework;
    };
    // GoogleTest first: a program may use gmock's matchers inside Catch2 tests, but no
    // GoogleTest program holds Catch2's strings.
    static constexpr std::array<TReversed, 7> reversed = {{
        {"elbatucexe tset 2hctaC A", TFramework::Catch2v2},  // --libidentify, v2 and v3
        {"noisseS::hctaC", TFramework::Catch2v2},
        {"noisseS7hctaC5NZ_", TFramework::Catch2v2},
        {" si noisrev tsetcod", TFramework::Doctest},  // its --version
        {"tsetcod7NZ_", TFramework::Doctest},
        {"D@stset_tsil", TFramework::GoogleTest},  // its --help, "--gtest_list_tests@D"
        {"lanretni8gnitset7NZ_", TFramework::GoogleTest},
    }};
    // Each text is read from its end to its start, as "cba" would become "abc", and the table's
    // order is kept, because FrameworkFromBinary relies on it.
    std::vector<TMarker> forward;
    for (const TReversed& marker : reversed)
      forward.push_back({std::string(marker.Text.rbegin(), marker.Text.rend()), marker.Framework});
    return forward;
  }();
  return markers;
}

}  // namespace

// The first marker in table order wins, not the one earliest in the bytes, so with markers of two
// frameworks present the order decides: Catch2, then doctest, then GoogleTest. AFramework is
// written only on success.
bool FrameworkFromBinary(std::string_view ABytes, TFramework* AFramework) {
  for (const TMarker& marker : Markers())
    if (ABytes.find(marker.Text) != std::string_view::npos) {
      *AFramework = marker.Framework;
      return true;
    }
  return false;
}

// "\x7f" and "ELF" are separate literals because E is a hexadecimal digit and would be taken into
// the escape. Input shorter than a magic simply does not match it.
bool IsProgramImage(std::string_view ABytes) {
  // ELF, Mach-O (both byte orders, 32 and 64 bits, and universal) and PE.
  static constexpr std::array<std::string_view, 6> magics = {
      std::string_view("\x7f"
                       "ELF",
                       4),
      std::string_view("\xfe\xed\xfa\xce", 4),
      std::string_view("\xfe\xed\xfa\xcf", 4),
      std::string_view("\xce\xfa\xed\xfe", 4),
      std::string_view("\xcf\xfa\xed\xfe", 4),
      std::string_view("\xca\xfe\xba\xbe", 4)};
  return ABytes.starts_with("MZ") ||
         std::any_of(magics.begin(), magics.end(),
                     [&](std::string_view AMagic) { return ABytes.starts_with(AMagic); });
}

// Goes from cheap to costly: the file's kind, its bytes, and only for Catch2 a run of the program.
// When Error is set, Framework may still hold its default or the provisional v2, so check Ok
// first.
TRecognition RecognizeProgram(const QString& APath, double ASeconds) {
  TRecognition recognition;
  const std::string path = APath.toStdString();
  QFile file(APath);
  if (!QFileInfo(APath).isFile() || !file.open(QIODevice::ReadOnly)) {
    recognition.Error = "cannot read " + path;
    return recognition;
  }
  const qint64 size = file.size();
  // Mapping avoids copying a large executable into memory. An empty file cannot be mapped, and a
  // mapping can fail; both fall back to reading the file.
  const uchar* bytes = size > 0 ? file.map(0, size) : nullptr;
  const QByteArray read = bytes == nullptr ? file.readAll() : QByteArray();
  // The view owns nothing: it points into the mapping, which lives as long as file, or into read.
  // Both must stay in scope until the checks below are done.
  const std::string_view view =
      bytes != nullptr
          ? std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size))
          : std::string_view(read.constData(), static_cast<std::size_t>(read.size()));
  // A text file that mentions a framework (a CMakeLists.txt, a script) is no test program.
  if (!QFileInfo(APath).isExecutable() || !IsProgramImage(view) ||
      !FrameworkFromBinary(view, &recognition.Framework)) {
    recognition.Error = path + " is not a GoogleTest, Catch2 or doctest program";
    return recognition;
  }
  // The markers answer v2 for both versions, so v2 is provisional here and the listing decides.
  // Output without the XML element leaves it at v2, and the exit code is not consulted.
  if (recognition.Framework == TFramework::Catch2v2) {
    const TProbeResult probe = ProbeProgram(
        APath,
        {QStringLiteral("--list-tests"), QStringLiteral("--reporter"), QStringLiteral("xml")},
        ASeconds);
    if (const std::string error = ListingProcessError(probe, APath); !error.empty())
      recognition.Error = error;
    else if (probe.Stdout.contains("<MatchingTests"))
      recognition.Framework = TFramework::Catch2v3;
  }
  return recognition;
}

// ---------------------------------------------------------------------------------------------

namespace detail {

// The views point into AText, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": empty
// lines are kept, but a final line end adds none, and empty text gives no lines.
std::vector<std::string_view> Lines(std::string_view AText) {
  std::vector<std::string_view> lines;
  while (!AText.empty()) {
    const std::size_t end = AText.find('\n');
    // Without a line end, end is npos and substr takes all that remains; the break below then ends
    // the loop.
    std::string_view line = AText.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    AText.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

void AppendUtf8(std::string& AOut, unsigned long ACode) {
  // Zero, surrogates and values above the Unicode range have no valid character here, so they
  // become U+FFFD, the replacement character, which then takes the three-byte branch.
  if (ACode == 0 || ACode > 0x10FFFF || (ACode >= 0xD800 && ACode <= 0xDFFF))
    ACode = 0xFFFD;
  if (ACode < 0x80) {
    AOut.push_back(static_cast<char>(ACode));
  } else if (ACode < 0x800) {
    // The lead byte holds the top bits and each following byte six more: 0xE9 gives C3 A9, and in
    // the next branch 0x20AC gives E2 82 AC.
    AOut.push_back(static_cast<char>(0xC0 | (ACode >> 6)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else if (ACode < 0x10000) {
    AOut.push_back(static_cast<char>(0xE0 | (ACode >> 12)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else {
    AOut.push_back(static_cast<char>(0xF0 | (ACode >> 18)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 12) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  }
}

// The entity at the start of AText ("&amp;" ...), appended to AOut; its length, or 0.
std::size_t DecodeEntity(std::string_view AText, std::string& AOut) {
  // AText must start with '&'. The limit leaves at most nine characters between '&' and ';', so a
  // stray ampersand far from a semicolon stays text, and at most eight digits reach stoul, which
  // fit in 32 bits.
  const std::size_t end = AText.find(';');
  if (end == std::string_view::npos || end > 10)
    return 0;
  const std::string_view body = AText.substr(1, end - 1);
  static constexpr std::array<std::pair<std::string_view, char>, 5> named = {
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
  for (const auto& [entity, character] : named)
    if (body == entity) {
      AOut.push_back(character);
      return end + 1;
    }
  // Turns away unknown names, an empty body and a lone "#", which also makes reading body[1] below
  // valid.
  if (body.size() < 2 || body[0] != '#')
    return 0;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const std::string digits(body.substr(hex ? 2 : 1));
  // stoul would accept a sign or leading blanks, stop at a wrong character, and throw without
  // digits, so only pure digits may pass.
  if (digits.empty() ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return 0;
  AppendUtf8(AOut, std::stoul(digits, nullptr, hex ? 16 : 10));
  // The length counts both '&' and ';': for "&#65;" end is 4, 'A' is appended and 5 is returned.
  return end + 1;
}

}  // namespace

// One pass, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;" and not "<".
std::string DecodeXmlText(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '&')
      if (const std::size_t used = DecodeEntity(AText.substr(i), out); used != 0) {
        // One less than the length, because the loop's own step adds the last one. In "a&lt;b" i
        // goes from 1 to 4, then to 5, the 'b'.
        i += used - 1;
        continue;
      }
    out.push_back(AText[i]);
  }
  return out;
}

// Only one leading line end goes, so blank lines and indentation printed by the test survive: "\n
// hi\n  " gives "  hi\n". The result is a view into AText.
std::string_view BetweenTags(std::string_view AText) {
  if (AText.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return {};
  if (AText.starts_with("\r\n"))
    AText.remove_prefix(2);
  else if (AText.starts_with('\n'))
    AText.remove_prefix(1);
  // Always finds something, since text of nothing but blanks has returned above. Line ends are not
  // in the set, so the output's own last one is kept.
  const std::size_t last = AText.find_last_not_of(" \t");
  return AText.substr(0, last + 1);
}

// Unlike BetweenTags this strips line ends and blanks on both sides and returns a copy; whitespace
// inside the block, such as the indentation of later lines, stays.
std::string TrimmedBlock(std::string_view AText) {
  const std::size_t first = AText.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  const std::size_t last = AText.find_last_not_of(" \t\r\n");
  return std::string(AText.substr(first, last - first + 1));
}

}  // namespace detail

}  // namespace orvane::runner::frameworks
