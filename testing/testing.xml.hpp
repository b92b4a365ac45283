// The report of a run as JUnit-style XML, the form CI servers (Jenkins, GitLab) read:
//
//   <testsuites name="..." tests="N" failures="F" errors="E" time="S">
//     <testsuite name="path" tests="..." failures="..." errors="..." skipped="0" time="...">
//       <testcase classname="class" name="test" time="..."/>
//       <testcase ... file="tests/a.cpp" line="42"><failure message="..." type="class">message
//       </failure></testcase>
//       <testcase ...><error message="..." type="class">message</error></testcase>
//
// A testcase carries file and line only when the failure's place is known (an assertion that
// failed); tools that do not know the two attributes ignore them.
// One testsuite per suite that ran, in the order its first test ran. Times are seconds with
// six decimals and a '.' whatever the locale. Characters that XML 1.0 forbids (NUL, ESC and the
// other control characters but tab, line feed and carriage return) are written as \xHH, so the
// report is well-formed whatever a message holds.
#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

#include "testing.run.hpp"

namespace orvane::testing {

// The report as UTF-8.
QByteArray XmlReport(const TRunResults& AResults, const QString& AName = "orvanetestcase");

// AText as UTF-8 turned into text that XML 1.0 can carry: forbidden characters become \xHH
// (\uFFFE, \uFFFF for those two), and bytes that are not UTF-8 become U+FFFD.
QString XmlSafeText(std::string_view AText);

// ASeconds as "0.000123": fixed six decimals, '.' as the decimal point.
QString XmlSeconds(double ASeconds);

}  // namespace orvane::testing
