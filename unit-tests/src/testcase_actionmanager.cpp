/*
 * Drives a TActionManager through registering, running, freezing and subscribing, and judges it by
 * what it leaves behind: the run count in a TTestAction and the last pair of boxes that reached
 * ActionNotify. Every test begins with Init, which gives it a fresh manager, and then works with
 * at most one action under the shared identifier. The fixture owns the actions and boxes and hands
 * the manager plain pointers, so they have to stay alive until TearDown has destroyed the manager.
 */
#include "testcase_actionmanager.hpp"

#include <utility>

namespace orvane {

namespace {
// One identifier is enough for all tests, because Init gives each its own manager.
constexpr TActionID kAction = 0;
}

TActionManagerTestCase::TTestAction::TTestAction(
    TActionID ActionID, std::unique_ptr<TRunStrategy::TStrategy> ARunStrategy,
    std::unique_ptr<TFreezeStrategy::TStrategy> AFreezeStrategy)
    : TAction(ActionID, std::move(ARunStrategy), std::move(AFreezeStrategy)), FRunsCount(0) {}

// The data is ignored; the count alone shows whether the manager let a run through.
void TActionManagerTestCase::TTestAction::RunAction(TAnyValue* /*AData*/) {
  ++FRunsCount;
}

// NoneValue stands for "nothing received yet", so a value left by an earlier test cannot pass for
// a new notification. Actions and boxes are not emptied here but in TearDown.
void TActionManagerTestCase::Init() {
  FActionManager = std::make_unique<TActionManager>();
  FSubscribeValue = NoneValue;
  FSuscribeAdditionalValue = NoneValue;
}

void TActionManagerTestCase::TearDown() {
  // The manager refers to the actions and boxes, so it goes first.
  FActionManager.reset();
  // Ends the life of every action NewAction handed out. The two received pointers are not reset
  // here; the next Init does that.
  FCreatedActions.clear();
  FBoxes.Clear();
}

// Keeps the pointers of the latest notification only, so after several of them the tests see just
// the last.
void TActionManagerTestCase::ActionNotify(TAnyValue* AData, TAnyValue* AdditionalData) {
  FSubscribeValue = AData;
  FSuscribeAdditionalValue = AdditionalData;
}

// The fixture keeps the ownership and the caller gets a plain pointer. It stays valid until
// TearDown, even after the manager has dropped the action, and adding more actions does not move
// the object.
TActionManagerTestCase::TTestAction* TActionManagerTestCase::NewAction(
    std::unique_ptr<TRunStrategy::TStrategy> ARunStrategy,
    std::unique_ptr<TFreezeStrategy::TStrategy> AFreezeStrategy) {
  FCreatedActions.push_back(
      std::make_unique<TTestAction>(kAction, std::move(ARunStrategy), std::move(AFreezeStrategy)));
  return FCreatedActions.back().get();
}

Boolean TActionManagerTestCase::RunWith(LongInt AValue) {
  return FActionManager->Run(kAction, FBoxes.New<LongInt>(AValue));
}

// The text travels as the additional data and so tells which subscription was notified last. The
// callback captures this, so the fixture must outlive the manager's use of it.
void TActionManagerTestCase::SubscribeWithText(TActionState AState, const AnsiString& AText) {
  FActionManager->Subscribe(
      kAction, AState,
      [this](TAnyValue* AData, TAnyValue* AdditionalData) { ActionNotify(AData, AdditionalData); },
      FBoxes.New<AnsiString>(AText));
}

// The braces turn a narrowing conversion of the count into a compile error and give both arguments
// the same type.
void TActionManagerTestCase::AssertRuns(const TTestAction& AAction, Int64 ARuns) {
  AssertEquals(Int64{AAction.Runs()}, ARuns);
}

void TActionManagerTestCase::AssertReceivedValue(LongInt AValue) {
  AssertEquals(ReadBox<LongInt>(FSubscribeValue), AValue);
}

void TActionManagerTestCase::AssertReceivedText(const AnsiString& AText) {
  AssertEquals(ReadBox<AnsiString>(FSuscribeAdditionalValue), AText);
}

void TActionManagerTestCase::RunNonExistsAction_ReturnFalse() {
  Init();
  AssertFalse(RunWith(0));
}

void TActionManagerTestCase::RegisterAction_ReturnTrue() {
  Init();
  FActionManager->Register(NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                     std::make_unique<TFreezeStrategy::TNormal>()));
  // Only a registered action makes a run by its identifier answer true.
  AssertTrue(RunWith(0));
}

void TActionManagerTestCase::RunAction_Normal_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  FActionManager->Register(action);
  RunWith(0);
  AssertRuns(*action, 1);
}

void TActionManagerTestCase::RegisterAndRunAction_Normal_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  // No Register comes first: this overload takes the action itself instead of its identifier.
  FActionManager->Run(action, FBoxes.New<LongInt>(0));
  AssertRuns(*action, 1);
}

