// TList against a std::vector model: every answer of the list and of live iterators kept in
// slots across insertions, removals, sorts and clears, on lists of up to 640 entries; Sort's exact
// arrangement, and a valid list holding every entry when the functor raises part-way through it;
// Remove and FindEntry with a functor that raises; allocations that fail.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "container.list.hpp"
#include "support/fail.allocation.hpp"
#include "support/fuzz.check.hpp"

namespace {

using namespace orvane;
using orvane::fuzz::TAllocationFailure;
using orvane::fuzz::TBytes;

// A value compared by Key alone; Tag tells entries apart, so that the model can follow each one.
struct TElem {
  LongInt Key;
  LongWord Tag;
};

struct TFunctorRaise {};

enum class TCompareMode { ThreeWay, AllEqual, Reversed };
TCompareMode gCompareMode = TCompareMode::ThreeWay;
unsigned gCompareRaisesIn = 0;  // calls left before the functor raises; 0: never

LongInt CompareKeys(const TElem& A, const TElem& B) {
  switch (gCompareMode) {
    case TCompareMode::ThreeWay:
      return A.Key < B.Key ? -1 : (B.Key < A.Key ? 1 : 0);
    case TCompareMode::AllEqual:
      return 0;
    case TCompareMode::Reversed:
      return A.Key < B.Key ? 1 : (B.Key < A.Key ? -1 : 0);
  }
  return 0;
}

class TFuzzCompare : public TBinaryFunctor<TElem, LongInt> {
 public:
  LongInt Call(const TElem& AValue1, const TElem& AValue2) const override {
    if (gCompareRaisesIn != 0 && --gCompareRaisesIn == 0)
      throw TFunctorRaise{};
    return CompareKeys(AValue1, AValue2);
  }
};

using TFuzzList = TList<TElem, TFuzzCompare>;

// The arrangement Sort must produce: partition on the first entry, each side holding its
// entries in the reverse of their order, then sorted(less), pivot, sorted(more).
std::vector<TElem> SortModel(const std::vector<TElem>& AChain, std::size_t& ACalls) {
  if (AChain.size() <= 1)
    return AChain;
  const TElem pivot = AChain.front();
  std::vector<TElem> less;
  std::vector<TElem> more;
  for (std::size_t i = 1; i < AChain.size(); ++i) {
    ++ACalls;
    auto& side = CompareKeys(AChain[i], pivot) < 0 ? less : more;
    side.insert(side.begin(), AChain[i]);
  }
  std::vector<TElem> sorted = SortModel(less, ACalls);
  sorted.push_back(pivot);
  const std::vector<TElem> after = SortModel(more, ACalls);
  sorted.insert(sorted.end(), after.begin(), after.end());
  return sorted;
}

constexpr std::size_t SlotCount = 6;
// Past the 256 entries from which the sort partitions along jump links, with room for runs.
constexpr std::size_t MaxLength = 640;

class THarness {
 public:
  void Add(bool AFront, LongInt AKey, bool AFailing) {
    if (FModel.size() >= MaxLength)
      return;
    const TElem elem{AKey, ++FTags};
    if (AFailing) {
      bool raised = false;
      {
        TAllocationFailure failure(1);
        try {
          static_cast<void>(AFront ? FList.Prepend(elem) : FList.Append(elem));
        } catch (const std::bad_alloc&) {
          raised = true;
        }
      }
      FUZZ_CHECK(raised);
      return;
    }
    FUZZ_CHECK(AFront ? FList.Prepend(elem) : FList.Append(elem));
    FModel.insert(AFront ? FModel.begin() : FModel.end(), elem);
  }

  // ACount entries appended at once, so that short inputs reach chains of 256 entries and
  // more: keys ascending, descending, all equal, or scattered over a few values.
  void AddRun(std::size_t ACount, std::uint8_t AShape) {
    for (std::size_t i = 0; i < ACount && FModel.size() < MaxLength; ++i) {
      const auto n = static_cast<LongInt>(i);
      LongInt key = 0;
      switch (AShape % 4) {
        case 0:
          key = n;
          break;
        case 1:
          key = -n;
          break;
        case 2:
          key = 3;
          break;
        default:
          key = (n * 37 + AShape) % 8;
          break;
      }
      const TElem elem{key, ++FTags};
      FUZZ_CHECK(FList.Append(elem));
      FModel.push_back(elem);
    }
  }

