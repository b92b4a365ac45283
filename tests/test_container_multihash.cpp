/*
 * Tests a multi-hash that keeps one ordered list of values under each key, through
 * single-behaviour cases first and then random operations compared with a standard-library model.
 * The lists are shared state: lookups of a stored key lend the list inside the table, so a change
 * made through the pointer shows in later lookups, while SearchDefault on an absent key answers a
 * separate list that the result owns. Two process-wide values support the cases: a count of raised
 * exceptions, and a switch for failing allocations that a test must set back to zero before it
 * goes on.
 */
#include "container.multihash.hpp"

#include <gtest/gtest.h>

#include "support/counted.hpp"
#include "support/id_hash.hpp"
#include "support/nothrow_allocation.hpp"

#include <dlfcn.h>

#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

// Every C++ throw allocates its exception object through __cxa_allocate_exception; counting
// the calls tells whether an operation raised internally, even when it caught its own
// exception.
namespace {
// A running total that is never reset, so a test has to save it first and compare differences. It
// is a plain int and fits only tests that throw on one thread.
int gThrows = 0;
}

// Takes the place of the runtime's function of the same name by symbol interposition, so throws
// bound to this definition pass through here. It must hand back real storage from the runtime,
// since the exception object is built in it.
extern "C" void* __cxa_allocate_exception(std::size_t ASize) noexcept {
  using TAllocate = void* (*)(std::size_t);
  // RTLD_NEXT looks for the definition after this one in the search order; a plain lookup by name
  // could find this function again and recurse without end. Being static, the lookup runs once, on
  // the first throw.
  static const auto next =
      reinterpret_cast<TAllocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  ++gThrows;
  return next(ASize);
}

using orvane::test::gFailNothrowAllocations;

namespace {

using namespace orvane;

using test::HashID;
// Leaves just eight possible hash values, 0 to 7, so different keys collide on purpose: 1, 9 and
// 17 all hash to 1. This makes the key comparison decide which entry is meant.
LongWord HashLowBits(LongWord Key) {
  return Key & 0x7;
}

using TIntMultiHash =
    TMultiHash<LongWord, LongInt, TCompareFunctorLongWord, TCompareFunctorInteger>;
using TIntList = TIntMultiHash::TValueList;

std::vector<LongInt> Values(const TIntList& AList) {
  return std::vector<LongInt>(AList.begin(), AList.end());
}

// The values by the list's own for-each protocol.
std::vector<LongInt> ValuesByEnumerator(TIntList& AList) {
  // The enumerator starts before the first element, so MoveNext has to answer true before
  // GetCurrent is read; an empty list ends the loop at once.
  std::vector<LongInt> values;
  for (auto it = AList.GetEnumerator(); it.MoveNext();)
    values.push_back(it.GetCurrent());
  return values;
}

TEST(MultiHash, NewMultiHashIsEmpty) {
  TIntMultiHash map(HashID);
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.NumEntries(), 0u);
  EXPECT_FALSE(map.Remove(1));
  EXPECT_EQ(map.Find(1), nullptr);
  EXPECT_FALSE(map.GetEnumerator().MoveNext());
  EXPECT_FALSE(map.FirstEntry().HasValue());
  EXPECT_TRUE(map.begin() == map.end());
  try {
    (void)map.Search(1);
    ADD_FAILURE() << "no exception";
  } catch (const EKeyNotExistsException& e) {
    EXPECT_STREQ(e.what(), "Key not exists.");
  }
  // The same lookups through a const reference, which compiles only while they can be called on a
  // const multi-hash.
  const TIntMultiHash& view = map;
  EXPECT_THROW((void)view.Search(1), EKeyNotExistsException);
  EXPECT_EQ(view.Find(1), nullptr);
}

TEST(MultiHash, InsertKeepsOrderAndDuplicatesInOneSharedList) {
  TIntMultiHash map(HashID);
  for (LongInt v : {3, 1, 2, 1})
    EXPECT_TRUE(map.Insert(7, v));
  // Four values under one key count as one entry: NumEntries counts keys, not values.
  EXPECT_EQ(map.NumEntries(), 1u);
  TIntList* first = map.Search(7);
  TIntList* second = map.Search(7);
  EXPECT_EQ(first, second);
  EXPECT_EQ(map.Find(7), first);
  EXPECT_EQ(ValuesByEnumerator(*first), (std::vector<LongInt>{3, 1, 2, 1}));
  // A change through the lent list is what the next reader sees.
  first->Append(9);
  EXPECT_EQ(Values(*map.Search(7)), (std::vector<LongInt>{3, 1, 2, 1, 9}));
  const TIntMultiHash& view = map;
  EXPECT_EQ(view.Search(7), first);
}

