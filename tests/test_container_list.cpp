// The linked list: links stay sound after every kind of insertion and removal, the cursor
// reads and moves as promised, the sort produces its exact (unstable) arrangement through the
// same sequence of functor calls as its reference, without deep recursion, and survives a
// failing functor, nothing leaks, and a long random run agrees with std::list.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "container.list.hpp"
#include "support/counted.hpp"

namespace orvane {
namespace {

using test::TCounted;

// Compares the keys only. Tests can make it raise after a number of calls and record the
// (first, second) ids it was called with.
class TKeyCompare : public TBinaryFunctor<TCounted, LongInt> {
 public:
  static inline long FailAfter = -1;  // calls left before it raises; negative: never
  static inline bool Record = false;
  static inline std::vector<std::pair<LongInt, LongInt>> Calls;

  static void Reset() {
    FailAfter = -1;
    Record = false;
    Calls.clear();
  }

  LongInt Call(const TCounted& AValue1, const TCounted& AValue2) const override {
    if (FailAfter == 0)
      throw std::runtime_error("comparison failed");
    if (FailAfter > 0)
      --FailAfter;
    if (Record)
      Calls.emplace_back(AValue1.Id, AValue2.Id);
    return AValue1.Key < AValue2.Key ? -1 : (AValue2.Key < AValue1.Key ? 1 : 0);
  }
};

using TCountedList = TList<TCounted, TKeyCompare>;
using TIntList = TList<LongInt, TCompareFunctorInteger>;

// Every test that uses TCounted starts and ends with no live instance.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKeyCompare::Reset();
    ASSERT_EQ(TCounted::Live, 0);
  }
  void TearDown() override {
    TKeyCompare::Reset();
    EXPECT_EQ(TCounted::Live, 0) << "an entry leaked or was freed twice";
  }
};

template <typename T, typename F>
std::vector<T> WalkForward(TList<T, F>& AList) {
  std::vector<T> values;
  for (auto it = AList.FirstEntry(); it.HasValue() && values.size() <= AList.Length();
       it = it.Next()) {
    values.push_back(it.GetValue());
  }
  return values;
}

template <typename T, typename F>
std::vector<T> WalkBackward(TList<T, F>& AList) {
  std::vector<T> values;
  for (auto it = AList.LastEntry(); it.HasValue() && values.size() <= AList.Length();
       it = it.Prev()) {
    values.push_back(it.GetValue());
  }
  std::reverse(values.begin(), values.end());
  return values;
}

// The whole content, read every way the list offers: length, both ends, the cursor both ways,
// the standard iterators both ways.
template <typename T, typename F>
void ExpectContent(TList<T, F>& AList, const std::vector<T>& AExpected) {
  EXPECT_EQ(AList.Length(), AExpected.size());
  EXPECT_EQ(AList.IsEmpty(), AExpected.empty());
  EXPECT_EQ(WalkForward(AList), AExpected) << "following Next from the first entry";
  EXPECT_EQ(WalkBackward(AList), AExpected) << "following Prev from the last entry";
  ASSERT_EQ(AList.FirstEntry().HasValue(), !AExpected.empty());
  ASSERT_EQ(AList.LastEntry().HasValue(), !AExpected.empty());
  if (!AExpected.empty()) {
    EXPECT_EQ(AList.FirstEntry().GetValue(), AExpected.front());
    EXPECT_EQ(AList.LastEntry().GetValue(), AExpected.back());
    EXPECT_FALSE(AList.FirstEntry().Prev().HasValue());
    EXPECT_FALSE(AList.LastEntry().Next().HasValue());
  }
  const TList<T, F>& view = AList;
  EXPECT_EQ(std::vector<T>(view.begin(), view.end()), AExpected);
  EXPECT_EQ(std::vector<T>(std::make_reverse_iterator(view.end()),
                           std::make_reverse_iterator(view.begin())),
            std::vector<T>(AExpected.rbegin(), AExpected.rend()));
}

TIntList::TIterator NoValue(TIntList& AList) {
  return AList.NthEntry(AList.Length());
}

// The arrangement the partition sort defines, written the obvious recursive way: the first
// entry is the pivot, the others go, in order, to the front of the less- or the more-side.
template <typename T, typename F>
std::vector<T> ModelSort(const std::vector<T>& AChain, const F& AFunctor) {
  if (AChain.size() < 2)
    return AChain;
  std::vector<T> less;
  std::vector<T> more;
  for (std::size_t i = 1; i < AChain.size(); ++i) {
    (AFunctor.Call(AChain[i], AChain[0]) < 0 ? less : more).push_back(AChain[i]);
  }
  std::reverse(less.begin(), less.end());
  std::reverse(more.begin(), more.end());
  std::vector<T> sorted = ModelSort(less, AFunctor);
  sorted.push_back(AChain[0]);
  for (const T& value : ModelSort(more, AFunctor))
    sorted.push_back(value);
  return sorted;
}

std::vector<TCounted> Items(std::initializer_list<std::pair<LongInt, LongInt>> APairs) {
  std::vector<TCounted> items;
  for (auto [key, id] : APairs)
    items.emplace_back(key, id);
  return items;
}

// ---------------------------------------------------------------------------------------------
// The exceptions

TEST_F(ListTest, ExceptionsCarryTheirMessage) {
  EXPECT_STREQ(Exception("from text").what(), "from text");
  EXPECT_STREQ(Exception(std::string("from a string")).what(), "from a string");
  EXPECT_STREQ(Exception(static_cast<const char*>(nullptr)).what(), "");
  const Exception original("shared");
  const Exception copy = original;
  EXPECT_STREQ(copy.what(), "shared");
  static_assert(std::is_base_of_v<std::exception, Exception>);
  static_assert(std::is_base_of_v<Exception, EValueNotExistsException>);
  static_assert(std::is_nothrow_copy_constructible_v<Exception>);
  EXPECT_STREQ(EValueNotExistsException().what(), "Value not exists.");
}

// ---------------------------------------------------------------------------------------------
// A new list, and the enumeration protocol

TEST_F(ListTest, NewListIsEmptyAndEveryReadOnItHasNoValue) {
  TIntList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Length(), 0u);
  EXPECT_FALSE(list.FirstEntry().HasValue());
  EXPECT_FALSE(list.LastEntry().HasValue());
  EXPECT_FALSE(list.GetEnumerator().HasValue());
  EXPECT_FALSE(list.GetEnumerator().MoveNext());
  EXPECT_FALSE(list.NthEntry(0).HasValue());
  EXPECT_EQ(list.Remove(7), 0u);
  EXPECT_TRUE(list.begin() == list.end());
  list.Sort();
  ExpectContent(list, {});
  list.Clear();
  ExpectContent(list, {});
}

