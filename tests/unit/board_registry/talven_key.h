// The driver key that the registry tests read and write.
#pragma once

#include <string_view>

namespace board {

inline constexpr std::u16string_view kTalven = u"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven";

}  // namespace board
