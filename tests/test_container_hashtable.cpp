/*
 * Tests the chained hash table from its hash functions and prime sizes up to lookups, growth,
 * iteration, ownership and refused allocations. Small helpers read the keys out by each way of
 * walking a table, so that tests can compare whole enumeration orders. Those orders follow from
 * three rules: buckets ascend, a new key goes to the front of its chain, and growth comes before
 * an insert once a third of the buckets are taken. The allocation hooks and hash call counters are
 * process-wide, so a test takes differences or sets them itself. Random operations also run beside
 * std::unordered_map as the model.
 */
#include "container.hashtable.hpp"

#include <gtest/gtest.h>

#include "orvane.action.hpp"
#include "orvane.event.hpp"

#include "support/counted.hpp"
#include "support/id_hash.hpp"
#include "support/nothrow_allocation.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using orvane::test::gFailNothrowAllocations;
using orvane::test::gNothrowAllocations;

namespace {

using namespace orvane;

using test::HashID;
// Sixteen buckets at most: long chains, so removal and replacement walk past other keys.
LongWord HashLowBits(LongWord Key) {
  // The mask leaves 0 to 15, and a table has at least 193 buckets, so the code is the bucket: 7919
  // lands in bucket 15, together with 15, 31 and 47.
  return Key & 0xF;
}

using TIDTable = THashTable<LongWord, LongWord, TCompareFunctorLongWord>;

// The keys in enumeration order, by the for-each protocol.
template <typename Table>
auto KeysByEnumerator(const Table& ATable) {
  // The element type is GetKey's with const and reference stripped, as a vector cannot hold those.
  // FirstEntry is only named inside decltype and does not run.
  std::vector<std::decay_t<decltype(ATable.FirstEntry().GetKey())>> keys;
  // The enumerator starts on the first entry; MoveNext tells whether there is one, and GetCurrent
  // hands it out and steps on, so a turn must call GetCurrent once.
  for (auto it = ATable.GetEnumerator(); it.MoveNext();)
    keys.push_back(it.GetCurrent().First());
  return keys;
}

// The keys in enumeration order, by FirstEntry / HasValue / Next.
template <typename Table>
auto KeysByNext(const Table& ATable) {
  std::vector<std::decay_t<decltype(ATable.FirstEntry().GetKey())>> keys;
  // Next moves the iterator it is called on and answers one at the new place, so the assignment
  // stores a position already reached and skips nothing.
  for (auto it = ATable.FirstEntry(); it.HasValue(); it = it.Next())
    keys.push_back(it.GetKey());
  return keys;
}

// The keys in range-for order.
template <typename Table>
auto KeysByRange(const Table& ATable) {
  std::vector<std::decay_t<decltype(ATable.FirstEntry().GetKey())>> keys;
  // This walk goes through begin and end, and the const reference reads each pair where it is
  // stored.
  for (const auto& pair : ATable)
    keys.push_back(pair.First());
  return keys;
}

// Both ends are included: Range(1, 63) holds 63 keys. ALast must stay below the largest LongWord,
// where k would wrap to 0 and the loop go on. AFirst past ALast gives an empty list.
std::vector<LongWord> Range(LongWord AFirst, LongWord ALast) {
  std::vector<LongWord> keys;
  for (LongWord k = AFirst; k <= ALast; ++k)
    keys.push_back(k);
  return keys;
}

// A is taken by value and extended, so the caller's list stays as it was and a braced list such as
// {far, 0} can be passed.
std::vector<LongWord> Concat(std::vector<LongWord> A, const std::vector<LongWord>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// ---------------------------------------------------------------------------------------------
// Hash functions.

// An independent statement of the string hash: 64-bit arithmetic reduced at each step.
LongWord ReferenceStringHash(const std::string& AText, bool ANoCase) {
  // The empty text keeps this start value. For "a" the loop gives 5381 * 33 + 97 = 177670.
  std::uint64_t h = 5381;
  // Bytes are read as unsigned, so 0xC3 adds 195 and not a negative number where char is signed.
  for (unsigned char c : AText) {
    if (ANoCase && c >= 'A' && c <= 'Z')
      c = static_cast<unsigned char>(c - 'A' + 'a');
    // h stays below 2 to the 32nd, so h * 33 + c fits 64 bits and no carry is lost before the
    // reduction.
    h = (h * 33 + c) % (std::uint64_t{1} << 32);
  }
  return static_cast<LongWord>(h);
}

struct StringHashCase {
  std::string Text;
  LongWord Expected;
};

TEST(HashString, KnownCodes) {
  // "abc" runs 5381, 177670, 5863208, 193485963. The single zero byte gives 5381 * 33 = 177573 and
  // not 5381, so a zero counts as a character instead of ending the text.
  const StringHashCase cases[] = {
      {"", 5381},
      {"a", 177670},
      {"abc", 193485963},
      {std::string(1, '\0'), 177573},
  };
  for (const auto& c : cases) {
    // The length names the case, as one text is empty and another is a zero byte that would not
    // show in a message.
    SCOPED_TRACE("length " + std::to_string(c.Text.size()));
    EXPECT_EQ(HashString(c.Text), c.Expected);
  }
}

TEST(HashString, IsCaseSensitiveAndCountsEveryByte) {
  EXPECT_NE(HashString("abc"), HashString("abC"));
  // The length 4 is given because the constructor from a plain literal would stop at the zero
  // byte.
  std::string with_zero("ab\0c", 4);
  EXPECT_NE(HashString(with_zero), HashString("abc"));
  std::string long_text(10000, 'x');
  const LongWord base = HashString(long_text);
  // Only the last of 10000 bytes changes, and nothing is multiplied after it is added, so the two
  // codes differ by exactly 1 modulo 2 to the 32nd.
  long_text.back() = 'y';
  EXPECT_NE(HashString(long_text), base);
}

TEST(HashString, WrapsModulo2To32LikeTheReference) {
  // The fixed seed gives the same 200 texts on every run. From four characters on, 5381 * 33^4
  // alone passes 2 to the 32nd, so the longer texts do wrap.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string text(random() % 300, '\0');
    for (char& c : text)
      c = static_cast<char>(random() % 256);
    EXPECT_EQ(HashString(text), ReferenceStringHash(text, false));
  }
}

TEST(HashInteger, ReadsTheBitsAsUnsigned) {
  // A negative key gains 2 to the 32nd when read as unsigned: -1 becomes 4294967295. Both ends of
  // the signed range are tried as well.
  const std::pair<LongInt, LongWord> cases[] = {
      {0, 0u}, {1, 1u}, {-1, 4294967295u}, {INT32_MIN, 2147483648u}, {INT32_MAX, 2147483647u}};
  for (const auto& [key, expected] : cases)
    EXPECT_EQ(HashInteger(key), expected) << key;
}

TEST(HashPointer, KeepsTheLowThirtyTwoBits) {
  EXPECT_EQ(HashPointer(nullptr), 0u);
  const std::uintptr_t low = 0x12345678u;
  // The addresses below use bits from 32 upwards, so the test holds only where a pointer has 64
  // bits.
  static_assert(sizeof(std::uintptr_t) == 8);
  // Both pointers are made up and only hashed, never read through. They differ solely above bit
  // 31, which the hash drops.
  void* a = reinterpret_cast<void*>(low | (std::uintptr_t{1} << 32));
  void* b = reinterpret_cast<void*>(low | (std::uintptr_t{0xABCD} << 40));
  EXPECT_EQ(HashPointer(a), 0x12345678u);
  EXPECT_EQ(HashPointer(a), HashPointer(b));
}

// Switches the process locale for one test and puts the old one back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* AName) {
    // A null name asks for the current locale without changing it. The answer is copied at once,
    // because the next setlocale may overwrite the string it points to.
    const char* old = std::setlocale(LC_ALL, nullptr);
    FOld = old ? old : "C";
    // setlocale answers null and leaves the locale alone when it cannot set the name, which Active
    // reports so that a test can skip.
    FActive = std::setlocale(LC_ALL, AName) != nullptr;
  }
  // Runs after a skip or a failed ASSERT too, since both return from the test, so later tests see
  // the old locale.
  ~ScopedLocale() { std::setlocale(LC_ALL, FOld.c_str()); }
  bool Active() const { return FActive; }

 private:
  std::string FOld;
  bool FActive;
};

TEST(HashStringNoCase, UnderUtf8FoldsOnlyAsciiCapitals) {
  ScopedLocale locale("C.UTF-8");
  if (!locale.Active())
    GTEST_SKIP() << "C.UTF-8 locale not available";
  const StringHashCase cases[] = {
      {"", 5381}, {"abc", 193485963}, {"ABC", 193485963}, {"aBc", 193485963}};
  for (const auto& c : cases)
    EXPECT_EQ(HashStringNoCase(c.Text), c.Expected) << c.Text;
  EXPECT_EQ(HashStringNoCase("ABC"), HashString("abc"));
  // Every byte alone: A..Z fold, nothing else changes (0x80 and above are never a whole
  // UTF-8 character by themselves).
  for (int b = 0; b < 256; ++b) {
    // The count and character form makes a text of length 1 even for byte 0.
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(HashStringNoCase(one), ReferenceStringHash(one, true)) << "byte " << b;
  }
  // The accented letters are pairs of bytes from 0x80 up, which must stay as they are; only PARIS
  // changes, to paris.
  const std::string utf8 = "\xC3\x89t\xC3\xA9 \xC3\x80 PARIS";  // "Été À PARIS"
  EXPECT_EQ(HashStringNoCase(utf8), ReferenceStringHash(utf8, true));
}

TEST(HashStringNoCase, UnderTheCLocaleFoldsAsciiCapitals) {
  ScopedLocale locale("C");
  ASSERT_TRUE(locale.Active());
  // Only the ASCII half is compared here: A to Z move up by 32, so 65 becomes 97, and the other
  // bytes keep their codes.
  for (int b = 0; b < 128; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(HashStringNoCase(one), ReferenceStringHash(one, true)) << "byte " << b;
  }
  EXPECT_EQ(HashStringNoCase("Hello World"), HashString("hello world"));
}

