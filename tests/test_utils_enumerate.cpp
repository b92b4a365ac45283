// The pair, the iterator bases' for-each protocol and the enumerator, over a small iterator of
// the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "utils.enumerate.hpp"
#include "utils.iterator.hpp"
#include "utils.pair.hpp"

namespace orvane {
namespace {

// A forward iterator over a vector. With AMovesOnNext it also moves itself on Next, as the
// hash table's iterator does; otherwise Next leaves it where it is, as the list's does.
template <bool AMovesOnNext>
class TVectorIterator : public TForwardIterator<int, TVectorIterator<AMovesOnNext>> {
 public:
  TVectorIterator(const std::vector<int>* AItems, std::size_t APosition)
      : FItems(AItems), FPosition(APosition) {}

  Boolean HasValue() const override { return FPosition < FItems->size(); }
  // Only asks whether an element stands at the position and moves nothing. The step is taken by
  // GetCurrent, so a loop that calls MoveNext first still starts at the first element, and calling
  // it twice skips none.
  Boolean MoveNext() const override { return HasValue(); }
  TVectorIterator Next() override {
    // At the end the position stays equal to the size, so Next on an exhausted iterator gives
    // another exhausted one.
    const std::size_t following = HasValue() ? FPosition + 1 : FPosition;
    // The returned iterator stands on the following position either way; the flag decides only
    // whether the receiver goes there too.
    if (AMovesOnNext)
      FPosition = following;
    return TVectorIterator(FItems, following);
  }
  // Starts over from position 0, wherever the receiver stands.
  TVectorIterator GetEnumerator() const override { return TVectorIterator(FItems, 0); }
  // At the end at() throws std::out_of_range instead of reading past the vector.
  int GetValue() const { return FItems->at(FPosition); }
  int GetCurrent() { return std::exchange(*this, Next()).GetValue(); }
  std::size_t Position() const { return FPosition; }

 protected:
  int DoGetValue() const override { return GetValue(); }
  int DoGetCurrent() override { return GetCurrent(); }

