/*
 * Compares the platform's wide formatting with tables of expected text, then checks how swprintf,
 * _snwprintf, wsprintfW and wprintf deliver their results. The tables go through format(), which
 * hands its arguments to ce::formatWide, and check() compares the rows. The buffer tests fill
 * their target with '#' first, so that each character a function leaves alone can be told from one
 * it wrote.
 */
#include "format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>

#include "console.h"

namespace {

// Turns a variadic call into the va_list that formatWide takes. Arguments undergo the usual
// promotions, so a char or short arrives as an int, and nothing converts them to what the format
// expects: each call must pass the right type itself.
std::u16string format(const WCHAR* f, ...) {
  va_list args;
  va_start(args, f);
  std::u16string text = ce::formatWide(f, args);
  va_end(args);
  return text;
}

// One row of a table. The text is formatted while the table is built, because the argument types
// differ from row to row and could not be stored. `format` only labels a failure, so it has to
// repeat the string given to the call.
struct Case {
  const WCHAR* format;
  std::u16string actual;
  std::u16string expected;
};

// Takes a half-open range, as the tables differ in length. A mismatch does not stop the loop, so
// one run reports every bad row.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c)
    EXPECT_EQ(c->actual, c->expected) << "format " << testing::PrintToString(std::u16string(c->format));
}