TEST(MultiHash, EachKeyHoldsOnlyItsOwnValues) {
  TIntMultiHash map(HashLowBits);  // 1 and 9 share a chain
  EXPECT_TRUE(map.Insert(1, 10));
  EXPECT_TRUE(map.Insert(9, 90));
  EXPECT_TRUE(map.Insert(1, 11));
  EXPECT_TRUE(map.Insert(9, 91));
  EXPECT_EQ(map.NumEntries(), 2u);
  EXPECT_EQ(Values(*map.Search(1)), (std::vector<LongInt>{10, 11}));
  EXPECT_EQ(Values(*map.Search(9)), (std::vector<LongInt>{90, 91}));
  EXPECT_NE(map.Search(1), map.Search(9));
}

TEST(MultiHash, SearchDefaultOfAnAbsentKeyAnswersANewOwnedList) {
  TIntMultiHash map(HashID);
  EXPECT_TRUE(map.Insert(1, 10));
  auto a = map.SearchDefault(2, 42);
  auto b = map.SearchDefault(2, 42);
  EXPECT_TRUE(a.IsOwned());
  EXPECT_TRUE(b.IsOwned());
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(Values(*a), (std::vector<LongInt>{42}));
  EXPECT_EQ(a->Length(), 1u);
  // Asking for key 2 twice stored nothing, so only key 1 is counted and a plain Search for 2 still
  // throws.
  EXPECT_EQ(map.NumEntries(), 1u);
  EXPECT_THROW((void)map.Search(2), EKeyNotExistsException);
  // The caller may take the new list over; then the result no longer holds it.
  TIntList* raw = a.Get();
  std::unique_ptr<TIntList> taken = a.Release();
  EXPECT_EQ(taken.get(), raw);
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_FALSE(a.IsOwned());
}

