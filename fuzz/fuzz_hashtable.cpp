// THashTable against a model of its buckets: every answer of Insert, Search, SearchDefault,
// Find, Remove, NumEntries and IsEmpty; the exact table order through the for-each protocol,
// FirstEntry/Next and range-for; iterators walked between lookups; growth that cannot get its
// bucket array; allocations that fail inside Insert; a key functor that raises part-way.
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container.hashtable.hpp"
#include "support/fail.allocation.hpp"
#include "support/fuzz.check.hpp"
#include "support/table.model.hpp"

namespace {

using namespace orvane;
using orvane::fuzz::TBytes;

// What the key functor raises when it is told to.
struct TFunctorRaise {};

// Key comparisons left before the functor raises; 0: it never does.
unsigned gCompareRaisesIn = 0;

template <typename K>
class TFuzzKeyCompare : public TBinaryFunctor<K, LongInt> {
 public:
  using typename TBinaryFunctor<K, LongInt>::ParamType;
  LongInt Call(ParamType AValue1, ParamType AValue2) const override {
    if (gCompareRaisesIn != 0 && --gCompareRaisesIn == 0)
      throw TFunctorRaise{};
    return AValue1 < AValue2 ? -1 : (AValue2 < AValue1 ? 1 : 0);
  }
};

constexpr auto& HashFunctions = orvane::fuzz::IntegerHashes<7>;

// Text keys, hashed by the library's own function or by one that crowds them into few buckets.
LongWord HashLength(const AnsiString& Key) {
  return static_cast<LongWord>(Key.size());
}
constexpr LongWord (*TextHashFunctions[])(const AnsiString&) = {HashString, HashLength};

// Keys that share buckets of the first sizes: k, k + 193, k + 2 * 193, k + 3 * 193, and one
// that stays in bucket 0 across the first growth.
LongWord KeyOf(std::uint8_t AByte, LongWord) {
  if (AByte == 0xFF)
    return 193u * 389u;
  return (AByte & 0x3Fu) + 193u * (AByte >> 6);
}
// Some long enough to live on the heap, so that copying a key allocates too.
AnsiString KeyOf(std::uint8_t AByte, const AnsiString&) {
  AnsiString key = "k" + std::to_string(AByte & 0x3F);
  key.append(20u * (AByte >> 6), 'x');
  return key;
}
LongWord FillKey(LongWord ABase, LongWord AIndex, LongWord) {
  return ABase + AIndex;
}
AnsiString FillKey(LongWord ABase, LongWord AIndex, const AnsiString&) {
  return "f" + std::to_string(ABase + AIndex);
}

// Values long enough, now and then, to live on the heap, so that copying them allocates.
std::string ValueOf(std::uint8_t AByte, unsigned ASerial) {
  std::string value = std::to_string(ASerial);
  value.append(AByte % 40, static_cast<char>('a' + AByte % 26));
  return value;
}

template <typename K>
class THarness {
 public:
  using TTable = THashTable<K, std::string, TFuzzKeyCompare<K>>;
  using THashFunc = typename TTable::THashTableHashFunc;
  using TModel = orvane::fuzz::TTableModel<K, std::string, THashFunc>;

  explicit THarness(THashFunc AHash) : FTable(AHash), FModel(AHash) {}

  static K Key(std::uint8_t AByte) { return KeyOf(AByte, K()); }

  void Insert(const K& AKey, const std::string& AValue) {
    FWalk.reset();
    FUZZ_CHECK(FTable.Insert(AKey, AValue));
    ModelInsert(AKey, AValue);
  }

  // An Insert during which the ANth allocation fails: when it is the table's own (the bucket
  // array of a growth, a record block, the pool's tables), Insert answers False and changes
  // nothing; when it is a copy of the key or value, it raises std::bad_alloc, keeps any growth
  // and stores nothing.
  void InsertFailing(const K& AKey, const std::string& AValue, unsigned ANth) {
    FWalk.reset();
    const LongWord sizeBefore = FTable.TableSize();
    const auto [answer, raised, fired] =
        orvane::fuzz::CallFailing(ANth, [&] { return FTable.Insert(AKey, AValue); });
    if (!fired) {
      FUZZ_CHECK(answer && !raised);
      ModelInsert(AKey, AValue);
    } else if (!raised && !answer) {
      FUZZ_CHECK(FTable.TableSize() == sizeBefore);
      // A replacement needs no record: only its growth can fail it.
      if (FModel.Find(AKey))
        FUZZ_CHECK(FModel.GrowthDue());
    } else {
      // A replacement copies into the stored string, which may allocate and raise.
      FUZZ_CHECK(raised);
      if (FModel.GrowthDue())
        FModel.Grow();
      if (std::string* stored = FModel.Find(AKey)) {
        // The assignment failed before changing the stored value, or it did not allocate.
        FUZZ_CHECK(FTable.Search(AKey) == *stored);
      }
    }
    CheckAll();
  }

