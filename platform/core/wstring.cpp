// The target runtime's wide-string routines, on 16-bit text.
#include <windows.h>

#include <string>

#include "thread_state.h"

namespace {

// The runtime folds to lower case in the C locale, so '_' sorts before letters.
WCHAR fold(WCHAR c) {
  // Only A to Z change; a letter such as 'É' keeps its case and so still differs from 'é'.
  return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c;
}

template <class Fold>
int compare(const WCHAR* a, const WCHAR* b, size_t n, Fold fold) {
  for (size_t i = 0; i < n; ++i) {
    const int difference = int(fold(a[i])) - int(fold(b[i]));
    // Returns the distance between the units, not just a sign: "a" against "c" gives -2. If b ends
    // first, its 0 differs from a's unit, so neither string is read past its end.
    if (difference != 0 || a[i] == 0) return difference;
  }
  return 0;
}

WCHAR same(WCHAR c) {
  return c;
}

void copy(WCHAR* dst, const WCHAR* src) {
  while ((*dst++ = *src++) != 0) {
  }
}

// The largest size_t, so that in practice the terminator ends the comparison.
constexpr size_t kUnbounded = size_t(-1);

}  // namespace

size_t wcslen(const WCHAR* s) {
  ce::checkpoint();
  return std::char_traits<WCHAR>::length(s);
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
  ce::checkpoint();
  return compare(a, b, kUnbounded, same);
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
  ce::checkpoint();
  return compare(a, b, n, same);
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  ce::checkpoint();
  return compare(a, b, kUnbounded, fold);
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
  ce::checkpoint();
  return compare(a, b, n, fold);
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
  ce::checkpoint();
  copy(dst, src);
  return dst;
}

WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n) {
  ce::checkpoint();
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  // Fills the remainder with zeros: "abc" with n = 5 writes two of them. With n = 3 none is
  // written, and dst is left without a terminator.
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

WCHAR* wcscat(WCHAR* dst, const WCHAR* src) {
  ce::checkpoint();
  copy(dst + std::char_traits<WCHAR>::length(dst), src);
  return dst;
}

WCHAR* wcschr(const WCHAR* s, WCHAR c) {
  ce::checkpoint();
  for (;; ++s) {
    // Tested before the end of the string, so searching for 0 finds the terminator instead of
    // returning null.
    if (*s == c) return const_cast<WCHAR*>(s);
    if (*s == 0) return nullptr;
  }
}
