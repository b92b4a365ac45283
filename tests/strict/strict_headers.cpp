// Every public header of the library and of the xUnit layer, in one translation unit built with
// the strictest warnings a user's project commonly turns on (-Wall -Wextra -Wpedantic
// -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Werror), by g++ and by clang++.
// Building it is most of the test: a header that warns breaks the build. Running it uses the
// managers and containers the way a user does, so that their templates are instantiated, and
// checks their answers.
#include "container.hashtable.detail.hpp"
#include "container.hashtable.hpp"
#include "container.list.hpp"
#include "container.listtable.hpp"
#include "container.multihash.hpp"
#include "container.nodepool.hpp"
#include "orvane.action.hpp"
#include "orvane.callback.hpp"
#include "orvane.concurrentevent.hpp"
#include "orvane.dispatchqueue.hpp"
#include "orvane.event.hpp"
#include "orvane.subscription.hpp"
#include "testing.assert.hpp"
#include "testing.registry.hpp"
#include "testing.run.hpp"
#include "testing.testcase.hpp"
#include "testing.textreport.hpp"
#include "utils.any.hpp"
#include "utils.enumerate.hpp"
#include "utils.exception.hpp"
#include "utils.functor.hpp"
#include "utils.iterator.hpp"
#include "utils.pair.hpp"
#include "utils.types.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace orvane;

// Total of failed checks over the whole program. Check only ever adds to it and main turns it into
// the exit status, so one failed check never hides the results of those after it.
int gFailures = 0;

// Returns whether or not the condition held, so a caller goes on after a failure. The condition is
// an ordinary argument and is evaluated in every build, which is why callers can put calls with
// side effects, such as Insert or Remove, inside it.
void Check(bool ACondition, const char* AWhat) {
  if (!ACondition) {
    std::fprintf(stderr, "strict_headers: %s\n", AWhat);
    ++gFailures;
  }
}

// Runs is a sum of the values received, not a number of runs: two runs with a box of 5 leave it at
// 10.
class TCountingAction : public TAction {
 public:
  TCountingAction(TActionID AID, std::unique_ptr<TRunStrategy::TStrategy> ARun)
      : TAction(AID, std::move(ARun), std::make_unique<TFreezeStrategy::TTimes>()) {}
  LongInt Runs = 0;

 protected:
  void RunAction(TAnyValue* AData) override {
    // Data of another type makes BoxCast give null, and the run then adds nothing.
    if (const TAny<LongInt>* box = BoxCast<LongInt>(AData))
      Runs += box->Value();
  }
};

// The strategy allows two runs. The first succeeds, the one tried while frozen is refused without
// using up the allowance, the second succeeds after Unfreeze, and the next is refused because the
// action has finished. The order of the calls is therefore part of the test.
void UseActionManager() {
  TActionManager manager;
  TCountingAction action(7, std::make_unique<TRunStrategy::TTimes>(2));
  manager.Register(&action);
  LongInt notified = 0;
  const TSubscription handle = manager.Subscribe(
      TActionID{7}, ACTION_RUN,
      [&notified](TAnyValue*, TAnyValue* AdditionalData) {
        // AdditionalData is the NoneValue handed to Subscribe below, not the box of the run, so
        // the cast fails and notified has to stay 0.
        if (BoxCast<LongInt>(AdditionalData))
          ++notified;
      },
      NoneValue);
  TAny<LongInt> box(5);
  Check(manager.Run(TActionID{7}, &box), "the action runs");
  manager.Freeze(7);
  Check(manager.IsFreeze(7), "the action is frozen");
  Check(!manager.Run(TActionID{7}, &box), "a frozen action does not run");
  manager.Unfreeze(7);
  // Runs by pointer instead of by ID, yet it counts against the same limit of two.
  Check(manager.Run(&action, &box), "the action runs by itself too");
  Check(!manager.Run(TActionID{7}, &box), "the action finished after two runs");
  Check(action.Runs == 10, "the action ran twice with 5");
  Check(notified == 0, "NoneValue is not a TAny<LongInt>");
  Check(manager.Unsubscribe(handle), "Unsubscribe of a live subscription");
}

// The first run appends "a" and then "b". After the first subscription is removed, the second run
// appends only "b", which gives "abb".
void UseEventManager() {
  TEventManager manager;
  std::string seen;
  const TSubscription first = manager.Subscribe(TEventID{0}, [&seen](TAnyValue*) { seen += "a"; });
  // The returned handle is dropped on purpose of the check: the callback must stay subscribed
  // without it, or the second run would add nothing.
  manager.Subscribe(TEventID{0}, [&seen](TAnyValue* AData) {
    if (const TAny<AnsiString>* text = BoxCast<AnsiString>(AData))
      seen += text->Value();
  });
  TAny<AnsiString> box("b");
  Check(manager.Run(TEventID{0}, &box), "the event runs");
  Check(manager.Unsubscribe(first), "the first subscription is removed");
  Check(manager.Run(TEventID{0}, &box), "the event runs again");
  Check(!manager.Run(TEventID{1}, NoneValue), "an event without subscribers");
  Check(seen == "abb", "every callback in subscription order");
}