TEST_F(ListTest, ForEachProtocolDeliversEachValueOnceThenRaises) {
  TList<AnsiString, TCompareFunctorString> list;
  for (const char* value : {"a", "b", "c"})
    EXPECT_TRUE(list.Append(value));

  std::vector<AnsiString> seen;
  auto it = list.GetEnumerator();
  while (it.MoveNext())
    seen.push_back(it.GetCurrent());
  EXPECT_EQ(seen, (std::vector<AnsiString>{"a", "b", "c"}));
  EXPECT_FALSE(it.MoveNext());
  EXPECT_FALSE(it.HasValue());

  try {
    it.GetCurrent();
    FAIL() << "GetCurrent past the end did not raise";
  } catch (const EValueNotExistsException& error) {
    EXPECT_STREQ(error.what(), "Value not exists.");
  }
  EXPECT_THROW((void)it.GetValue(), EValueNotExistsException);
  // Through the base classes too: the exception is an orvane::Exception and a std::exception.
  EXPECT_THROW((void)it.GetValue(), Exception);
  EXPECT_THROW(it.Value(), std::exception);
  EXPECT_FALSE(it.HasValue());
  EXPECT_EQ(list.Length(), 3u);
}

TEST_F(ListTest, BasePropertiesReadThroughTheIterator) {
  TIntList list;
  list.Append(1);
  list.Append(2);
  auto it = list.FirstEntry();
  EXPECT_EQ(it.Value(), 1);
  EXPECT_EQ(it.Current(), 1);  // reads, then moves on
  EXPECT_EQ(it.Value(), 2);
  EXPECT_EQ(it.Current(), 2);
  EXPECT_FALSE(it.HasValue());
  EXPECT_THROW(it.Current(), EValueNotExistsException);
}

TEST_F(ListTest, PrependBuildsTheReverseOrder) {
  TIntList list;
  for (LongInt value : {1, 2, 3})
    EXPECT_TRUE(list.Prepend(value));
  ExpectContent(list, {3, 2, 1});
  EXPECT_EQ(list.LastEntry().GetValue(), 1);
}

TEST_F(ListTest, AppendAndPrependMixKeepBothEnds) {
  TIntList list;
  list.Append(2);
  list.Prepend(1);
  list.Append(3);
  list.Prepend(0);
  ExpectContent(list, {0, 1, 2, 3});
}

// ---------------------------------------------------------------------------------------------
// Positions