TEST(MultiHash, SearchResultsMoveButNeverCopy) {
  static_assert(!std::is_copy_constructible_v<TIntMultiHash::TSearchResult>);
  static_assert(!std::is_copy_assignable_v<TIntMultiHash::TSearchResult>);
  static_assert(std::is_nothrow_move_constructible_v<TIntMultiHash::TSearchResult>);
  TIntMultiHash map(HashID);
  EXPECT_TRUE(map.Insert(1, 10));
  auto owned = map.SearchDefault(2, 5);
  TIntList* list = owned.Get();
  auto moved = std::move(owned);
  EXPECT_EQ(moved.Get(), list);
  EXPECT_TRUE(moved.IsOwned());
  EXPECT_EQ(owned.Get(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state
  EXPECT_FALSE(owned.IsOwned());
  // Key 1 is stored, so the default 0 goes unused and the result is a loan. After the assignment
  // below, the pointer kept in list refers to a freed list and must not be read.
  auto lent = map.SearchDefault(1, 0);
  moved = std::move(lent);  // frees the new list, takes over the loan
  EXPECT_EQ(moved.Get(), map.Search(1));
  EXPECT_FALSE(moved.IsOwned());
  EXPECT_EQ(map.Search(1)->Length(), 1u);
}

TEST(MultiHash, SearchDefaultOfAStoredKeyLendsTheStoredList) {
  TIntMultiHash map(HashID);
  EXPECT_TRUE(map.Insert(5, 50));
  EXPECT_TRUE(map.Insert(5, 51));
  auto lent = map.SearchDefault(5, 99);
  EXPECT_FALSE(lent.IsOwned());
  EXPECT_EQ(lent.Get(), map.Search(5));
  EXPECT_EQ(Values(*lent), (std::vector<LongInt>{50, 51}));
  // Release never hands out the stored list.
  EXPECT_EQ(lent.Release(), nullptr);
  // Releasing a loan leaves it in place, unlike releasing an owned list, after which Get answers
  // null.
  EXPECT_EQ(lent.Get(), map.Search(5));
  EXPECT_EQ(map.Search(5)->Length(), 2u);
}

TEST(MultiHash, RemoveDropsTheKeyAndALaterInsertStartsAfresh) {
  TIntMultiHash map(HashID);
  EXPECT_TRUE(map.Insert(3, 1));
  EXPECT_TRUE(map.Insert(3, 2));
  EXPECT_TRUE(map.Insert(4, 7));
  EXPECT_TRUE(map.Remove(3));
  EXPECT_THROW((void)map.Search(3), EKeyNotExistsException);
  EXPECT_EQ(map.Find(3), nullptr);
  EXPECT_FALSE(map.Remove(3));
  EXPECT_EQ(map.NumEntries(), 1u);
  EXPECT_TRUE(map.Insert(3, 5));
  EXPECT_EQ(Values(*map.Search(3)), (std::vector<LongInt>{5}));
  EXPECT_EQ(Values(*map.Search(4)), (std::vector<LongInt>{7}));
}

TEST(MultiHash, AnEmptiedListKeepsItsKey) {
  TIntMultiHash map(HashID);
  EXPECT_TRUE(map.Insert(8, 1));
  map.Search(8)->Clear();
  EXPECT_EQ(map.NumEntries(), 1u);
  EXPECT_TRUE(map.Search(8)->IsEmpty());
  EXPECT_TRUE(map.Insert(8, 2));
  EXPECT_EQ(Values(*map.Search(8)), (std::vector<LongInt>{2}));
}

TEST(MultiHash, EnumerationAnswersEachKeyWithItsStoredList) {
  TIntMultiHash map(HashID);
  // The model is a sorted map, and what is enumerated goes into sorted maps as well, so this test
  // asks for no particular enumeration order.
  const std::map<LongWord, std::vector<LongInt>> expected = {
      {2, {20, 21}}, {0, {1}}, {194, {3, 3, 3}}};
  for (const auto& [key, values] : expected)
    for (LongInt v : values)
      EXPECT_TRUE(map.Insert(key, v));
  std::map<LongWord, TIntList*> seen;
  for (auto it = map.GetEnumerator(); it.MoveNext();) {
    TPair<LongWord, TIntList*> pair = it.GetCurrent();
    // emplace reports false for a key already present, so a key enumerated twice fails here.
    EXPECT_TRUE(seen.emplace(pair.First(), pair.Second()).second);
  }
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [key, list] : seen) {
    EXPECT_EQ(list, map.Search(key)) << key;
    EXPECT_EQ(Values(*list), expected.at(key)) << key;
  }
  std::map<LongWord, TIntList*> ranged;
  for (const auto& pair : map)
    ranged.emplace(pair.First(), pair.Second());
  EXPECT_EQ(ranged, seen);
}

TEST(MultiHash, AbsentKeysAreFoundOutWithoutRaising) {
  TIntMultiHash map(HashID);
  THashTable<LongWord, LongInt, TCompareFunctorLongWord> table(HashID);
  // Stored keys run from 0 to 499 and the keys asked for from 1000 to 1499, so each lookup and
  // removal of k + 1000 in the loop is a genuine miss.
  const int before = gThrows;
  for (LongWord k = 0; k < 500; ++k) {
    EXPECT_TRUE(map.Insert(k, 1));  // a new key each time
    EXPECT_TRUE(map.Insert(k, 2));
    auto result = map.SearchDefault(k + 1000, 0);
    EXPECT_TRUE(result.IsOwned());
    EXPECT_EQ(map.Find(k + 1000), nullptr);
    EXPECT_TRUE(table.Insert(k, 1));
    EXPECT_EQ(table.SearchDefault(k + 1000, -1), -1);
    EXPECT_EQ(table.Find(k + 1000), nullptr);
    EXPECT_FALSE(table.Remove(k + 1000));
  }
  EXPECT_EQ(gThrows, before);
  // The counter does see a throw, so the figure above means something.
  EXPECT_THROW((void)map.Search(5000), EKeyNotExistsException);
  EXPECT_EQ(gThrows, before + 1);
  EXPECT_EQ(map.NumEntries(), 500u);
}

// A value type that counts its live instances.
using Counted = test::TCounted;

TEST(MultiHash, FailedGrowthStoresNothingAndFreesTheNewList) {
  using TCountedMultiHash =
      TMultiHash<LongWord, Counted, TCompareFunctorLongWord, TUnsortableFunctor<Counted>>;
  TCountedMultiHash map(HashID);
  const Counted value;
  for (LongWord k = 0; k < 65; ++k)
    ASSERT_TRUE(map.Insert(k, value));
  // Taken after the 65 inserts, so it covers the stored copies and the local value. The test
  // relies on the next new key, 65, being the one whose insert needs the failing allocation.
  const long live = Counted::Live;
  gFailNothrowAllocations = 1;
  EXPECT_FALSE(map.Insert(65, value));
  gFailNothrowAllocations = 0;
  EXPECT_EQ(Counted::Live, live);  // the list made for it, and its copy, are gone
  EXPECT_EQ(map.NumEntries(), 65u);
  EXPECT_EQ(map.Find(65), nullptr);
  // Appending under a stored key needs no growth.
  gFailNothrowAllocations = 1;
  EXPECT_TRUE(map.Insert(3, value));
  gFailNothrowAllocations = 0;
  EXPECT_EQ(map.Search(3)->Length(), 2u);
  // The same insert succeeds once allocations work again, which shows that the failed attempt left
  // the table usable.
  EXPECT_TRUE(map.Insert(65, value));
  EXPECT_EQ(map.NumEntries(), 66u);
}

TEST(MultiHashOwnership, ListsAndValueCopiesEndWithTheMultiHash) {
  std::vector<std::unique_ptr<Counted>> objects;
  for (int i = 0; i < 100; ++i)
    objects.push_back(std::make_unique<Counted>(i));
  // The 100 source objects are already alive and included, so later differences count only the
  // copies held by the by-value multi-hash; stored pointers add none.
  const long before = Counted::Live;
  {
    TMultiHash<LongWord, Counted, TCompareFunctorLongWord, TUnsortableFunctor<Counted>> by_value(
        HashID);
    TMultiHash<LongWord, Counted*, TCompareFunctorLongWord, TUnsortableFunctor<Counted*>>
        by_pointer(HashID);
    for (LongWord k = 0; k < 300; ++k) {
      EXPECT_TRUE(by_value.Insert(k % 70, *objects[k % 100]));
      EXPECT_TRUE(by_pointer.Insert(k % 70, objects[k % 100].get()));
    }
    EXPECT_EQ(Counted::Live - before, 300);
    by_value.Remove(0);
    by_pointer.Remove(0);
    // Key 0 received the values for k = 0, 70, 140, 210 and 280, so removing it destroys five
    // copies. Removing it from the pointer version destroys no Counted object.
    EXPECT_EQ(Counted::Live - before, 300 - 5);
  }
  EXPECT_EQ(Counted::Live, before);
  // The pointed-to objects outlive the multi-hash that held their addresses and keep their
  // contents.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(objects[i]->Key, i);
}

// ---------------------------------------------------------------------------------------------
// Differential test against std::unordered_map of std::vector.

void CheckWholeContent(TIntMultiHash& AMap,
                       const std::unordered_map<LongWord, std::vector<LongInt>>& AModel) {
  // A failed ASSERT returns from this helper alone, not from its caller.
  ASSERT_EQ(AMap.NumEntries(), AModel.size());
  ASSERT_EQ(AMap.IsEmpty(), AModel.empty());
  std::set<LongWord> keys;
  for (auto it = AMap.GetEnumerator(); it.MoveNext();) {
    const TPair<LongWord, TIntList*> pair = it.GetCurrent();
    ASSERT_TRUE(keys.insert(pair.First()).second);
    auto found = AModel.find(pair.First());
    ASSERT_NE(found, AModel.end()) << pair.First();
    ASSERT_EQ(Values(*pair.Second()), found->second) << pair.First();
    ASSERT_EQ(pair.Second(), AMap.Find(pair.First()));
  }
  // No key was repeated and each was found in the model, so equal counts prove that no model key
  // was left out.
  ASSERT_EQ(keys.size(), AModel.size());
}

void RunDifferential(TIntMultiHash::THashTableHashFunc AHash, std::uint32_t ASeed,
                     std::uint32_t AKeySpace, int AOperations) {
  TIntMultiHash map(AHash);
  std::unordered_map<LongWord, std::vector<LongInt>> model;
  // A fixed seed makes each run repeat the same sequence, so a failing step number can be
  // reproduced.
  std::mt19937 random(ASeed);
  for (int step = 0; step < AOperations; ++step) {
    const LongWord key = random() % AKeySpace;
    const LongInt value = static_cast<LongInt>(random() % 1000);
    const unsigned op = random() % 100;
    // Looked up before either side changes, so it tells whether the key was present before this
    // step. The insert branch must not use it after model[key], which may rehash and invalidate
    // the iterator.
    auto found = model.find(key);
    if (op < 40) {
      ASSERT_TRUE(map.Insert(key, value));
      model[key].push_back(value);
    } else if (op < 50) {
      ASSERT_EQ(map.Remove(key), found != model.end()) << step;
      if (found != model.end())
        model.erase(found);
    } else if (op < 65) {
      if (found == model.end()) {
        ASSERT_THROW((void)map.Search(key), EKeyNotExistsException) << step;
      } else {
        ASSERT_EQ(Values(*map.Search(key)), found->second) << step;
      }
    } else if (op < 80) {
      auto result = map.SearchDefault(key, value);
      ASSERT_EQ(result.IsOwned(), found == model.end()) << step;
      ASSERT_EQ(Values(*result),
                found == model.end() ? std::vector<LongInt>{value} : found->second);
    } else if (op < 90) {
      TIntList* list = map.Find(key);
      ASSERT_EQ(list != nullptr, found != model.end()) << step;
      // A reader changing the lent list: the change stays in the multi-hash.
      if (list && op < 85) {
        // A non-null list means found is valid too, because the assertion above has just matched
        // the two.
        list->Prepend(value);
        found->second.insert(found->second.begin(), value);
      }
    } else {
      TIntList* list = map.Find(key);
      if (list && !list->IsEmpty()) {
        // Copied out first, because Remove destroys the element it was read from. Remove drops all
        // equal values and answers how many: {3, 1, 3} loses two and leaves {1}. A list emptied
        // this way keeps its key, as the model's vector does.
        const LongInt first = *list->begin();
        const LongWord removed = list->Remove(first);
        const auto erased = std::erase(found->second, first);
        ASSERT_EQ(removed, erased);
      }
    }
    // Also catches a SearchDefault that stores its default, since the model gains no key in that
    // branch.
    ASSERT_EQ(map.NumEntries(), model.size()) << step;
    if (step % 2000 == 0)
      CheckWholeContent(map, model);
  }
  CheckWholeContent(map, model);
}

TEST(MultiHashDifferential, MatchesUnorderedMapOfVectors) {
  struct Case {
    const char* Name;
    TIntMultiHash::THashTableHashFunc Hash;
    std::uint32_t Seed, KeySpace;
    int Operations;
  };
  // Few keys give long value lists and frequent reuse of removed keys; many keys make the table
  // large; the last case puts 300 possible keys on eight hash values, up to 38 on one.
  const Case cases[] = {{"few keys", HashID, 1, 40, 20000},
                        {"many keys", HashID, 2, 8000, 40000},
                        {"long chains", HashLowBits, 3, 300, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunDifferential(c.Hash, c.Seed, c.KeySpace, c.Operations);
  }
}

// ---------------------------------------------------------------------------------------------
// The standard-looking surface and the defaults.

TEST(MultiHashSurface, DefaultsSizeEmptyAndContains) {
  TMultiHash<LongWord, LongInt> map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.size(), 0u);
  EXPECT_FALSE(map.contains(1));
  EXPECT_TRUE(map.Insert(1, 10));
  EXPECT_TRUE(map.Insert(1, 11));
  EXPECT_TRUE(map.Insert(2, 20));
  EXPECT_EQ(map.size(), map.NumEntries());
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.empty(), map.IsEmpty());
  EXPECT_TRUE(map.contains(1));
  EXPECT_FALSE(map.contains(3));
  std::vector<LongInt> values;
  for (LongInt v : *map.Search(1))
    values.push_back(v);
  EXPECT_EQ(values, (std::vector<LongInt>{10, 11}));
  std::vector<LongWord> keys;
  for (auto& [key, list] : map) {
    keys.push_back(key);
    EXPECT_EQ(list, map.Search(key));
  }
  // Here the order matters: with the default hash, key 1 has to be enumerated before key 2.
  EXPECT_EQ(keys, (std::vector<LongWord>{1, 2}));
  map.Remove(1);
  EXPECT_FALSE(map.contains(1));
  EXPECT_EQ(map.size(), 1u);
}

// The constructor itself throws, so the bad argument is reported before any key could be hashed.
TEST(MultiHashSurface, NullHashFunctionIsRefusedAsABadArgument) {
  EXPECT_THROW(TIntMultiHash(nullptr), std::invalid_argument);
}

}  // namespace
