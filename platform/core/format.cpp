/*
 * Expands printf-style wide formats into UTF-16 text and builds the C and Windows printing calls
 * on it. Formatter walks the format once: parseSpec reads what follows a '%', convert fetches the
 * argument, and numbers and text pass through pad into the output string. Arguments come from one
 * va_list in format order, so each must be read with the right type or all later ones shift. The
 * public calls differ in where the finished text goes, the console or the caller's buffer, and in
 * how they limit it.
 */
#include "format.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "console.h"
#include "thread_state.h"

namespace ce {
namespace {

// For integers longInt reads the same 32-bit argument as normal; it matters for text and
// characters, where it forces the wide form.
enum class Size { normal, shortInt, longInt, longLong };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  size_t width = 0;
  int precision = -1;  // none
  Size size = Size::normal;
};

class Formatter {
 public:
  // Works on a copy of the list, so the caller still ends its own with va_end.
  explicit Formatter(va_list args) { va_copy(args_, args); }
  ~Formatter() { va_end(args_); }
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  // Good for one call: it uses up the arguments and moves the output away.
  std::u16string run(const WCHAR* format) {
    for (const WCHAR* p = format; *p != 0;) {
      if (*p != u'%') {
        out_ += *p++;
        continue;
      }
      ++p;
      const Spec spec = parseSpec(p);
      // A format that ends inside a specification, such as "50%", prints "50"; stepping on would
      // read past the terminator.
      if (*p == 0) break;
      convert(*p++, spec);
    }
    return std::move(out_);
  }

 private:
  // Leaves p on the conversion character. A '*' takes its argument here, before convert takes the
  // value.
  Spec parseSpec(const WCHAR*& p) {
    Spec spec;
    for (;; ++p) {
      if (*p == u'-')
        spec.left = true;
      else if (*p == u'+')
        spec.plus = true;
      else if (*p == u' ')
        spec.space = true;
      else if (*p == u'#')
        spec.alternate = true;
      else if (*p == u'0')
        spec.zero = true;
      else
        break;
    }
    if (*p == u'*') {
      ++p;
      const int width = va_arg(args_, int);
      if (width < 0) spec.left = true;
      // Negated as unsigned, since the lowest int has no positive counterpart. A width of -6 means
      // 6, left-aligned.
      spec.width = width < 0 ? 0u - unsigned(width) : unsigned(width);
    } else {
      spec.width = readCount(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        spec.precision = std::max(va_arg(args_, int), -1);
      } else {
        // A '.' without digits gives precision 0, which is not the same as none.
        spec.precision = int(readCount(p));
      }
    }
    if (*p == u'h') {
      spec.size = Size::shortInt;
      ++p;
    } else if (p[0] == u'l' && p[1] == u'l') {
      spec.size = Size::longLong;
      p += 2;
    } else if (*p == u'l') {
      spec.size = Size::longInt;
      ++p;
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      spec.size = Size::longLong;
      p += 3;
    }
    return spec;
  }

  static size_t readCount(const WCHAR*& p) {
    size_t count = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) count = count * 10 + (*p - u'0');
    return count;
  }

  void convert(WCHAR conversion, const Spec& spec) {
    switch (conversion) {
      case u'd':
      case u'i': {
        // A short arrives widened to int, so it is read as int and then cut: %hd of 65535 prints
        // -1.
        const int64_t value = spec.size == Size::shortInt   ? short(va_arg(args_, int))
                              : spec.size == Size::longLong ? va_arg(args_, long long)
                                                            : va_arg(args_, int);
        // The magnitude is negated as unsigned, so that even the lowest 64-bit value comes out
        // right.
        integer(spec, value < 0 ? 0 - uint64_t(value) : uint64_t(value), value < 0, 10, false, true);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        const uint64_t value = spec.size == Size::shortInt   ? uint16_t(va_arg(args_, unsigned))
                               : spec.size == Size::longLong ? va_arg(args_, unsigned long long)
                                                             : va_arg(args_, unsigned);
        integer(spec, value, false, conversion == u'u' ? 10 : conversion == u'o' ? 8 : 16, conversion == u'X', false);
        break;
      }
      case u'p': {
        // As wide as the target's 32-bit pointers: at least eight upper-case digits.
        Spec pointer = spec;
        // Replaces the caller's precision: 0x1F prints as 0000001F, and a host address above 32
        // bits keeps all its digits.
        pointer.precision = 8;
        integer(pointer, uintptr_t(va_arg(args_, void*)), false, 16, true, false);
        break;
      }
      case u'c':
      case u'C': {
        const int value = va_arg(args_, int);
        const WCHAR c = isNarrow(conversion, spec) ? WCHAR(static_cast<unsigned char>(value)) : WCHAR(value);
        pad(spec, {}, std::u16string_view(&c, 1), spec.zero);
        break;
      }
      case u's':
      case u'S': {
        std::u16string text;
        if (isNarrow(conversion, spec)) {
          const char* s = va_arg(args_, const char*);
          text = s ? widen(s, spec.precision) : widen(u"(null)", spec.precision);
        } else {
          const WCHAR* s = va_arg(args_, const WCHAR*);
          text = widen(s ? s : u"(null)", spec.precision);
        }
        pad(spec, {}, text, spec.zero);  // the target pads text with zeros too
        break;
      }
      default:  // %% and unknown conversions print the character itself
        out_ += conversion;
    }
  }