// The library's hash functions fit tables of their key types, both by value and by const
// reference, as the table's hash function type asks.
class TPointerCompare : public TBinaryFunctor<Pointer, LongInt> {
 public:
  // A three-way answer: negative, 0 for the same address, or positive.
  LongInt Call(Pointer A, Pointer B) const override { return A < B ? -1 : (B < A ? 1 : 0); }
};

TEST(HashFunctions, FitTablesOfTheirKeyTypes) {
  THashTable<LongInt, int, TCompareFunctorInteger> by_integer(HashInteger);
  THashTable<Pointer, int, TPointerCompare> by_pointer(HashPointer);
  THashTable<AnsiString, int, TCompareFunctorString> by_string(HashString);
  THashTable<AnsiString, int, TCompareFunctorAnsiString> by_text(HashStringNoCase);
  int object = 0;
  EXPECT_TRUE(by_integer.Insert(-1, 1));
  EXPECT_TRUE(by_pointer.Insert(&object, 2));
  EXPECT_TRUE(by_string.Insert("key", 3));
  EXPECT_TRUE(by_text.Insert("Key", 4));
  EXPECT_EQ(by_integer.Search(-1), 1);
  EXPECT_EQ(by_pointer.Search(&object), 2);
  EXPECT_EQ(by_string.Search("key"), 3);
  EXPECT_EQ(by_text.Search("Key"), 4);
  // HashString and its comparison both tell case apart, so KEY is absent beside the stored key and
  // the default comes back.
  EXPECT_EQ(by_string.SearchDefault("KEY", -9), -9);
}

