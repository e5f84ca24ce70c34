// swscanf with the target's integer widths: h stores 16 bits, l and the default 32.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "text.h"
#include "thread_state.h"

namespace {

// Walks a format and its input side by side and stores results through the variadic pointers. run
// handles white space, literals, modifiers and %n itself; convert does the other conversions,
// advancing position_ and fetching a pointer only for an item that matched and is not suppressed.
// The position, the counts and the argument list only move forward, so an object serves one run.
class Scanner {
 public:
  Scanner(const WCHAR* input, va_list args) : input_(input) { va_copy(args_, args); }
  ~Scanner() { va_end(args_); }
  // A copied Scanner would end the same argument list twice.
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  int run(const WCHAR* format) {
    for (const WCHAR* f = format; *f != 0;) {
      // White space in the format matches any amount in the input, even none, so it cannot fail.
      if (ce::isSpace(*f)) {
        skipSpace();
        ++f;
        continue;
      }
      if (*f != u'%' || f[1] == u'%') {
        // A literal; %% matches '%' after white space, as a conversion would.
        if (*f == u'%') {
          skipSpace();
          ++f;
        }
        if (atEnd()) return failedInput();
        if (input_[position_] != *f) return assigned_;
        ++position_;
        ++f;
        continue;
      }
      ++f;
      const bool suppress = *f == u'*';
      if (suppress) ++f;
      // 0 stands for no width given.
      size_t width = 0;
      for (; *f >= u'0' && *f <= u'9'; ++f) width = width * 10 + (*f - u'0');
      const bool shortInt = *f == u'h';
      if (shortInt || *f == u'l') ++f;  // l is the default 32 bits, as on the target
      const WCHAR conversion = *f;
      if (conversion == 0) break;
      ++f;
      // Comes before the end check because %n needs no input, and it is not counted: "%d%n" on
      // "42" stores 42 and 2 and returns 1.
      if (conversion == u'n') {
        if (!suppress) storeInteger(shortInt, uint32_t(position_));
        continue;
      }
      if (conversion != u'c') skipSpace();
      if (atEnd()) return failedInput();
      if (!convert(conversion, width, shortInt, suppress)) return assigned_;
      // Suppressed conversions count here too: "%*d %d" on "5" returns 0, not EOF.
      converted_ = true;
      if (!suppress) ++assigned_;
    }
    return assigned_;
  }

 private:
  bool atEnd() const { return position_ == input_.size(); }
  void skipSpace() {
    while (!atEnd() && ce::isSpace(input_[position_])) ++position_;
  }
  // The input ended: EOF when it did so before the first conversion.
  int failedInput() const { return converted_ ? assigned_ : EOF; }

  // False on a matching failure.
  bool convert(WCHAR conversion, size_t width, bool shortInt, bool suppress) {
    // The width limits what a conversion can see: "%3d" on "12345" reads 123 and leaves "45".
    const std::u16string_view rest = input_.substr(position_, width == 0 ? std::u16string_view::npos : width);
    switch (conversion) {
      case u'd':
      case u'u':
        return integer(rest, 10, shortInt, suppress);
      case u'i':
        return integer(rest, 0, shortInt, suppress);
      case u'x':
      case u'X':
        return integer(rest, 16, shortInt, suppress);
      case u'o':
        return integer(rest, 8, shortInt, suppress);
      case u's': {
        // At least one character is found, as run has skipped white space and checked for the end.
        const size_t length = std::find_if(rest.begin(), rest.end(), ce::isSpace) - rest.begin();
        store(rest.substr(0, length), suppress, true);
        return true;
      }
      case u'c':
        store(rest.substr(0, width == 0 ? 1 : width), suppress, false);
        return true;
      default:
        return false;
    }
  }

  bool integer(std::u16string_view text, int base, bool shortInt, bool suppress) {
    const ce::ParsedNumber number = ce::parseNumber(text, base);
    // No digits: neither the position nor the argument list has moved.
    if (number.length == 0) return false;
    position_ += number.length;
    // Signed and unsigned targets share the bit pattern: "-1" gives 0xFFFFFFFF, or 0xFFFF with h.
    if (!suppress) storeInteger(shortInt, number.wrapped());
    return true;
  }

  void storeInteger(bool shortInt, uint32_t value) {
    void* target = va_arg(args_, void*);
    if (shortInt)
      *static_cast<uint16_t*>(target) = uint16_t(value);
    else
      *static_cast<uint32_t*>(target) = value;
  }

  // The target must have room for the text, plus one character when terminate is set.
  void store(std::u16string_view text, bool suppress, bool terminate) {
    position_ += text.size();
    if (suppress) return;
    WCHAR* target = va_arg(args_, WCHAR*);
    std::copy(text.begin(), text.end(), target);
    if (terminate) target[text.size()] = 0;
  }

  std::u16string_view input_;
  size_t position_ = 0;
  va_list args_;
  int assigned_ = 0;
  bool converted_ = false;
};

}  // namespace

int swscanf(const WCHAR* input, const WCHAR* format, ...) {
  ce::checkpoint();
  va_list args;
  va_start(args, format);
  const int assigned = Scanner(input, args).run(format);
  va_end(args);
  return assigned;
}
