// A test hook over the non-throwing operator new and new[], with which the hash table grows
// its bucket array: a test can make the next such allocations fail. Everything else passes
// through to the ordinary allocator, so sanitizer builds still see matching pairs.
#pragma once

namespace orvane::test {

// How many of the following non-throwing allocations answer null.
extern int gFailNothrowAllocations;
// How many non-throwing allocations succeed before those failures start.
extern int gPassNothrowAllocations;
// How many non-throwing allocations were asked for so far.
extern int gNothrowAllocations;

}  // namespace orvane::test