TEST_F(ListTest, NthEntryBounds) {
  TIntList list;
  for (LongInt value : {10, 11, 12, 13})
    list.Append(value);
  struct Case {
    LongWord Index;
    bool HasValue;
    LongInt Value;
  };
  const Case cases[] = {{0, true, 10}, {1, true, 11},
                        {3, true, 13}, {4, false, 0},
                        {5, false, 0}, {std::numeric_limits<LongWord>::max(), false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    auto it = list.NthEntry(c.Index);
    ASSERT_EQ(it.HasValue(), c.HasValue);
    if (c.HasValue) {
      EXPECT_EQ(it.GetValue(), c.Value);
    }
  }
}

TEST_F(ListTest, NextAndPrevPastTheEndsHaveNoValueAndLeaveTheReceiver) {
  TIntList list;
  for (LongInt value : {1, 2, 3})
    list.Append(value);

  auto last = list.LastEntry();
  EXPECT_FALSE(last.Next().HasValue());
  EXPECT_EQ(last.GetValue(), 3);
  auto first = list.FirstEntry();
  EXPECT_FALSE(first.Prev().HasValue());
  EXPECT_EQ(first.GetValue(), 1);

  auto middle = list.NthEntry(1);
  EXPECT_EQ(middle.Next().GetValue(), 3);
  EXPECT_EQ(middle.Prev().GetValue(), 1);
  EXPECT_EQ(middle.GetEnumerator().GetValue(), 2);
  EXPECT_EQ(middle.GetValue(), 2);

  auto none = NoValue(list);
  EXPECT_FALSE(none.Next().HasValue());
  EXPECT_FALSE(none.Prev().HasValue());
  EXPECT_FALSE(none.GetEnumerator().HasValue());
}

// ---------------------------------------------------------------------------------------------
// Removal and insertion through the cursor, over several element types

template <typename T>
struct TValues;
template <>
struct TValues<LongInt> {
  using Functor = TCompareFunctorInteger;
  static LongInt Make(int AIndex) { return AIndex * 10; }
};
template <>
struct TValues<AnsiString> {
  using Functor = TCompareFunctorString;
  static AnsiString Make(int AIndex) { return "value-" + std::to_string(AIndex); }
};
template <>
struct TValues<TCounted> {
  using Functor = TKeyCompare;
  static TCounted Make(int AIndex) { return TCounted(AIndex, AIndex); }
};

template <typename T>
class ListLinks : public ListTest {
 protected:
  using Values = TValues<T>;
  using List = TList<T, typename Values::Functor>;

  static std::vector<T> Sequence(int ALength) {
    std::vector<T> values;
    for (int i = 0; i < ALength; ++i)
      values.push_back(Values::Make(i));
    return values;
  }
  static void Fill(List& AList, const std::vector<T>& AValues) {
    for (const T& value : AValues)
      AList.Append(value);
  }
};

using ElementTypes = ::testing::Types<LongInt, AnsiString, TCounted>;
TYPED_TEST_SUITE(ListLinks, ElementTypes);

// Every position of lists of one to four entries; afterwards Append and Prepend still link at
// the right ends.
TYPED_TEST(ListLinks, RemoveThroughIteratorAtEveryPosition) {
  using T = TypeParam;
  for (int length = 1; length <= 4; ++length) {
    for (int index = 0; index < length; ++index) {
      SCOPED_TRACE(::testing::Message() << "length " << length << ", removing " << index);
      typename TestFixture::List list;
      std::vector<T> expected = TestFixture::Sequence(length);
      TestFixture::Fill(list, expected);

      auto it = list.NthEntry(static_cast<LongWord>(index));
      it.Remove();
      expected.erase(expected.begin() + index);
      ExpectContent(list, expected);

      EXPECT_FALSE(it.HasValue());
      it.SetValue(TestFixture::Values::Make(99));  // does nothing
      EXPECT_THROW((void)it.GetValue(), EValueNotExistsException);
      it.Remove();  // does nothing
      ExpectContent(list, expected);

      list.Append(TestFixture::Values::Make(50));
      expected.push_back(TestFixture::Values::Make(50));
      list.Prepend(TestFixture::Values::Make(40));
      expected.insert(expected.begin(), TestFixture::Values::Make(40));
      ExpectContent(list, expected);
    }
  }
}

TYPED_TEST(ListLinks, InsertPrevAndNextAtEveryPositionKeepTheCursorOnItsEntry) {
  using T = TypeParam;
  for (bool before : {true, false}) {
    for (int length = 1; length <= 4; ++length) {
      for (int index = 0; index < length; ++index) {
        SCOPED_TRACE(::testing::Message() << (before ? "InsertPrev" : "InsertNext") << ", length "
                                          << length << ", at " << index);
        typename TestFixture::List list;
        std::vector<T> expected = TestFixture::Sequence(length);
        TestFixture::Fill(list, expected);
        const T added = TestFixture::Values::Make(77);

        auto it = list.NthEntry(static_cast<LongWord>(index));
        if (before) {
          it.InsertPrev(added);
        } else {
          it.InsertNext(added);
        }
        expected.insert(expected.begin() + index + (before ? 0 : 1), added);
        ExpectContent(list, expected);
        EXPECT_EQ(it.GetValue(), TestFixture::Values::Make(index));
        EXPECT_EQ((before ? it.Prev() : it.Next()).GetValue(), added);
      }
    }
  }
}

TYPED_TEST(ListLinks, RemovingEveryEntryLeavesAnEmptyListThatBuildsAgain) {
  typename TestFixture::List list;
  TestFixture::Fill(list, TestFixture::Sequence(3));
  while (!list.IsEmpty())
    list.LastEntry().Remove();
  ExpectContent(list, {});
  list.Append(TestFixture::Values::Make(5));
  ExpectContent(list, {TestFixture::Values::Make(5)});
}

TEST_F(ListTest, InsertWithoutCurrentEntryRaisesAndChangesNothing) {
  TCountedList list;
  list.Append(TCounted(1, 1));
  auto it = list.FirstEntry();
  it.Remove();
  for (bool before : {true, false}) {
    try {
      before ? it.InsertPrev(TCounted(2, 2)) : it.InsertNext(TCounted(2, 2));
      FAIL() << "insert without a current entry did not raise";
    } catch (const EValueNotExistsException& error) {
      EXPECT_STREQ(error.what(), "Value not exists.");
    }
  }
  ExpectContent(list, {});
  EXPECT_EQ(TCounted::Live, 0);
}

TEST_F(ListTest, SetValueOverwritesTheStoredValueInPlace) {
  TIntList list;
  for (LongInt value : {1, 2, 3})
    list.Append(value);
  auto it = list.NthEntry(1);
  it.SetValue(20);
  EXPECT_EQ(it.GetValue(), 20);
  ExpectContent(list, {1, 20, 3});
}

TEST_F(ListTest, SeveralCursorsShareTheListFields) {
  TIntList list;
  for (LongInt value : {1, 2, 3})
    list.Append(value);
  auto first = list.FirstEntry();
  auto last = list.LastEntry();
  first.Remove();
  last.InsertNext(4);
  last.Remove();
  ExpectContent(list, {2, 4});
  EXPECT_EQ(list.FirstEntry().GetValue(), 2);
}

// ---------------------------------------------------------------------------------------------
// Finding and removing by value

TEST_F(ListTest, FindEntryFindsTheFirstEqualFromTheFront) {
  TCountedList list;
  for (const TCounted& item : Items({{3, 0}, {5, 1}, {3, 2}, {5, 3}}))
    list.Append(item);
  EXPECT_EQ(list.FindEntry(TCounted(5, -1)).GetValue(), TCounted(5, 1));
  EXPECT_EQ(list.FindEntry(TCounted(3, -1)).GetValue(), TCounted(3, 0));
  EXPECT_FALSE(list.FindEntry(TCounted(4, -1)).HasValue());
}

TEST_F(ListTest, FindAndRemoveCallTheFunctorWithElementFirst) {
  TCountedList list;
  for (const TCounted& item : Items({{1, 10}, {2, 11}, {3, 12}}))
    list.Append(item);
  TKeyCompare::Record = true;

  (void)list.FindEntry(TCounted(2, -1));
  EXPECT_EQ(TKeyCompare::Calls, (std::vector<std::pair<LongInt, LongInt>>{{10, -1}, {11, -1}}));

  TKeyCompare::Calls.clear();
  EXPECT_EQ(list.Remove(TCounted(3, -1)), 1u);
  for (auto [element, searched] : TKeyCompare::Calls) {
    EXPECT_NE(element, -1);
    EXPECT_EQ(searched, -1);
  }
  EXPECT_FALSE(TKeyCompare::Calls.empty());
}

TEST_F(ListTest, RemoveByValueRemovesEveryEqualEntryAndCountsThem) {
  struct Case {
    std::vector<LongInt> Before;
    LongInt Value;
    LongWord Removed;
    std::vector<LongInt> After;
  };
  const Case cases[] = {
      {{1, 2, 1, 3, 1}, 1, 3, {2, 3}},   {{1, 1, 1}, 1, 3, {}},     {{2, 3}, 1, 0, {2, 3}},
      {{4, 5, 6}, 6, 1, {4, 5}},         {{4, 5, 6}, 4, 1, {5, 6}}, {{7}, 7, 1, {}},
      {{5, 6, 5, 6, 5}, 6, 2, {5, 5, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Before) + " removing " + std::to_string(c.Value));
    TIntList list;
    for (LongInt value : c.Before)
      list.Append(value);
    EXPECT_EQ(list.Remove(c.Value), c.Removed);
    ExpectContent(list, c.After);
  }
}

TEST_F(ListTest, RemoveByValueAcceptsAReferenceToAStoredValue) {
  TCountedList list;
  for (const TCounted& item : Items({{1, 0}, {2, 1}, {1, 2}, {1, 3}}))
    list.Append(item);
  // The searched value lives in the first entry, which is removed first.
  EXPECT_EQ(list.Remove(*list.begin()), 3u);
  ExpectContent(list, Items({{2, 1}}));
}

// A functor that raises part-way through Remove: what was removed so far is gone and freed,
// the rest is still linked, and the entry holding the searched value is not lost.
TEST_F(ListTest, RemoveByValueInterruptedByTheFunctorLeavesAValidList) {
  const std::vector<TCounted> values = Items({{1, 0}, {2, 1}, {1, 2}, {1, 3}, {2, 4}});
  for (long failAt = 0; failAt < static_cast<long>(values.size()); ++failAt) {
    SCOPED_TRACE(failAt);
    TCountedList list;
    for (const TCounted& value : values)
      list.Append(value);
    const long liveWithList = TCounted::Live;
    TKeyCompare::FailAfter = failAt;
    EXPECT_THROW(list.Remove(*list.begin()), std::runtime_error);
    TKeyCompare::FailAfter = -1;
    const long liveAfter = TCounted::Live;

    // The entries already compared, up to failAt, went when their key was 1.
    std::vector<TCounted> expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (static_cast<long>(i) >= failAt || values[i].Key != 1)
        expected.push_back(values[i]);
    }
    ExpectContent(list, expected);
    EXPECT_EQ(liveAfter, liveWithList - static_cast<long>(values.size() - expected.size()));
  }
}

