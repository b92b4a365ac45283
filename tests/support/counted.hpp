// A value that counts its live instances, so that a test sees every copy a container makes and
// every one it frees: Live goes back to where it was exactly when nothing leaked and nothing
// was freed twice. Key orders it and names it; Id tells values of equal keys apart.
#pragma once

#include <ostream>

#include "utils.types.hpp"

namespace orvane::test {

struct TCounted {
  static inline long Live = 0;

  explicit TCounted(LongInt AKey = 0, LongInt AId = 0) : Key(AKey), Id(AId) { ++Live; }
  // No move constructor: a move is a copy here, so every instance made is counted.
  TCounted(const TCounted& AOther) : Key(AOther.Key), Id(AOther.Id) { ++Live; }
  TCounted& operator=(const TCounted&) = default;
  ~TCounted() { --Live; }

  friend bool operator==(const TCounted& A, const TCounted& B) {
    return A.Key == B.Key && A.Id == B.Id;
  }
  friend std::ostream& operator<<(std::ostream& AOut, const TCounted& AValue) {
    return AOut << "(" << AValue.Key << "," << AValue.Id << ")";
  }

  LongInt Key;
  LongInt Id;
};

}  // namespace orvane::test