  // An operation during which the key functor raises at its ANth call, when it gets that far.
  void InsertRaising(const K& AKey, const std::string& AValue, unsigned ANth) {
    FWalk.reset();
    if (FModel.GrowthDue())
      FModel.Grow();
    const bool expectRaise = ANth <= FModel.Comparisons(AKey);
    bool raised = false;
    gCompareRaisesIn = ANth;
    try {
      FUZZ_CHECK(FTable.Insert(AKey, AValue));
    } catch (const TFunctorRaise&) {
      raised = true;
    }
    gCompareRaisesIn = 0;
    FUZZ_CHECK(raised == expectRaise);
    if (!raised)
      ModelInsertNoGrowth(AKey, AValue);
    CheckAll();
  }

  void RemoveRaising(const K& AKey, unsigned ANth) {
    FWalk.reset();
    const bool expectRaise = ANth <= FModel.Comparisons(AKey);
    bool raised = false;
    bool answer = false;
    gCompareRaisesIn = ANth;
    try {
      answer = FTable.Remove(AKey);
    } catch (const TFunctorRaise&) {
      raised = true;
    }
    gCompareRaisesIn = 0;
    FUZZ_CHECK(raised == expectRaise);
    if (!raised)
      FUZZ_CHECK(answer == FModel.Remove(AKey));
    CheckAll();
  }

  void SearchRaising(const K& AKey, unsigned ANth) {
    const bool expectRaise = ANth <= FModel.Comparisons(AKey);
    bool raised = false;
    gCompareRaisesIn = ANth;
    try {
      static_cast<void>(FTable.SearchDefault(AKey, std::string()));
    } catch (const TFunctorRaise&) {
      raised = true;
    }
    gCompareRaisesIn = 0;
    FUZZ_CHECK(raised == expectRaise);
  }

  void Lookup(const K& AKey, std::uint8_t AHow) {
    const std::string* expected = FModel.Find(AKey);
    switch (AHow % 4) {
      case 0: {
        bool raised = false;
        try {
          const std::string found = FTable.Search(AKey);
          FUZZ_CHECK(expected && found == *expected);
        } catch (const EKeyNotExistsException& e) {
          raised = true;
          FUZZ_CHECK(std::string(e.what()) == "Key not exists.");
        }
        FUZZ_CHECK(raised == (expected == nullptr));
        break;
      }
      case 1: {
        const std::string fallback = "default";
        FUZZ_CHECK(FTable.SearchDefault(AKey, fallback) == (expected ? *expected : fallback));
        break;
      }
      case 2: {
        const std::string* found = FTable.Find(AKey);
        FUZZ_CHECK((found == nullptr) == (expected == nullptr));
        FUZZ_CHECK(!found || *found == *expected);
        break;
      }
      default: {
        const TTable& table = FTable;
        const std::string* found = table.Find(AKey);
        FUZZ_CHECK((found == nullptr) == (expected == nullptr));
        FUZZ_CHECK(!found || *found == *expected);
        break;
      }
    }
  }

  void Remove(const K& AKey) {
    FWalk.reset();
    FUZZ_CHECK(FTable.Remove(AKey) == FModel.Remove(AKey));
  }

  // Many keys at once, enough to reach the next growth; a few thousand at most, so that every
  // input runs quickly.
  void Fill(LongWord ABase, unsigned ACount, unsigned ASerial) {
    if (FModel.NumEntries() > 1200)
      return;
    for (unsigned i = 0; i < ACount; ++i)
      Insert(FillKey(ABase, i, K()), std::to_string(ASerial + i));
  }

  // An iterator walked step by step between other operations that do not change the table.
  void Walk(std::uint8_t AHow) {
    const auto order = FModel.Order();
    if (!FWalk || AHow % 8 == 0) {
      FWalk.emplace(AHow & 0x10 ? FTable.FirstEntry() : FTable.GetEnumerator());
      FWalkPosition = 0;
      if (!order.empty()) {
        FWalkHeld = order.front();
      } else {
        FWalkHeld = {K(), std::string()};
      }
    }
    typename TTable::TIterator& it = *FWalk;
    const bool atEntry = FWalkPosition < order.size();
    FUZZ_CHECK(it.HasValue() == atEntry);
    FUZZ_CHECK(it.MoveNext() == atEntry);
    // Past the end the iterator keeps the last pair it held.
    FUZZ_CHECK(it.GetKey() == FWalkHeld.first);
    FUZZ_CHECK(it.GetValue() == FWalkHeld.second);
    switch (AHow % 4) {
      case 0:
      case 1: {
        const TPair<K, std::string> pair = it.GetCurrent();
        FUZZ_CHECK(pair.First() == FWalkHeld.first && pair.Second() == FWalkHeld.second);
        break;
      }
      case 2: {
        typename TTable::TIterator next = it.Next();
        const bool nextAtEntry = atEntry && FWalkPosition + 1 < order.size();
        FUZZ_CHECK(next.HasValue() == nextAtEntry);
        if (nextAtEntry) {
          FUZZ_CHECK(next.GetKey() == order[FWalkPosition + 1].first);
          FUZZ_CHECK(next.GetValue() == order[FWalkPosition + 1].second);
        }
        if (!atEntry) {
          // Nothing moves once past the end.
          FUZZ_CHECK(!it.HasValue());
          return;
        }
        break;
      }
      default: {
        typename TTable::TIterator restart = it.GetEnumerator();
        FUZZ_CHECK(restart.HasValue() == !order.empty());
        if (!order.empty())
          FUZZ_CHECK(restart.GetKey() == order.front().first);
        return;
      }
    }
    if (atEntry) {
      ++FWalkPosition;
      if (FWalkPosition < order.size())
        FWalkHeld = order[FWalkPosition];
    }
  }