TEST(Format, WideAndNarrowStringsAndCharacters) {
  // Typed nulls, since a variadic call passes them on as they are. The replacement "(null)" is
  // padded like other text: in a width of 8 its 6 characters get 2 spaces.
  const char* nullNarrow = nullptr;
  const WCHAR* nullWide = nullptr;
  // In these wide functions %s takes wide text and %S narrow text; an h or l overrides that, so
  // %hS is narrow and %lS wide. Precision limits the characters taken, and a negative one given
  // through * counts as none. The 0 flag pads strings too.
  const Case cases[] = {
      {u"[%s]", format(u"[%s]", u"wide \u00E9"), u"[wide \u00E9]"},
      {u"[%S]", format(u"[%S]", "narrow"), u"[narrow]"},
      {u"%S", format(u"%S", "\xE9\xFF"), u"\u00E9\u00FF"},  // bytes widen one to one
      {u"%hs %ls", format(u"%hs %ls", "narrow", u"wide"), u"narrow wide"},
      {u"%hS %lS", format(u"%hS %lS", "narrow", u"wide"), u"narrow wide"},
      {u"%S: %s", format(u"%S: %s", "TestRead", u"tlv1:"), u"TestRead: tlv1:"},
      {u"%c%C", format(u"%c%C", u'\u20AC', 'n'), u"\u20ACn"},
      {u"%C", format(u"%C", 0x1E9), u"\u00E9"},  // only the low byte of a narrow character
      {u"%hc%lC", format(u"%hc%lC", 'a', u'\u00E9'), u"a\u00E9"},
      {u"%s", format(u"%s", nullWide), u"(null)"},
      {u"%S", format(u"%S", nullNarrow), u"(null)"},
      {u"%8s|", format(u"%8s|", nullWide), u"  (null)|"},
      {u"%.2s", format(u"%.2s", u"abcdef"), u"ab"},
      {u"%.2S", format(u"%.2S", "abcdef"), u"ab"},
      {u"%6s|", format(u"%6s|", u"ab"), u"    ab|"},
      {u"%-6s|", format(u"%-6s|", u"ab"), u"ab    |"},
      {u"%05s", format(u"%05s", u"ab"), u"000ab"},
      {u"%3c|%-3c|", format(u"%3c|%-3c|", u'x', u'y'), u"  x|y  |"},
      {u"%.*s", format(u"%.*s", 3, u"abcdef"), u"abc"},
      {u"%.*s", format(u"%.*s", -1, u"abcdef"), u"abcdef"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Format, IntegersWithFlagsWidthAndPrecision) {
  // Width counts sign and prefix, precision counts digits only: -7 gives "-07" with %03d but
  // "-007" with %.3d, and %#06x spends two of its six places on "0x". A negative width through *
  // means left-aligned, so -5 acts like "-5". Zero with precision 0 prints no digits, and %p gives
  // eight uppercase digits without a prefix.
  const Case cases[] = {
      {u"%d", format(u"%d", -42), u"-42"},
      {u"%i", format(u"%i", 42), u"42"},
      {u"%d", format(u"%d", INT_MIN), u"-2147483648"},
      {u"%02d", format(u"%02d", 5), u"05"},
      {u"%02d", format(u"%02d", 123), u"123"},
      {u"%03d", format(u"%03d", 7), u"007"},
      {u"%03d", format(u"%03d", -7), u"-07"},
      {u"%02x", format(u"%02x", 10), u"0a"},
      {u"%02X", format(u"%02X", 255), u"FF"},
      {u"%x", format(u"%x", -1), u"ffffffff"},
      {u"%X", format(u"%X", -2), u"FFFFFFFE"},
      {u"%u", format(u"%u", -1), u"4294967295"},
      {u"%o", format(u"%o", 8), u"10"},
      {u"%#o", format(u"%#o", 8), u"010"},
      {u"%#o", format(u"%#o", 0), u"0"},
      {u"%#x", format(u"%#x", 255), u"0xff"},
      {u"%#X", format(u"%#X", 255), u"0XFF"},
      {u"%#x", format(u"%#x", 0), u"0"},
      {u"%#06x", format(u"%#06x", 10), u"0x000a"},
      {u"%5d|", format(u"%5d|", 42), u"   42|"},
      {u"%-5d|", format(u"%-5d|", 42), u"42   |"},
      {u"%-05d|", format(u"%-05d|", 42), u"42   |"},
      {u"%05d", format(u"%05d", -42), u"-0042"},
      {u"%+d %+d", format(u"%+d %+d", 5, -5), u"+5 -5"},
      {u"% d % d", format(u"% d % d", 5, -5), u" 5 -5"},
      {u"%+u", format(u"%+u", 5), u"5"},
      {u"%.3d", format(u"%.3d", 7), u"007"},
      {u"%.3d", format(u"%.3d", -7), u"-007"},
      {u"%8.3d|", format(u"%8.3d|", 7), u"     007|"},
      {u"%08.3d|", format(u"%08.3d|", 7), u"     007|"},  // a precision turns 0 off
      {u"%.0d|", format(u"%.0d|", 0), u"|"},
      {u"%.d|", format(u"%.d|", 0), u"|"},
      {u"%*d|", format(u"%*d|", 5, 42), u"   42|"},
      {u"%*d|", format(u"%*d|", -5, 42), u"42   |"},
      {u"%-*d|", format(u"%-*d|", 4, 1), u"1   |"},
      {u"%*.*d|", format(u"%*.*d|", 6, 4, 42), u"  0042|"},
      {u"%p", format(u"%p", reinterpret_cast<void*>(0x12AB)), u"000012AB"},
      {u"%%", format(u"%%"), u"%"},
      {u"100%% %d", format(u"100%% %d", 1), u"100% 1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Format, LengthModifiersReadTheTargetsWidths) {
  // An l means 32 bits here, hence the LONG, ULONG and DWORD arguments, while I64 and ll mean 64.
  // An h keeps the low 16 bits: 0x12345 becomes 0x2345, which is 9029. The %d after %ld and %I64d
  // shows that the argument before it was read at its proper width.
  const Case cases[] = {
      {u"%ld %d", format(u"%ld %d", LONG(-1), 7), u"-1 7"},
      {u"%lu", format(u"%lu", ULONG(0xFFFFFFFF)), u"4294967295"},
      {u"%lx %lX", format(u"%lx %lX", DWORD(0xDEADBEEF), LONG(-16)), u"deadbeef FFFFFFF0"},
      {u"%hd", format(u"%hd", 65535), u"-1"},
      {u"%hu", format(u"%hu", 0x12345), u"9029"},
      {u"%hx", format(u"%hx", 0xABCDEF), u"cdef"},
      {u"%I64d %d", format(u"%I64d %d", LONGLONG(0x100000000), 5), u"4294967296 5"},
      {u"%lld", format(u"%lld", LLONG_MIN), u"-9223372036854775808"},
      {u"%I64x", format(u"%I64x", ULONGLONG(0xFEDCBA9876543210)), u"fedcba9876543210"},
      {u"%llu", format(u"%llu", ULONGLONG(-1)), u"18446744073709551615"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Format, SwprintfWritesAllAndATerminator) {
  WCHAR buffer[32];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(swprintf(buffer, u"%s%d:", u"TLV", 1), 5);
  // The result 5 leaves out the terminator at index 5, and the '#' at index 6 shows that nothing
  // follows it. The explicit length 7 is needed because a string built from the pointer alone
  // would end at the terminator.
  EXPECT_EQ(std::u16string(buffer, 7), std::u16string(u"TLV1:\0#", 7));
}

TEST(Format, SnwprintfStopsAtCount) {
  struct Bounded {
    size_t count;
    int result;
    std::u16string buffer;  // the first 8 characters of a buffer filled with '#'
  };
  // The text "tlv1:" has 5 characters. A terminator is written only if count leaves room for it,
  // and the rest is not filled with zeros. A count below 5 stores what fits, without a terminator,
  // and returns -1.
  const Bounded cases[] = {
      {8, 5, std::u16string(u"tlv1:\0##", 8)},
      {6, 5, std::u16string(u"tlv1:\0##", 8)},
      {5, 5, u"tlv1:###"},  // exactly fits without the terminator
      {3, -1, u"tlv#####"},
      {0, -1, u"########"},
  };
  for (const Bounded& c : cases) {
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(_snwprintf(buffer, c.count, u"%s%d:", u"tlv", 1), c.result) << "count " << c.count;
    EXPECT_EQ(std::u16string(buffer, 8), c.buffer) << "count " << c.count;
  }
}

TEST(Format, WsprintfKeepsTo1024CharactersWithTheTerminator) {
  struct Limited {
    size_t length;  // of the formatted text
    int result;
  };
  // At most 1023 characters plus the terminator are stored. Longer text is cut and the result is
  // the stored length, not -1 as with _snwprintf.
  const Limited cases[] = {{10, 10}, {1023, 1023}, {1024, 1023}, {3000, 1023}};
  for (const Limited& c : cases) {
    const std::u16string text(c.length, u'x');
    // Larger than the limit, so that index 1024, just past the terminator of a cut text, can be
    // checked as untouched.
    WCHAR buffer[1100];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(wsprintfW(buffer, u"%s", text.c_str()), c.result) << "length " << c.length;
    EXPECT_EQ(std::u16string(buffer, c.result), text.substr(0, c.result));
    EXPECT_EQ(buffer[c.result], 0);
    EXPECT_EQ(buffer[c.result + 1], u'#');
  }
}

TEST(Format, WprintfWritesTheExactUtf8BytesToTheConsole) {
  ce::ConsoleCapture capture;
  // The result counts UTF-16 units, not bytes: 9 for "RunTest: ", 5 for the word and its space, 2
  // for the surrogate pair, 1 space, 2 digits and 2 for the line end make 21. The UTF-8 text has
  // 24 bytes.
  EXPECT_EQ(wprintf(u"%S: caf\u00E9 %s %02d\r\n", "RunTest", u"\U0001F600", 3), 21);
  EXPECT_EQ(capture.text(), "RunTest: caf\xC3\xA9 \xF0\x9F\x98\x80 03\r\n");
}

}  // namespace
