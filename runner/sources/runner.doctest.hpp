// doctest programs.
//
// Listing: "--list-test-cases --reporters=xml --no-skip" gives each test's name, suite, file and
// line; with --no-skip the tests decorated with doctest::skip are listed too, marked
// skipped="true", and are the disabled ones. A test is known by its suite and its name: one
// name may be in several suites.
//
// Selection: "-tc=" with the batch's names and "-ts=" with their suites, each comma-separated
// with "\," for a comma in a name, matched with regard to case. doctest selects a test when its
// name is in the one list and its suite in the other, so a run holds only names and suites whose
// every pairing is a test of the batch or no test at all; a batch needs more runs when it holds one
// name in two suites. doctest matches "*" and "?" in a filter as wildcards, and they cannot be
// escaped: what such a filter also catches is left out by TBatchMatcher. A disabled test runs only
// with --no-skip (AAlsoRunDisabled); without it, it is not run and not reported.
//
// Results: the XML reporter ("--reporters=xml"), read as it is written (TXmlTagStream). doctest
// flushes each test's start before running it and captures no output: what the tests print
// comes between the tags, raw.
#pragma once

#include <memory>

#include "runner.framework.hpp"
#include "runner.xmlstream.hpp"

namespace orvane::runner::frameworks::doctest {

QStringList ListArguments();
TListing ParseListing(std::string_view AOutput);
TListing ListTests(const QString& AProgram, double ASeconds);

// A name or suite as one item of a -tc= or -ts= list.
std::string EscapeFilterItem(std::string_view AItem);
// The argvs that run exactly ABatch out of AListing, each list at most AMaxArgumentBytes.
// AAlsoRunDisabled adds --no-skip.
std::vector<QStringList> SelectionRuns(const std::vector<TListedTest>& ABatch,
                                       const std::vector<TListedTest>& AListing,
                                       bool AAlsoRunDisabled,
                                       std::size_t AMaxArgumentBytes = 120 * 1024);

std::unique_ptr<TOutputParser> MakeOutputParser(TEventSink ASink);

}  // namespace orvane::runner::frameworks::doctest
