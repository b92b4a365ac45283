/// @file
/// The two iterator interfaces that the containers' nested iterators implement, and the
/// for-each protocol they share:
///
///   for (auto it = container.GetEnumerator(); it.MoveNext();) { use(it.GetCurrent()); }
///
/// MoveNext only reports whether there is an element; GetCurrent reads it and then moves on,
/// so each element is delivered once, in order. Iterators are values: every operation that
/// answers an iterator answers a new one that the caller owns, and RAII releases it on every
/// path out of the loop.
///
/// `Iterator` is the concrete class (CRTP): Next, GetEnumerator and Prev answer it by value.
/// The element-typed reads are virtual slots behind the read-only properties Value() and
/// Current(); a concrete iterator offers its own GetValue and GetCurrent, whose types may
/// differ from the element type (the hash table's GetValue answers the mapped value, the
/// enumerator's GetCurrent answers an indexed snapshot).
#pragma once

#include "utils.types.hpp"

namespace orvane {

template <typename V, typename Iterator>
class TForwardIterator {
 public:
  using ValueType = V;

  virtual ~TForwardIterator() = default;

  // Whether the iterator stands on an element.
  virtual Boolean HasValue() const = 0;
  // An iterator on the following element (none past the last). Whether the receiver moves
  // too is the container's choice.
  virtual Iterator Next() = 0;
  // The same answer as HasValue; never moves.
  virtual Boolean MoveNext() const = 0;
  // A new iterator from which a for-each loop starts.
  virtual Iterator GetEnumerator() const = 0;

  // Read-only properties over the element-typed slots.
  V Value() const { return DoGetValue(); }
  V Current() { return DoGetCurrent(); }

 protected:
  TForwardIterator() = default;
  TForwardIterator(const TForwardIterator&) = default;
  TForwardIterator& operator=(const TForwardIterator&) = default;

  // The element the iterator stands on; it does not move.
  virtual V DoGetValue() const = 0;
  // The element the iterator stands on; then the iterator moves to the following one.
  virtual V DoGetCurrent() = 0;
};

template <typename V, typename Iterator>
class TBidirectionalIterator : public TForwardIterator<V, Iterator> {
 public:
  // An iterator on the preceding element (none before the first).
  virtual Iterator Prev() = 0;

 protected:
  TBidirectionalIterator() = default;
  TBidirectionalIterator(const TBidirectionalIterator&) = default;
  TBidirectionalIterator& operator=(const TBidirectionalIterator&) = default;
};

}  // namespace orvane
