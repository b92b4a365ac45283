// Catch2 programs, v2 and v3.
//
// Listing: v2 with "--list-test-names-only --verbosity high *", which prints each name with
// "\t@file:line" (a name that starts with '#' in double quotes) and exits with the number of
// tests, not 0; hidden tests are those missing from the same listing without the "*" spec.
// v3 with "--list-tests --reporter xml *", which gives names, tags and places as XML.
//
// Selection: one test spec of the batch's names, each in double quotes with '\' before every
// character a spec reads specially, joined by ',' (or). A spec is matched without regard to
// case, so names that differ only in case run together; results are matched by the name the
// program reports (TBatchMatcher) and the others left out.
//
// Results: the XML reporter ("--reporter xml"), read as it is written (TXmlTagStream): each
// test's start is flushed before it runs, so a crash or a hang is blamed on the right test, and
// the captured std::cout and std::cerr come escaped inside the report.
#pragma once

#include <memory>

#include "runner.framework.hpp"
#include "runner.xmlstream.hpp"

namespace orvane::runner::frameworks::catch2 {

QStringList ListArguments(TFramework AVersion);
// v2 only: the listing of visible tests that tells the hidden ones apart.
QStringList VisibleListArguments();
// AVisible: v2's listing without "*" (hidden tests are missing from it); ignored for v3.
TListing ParseListing(TFramework AVersion, std::string_view AOutput, std::string_view AVisible);
TListing ListTests(const QString& AProgram, TFramework AVersion, double ASeconds);

// A name as one spec that matches it alone (but for case).
std::string QuoteName(std::string_view AName);
// The argvs that run exactly ABatch, each at most AMaxArgumentBytes in its spec.
std::vector<QStringList> SelectionRuns(const std::vector<TListedTest>& ABatch,
                                       std::size_t AMaxArgumentBytes = 120 * 1024);

std::unique_ptr<TOutputParser> MakeOutputParser(TEventSink ASink);

}  // namespace orvane::runner::frameworks::catch2
