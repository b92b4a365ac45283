#include "container.hashtable.hpp"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <cwctype>

namespace orvane {

namespace {

// One byte as the process locale lower-cases a text made of that byte alone.
unsigned char FoldByte(unsigned char AByte) {
  if (AByte < 0x80)
    return static_cast<unsigned char>(std::tolower(AByte));
  // A byte that is not a whole character of the locale by itself (every such byte in UTF-8)
  // stays as it is.
  std::mbstate_t state{};
  wchar_t wide = 0;
  const char text = static_cast<char>(AByte);
  if (std::mbrtowc(&wide, &text, 1, &state) != 1)
    return AByte;
  const wchar_t lower = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(wide)));
  char encoded[MB_LEN_MAX];
  state = std::mbstate_t{};
  const std::size_t length = std::wcrtomb(encoded, lower, &state);
  if (length == 0 || length == static_cast<std::size_t>(-1))
    return AByte;
  return static_cast<unsigned char>(encoded[0]);
}

}  // namespace

LongWord HashString(const AnsiString& Location) noexcept {
  LongWord h = 5381;
  for (const char c : Location)
    h = h * 33 + static_cast<unsigned char>(c);
  return h;
}

LongWord HashStringNoCase(const AnsiString& Location) {
  LongWord h = 5381;
  for (const char c : Location)
    h = h * 33 + FoldByte(static_cast<unsigned char>(c));
  return h;
}

}  // namespace orvane
