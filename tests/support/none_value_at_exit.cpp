#include "none_value_at_exit.hpp"

#include <unistd.h>

#include "orvane.event.hpp"
#include "utils.any.hpp"

namespace orvane::test {

bool gCheckNoneValueInStaticDestructor = false;

namespace {

struct TStaticUser {
  TStaticUser() = default;
  TStaticUser(const TStaticUser&) = delete;
  TStaticUser& operator=(const TStaticUser&) = delete;
  ~TStaticUser() {
    if (!gCheckNoneValueInStaticDestructor)
      return;
    TAnyValue* received = nullptr;
    TEventManager manager;
    manager.Subscribe(0, [&received](TAnyValue* AData) { received = AData; });
    if (NoneValue == nullptr || !manager.Run(0, NoneValue) || received != NoneValue)
      _exit(44);
  }
};

// Dynamically initialised, so that its destructor is registered during start-up like any
// user's global object.
TStaticUser StaticUser;

}  // namespace
}  // namespace orvane::test
