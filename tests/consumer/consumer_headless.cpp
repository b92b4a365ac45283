// A main routine over the xUnit layer alone (no Qt): runs every registered test and writes the
// text report. Exits 0 when all passed, 1 otherwise.
#include <iostream>

#include "testing.registry.hpp"
#include "testing.run.hpp"
#include "testing.textreport.hpp"

int main() {
  orvane::testing::TTextListener report(std::cout);
  const orvane::testing::TRunResults results =
      orvane::testing::RunTests(orvane::testing::GetTestRegistry().Root().Tests(), &report);
  return results.Passed() ? 0 : 1;
}