TEST_F(ListTest, UnsortableFunctorFindsTheFirstAndRemovesEverything) {
  TList<AnsiString, TUnsortableFunctor<AnsiString>> list;
  for (const char* value : {"a", "b", "c", "d"})
    list.Append(value);
  auto found = list.FindEntry("zzz");
  ASSERT_TRUE(found.HasValue());
  EXPECT_EQ(found.GetValue(), "a");
  EXPECT_EQ(list.Remove("zzz"), 4u);
  ExpectContent(list, {});
  list.Append("e");
  ExpectContent(list, {"e"});
}

// ---------------------------------------------------------------------------------------------
// Sort

TEST_F(ListTest, SortOrdersIntegersAndKeepsTheTailLinked) {
  TIntList list;
  for (LongInt value : {5, 3, 8, 1, 9, 2})
    list.Append(value);
  list.Sort();
  ExpectContent(list, {1, 2, 3, 5, 8, 9});
  EXPECT_EQ(list.LastEntry().GetValue(), 9);
  list.Append(4);
  ExpectContent(list, {1, 2, 3, 5, 8, 9, 4});
}

// Arrangements that pin the partition: its instability and what an all-equal functor makes
// of the input.
TEST_F(ListTest, SortProducesTheExactArrangement) {
  {
    TCountedList list;
    for (const TCounted& item : Items({{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}}))
      list.Append(item);
    list.Sort();
    ExpectContent(list, Items({{1, 'd'}, {1, 'b'}, {2, 'a'}, {2, 'c'}}));
  }
  struct Case {
    std::vector<AnsiString> Before;
    std::vector<AnsiString> After;
  };
  const Case cases[] = {{{}, {}},
                        {{"a"}, {"a"}},
                        {{"a", "b"}, {"a", "b"}},
                        {{"a", "b", "c"}, {"a", "c", "b"}},
                        {{"a", "b", "c", "d"}, {"a", "d", "b", "c"}},
                        {{"a", "b", "c", "d", "e"}, {"a", "e", "b", "d", "c"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Before));
    TList<AnsiString, TUnsortableFunctor<AnsiString>> list;
    for (const AnsiString& value : c.Before)
      list.Append(value);
    list.Sort();
    ExpectContent(list, c.After);
  }
}

TEST_F(ListTest, SortComparesEachEntryWithThePivotElementFirst) {
  TCountedList list;
  for (const TCounted& item : Items({{4, 0}, {1, 1}, {7, 2}, {2, 3}}))
    list.Append(item);
  TKeyCompare::Record = true;
  list.Sort();
  // The first partition runs over the whole list with its first entry as the pivot.
  ASSERT_GE(TKeyCompare::Calls.size(), 3u);
  const std::vector<std::pair<LongInt, LongInt>> first(TKeyCompare::Calls.begin(),
                                                       TKeyCompare::Calls.begin() + 3);
  EXPECT_EQ(first, (std::vector<std::pair<LongInt, LongInt>>{{1, 0}, {2, 0}, {3, 0}}));
  ExpectContent(list, Items({{1, 1}, {2, 3}, {4, 0}, {7, 2}}));
}

// Random inputs with many equal keys, so that the arrangement of equal entries shows, against
// the recursive definition of the partition.
TEST_F(ListTest, SortMatchesThePartitionOnRandomInputs) {
  std::mt19937 random(20261221);
  for (int round = 0; round < 300; ++round) {
    const int length = static_cast<int>(random() % 200);
    const LongInt keys = 1 + static_cast<LongInt>(random() % 12);
    std::vector<TCounted> values;
    for (int i = 0; i < length; ++i) {
      values.emplace_back(static_cast<LongInt>(random() % keys), i);
    }
    TCountedList list;
    for (const TCounted& value : values)
      list.Append(value);
    list.Sort();
    SCOPED_TRACE(round);
    ExpectContent(list, ModelSort(values, TKeyCompare()));
  }
}

// The sort's sequence of functor calls, pinned for every kind of functor. A functor that is
// inconsistent (answers from a seeded generator) or stateful (answers that depend on how many
// calls came before) makes the arrangement depend on exactly which pairs are compared in which
// order, so the list must make the same calls, in the same order, as the reference below, and
// arrange the entries as it does.
enum class TProbeMode { Keys, Random, Stateful };

class TProbeCompare : public TBinaryFunctor<TCounted, LongInt> {
 public:
  static inline TProbeMode Mode = TProbeMode::Keys;
  static inline std::mt19937 Random;
  static inline std::vector<std::pair<LongInt, LongInt>> Calls;

  static void Start(TProbeMode AMode) {
    Mode = AMode;
    Random.seed(99);
    Calls.clear();
  }

  LongInt Call(const TCounted& AValue1, const TCounted& AValue2) const override {
    Calls.emplace_back(AValue1.Id, AValue2.Id);
    switch (Mode) {
      case TProbeMode::Random:
        return static_cast<LongInt>(Random() % 3) - 1;
      case TProbeMode::Stateful: {
        // Compares the keys, but turns the answer round on every third call.
        const LongInt order = AValue1.Key < AValue2.Key ? -1 : (AValue2.Key < AValue1.Key ? 1 : 0);
        return Calls.size() % 3 == 0 ? -order : order;
      }
      case TProbeMode::Keys:
        break;
    }
    return AValue1.Key < AValue2.Key ? -1 : (AValue2.Key < AValue1.Key ? 1 : 0);
  }
};

