/// @file
/// orvane::Exception, and the library's one error policy:
///
/// - A bad argument (a null strategy, a null action, a null or empty callback, a null hash
///   function, a box read as the wrong kind through BoxCast) raises std::invalid_argument.
/// - An absent key or value raises EKeyNotExistsException ("Key not exists.") or
///   EValueNotExistsException ("Value not exists."), both orvane::Exception, where the lookup is
///   one that must find it; where a miss is an ordinary answer (Run, IsFreeze, Find, Unregister,
///   Unsubscribe) the answer is false, null or no effect instead.
/// - An allocation failure raises std::bad_alloc and changes nothing: a registration or a
///   subscription that cannot be stored is not stored, and the call says so by raising.
/// - A broken invariant or a full table raises orvane::Exception ("Impossible action state.",
///   "THashTable is full.").
/// - Whatever a user's action, callback, functor or hash function raises passes through
///   unchanged.
///
/// An orvane::Exception carries a plain message that what() returns unchanged. Copying one never
/// throws: the message is shared, not duplicated.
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
