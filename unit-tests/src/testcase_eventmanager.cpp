/*
 * Each test builds a fresh manager in Init, runs event 0, and checks either Run's answer or the
 * box its subscriber stored.
 */
#include "testcase_eventmanager.hpp"

namespace orvane {

void TEventManagerTestCase::Init() {
  FEventManager = std::make_unique<TEventManager>();
  FSubscribeValue = NoneValue;
}

void TEventManagerTestCase::TearDown() {
  // The manager may still refer to the boxes, so it goes first.
  FEventManager.reset();
  FBoxes.Clear();
}

void TEventManagerTestCase::ActionNotify(TAnyValue* AData) {
  // Only the pointer is kept; FBoxes owns the box, so it stays readable until TearDown.
  FSubscribeValue = AData;
}

void TEventManagerTestCase::RunNonExistsEvent_ReturnFalse() {
  Init();
  // Nothing has subscribed to 0, so Run must answer false.
  AssertFalse(FEventManager->Run(0, FBoxes.New<LongInt>(0)));
}

void TEventManagerTestCase::RunEvent_ReturnTrue() {
  Init();
  FEventManager->Subscribe(0, [this](TAnyValue* AData) { ActionNotify(AData); });
  FEventManager->Run(0, FBoxes.New<AnsiString>("Its works!"));
  AssertEquals(ReadBox<AnsiString>(FSubscribeValue), "Its works!");
}

}  // namespace orvane
