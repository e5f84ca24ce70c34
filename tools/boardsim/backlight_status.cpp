// The display's backlight in `boardsim status`: the levels BKL1: holds now, asked as the control
// panel's page asks them.
#include <windows.h>

#include <cstdio>

#include "backlight.h"
#include "commands.h"

int printBacklight() {
  const HANDLE display = CreateFileW(u"BKL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (display == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {  // the board has no such device; anything else is a failure
      std::printf("backlight: no driver BKL1:\n");
      return 0;
    }
    return fail("status", "cannot open BKL1: (" + win32ErrorName(error) + ")");
  }
  BKL_SETTINGS settings{};
  DWORD returned = 0;
  const BOOL asked =
      DeviceIoControl(display, IOCTL_BKL_GET_SETTINGS, nullptr, 0, &settings, sizeof settings, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(display);
  if (!asked || returned != sizeof settings)
    return fail("status", "BKL1: did not give its settings (" + win32ErrorName(error) + ")");
  std::printf("backlight BKL1: battery %u, AC %u (dims after %u s on battery, %u s on AC)\n", settings.battLevel,
              settings.acLevel, settings.battDimSeconds, settings.acDimSeconds);
  return 0;
}
