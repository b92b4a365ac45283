// The base class of a test case class.
//
// A test is declared with one line in the class body, ORVANE_TEST(Name); the method is then
// defined as usual, void TMyCase::Name() { ... }. Declaring it is registering it: the tests of a
// class are listed in the order of those lines, because each line also declares a data member,
// and data members are constructed in declaration order.
//
// The registry makes one instance per test (TTestCase::Create, below). An instance runs its one
// test as SetUp, the method, TearDown; the hooks do nothing unless overridden.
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

  TTestMethodEntry(const TTestMethodEntry&) = delete;
  TTestMethodEntry& operator=(const TTestMethodEntry&) = delete;
};

}  // namespace detail

class TTestCase : public TAssert {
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
  void FileMethod(const char* AName, std::function<void()> ACall);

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

// What RegisterTest needs of a test case class: its name and a way to make an instance.
struct TTestCaseClass {
  std::string Name;
  std::function<std::unique_ptr<TTestCase>()> Create;
};

namespace detail {
// The class name as the compiler knows it, demangled, without its namespaces.
std::string UnqualifiedName(const std::type_info& AType);
// The demangled name, with namespaces (for exception classes).
std::string DemangledName(const std::type_info& AType);
}  // namespace detail

template <typename TCase>
TTestCaseClass TestCaseClass() {
  static_assert(std::is_base_of_v<TTestCase, TCase>,
                "a test case class derives from orvane::testing::TTestCase");
  static_assert(std::is_default_constructible_v<TCase>,
                "the registry makes one instance per test with the default constructor");
  return {detail::UnqualifiedName(typeid(TCase)), [] { return std::make_unique<TCase>(); }};
}

}  // namespace orvane::testing

// Declares the test method Name of the enclosing test case class and lists it as a test.
#define ORVANE_TEST(Name)                                                \
  void Name();                                                           \
  ::orvane::testing::detail::TTestMethodEntry orvane_test_entry_##Name { \
    this, #Name, &std::remove_reference_t<decltype(*this)>::Name         \
  }
