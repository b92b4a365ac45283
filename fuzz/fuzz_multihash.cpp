// TMultiHash against a model: a map from key to the vector of its values, laid out in the
// inner table's buckets so that the key order of an enumeration is checked too. Every answer of
// Insert, Search, SearchDefault, Find, Remove, NumEntries and IsEmpty; the same list object for
// a key until it is removed; lent lists changed from outside; allocations that fail inside
// Insert, whether it stores a new key or appends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "container.multihash.hpp"
#include "support/fail.allocation.hpp"
#include "support/fuzz.check.hpp"
#include "support/table.model.hpp"

namespace {

using namespace orvane;
using orvane::fuzz::TBytes;

constexpr auto& HashFunctions = orvane::fuzz::IntegerHashes<3>;

using TMulti =
    TMultiHash<LongWord, LongInt, TCompareFunctorLongWord, TDefaultCompareFunctor<LongInt>>;
using TValues = TMulti::TValueList;

// The inner table's bucket count, which tells whether a failed Insert grew it first.
class TInspectedMulti : public TMulti {
 public:
  using TMulti::TMulti;
  LongWord TableSize() const noexcept { return FContainer.TableSize(); }
};
using TModel = orvane::fuzz::TTableModel<LongWord, std::vector<LongInt>, LongWord (*)(LongWord)>;

LongWord KeyOf(std::uint8_t AByte) {
  return (AByte & 0x3Fu) + 193u * (AByte >> 6);
}

std::vector<LongInt> Contents(const TValues& AList) {
  return std::vector<LongInt>(AList.begin(), AList.end());
}

class THarness {
 public:
  explicit THarness(LongWord (*AHash)(LongWord)) : FMulti(AHash), FModel(AHash) {}

  void Insert(LongWord AKey, LongInt AValue) {
    FUZZ_CHECK(FMulti.Insert(AKey, AValue));
    ModelInsert(AKey, AValue);
    Learn(AKey);
  }

  // An Insert during which the ANth allocation fails. A new key for which the inner table
  // cannot get memory answers False; a list or list entry that cannot be made raises
  // std::bad_alloc; either way nothing is stored, and a growth that was done stays done.
  void InsertFailing(LongWord AKey, LongInt AValue, unsigned ANth) {
    const bool present = FModel.Find(AKey) != nullptr;
    const auto [answer, raised, fired] =
        orvane::fuzz::CallFailing(ANth, [&] { return FMulti.Insert(AKey, AValue); });
    if (!fired) {
      FUZZ_CHECK(answer && !raised);
      ModelInsert(AKey, AValue);
      Learn(AKey);
    } else if (!raised) {
      // Only the inner table answers False, and only for a new key; of its memory, only the
      // bucket array comes from operator new (a record pool of pointers is mapped memory).
      FUZZ_CHECK(!answer && !present && FModel.GrowthDue());
    } else if (!present && FModel.GrowthDue()) {
      // The growth may have been done before the failure.
      if (FMulti.TableSize() != FModel.TableSize()) {
        FUZZ_CHECK(FMulti.TableSize() == FModel.GrownSize());
        FModel.Grow();
      }
    }
    CheckAll();
  }

  void Search(LongWord AKey) {
    const std::vector<LongInt>* expected = FModel.Find(AKey);
    bool raised = false;
    try {
      TValues* list = FMulti.Search(AKey);
      FUZZ_CHECK(expected && list == FLists[AKey] && Contents(*list) == *expected);
      const TMulti& constMulti = FMulti;
      FUZZ_CHECK(constMulti.Search(AKey) == list);
    } catch (const EKeyNotExistsException& e) {
      raised = true;
      FUZZ_CHECK(std::string(e.what()) == "Key not exists.");
    }
    FUZZ_CHECK(raised == (expected == nullptr));
  }

  void SearchDefault(LongWord AKey, LongInt ADefault) {
    const std::vector<LongInt>* expected = FModel.Find(AKey);
    TMulti::TSearchResult first = FMulti.SearchDefault(AKey, ADefault);
    FUZZ_CHECK(first.IsOwned() == (expected == nullptr));
    if (expected) {
      FUZZ_CHECK(first.Get() == FLists[AKey] && Contents(*first) == *expected);
      FUZZ_CHECK(first.Release() == nullptr && first.Get() == FLists[AKey]);
      return;
    }
    FUZZ_CHECK(Contents(*first) == std::vector<LongInt>{ADefault});
    TMulti::TSearchResult second = FMulti.SearchDefault(AKey, ADefault);
    FUZZ_CHECK(second.Get() != first.Get());
    std::unique_ptr<TValues> taken = second.Release();
    FUZZ_CHECK(taken && second.Get() == nullptr &&
               Contents(*taken) == std::vector<LongInt>{ADefault});
    FUZZ_CHECK(FMulti.NumEntries() == FModel.NumEntries());
    FUZZ_CHECK(FMulti.Find(AKey) == nullptr);
  }

