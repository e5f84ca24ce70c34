/*
 * Runs swscanf on UTF-16 text, one family of conversions per test, and compares both the return
 * value and the stored values. Apart from the GUID test, the destinations hold a marker
 * beforehand, so a field that must stay untouched is checked as strictly as one that is written.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Scan, GuidTextIntoElevenFields) {
  unsigned v[11] = {};
  // The widths split digits that no separator parts: BC50 gives 0xBC and 0x50 through two %02x,
  // where a plain %x would take all four digits.
  ASSERT_EQ(swscanf(u"E2BDC372-598F-4619-BC50-54B3F7848D35", u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", &v[0],
                    &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]),
            11);
  const unsigned expected[11] = {0xE2BDC372, 0x598F, 0x4619, 0xBC, 0x50, 0x54, 0xB3, 0xF7, 0x84, 0x8D, 0x35};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(v[i], expected[i]) << "field " << i;
}

struct IntegerCase {
  const WCHAR* input;
  const WCHAR* format;
  int result;
  int values[3];  // what the fields hold afterwards; untouched ones keep -99
};

TEST(Scan, IntegersCountAssignedFields) {
  // Input that ends before any conversion gives -1, whereas a character that does not match gives
  // 0, so the empty text and abc differ under %d. In the %*d row the 2 is read but neither stored
  // nor counted, so 3 lands in the second slot.
  const IntegerCase cases[] = {
      {u"12 34", u"%d %d", 2, {12, 34, -99}},
      {u"  -17\t+8", u"%d%d", 2, {-17, 8, -99}},
      {u"12345", u"%2d%3d", 2, {12, 345, -99}},
      {u"0x1f 017 10", u"%i %i %i", 3, {31, 15, 10}},
      {u"ff 0XfF 377", u"%x %X %o", 3, {255, 255, 255}},
      {u"4294967295 4294967297", u"%u %u", 2, {-1, 1, -99}},  // 32-bit, modulo 2^32
      {u"7,8", u"%d,%d", 2, {7, 8, -99}},
      {u"7;8", u"%d,%d", 1, {7, -99, -99}},
      {u"12abc", u"%d %d", 1, {12, -99, -99}},
      {u"5", u"%d %d", 1, {5, -99, -99}},
      {u"1 2 3", u"%d %*d %d", 2, {1, 3, -99}},
      {u"12 34", u"%d %n%d", 2, {12, 3, 34}},  // %n is not counted
      {u"%5", u"%%%d", 1, {5, -99, -99}},
      {u"0x", u"%x%n", 1, {0, 1, -99}},  // the x is not part of the number
      {u"abc", u"%d", 0, {-99, -99, -99}},
      {u"42", u"x%d", 0, {-99, -99, -99}},
      {u"", u"%d", -1, {-99, -99, -99}},
      {u"   ", u"%d", -1, {-99, -99, -99}},
      {u"", u"x%d", -1, {-99, -99, -99}},
  };
  for (const IntegerCase& c : cases) {
    // All three pointers are passed whatever the format uses; C ignores surplus arguments, so one
    // call serves every row.
    int v[3] = {-99, -99, -99};
    EXPECT_EQ(swscanf(c.input, c.format, &v[0], &v[1], &v[2]), c.result)
        << testing::PrintToString(std::u16string(c.input)) << " with "
        << testing::PrintToString(std::u16string(c.format));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], c.values[i]) << "field " << i;
  }
}

TEST(Scan, LengthModifiersStoreTheTargetsWidths) {
  // 70000 keeps its low 16 bits, 4464. A 32-bit store for %hu at s[1] would also overwrite s[2],
  // which the last check would show.
  SHORT s[3] = {-99, -99, -99};
  ASSERT_EQ(swscanf(u"70000 -1", u"%hd %hu", &s[0], &s[1]), 2);
  EXPECT_EQ(s[0], 70000 - 65536);
  EXPECT_EQ(USHORT(s[1]), 0xFFFF);
  EXPECT_EQ(s[2], -99);

  // Likewise a 64-bit store for %lu at l[1] would spill into l[2].
  LONG l[3] = {-99, -99, -99};
  ASSERT_EQ(swscanf(u"-5 4000000000", u"%ld %lu", &l[0], &l[1]), 2);
  EXPECT_EQ(l[0], -5);
  EXPECT_EQ(ULONG(l[1]), 4000000000u);
  EXPECT_EQ(l[2], -99);
}

TEST(Scan, StringsStopAtWhiteSpaceOrWidth) {
  struct StringCase {
    const WCHAR* input;
    const WCHAR* format;
    int result;
    std::u16string first, second;
  };
  // U+1F600 takes two units, which %s must copy as a pair.
  const StringCase cases[] = {
      {u"  hello world", u"%s %s", 2, u"hello", u"world"},
      {u"abcdefgh", u"%3s%s", 2, u"abc", u"defgh"},
      {u"\u00E9t\u00E9 \U0001F600", u"%s%s", 2, u"\u00E9t\u00E9", u"\U0001F600"},
      {u"name=TLV1:", u"name=%s", 1, u"TLV1:", u"-"},
      {u"  ", u"%s", -1, u"-", u"-"},
  };
  for (const StringCase& c : cases) {
    WCHAR first[16] = u"-";
    WCHAR second[16] = u"-";
    EXPECT_EQ(swscanf(c.input, c.format, first, second), c.result) << testing::PrintToString(std::u16string(c.input));
    EXPECT_EQ(std::u16string(first), c.first);
    EXPECT_EQ(std::u16string(second), c.second);
  }
}

TEST(Scan, CharactersTakeWhiteSpaceAndNoTerminator) {
  // A terminator written after %c would replace the second #. %3c skips no white space: it takes
  // both blanks and the b.
  WCHAR one[4] = u"###";
  WCHAR three[4] = u"###";
  ASSERT_EQ(swscanf(u"a  b c", u"%c%3c", one, three), 2);
  EXPECT_EQ(std::u16string(one, 4), std::u16string(u"a##\0", 4));
  EXPECT_EQ(std::u16string(three, 4), std::u16string(u"  b\0", 4));
}

}  // namespace