void TActionManagerTestCase::RunActionMultiple_Normal_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  FActionManager->Register(action);
  RunWith(0);
  RunWith(1);
  RunWith(2);
  // All three runs count, so TNormal neither removes the action nor limits its runs.
  AssertRuns(*action, 3);
}

void TActionManagerTestCase::RunAction_Normal_Freeze_ReturnFalse() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  FActionManager->Register(action);
  FActionManager->Freeze(kAction);
  RunWith(0);
  AssertRuns(*action, 0);
}

void TActionManagerTestCase::RunAction_Normal_UnFreeze_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  FActionManager->Register(action);
  FActionManager->Freeze(kAction);
  RunWith(0);
  // Shows that the freeze held. The later count of 1 then belongs to the second run alone; a
  // frozen run that was merely postponed would make it 2.
  AssertRuns(*action, 0);
  FActionManager->Unfreeze(kAction);
  RunWith(0);
  AssertRuns(*action, 1);
}

void TActionManagerTestCase::RunAction_Normal_FreezeReset_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  FActionManager->Register(action);
  FActionManager->Freeze(kAction);
  RunWith(0);
  AssertRuns(*action, 0);
  // Lifts the freeze without an Unfreeze call, and the next run counts again.
  FActionManager->FreezeReset(kAction);
  RunWith(0);
  AssertRuns(*action, 1);
}

void TActionManagerTestCase::RunAction_Normal_IsFreeze_ReturnTrue() {
  Init();
  FActionManager->Register(NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                     std::make_unique<TFreezeStrategy::TNormal>()));
  FActionManager->Freeze(kAction);
  AssertTrue(FActionManager->IsFreeze(kAction));
}

void TActionManagerTestCase::RunAction_Normal_SubscribeRun_ReturnTrue() {
  Init();
  FActionManager->Register(NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                     std::make_unique<TFreezeStrategy::TNormal>()));
  // Must come before the run, which is the one that delivers the 7 and this text.
  SubscribeWithText(ACTION_RUN, "ACTION_RUN");
  RunWith(7);
  AssertReceivedValue(7);
  AssertReceivedText("ACTION_RUN");
}

void TActionManagerTestCase::RunAction_Once_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TOnce>(),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  FActionManager->Register(action);
  RunWith(0);
  // The action is gone after its first run; this run finds nothing.
  RunWith(-2);
  // Reading the count is still valid after the removal, because the fixture owns the action.
  AssertRuns(*action, 1);
}

void TActionManagerTestCase::RunAction_Once_SubscribeDelete_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TOnce>(),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  FActionManager->Register(action);
  SubscribeWithText(ACTION_RUN, "ACTION_RUN");
  SubscribeWithText(ACTION_DELETE, "ACTION_DELETE");
  // A finishing run notifies ACTION_RUN, then ACTION_DELETE: the second text is the one left.
  RunWith(11);
  RunWith(-4);
  AssertRuns(*action, 1);
  // Value and text come from the same last notification, so ACTION_DELETE carries the data of the
  // finishing run. Had the run with -4 notified anyone, it would have replaced the 11.
  AssertReceivedValue(11);
  AssertReceivedText("ACTION_DELETE");
}

void TActionManagerTestCase::RunAction_Times_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TTimes>(2),
                                  std::make_unique<TFreezeStrategy::TNormal>());
  FActionManager->Register(action);
  // Subscribes without a text; this test reads only the data.
  FActionManager->Subscribe(
      kAction, ACTION_RUN,
      [this](TAnyValue* AData, TAnyValue* AdditionalData) { ActionNotify(AData, AdditionalData); },
      nullptr);
  RunWith(0);
  // The last run: it notifies ACTION_RUN, then the action is removed.
  RunWith(-1);
  RunWith(-2);
  // Of the runs with 0, -1 and -2 the first two are carried out, so -1 is the last value delivered
  // and the count stops at 2.
  AssertReceivedValue(-1);
  AssertRuns(*action, 2);
}

void TActionManagerTestCase::RunAction_Normal_FreezeNone_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                  std::make_unique<TFreezeStrategy::TNone>());
  FActionManager->Register(action);
  FActionManager->Freeze(kAction);
  RunWith(0);
  // With TNone the Freeze call has no effect on the run.
  AssertRuns(*action, 1);
}

void TActionManagerTestCase::RunAction_Normal_FreezeTimes_ReturnTrue() {
  Init();
  TTestAction* action = NewAction(std::make_unique<TRunStrategy::TNormal>(),
                                  std::make_unique<TFreezeStrategy::TTimes>());
  FActionManager->Register(action);
  FActionManager->Freeze(kAction);
  FActionManager->Freeze(kAction);
  // TTimes counts its freezes: two Freeze calls less one Unfreeze leave one, so the next run is
  // still refused. Only the second Unfreeze lets a run through.
  FActionManager->Unfreeze(kAction);
  RunWith(0);
  AssertRuns(*action, 0);
  FActionManager->Unfreeze(kAction);
  RunWith(0);
  AssertRuns(*action, 1);
}

}  // namespace orvane
