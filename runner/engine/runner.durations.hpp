// How long each test took in earlier runs, so that a parallel run can start the longest tests
// first. The file is plain text, one test a line: the seconds, a space, the test's path
// (Suite/Class/Test) escaped as in runner.protocol.hpp. Lines that cannot be read are skipped,
// and a missing or unreadable file is an empty record: durations only order a run, they never
// fail one.
#pragma once

#include <QString>

#include <string>
#include <unordered_map>

#include "testing.run.hpp"

namespace orvane::runner {

using TDurations = std::unordered_map<std::string, double>;

TDurations LoadDurations(const QString& APath);
// Replaces the file whole once written (creating its folder); false when it cannot.
bool SaveDurations(const QString& APath, const TDurations& ADurations);
// The file of a program's durations, beside its settings: <config>/orvane/<AProgram>.durations;
// empty when there is no configuration folder.
QString DefaultDurationsFile(const QString& AProgram);
// Sets in the file at APath the time of each test that ran in AResults (the longest of its
// runs), keeping what the file knows of the others.
void RecordDurations(const QString& APath, const testing::TRunResults& AResults);

}  // namespace orvane::runner
