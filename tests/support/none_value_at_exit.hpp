// A user's static object in a translation unit of its own, whose destructor, run after main,
// reads NoneValue and hands it to a manager, as a user's statics may.
#pragma once

namespace orvane::test {

// Set by a test in a child process just before it exits. The destructor then ends the
// process with code 44 when it finds NoneValue null (or the manager not calling with it).
extern bool gCheckNoneValueInStaticDestructor;

}  // namespace orvane::test
