// A second process for the board's system tests: holds a device file open until killed, or sets a
// named event.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "text.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::u16string name = ce::utf8ToUtf16(argv[2]);
  if (!std::strcmp(argv[1], "hold")) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::printf("opened\n");
    std::fflush(stdout);
    // Blocked inside the driver, holding the file, until the test kills this process.
    DeviceIoControl(file, 3, nullptr, 0, nullptr, 0, nullptr, nullptr);
    return 0;
  }
  if (!std::strcmp(argv[1], "set-event")) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!event) return 1;
    BOOL set = SetEvent(event);
    CloseHandle(event);
    return set ? 0 : 1;
  }
  return 2;
}