void UseConcurrentEventManager() {
  TConcurrentEventManager manager;
  std::string seen;
  const TSubscription first = manager.Subscribe(TEventID{0}, [&seen](TAnyValue*) { seen += "a"; });
  // Declared after the manager and the string it refers to, so it is destroyed before both.
  // Unsubscribing by hand further down must still report true, since the scope has not ended yet.
  TScopedSubscription second(manager,
                             manager.Subscribe(TEventID{0}, [&seen](TAnyValue*) { seen += "b"; }));
  Check(manager.Run(TEventID{0}, NoneValue), "the event runs");
  Check(manager.UnsubscribeAndWait(first), "the first subscription is removed");
  Check(second.Unsubscribe(), "the scoped one is removed");
  Check(!manager.Run(TEventID{0}, NoneValue), "no subscribers left");
  Check(seen == "ab", "every callback in subscription order");
}

void UseDispatchQueue() {
  TEventManager events;
  TActionManager actions;
  std::string seen;
  // The three branches tell apart what arrives: text, a number, or anything else. A run posted
  // without data would show up as "-" in the result.
  events.Subscribe(TEventID{2}, [&seen](TAnyValue* AData) {
    if (const TAny<AnsiString>* text = BoxCast<AnsiString>(AData))
      seen += text->Value();
    else if (const TAny<LongInt>* number = BoxCast<LongInt>(AData))
      seen += std::to_string(number->Value());
    else
      seen += "-";
  });
  // Room for three runs: the text, the number and the action fill it, so the fourth post must be
  // refused. As that post carries no data, accepting it would also spoil the expected "x4".
  TDispatchQueue queue(3);
  Check(queue.PostEvent(events, TEventID{2}, "x"), "a literal is posted");
  Check(queue.PostEvent(events, TEventID{2}, std::make_unique<TAny<LongInt>>(4)),
        "a box is posted");
  Check(queue.PostAction(actions, TActionID{1}), "an action run is posted");
  Check(!queue.PostEvent(events, TEventID{2}), "a full queue refuses");
  // The count includes the action run, although no action was registered with that manager.
  Check(queue.Process() == 3, "Process carries out every run");
  // A timeout of zero keeps this from blocking on the empty queue.
  Check(queue.WaitAndProcess(std::chrono::milliseconds(0)) == 0, "nothing is left");
  Check(seen == "x4", "the runs in posting order");
}

