/*
 * Exercises the wide string functions on 16-bit units: comparison, length, copying, appending and
 * search. Buffers are filled with '#' before a copy, so both a missing terminator and a write
 * beyond the expected end change the compared text.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// Reduces a comparison result to -1, 0 or 1, because the functions promise only its sign: 25 gives
// 1 - 0 = 1.
int sign(int value) {
  return (value > 0) - (value < 0);
}

struct Comparison {
  const WCHAR* a;
  const WCHAR* b;
  size_t n;
  int cmp, ncmp, icmp, nicmp;  // signs of wcscmp, wcsncmp(n), _wcsicmp, _wcsnicmp(n)
};

TEST(WideStrings, CompareAsUnsigned16BitValuesFoldingToLowerCase) {
  // The count n concerns only the two bounded functions: abcX and abcY differ in their fourth
  // unit, so they are equal for n = 3, and n = 0 makes a and b equal. 0xFFFF against 0x7FFF would
  // get the opposite sign if units were compared as signed values.
  const Comparison cases[] = {
      {u"abc", u"abc", 3, 0, 0, 0, 0},
      {u"abc", u"abd", 3, -1, -1, -1, -1},
      {u"abd", u"abc", 3, 1, 1, 1, 1},
      {u"ab", u"abc", 3, -1, -1, -1, -1},
      {u"abcX", u"abcY", 3, -1, 0, -1, 0},
      {u"TLV1:", u"tlv1:", 5, -1, -1, 0, 0},
      {u"Tlv1:", u"tLV2:", 3, -1, -1, -1, 0},
      {u"_", u"A", 1, 1, 1, -1, -1},  // '_' lies between the cases: folding to lower puts it first
      {u"\u00E9", u"z", 1, 1, 1, 1, 1},
      {u"\uFFFF", u"\u7FFF", 1, 1, 1, 1, 1},
      {u"", u"", 0, 0, 0, 0, 0},
      {u"a", u"b", 0, -1, 0, -1, 0},
  };
  for (const Comparison& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.a)) + " vs " + testing::PrintToString(std::u16string(c.b)));
    EXPECT_EQ(sign(wcscmp(c.a, c.b)), c.cmp);
    EXPECT_EQ(sign(wcsncmp(c.a, c.b, c.n)), c.ncmp);
    EXPECT_EQ(sign(_wcsicmp(c.a, c.b)), c.icmp);
    EXPECT_EQ(sign(_wcsnicmp(c.a, c.b, c.n)), c.nicmp);
  }
}

TEST(WideStrings, LengthCountsUtf16Units) {
  EXPECT_EQ(wcslen(u""), 0u);
  EXPECT_EQ(wcslen(u"tlv1:"), 5u);
  // Four units for the word and a surrogate pair for U+1F600 make 6.
  EXPECT_EQ(wcslen(u"caf\u00E9\U0001F600"), 6u);
}

TEST(WideStrings, CopyAndAppendWriteTheTerminatorAndNothingMore) {
  WCHAR buffer[12];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(wcscpy(buffer, u"TLV"), buffer);
  // The explicit length 5 carries the comparison past the terminator to the first '#' behind it.
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"TLV\0#", 5));
  EXPECT_EQ(wcscat(buffer, u"1:"), buffer);
  EXPECT_EQ(std::u16string(buffer, 7), std::u16string(u"TLV1:\0#", 7));
}

TEST(WideStrings, BoundedCopyPadsWithZerosOrStopsUnterminated) {
  struct Case {
    const WCHAR* src;
    size_t n;
    std::u16string expected;  // the first 6 characters of a buffer filled with '#'
  };
  // With n equal to the source's length, as for abc and 3, no terminator is written; with n = 4
  // for ab, two zeros fill the rest.
  const Case cases[] = {
      {u"ab", 4, std::u16string(u"ab\0\0##", 6)},
      {u"abcdef", 3, u"abc###"},
      {u"abc", 3, u"abc###"},
      {u"abc", 0, u"######"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[6];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(wcsncpy(buffer, c.src, c.n), buffer);
    EXPECT_EQ(std::u16string(buffer, 6), c.expected) << "n = " << c.n;
  }
}

TEST(WideStrings, FindCharacterIncludingTheTerminator) {
  const WCHAR* text = u"TLV1:\u00E9:";
  struct Case {
    WCHAR c;
    const WCHAR* expected;
  };
  // The colon occurs at 4 and 6 and the first must be found. Searching for 0 gives the
  // terminator's position, text + 7, not null.
  const Case cases[] = {{u':', text + 4}, {u'T', text}, {u'\u00E9', text + 5}, {u'x', nullptr}, {0, text + 7}};
  for (const Case& c : cases) EXPECT_EQ(wcschr(text, c.c), c.expected) << int(c.c);
}

}  // namespace
