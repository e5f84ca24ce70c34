// Text helpers of the platform's runtime: UTF-8 <-> UTF-16 at the edges, and the number reading that the
// conversions and the scanner share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ce {

// Ill-formed input (bad bytes, lone surrogates) becomes U+FFFD, one per maximal bad subsequence.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// White space as the target's C locale has it.
constexpr bool isSpace(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// A number as the C runtime reads it: optional sign, a 0x prefix (base 0 or 16), digits in the base;
// base 0 picks 16, 8 or 10 from the prefix.
struct ParsedNumber {
  uint32_t value = 0;     // the magnitude modulo 2^32
  bool negative = false;  // a leading minus
  bool overflow = false;  // the magnitude needs more than 32 bits
  size_t length = 0;      // characters read; 0 when there are no digits

  // The 32-bit result with the sign applied, modulo 2^32.
  uint32_t wrapped() const { return negative ? 0u - value : value; }
};
ParsedNumber parseNumber(std::u16string_view text, int base);

}  // namespace ce