// The sort as it was first written: partition on the first entry, each other entry in chain
// order pushed onto the front of its side, then the shorter side sorted before the longer one
// (the less side first when they are as long).
std::vector<TCounted> ReferenceSort(const std::vector<TCounted>& AChain,
                                    const TProbeCompare& AFunctor) {
  if (AChain.size() < 2)
    return AChain;
  std::vector<TCounted> less;
  std::vector<TCounted> more;
  for (std::size_t i = 1; i < AChain.size(); ++i)
    (AFunctor.Call(AChain[i], AChain[0]) < 0 ? less : more).push_back(AChain[i]);
  std::reverse(less.begin(), less.end());
  std::reverse(more.begin(), more.end());
  std::vector<TCounted> sortedLess;
  std::vector<TCounted> sortedMore;
  if (less.size() <= more.size()) {
    sortedLess = ReferenceSort(less, AFunctor);
    sortedMore = ReferenceSort(more, AFunctor);
  } else {
    sortedMore = ReferenceSort(more, AFunctor);
    sortedLess = ReferenceSort(less, AFunctor);
  }
  sortedLess.push_back(AChain[0]);
  sortedLess.insert(sortedLess.end(), sortedMore.begin(), sortedMore.end());
  return sortedLess;
}

TEST_F(ListTest, SortMakesTheSameFunctorCallsAsTheReference) {
  std::mt19937 random(5150);
  const std::vector<std::pair<const char*, std::function<LongInt(int, int)>>> shapes = {
      {"random", [&](int, int) { return static_cast<LongInt>(random() % 1000000); }},
      {"sorted", [](int AIndex, int) { return AIndex; }},
      {"reversed", [](int AIndex, int ALength) { return ALength - AIndex; }},
      {"all equal", [](int, int) { return 7; }},
      {"many ties", [&](int, int) { return static_cast<LongInt>(random() % 3); }},
      {"organ pipe", [](int AIndex, int ALength) { return std::min(AIndex, ALength - AIndex); }},
  };
  const std::pair<TProbeMode, const char*> modes[] = {{TProbeMode::Keys, "keys"},
                                                      {TProbeMode::Random, "random answers"},
                                                      {TProbeMode::Stateful, "stateful"}};
  std::vector<int> lengths;
  for (int length = 0; length <= 40; ++length)
    lengths.push_back(length);
  // Long enough for chains far longer than anything the sort looks ahead along them.
  for (int length : {63, 64, 65, 127, 128, 129, 300, 1000, 2500, 5000, 12000, 40000})
    lengths.push_back(length);

  for (const auto& [mode, modeName] : modes) {
    for (const auto& [shapeName, key] : shapes) {
      for (int length : lengths) {
        // The quadratic shapes stay short enough for a sanitizer build.
        if (length > 1000 && std::string(shapeName) != "random")
          continue;
        SCOPED_TRACE(::testing::Message()
                     << modeName << ", " << shapeName << ", length " << length);
        std::vector<TCounted> values;
        for (int i = 0; i < length; ++i)
          values.emplace_back(key(i, length), i);

        TProbeCompare::Start(mode);
        const std::vector<TCounted> expected = ReferenceSort(values, TProbeCompare());
        const std::vector<std::pair<LongInt, LongInt>> expectedCalls = TProbeCompare::Calls;

        TList<TCounted, TProbeCompare> list;
        for (const TCounted& value : values)
          list.Append(value);
        TProbeCompare::Start(mode);
        list.Sort();
        ASSERT_EQ(TProbeCompare::Calls.size(), expectedCalls.size());
        ASSERT_TRUE(TProbeCompare::Calls == expectedCalls) << "the calls differ";
        ExpectContent(list, expected);
        if (::testing::Test::HasFailure())
          return;
      }
    }
  }
  TProbeCompare::Calls.clear();
  TProbeCompare::Calls.shrink_to_fit();
}

TEST_F(ListTest, SortKeepsCursorsOnTheirEntries) {
  TCountedList list;
  for (const TCounted& item : Items({{3, 0}, {1, 1}, {2, 2}}))
    list.Append(item);
  auto cursor = list.FirstEntry();
  list.Sort();
  EXPECT_EQ(cursor.GetValue(), TCounted(3, 0));
  EXPECT_EQ(cursor.Prev().GetValue(), TCounted(2, 2));
  EXPECT_FALSE(cursor.Next().HasValue());
  cursor.InsertNext(TCounted(4, 3));
  ExpectContent(list, Items({{1, 1}, {2, 2}, {3, 0}, {4, 3}}));
}

// Runs ABody on a thread with a stack of AStackBytes.
void RunOnSmallStack(std::size_t AStackBytes, const std::function<void()>& ABody) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, AStackBytes), 0);
  pthread_t thread;
  auto start = [](void* ABodyPointer) -> void* {
    (*static_cast<const std::function<void()>*>(ABodyPointer))();
    return nullptr;
  };
  const int created =
      pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&ABody));
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Sorted input and an all-equal functor put every entry on one side of every pivot: the
// partition nests as deep as the list is long. On a 256 KiB stack that must still work.
TEST_F(ListTest, SortOfLongDegenerateListsFitsASmallStack) {
  constexpr LongInt kLength = 20000;
  constexpr std::size_t kStack = 256 * 1024;

  TList<LongInt, TUnsortableFunctor<LongInt>> equal;
  TIntList ascending;
  TIntList descending;
  for (LongInt i = 0; i < kLength; ++i) {
    equal.Append(i);
    ascending.Append(i);
    descending.Prepend(i);
  }
  RunOnSmallStack(kStack, [&] {
    equal.Sort();
    ascending.Sort();
    descending.Sort();
  });

  // All equal: the pivot, then the rest reversed and sorted the same way, so the result
  // alternates from the front and from the back of the input.
  std::vector<LongInt> alternating;
  for (LongInt front = 0, back = kLength - 1; front <= back; ++front, --back) {
    alternating.push_back(front);
    if (front != back)
      alternating.push_back(back);
  }
  ExpectContent(equal, alternating);

  std::vector<LongInt> sorted(kLength);
  for (LongInt i = 0; i < kLength; ++i)
    sorted[i] = i;
  ExpectContent(ascending, sorted);
  ExpectContent(descending, sorted);
}

