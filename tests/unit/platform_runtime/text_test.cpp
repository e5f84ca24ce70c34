/*
 * Converts tables of paired texts between UTF-8 and UTF-16. Well-formed text must survive in both
 * directions, while ill-formed input is converted one way only, since U+FFFD does not tell what it
 * replaced.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace {

struct Pair {
  std::string utf8;
  std::u16string utf16;
};

TEST(Text, WellFormedTextRoundTrips) {
  // The row with an embedded zero gives its length of 3 explicitly, as a plain literal would end
  // after the a.
  const Pair cases[] = {
      {"", u""},
      {"TLV1:\r\n", u"TLV1:\r\n"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"a\xF0\x9F\x98\x80z", std::u16string{u'a', char16_t(0xD83D), char16_t(0xDE00), u'z'}},
      {"\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ce::utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(ce::utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Text, IllFormedUtf8BecomesReplacementCharacters) {
  // Bytes that could still begin a valid sequence share one U+FFFD, so E2 82 gives one. In E0 80
  // 80 the second byte already rules out a valid sequence, so each of the three bytes gets its
  // own.
  const Pair cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xC3", u"\uFFFD"},
      {"\xC3(", u"\uFFFD("},
      {"\xE2\x82", u"\uFFFD"},                            // a truncated sequence is one replacement
      {"\xF0\x9F\x98z", u"\uFFFDz"},                      //
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(ce::utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
  // EF BF BD is U+FFFD in UTF-8. The first literal is split because a is a hexadecimal digit and
  // would extend the escape before it. In the last row a low surrogate precedes a high one, so
  // they form no pair.
  const Pair cases[] = {
      {"\xEF\xBF\xBD"
       "a",
       std::u16string{char16_t(0xD800), u'a'}},
      {"a\xEF\xBF\xBD", std::u16string{u'a', char16_t(0xDBFF)}},
      {"\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{char16_t(0xDC00), char16_t(0xD800)}},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ce::utf16ToUtf8(c.utf16), c.utf8);
  }
}

}  // namespace
