// A program of a library user: it only includes public headers and links orvane::orvane.
#include <memory>

#include "orvane.action.hpp"
#include "orvane.event.hpp"
#include "utils.any.hpp"
#include "utils.functor.hpp"

namespace {

class TCountingAction : public orvane::TAction {
 public:
  using orvane::TAction::TAction;
  int Runs = 0;

 protected:
  void RunAction(orvane::TAnyValue*) override { ++Runs; }
};

}  // namespace

int main() {
  std::unique_ptr<orvane::TAnyValue> box = std::make_unique<orvane::TAny<orvane::LongInt>>(7);
  auto* typed = dynamic_cast<orvane::TAny<orvane::LongInt>*>(box.get());
  bool ok = typed != nullptr && typed->Value() == 7 && orvane::NoneValue != nullptr &&
            orvane::TCompareFunctorByte().Call(0, 255) == -1;

  // An action that runs once, with a subscriber told of both states of its finishing run.
  TCountingAction action(0, std::make_unique<orvane::TRunStrategy::TOnce>(),
                         std::make_unique<orvane::TFreezeStrategy::TNormal>());
  int notified = 0;
  {
    orvane::TActionManager actions;
    actions.Subscribe(
        0, orvane::ACTION_RUN, [&](orvane::TAnyValue*, orvane::TAnyValue*) { ++notified; },
        nullptr);
    actions.Subscribe(
        0, orvane::ACTION_DELETE, [&](orvane::TAnyValue*, orvane::TAnyValue*) { ++notified; },
        nullptr);
    actions.Register(&action);
    ok = ok && actions.Run(orvane::TActionID{0}, box.get()) && !actions.Run(0u, box.get());
  }
  ok = ok && action.Runs == 1 && notified == 2;

  // An event with one subscriber that receives the very box.
  orvane::TEventManager events;
  orvane::TAnyValue* received = nullptr;
  events.Subscribe(orvane::TEventID{0}, [&](orvane::TAnyValue* AData) { received = AData; });
  ok = ok && events.Run(orvane::TEventID{0}, box.get()) && received == box.get() &&
       !events.Run(1, box.get());
  return ok ? 0 : 1;
}
