/// @file
/// TEnumerator numbers the elements of a forward iterator: its nested iterator delivers a
/// running index, from a start index and growing by one per element, with each value.
///
/// `Iterator` is any concrete iterator with HasValue(), Next() and GetValue(). The wrapped
/// iterator is held by value and never released by the enumerator; a call that would move a
/// wrapped iterator that the receiver must keep (Next) works on a copy, so the receiver stays
/// where it is.
#pragma once

#include <utility>

#include "utils.iterator.hpp"
#include "utils.types.hpp"

namespace orvane {

template <typename V, typename Iterator>
class TEnumerator {
 public:
  class TIterator : public TForwardIterator<V, TIterator> {
   public:
    Boolean HasValue() const override { return FInnerIterator.HasValue(); }
    Boolean MoveNext() const override { return FInnerIterator.HasValue(); }

    // The following element with the next index; the receiver is unchanged.
    TIterator Next() override {
      Iterator inner = FInnerIterator;
      return TIterator(inner.Next(), FIndex + 1);
    }

    // An iterator with the same position and index.
    TIterator GetEnumerator() const override { return TIterator(FInnerIterator, FIndex); }

    V GetValue() const { return FInnerIterator.GetValue(); }

    // A snapshot of the current position and index; then this iterator moves on by one.
    TIterator GetCurrent() {
      TIterator snapshot(FInnerIterator, FIndex);
      FInnerIterator = FInnerIterator.Next();
      ++FIndex;
      return snapshot;
    }

    LongInt GetIndex() const noexcept { return FIndex; }

   protected:
    TIterator(Iterator AIterator, LongInt AIndex)
        : FInnerIterator(std::move(AIterator)), FIndex(AIndex) {}

    V DoGetValue() const override { return GetValue(); }
    // The element-typed read that moves: the current value, then one step on.
    V DoGetCurrent() override { return GetCurrent().GetValue(); }

    Iterator FInnerIterator;
    LongInt FIndex;

    friend class TEnumerator;
  };

  TEnumerator(Iterator AIterator, LongInt AStartIndex)
      : FStartIndex(AStartIndex),
        FBaseIterator(std::move(AIterator)),
        FIterator(FBaseIterator, AStartIndex) {}

  // Whether the working iterator stands on an element.
  Boolean MoveNext() const { return FIterator.MoveNext(); }

  // A new iterator from the first element, with the start index.
  TIterator FirstEntry() const { return TIterator(FBaseIterator, FStartIndex); }

  // Hands out the working iterator and keeps the one on the following element.
  TIterator GetEnumerator() {
    TIterator current = FIterator;
    FIterator = FIterator.Next();
    return current;
  }

 protected:
  const TIterator& GetCurrent() const noexcept { return FIterator; }

  LongInt FStartIndex;
  Iterator FBaseIterator;
  TIterator FIterator;
};

}  // namespace orvane
