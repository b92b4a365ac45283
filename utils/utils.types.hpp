/// @file
/// The element type names shared by the whole library: the scalar, text and pointer types that
/// boxes, functors and containers are instantiated for.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <string>

#include "orvane.export.hpp"

namespace orvane {

using Byte = std::uint8_t;
using ShortInt = std::int8_t;
using Word = std::uint16_t;
using SmallInt = std::int16_t;
using LongInt = std::int32_t;
using LongWord = std::uint32_t;
using QWord = std::uint64_t;
using Int64 = std::int64_t;
using Single = float;
using Double = double;
using Real = double;  // another name for Double, not a type of its own
using Extended = long double;
using Boolean = bool;
using Char = char;  // ordered as an unsigned 8-bit code wherever the library compares it
using WideChar = char16_t;
using AnsiString = std::string;
using WideString = std::u16string;
using Pointer = void*;

static_assert(std::numeric_limits<Extended>::digits == 64 && sizeof(Extended) >= 10,
              "Extended must be the 80-bit x87 format (64-bit significand)");

// A signed 64-bit fixed-point amount with four decimal places: the value times 10 000.
// It is made from and read as that integer, and ordered by it, so it is exact.
class ORVANE_EXPORT Currency {
 public:
  static constexpr LongInt Scale = 10000;

  constexpr Currency() noexcept = default;
  static constexpr Currency FromRaw(Int64 ARaw) noexcept { return Currency(ARaw); }

  constexpr Int64 Raw() const noexcept { return FRaw; }

  friend constexpr bool operator==(Currency, Currency) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(Currency, Currency) noexcept = default;

 private:
  constexpr explicit Currency(Int64 ARaw) noexcept : FRaw(ARaw) {}
  Int64 FRaw = 0;
};

}  // namespace orvane
