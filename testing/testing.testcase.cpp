/*
 * Keeps an instance's test methods as name and callable pairs, in the order they were filed, and
 * finds them again by name. Entry members file their methods through FileMethod while the instance
 * is constructed; SelectTest must then succeed before RunTestMethod can call one. The detail
 * functions turn type information and parameter values into readable names.
 */
#include "testing.testcase.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace orvane::testing {

std::vector<std::string> TTestCase::TestMethodNames() const {
  std::vector<std::string> names;
  names.reserve(FMethods.size());
  for (const TMethod& method : FMethods)
    names.push_back(method.Name);
  return names;
}

// The name is stored after a match is found, so a call that throws leaves the earlier selection in
// place.
void TTestCase::SelectTest(const std::string& AName) {
  for (const TMethod& method : FMethods) {
    if (method.Name == AName) {
      FTestName = AName;
      return;
    }
  }
  throw std::invalid_argument("No test method named \"" + AName + "\".");
}

void TTestCase::RunTestMethod() {
  // The search starts at the front, so of two methods filed under one name the first runs. What
  // the method throws passes through to the caller.
  for (const TMethod& method : FMethods) {
    if (method.Name == FTestName) {
      method.Call();
      return;
    }
  }
  throw std::logic_error("No test method selected.");
}

void TTestCase::FileMethod(std::string AName, std::function<void()> ACall) {
  FMethods.push_back({std::move(AName), std::move(ACall)});
}

namespace detail {

std::string DemangledName(const std::type_info& AType) {
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so it must be released with free, not delete. On
  // failure the mangled name is returned instead.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(AType.name());
}

std::string ParameterTestName(const char* AName, std::size_t AIndex, const std::string& AValue) {
  static constexpr std::size_t kLongest = 60;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string value;
  for (const char c : AValue) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable; a line feed becomes the
    // four characters \x0A.
    if (byte < 0x20 || byte == 0x7F) {
      value += "\\x";
      value += kHex[byte >> 4];
      value += kHex[byte & 0xF];
    } else {
      value += c;
    }
  }
  // The limit counts bytes after escaping, so a value full of control characters cannot stretch
  // the name.
  if (value.size() > kLongest)
    value = value.substr(0, kLongest) + "...";
  return std::string(AName) + "/" + std::to_string(AIndex) + " (" + value + ")";
}

std::string UnqualifiedName(const std::type_info& AType) {
  std::string name = DemangledName(AType);
  // Only namespaces outside template arguments are dropped: "a::T<b::U>" gives "T<b::U>".
  std::size_t depth = 0, start = 0;
  // The last separator outside angle brackets wins: for "a::b::T" start moves to 3, then to 6,
  // leaving "T".
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<')
      ++depth;
    else if (name[i] == '>' && depth > 0)
      --depth;
    else if (depth == 0 && name.compare(i, 2, "::") == 0)
      start = i + 2;
  }
  return name.substr(start);
}

}  // namespace detail

}  // namespace orvane::testing