// The number of comparisons a sort of AValues makes.
long SortComparisons(const std::vector<TCounted>& AValues) {
  TCountedList probe;
  for (const TCounted& value : AValues)
    probe.Append(value);
  TKeyCompare::FailAfter = std::numeric_limits<long>::max();
  probe.Sort();
  const long comparisons = std::numeric_limits<long>::max() - TKeyCompare::FailAfter;
  TKeyCompare::FailAfter = -1;
  return comparisons;
}

// A sort whose functor raises at call AFailAt leaves a valid list holding every entry exactly
// once, makes and frees no value, keeps a cursor on its entry, and the list still sorts.
void ExpectInterruptedSortKeepsEveryEntry(const std::vector<TCounted>& AValues, long AFailAt) {
  SCOPED_TRACE(::testing::Message() << "length " << AValues.size() << ", failing call " << AFailAt);
  const std::size_t middle = AValues.size() / 2;
  TCountedList list;
  for (const TCounted& value : AValues)
    list.Append(value);
  auto cursor = list.NthEntry(static_cast<LongWord>(middle));
  const long liveWithList = TCounted::Live;

  TKeyCompare::FailAfter = AFailAt;
  EXPECT_THROW(list.Sort(), std::runtime_error);
  TKeyCompare::FailAfter = -1;
  EXPECT_EQ(TCounted::Live, liveWithList) << "a failed sort made or freed values";

  // Valid both ways, every entry once (ExpectContent compares both walks with the same
  // vector, so checking one permutation of it suffices).
  std::vector<TCounted> after = WalkForward(list);
  ExpectContent(list, after);
  std::vector<TCounted> sortedAfter = after;
  auto byId = [](const TCounted& A, const TCounted& B) { return A.Id < B.Id; };
  std::sort(sortedAfter.begin(), sortedAfter.end(), byId);
  EXPECT_EQ(sortedAfter, AValues);
  EXPECT_EQ(cursor.GetValue(), AValues[middle]);

  list.Sort();  // and it still sorts
  std::vector<TCounted> resorted = WalkForward(list);
  EXPECT_TRUE(std::is_sorted(resorted.begin(), resorted.end(),
                             [](const TCounted& A, const TCounted& B) { return A.Key < B.Key; }));
}

// A functor that raises after k comparisons, for every k a sort of the list makes.
TEST_F(ListTest, SortInterruptedByTheFunctorKeepsEveryEntry) {
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    const int length = 1 + round * 5;
    std::vector<TCounted> values;
    for (int i = 0; i < length; ++i)
      values.emplace_back(static_cast<LongInt>(random() % 6), i);
    const long comparisons = SortComparisons(values);
    for (long failAt = 0; failAt < comparisons; ++failAt)
      ExpectInterruptedSortKeepsEveryEntry(values, failAt);
  }
}

// The same for a list long enough that the sort walks its chains along jump links in the
// entries' Prev fields: a failure in the middle of such a walk, or between walks, still
// leaves every link sound.
TEST_F(ListTest, SortOfALongListInterruptedByTheFunctorKeepsEveryEntry) {
  std::mt19937 random(11);
  std::vector<TCounted> values;
  for (int i = 0; i < 20000; ++i)
    values.emplace_back(static_cast<LongInt>(random() % 1000), i);
  const long comparisons = SortComparisons(values);
  ASSERT_GT(comparisons, 200000);
  for (long failAt :
       {0L, 1L, 4095L, 10000L, 19998L, 19999L, 25000L, 60000L, 150000L, comparisons - 1})
    ExpectInterruptedSortKeepsEveryEntry(values, failAt);
}

// ---------------------------------------------------------------------------------------------
// Ownership

TEST_F(ListTest, EntriesHoldOneCopyEachAndAreFreedByEveryRemoval) {
  {
    TCountedList list;
    const TCounted kept(1, 1);
    EXPECT_EQ(TCounted::Live, 1);
    list.Append(kept);
    list.Prepend(kept);
    EXPECT_EQ(TCounted::Live, 3);
    auto it = list.FirstEntry();
    it.InsertNext(TCounted(2, 2));
    it.InsertPrev(TCounted(3, 3));
    EXPECT_EQ(TCounted::Live, 5);
    EXPECT_EQ(TCounted::Live - 1, static_cast<long>(list.Length()));

    it.Remove();
    EXPECT_EQ(TCounted::Live, 4);
    EXPECT_EQ(list.Remove(TCounted(1, 0)), 1u);
    EXPECT_EQ(TCounted::Live, 3);
    list.Sort();
    EXPECT_EQ(TCounted::Live, 3);
    list.Clear();
    EXPECT_EQ(TCounted::Live, 1);
    for (int i = 0; i < 10; ++i)
      list.Append(TCounted(i, i));
    EXPECT_EQ(TCounted::Live, 11);
  }
  // The destructor freed the ten entries and kept nothing of them.
  EXPECT_EQ(TCounted::Live, 0);
}

// A value whose copy and move can be made to raise: an insertion that fails while making its
// entry leaves the list as it was.
struct TFragile {
  static inline bool Fail = false;
  explicit TFragile(LongInt AValue) : Value(AValue) {}
  TFragile(const TFragile& AOther) : Value(AOther.Value) {
    if (Fail)
      throw std::runtime_error("copy failed");
  }
  TFragile(TFragile&& AOther) : Value(AOther.Value) {
    if (Fail)
      throw std::runtime_error("move failed");
  }
  TFragile& operator=(const TFragile&) = default;
  friend bool operator==(const TFragile&, const TFragile&) = default;
  LongInt Value;
};

class TFragileCompare : public TBinaryFunctor<TFragile, LongInt> {
 public:
  LongInt Call(const TFragile& A, const TFragile& B) const override {
    return A.Value < B.Value ? -1 : (B.Value < A.Value ? 1 : 0);
  }
};

