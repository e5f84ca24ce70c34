// The platform's one formatting engine, with the target's rules for wide formats.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

namespace ce {

// %s and %c take wide text, %S and %C narrow (bytes widened one to one); h forces narrow, l wide.
// Integers: %d %i %u %x %X %o %p with flags - + space # 0, width, precision and *; h is 16-bit, l is
// 32-bit as on the target, ll and I64 are 64-bit. A null string prints "(null)".
std::u16string formatWide(const WCHAR* format, va_list args);

}  // namespace ce
