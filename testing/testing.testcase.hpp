/// @file
/// The base class of a test case class.
///
/// A test is declared with one line in the class body, ORVANE_TEST(Name); the method is then
/// defined as usual, void TMyCase::Name() { ... }. Declaring it is registering it: the tests of a
/// class are listed in the order of those lines, because each line also declares a data member,
/// and data members are constructed in declaration order.
///
/// The registry makes one instance per test (TTestCase::Create, below). An instance runs its one
/// test as SetUp, the method, TearDown; the hooks do nothing unless overridden.
///
/// A data-driven test is one line too, ORVANE_TEST_P(Name, Type, value, value, ...), then
/// void TMyCase::Name(const Type& AValue) { ... }: each value is a test of its own, named
/// "Name/<index from 1> (<value as the assertions print it>)", and receives its value. A type
/// with a comma in it (std::pair<int, int>) is given through an alias, as macros split at commas.
///
/// A class may also declare static void SetUpSuite() and static void TearDownSuite(): they run
/// once per process that runs the class's tests, before the first and after the last of them
/// (TTestSession).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "testing.assert.hpp"

namespace orvane::testing {

class TTestCase;

namespace detail {

// The data member that ORVANE_TEST declares. It files the method with the instance it lives in.
class TTestMethodEntry {
 public:
  template <typename TCase>
  TTestMethodEntry(TCase* ACase, const char* AName, void (TCase::*AMethod)());
  // One test per value, named after AName, the value's index from 1 and the value.
  template <typename TCase, typename T>
  TTestMethodEntry(TCase* ACase, const char* AName, void (TCase::*AMethod)(const T&),
                   std::vector<T> AValues);

  TTestMethodEntry(const TTestMethodEntry&) = delete;
  TTestMethodEntry& operator=(const TTestMethodEntry&) = delete;
};

// The name of the data-driven test of AValue, the AIndex-th (from 1): "Name/2 ("a,b")". The
// value is cut to a readable length and its control characters escaped, so a name stays one
// line.
ORVANE_TESTING_EXPORT std::string ParameterTestName(const char* AName, std::size_t AIndex,
                                                    const std::string& AValue);

}  // namespace detail

class ORVANE_TESTING_EXPORT TTestCase : public TAssert {
 public:
  TTestCase() = default;
  virtual ~TTestCase() = default;

  // An instance is referenced by the registry and by the methods it filed; it never moves.
  TTestCase(const TTestCase&) = delete;
  TTestCase& operator=(const TTestCase&) = delete;

  virtual void SetUp() {}
  virtual void TearDown() {}

  // The names of the class's tests, in declaration order.
  std::vector<std::string> TestMethodNames() const;

  // The test this instance runs; empty until the registry picks one.
  const std::string& TestName() const noexcept { return FTestName; }

  // Selects the test this instance runs. Throws std::invalid_argument for an unknown name.
  void SelectTest(const std::string& AName);

  // Calls the selected test method only (no hooks); the runner brackets it with the hooks.
  void RunTestMethod();

 private:
  friend class detail::TTestMethodEntry;
  struct TMethod {
    std::string Name;
    std::function<void()> Call;
  };
  void FileMethod(std::string AName, std::function<void()> ACall);

  std::vector<TMethod> FMethods;
  std::string FTestName;
};

template <typename TCase>
detail::TTestMethodEntry::TTestMethodEntry(TCase* ACase, const char* AName,
                                           void (TCase::*AMethod)()) {
  static_assert(std::is_base_of_v<TTestCase, TCase>,
                "ORVANE_TEST belongs in a class derived from orvane::testing::TTestCase");
  static_cast<TTestCase*>(ACase)->FileMethod(AName, [ACase, AMethod] { (ACase->*AMethod)(); });
}

template <typename TCase, typename T>
detail::TTestMethodEntry::TTestMethodEntry(TCase* ACase, const char* AName,
                                           void (TCase::*AMethod)(const T&),
                                           std::vector<T> AValues) {
  static_assert(std::is_base_of_v<TTestCase, TCase>,
                "ORVANE_TEST_P belongs in a class derived from orvane::testing::TTestCase");
  static_assert(std::is_copy_constructible_v<T>, "each data-driven test keeps a copy of its value");
  for (std::size_t i = 0; i < AValues.size(); ++i)
    static_cast<TTestCase*>(ACase)->FileMethod(
        ParameterTestName(AName, i + 1, Describe(AValues[i])),
        [ACase, AMethod, value = AValues[i]] { (ACase->*AMethod)(value); });
}

// A class's once-per-process fixture: its static SetUpSuite and TearDownSuite, null when absent.
struct TSuiteHooks {
  void (*SetUpSuite)() = nullptr;
  void (*TearDownSuite)() = nullptr;

  bool Any() const noexcept { return SetUpSuite != nullptr || TearDownSuite != nullptr; }
  bool operator==(const TSuiteHooks&) const = default;
};

// What RegisterTest needs of a test case class: its name, a way to make an instance, and its
// suite fixture.
struct TTestCaseClass {
  std::string Name;
  std::function<std::unique_ptr<TTestCase>()> Create;
  TSuiteHooks Hooks = {};
};

namespace detail {
// The class name as the compiler knows it, demangled, without its namespaces.
ORVANE_TESTING_EXPORT std::string UnqualifiedName(const std::type_info& AType);
// The demangled name, with namespaces (for exception classes).
ORVANE_TESTING_EXPORT std::string DemangledName(const std::type_info& AType);
}  // namespace detail

template <typename TCase>
TTestCaseClass TestCaseClass() {
  static_assert(std::is_base_of_v<TTestCase, TCase>,
                "a test case class derives from orvane::testing::TTestCase");
  static_assert(std::is_default_constructible_v<TCase>,
                "the registry makes one instance per test with the default constructor");
  TTestCaseClass testCaseClass;
  testCaseClass.Name = detail::UnqualifiedName(typeid(TCase));
  testCaseClass.Create = [] { return std::make_unique<TCase>(); };
  if constexpr (requires { &TCase::SetUpSuite; }) {
    static_assert(
        requires { static_cast<void (*)()>(&TCase::SetUpSuite); },
        "SetUpSuite is a static void SetUpSuite() of the test case class");
    testCaseClass.Hooks.SetUpSuite = &TCase::SetUpSuite;
  }
  if constexpr (requires { &TCase::TearDownSuite; }) {
    static_assert(
        requires { static_cast<void (*)()>(&TCase::TearDownSuite); },
        "TearDownSuite is a static void TearDownSuite() of the test case class");
    testCaseClass.Hooks.TearDownSuite = &TCase::TearDownSuite;
  }
  return testCaseClass;
}

}  // namespace orvane::testing

// Declares the test method Name of the enclosing test case class and lists it as a test.
#define ORVANE_TEST(Name)                                                \
  void Name();                                                           \
  ::orvane::testing::detail::TTestMethodEntry orvane_test_entry_##Name { \
    this, #Name, &std::remove_reference_t<decltype(*this)>::Name         \
  }

// Declares the data-driven test method Name, void Name(const Type&), of the enclosing test case
// class and lists one test per value given after the type.
#define ORVANE_TEST_P(Name, Type, ...)                                                \
  void Name(const Type&);                                                             \
  ::orvane::testing::detail::TTestMethodEntry orvane_test_entry_##Name {              \
    this, #Name, &std::remove_reference_t<decltype(*this)>::Name, std::vector<Type> { \
      __VA_ARGS__                                                                     \
    }                                                                                 \
  }
