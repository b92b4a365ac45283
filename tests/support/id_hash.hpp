// The identity hash over 32-bit keys: a test then knows the bucket of every key (the key modulo
// the table size), and so the enumeration order and the chains it builds.
#pragma once

#include "utils.types.hpp"

namespace orvane::test {

inline LongWord HashID(LongWord AKey) {
  return AKey;
}

}  // namespace orvane::test