  // An 'h' or 'l' prefix wins over the letter's case. Without one, %s and %c are wide, and %S and
  // %C narrow.
  static bool isNarrow(WCHAR conversion, const Spec& spec) {
    if (spec.size == Size::shortInt) return true;
    if (spec.size == Size::longInt) return false;
    return conversion == u'S' || conversion == u'C';
  }

  // At most precision characters (all when negative), each widened on its own.
  template <class Char>
  static std::u16string widen(const Char* s, int precision) {
    std::u16string text;
    // The precision is tested before the character is read, so text with a precision needs no
    // terminator within that many characters. The unsigned cast keeps byte 0xE9 at U+00E9 instead
    // of sign-extending it.
    for (size_t i = 0; (precision < 0 || i < size_t(precision)) && s[i] != 0; ++i)
      text += WCHAR(static_cast<std::make_unsigned_t<Char>>(s[i]));
    return text;
  }

  void integer(const Spec& spec, uint64_t magnitude, bool negative, unsigned radix, bool upper, bool isSigned) {
    const char* digitChars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The precision is the least number of digits. With the default of 1, zero prints "0"; with an
    // explicit 0 it prints no digit.
    const size_t precision = spec.precision < 0 ? 1 : size_t(spec.precision);
    std::u16string digits;  // least significant first
    for (uint64_t rest = magnitude; rest != 0; rest /= radix) digits += WCHAR(digitChars[rest % radix]);
    if (digits.size() < precision) digits.append(precision - digits.size(), u'0');
    // Runs before the reversal, so back() is the leading digit. %#o of 8 gives "010", while a
    // number already led by a zero gets no second one.
    if (spec.alternate && radix == 8 && (digits.empty() || digits.back() != u'0')) digits += u'0';
    std::reverse(digits.begin(), digits.end());

    std::u16string_view prefix;
    if (isSigned && negative)
      prefix = u"-";
    else if (isSigned && spec.plus)
      prefix = u"+";
    else if (isSigned && spec.space)
      prefix = u" ";
    else if (spec.alternate && radix == 16 && magnitude != 0)
      prefix = upper ? u"0X" : u"0x";
    // A precision turns the 0 flag off for integers.
    pad(spec, prefix, digits, spec.zero && spec.precision < 0);
  }

  // Spaces go before the prefix but zeros after it: -42 prints as "  -42" with %5d and "-0042"
  // with %05d. Left alignment overrides zeros, and a body wider than the width is never cut.
  void pad(const Spec& spec, std::u16string_view prefix, std::u16string_view body, bool zeros) {
    const size_t length = prefix.size() + body.size();
    const size_t padding = spec.width > length ? spec.width - length : 0;
    if (!spec.left && !zeros) out_.append(padding, u' ');
    out_ += prefix;
    if (!spec.left && zeros) out_.append(padding, u'0');
    out_ += body;
    if (spec.left) out_.append(padding, u' ');
  }

  va_list args_;
  std::u16string out_;
};

// Copies what fits of text into capacity characters, with a terminator when there is room for one.
size_t store(WCHAR* buffer, size_t capacity, std::u16string_view text) {
  const size_t count = std::min(text.size(), capacity);
  std::copy_n(text.data(), count, buffer);
  if (count < capacity) buffer[count] = 0;
  return count;
}

// The target's wsprintf writes at most this many characters, terminator included.
constexpr size_t kWsprintfLimit = 1024;

}  // namespace

std::u16string formatWide(const WCHAR* format, va_list args) {
  return Formatter(args).run(format);
}

}  // namespace ce

// Returns the count of UTF-16 units, not of the UTF-8 bytes written to the console.
int vwprintf(const WCHAR* format, va_list args) {
  ce::checkpoint();
  const std::u16string text = ce::formatWide(format, args);
  ce::writeConsole(text);
  return int(text.size());
}

int wprintf(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vwprintf(format, args);
  va_end(args);
  return count;
}

int swprintf(WCHAR* buffer, const WCHAR* format, ...) {
  ce::checkpoint();
  va_list args;
  va_start(args, format);
  const std::u16string text = ce::formatWide(format, args);
  va_end(args);
  // The capacity is taken from the text itself, so the terminator always fits; the caller's buffer
  // must hold that many characters.
  return int(ce::store(buffer, text.size() + 1, text));
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  ce::checkpoint();
  va_list args;
  va_start(args, format);
  const std::u16string text = ce::formatWide(format, args);
  va_end(args);
  ce::store(buffer, count, text);
  // With count 4, "abc" is terminated and returns 3, "abcd" fills the buffer without a terminator
  // and returns 4, and "abcde" stores "abcd" and returns -1.
  return text.size() > count ? -1 : int(text.size());
}

int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  ce::checkpoint();
  const std::u16string text = ce::formatWide(format, args);
  // Cut to 1023 characters first, so that store always has room for the terminator; the result is
  // therefore at most 1023.
  return int(ce::store(buffer, ce::kWsprintfLimit, std::u16string_view(text).substr(0, ce::kWsprintfLimit - 1)));
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const int count = wvsprintfW(buffer, format, args);
  va_end(args);
  return count;
}
