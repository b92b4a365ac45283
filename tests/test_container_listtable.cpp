// TListTable: a key's values in insertion order, its list held in the key's hash record.
#include "container.listtable.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/counted.hpp"

namespace orvane {
namespace {

using TTable = TListTable<LongWord, LongInt>;
using TTagged =
    TListTable<LongWord, LongInt, TDefaultKeyFunctor<LongWord>, THashFunction<LongWord>, LongWord>;

template <typename TList>
std::vector<LongInt> Values(const TList& AList) {
  return std::vector<LongInt>(AList.begin(), AList.end());
}

// Steps back before it reads, so end() itself is never dereferenced and an empty list gives an
// empty vector.
template <typename TList>
std::vector<LongInt> Backwards(TList& AList) {
  std::vector<LongInt> values;
  for (auto it = AList.end(); it != AList.begin();)
    values.push_back(*--it);
  return values;
}

TEST(ListTable, KeepsEachKeysValuesInOrderWhileTheRecordsMove) {
  // Values arrive in turns over the keys; 65 keys grow the buckets, 1000 move the records
  // several times.
  for (const LongWord keys : {1u, 65u, 1000u}) {
    TTable table;
    // The rounds are the outer loop, so a key's three values arrive with appends to all the other
    // keys between them. Index 2, for instance, is stored under key 15838 and receives 20, then
    // 21, then 22.
    for (LongInt round = 0; round < 3; ++round)
      for (LongWord key = 0; key < keys; ++key)
        ASSERT_NE(table.Append(key * 7919u, static_cast<LongInt>(key) * 10 + round), nullptr);
    ASSERT_EQ(table.size(), keys);
    std::size_t walked = 0;
    for (const auto& entry : table) {
      // Stored keys are multiples of 7919, so the division recovers the index exactly: 15838 /
      // 7919 = 2, which gives base 20.
      const LongInt base = static_cast<LongInt>(entry.First() / 7919u) * 10;
      const std::vector<LongInt> expected{base, base + 1, base + 2};
      ASSERT_EQ(Values(entry.Second()), expected) << keys << " keys, key " << entry.First();
      ASSERT_EQ(Backwards(*table.Find(entry.First())),
                std::vector<LongInt>(expected.rbegin(), expected.rend()));
      ++walked;
    }
    // Together with the size check, this catches a record that the walk skips or visits twice.
    EXPECT_EQ(walked, keys);
    EXPECT_EQ(table.Find(1), nullptr);  // never stored
  }
}

TEST(ListTable, AnIteratorWalksOnAfterNewKeysMovedItsList) {
  TTable table;
  for (LongInt v = 0; v < 5; ++v)
    static_cast<void>(table.Append(3, v));
  // This pointer is used only before the growth. The list sits in a record that may move, so the
  // last check asks Find again.
  auto* list = table.Find(3);
  auto it = list->begin();
  // The end iterator is also taken before the growth, and the loop below stops only if it still
  // compares equal.
  const auto end = list->end();
  ++it;
  for (LongWord key = 100; key < 1100; ++key)
    static_cast<void>(table.Append(key, 0));
  std::vector<LongInt> rest;
  for (; it != end; ++it)
    rest.push_back(*it);
  EXPECT_EQ(rest, std::vector<LongInt>({1, 2, 3, 4}));
  EXPECT_EQ(Values(*table.Find(3)), std::vector<LongInt>({0, 1, 2, 3, 4}));
}

TEST(ListTable, EraseAnywhereKeepsTheOthersAndTheirIterators) {
  const struct {
    int Position;
    std::vector<LongInt> Left;
  } cases[] = {
      {0, {1, 2, 3}},
      {1, {0, 2, 3}},
      {3, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    TTable table;
    for (LongInt v = 0; v < 4; ++v)
      static_cast<void>(table.Append(9, v));
    auto* list = table.Find(9);
    // One iterator per entry, taken before the erase, so at[i] stands on value i.
    std::vector<TTable::TValueList::iterator> at;
    for (auto it = list->begin(); it != list->end(); ++it)
      at.push_back(it);
    const auto next = list->erase(at[c.Position]);
    EXPECT_EQ(Values(*list), c.Left) << "position " << c.Position;
    EXPECT_EQ(Backwards(*list), std::vector<LongInt>(c.Left.rbegin(), c.Left.rend()));
    EXPECT_EQ(list->size(), 3u);
    // Erasing position 3 leaves no successor, so the returned iterator must be end().
    if (c.Position + 1 < 4) {
      EXPECT_EQ(next, at[c.Position + 1]);
    } else {
      EXPECT_EQ(next, list->end());
    }
    for (int i = 0; i < 4; ++i) {
      if (i != c.Position) {
        EXPECT_EQ(*at[i], i);
      }
    }
    // Appending after the erase checks the tail link: with position 3 gone, the new value has to
    // follow 2.
    static_cast<void>(table.Append(9, 4));
    EXPECT_EQ(list->size(), 4u);
    EXPECT_EQ(*--list->end(), 4);
  }
}

TEST(ListTable, EveryValueIsCopiedOnceAndFreedOnce) {
  using test::TCounted;
  const long before = TCounted::Live;
  {
    TListTable<LongWord, TCounted> table;
    const TCounted value(1, 2);
    for (LongWord key = 0; key < 300; ++key)
      for (int i = 0; i < 3; ++i)
        static_cast<void>(table.Append(key, value));
    // The 1 is the local value; 300 keys with three copies each make the 900. Removing key 7 then
    // destroys three of them, leaving 897.
    EXPECT_EQ(TCounted::Live, before + 1 + 900);
    EXPECT_TRUE(table.Remove(7));
    EXPECT_FALSE(table.Remove(7));
    EXPECT_FALSE(table.contains(7));
    EXPECT_EQ(TCounted::Live, before + 1 + 897);
  }
  EXPECT_EQ(TCounted::Live, before);
}

// A value whose copy raises while Armed is set.
struct TFragile {
  static inline bool Armed = false;
  LongInt Value = 0;
  explicit TFragile(LongInt AValue) : Value(AValue) {}
  // Declaring this constructor suppresses the implicit move constructor, so a temporary handed to
  // Append can only be copied through here.
  TFragile(const TFragile& AOther) : Value(AOther.Value) {
    if (Armed)
      throw std::runtime_error("copy refused");
  }
  TFragile& operator=(const TFragile&) = default;
};

TEST(ListTable, AValueThatCannotBeStoredLeavesNothingBehind) {
  // For a new key the record is taken back; for a stored key its list stays as it was.
  TListTable<LongWord, TFragile> table;
  static_cast<void>(table.Append(1, TFragile(10)));
  TFragile::Armed = true;
  for (const LongWord key : {1u, 2u}) {
    // Built from an integer, not copied, so it does not raise although Armed is set; the first
    // copy is made inside Append.
    const TFragile value(20);
    EXPECT_THROW(static_cast<void>(table.Append(key, value)), std::runtime_error) << key;
  }
  // The flag is static and shared by every instance, so it must be cleared before the appends
  // below can succeed.
  TFragile::Armed = false;
  EXPECT_EQ(table.size(), 1u);
  EXPECT_FALSE(table.contains(2));
  ASSERT_EQ(table.Find(1)->size(), 1u);
  EXPECT_EQ(table.Find(1)->begin()->Value, 10);
  // The slot the failed copy was given is used again, and the lists still work.
  static_cast<void>(table.Append(2, TFragile(30)));
  static_cast<void>(table.Append(1, TFragile(11)));
  EXPECT_EQ(table.Find(2)->begin()->Value, 30);
  EXPECT_EQ((--table.Find(1)->end())->Value, 11);
}

TEST(ListTable, ASlotsTagOutlivesItsEntry) {
  TTagged table;
  auto* list = table.Append(5, 50);
  // The slot address is taken while the entry exists, because after Remove there is no list or
  // iterator left to derive it from.
  const auto slot = TTagged::TValueList::SlotOf(list->begin());
  TTagged::TValueList::TagOf(slot) = 77u;
  EXPECT_EQ(*list->At(slot), 50);
  EXPECT_TRUE(table.Remove(5));
  EXPECT_EQ(TTagged::TValueList::TagOf(slot), 77u);
}

}  // namespace
}  // namespace orvane