  // Remove(AData) with the functor raising at its ANth call (0: never); AAliased passes a
  // reference to a stored value, found by position, instead of a separate copy.
  void RemoveValue(LongInt AKey, unsigned ANth, bool AAliased, std::size_t AIndex) {
    TElem probe{AKey, 0};
    const TElem* sought = &probe;
    if (AAliased && !FModel.empty()) {
      AIndex %= FModel.size();
      sought = &*std::next(FList.begin(), static_cast<std::ptrdiff_t>(AIndex));
      probe = FModel[AIndex];
    }
    // Every entry is compared at least once, so a call within the length surely comes; past
    // it, whether it comes depends on how often the search restarts.
    if (ANth > FModel.size())
      ANth = 0;
    bool raised = false;
    LongWord answer = 0;
    gCompareRaisesIn = ANth;
    try {
      answer = FList.Remove(*sought);
    } catch (const TFunctorRaise&) {
      raised = true;
    }
    gCompareRaisesIn = 0;
    FUZZ_CHECK(raised == (ANth != 0));
    // Without a raise every match goes; with one, the matches found so far, from the front.
    std::vector<TElem> now(FList.begin(), FList.end());
    std::vector<TElem> kept;
    std::size_t matches = 0;
    std::size_t n = 0;
    bool removing = true;
    for (const TElem& e : FModel) {
      const bool match = CompareKeys(e, probe) == 0;
      matches += match;
      if (match && removing && raised) {
        // Still removed while the list has not shown this entry in its place.
        removing = !(n < now.size() && now[n].Tag == e.Tag);
      }
      if (match && removing) {
        Freed(e.Tag);
      } else {
        kept.push_back(e);
        ++n;
      }
    }
    FUZZ_CHECK(now.size() == kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
      FUZZ_CHECK(now[i].Tag == kept[i].Tag);
    if (!raised)
      FUZZ_CHECK(answer == matches);
    FModel = kept;
  }

  // Puts a new iterator from the list into a slot.
  void Take(std::size_t ASlot, std::uint8_t AHow, std::uint8_t AArg) {
    FSlots[ASlot].reset();
    switch (AHow % 5) {
      case 0:
        Place(ASlot, FList.FirstEntry(), FModel.empty() ? -1 : 0);
        break;
      case 1:
        Place(ASlot, FList.LastEntry(), static_cast<long>(FModel.size()) - 1);
        break;
      case 2: {
        const LongWord index = AArg % (FModel.size() + 2);
        Place(ASlot, FList.NthEntry(index), index < FModel.size() ? static_cast<long>(index) : -1);
        break;
      }
      case 3: {
        // With the functor raising at call AArg / 32, when the walk gets that far.
        const TElem probe{static_cast<LongInt>(AArg % 8), 0};
        long found = -1;
        std::size_t calls = FModel.size();
        for (std::size_t i = 0; i < FModel.size(); ++i)
          if (CompareKeys(FModel[i], probe) == 0) {
            found = static_cast<long>(i);
            calls = i + 1;
            break;
          }
        const unsigned nth = AArg / 32;
        gCompareRaisesIn = nth;
        try {
          TFuzzList::TIterator it = FList.FindEntry(probe);
          gCompareRaisesIn = 0;
          FUZZ_CHECK(nth == 0 || nth > calls);
          Place(ASlot, std::move(it), found);
        } catch (const TFunctorRaise&) {
          gCompareRaisesIn = 0;
          FUZZ_CHECK(nth != 0 && nth <= calls);
        }
        break;
      }
      default:
        Place(ASlot, FList.GetEnumerator(), FModel.empty() ? -1 : 0);
        break;
    }
  }

  // A new iterator from the one in a slot, into another slot.
  void Derive(std::size_t AFrom, std::size_t ATo, std::uint8_t AHow) {
    if (!FSlots[AFrom])
      return;
    const long position = PositionOf(AFrom);
    long target = -1;
    std::optional<TFuzzList::TIterator> made;
    switch (AHow % 3) {
      case 0:
        made.emplace(FSlots[AFrom]->Next());
        if (position >= 0 && position + 1 < static_cast<long>(FModel.size()))
          target = position + 1;
        break;
      case 1:
        made.emplace(FSlots[AFrom]->Prev());
        if (position > 0)
          target = position - 1;
        break;
      default:
        made.emplace(FSlots[AFrom]->GetEnumerator());
        target = position;
        break;
    }
    // The iterator asked stays where it was.
    FUZZ_CHECK(PositionOf(AFrom) == position);
    Place(ATo, std::move(*made), target);
  }

  // Reads through a slot: GetValue, or GetCurrent, which also moves it one entry on.
  void Read(std::size_t ASlot, bool AAdvance) {
    if (!FSlots[ASlot])
      return;
    TFuzzList::TIterator& it = *FSlots[ASlot];
    const long position = PositionOf(ASlot);
    FUZZ_CHECK(it.HasValue() == (position >= 0));
    FUZZ_CHECK(it.MoveNext() == (position >= 0));
    if (position < 0) {
      bool raised = false;
      try {
        static_cast<void>(AAdvance ? it.GetCurrent() : it.GetValue());
      } catch (const EValueNotExistsException& e) {
        raised = true;
        FUZZ_CHECK(std::string(e.what()) == "Value not exists.");
      }
      FUZZ_CHECK(raised);
      FUZZ_CHECK(!it.HasValue());
      return;
    }
    const TElem expected = FModel[static_cast<std::size_t>(position)];
    const TElem got = AAdvance ? it.GetCurrent() : it.GetValue();
    FUZZ_CHECK(got.Tag == expected.Tag && got.Key == expected.Key);
    if (AAdvance) {
      const auto next = static_cast<std::size_t>(position) + 1;
      FSlotTags[ASlot] =
          next < FModel.size() ? std::optional<LongWord>(FModel[next].Tag) : std::nullopt;
    }
  }

  void SetValue(std::size_t ASlot, LongInt AKey) {
    if (!FSlots[ASlot])
      return;
    const long position = PositionOf(ASlot);
    const TElem elem{AKey, ++FTags};
    FSlots[ASlot]->SetValue(elem);
    if (position < 0)
      return;
    // Every slot on that entry now reads the new value.
    const LongWord old = FModel[static_cast<std::size_t>(position)].Tag;
    FModel[static_cast<std::size_t>(position)] = elem;
    for (auto& tag : FSlotTags)
      if (tag == old)
        tag = elem.Tag;
  }

  void RemoveAt(std::size_t ASlot) {
    if (!FSlots[ASlot])
      return;
    const long position = PositionOf(ASlot);
    FSlots[ASlot]->Remove();
    FUZZ_CHECK(!FSlots[ASlot]->HasValue());
    if (position < 0)
      return;
    const LongWord tag = FModel[static_cast<std::size_t>(position)].Tag;
    FModel.erase(FModel.begin() + position);
    Freed(tag, ASlot);
    FSlotTags[ASlot].reset();
  }

  void InsertAt(std::size_t ASlot, bool ABefore, LongInt AKey, bool AFailing) {
    if (!FSlots[ASlot] || FModel.size() >= MaxLength)
      return;
    const long position = PositionOf(ASlot);
    const TElem elem{AKey, ++FTags};
    bool raisedMissing = false;
    bool raisedAlloc = false;
    {
      // Not armed without a current entry: the exception's own message would take the failure.
      TAllocationFailure failure(AFailing && position >= 0 ? 1 : 0);
      try {
        if (ABefore) {
          FSlots[ASlot]->InsertPrev(elem);
        } else {
          FSlots[ASlot]->InsertNext(elem);
        }
      } catch (const EValueNotExistsException&) {
        raisedMissing = true;
      } catch (const std::bad_alloc&) {
        raisedAlloc = true;
      }
    }
    // Without a current entry it raises before it allocates.
    FUZZ_CHECK(raisedMissing == (position < 0));
    FUZZ_CHECK(raisedAlloc == (AFailing && position >= 0));
    if (position < 0 || AFailing)
      return;
    FModel.insert(FModel.begin() + position + (ABefore ? 0 : 1), elem);
    FUZZ_CHECK(PositionOf(ASlot) == position + (ABefore ? 1 : 0));
  }

  // Sort, with the functor raising at its ANth call (0: never).
  void Sort(unsigned ANth) {
    std::size_t calls = 0;
    const std::vector<TElem> sorted = SortModel(FModel, calls);
    bool raised = false;
    gCompareRaisesIn = ANth;
    try {
      FList.Sort();
    } catch (const TFunctorRaise&) {
      raised = true;
    }
    gCompareRaisesIn = 0;
    FUZZ_CHECK(raised == (ANth != 0 && ANth <= calls));
    if (!raised) {
      FModel = sorted;
      return;
    }
    // Any order, but every entry still there, each exactly once, and the iterators on theirs.
    std::vector<TElem> now(FList.begin(), FList.end());
    FUZZ_CHECK(now.size() == FModel.size());
    std::vector<LongWord> before;
    std::vector<LongWord> after;
    for (const TElem& e : FModel)
      before.push_back(e.Tag);
    for (const TElem& e : now)
      after.push_back(e.Tag);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    FUZZ_CHECK(before == after);
    FModel = now;
  }

  void Clear() {
    FList.Clear();
    for (const TElem& e : FModel)
      Freed(e.Tag);
    FModel.clear();
  }

  // The whole list, every way it can be walked, and every slot.
  void CheckAll() {
    FUZZ_CHECK(FList.Length() == FModel.size());
    FUZZ_CHECK(FList.IsEmpty() == FModel.empty());
    std::size_t i = 0;
    for (auto it = FList.GetEnumerator(); it.MoveNext(); ++i) {
      FUZZ_CHECK(i < FModel.size());
      FUZZ_CHECK(it.GetCurrent().Tag == FModel[i].Tag);
    }
    FUZZ_CHECK(i == FModel.size());
    i = FModel.size();
    for (auto it = FList.LastEntry(); it.HasValue();) {
      FUZZ_CHECK(i > 0);
      --i;
      FUZZ_CHECK(it.GetValue().Tag == FModel[i].Tag);
      auto prev = it.Prev();
      it = prev;
    }
    FUZZ_CHECK(i == 0);
    i = 0;
    const TFuzzList& constList = FList;
    for (const TElem& e : constList) {
      FUZZ_CHECK(i < FModel.size() && e.Tag == FModel[i].Tag && e.Key == FModel[i].Key);
      ++i;
    }
    FUZZ_CHECK(i == FModel.size());
    i = FModel.size();
    for (auto it = FList.end(); it != FList.begin();) {
      --it;
      FUZZ_CHECK(i > 0 && it->Tag == FModel[--i].Tag);
    }
    FUZZ_CHECK(!FList.NthEntry(static_cast<LongWord>(FModel.size())).HasValue());
    for (std::size_t s = 0; s < SlotCount; ++s) {
      if (!FSlots[s])
        continue;
      const long position = PositionOf(s);
      FUZZ_CHECK(FSlots[s]->HasValue() == (position >= 0));
      if (position >= 0)
        FUZZ_CHECK(FSlots[s]->GetValue().Tag == FModel[static_cast<std::size_t>(position)].Tag);
    }
  }

 private:
  // The model position of a slot's entry; -1 without one.
  long PositionOf(std::size_t ASlot) const {
    if (!FSlotTags[ASlot])
      return -1;
    for (std::size_t i = 0; i < FModel.size(); ++i)
      if (FModel[i].Tag == *FSlotTags[ASlot])
        return static_cast<long>(i);
    orvane::fuzz::Fail("a slot's entry is not in the model", __FILE__, __LINE__);
  }

  void Place(std::size_t ASlot, TFuzzList::TIterator AIt, long APosition) {
    FSlots[ASlot].emplace(std::move(AIt));
    FSlotTags[ASlot] =
        APosition >= 0 ? std::optional<LongWord>(FModel[static_cast<std::size_t>(APosition)].Tag)
                       : std::nullopt;
    FUZZ_CHECK(FSlots[ASlot]->HasValue() == (APosition >= 0));
    if (APosition >= 0)
      FUZZ_CHECK(FSlots[ASlot]->GetValue().Tag == *FSlotTags[ASlot]);
  }

  // An entry was freed: iterators on it are unusable and are dropped, except AKeep, which
  // freed it itself and has no value now.
  void Freed(LongWord ATag, std::size_t AKeep = SlotCount) {
    for (std::size_t s = 0; s < SlotCount; ++s)
      if (s != AKeep && FSlotTags[s] == ATag) {
        FSlots[s].reset();
        FSlotTags[s].reset();
      }
  }

  TFuzzList FList;
  std::vector<TElem> FModel;
  std::array<std::optional<TFuzzList::TIterator>, SlotCount> FSlots;
  std::array<std::optional<LongWord>, SlotCount> FSlotTags;
  LongWord FTags = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TBytes in(AData, ASize);
  gCompareMode = static_cast<TCompareMode>(in.Below(3));
  THarness harness;
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    const std::uint8_t arg = in.Byte();
    const std::size_t slot = arg % SlotCount;
    const auto key = static_cast<LongInt>(arg / SlotCount % 8);
    switch (op % 13) {
      case 0:
      case 1:
        harness.Add(op % 13 == 0, key, false);
        break;
      case 2:
        harness.Add(op & 0x80, key, true);
        break;
      case 3:
        harness.RemoveValue(key, op / 13 % 2 ? in.Below(12) : 0, op & 0x80, in.Byte());
        break;
      case 4:
        harness.Take(slot, op / 13, in.Byte());
        break;
      case 5:
        harness.Derive(slot, in.Below(SlotCount), op / 13);
        break;
      case 6:
      case 7:
        harness.Read(slot, op % 13 == 7);
        break;
      case 8:
        harness.SetValue(slot, key);
        break;
      case 9:
        harness.RemoveAt(slot);
        break;
      case 10:
        harness.InsertAt(slot, op & 0x40, key, op & 0x80);
        break;
      case 11:
        harness.Sort(op / 13 % 2 ? in.Below(64) : 0);
        break;
      default:
        if (op & 0x80)
          harness.Clear();
        else if (op & 0x40)
          harness.AddRun(32u + arg, in.Byte());
        break;
    }
    harness.CheckAll();
  }
  return 0;
}
