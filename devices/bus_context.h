// What a driver's Init gets as its bus context: the part of the machine's hardware that the "Bus" value of
// its registry key names, as a board's bus driver hands a device its bus. Null when the key names none.
#pragma once

#include <windows.h>

namespace drivers {

template <class Part>
Part* busPart(LPCVOID busContext) {
  return static_cast<Part*>(const_cast<void*>(busContext));
}

}  // namespace drivers