TEST_F(ListTest, InsertionThatFailsToMakeItsEntryChangesNothing) {
  using TFragileList = TList<TFragile, TFragileCompare>;
  const std::vector<std::function<void(TFragileList&, const TFragile&)>> insertions = {
      [](TFragileList& AList, const TFragile& AValue) { AList.Append(AValue); },
      [](TFragileList& AList, const TFragile& AValue) { AList.Prepend(AValue); },
      [](TFragileList& AList, const TFragile& AValue) { AList.Append(TFragile(AValue.Value)); },
      [](TFragileList& AList, const TFragile& AValue) { AList.Prepend(TFragile(AValue.Value)); },
      [](TFragileList& AList, const TFragile& AValue) { AList.FirstEntry().InsertPrev(AValue); },
      [](TFragileList& AList, const TFragile& AValue) { AList.LastEntry().InsertNext(AValue); },
      [](TFragileList& AList, const TFragile& AValue) { AList.NthEntry(1).InsertNext(AValue); },
  };
  for (std::size_t i = 0; i < insertions.size(); ++i) {
    SCOPED_TRACE(i);
    TFragileList list;
    const std::vector<TFragile> values = {TFragile(1), TFragile(2), TFragile(3)};
    for (const TFragile& value : values)
      list.Append(value);
    TFragile::Fail = true;
    EXPECT_THROW(insertions[i](list, TFragile(9)), std::runtime_error);
    TFragile::Fail = false;
    ExpectContent(list, values);
    insertions[i](list, TFragile(9));  // and the same insertion works once the value can move
    EXPECT_EQ(list.Length(), 4u);
  }
}

TEST_F(ListTest, StoredPointersAreNeitherFreedNorOwned) {
  LongInt target = 5;
  {
    TList<LongInt*, TDefaultCompareFunctor<LongInt*>> list;
    list.Append(&target);
    list.Append(&target);
    EXPECT_EQ(list.Remove(&target), 2u);
    list.Append(&target);
  }
  EXPECT_EQ(target, 5);
}

TEST_F(ListTest, ListIsNeitherCopyableNorMovable) {
  static_assert(!std::is_copy_constructible_v<TIntList>);
  static_assert(!std::is_copy_assignable_v<TIntList>);
  static_assert(!std::is_move_constructible_v<TIntList>);
  static_assert(!std::is_move_assignable_v<TIntList>);
  // Cursors come only from a list or from another cursor.
  static_assert(!std::is_default_constructible_v<TIntList::TIterator>);
  static_assert(std::is_copy_constructible_v<TIntList::TIterator>);
}

// ---------------------------------------------------------------------------------------------
// Standard iterators

TEST_F(ListTest, StandardIteratorsReachStoredValuesWithoutCopies) {
  static_assert(std::bidirectional_iterator<TCountedList::iterator>);
  static_assert(std::bidirectional_iterator<TCountedList::const_iterator>);
  static_assert(std::is_same_v<decltype(*std::declval<TCountedList&>().begin()), TCounted&>);
  static_assert(
      std::is_same_v<decltype(*std::declval<const TCountedList&>().begin()), const TCounted&>);

  TCountedList list;
  for (const TCounted& item : Items({{1, 0}, {2, 1}, {1, 2}}))
    list.Append(item);
  const long live = TCounted::Live;
  for (TCounted& value : list)
    value.Key += 10;
  EXPECT_EQ(TCounted::Live, live);
  ExpectContent(list, Items({{11, 0}, {12, 1}, {11, 2}}));

  const TCountedList& view = list;
  EXPECT_EQ(std::count(view.begin(), view.end(), TCounted(11, 2)), 1);
  EXPECT_EQ(std::count_if(view.begin(), view.end(), [](const TCounted& A) { return A.Key == 11; }),
            2);
  EXPECT_EQ((--view.end())->Id, 2);
  TCountedList::const_iterator converted = list.begin();
  EXPECT_TRUE(converted == view.begin());
  EXPECT_EQ(&*converted, &*list.begin());
  EXPECT_EQ(std::distance(view.begin(), view.end()), 3);
}

// The notification pattern: advance before calling, then call. An entry appended during the
// call is reached exactly when the called entry was not the last one.
TEST_F(ListTest, WalkThatAdvancesBeforeEachCallSeesAppendsAfterNonLastEntries) {
  for (LongInt appendAt : {0, 1, 2}) {
    SCOPED_TRACE(appendAt);
    TIntList list;
    for (LongInt value : {0, 1, 2})
      list.Append(value);
    std::vector<LongInt> called;
    auto it = list.begin();
    while (it != list.end()) {
      LongInt& value = *it;
      ++it;
      called.push_back(value);
      if (value == appendAt)
        list.Append(100);
    }
    std::vector<LongInt> expected = {0, 1, 2};
    if (appendAt != 2)
      expected.push_back(100);
    EXPECT_EQ(called, expected);
    ExpectContent(list, {0, 1, 2, 100});
  }
}

// ---------------------------------------------------------------------------------------------
// The standard names and the default functor

// size(), empty() and contains() answer as Length, IsEmpty and FindEntry(...).HasValue() do,
// after every kind of change; contains asks the functor, so equal keys with other ids count.
TEST_F(ListTest, StandardNamesAnswerAsTheSpecifiedOnes) {
  TCountedList list;
  const std::vector<TCounted> probes = Items({{1, -1}, {2, -1}, {3, -1}, {9, -1}});
  auto expectSameAnswers = [&](const char* AStep) {
    SCOPED_TRACE(AStep);
    const TCountedList& view = list;
    EXPECT_EQ(view.size(), list.Length());
    EXPECT_EQ(view.empty(), list.IsEmpty());
    for (const TCounted& probe : probes)
      EXPECT_EQ(view.contains(probe), list.FindEntry(probe).HasValue()) << probe;
  };
  expectSameAnswers("new");
  list.Append(TCounted(2, 0));
  expectSameAnswers("one appended");
  EXPECT_TRUE(list.contains(TCounted(2, 77)));
  EXPECT_FALSE(list.contains(TCounted(3, 0)));
  list.Prepend(TCounted(3, 1));
  list.Append(TCounted(1, 2));
  expectSameAnswers("three");
  list.Sort();
  expectSameAnswers("sorted");
  EXPECT_EQ(list.Remove(TCounted(3, -1)), 1u);
  expectSameAnswers("one removed");
  list.FirstEntry().Remove();
  expectSameAnswers("removed through a cursor");
  list.Clear();
  expectSameAnswers("cleared");
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(list.empty());

  TList<AnsiString, TUnsortableFunctor<AnsiString>> unsortable;
  EXPECT_FALSE(unsortable.contains("x"));
  unsortable.Append("a");
  EXPECT_TRUE(unsortable.contains("x")) << "every value equals every other by this functor";
}

