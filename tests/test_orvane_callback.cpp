// TCallback, the callable the managers store: empty and non-empty callables of every kind,
// copies by value, the release of what it holds, and exceptions passed through.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvane.callback.hpp"
#include "orvane.event.hpp"

namespace orvane {
namespace {

using TIntCallback = TCallback<int(int)>;

TEST(Callback, EmptyCallbackRaisesBadFunctionCall) {
  const TIntCallback empty;
  EXPECT_FALSE(empty);
  EXPECT_THROW(empty(1), std::bad_function_call);
  const TIntCallback copy = empty;
  EXPECT_THROW(copy(1), std::bad_function_call);
}

// Callables stored in place and on the heap behave alike: called, copied by value, moved.
TEST(Callback, SmallLargeAndNonTrivialCallablesAreCopiedByValue) {
  struct TCase {
    const char* Name;
    TIntCallback Callback;  // adds its own running total to the argument
  };
  std::array<long long, 16> big{};  // does not fit in place
  TCase cases[] = {
      {"in place", [total = 0](int a) mutable { return total += a; }},
      {"large",
       [big, total = 0LL](int a) mutable { return static_cast<int>(total += a + big[3]); }},
      {"non-trivial",
       [text = std::string(40, 'x'), total = 0](int a) mutable {
         return total += a + static_cast<int>(text.size()) - 40;
       }},
  };
  for (TCase& c : cases) {
    EXPECT_TRUE(c.Callback) << c.Name;
    EXPECT_EQ(c.Callback(2), 2) << c.Name;
    TIntCallback copy = c.Callback;  // carries the state so far, then goes its own way
    EXPECT_EQ(copy(3), 5) << c.Name;
    EXPECT_EQ(c.Callback(1), 3) << c.Name;
    TIntCallback moved = std::move(copy);
    EXPECT_EQ(moved(1), 6) << c.Name;
    EXPECT_FALSE(copy) << c.Name;  // NOLINT(bugprone-use-after-move): moved-from is empty
    copy = moved;
    EXPECT_EQ(copy(1), 7) << c.Name;
    copy = cases[0].Callback;  // assigning across storage kinds
    EXPECT_EQ(copy(0), cases[0].Callback(0)) << c.Name;
    TIntCallback& alias = copy;
    copy = alias;  // self-assignment keeps the callable
    EXPECT_EQ(copy(0), cases[0].Callback(0)) << c.Name;
  }
}

TEST(Callback, ReleasesEveryCopyOfWhatItHolds) {
  auto token = std::make_shared<int>(0);
  {
    TCallback<void()> first = [token] { ++*token; };
    TCallback<void()> second = first;
    TCallback<void()> third = std::move(second);
    EXPECT_EQ(token.use_count(), 3);
    third();
    first();
    EXPECT_EQ(*token, 2);
    first = TCallback<void()>();
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
}

int Twice(int AValue) {
  return 2 * AValue;
}

TEST(Callback, NullPointersGiveAnEmptyCallbackAndFunctionsWork) {
  int (*none)(int) = nullptr;
  const TIntCallback fromNullPointer = none;
  const TIntCallback fromNullptr = nullptr;
  EXPECT_FALSE(fromNullPointer);
  EXPECT_FALSE(fromNullptr);
  EXPECT_THROW(fromNullPointer(1), std::bad_function_call);
  const TIntCallback function = &Twice;
  EXPECT_TRUE(function);
  EXPECT_EQ(function(4), 8);
}

TEST(Callback, PassesExceptionsThrough) {
  const TCallback<void(TAnyValue*)> raising = [](TAnyValue*) { throw std::runtime_error("x"); };
  EXPECT_THROW(raising(nullptr), std::runtime_error);
}

TEST(Callback, AcceptsCallablesAnsweringAValueAndDropsIt) {
  int calls = 0;
  const TCallback<void(int)> dropping = [&calls](int AValue) {
    ++calls;
    return AValue * 2;  // std::function<void(int)> drops this too
  };
  dropping(3);
  const TCallback<void(int)> byName = Twice;  // a function named directly, no address taken
  byName(1);
  const TCallback<long(int)> converting = Twice;  // the answer converts to R
  EXPECT_EQ(converting(5), 10L);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(byName);
}

// Every kind of empty callable gives an empty callback, which the managers then refuse.
TEST(Callback, EveryEmptyCallableGivesAnEmptyCallback) {
  struct TObject {
    void Method(TAnyValue*) {}
  };
  void (*nullFunction)(TAnyValue*) = nullptr;
  const std::function<void(TAnyValue*)> emptyFunction;
  const TCallback<void(TAnyValue*)> emptyCallback;
  const TCallback<int(TAnyValue*)> emptyOtherSignature;
  void (TObject::*nullMethod)(TAnyValue*) = nullptr;
  const TCallback<void(TObject*, TAnyValue*)> fromNullMethod = nullMethod;
  const std::vector<std::pair<const char*, TEventManager::TEventCallback>> cases = {
      {"null function pointer", nullFunction},
      {"empty std::function", emptyFunction},
      {"empty TCallback", emptyCallback},
      {"empty TCallback of another signature", emptyOtherSignature},
  };
  for (const auto& [name, callback] : cases) {
    EXPECT_FALSE(callback) << name;
    EXPECT_THROW(callback(nullptr), std::bad_function_call) << name;
    TEventManager manager;
    EXPECT_THROW(manager.Subscribe(0, callback), std::invalid_argument) << name;
    EXPECT_FALSE(manager.Run(0, nullptr)) << name;  // nothing was stored
  }
  EXPECT_FALSE(fromNullMethod);
  // Non-empty ones of the same kinds are kept.
  const std::function<void(TAnyValue*)> function = [](TAnyValue*) {};
  EXPECT_TRUE(TEventManager::TEventCallback(function));
  EXPECT_TRUE(TEventManager::TEventCallback([](TAnyValue*) {}));
}

}  // namespace
}  // namespace orvane
