// The test suite of the event manager: two tests that run an event with and without a
// subscriber. Every test begins with Init; TearDown frees the manager and the boxes it made.
#pragma once

#include <memory>

#include "orvane.event.hpp"
#include "testcase_box.hpp"
#include "testing.testcase.hpp"
#include "utils.any.hpp"

namespace orvane {

class TEventManagerTestCase : public testing::TTestCase {
 public:
  void TearDown() override;

  ORVANE_TEST(RunNonExistsEvent_ReturnFalse);
  ORVANE_TEST(RunEvent_ReturnTrue);

 private:
  void Init();
  void ActionNotify(TAnyValue* AData);

  std::unique_ptr<TEventManager> FEventManager;
  TAnyValue* FSubscribeValue = nullptr;
  TTestBoxes FBoxes;
};

}  // namespace orvane
