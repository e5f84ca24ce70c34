/*
 * Converts between UTF-8 and UTF-16 by way of single code points. Each direction decodes one
 * character, then appends it in the other encoding. Ill-formed input never stops a conversion; it
 * leaves a replacement character and decoding resumes after it.
 */
#include "text.h"

namespace ce {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += char16_t(c);
    return;
  }
  // U+1F600 becomes 0xF600 here, whose upper bits 0x3D and lower bits 0x200 give D83D DE00.
  c -= 0x10000;
  out += char16_t(0xD800 | (c >> 10));
  out += char16_t(0xDC00 | (c & 0x3FF));
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool isHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = text[i];
    if (lead < 0x80) {
      out += char16_t(lead);
      ++i;
      continue;
    }
    // The range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
    size_t length;
    char32_t c;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t read = 1;
    for (; read < length && i + read < text.size(); ++read) {
      const unsigned char next = text[i + read];
      if (next < low || next > high) break;
      c = (c << 6) | (next & 0x3F);
      // Only the second byte has a narrowed range; later ones may be any continuation byte.
      low = 0x80;
      high = 0xBF;
    }
    // The byte that broke the sequence is not skipped but read again as a lead: E2 82 41 gives one
    // U+FFFD, then 'A'.
    i += read;
    if (read < length)
      out += kReplacement;
    else
      appendUtf16(out, c);
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      // The increment consumes the low surrogate, so the loop does not meet it again as a lone
      // one.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace ce
