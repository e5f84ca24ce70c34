/*
 * Runs tables of text through wcstoul, wcstol, _wtol and _wtoi, whose results are 32 bits wide.
 * They differ on overflow: wcstoul gives the maximum with ERANGE, wcstol the nearer end of its
 * range with ERANGE, and the _wto functions wrap and leave errno alone. The loops set errno to 0
 * before each conversion, because success does not clear it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

struct UnsignedCase {
  const WCHAR* text;
  int base;
  ULONG value;
  size_t end;  // characters consumed
  int error;   // errno afterwards, from 0
};

TEST(Convert, WcstoulWrapsAt32Bits) {
  // Base 0 goes by the prefix: 0x is hexadecimal, a leading 0 octal, anything else decimal. A
  // minus negates modulo 2^32, so -0x10 gives 0xFFFFFFF0, but a magnitude beyond 32 bits stays at
  // the maximum even with a minus. "0x" without a hex digit after it consumes just the 0, and
  // "089" in base 0 stops before the 8. Without digits, or with base 1 or 37, nothing is consumed
  // and errno stays 0.
  const UnsignedCase cases[] = {
      {u"0x1FFFFFFF", 0, 0x1FFFFFFF, 10, 0},
      {u"536870911", 0, 0x1FFFFFFF, 9, 0},
      {u"03777777777", 0, 0x1FFFFFFF, 11, 0},
      {u"-1", 0, 0xFFFFFFFF, 2, 0},
      {u"-0x10", 0, 0xFFFFFFF0, 5, 0},
      {u"4294967295", 10, 0xFFFFFFFF, 10, 0},
      {u"4294967296", 10, 0xFFFFFFFF, 10, ERANGE},
      {u"-4294967296", 10, 0xFFFFFFFF, 11, ERANGE},
      {u"99999999999999999999z", 0, 0xFFFFFFFF, 20, ERANGE},
      {u"0x100000000", 16, 0xFFFFFFFF, 11, ERANGE},
      {u"abc", 10, 0, 0, 0},
      {u"abc", 16, 0xABC, 3, 0},
      {u"  +42xyz", 10, 42, 5, 0},
      {u"\t\r\n 7", 0, 7, 5, 0},
      {u"0x", 0, 0, 1, 0},
      {u"0x", 16, 0, 1, 0},
      {u"0xg", 0, 0, 1, 0},
      {u"0XfF", 16, 255, 4, 0},
      {u"089", 0, 0, 1, 0},
      {u"089", 10, 89, 3, 0},
      {u"1012", 2, 5, 3, 0},
      {u"zZ", 36, 35 * 36 + 35, 2, 0},
      {u"  ", 10, 0, 0, 0},
      {u"-", 10, 0, 0, 0},
      {u"", 0, 0, 0, 0},
      {u"12", 1, 0, 0, 0},
      {u"12", 37, 0, 0, 0},
  };
  for (const UnsignedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)) + " base " + std::to_string(c.base));
    WCHAR* end = nullptr;
    errno = 0;
    EXPECT_EQ(wcstoul(c.text, &end, c.base), c.value);
    EXPECT_EQ(errno, c.error);
    // Blanks, sign and prefix count as consumed: "  +42xyz" ends at 2 + 1 + 2 = 5.
    EXPECT_EQ(end - c.text, ptrdiff_t(c.end));
  }
}

struct SignedCase {
  const WCHAR* text;
  int base;
  LONG value;
  size_t end;
  int error;
};

TEST(Convert, WcstolSaturatesAtTheRangeOfLong) {
  // The range is lopsided: -2147483648 fits, 2147483648 does not. 0xFFFFFFFF is read as the
  // positive 4294967295, not as -1, and so saturates.
  const SignedCase cases[] = {
      {u"2147483647", 10, INT32_MAX, 10, 0},
      {u"2147483648", 10, INT32_MAX, 10, ERANGE},
      {u"-2147483648", 10, INT32_MIN, 11, 0},
      {u"-2147483649", 10, INT32_MIN, 11, ERANGE},
      {u"0xFFFFFFFF", 0, INT32_MAX, 10, ERANGE},
      {u"99999999999", 0, INT32_MAX, 11, ERANGE},
      {u"-0x7fffffff", 0, -INT32_MAX, 11, 0},
      {u" -10", 10, -10, 4, 0},
      {u"012", 0, 10, 3, 0},
      {u" 12abc", 10, 12, 3, 0},
      {u"abc", 10, 0, 0, 0},
  };
  for (const SignedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)) + " base " + std::to_string(c.base));
    WCHAR* end = nullptr;
    errno = 0;
    EXPECT_EQ(wcstol(c.text, &end, c.base), c.value);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(end - c.text, ptrdiff_t(c.end));
  }
}

TEST(Convert, EndPointerIsOptional) {
  // Octal 77 is 7 * 8 + 7 = 63.
  EXPECT_EQ(wcstoul(u"77", nullptr, 8), 63u);
  EXPECT_EQ(wcstol(u"-77", nullptr, 8), -63);
}

TEST(Convert, DecimalConversionNeverFailsAndWraps) {
  struct DecimalCase {
    const WCHAR* text;
    LONG value;
  };
  // Values are kept modulo 2^32 and read as signed: 2147483648 becomes INT32_MIN, 4294967295
  // becomes -1, and -4294967297 becomes -1 as well. There is no prefix handling, so "0x10" stops
  // at the x with 0.
  const DecimalCase cases[] = {
      {u"123", 123},
      {u"  -45x", -45},
      {u"\t+7", 7},
      {u"12 34", 12},
      {u"0x10", 0},
      {u"abc", 0},
      {u"", 0},
      {u"-", 0},
      {u"2147483647", INT32_MAX},
      {u"2147483648", INT32_MIN},
      {u"4294967295", -1},
      {u"4294967296", 0},
      {u"-4294967297", -1},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
    errno = 0;
    EXPECT_EQ(_wtol(c.text), c.value);
    EXPECT_EQ(_wtoi(c.text), c.value);
    EXPECT_EQ(errno, 0);
  }
}

}  // namespace