// The managers' tables hash through TInlineHash<HashInteger>: the same codes as the functions
// they are specified with.
TEST(HashFunctions, TheManagersInlineHashAnswersAsHashActionIDAndHashEventID) {
  const TInlineHash<HashInteger> hash;
  // The values sit around the first table size, 193, and around the sign bit, where a signed
  // reading could give another code.
  for (LongWord id : {0u, 1u, 192u, 193u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(hash(TActionID{id}), HashActionID(id)) << id;
    EXPECT_EQ(hash(TEventID{id}), HashEventID(TEventID{id})) << id;
  }
  // And a table with it is the same table: same bucket sizes, same order.
  THashTable<LongWord, LongWord, TCompareFunctorLongWord, TInlineHash<HashInteger>> inlined;
  TIDTable general(HashID);
  for (LongWord k : {5u, 1u, 3u, 193u, 0u, 386u}) {
    EXPECT_TRUE(inlined.Insert(k, k));
    EXPECT_TRUE(general.Insert(k, k));
  }
  EXPECT_EQ(KeysByEnumerator(inlined), KeysByEnumerator(general));
  // 193, 0 and 386 went into bucket 0 in that order, so the newest, 386, comes first; 1, 3 and 5
  // follow in buckets of their own.
  EXPECT_EQ(KeysByEnumerator(inlined), (std::vector<LongWord>{386, 0, 193, 1, 3, 5}));
}

// A default-made table recognises its function and calls it inline; any other function must
// still be the one called, for every lookup.
std::size_t gParityCalls = 0;
LongWord CountedParity(LongWord AKey) {
  ++gParityCalls;
  return AKey & 1u;
}

TEST(HashFunctions, AFunctionOfTheCallersOwnIsCalledForEveryLookup) {
  TIDTable custom(CountedParity);
  THashTable<LongWord, LongWord, TCompareFunctorLongWord> by_default;
  // By parity, 5, 1, 3 and 193 enter bucket 1 while 0 and 386 enter bucket 0. Read newest first,
  // that is 386, 0, then 193, 3, 1, 5.
  const std::vector<LongWord> keys = {5, 1, 3, 193, 0, 386};
  for (LongWord k : keys) {
    EXPECT_TRUE(custom.Insert(k, k));
    EXPECT_TRUE(by_default.Insert(k, k));
  }
  // The inserts hashed as well, so the count starts again here and covers the lookups alone.
  gParityCalls = 0;
  for (LongWord k : keys) {
    EXPECT_NE(custom.Find(k), nullptr) << k;
    EXPECT_NE(by_default.Find(k), nullptr) << k;
  }
  EXPECT_EQ(custom.Find(7), nullptr);
  // Six keys found and one absent make 7 calls. A table that took the inline path for this
  // function would leave the count at 0.
  EXPECT_EQ(gParityCalls, keys.size() + 1);
  // Two buckets by parity, against the default's HashInteger buckets.
  EXPECT_EQ(KeysByEnumerator(custom), (std::vector<LongWord>{386, 0, 193, 3, 1, 5}));
  EXPECT_EQ(KeysByEnumerator(by_default), (std::vector<LongWord>{386, 0, 193, 1, 3, 5}));
}

// Every library function given by name is recognised and called directly, answering what the
// function itself answers; a function of the caller's own is not (the test above shows that it
// is still the one called).
template <typename K>
void ExpectPolicy(typename THashFunction<K>::THashTableHashFunc AFunction,
                  const std::vector<K>& AKeys, bool ADirect, const char* AName) {
  SCOPED_TRACE(AName);
  // The policy keeps the function it was given and chooses a direct or an indirect call. Whichever
  // it chooses, its code must equal AFunction's for each key below.
  const THashFunction<K> policy(AFunction);
  EXPECT_EQ(policy.CallsDirectly(), ADirect);
  EXPECT_EQ(policy.Function(), AFunction);
  for (const K& key : AKeys)
    EXPECT_EQ(policy(key), AFunction(key));
}

// The extra 1 keeps its codes apart from HashString's, so a policy that took it for the library's
// function would answer a different number.
LongWord OwnStringHash(const AnsiString& AKey) {
  return HashString(AKey) + 1;
}
// Event 5 gives 15 here and 5 under HashEventID, so a mix-up of the two shows.
LongWord OwnEventHash(const TEventID& AKey) {
  return static_cast<LongWord>(AKey) * 3u;
}

TEST(HashFunctions, EveryLibraryFunctionByNameIsCalledDirectly) {
  ScopedLocale locale("C");
  ASSERT_TRUE(locale.Active());
  int a = 0;
  int b = 0;
  ExpectPolicy<LongInt>(HashInteger, {0, 1, -1, INT32_MIN, INT32_MAX}, true, "HashInteger");
  ExpectPolicy<LongWord>(HashActionID, {0u, 1u, 193u, 0xFFFFFFFFu}, true, "HashActionID");
  ExpectPolicy<TEventID>(HashEventID, {TEventID{0}, TEventID{7}, TEventID{0xFFFFFFFFu}}, true,
                         "HashEventID");
  ExpectPolicy<Int64>(HashInt64, {0, -1, INT64_MIN, 0x123456789}, true, "HashInt64");
  ExpectPolicy<Pointer>(HashPointer, {nullptr, &a, &b}, true, "HashPointer");
  ExpectPolicy<AnsiString>(HashString, {"", "abc", "ABC", std::string(40, 'x')}, true,
                           "HashString");
  ExpectPolicy<AnsiString>(HashStringNoCase, {"", "abc", "ABC", "aBc"}, true, "HashStringNoCase");
  // HashID answers just as HashActionID does and is still not called directly: what counts is
  // which function was given, not what it answers.
  ExpectPolicy<LongWord>(HashID, {0u, 1u, 193u}, false, "a LongWord function of one's own");
  ExpectPolicy<LongWord>(CountedParity, {0u, 1u}, false, "the counting parity hash");
  ExpectPolicy<AnsiString>(OwnStringHash, {"", "abc"}, false, "a text function of one's own");
  ExpectPolicy<TEventID>(OwnEventHash, {TEventID{0}, TEventID{5}}, false,
                         "an event function of one's own");
  // Without an argument the policy uses the default for the key type, which is called directly for
  // these three types.
  EXPECT_TRUE(THashFunction<LongWord>().CallsDirectly());
  EXPECT_TRUE(THashFunction<AnsiString>().CallsDirectly());
  EXPECT_TRUE(THashFunction<int*>().CallsDirectly());
}

// The table made as the action manager's interface describes it, with HashActionID by name,
// is the same table as one hashing through a function of one's own that answers the same.
TEST(HashFunctions, ATableMadeWithHashActionIDByNameKeepsTheSameOrder) {
  THashTable<TActionID, LongWord, TActionManager::TActionIDCompareFunctor> by_name(HashActionID);
  THashTable<TEventID, LongWord, TEventManager::TEventIDCompareFunctor> by_event(HashEventID);
  TIDTable general(HashID);
  for (LongWord k = 0; k < 300; ++k) {
    // At 193 buckets the bucket is k % 7, so the first 65 keys crowd into seven chains of 9 or 10.
    // Any difference in how the three tables build or regrow chains shows in the order.
    const LongWord key = k * 193u + k % 7;
    ASSERT_TRUE(by_name.Insert(key, k));
    ASSERT_TRUE(by_event.Insert(TEventID{key}, k));
    ASSERT_TRUE(general.Insert(key, k));
  }
  EXPECT_EQ(KeysByEnumerator(by_name), KeysByEnumerator(general));
  std::vector<LongWord> event_keys;
  for (const auto& [key, value] : by_event)
    event_keys.push_back(key);
  EXPECT_EQ(event_keys, KeysByEnumerator(general));
  EXPECT_EQ(by_name.TableSize(), general.TableSize());
  for (LongWord k = 0; k < 300; ++k) {
    ASSERT_NE(by_name.Find(k * 193u + k % 7), nullptr);
    ASSERT_EQ(by_event.Search(TEventID{k * 193u + k % 7}), k);
  }
  // k = 0 makes key 0 and k = 1 makes key 194, so 1 is not among the keys.
  EXPECT_EQ(by_name.Find(1), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Size rule and bucket arithmetic.

bool IsPrime(std::uint64_t N) {
  if (N < 2)
    return false;
  // d has 64 bits, so d * d cannot wrap, and a number below 2 to the 32nd needs no divisor above
  // 65535.
  for (std::uint64_t d = 2; d * d <= N; ++d)
    if (N % d == 0)
      return false;
  return true;
}

TEST(HashTableSizing, PrimesAreAscendingPrimesOfAboutTwiceTheOneBefore) {
  using S = detail::THashTableSizing;
  ASSERT_EQ(S::HashTableNumPrimes, 24u);
  EXPECT_EQ(S::TableSize(0), 193u);
  EXPECT_EQ(S::TableSize(23), 1610612741u);
  for (LongWord i = 0; i < S::HashTableNumPrimes; ++i) {
    EXPECT_TRUE(IsPrime(S::TableSize(i))) << i;
    if (i > 0) {
      // Held in 64 bits because before * 21 passes 32 bits for the larger sizes. After 193 the
      // next size must lie above 366 and below 405, as 389 does.
      const std::uint64_t before = S::TableSize(i - 1);
      EXPECT_GT(S::TableSize(i), before * 19 / 10) << i;
      EXPECT_LT(S::TableSize(i), before * 21 / 10) << i;
    }
  }
  EXPECT_TRUE(IsPrime(S::MaxTableSize));
  // No prime between MaxTableSize and 2 to the 32nd makes it the largest 32-bit prime. n has 64
  // bits so that it can reach the bound; a LongWord would wrap and the loop never end.
  for (std::uint64_t n = S::MaxTableSize + std::uint64_t{1}; n < (std::uint64_t{1} << 32); ++n)
    EXPECT_FALSE(IsPrime(n)) << n;
}

TEST(HashTableSizing, PastTheLastPrimeTheSizeStaysAValid32BitCount) {
  using S = detail::THashTableSizing;
  // Entries * 10 at that point (over 5 * 10^9) does not fit; the largest 32-bit prime does.
  for (LongWord index : {24u, 25u, 100u, 0xFFFFFFFFu})
    EXPECT_EQ(S::TableSize(index), S::MaxTableSize) << index;
  // A table of the last prime grows once more, at its load limit of 536870914 entries.
  EXPECT_FALSE(S::NeedsGrowth(536870913u, 1610612741u));
  // 536870913 * 3 = 1610612739 is still below the size, while one entry more gives 1610612742 and
  // reaches it.
  EXPECT_TRUE(S::NeedsGrowth(536870914u, 1610612741u));
  // At the largest size it never grows again, however full: chains lengthen instead.
  for (LongWord entries : {1431655763u, 1431655764u, 4000000000u, 0xFFFFFFFFu})
    EXPECT_FALSE(S::NeedsGrowth(entries, S::MaxTableSize)) << entries;
}

TEST(HashTableSizing, GrowsWhenAThirdOfTheBucketsAreTaken) {
  using S = detail::THashTableSizing;
  // Growth is due when entries * 3 reaches the size: 64 * 3 = 192 stays under 193, and 65 * 3 =
  // 195 does not.
  const std::pair<LongWord, LongWord> thresholds[] = {
      {193, 65}, {389, 130}, {769, 257}, {1543, 515}};
  for (const auto& [size, at] : thresholds) {
    EXPECT_FALSE(S::NeedsGrowth(at - 1, size)) << size;
    EXPECT_TRUE(S::NeedsGrowth(at, size)) << size;
  }
  for (LongWord i = 0; i < S::HashTableNumPrimes; ++i) {
    const LongWord size = S::TableSize(i);
    // A third of the size, rounded up: (193 + 2) / 3 = 65 and (389 + 2) / 3 = 130.
    const LongWord at = static_cast<LongWord>((std::uint64_t{size} + 2) / 3);
    EXPECT_FALSE(S::NeedsGrowth(at - 1, size)) << size;
    EXPECT_TRUE(S::NeedsGrowth(at, size)) << size;
  }
}

TEST(HashTableSizing, FastModEqualsTheRemainder) {
  using S = detail::THashTableSizing;
  // The ends of the divisor range and a power of two join the table sizes added below. Zero is
  // left out, as it has no remainder.
  std::vector<LongWord> divisors = {1, 2, 3, 7, 0x80000000u, 0xFFFFFFFFu, S::MaxTableSize};
  for (LongWord i = 0; i < S::HashTableNumPrimes; ++i)
    divisors.push_back(S::TableSize(i));
  std::mt19937 random(11);
  for (LongWord d : divisors) {
    // The multiplier depends on the divisor alone, so one serves every value reduced by d.
    const QWord m = detail::FastModMultiplier(d);
    // Values beside the divisor show a quotient that is off by one: for 193, 192 stays 192 and 193
    // gives 0.
    std::vector<LongWord> values = {0, 1, d - 1, d, 0xFFFFFFFFu, 0xFFFFFFFEu};
    // For the largest LongWord d + 1 would wrap to 0, which the list holds already.
    if (d < 0xFFFFFFFFu)
      values.push_back(d + 1);
    for (int i = 0; i < 2000; ++i)
      values.push_back(static_cast<LongWord>(random()));
    for (LongWord v : values)
      ASSERT_EQ(detail::FastMod(v, m, d), v % d) << v << " mod " << d;
  }
}

// ---------------------------------------------------------------------------------------------
// Table behaviour.

TEST(HashTable, NewTableIsEmpty) {
  // The table is const, so every call in this test must be one that a const table offers.
  const TIDTable table(HashID);
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.NumEntries(), 0u);
  EXPECT_EQ(table.TableSize(), 193u);
  EXPECT_EQ(table.SearchDefault(4, 99), 99u);
  EXPECT_EQ(table.Find(4), nullptr);
  EXPECT_FALSE(table.FirstEntry().HasValue());
  EXPECT_FALSE(table.GetEnumerator().MoveNext());
  EXPECT_TRUE(table.begin() == table.end());
}

TEST(HashTable, SearchOfAnAbsentKeyRaisesKeyNotExists) {
  TIDTable table(HashID);
  EXPECT_TRUE(table.Insert(1, 10));
  // 194 shares bucket 1 with the stored key, as 194 % 193 = 1, so the search has to compare keys
  // and not just find the chain occupied.
  for (LongWord absent : {0u, 2u, 194u}) {
    // A try block rather than EXPECT_THROW, because the message is checked as well as the type.
    try {
      (void)table.Search(absent);
      ADD_FAILURE() << "no exception for " << absent;
    } catch (const EKeyNotExistsException& e) {
      EXPECT_STREQ(e.what(), "Key not exists.");
    }
  }
  // A handler for the base type Exception catches it too.
  EXPECT_THROW((void)table.Search(0), Exception);
  EXPECT_EQ(table.NumEntries(), 1u);
  EXPECT_FALSE(table.Remove(0));
}

TEST(HashTable, InsertOfAPresentKeyReplacesItsValue) {
  int a = 1, b = 2;
  THashTable<LongWord, int*, TCompareFunctorLongWord> table(HashID);
  EXPECT_TRUE(table.Insert(7, &a));
  EXPECT_TRUE(table.Insert(7, &b));
  EXPECT_EQ(table.NumEntries(), 1u);
  EXPECT_EQ(table.Search(7), &b);
  // Find answers the address of the stored value, here itself a pointer, hence the one
  // dereference.
  EXPECT_EQ(*table.Find(7), &b);
  EXPECT_EQ(a, 1);  // the replaced object is untouched
}

TEST(HashTable, FindLendsTheStoredValue) {
  TIDTable table(HashID);
  EXPECT_TRUE(table.Insert(3, 30));
  // The pointer leads into the table, so a write through it changes what Search answers. It is for
  // use before the next Insert, which may move the records.
  LongWord* value = table.Find(3);
  ASSERT_NE(value, nullptr);
  *value = 31;
  EXPECT_EQ(table.Search(3), 31u);
  const TIDTable& view = table;
  ASSERT_NE(view.Find(3), nullptr);
  EXPECT_EQ(*view.Find(3), 31u);
  EXPECT_EQ(view.Find(4), nullptr);
}

TEST(HashTable, RemoveOfAPresentKeyThenAgain) {
  TIDTable table(HashID);
  EXPECT_TRUE(table.Insert(5, 50));
  EXPECT_TRUE(table.Remove(5));
  EXPECT_THROW((void)table.Search(5), EKeyNotExistsException);
  EXPECT_FALSE(table.Remove(5));
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.TableSize(), 193u);
}

TEST(HashTable, NewKeysGoToTheFrontOfTheirChain) {
  TIDTable table(HashID);
  // All three keys are multiples of 193 and so meet in bucket 0.
  for (LongWord k : {0u, 193u, 386u})
    EXPECT_TRUE(table.Insert(k, k + 1));
  EXPECT_EQ(KeysByEnumerator(table), (std::vector<LongWord>{386, 193, 0}));
}

TEST(HashTable, TableOrderIsByBucket) {
  TIDTable table(HashID);
  for (LongWord k : {5u, 1u, 3u})
    EXPECT_TRUE(table.Insert(k, k));
  EXPECT_EQ(KeysByEnumerator(table), (std::vector<LongWord>{1, 3, 5}));
}

struct ChainRemovalCase {
  const char* Name;
  // One key of the chain 386, 193, 0, which stands newest first.
  LongWord Removed;
  std::vector<LongWord> Left;  // in table order
};

TEST(HashTable, RemovalAtHeadMiddleAndTailOfAChain) {
  const ChainRemovalCase cases[] = {
      {"head", 386, {193, 0}},
      {"middle", 193, {386, 0}},
      {"tail", 0, {386, 193}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIDTable table(HashID);
    // Key 1 sits alone in bucket 1 and shows that a removal leaves the neighbouring chain as it
    // was.
    for (LongWord k : {0u, 193u, 386u, 1u})
      EXPECT_TRUE(table.Insert(k, k + 1));
    EXPECT_TRUE(table.Remove(c.Removed));
    EXPECT_EQ(table.NumEntries(), 3u);
    EXPECT_EQ(table.Find(c.Removed), nullptr);
    for (LongWord k : c.Left)
      EXPECT_EQ(table.Search(k), k + 1) << k;
    EXPECT_EQ(table.Search(1), 2u);
    EXPECT_EQ(KeysByEnumerator(table), Concat(c.Left, {1}));
    // The chain takes a new key at its front afterwards.
    EXPECT_TRUE(table.Insert(579, 580));
    // 579 is 3 * 193 and joins the same chain. A removal that left a wrong link at the front would
    // lose keys here.
    EXPECT_EQ(KeysByEnumerator(table), Concat(Concat({579}, c.Left), {1}));
  }
}

TEST(HashTable, GrowsAtTheSixtyFifthKeyEvenForAReplacement) {
  TIDTable table(HashID);
  // The insert of the 65th key still finds 64 entries, and 64 * 3 = 192 is below 193, so the size
  // holds.
  for (LongWord k = 0; k <= 64; ++k)
    ASSERT_TRUE(table.Insert(k, k));
  EXPECT_EQ(table.TableSize(), 193u);
  EXPECT_EQ(table.NumEntries(), 65u);
  EXPECT_TRUE(table.Insert(0, 100));  // replaces only, but the load test comes first
  // 65 * 3 = 195 has reached 193, so the size moves on although the entry count does not.
  EXPECT_EQ(table.TableSize(), 389u);
  EXPECT_EQ(table.NumEntries(), 65u);
  EXPECT_EQ(table.Search(0), 100u);
  for (LongWord k = 1; k <= 64; ++k)
    EXPECT_EQ(table.Search(k), k);
}

TEST(HashTable, GrowthRelinksAWholeChainReversed) {
  constexpr LongWord far = 193u * 389u;  // bucket 0 at both sizes
  TIDTable table(HashID);
  EXPECT_TRUE(table.Insert(0, 0));
  EXPECT_TRUE(table.Insert(far, far));
  for (LongWord k = 1; k <= 63; ++k)
    EXPECT_TRUE(table.Insert(k, k));
  // far went in after 0 and so stands before it. With keys 1 to 63 the table now holds 65 entries,
  // and the next insert has growth due.
  EXPECT_EQ(KeysByEnumerator(table), Concat({far, 0}, Range(1, 63)));
  EXPECT_EQ(table.TableSize(), 193u);
  EXPECT_TRUE(table.Insert(64, 64));
  EXPECT_EQ(table.TableSize(), 389u);
  // Taking records from the front of the old chain and putting each at the front of the new one
  // turns far, 0 into 0, far.
  EXPECT_EQ(KeysByEnumerator(table), Concat({0, far}, Range(1, 64)));
  EXPECT_EQ(KeysByNext(table), KeysByEnumerator(table));
  EXPECT_EQ(KeysByRange(table), KeysByEnumerator(table));
}

TEST(HashTable, GrowsThroughThePrimesAtEachThird) {
  // Each pair gives the entry count at which growth falls due and the size it leads to.
  const std::pair<LongWord, LongWord> steps[] = {{65, 389}, {130, 769}, {257, 1543}, {515, 3079}};
  TIDTable table(HashID);
  LongWord next = 0;
  for (const auto& [stored, grown] : steps) {
    // next runs on across the steps: it is 66 after the first, since the insert that set off the
    // growth stored a key as well.
    for (; next < stored; ++next)
      EXPECT_TRUE(table.Insert(next, next));
    // Reaching the threshold does not grow the table by itself; the insert after it does.
    EXPECT_LT(table.TableSize(), grown) << stored;
    EXPECT_TRUE(table.Insert(next, next));
    ++next;
    EXPECT_EQ(table.TableSize(), grown) << stored;
  }
  for (LongWord k = 0; k < next; ++k)
    ASSERT_EQ(table.Search(k), k);
  // Removing everything never shrinks it.
  for (LongWord k = 0; k < next; ++k)
    ASSERT_TRUE(table.Remove(k));
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.TableSize(), 3079u);
}

int gHashCalls = 0;
LongWord CountingHash(LongWord Key) {
  ++gHashCalls;
  return Key;
}

TEST(HashTable, HashesOncePerOperationAndOncePerEntryWhenGrowing) {
  TIDTable table(CountingHash);
  // Calls is the number of hash calls the step alone may make. The steps share one table and rely
  // on their order: the replacement needs the insert before it.
  struct Step {
    const char* Name;
    std::function<void()> Run;
    int Calls;
  };
  const Step steps[] = {
      {"insert", [&] { EXPECT_TRUE(table.Insert(1, 1)); }, 1},
      {"replace", [&] { EXPECT_TRUE(table.Insert(1, 2)); }, 1},
      {"search", [&] { (void)table.Search(1); }, 1},
      {"search absent", [&] { EXPECT_THROW((void)table.Search(2), EKeyNotExistsException); }, 1},
      {"search default", [&] { (void)table.SearchDefault(2, 0); }, 1},
      {"find", [&] { (void)table.Find(1); }, 1},
      {"remove absent", [&] { table.Remove(2); }, 1},
      {"remove", [&] { table.Remove(1); }, 1},
      {"enumerate", [&] { KeysByEnumerator(table); }, 0},
  };
  // The last removal leaves the table empty, so the 65 inserts after this loop bring it exactly to
  // the point where growth is due.
  for (const auto& step : steps) {
    const int before = gHashCalls;
    step.Run();
    EXPECT_EQ(gHashCalls - before, step.Calls) << step.Name;
  }
  for (LongWord k = 0; k < 65; ++k)
    EXPECT_TRUE(table.Insert(k, k));
  const int before = gHashCalls;
  EXPECT_TRUE(table.Insert(65, 65));  // grows first: every stored entry once, then the new key
  // 65 calls for the stored entries and 1 for the new key, whose code must not be computed a
  // second time after the growth.
  EXPECT_EQ(gHashCalls - before, 66);
  EXPECT_EQ(table.TableSize(), 389u);
}

TEST(HashTable, EnumerationAnswersEveryPairOnceThenStops) {
  THashTable<LongWord, LongWord, TCompareFunctorLongWord> table(HashLowBits);
  std::map<LongWord, LongWord> expected;
  for (LongWord k = 0; k < 300; ++k) {
    // 7919 is odd, so the products take all sixteen low values in turn, and each chain gets 18 or
    // 19 of the 300 keys.
    EXPECT_TRUE(table.Insert(k * 7919, k));
    expected[k * 7919] = k;
  }
  std::map<LongWord, LongWord> seen;
  auto it = table.GetEnumerator();
  while (it.MoveNext()) {
    TPair<LongWord, LongWord> pair = it.GetCurrent();
    // emplace answers false for a key already seen, so a pair handed out twice fails here; one
    // left out fails in the comparison below.
    EXPECT_TRUE(seen.emplace(pair.First(), pair.Second()).second) << pair.First();
  }
  EXPECT_EQ(seen, expected);
  // Asking again at the end is allowed and answers false again.
  EXPECT_FALSE(it.MoveNext());
  EXPECT_FALSE(it.HasValue());
  // GetCurrent at the end does not move on and answers the last pair held.
  const LongWord last = KeysByEnumerator(table).back();
  EXPECT_EQ(it.GetCurrent().First(), last);
  EXPECT_FALSE(it.HasValue());
}

TEST(HashTable, NextAtTheLastEntryAnswersNoValueAndMovesTheReceiver) {
  TIDTable table(HashID);
  EXPECT_TRUE(table.Insert(1, 10));
  EXPECT_TRUE(table.Insert(2, 20));
  auto it = table.FirstEntry();
  ASSERT_TRUE(it.HasValue());
  EXPECT_EQ(it.GetKey(), 1u);
  auto second = it.Next();
  EXPECT_TRUE(second.HasValue());
  EXPECT_EQ(second.GetKey(), 2u);
  EXPECT_EQ(second.GetValue(), 20u);
  EXPECT_EQ(it.GetKey(), 2u);  // the receiver moved too
  auto past = it.Next();
  EXPECT_FALSE(past.HasValue());
  EXPECT_FALSE(past.MoveNext());
  EXPECT_FALSE(it.HasValue());
  EXPECT_EQ(it.GetKey(), 2u);  // keeps the last pair held
  // Next past the end stays there, for the receiver and for the iterator it answers.
  auto further = past.Next();
  EXPECT_FALSE(further.HasValue());
  EXPECT_FALSE(past.HasValue());
}

TEST(HashTable, GetEnumeratorOfAnAdvancedIteratorStartsOver) {
  TIDTable table(HashID);
  for (LongWord k : {4u, 8u, 15u})
    EXPECT_TRUE(table.Insert(k, k));
  auto it = table.FirstEntry();
  // The answers are dropped, as only the receiver's own move matters: from 4 over 8 to 15.
  it.Next();
  it.Next();
  EXPECT_EQ(it.GetKey(), 15u);
  // The new iterator begins at the first entry of the table, and the old one keeps its place.
  auto again = it.GetEnumerator();
  EXPECT_TRUE(again.HasValue());
  EXPECT_EQ(again.GetKey(), 4u);
  EXPECT_EQ(it.GetKey(), 15u);
}

TEST(HashTable, IteratorInterfaceSlotsAnswerThePair) {
  TIDTable table(HashID);
  EXPECT_TRUE(table.Insert(9, 90));
  EXPECT_TRUE(table.Insert(10, 100));
  auto it = table.FirstEntry();
  // Through the base type, the calls below go by the interface and not by the iterator's own
  // names.
  TForwardIterator<TPair<LongWord, LongWord>, TIDTable::TIterator>& base = it;
  EXPECT_EQ(base.Value().First(), 9u);
  EXPECT_EQ(base.Value().Second(), 90u);
  EXPECT_EQ(base.Current().Second(), 90u);
  // Value only read the pair, while Current read it and then stepped on. Both worked on this same
  // iterator, which therefore stands at 10.
  EXPECT_EQ(it.GetKey(), 10u);
}

TEST(HashTable, RangeWorksWithStandardAlgorithms) {
  TIDTable table(HashLowBits);
  for (LongWord k = 0; k < 100; ++k)
    EXPECT_TRUE(table.Insert(k, k % 3));
  // Checked at compile time, so an operator missing from the iterator is reported here and not
  // from inside an algorithm.
  static_assert(std::forward_iterator<TIDTable::TRangeIterator>);
  EXPECT_EQ(std::distance(table.begin(), table.end()), 100);
  // The multiples of 3 from 0 to 99 have value 0, and there are 34 of them.
  EXPECT_EQ(
      std::count_if(table.begin(), table.end(), [](const auto& p) { return p.Second() == 0; }), 34);
  auto found =
      std::find_if(table.begin(), table.end(), [](const auto& p) { return p.First() == 42; });
  ASSERT_TRUE(found != table.end());
  EXPECT_EQ(found->Second(), 0u);
  EXPECT_EQ(KeysByRange(table), KeysByEnumerator(table));
}

TEST(HashTable, StringKeysAreCopiedAndComparedByValue) {
  THashTable<AnsiString, AnsiString, TCompareFunctorString> table(HashString);
  std::string key = "alpha";
  EXPECT_TRUE(table.Insert(key, "one"));
  // The caller's text changes after the insert, yet the table must still hold alpha and know
  // nothing of Alpha.
  key[0] = 'A';
  EXPECT_EQ(table.Search("alpha"), "one");
  EXPECT_EQ(table.Find("Alpha"), nullptr);
  // Another string object with equal text replaces the value, so keys are matched by content and
  // not by address.
  EXPECT_TRUE(table.Insert(std::string("alpha"), "two"));
  EXPECT_EQ(table.NumEntries(), 1u);
  EXPECT_EQ(table.Search("alpha"), "two");
}

TEST(HashTable, NullHashFunctionIsRefusedAsABadArgument) {
  // The constructor refuses at once, before a lookup could call through the null pointer. The bare
  // literal and a typed null are both tried, as they need not convert in the same way.
  EXPECT_THROW(TIDTable(nullptr), std::invalid_argument);
  EXPECT_THROW(TIDTable(static_cast<TIDTable::THashTableHashFunc>(nullptr)), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// The standard-looking surface: size, empty, contains, structured bindings, default arguments.

TEST(HashTableSurface, SizeEmptyAndContainsAnswerAsTheSpecifiedNames) {
  TIDTable table(HashLowBits);
  // Run at each stage, it holds the standard-looking names against the table's own. The keys up to
  // 39 include absent ones between and past the stored multiples of 3.
  auto check = [&](const char* AWhen) {
    SCOPED_TRACE(AWhen);
    EXPECT_EQ(table.size(), table.NumEntries());
    EXPECT_EQ(table.empty(), table.IsEmpty());
    for (LongWord k = 0; k < 40; ++k)
      EXPECT_EQ(table.contains(k), table.Find(k) != nullptr) << k;
  };
  check("new");
  for (LongWord k = 0; k < 30; k += 3)
    EXPECT_TRUE(table.Insert(k, k));
  check("filled");
  EXPECT_EQ(table.size(), 10u);
  EXPECT_FALSE(table.empty());
  EXPECT_TRUE(table.contains(27));
  EXPECT_FALSE(table.contains(28));
  table.Remove(27);
  check("after a removal");
  EXPECT_FALSE(table.contains(27));
}

TEST(HashTableSurface, RangeForWithStructuredBindingsVisitsTheStoredPairs) {
  TIDTable table(HashID);
  for (LongWord k : {5u, 1u, 3u, 193u})
    EXPECT_TRUE(table.Insert(k, k * 10));
  std::vector<std::pair<LongWord, LongWord>> seen;
  for (auto& [key, value] : table)
    seen.emplace_back(key, value);
  EXPECT_EQ(seen,
            (std::vector<std::pair<LongWord, LongWord>>{{193, 1930}, {1, 10}, {3, 30}, {5, 50}}));
  // The bindings read the stored entry itself, not a copy.
  const auto& [key, value] = *table.begin();
  EXPECT_EQ(&value, table.Find(193));
  EXPECT_EQ(key, 193u);
}

TEST(HashTableSurface, PairsFromTheIteratorDecomposeToo) {
  THashTable<AnsiString, LongInt> table;
  EXPECT_TRUE(table.Insert("one", 1));
  auto it = table.GetEnumerator();
  ASSERT_TRUE(it.MoveNext());
  // The bindings name parts of their own copy of the pair, so they stay good although the iterator
  // has moved on.
  const auto [key, value] = it.GetCurrent();
  EXPECT_EQ(key, "one");
  EXPECT_EQ(value, 1);
  static_assert(std::tuple_size_v<TPair<AnsiString, LongInt>> == 2);
  // The element type is const, so a pair taken apart gives its value for reading only.
  static_assert(std::is_same_v<std::tuple_element_t<1, TPair<AnsiString, LongInt>>, const LongInt>);
  const TPair<LongWord, Pointer> pair(7, nullptr);
  EXPECT_EQ(pair.get<0>(), 7u);
  EXPECT_EQ(pair.get<1>(), nullptr);
}

TEST(HashInt64, FoldsBothHalves) {
  // The two 32-bit halves are joined by exclusive or: 1 shifted up by 32 gives 1 ^ 0 = 1, while -1
  // has two equal halves that cancel to 0.
  const std::pair<Int64, LongWord> cases[] = {
      {0, 0u},
      {1, 1u},
      {0xFFFFFFFFll, 0xFFFFFFFFu},
      {Int64{1} << 32, 1u},
      {(Int64{0x12345678} << 32) | 0x9ABCDEF0ll, 0x12345678u ^ 0x9ABCDEF0u},
      {-1, 0u},
      {INT64_MIN, 0x80000000u},
  };
  for (const auto& [key, expected] : cases)
    EXPECT_EQ(HashInt64(key), expected) << key;
  // Keys that differ only in their high half land apart.
  EXPECT_NE(HashInt64(Int64{5} << 32), HashInt64(Int64{6} << 32));
}

// A table with defaults against the same table spelled out: same answers, same order.
template <typename K, typename Explicit, typename Defaulted, typename Make>
void CheckDefaultsAgainst(Explicit& AExplicit, Defaulted& ADefaulted, Make AMake) {
  for (int i = 0; i < 300; ++i) {
    const K key = AMake(i);
    ASSERT_TRUE(AExplicit.Insert(key, i));
    ASSERT_TRUE(ADefaulted.Insert(key, i));
  }
  ASSERT_EQ(ADefaulted.size(), AExplicit.NumEntries());
  // Runs past the 300 stored keys, so the last 20 are absent and both tables must answer the
  // default.
  for (int i = 0; i < 320; ++i) {
    const K key = AMake(i);
    ASSERT_EQ(ADefaulted.contains(key), AExplicit.Find(key) != nullptr);
    ASSERT_EQ(ADefaulted.SearchDefault(key, -1), AExplicit.SearchDefault(key, -1));
  }
  // Equal order says more than equal content: with another default hash, keys would fall into
  // other buckets and be listed differently.
  ASSERT_EQ(KeysByEnumerator(ADefaulted), KeysByEnumerator(AExplicit));
}

TEST(HashTableDefaults, IntegerPointerAndStringKeysNeedNoFunctorOrHash) {
  {
    THashTable<LongInt, LongInt> defaulted;
    THashTable<LongInt, LongInt, TCompareFunctorInteger> spelled(HashInteger);
    // The keys run from -900 to 1193, so negative ones are included.
    CheckDefaultsAgainst<LongInt>(spelled, defaulted, [](int i) { return LongInt{i * 7 - 900}; });
  }
  {
    THashTable<AnsiString, LongInt> defaulted;
    THashTable<AnsiString, LongInt, TCompareFunctorAnsiString> spelled(HashString);
    CheckDefaultsAgainst<AnsiString>(spelled, defaulted,
                                     [](int i) { return "key" + std::to_string(i); });
  }
  {
    THashTable<Int64, LongInt> defaulted;
    THashTable<Int64, LongInt, TCompareFunctorInt64> spelled(HashInt64);
    // From i = 1 on both halves of the key carry bits: i = 1 gives a high half of 1 and a low half
    // of 0xFFFFFFFF.
    CheckDefaultsAgainst<Int64>(spelled, defaulted, [](int i) { return (Int64{i} << 33) - i; });
  }
  {
    // One object for each of the 320 keys the helper asks for. It is static so that the lambda
    // below can use it without a capture.
    static int objects[320];
    THashTable<int*, LongInt> defaulted;
    // HashPointer takes a Pointer, but this table's hash function takes its own key type, int*. A
    // lambda without captures bridges the two, as it converts to a plain function pointer.
    THashTable<int*, LongInt, TDefaultCompareFunctor<int*>> spelled(
        [](int* Key) { return HashPointer(Key); });
    CheckDefaultsAgainst<int*>(spelled, defaulted, [](int i) { return &objects[i]; });
  }
}

TEST(HashTableDefaults, TheIssueFormsCompileAndWork) {
  int object = 0;
  THashTable<LongWord, Pointer> by_id;
  EXPECT_TRUE(by_id.Insert(4000000000u, &object));
  EXPECT_EQ(by_id.Search(4000000000u), &object);
  THashTable<AnsiString, LongInt> by_name;
  EXPECT_TRUE(by_name.Insert("x", 3));
  EXPECT_EQ(by_name.Search("x"), 3);
  THashTable<Int64, LongInt> by_wide;
  EXPECT_TRUE(by_wide.Insert(Int64{1} << 40, 5));
  // Both wide keys have a low half of 0, so the high half alone tells them apart: the codes are
  // 256 and 512.
  EXPECT_TRUE(by_wide.Insert(Int64{1} << 41, 6));
  EXPECT_EQ(by_wide.Search(Int64{1} << 40), 5);
  EXPECT_FALSE(by_wide.contains(0));
  THashTable<Pointer, LongInt> by_address;
  EXPECT_TRUE(by_address.Insert(&object, 9));
  EXPECT_EQ(by_address.Search(&object), 9);
}

// Every integer width has a default: the codes are HashInteger's of the value (HashInt64's for
// 64-bit keys), so small keys keep the table order of the explicit identity form.
template <typename K>
void CheckIntegerWidth() {
  THashTable<K, LongInt> table;
  // Values this small fit the narrowest type, and the order 1, 3, 5 comes out only if each lands
  // in the bucket of its own number.
  for (int k : {5, 1, 3})
    EXPECT_TRUE(table.Insert(static_cast<K>(k), k));
  EXPECT_EQ(KeysByEnumerator(table), (std::vector<K>{1, 3, 5}));
  EXPECT_TRUE(table.contains(static_cast<K>(3)));
}

TEST(HashTableDefaults, EveryIntegerWidth) {
  CheckIntegerWidth<Byte>();
  CheckIntegerWidth<ShortInt>();
  CheckIntegerWidth<Word>();
  CheckIntegerWidth<SmallInt>();
  CheckIntegerWidth<LongInt>();
  CheckIntegerWidth<LongWord>();
  CheckIntegerWidth<Int64>();
  CheckIntegerWidth<QWord>();
  // A negative key in a narrow type has to be widened in the same way by insert and search, or it
  // would not be found again.
  THashTable<ShortInt, LongInt> negative;
  EXPECT_TRUE(negative.Insert(-1, 1));
  EXPECT_EQ(negative.Search(-1), 1);
}

// ---------------------------------------------------------------------------------------------
// Ownership: a value type that counts its live instances.

using Counted = test::TCounted;

TEST(HashTableOwnership, CopiesOfValuesEndWithTheirEntries) {
  const long before = Counted::Live;
  {
    THashTable<LongWord, Counted, TCompareFunctorLongWord> table(HashLowBits);
    for (LongWord k = 0; k < 1000; ++k)
      EXPECT_TRUE(table.Insert(k, Counted(static_cast<int>(k))));
    // Each temporary ended with its own statement, so what is left are the copies in the table,
    // one for each entry.
    EXPECT_EQ(Counted::Live - before, 1000);
    for (LongWord k = 0; k < 1000; k += 2)
      EXPECT_TRUE(table.Insert(k, Counted(-1)));  // replacements
    // The replaced values are gone: 500 replacements add no live instance.
    EXPECT_EQ(Counted::Live - before, 1000);
    for (LongWord k = 0; k < 1000; k += 3)
      EXPECT_TRUE(table.Remove(k));
    // 334 of the keys from 0 to 999 are multiples of 3, which leaves 666.
    EXPECT_EQ(Counted::Live - before, 666);
    // Neither 1 nor 2 is a multiple of 3, so both remain; 1 has its first value and 2 the
    // replacement.
    EXPECT_EQ(table.Search(1).Key, 1);
    EXPECT_EQ(table.Search(2).Key, -1);
  }
  EXPECT_EQ(Counted::Live, before);
}

TEST(HashTableOwnership, ObjectsReferredToOutliveTheTable) {
  std::vector<std::unique_ptr<Counted>> objects;
  for (int i = 0; i < 5000; ++i)
    objects.push_back(std::make_unique<Counted>(i));
  // Taken once the objects exist: the table stores pointers and must neither copy nor end what
  // they lead to.
  const long before = Counted::Live;
  {
    THashTable<LongWord, Counted*, TCompareFunctorLongWord> table(HashID);
    for (LongWord k = 0; k < 5000; ++k)
      EXPECT_TRUE(table.Insert(k, objects[k].get()));
    // Keys 0 and 1 now name the same object. Neither this replacement nor the removal below may
    // end one.
    EXPECT_TRUE(table.Insert(0, objects[1].get()));
    table.Remove(2);
    EXPECT_EQ(table.Search(0), objects[1].get());
  }
  EXPECT_EQ(Counted::Live, before);
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(objects[i]->Key, i);
}

// ---------------------------------------------------------------------------------------------
// Large tables: bucket arrays and record storage of several MiB (mapped memory, records moved
// by the kernel or kept in chunks), removed records reused.

// A key spread that is not the identity, so that chains form at every size.
LongWord HashMixed(LongWord Key) {
  // The product wraps at 32 bits, and because the factor is odd, different keys keep different
  // codes. Chains come only from the reduction to the bucket count.
  return Key * 2654435761u;
}

template <typename Value, typename Functor, typename MakeValue, typename ReadValue>
void CheckLargeTable(LongWord ACount, MakeValue AMake, ReadValue ARead) {
  THashTable<LongWord, Value, Functor> table(HashMixed);
  for (LongWord k = 0; k < ACount; ++k)
    ASSERT_TRUE(table.Insert(k, AMake(k)));
  ASSERT_EQ(table.NumEntries(), ACount);
  // 786433 buckets and more: arrays of over 2 MiB.
  EXPECT_GE(table.TableSize(), 786433u);
  for (LongWord k = 0; k < ACount; k += 2)
    ASSERT_TRUE(table.Remove(k));
  // The removed records are taken again before any new storage.
  const std::size_t memory = table.MemoryUsage();
  // Half the keys were removed and as many go in here, so the count only climbs back to its
  // earlier peak and no growth of the buckets can add to the memory.
  for (LongWord k = ACount; k < ACount + ACount / 2; ++k)
    ASSERT_TRUE(table.Insert(k, AMake(k)));
  EXPECT_EQ(table.MemoryUsage(), memory);
  ASSERT_EQ(table.NumEntries(), ACount);
  for (LongWord k = 0; k < ACount + ACount / 2; ++k) {
    // The even keys below ACount were removed; the odd ones and those added from ACount on must be
    // there.
    if (k < ACount && k % 2 == 0) {
      ASSERT_EQ(table.Find(k), nullptr) << k;
    } else {
      ASSERT_NE(table.Find(k), nullptr) << k;
      // ARead turns the value back into the key it was made from, so a record mixed up during a
      // move is noticed.
      ASSERT_EQ(ARead(*table.Find(k)), k) << k;
    }
  }
  std::size_t seen = 0;
  for (const auto& [key, value] : table) {
    ASSERT_EQ(ARead(value), key);
    ++seen;
  }
  EXPECT_EQ(seen, ACount);
}

TEST(HashTableLarge, RecordsMovedBytewiseKeepTheirContents) {
  CheckLargeTable<LongWord, TCompareFunctorLongWord>(
      300000, [](LongWord k) { return k; }, [](LongWord v) { return v; });
}

TEST(HashTableLarge, RecordsInChunksKeepTheirContentsAndEndOnce) {
  // Taken outside the helper, so that the comparison comes after the helper's table and its
  // temporaries have ended.
  const long before = Counted::Live;
  CheckLargeTable<Counted, TCompareFunctorLongWord>(
      300000, [](LongWord k) { return Counted(static_cast<int>(k)); },
      [](const Counted& v) { return static_cast<LongWord>(v.Key); });
  EXPECT_EQ(Counted::Live, before);
}

// A value handed by reference from inside the table itself stays good while the insert moves
// the records to make room (the sanitizer build sees a use after free otherwise).
struct TTriple {
  // Plain numbers without constructors, so the value can be copied bytewise, which puts it in the
  // kind of storage that moves as it grows.
  LongWord Parts[3];
};
class TTripleCompare : public TBinaryFunctor<LongWord, LongInt> {
 public:
  // Compares twice instead of subtracting: 0 - 4000000000 wraps to 294967296 in 32 bits and would
  // put 0 after the larger key.
  LongInt Call(LongWord A, LongWord B) const override { return A < B ? -1 : (B < A ? 1 : 0); }
};

TEST(HashTableLarge, InsertOfAValueReadFromTheTableItself) {
  THashTable<LongWord, TTriple, TTripleCompare> table(HashID);
  EXPECT_TRUE(table.Insert(0, TTriple{{1, 2, 3}}));
  // Insert receives a reference to a record inside the table, so it must have the value in hand
  // before the records move.
  for (LongWord k = 1; k < 20000; ++k)
    ASSERT_TRUE(table.Insert(k, *table.Find(k - 1)));
  for (LongWord k = 0; k < 20000; k += 997) {
    const TTriple value = table.Search(k);
    // Each value was copied from the one before it, so 1 + 2 + 3 = 6 has passed down from key 0;
    // one bad copy would spoil all later keys.
    EXPECT_EQ(value.Parts[0] + value.Parts[1] + value.Parts[2], 6u) << k;
  }
}

// ---------------------------------------------------------------------------------------------
// Growth that cannot get its bucket array.

TEST(HashTableGrowthFailure, LeavesTheTableAsItWas) {
  TIDTable table(HashID);
  constexpr LongWord far = 193u * 389u;
  EXPECT_TRUE(table.Insert(0, 0));
  EXPECT_TRUE(table.Insert(far, far));
  for (LongWord k = 1; k <= 63; ++k)
    EXPECT_TRUE(table.Insert(k, k * 10));
  // With 65 entries in 193 buckets growth is due, so each insert from here on asks for a bucket
  // array first.
  const auto order = KeysByEnumerator(table);
  ASSERT_EQ(table.NumEntries(), 65u);

  // The counter runs on through the whole program, so only the difference means something.
  const int allocations = gNothrowAllocations;
  gFailNothrowAllocations = 1;
  EXPECT_FALSE(table.Insert(64, 640));
  EXPECT_EQ(gNothrowAllocations, allocations + 1);  // growth asked, and was refused
  // The refusal above used up the armed failure, so it has to be armed again.
  gFailNothrowAllocations = 1;
  EXPECT_FALSE(table.Insert(5, 555));  // a replacement needs the growth first too
  // Set back by hand, since a failure left armed would strike a later, unrelated allocation.
  gFailNothrowAllocations = 0;

  EXPECT_EQ(table.NumEntries(), 65u);
  EXPECT_EQ(table.TableSize(), 193u);
  EXPECT_EQ(table.Find(64), nullptr);
  // 50 is the value from the first filling: the refused replacement wrote nothing.
  EXPECT_EQ(table.Search(5), 50u);
  // Growth reverses the chain of bucket 0, so the unchanged order shows that no relinking took
  // place.
  EXPECT_EQ(KeysByEnumerator(table), order);
  EXPECT_EQ(KeysByRange(table), order);

  // The next growth that gets its array proceeds as usual.
  EXPECT_TRUE(table.Insert(64, 640));
  EXPECT_EQ(table.TableSize(), 389u);
  EXPECT_EQ(KeysByEnumerator(table), Concat({0, far}, Range(1, 64)));
}

TEST(HashTableGrowthFailure, CreateWithoutItsFirstArrayRaisesBadAlloc) {
  // The table escapes into a variable the test keeps: a compiler may leave out the allocations
  // of a local object that nothing uses, and then nothing would fail.
  std::unique_ptr<TIDTable> table;
  gFailNothrowAllocations = 1;
  // make_unique takes the object's memory from the ordinary operator new, which the armed failure
  // does not count. The refusal meets the constructor, and the exception gives that memory back.
  EXPECT_THROW(table = std::make_unique<TIDTable>(HashID), std::bad_alloc);
  EXPECT_EQ(gFailNothrowAllocations, 0);  // the refused allocation was the bucket array's
  // The exception came before the assignment, so the pointer still holds nothing.
  EXPECT_EQ(table, nullptr);
  table = std::make_unique<TIDTable>(HashID);
  EXPECT_TRUE(table->Insert(1, 1));
}

// ---------------------------------------------------------------------------------------------
// Record storage that cannot be had: Insert answers False as it does for a growth, and the table
// is as it was.

// The keys, values and bucket count of a table, to compare before and after.
template <typename Table>
auto Snapshot(const Table& ATable) {
  std::vector<std::pair<LongWord, std::string>> content;
  for (const auto& [key, value] : ATable)
    content.emplace_back(key, value);
  // The pairs stand in table order, so a comparison notices a moved entry, and the bucket count
  // notices a growth.
  return std::make_pair(ATable.TableSize(), content);
}

// A value that does not copy bytewise: its records live in chunked blocks, each obtained with
// the non-throwing operator new, as are the pool's own tables.
TEST(HashTableRecordFailure, ABlockOfRecordsThatCannotBeHadAnswersFalse) {
  using TTextTable = THashTable<LongWord, std::string, TCompareFunctorLongWord>;
  // The first new key asks for the pool's tables and its first block; the 1024th for one more
  // block (and a bigger chunk table). Every one of those allocations is refused in turn.
  struct TCase {
    // With 1023 keys the table has 3079 buckets, and 1023 * 3 = 3069 is below that. No growth is
    // due, so the allocation refused is one for records.
    LongWord Filled;
    int Pass;  // allocations let through before the refused one
  };
  // The first key makes three allocations, so Pass is 0, 1 and 2; the 1024th makes two, so Pass is
  // 0 and 1.
  for (const TCase c : {TCase{0, 0}, TCase{0, 1}, TCase{0, 2}, TCase{1023, 0}, TCase{1023, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.Filled << " stored, refusing allocation " << c.Pass);
    TTextTable table(HashID);
    for (LongWord k = 0; k < c.Filled; ++k)
      ASSERT_TRUE(table.Insert(k, "v" + std::to_string(k)));
    const auto before = Snapshot(table);
    const int allocations = gNothrowAllocations;
    test::gPassNothrowAllocations = c.Pass;
    gFailNothrowAllocations = 1;
    EXPECT_FALSE(table.Insert(5000, "new"));
    // Read before the reset: 0 means that the failure was used. Otherwise Insert could have
    // answered False for some other cause.
    const bool refused = gFailNothrowAllocations == 0;
    gFailNothrowAllocations = 0;
    // Passes not used up would stay behind and delay the failure armed next.
    test::gPassNothrowAllocations = 0;
    EXPECT_TRUE(refused) << "no allocation was refused";
    // With Pass 2 that is three requests: two let through and one refused. After the refusal
    // Insert must not ask again.
    EXPECT_EQ(gNothrowAllocations, allocations + c.Pass + 1);
    EXPECT_EQ(table.NumEntries(), c.Filled);
    EXPECT_EQ(table.Find(5000), nullptr);
    EXPECT_EQ(Snapshot(table), before);
    // A replacement needs no record, and memory that can be had again is used as usual.
    if (c.Filled > 0) {
      // Armed on purpose: a replacement that asked for memory would get null here and answer
      // False.
      gFailNothrowAllocations = 1;
      EXPECT_TRUE(table.Insert(0, "again"));
      gFailNothrowAllocations = 0;
    }
    EXPECT_TRUE(table.Insert(5000, "new"));
    EXPECT_EQ(table.Search(5000), "new");
    EXPECT_EQ(table.NumEntries(), c.Filled + 1);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by a macro, and clang answers through __has_feature. That call
// has a line of its own, because a preprocessor without it could not parse the expression.
#define ORVANE_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#if !defined(ORVANE_TEST_ADDRESS_SANITIZER)
// Keys and values that copy bytewise live in one block that grows by remapping: it is made to
// fail for real, in a child process whose address space is capped just above what it uses
// while no growth of the bucket array is due (the cap is lifted for those). What the child
// finds comes back as its exit code.
bool CapAddressSpace(rlim_t AAbove) {
  // The first number in statm is the size of the address space in pages, the quantity that
  // RLIMIT_AS limits.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm)
    return false;
  unsigned long pages = 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  // Only the soft limit is lowered. The hard one stays as it was, which lets LiftAddressCap undo
  // this without special rights.
  limit.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + AAbove;
  // If the size was not read, pages may still be 0 and the cap would lie below what is in use, so
  // no limit is set then.
  return read == 1 && setrlimit(RLIMIT_AS, &limit) == 0;
}

void LiftAddressCap() {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  // A process may raise its soft limit as far as its hard one.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_AS, &limit);
}

// Answers 0 when a refused insert left the table whole. Otherwise the code names the step: 10 an
// insert without cap failed, 11 no cap could be set, 12 the size or memory changed, 13 the count
// or the refused key is wrong, 14 a stored pair is lost, 15 the retry failed, 16 nothing was
// refused.
int GrowPoolUnderAddressLimit() {
  TIDTable table(HashID);
  LongWord key = 0;
  // The pool is mapped from 2 MiB on and then grows by whole huge pages; 512 KiB above what is
  // in use leaves room for small things only.
  while (key < 4000000) {
    // The table's own growth rule, worked out in 64 bits. A refused bucket array would answer
    // False as well, and it is the records that are to fail here.
    const Boolean growth_due = std::uint64_t{table.NumEntries()} * 3 >= table.TableSize();
    if (growth_due || key < 200000) {
      LiftAddressCap();
      if (!table.Insert(key, key))
        return 10;
      ++key;
      continue;
    }
    // Measured anew before each insert, so the room left stays at 512 KiB above what is in use at
    // that moment.
    if (!CapAddressSpace(512u << 10))
      return 11;
    const LongWord size_before = table.TableSize();
    const std::size_t memory_before = table.MemoryUsage();
    // The pool still had room for this record, so the next key is tried under a new cap.
    if (table.Insert(key, key)) {
      ++key;
      continue;
    }
    // The checks and the retry need memory again, so the cap goes first.
    LiftAddressCap();
    if (table.TableSize() != size_before || table.MemoryUsage() != memory_before)
      return 12;
    // Keys go in from 0 upwards without a gap, so the number of entries equals the next key, and
    // that key must be absent.
    if (table.NumEntries() != key || table.Find(key) != nullptr)
      return 13;
    for (LongWord k = 0; k < key; ++k)
      if (table.Find(k) == nullptr || *table.Find(k) != k)
        return 14;
    if (!table.Insert(key, key) || table.Search(key) != key)
      return 15;
    return 0;
  }
  return 16;  // never refused
}
#endif

TEST(HashTableRecordFailure, ARecordPoolThatCannotGrowAnswersFalse) {
#if defined(ORVANE_TEST_ADDRESS_SANITIZER)
  GTEST_SKIP() << "AddressSanitizer cannot run under a capped address space";
#else
  // The address limit belongs to a process, so it stays in the child and the tests that follow run
  // without it.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // _exit ends the child without exit handlers and without flushing the stream buffers copied from
  // the parent, so no output appears twice and the child runs no further test.
  if (child == 0)
    _exit(GrowPoolUnderAddressLimit());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so this is settled before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see GrowPoolUnderAddressLimit for the code";
#endif
}

// ---------------------------------------------------------------------------------------------
// Differential test against std::unordered_map.

template <typename K>
struct KeyTraits;

template <>
struct KeyTraits<LongWord> {
  using Functor = TCompareFunctorLongWord;
  static LongWord Make(std::uint32_t ASeed) { return ASeed; }
};

template <>
struct KeyTraits<AnsiString> {
  using Functor = TCompareFunctorString;
  static AnsiString Make(std::uint32_t ASeed) { return "k" + std::to_string(ASeed); }
};

// Gives the same codes as HashString, but as a function of the test's own it is called through the
// pointer and not directly.
LongWord HashStringKey(const AnsiString& Key) {
  return HashString(Key);
}
// All keys in very few chains: removal and replacement deep inside chains.
LongWord HashStringPoorly(const AnsiString& Key) {
  // The last digit decides: 0, 4 and 8 give 0, while 1, 5 and 9 give 1. The 400 possible keys thus
  // share four chains.
  return Key.empty() ? 0 : Key.back() & 3;
}

// Compares the table with the model in full. AHash must be the function the table was made with,
// or the bucket check means nothing. In the load bound, 2 is the most that the last insert can
// take entries * 3 past the size: 65 entries in 193 buckets give 195. A failed ASSERT leaves this
// helper only, not its caller.
template <typename K>
void CheckWholeContent(
    const THashTable<K, LongWord, typename KeyTraits<K>::Functor>& ATable,
    const std::unordered_map<K, LongWord>& AModel,
    typename THashTable<K, LongWord, typename KeyTraits<K>::Functor>::THashTableHashFunc AHash) {
  ASSERT_EQ(ATable.NumEntries(), AModel.size());
  ASSERT_EQ(ATable.IsEmpty(), AModel.empty());
  std::unordered_map<K, LongWord> seen;
  LongWord previous_bucket = 0;
  for (auto it = ATable.GetEnumerator(); it.MoveNext();) {
    const TPair<K, LongWord> pair = it.GetCurrent();
    ASSERT_TRUE(seen.emplace(pair.First(), pair.Second()).second);
    // Table order: buckets ascending.
    const LongWord bucket = AHash(pair.First()) % ATable.TableSize();
    ASSERT_GE(bucket, previous_bucket);
    previous_bucket = bucket;
  }
  ASSERT_EQ(seen, AModel);
  ASSERT_EQ(KeysByNext(ATable), KeysByEnumerator(ATable));
  ASSERT_EQ(KeysByRange(ATable), KeysByEnumerator(ATable));
  // The load bound holds while growth succeeds.
  ASSERT_LE(std::uint64_t{ATable.NumEntries()} * 3, std::uint64_t{ATable.TableSize()} + 2);
}

template <typename K>
void RunDifferential(
    typename THashTable<K, LongWord, typename KeyTraits<K>::Functor>::THashTableHashFunc AHash,
    std::uint32_t ASeed, std::uint32_t AKeySpace, int AOperations) {
  THashTable<K, LongWord, typename KeyTraits<K>::Functor> table(AHash);
  std::unordered_map<K, LongWord> model;
  // The standard fixes this generator's output, so a seed gives the same steps on every run and a
  // failing step can be reached again.
  std::mt19937 random(ASeed);
  for (int step = 0; step < AOperations; ++step) {
    // Key, value and operation are drawn at every step, used or not, so the sequence does not
    // depend on which branch ran before.
    const K key = KeyTraits<K>::Make(random() % AKeySpace);
    const LongWord value = static_cast<LongWord>(random());
    const unsigned op = random() % 100;
    // In the long run 40 of 100 steps insert, 20 remove, 15 search, 15 search with a default and
    // 10 find.
    if (op < 40) {
      ASSERT_TRUE(table.Insert(key, value));
      model[key] = value;
    } else if (op < 60) {
      // erase answers how many entries it took, 1 or 0, and Remove must say the same.
      const bool removed = model.erase(key) == 1;
      ASSERT_EQ(table.Remove(key), removed) << step;
    } else if (op < 75) {
      auto found = model.find(key);
      if (found == model.end()) {
        ASSERT_THROW((void)table.Search(key), EKeyNotExistsException) << step;
      } else {
        ASSERT_EQ(table.Search(key), found->second) << step;
      }
    } else if (op < 90) {
      auto found = model.find(key);
      ASSERT_EQ(table.SearchDefault(key, value), found == model.end() ? value : found->second);
    } else {
      auto found = model.find(key);
      const LongWord* stored = table.Find(key);
      ASSERT_EQ(stored != nullptr, found != model.end()) << step;
      if (stored) {
        ASSERT_EQ(*stored, found->second);
      }
    }
    ASSERT_EQ(table.NumEntries(), model.size()) << step;
    // The full comparison walks every entry, so it runs at step 0 and each 2000th after; the count
    // above is compared at every step.
    if (step % 2000 == 0)
      CheckWholeContent(table, model, AHash);
  }
  CheckWholeContent(table, model, AHash);
}

struct DifferentialCase {
  const char* Name;
  std::uint32_t Seed;
  std::uint32_t KeySpace;
};

TEST(HashTableDifferential, IntegerKeysMatchUnorderedMap) {
  // 50 keys bring many replacements and removals of stored keys, while 20000 bring growth and many
  // absent ones.
  const DifferentialCase cases[] = {{"few keys", 1, 50}, {"many keys", 2, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunDifferential<LongWord>(HashID, c.Seed, c.KeySpace, 40000);
    // Another seed gives this run a sequence of its own, and with sixteen buckets in use the
    // chains run long.
    RunDifferential<LongWord>(HashLowBits, c.Seed + 100, c.KeySpace, 20000);
  }
}

TEST(HashTableDifferential, StringKeysMatchUnorderedMap) {
  RunDifferential<AnsiString>(HashStringKey, 3, 5000, 30000);
  RunDifferential<AnsiString>(HashStringPoorly, 4, 400, 10000);
}

LongWord HashTimesSeven(LongWord Key) {
  // Key 30 gives 210, which is past 193 buckets and lands in bucket 17, so even a small key may
  // need the reduction.
  return Key * 7u;
}

// A lookup takes a hash below the bucket count as its own bucket while every stored hash is
// below it, and reduces it otherwise: keys at and around the bucket count and its multiples,
// present and absent, are found exactly when stored, at every size, with the table in bucket
// order.
template <typename Table>
void ExpectKeysAroundTheBucketCountFound(
    Table& ATable, const std::vector<LongWord>& AFirst, const std::vector<LongWord>& ARemoved,
    typename THashTable<LongWord, LongWord, TCompareFunctorLongWord>::THashTableHashFunc AHash) {
  std::unordered_map<LongWord, LongWord> model;
  auto insert = [&](LongWord AKey) {
    // The value is made from the key, so an answer taken from another key's record would differ.
    ASSERT_TRUE(ATable.Insert(AKey, AKey ^ 0x5A5A5A5Au));
    model[AKey] = AKey ^ 0x5A5A5A5Au;
  };
  for (LongWord k : AFirst)
    insert(k);
  // The keys must be among AFirst, as each removal has to succeed. Once they are gone, lookups
  // must be right whichever way the table then finds its buckets.
  for (LongWord k : ARemoved) {
    ASSERT_TRUE(ATable.Remove(k));
    model.erase(k);
  }
  // Small keys only from here on, through three growths.
  for (LongWord k = 0; k < 700; ++k) {
    insert(k);
    // Read again after each insert so that the probes follow the size: at 193 buckets they include
    // 192, 193, 194, 385, 386 and 387.
    const LongWord n = ATable.TableSize();
    std::vector<LongWord> probes = {0,     1,         n - 1, n,           n + 1,      2 * n - 1,
                                    2 * n, 2 * n + 1, k + 1, 0xFFFFFFFFu, 0xFFFFFFFEu};
    probes.insert(probes.end(), AFirst.begin(), AFirst.end());
    for (LongWord probe : probes) {
      const auto found = model.find(probe);
      const LongWord* stored = ATable.Find(probe);
      ASSERT_EQ(stored != nullptr, found != model.end()) << probe << " at size " << n;
      if (stored) {
        ASSERT_EQ(*stored, found->second) << probe;
      }
      ASSERT_EQ(ATable.SearchDefault(probe, 7u), found == model.end() ? 7u : found->second);
    }
  }
  // The 1543 buckets are left behind once 515 entries are stored, and 3079 would last until 1027,
  // so 700 keys and a few large ones end here.
  EXPECT_EQ(ATable.TableSize(), 3079u);
  ASSERT_EQ(ATable.NumEntries(), model.size());
  LongWord previous_bucket = 0;
  for (auto it = ATable.GetEnumerator(); it.MoveNext();) {
    const LongWord bucket = AHash(it.GetCurrent().First()) % ATable.TableSize();
    ASSERT_GE(bucket, previous_bucket);
    previous_bucket = bucket;
  }
}

struct AroundTheBucketCountCase {
  const char* Name;
  std::vector<LongWord> First;
  std::vector<LongWord> Removed;
};

TEST(HashTable, FindAnswersKeysOnEitherSideOfTheBucketCount) {
  const AroundTheBucketCountCase cases[] = {
      {"small keys only", Range(0, 40), {}},
      {"at and past the count", {192, 193, 194, 385, 386, 387}, {}},
      {"small and large", Concat(Range(0, 40), {193, 389, 770, 1543, 0xFFFFFFFFu}), {}},
      {"a large key removed again", Concat(Range(0, 40), {0x80000000u}), {0x80000000u}},
      {"large keys that stay", {1000000, 3079, 3080, 6158}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIDTable general(HashID);
    ExpectKeysAroundTheBucketCountFound(general, c.First, c.Removed, HashID);
    THashTable<TActionID, LongWord, TActionManager::TActionIDCompareFunctor> by_name(HashActionID);
    // The codes to check against are HashID's for this table and the inlined one as well, since
    // HashActionID and HashInteger both give a LongWord key back unchanged.
    ExpectKeysAroundTheBucketCountFound(by_name, c.First, c.Removed, HashID);
    THashTable<LongWord, LongWord, TCompareFunctorLongWord, TInlineHash<HashInteger>> inlined;
    ExpectKeysAroundTheBucketCountFound(inlined, c.First, c.Removed, HashID);
    // A function of one's own that is not the identity: a small key is not its own bucket.
    TIDTable scattered(HashTimesSeven);
    ExpectKeysAroundTheBucketCountFound(scattered, c.First, c.Removed, HashTimesSeven);
  }
}

// The same for signed keys hashed by HashInteger (a negative key hashes above every bucket
// count) and for event identifiers hashed by HashEventID.
TEST(HashTable, FindAnswersSignedAndEventKeysOnEitherSideOfTheBucketCount) {
  THashTable<LongInt, LongInt, TCompareFunctorInteger> integers(HashInteger);
  THashTable<TEventID, LongWord, TEventManager::TEventIDCompareFunctor> events(HashEventID);
  std::set<LongInt> stored;
  // Probes both tables against the set of stored keys. They get the same keys in the same order
  // and so share one size, which the first assertion confirms before n is used for both.
  auto check = [&](const char* AStage) {
    SCOPED_TRACE(AStage);
    const LongInt n = static_cast<LongInt>(integers.TableSize());
    ASSERT_EQ(events.TableSize(), integers.TableSize());
    for (LongInt probe : {0, 1, -1, n - 1, n, n + 1, 2 * n, INT32_MIN, INT32_MAX, 5000, -5000}) {
      const bool present = stored.count(probe) == 1;
      const LongInt* value = integers.Find(probe);
      ASSERT_EQ(value != nullptr, present) << probe;
      // Only a stored key gets this far, so probe * 2 is not worked out for INT32_MIN or
      // INT32_MAX, where it would overflow.
      if (value) {
        ASSERT_EQ(*value, probe * 2);
      }
      const LongWord* event = events.Find(TEventID{static_cast<LongWord>(probe)});
      ASSERT_EQ(event != nullptr, present) << probe;
    }
  };
  auto insert = [&](LongInt AKey) {
    ASSERT_TRUE(integers.Insert(AKey, AKey * 2));
    // The events all hold 1, as only their presence is compared.
    ASSERT_TRUE(events.Insert(TEventID{static_cast<LongWord>(AKey)}, 1));
    stored.insert(AKey);
  };
  for (LongInt k = 0; k < 100; ++k)
    insert(k);
  check("small keys");
  insert(193);
  // 101 keys are stored by now and the table has 389 buckets, so this key equals the count and
  // shares bucket 0 with key 0.
  insert(389);
  check("keys at former bucket counts");
  insert(-1);
  insert(-5000);
  check("negative keys");
  // 193 and 389 come round again in this loop and only replace their values.
  for (LongInt k = 100; k < 400; ++k)
    insert(k);
  check("grown");
  // The keys 0 to 399 and the two negative ones make 402 entries, past the growth at 257 and short
  // of the one at 515.
  EXPECT_EQ(integers.TableSize(), 1543u);
}

}  // namespace
