// Number conversions with the target's 32-bit results.
#include <windows.h>

#include <limits>
#include <string_view>

#include "text.h"
#include "thread_state.h"

namespace ce {
namespace {

// 36 for anything that is no digit in any base.
int digitValue(char16_t c) {
  // The letters map on past 9, so u'f' and u'F' both give 15 and u'z' gives 35.
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 36;
}

// Needs more than two characters before it looks at text[2], which also keeps that read inside the
// view.
bool hasHexPrefix(std::u16string_view text) {
  return text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && digitValue(text[2]) < 16;
}

}  // namespace

// Reads the sign, then the prefix, then the digits; leading spaces must already be gone. The
// length counts sign and prefix too: "-0x1F" in base 0 gives value 31, negative, length 5.
ParsedNumber parseNumber(std::u16string_view text, int base) {
  ParsedNumber number;
  size_t i = 0;
  if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) {
    number.negative = text[0] == u'-';
    i = 1;
  }
  // "0x" without a hex digit after it is the number 0 followed by an 'x'.
  if ((base == 0 || base == 16) && hasHexPrefix(text.substr(i))) {
    base = 16;
    i += 2;
  } else if (base == 0) {
    // The leading 0 is not skipped, so "0" alone still counts as a number of length 1, and "09"
    // stops after its 0.
    base = i < text.size() && text[i] == u'0' ? 8 : 10;
  }
  if (base < 2 || base > 36) return {};
  const size_t digits = i;
  for (; i < text.size() && digitValue(text[i]) < base; ++i) {
    // Worked out in 64 bits so that a carry past 32 bits shows. "4294967296" in base 10 sets
    // overflow and keeps 0; the loop still goes on, so that the length takes in every digit.
    const uint64_t next = uint64_t(number.value) * unsigned(base) + unsigned(digitValue(text[i]));
    if (next > std::numeric_limits<uint32_t>::max()) number.overflow = true;
    number.value = uint32_t(next);
  }
  if (i == digits) return {};
  number.length = i;
  return number;
}

}  // namespace ce

namespace {

struct Conversion {
  ce::ParsedNumber number;
  const WCHAR* end;  // past the digits; the input itself when there are none
};

// Without digits the end is the original input, before any spaces that were skipped.
Conversion convert(const WCHAR* s, int base) {
  const WCHAR* start = s;
  while (ce::isSpace(*start)) ++start;
  const ce::ParsedNumber number = ce::parseNumber(start, base);
  return {number, number.length == 0 ? s : start + number.length};
}

void setEnd(WCHAR** end, const Conversion& conversion) {
  if (end) *end = const_cast<WCHAR*>(conversion.end);
}

}  // namespace

// Does not look at the overflow flag: a number too large gives its wrapped value, with no ERANGE.
LONG _wtol(const WCHAR* s) {
  ce::checkpoint();
  return LONG(convert(s, 10).number.wrapped());
}

int _wtoi(const WCHAR* s) {
  return _wtol(s);
}

ULONG wcstoul(const WCHAR* s, WCHAR** end, int base) {
  ce::checkpoint();
  const Conversion conversion = convert(s, base);
  setEnd(end, conversion);
  if (conversion.number.overflow) {
    errno = ERANGE;
    return std::numeric_limits<ULONG>::max();
  }
  return conversion.number.wrapped();
}

LONG wcstol(const WCHAR* s, WCHAR** end, int base) {
  ce::checkpoint();
  const Conversion conversion = convert(s, base);
  setEnd(end, conversion);
  const ce::ParsedNumber& number = conversion.number;
  // A negative number may be one larger in magnitude: "-2147483648" fits, while "2147483648" gives
  // ERANGE and the largest LONG.
  const uint32_t limit = number.negative ? 0x80000000u : 0x7FFFFFFFu;
  if (number.overflow || number.value > limit) {
    errno = ERANGE;
    return number.negative ? std::numeric_limits<LONG>::min() : std::numeric_limits<LONG>::max();
  }
  return LONG(number.wrapped());
}
