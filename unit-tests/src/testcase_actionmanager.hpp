// The test suite of the action manager: fifteen tests that drive a TActionManager through
// registration, runs with each run strategy, freezing with each freeze strategy and
// subscriptions, with a counting action of its own.
//
// Every test begins with Init. The actions and boxes a test creates belong to the test and are
// freed by TearDown, after the manager (which never frees them, and must not outlive them).
#pragma once

#include <memory>
#include <vector>

#include "orvane.action.hpp"
#include "testcase_box.hpp"
#include "testing.testcase.hpp"
#include "utils.any.hpp"

namespace orvane {

class TActionManagerTestCase : public testing::TTestCase {
 public:
  // Counts its runs; ignores the value it is run with.
  class TTestAction : public TAction {
   public:
    TTestAction(TActionID ActionID, std::unique_ptr<TRunStrategy::TStrategy> ARunStrategy,
                std::unique_ptr<TFreezeStrategy::TStrategy> AFreezeStrategy);
    LongWord Runs() const noexcept { return FRunsCount; }

   protected:
    void RunAction(TAnyValue* AData) override;

   private:
    LongWord FRunsCount;
  };

  void TearDown() override;

  ORVANE_TEST(RunNonExistsAction_ReturnFalse);
  ORVANE_TEST(RegisterAction_ReturnTrue);
  ORVANE_TEST(RunAction_Normal_ReturnTrue);
  ORVANE_TEST(RegisterAndRunAction_Normal_ReturnTrue);
  ORVANE_TEST(RunActionMultiple_Normal_ReturnTrue);
  ORVANE_TEST(RunAction_Normal_Freeze_ReturnFalse);
  ORVANE_TEST(RunAction_Normal_UnFreeze_ReturnTrue);
  ORVANE_TEST(RunAction_Normal_FreezeReset_ReturnTrue);
  ORVANE_TEST(RunAction_Normal_IsFreeze_ReturnTrue);
  ORVANE_TEST(RunAction_Normal_SubscribeRun_ReturnTrue);
  ORVANE_TEST(RunAction_Once_ReturnTrue);
  ORVANE_TEST(RunAction_Once_SubscribeDelete_ReturnTrue);
  ORVANE_TEST(RunAction_Times_ReturnTrue);
  ORVANE_TEST(RunAction_Normal_FreezeNone_ReturnTrue);
  ORVANE_TEST(RunAction_Normal_FreezeTimes_ReturnTrue);

 private:
  void Init();
  void ActionNotify(TAnyValue* AData, TAnyValue* AdditionalData);

  // A new action with identifier 0, kept until TearDown.
  TTestAction* NewAction(std::unique_ptr<TRunStrategy::TStrategy> ARunStrategy,
                         std::unique_ptr<TFreezeStrategy::TStrategy> AFreezeStrategy);
  // FActionManager->Run of identifier 0 with a new TAny<LongInt>.
  Boolean RunWith(LongInt AValue);
  // FActionManager->Subscribe of identifier 0 to ActionNotify with a new TAny<AnsiString>.
  void SubscribeWithText(TActionState AState, const AnsiString& AText);
  void AssertRuns(const TTestAction& AAction, Int64 ARuns);
  void AssertReceivedValue(LongInt AValue);
  void AssertReceivedText(const AnsiString& AText);

  std::unique_ptr<TActionManager> FActionManager;
  TAnyValue* FSubscribeValue = nullptr;
  TAnyValue* FSuscribeAdditionalValue = nullptr;
  std::vector<std::unique_ptr<TTestAction>> FCreatedActions;
  TTestBoxes FBoxes;
};

}  // namespace orvane
