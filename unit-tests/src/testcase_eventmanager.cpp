#include "testcase_eventmanager.hpp"

#include <utility>

#include "testcase_box.hpp"

namespace orvane {

void TEventManagerTestCase::Init() {
  FEventManager = std::make_unique<TEventManager>();
  FSubscribeValue = NoneValue;
}

void TEventManagerTestCase::TearDown() {
  // The manager may still refer to the boxes, so it goes first.
  FEventManager.reset();
  FCreatedBoxes.clear();
}

void TEventManagerTestCase::ActionNotify(TAnyValue* AData) {
  FSubscribeValue = AData;
}

template <typename T>
TAnyValue* TEventManagerTestCase::NewBox(T AValue) {
  FCreatedBoxes.push_back(std::make_unique<TAny<T>>(std::move(AValue)));
  return FCreatedBoxes.back().get();
}

void TEventManagerTestCase::RunNonExistsEvent_ReturnFalse() {
  Init();
  AssertFalse(FEventManager->Run(0, NewBox<LongInt>(0)));
}

void TEventManagerTestCase::RunEvent_ReturnTrue() {
  Init();
  FEventManager->Subscribe(0, [this](TAnyValue* AData) { ActionNotify(AData); });
  FEventManager->Run(0, NewBox<AnsiString>("Its works!"));
  AssertEquals(ReadBox<AnsiString>(FSubscribeValue, "TAny<AnsiString>"), "Its works!");
}

}  // namespace orvane
