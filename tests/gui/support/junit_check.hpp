// Checks of a JUnit report as its consumers make them, for every test that writes one:
// - IsValidJUnit: xmllint --schema against the project's strict schema (testing/junit.xsd), the
//   rules under which Jenkins' xUnit plugin accepts a report;
// - ReadJUnit: the report as junitparser (a real consumer, Debian python3-junitparser) reads it;
// - ReadsBackAs: both, and what junitparser read equals the run: the counts, and each test's
//   name, class, outcome, message, text and captured output.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <map>
#include <utility>
#include <vector>

#include "testing.run.hpp"
#include "testing.xml.hpp"

namespace orvane::junitcheck {

struct TCounts {
  int Tests = 0;
  int Failures = 0;
  int Errors = 0;
  int Skipped = 0;
  bool operator==(const TCounts&) const = default;
};

struct TReadCase {
  QString Suite;
  QString ClassName;
  QString Name;
  QString Outcome;  // "passed", "failure", "error", "skipped" (or "several": never written)
  QString Message;  // of the failure, error or skipped element
  QString Type;
  QString Text;
  QString SystemOut;
  QString SystemErr;
};

struct TReadReport {
  QString Problem;  // why the report could not be read; empty when it was
  TCounts Stated;   // the testsuites' own counts, summed
  TCounts Counted;  // junitparser's count of the cases
  std::vector<QString> Suites;
  std::vector<std::vector<std::pair<QString, QString>>> Properties;  // per suite
  std::vector<TReadCase> Cases;
};

// The report against testing/junit.xsd, with xmllint's words on failure.
::testing::AssertionResult IsValidJUnit(const QByteArray& AXml);

// The report as junitparser reads it.
TReadReport ReadJUnit(const QByteArray& AXml);

// The outcome name junitparser gives a result of the run.
QString ExpectedOutcome(testing::TTestOutcome AOutcome);

// Valid, and read back by junitparser as ARun: counts, and each test as the report should give
// it. AOptions are those the report was written with.
::testing::AssertionResult ReadsBackAs(const QByteArray& AXml, const testing::TRunResults& ARun,
                                       const testing::TXmlReportOptions& AOptions = {});

}  // namespace orvane::junitcheck