void UseContainers() {
  // The tables take their hash in different ways: as a constructor argument, by default, or as a
  // template argument, so each way is instantiated.
  THashTable<TActionID, LongInt, TActionManager::TActionIDCompareFunctor> byName(HashActionID);
  THashTable<LongInt, Double> byDefault;
  THashTable<AnsiString, LongWord> byText(HashStringNoCase);
  THashTable<LongWord, LongWord, TCompareFunctorLongWord, TInlineHash<HashInteger>> inlined;
  for (LongWord k = 0; k < 100; ++k) {
    Check(byName.Insert(k, static_cast<LongInt>(k) * 2), "Insert by name");
    // The cast comes before the minus, so the negation is done in LongInt. The keys run from 0
    // down to -99, which is why 1 must be missing later.
    Check(byDefault.Insert(-static_cast<LongInt>(k), 0.5 * k), "Insert by default");
// g++ 12 reports -Wrestrict from inside libstdc++'s `"text" + std::string` once it inlines it
// at -O3 (GCC bugs 105329 and 105651): the standard library's false positive, not a warning of
// our headers. Only this statement is exempt, and only from that warning under g++.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    Check(byText.Insert("K" + std::to_string(k), k), "Insert text");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    Check(inlined.Insert(k, k), "Insert inline");
  }
  // Key 42 holds its double, 84. Key 500 was not inserted, so the fallback -1 comes back.
  Check(byName.Search(42) == 84 && byName.SearchDefault(500, -1) == -1, "Search by name");
  Check(byDefault.contains(-99) && !byDefault.contains(1), "contains");
  // The lower-case key must not be found: whichever hash is used, keys that differ in case stay
  // different.
  Check(byText.Search("K7") == 7u && !byText.contains("k7"), "HashStringNoCase by name");
  // The order matters: 3 is found, removed, then missing. The key sum below relies on this
  // removal.
  Check(*inlined.Find(3) == 3u && inlined.Remove(3) && !inlined.contains(3), "Find and Remove");
  std::size_t pairs = 0;
  for (auto it = byName.GetEnumerator(); it.MoveNext();) {
    const TPair<TActionID, LongInt> pair = it.GetCurrent();
    // Adds 1 only for a pair whose value is twice its key, so the total equals the table's size
    // only if every pair visited is right and none is left out.
    pairs += pair.Second() == static_cast<LongInt>(pair.First()) * 2;
  }
  Check(pairs == byName.size(), "the for-each protocol over a table");
  LongWord keySum = 0;
  // Keys 0 to 99 add up to 4950, less the removed 3. The term with value adds nothing and is there
  // to use the binding.
  for (const auto& [key, value] : inlined)
    keySum += key + 0 * value;
  Check(keySum == 4950u - 3u, "range-for over a table");

  TList<LongInt> list;
  for (LongInt v : {5, 3, 8, 1, 9, 2})
    Check(list.Append(v), "Append");
  list.Sort();
  Check(std::is_sorted(list.begin(), list.end()), "Sort");
  // Entries count from 0: the sorted list is 1, 2, 3, 5, 8, 9, so entry 1 is the 2. Inserting 4
  // after it makes seven entries, and the list is no longer in order.
  auto it = list.NthEntry(1);
  it.InsertNext(4);
  Check(it.GetValue() == 2 && list.Length() == 7u, "a cursor stays on its entry");
  // Remove returns how many entries it took out. What is left adds up to the 28 checked below.
  Check(list.Remove(4) == 1u && list.FindEntry(9).HasValue(), "Remove and FindEntry");
  LongInt walked = 0;
  for (auto cursor = list.GetEnumerator(); cursor.MoveNext();)
    walked += cursor.GetCurrent();
  Check(walked == 28, "the for-each protocol over a list");
  TEnumerator<LongInt, TList<LongInt>::TIterator> numbered(list.FirstEntry(), 10);
  Check(numbered.FirstEntry().GetIndex() == 10, "TEnumerator numbers from its start");

  TMultiHash<LongWord, LongInt> multi;
  for (LongWord k = 0; k < 10; ++k)
    for (LongInt v = 0; v < 3; ++v)
      Check(multi.Insert(k, v), "multi-hash Insert");
  // Ten keys with three values each: NumEntries counts the keys, not the 30 values.
  Check(multi.Search(4)->Length() == 3u && multi.NumEntries() == 10u, "multi-hash Search");
  // Key 99 is absent, so the list that comes back holds just the default value.
  Check(multi.SearchDefault(99, 1)->Length() == 1u, "multi-hash SearchDefault");
  Check(multi.Remove(4) && multi.Find(4) == nullptr, "multi-hash Remove");

  TListTable<LongWord, LongInt> lists;
  for (LongWord k = 0; k < 10; ++k)
    for (LongInt v = 0; v < 3; ++v)
      Check(lists.Append(k, v) != nullptr, "list table Append");
  Check(lists.Find(4)->Length() == 3u && lists.size() == 10u, "list table Find");
  Check(lists.Remove(4) && lists.Find(4) == nullptr, "list table Remove");

  // 0 must sort before 255, which would fail if bytes were compared as signed.
  Check(TCompareFunctorByte().Call(0, 255) == -1, "a named functor");
  Check(TDefaultCompareFunctor<AnsiString>().Call("b", "a") == 1, "a default functor");
  // Different values still compare as 0, so this functor gives no order to sort by.
  Check(TUnsortableFunctor<LongInt>().Call(1, 2) == 0, "the unsortable functor");
  Check(Currency::FromRaw(15000).Raw() == 15000, "Currency");
}

class TStrictCase : public testing::TTestCase {
 public:
  ORVANE_TEST(Passes);
  // Has to go on failing: UseTestingLayer expects exactly one failure out of two tests.
  ORVANE_TEST(Fails);
};

void TStrictCase::Passes() {
  AssertEquals(LongInt{3}, LongInt{3});
  AssertTrue(true);
}

void TStrictCase::Fails() {
  AssertEquals(AnsiString("a"), AnsiString("b"));
}

// Runs the suite in this process and writes its report to a string, so the intended failure
// reaches neither gFailures nor the console.
void UseTestingLayer() {
  testing::TTestRegistry registry;
  testing::TTestNode& suite =
      testing::RegisterTest(registry, "Strict", testing::TestCaseClass<TStrictCase>());
  std::ostringstream out;
  testing::TTextListener listener(out);
  const testing::TRunResults results = testing::RunTests(suite.Tests(), &listener);
  Check(results.RunCount() == 2 && results.FailureCount() == 1, "the xUnit layer runs a suite");
  Check(!out.str().empty(), "the text report");
}

}  // namespace

// Each function builds its own objects and they share only gFailures, so their order is free.
int main() {
  UseActionManager();
  UseEventManager();
  UseConcurrentEventManager();
  UseDispatchQueue();
  UseContainers();
  UseTestingLayer();
  if (gFailures == 0)
    std::printf("strict_headers: every check passed\n");
  return gFailures == 0 ? 0 : 1;
}
