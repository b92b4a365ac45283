// Catch2: listing, test specs and the XML reporter's live results.
#include "runner.catch2.hpp"

#include <QXmlStreamReader>

#include <charconv>
#include <unordered_set>

namespace orvane::runner::frameworks::catch2 {

// Asks a Catch2 program for its tests and turns batches of them back into command lines. ListTests
// runs the program, checks how the process ended before trusting its output, and passes the text
// to ParseListing, which picks the plain line reader for v2 or the XML reader for v3. The v2 path
// needs a second run, because its hidden tests show only as the difference between two listings.
// SelectionRuns later packs the listed names, quoted by QuoteName, into the specs of one or more
// runs.
QStringList ListArguments(TFramework AVersion) {
  if (AVersion == TFramework::Catch2v3)
    return {QStringLiteral("--list-tests"), QStringLiteral("--reporter"), QStringLiteral("xml"),
            QStringLiteral("*")};
  return {QStringLiteral("--list-test-names-only"), QStringLiteral("--verbosity"),
          QStringLiteral("high"), QStringLiteral("*")};
}

QStringList VisibleListArguments() {
  return {QStringLiteral("--list-test-names-only")};
}

namespace {

// "name\t@file:line", the name in quotes when it starts with '#'.
TListedTest ParseNameLine(std::string_view ALine) {
  TListedTest test;
  const std::size_t at = ALine.rfind("\t@");
  std::string_view name = ALine.substr(0, at);
  if (at != std::string_view::npos) {
    const std::string_view place = ALine.substr(at + 2);
    const std::size_t colon = place.rfind(':');
    int line = 0;
    if (colon != std::string_view::npos &&
        std::from_chars(place.data() + colon + 1, place.data() + place.size(), line).ec ==
            std::errc()) {
      test.File = place.substr(0, colon);
      test.Line = line;
    } else {
      test.File = place;
    }
  }
  // The quotes go only when '#' follows the first one: "#1 adds" in quotes loses them, while a
  // name with quotes of its own keeps them.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"' && name[1] == '#')
    name = name.substr(1, name.size() - 2);
  test.Name = name;
  return test;
}

// Both v2 listings go through ParseNameLine, so their names compare equal whether or not a line
// has a place or quotes.
std::string StripPlace(std::string_view ALine) {
  return ParseNameLine(ALine).Name;
}

TListing ParseV2(std::string_view AOutput, std::string_view AVisible) {
  TListing listing;
  std::unordered_set<std::string> visible;
  for (std::string_view line : detail::Lines(AVisible))
    if (!line.empty())
      visible.insert(StripPlace(line));
  for (std::string_view line : detail::Lines(AOutput)) {
    if (line.empty())
      continue;
    TListedTest test = ParseNameLine(line);
    // One line without a usable place fails the whole listing instead of dropping a test silently.
    if (test.Line == 0)
      return TListing::Failure("unreadable Catch2 listing line: " +
                               std::string(line.substr(0, 200)));
    test.Disabled = visible.count(test.Name) == 0;
    listing.Tests.push_back(std::move(test));
  }
  return listing;
}

// A substring is enough: "[." finds both "[.]" and "[.slow]".
bool HiddenTags(std::string_view ATags) {
  return ATags.find("[.") != std::string_view::npos ||
         ATags.find("[!hide]") != std::string_view::npos;
}

// Each branch must consume its element to the end, by reading its text or skipping it; otherwise
// the next readNextStartElement would step into that element instead of on to its sibling.
void ReadV3Test(QXmlStreamReader& AXml, TListedTest& ATest) {
  while (AXml.readNextStartElement()) {
    const auto name = AXml.name();
    if (name == QLatin1String("Name"))
      ATest.Name = AXml.readElementText().toStdString();
    else if (name == QLatin1String("Tags"))
      ATest.Tags = AXml.readElementText().toStdString();
    else if (name == QLatin1String("SourceInfo"))
      ReadV3Test(AXml, ATest);  // its File and Line, up to its end
    else if (name == QLatin1String("File"))
      ATest.File = AXml.readElementText().toStdString();
    else if (name == QLatin1String("Line"))
      ATest.Line = AXml.readElementText().toInt();
    else
      AXml.skipCurrentElement();
  }
}

TListing ParseV3(std::string_view AOutput) {
  TListing listing;
  QXmlStreamReader xml(QByteArray(AOutput.data(), static_cast<qsizetype>(AOutput.size())));
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("MatchingTests"))
    return TListing::Failure("the Catch2 listing is not its XML reporter's");
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("TestCase")) {
      xml.skipCurrentElement();
      continue;
    }
    TListedTest test;
    ReadV3Test(xml, test);
    test.Disabled = HiddenTags(test.Tags) || test.Name.rfind("./", 0) == 0;
    listing.Tests.push_back(std::move(test));
  }
  // The loop above stops both at the root's end and at broken XML, so only this check keeps a
  // truncated listing from passing as a short one.
  if (xml.hasError())
    return TListing::Failure("unreadable Catch2 listing: " + xml.errorString().toStdString());
  return listing;
}

}  // namespace

TListing ParseListing(TFramework AVersion, std::string_view AOutput, std::string_view AVisible) {
  return AVersion == TFramework::Catch2v3 ? ParseV3(AOutput) : ParseV2(AOutput, AVisible);
}

TListing ListTests(const QString& AProgram, TFramework AVersion, double ASeconds) {
  const TProbeResult all = ProbeProgram(AProgram, ListArguments(AVersion), ASeconds);
  if (std::string error = ListingProcessError(all, AProgram); !error.empty())
    return TListing::Failure(std::move(error));
  QByteArray visible;
  if (AVersion != TFramework::Catch2v3) {
    const TProbeResult shown = ProbeProgram(AProgram, VisibleListArguments(), ASeconds);
    if (std::string error = ListingProcessError(shown, AProgram); !error.empty())
      return TListing::Failure(std::move(error));
    visible = shown.Stdout;
  }
  return ParseListing(AVersion, all.Stdout.toStdString(), visible.toStdString());
}

// ---------------------------------------------------------------------------------------------

std::string QuoteName(std::string_view AName) {
  // For example, a,b [x] becomes "a\,b \[x\]" with the outer quotes included.
  std::string spec = "\"";
  for (const char c : AName) {
    if (c == '\\' || c == '"' || c == ',' || c == '[' || c == ']' || c == '*' || c == '~' ||
        c == '#')
      spec.push_back('\\');
    spec.push_back(c);
  }
  spec.push_back('"');
  return spec;
}

// Fills each spec in batch order. With a limit of 10 and quoted names of 5, 4 and 3 bytes, the
// first two fit (5 + 1 + 4 = 10) and the third starts a new run (10 + 1 + 3 = 14). A single name
// over the limit still gets a run of its own, since names are not split. An empty batch gives no
// runs.
std::vector<QStringList> SelectionRuns(const std::vector<TListedTest>& ABatch,
                                       std::size_t AMaxArgumentBytes) {
  std::vector<QStringList> runs;
  std::string spec;
  const auto flush = [&] {
    if (!spec.empty())
      runs.push_back(
          {QStringLiteral("--reporter"), QStringLiteral("xml"), QString::fromStdString(spec)});
    spec.clear();
  };
  for (const TListedTest& test : ABatch) {
    const std::string quoted = QuoteName(test.Name);
    if (!spec.empty() && spec.size() + 1 + quoted.size() > AMaxArgumentBytes)
      flush();
    if (!spec.empty())
      spec.push_back(',');
    spec += quoted;
  }
  flush();
  return runs;
}

}  // namespace orvane::runner::frameworks::catch2
