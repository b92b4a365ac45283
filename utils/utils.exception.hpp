// The root of the library's exceptions. Every error the library raises is an orvane::Exception
// (or a class derived from it) carrying a plain message that what() returns unchanged.
// Copying an exception never throws: the message is shared, not duplicated.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace orvane {

class Exception : public std::exception {
 public:
  explicit Exception(std::string AMessage)
      : FMessage(std::make_shared<const std::string>(std::move(AMessage))) {}
  // A null pointer gives an empty message rather than undefined behaviour.
  explicit Exception(const char* AMessage)
      : FMessage(std::make_shared<const std::string>(AMessage ? AMessage : "")) {}

  // The message as given at construction.
  const char* what() const noexcept override { return FMessage->c_str(); }

 private:
  std::shared_ptr<const std::string> FMessage;
};

}  // namespace orvane