  void Remove(LongWord AKey) {
    FUZZ_CHECK(FMulti.Remove(AKey) == FModel.Remove(AKey));
    FLists.erase(AKey);
  }

  // Changes a stored list through the list's own operations; the key stays stored even when
  // its list is emptied.
  void ChangeList(LongWord AKey, std::uint8_t AHow, LongInt AValue) {
    std::vector<LongInt>* expected = FModel.Find(AKey);
    TValues* list = FMulti.Find(AKey);
    FUZZ_CHECK((list == nullptr) == (expected == nullptr));
    if (!list)
      return;
    switch (AHow % 4) {
      case 0:
        list->Append(AValue);
        expected->push_back(AValue);
        break;
      case 1:
        list->Prepend(AValue);
        expected->insert(expected->begin(), AValue);
        break;
      case 2:
        list->Sort();
        std::sort(expected->begin(), expected->end());
        break;
      default:
        list->Clear();
        expected->clear();
        break;
    }
  }

  LongWord NumEntries() const noexcept { return FMulti.NumEntries(); }

  void CheckAll() {
    FUZZ_CHECK(FMulti.NumEntries() == FModel.NumEntries());
    FUZZ_CHECK(FMulti.TableSize() == FModel.TableSize());
    FUZZ_CHECK(FMulti.IsEmpty() == (FModel.NumEntries() == 0));
    const auto order = FModel.Order();
    std::size_t i = 0;
    for (auto it = FMulti.GetEnumerator(); it.MoveNext(); ++i) {
      FUZZ_CHECK(i < order.size());
      const auto pair = it.GetCurrent();
      FUZZ_CHECK(pair.First() == order[i].first);
      FUZZ_CHECK(pair.Second() == FLists[order[i].first]);
      FUZZ_CHECK(Contents(*pair.Second()) == order[i].second);
    }
    FUZZ_CHECK(i == order.size());
    i = 0;
    for (auto it = FMulti.FirstEntry(); it.HasValue(); ++i) {
      FUZZ_CHECK(i < order.size() && it.GetKey() == order[i].first);
      auto next = it.Next();
      it = std::move(next);
    }
    FUZZ_CHECK(i == order.size());
    i = 0;
    for (const auto& pair : FMulti) {
      FUZZ_CHECK(i < order.size() && pair.First() == order[i].first);
      FUZZ_CHECK(pair.Second() == FLists[order[i].first]);
      ++i;
    }
    FUZZ_CHECK(i == order.size());
  }

 private:
  void ModelInsert(LongWord AKey, LongInt AValue) {
    if (std::vector<LongInt>* stored = FModel.Find(AKey)) {
      stored->push_back(AValue);
      return;
    }
    // The inner table's load test runs only when a new key is stored.
    if (FModel.GrowthDue())
      FModel.Grow();
    FModel.InsertNew(AKey, {AValue});
  }

  // Remembers the list object a key was given, or checks that it is still the same one.
  void Learn(LongWord AKey) {
    TValues* list = FMulti.Find(AKey);
    FUZZ_CHECK(list != nullptr);
    auto [it, added] = FLists.emplace(AKey, list);
    FUZZ_CHECK(added || it->second == list);
  }

  TInspectedMulti FMulti;
  TModel FModel;
  std::map<LongWord, TValues*> FLists;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TBytes in(AData, ASize);
  THarness harness(HashFunctions[in.Below(4)]);
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    const LongWord key = KeyOf(in.Byte());
    const auto value = static_cast<LongInt>(op / 10) - 12;
    switch (op % 10) {
      case 0:
      case 1:
        harness.Insert(key, value);
        break;
      case 2:
        harness.InsertFailing(key, value, 1 + in.Below(5));
        break;
      case 3:
        harness.Search(key);
        break;
      case 4:
        harness.SearchDefault(key, value);
        break;
      case 5:
        harness.Remove(key);
        break;
      case 6:
        harness.ChangeList(key, in.Byte(), value);
        break;
      case 7: {
        // Enough new keys to reach the next growth; a few thousand at most.
        if (harness.NumEntries() > 3000)
          break;
        const LongWord base = 1000u * (1 + in.Byte());
        for (LongWord i = 0, n = 1 + in.Below(96); i < n; ++i)
          harness.Insert(base + i, value);
        break;
      }
      default:
        harness.CheckAll();
        break;
    }
  }
  harness.CheckAll();
  return 0;
}