  void CheckAll() {
    FUZZ_CHECK(FTable.NumEntries() == FModel.NumEntries());
    FUZZ_CHECK(FTable.IsEmpty() == (FModel.NumEntries() == 0));
    FUZZ_CHECK(FTable.TableSize() == FModel.TableSize());
    const auto order = FModel.Order();

    std::size_t i = 0;
    for (auto it = FTable.GetEnumerator(); it.MoveNext(); ++i) {
      FUZZ_CHECK(i < order.size());
      const TPair<K, std::string> pair = it.GetCurrent();
      FUZZ_CHECK(pair.First() == order[i].first && pair.Second() == order[i].second);
    }
    FUZZ_CHECK(i == order.size());

    i = 0;
    for (auto it = FTable.FirstEntry(); it.HasValue(); ++i) {
      FUZZ_CHECK(i < order.size());
      FUZZ_CHECK(it.GetKey() == order[i].first && it.GetValue() == order[i].second);
      auto next = it.Next();
      it = std::move(next);
    }
    FUZZ_CHECK(i == order.size());

    i = 0;
    for (const auto& pair : FTable) {
      FUZZ_CHECK(i < order.size());
      FUZZ_CHECK(pair.First() == order[i].first && pair.Second() == order[i].second);
      ++i;
    }
    FUZZ_CHECK(i == order.size());
  }

 private:
  void ModelInsert(const K& AKey, const std::string& AValue) {
    if (FModel.GrowthDue())
      FModel.Grow();
    ModelInsertNoGrowth(AKey, AValue);
  }
  void ModelInsertNoGrowth(const K& AKey, const std::string& AValue) {
    if (std::string* stored = FModel.Find(AKey)) {
      *stored = AValue;
    } else {
      FModel.InsertNew(AKey, AValue);
    }
  }

  TTable FTable;
  TModel FModel;
  std::optional<typename TTable::TIterator> FWalk;
  std::size_t FWalkPosition = 0;
  std::pair<K, std::string> FWalkHeld;
};

template <typename K>
void Drive(THarness<K>& harness, TBytes& in) {
  unsigned serial = 0;
  while (!in.Empty()) {
    ++serial;
    const std::uint8_t op = in.Byte();
    switch (op % 12) {
      case 0:
      case 1: {
        const K key = harness.Key(in.Byte());
        harness.Insert(key, ValueOf(in.Byte(), serial));
        break;
      }
      case 2: {
        const K key = harness.Key(in.Byte());
        const std::string value = ValueOf(in.Byte(), serial);
        harness.InsertFailing(key, value, 1 + in.Below(4));
        break;
      }
      case 3:
      case 4: {
        const K key = harness.Key(in.Byte());
        harness.Lookup(key, in.Byte());
        break;
      }
      case 5:
        harness.Remove(harness.Key(in.Byte()));
        break;
      case 6: {
        const LongWord base = 1000u * in.Byte();
        harness.Fill(base, 1 + in.Below(96), serial);
        serial += 100;
        break;
      }
      case 7:
        harness.CheckAll();
        break;
      case 8:
      case 9:
        harness.Walk(in.Byte());
        break;
      case 10: {
        const K key = harness.Key(in.Byte());
        const unsigned nth = 1 + in.Below(4);
        switch (op / 12 % 3) {
          case 0:
            harness.InsertRaising(key, ValueOf(0, serial), nth);
            break;
          case 1:
            harness.RemoveRaising(key, nth);
            break;
          default:
            harness.SearchRaising(key, nth);
            break;
        }
        break;
      }
      default:
        harness.Insert(harness.Key(in.Byte()), std::string());
        break;
    }
  }
  harness.CheckAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TBytes in(AData, ASize);
  // Integer keys (by value) mostly; text keys (by reference, copies that allocate) now and then.
  const std::uint32_t table = in.Below(6);
  if (table < 4) {
    THarness<LongWord> harness(HashFunctions[table]);
    Drive(harness, in);
  } else {
    THarness<AnsiString> harness(TextHashFunctions[table - 4]);
    Drive(harness, in);
  }
  return 0;
}
