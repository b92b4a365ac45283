// GoogleTest programs.
//
// Listing: "--gtest_list_tests --gtest_output=json:FILE" writes each test's suite, name, file,
// line and its whole type and value parameters to FILE (the printed listing cuts a value at 250
// characters and adds "# GetParam() = ..." comments, so it is not read). A test is disabled
// when its suite or its name starts with DISABLED_ or has "/DISABLED_" in it. One full name can
// be listed twice (two files with the same test in unnamed namespaces): both are kept.
//
// Selection: --gtest_filter with the batch's full names joined by ':'. A filter has no escaping,
// but full names are C++ identifiers joined by '.' and '/', which a filter reads literally. One
// argument may hold at most 128 KiB on Linux, so a long batch takes several runs. Every run has
// --gtest_color=no, and --gtest_also_run_disabled_tests only when asked.
//
// Results: the plain output, read line by line as it is written: "[ RUN      ] S.T" starts a
// test; "file:line: Failure" and the lines after it are a failure, "file:line: Skipped" and its
// lines a skip; "[       OK ]", "[  FAILED  ]" and "[  SKIPPED ]" end it. A marker is found
// anywhere in a line, since a test may print without a newline before it.
#pragma once

#include <memory>

#include "runner.framework.hpp"

namespace orvane::runner::frameworks::googletest {

QStringList ListArguments(const QString& AJsonFile);
// AJson: the file's contents.
TListing ParseListing(std::string_view AJson);
// Lists into a temporary file that is removed afterwards.
TListing ListTests(const QString& AProgram, double ASeconds);

bool IsDisabled(std::string_view ASuite, std::string_view AName);

std::vector<QStringList> SelectionRuns(const std::vector<TListedTest>& ABatch,
                                       bool AAlsoRunDisabled,
                                       std::size_t AMaxArgumentBytes = 120 * 1024);

std::unique_ptr<TOutputParser> MakeOutputParser(TEventSink ASink);

}  // namespace orvane::runner::frameworks::googletest
