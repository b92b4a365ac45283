/// @file
/// The report of a run as JUnit XML, the form CI servers (Jenkins, GitLab, ...) read:
///
/// @verbatim
///   <testsuites name="program" tests="N" failures="F" errors="E" time="S">
///     <testsuite name="path" tests="..." failures="..." errors="..." skipped="..." time="...">
///       <properties><property name="seed" value="42"/>...</properties>
///       <testcase name="test" classname="class" time="..."/>
///       <testcase ...><failure message="..." type="class">file:line: message
///   file:line: message</failure><system-out>...</system-out><system-err>...</system-err>
///       </testcase>
///       <testcase ...><error message="..." type="class">message</error></testcase>
///       <testcase ...><skipped message="reason"/></testcase>
/// @endverbatim
///
/// By default the report is valid under testing/junit.xsd, the strict rules of the Jenkins
/// xUnit plugin (which drops a report that breaks them): testsuites carries only name, time,
/// tests, failures and errors, and testcase only name, time, classname and group. So:
/// - The place of a failure is in the failure's text, one "file:line: message" line per failure
///   (every failed check of a test, in order); TXmlReportOptions::Locations adds the file and line
///   attributes on the testcase as well, for the consumers that read them (GitLab).
/// - A skipped test, and one that did not run (stopped, or after a fail-fast), is a testcase
///   with `<skipped message="..."/>`; the counts of skipped tests are on each testsuite.
/// - What an isolated test wrote is its testcase's `<system-out>` and `<system-err>`.
/// - The run's properties (seed, jobs, shard...) are on every testsuite, where the schema allows
///   them; a run without tests writes one empty testsuite, named after the report, to carry them.
/// - A repeated test is named "Test (iteration 2)", so that each repetition is a case of its own.
/// - The message attribute is the first failure's message, cut to kXmlMessageLimit characters;
///   the element's text is always whole.
///
/// One testsuite per suite (a class under its path), in the order its first test comes in the
/// results. Times are seconds with six decimals and a '.' whatever the locale. Characters that XML
/// 1.0 forbids (NUL, ESC and the other control characters but tab, line feed and carriage return)
/// are written as `\xHH`, and a carriage return as a character reference, so the report is
/// well-formed whatever a message holds and reads back exactly.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

#include "testing.run.hpp"

namespace orvane::testing {

struct TXmlReportOptions {
  // The file and line attributes on a failed testcase, beside the text's "file:line: ".
  // Outside the strict schema: Jenkins' xUnit plugin rejects such a report.
  bool Locations = false;
};

// How many characters of a message the message attribute holds.
inline constexpr std::size_t kXmlMessageLimit = 1000;

// The report as UTF-8.
QByteArray XmlReport(const TRunResults& AResults, const QString& AName = "orvanetestcase",
                     const TXmlReportOptions& AOptions = {});

// AText as UTF-8 turned into text that XML 1.0 can carry: forbidden characters become \xHH
// (\uFFFE, \uFFFF for those two), and bytes that are not UTF-8 become U+FFFD.
QString XmlSafeText(std::string_view AText);

// ASeconds as "0.000123": fixed six decimals, '.' as the decimal point.
QString XmlSeconds(double ASeconds);

// The testcase name of a result: the test's name, and " (iteration N)" for a repetition.
QString XmlTestCaseName(const TTestResult& AResult);

// The text of a failure or error element: "file:line: message" for every failure of the test
// (just the message where the place is not known), one a line, and the error's message last when
// an exception ended a test whose checks had failed.
QString XmlFailureText(const TTestResult& AResult);

}  // namespace orvane::testing