 private:
  // Borrowed, and shared by every copy: the vector must outlive them all.
  const std::vector<int>* FItems;
  std::size_t FPosition;
};

using TStayingIterator = TVectorIterator<false>;
using TMovingIterator = TVectorIterator<true>;

TEST(Pair, DefaultIsTheZeroKeyAndTheEmptyValue) {
  const TPair<LongWord, int*> pair;
  EXPECT_EQ(pair.First(), 0u);
  EXPECT_EQ(pair.Second(), nullptr);
}

TEST(Pair, CopyIsShallowAndOwnsNothing) {
  auto value = std::make_unique<int>(7);
  // The pair gets the bare pointer; value remains the owner and outlives both pairs.
  auto original = std::make_unique<TPair<LongWord, int*>>(3u, value.get());
  const TPair<LongWord, int*> copy(*original);
  original.reset();
  EXPECT_EQ(copy.First(), 3u);
  EXPECT_EQ(copy.Second(), value.get());
  EXPECT_EQ(*copy.Second(), 7);  // still alive after the original pair is gone
}

TEST(ForEachProtocol, DeliversEveryElementOnceInOrder) {
  const std::vector<int> items{4, 5, 6};
  std::vector<int> seen;
  // The loop needs no step of its own, since GetCurrent both reads and advances.
  for (auto it = TStayingIterator(&items, 0).GetEnumerator(); it.MoveNext();)
    seen.push_back(it.GetCurrent());
  EXPECT_EQ(seen, items);

  const std::vector<int> empty;
  // Position 0 already equals the size here, so a loop would never reach GetCurrent.
  auto it = TStayingIterator(&empty, 0).GetEnumerator();
  EXPECT_FALSE(it.MoveNext());
}

TEST(ForEachProtocol, WorksThroughTheBaseProperties) {
  const std::vector<int> items{1, 2};
  TStayingIterator it(&items, 0);
  TForwardIterator<int, TStayingIterator>& base = it;
  EXPECT_EQ(base.Value(), 1);
  // Value only looks, while Current answers the element and then steps, which is why the next
  // Value is 2.
  EXPECT_EQ(base.Current(), 1);
  EXPECT_EQ(base.Value(), 2);
}

template <typename Iterator>
class EnumeratorTest : public ::testing::Test {
 protected:
  using TEnum = TEnumerator<int, Iterator>;
  const std::vector<int> Items{10, 20, 30};
  TEnum MakeEnumerator(LongInt AStart) { return TEnum(Iterator(&Items, 0), AStart); }
};

using InnerIterators = ::testing::Types<TStayingIterator, TMovingIterator>;
// Runs each typed test below with both iterators, so the enumerator has to give the same answers
// whether or not the inner Next moves its receiver.
TYPED_TEST_SUITE(EnumeratorTest, InnerIterators);

TYPED_TEST(EnumeratorTest, NumbersElementsFromTheStartIndex) {
  auto enumerator = this->MakeEnumerator(5);
  auto it = enumerator.FirstEntry();
  std::vector<std::pair<LongInt, int>> seen;
  while (it.HasValue()) {
    // The snapshot keeps the index and value of the entry while the iterator moves on: 5 with 10,
    // then 6 with 20, then 7 with 30.
    auto snapshot = it.GetCurrent();
    seen.emplace_back(snapshot.GetIndex(), snapshot.GetValue());
  }
  const std::vector<std::pair<LongInt, int>> expected{{5, 10}, {6, 20}, {7, 30}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(it.HasValue());
  EXPECT_FALSE(it.MoveNext());
}

TYPED_TEST(EnumeratorTest, NextLeavesTheReceiverWhereItIs) {
  // The enumerator is a temporary that is gone after this line, so the entry has to work without
  // it.
  auto it = this->MakeEnumerator(0).FirstEntry();
  auto next = it.Next();
  EXPECT_EQ(it.GetIndex(), 0);
  EXPECT_EQ(it.GetValue(), 10);
  EXPECT_EQ(next.GetIndex(), 1);
  EXPECT_EQ(next.GetValue(), 20);
}

TYPED_TEST(EnumeratorTest, GetEnumeratorCopiesPositionAndIndex) {
  auto it = this->MakeEnumerator(2).FirstEntry();
  it.GetCurrent();
  auto copy = it.GetEnumerator();
  EXPECT_EQ(copy.GetIndex(), it.GetIndex());
  EXPECT_EQ(copy.GetValue(), it.GetValue());
  // Start 2 plus one step. The two comparisons above would also hold if GetCurrent had not
  // advanced.
  EXPECT_EQ(copy.GetIndex(), 3);
}

TYPED_TEST(EnumeratorTest, TwoGetCurrentCallsGiveConsecutiveSnapshots) {
  auto it = this->MakeEnumerator(0).FirstEntry();
  auto first = it.GetCurrent();
  auto second = it.GetCurrent();
  EXPECT_EQ(first.GetValue(), 10);
  EXPECT_EQ(second.GetValue(), 20);
  EXPECT_EQ(second.GetIndex(), first.GetIndex() + 1);
}

TYPED_TEST(EnumeratorTest, GetEnumeratorHandsOutTheWorkingIteratorAndKeepsTheNext) {
  auto enumerator = this->MakeEnumerator(1);
  EXPECT_TRUE(enumerator.MoveNext());
  auto handed = enumerator.GetEnumerator();
  EXPECT_EQ(handed.GetIndex(), 1);
  EXPECT_EQ(handed.GetValue(), 10);
  // Each GetEnumerator call uses up one entry, so these lines depend on their order: 10 went to
  // handed, then come 20 and 30, and nothing is left.
  EXPECT_EQ(enumerator.GetEnumerator().GetValue(), 20);
  EXPECT_EQ(enumerator.GetEnumerator().GetValue(), 30);
  EXPECT_FALSE(enumerator.MoveNext());
  // FirstEntry starts over whatever the working iterator did.
  EXPECT_EQ(enumerator.FirstEntry().GetValue(), 10);
}

}  // namespace
}  // namespace orvane