// Without a functor argument a list of a functor family's element type takes the family's
// three-way functor.
TEST_F(ListTest, ListOfAFamilyTypeDefaultsToItsCompareFunctor) {
  static_assert(std::is_same_v<TList<LongInt>, TList<LongInt, TDefaultCompareFunctor<LongInt>>>);
  static_assert(
      std::is_same_v<TList<AnsiString>, TList<AnsiString, TDefaultCompareFunctor<AnsiString>>>);
  TList<LongInt> numbers;
  for (LongInt value : {5, -3, 8, 1})
    numbers.Append(value);
  numbers.Sort();
  ExpectContent(numbers, {-3, 1, 5, 8});
  EXPECT_TRUE(numbers.contains(8));
  EXPECT_EQ(numbers.Remove(1), 1u);

  TList<AnsiString> words;
  for (const char* word : {"pear", "Apple", "fig"})
    words.Append(word);
  words.Sort();
  ExpectContent(words, {"Apple", "fig", "pear"});
  EXPECT_FALSE(words.contains("apple"));
}

// ---------------------------------------------------------------------------------------------
// A long random run against std::list

TEST_F(ListTest, RandomOperationsAgreeWithStdList) {
  std::mt19937 random(424242);
  auto draw = [&](unsigned ABound) { return static_cast<LongInt>(random() % ABound); };

  TCountedList list;
  std::list<TCounted> model;
  auto cursor = list.FirstEntry();
  auto modelCursor = model.end();  // end(): the cursor has no value
  LongInt nextId = 0;
  auto fresh = [&] { return TCounted(draw(16), nextId++); };
  auto dropCursor = [&] {
    cursor = list.NthEntry(list.Length());
    modelCursor = model.end();
  };

  for (int step = 0; step < 40000; ++step) {
    SCOPED_TRACE(step);
    // Keep the list short enough that the model's recursive sort stays cheap.
    const int operation = model.size() > 300 ? 12 : draw(15);
    switch (operation) {
      case 0:
      case 1: {
        const TCounted value = fresh();
        ASSERT_TRUE(list.Append(value));
        model.push_back(value);
        break;
      }
      case 2: {
        const TCounted value = fresh();
        ASSERT_TRUE(list.Prepend(value));
        model.push_front(value);
        break;
      }
      case 3: {
        const LongWord index = static_cast<LongWord>(draw(static_cast<unsigned>(model.size()) + 2));
        cursor = list.NthEntry(index);
        modelCursor = index < model.size() ? std::next(model.begin(), index) : model.end();
        break;
      }
      case 4: {
        const TCounted searched(draw(16), -1);
        cursor = list.FindEntry(searched);
        modelCursor = std::find_if(model.begin(), model.end(),
                                   [&](const TCounted& A) { return A.Key == searched.Key; });
        break;
      }
      case 5: {
        cursor = cursor.Next();
        if (modelCursor != model.end())
          ++modelCursor;
        break;
      }
      case 6: {
        cursor = cursor.Prev();
        if (modelCursor == model.begin()) {
          modelCursor = model.end();
        } else if (modelCursor != model.end()) {
          --modelCursor;
        }
        break;
      }
      case 7: {
        ASSERT_EQ(cursor.HasValue(), modelCursor != model.end());
        if (modelCursor == model.end()) {
          EXPECT_THROW(cursor.GetCurrent(), EValueNotExistsException);
        } else {
          ASSERT_EQ(cursor.GetCurrent(), *modelCursor);
          ++modelCursor;
        }
        break;
      }
      case 8: {
        const TCounted value = fresh();
        const bool before = draw(2) == 0;
        if (modelCursor == model.end()) {
          EXPECT_THROW(before ? cursor.InsertPrev(value) : cursor.InsertNext(value),
                       EValueNotExistsException);
        } else if (before) {
          cursor.InsertPrev(value);
          model.insert(modelCursor, value);
        } else {
          cursor.InsertNext(value);
          model.insert(std::next(modelCursor), value);
        }
        break;
      }
      case 9: {
        cursor.Remove();
        if (modelCursor != model.end())
          model.erase(modelCursor);
        modelCursor = model.end();
        break;
      }
      case 10: {
        const TCounted value = fresh();
        cursor.SetValue(value);
        if (modelCursor != model.end())
          *modelCursor = value;
        break;
      }
      case 11: {
        const TCounted searched(draw(16), -1);
        // The cursor's entry may go; a cursor on a freed entry must not be used again.
        if (modelCursor != model.end() && modelCursor->Key == searched.Key)
          dropCursor();
        const auto expected =
            model.remove_if([&](const TCounted& A) { return A.Key == searched.Key; });
        ASSERT_EQ(list.Remove(searched), expected);
        break;
      }
      case 12: {
        if (draw(4) == 0 || model.size() > 300) {
          list.Clear();
          model.clear();
          dropCursor();
          break;
        }
        const LongInt cursorId = modelCursor != model.end() ? modelCursor->Id : -1;
        list.Sort();
        const std::vector<TCounted> sorted =
            ModelSort(std::vector<TCounted>(model.begin(), model.end()), TKeyCompare());
        model.assign(sorted.begin(), sorted.end());
        modelCursor = std::find_if(model.begin(), model.end(),
                                   [&](const TCounted& A) { return A.Id == cursorId; });
        break;
      }
      case 13: {
        ASSERT_EQ(cursor.HasValue(), modelCursor != model.end());
        if (modelCursor == model.end()) {
          EXPECT_THROW((void)cursor.GetValue(), EValueNotExistsException);
        } else {
          ASSERT_EQ(cursor.GetValue(), *modelCursor);
        }
        break;
      }
      default: {
        const LongWord index = static_cast<LongWord>(draw(static_cast<unsigned>(model.size()) + 1));
        auto nth = list.NthEntry(index);
        ASSERT_EQ(nth.HasValue(), index < model.size());
        if (index < model.size()) {
          ASSERT_EQ(nth.GetValue(), *std::next(model.begin(), index));
        }
        break;
      }
    }
    ASSERT_EQ(list.Length(), model.size());
    ASSERT_EQ(list.IsEmpty(), model.empty());
    ASSERT_EQ(cursor.HasValue(), modelCursor != model.end());
    if (step % 97 == 0) {
      ExpectContent(list, std::vector<TCounted>(model.begin(), model.end()));
      if (::testing::Test::HasFailure())
        return;
    }
  }
  ExpectContent(list, std::vector<TCounted>(model.begin(), model.end()));
}

}  // namespace
}  // namespace orvane
