// The backlight driver's interface (device file BKL1:), as the backlight applet and the driver share it:
// its two I/O control codes and the record they carry. Both requests carry the flat 16-byte record.
#pragma once

#include <stddef.h>  // offsetof, which <windows.h> need not give
#include <windows.h>

#define FILE_DEVICE_BACKLIGHT 0x00000113

// No input; output: the BKL_SETTINGS the driver holds (at least BKL_SETTINGS_BYTES).
#define IOCTL_BKL_GET_SETTINGS CTL_CODE(FILE_DEVICE_BACKLIGHT, 258, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input: exactly one BKL_SETTINGS; no output. The display takes the two levels at once. The dimming
// times are the driver's own: they must come back as the driver reported them, or the request fails
// with ERROR_INVALID_PARAMETER and changes nothing; so does a level above BKL_MAX_LEVEL.
#define IOCTL_BKL_APPLY_SETTINGS CTL_CODE(FILE_DEVICE_BACKLIGHT, 259, METHOD_BUFFERED, FILE_ANY_ACCESS)

#define BKL_SETTINGS_BYTES 16
#define BKL_MAX_LEVEL 255

// 16 bytes, little-endian, no padding.
//   offset  0  acLevel          backlight level on AC power, 0 (off) to BKL_MAX_LEVEL
//   offset  4  acDimSeconds     the driver's: seconds without input before the display dims on AC power
//   offset  8  battLevel        backlight level on battery
//   offset 12  battDimSeconds   the driver's: the same on battery
typedef struct {
  DWORD acLevel;
  DWORD acDimSeconds;
  DWORD battLevel;
  DWORD battDimSeconds;
} BKL_SETTINGS;

// Signalled after new levels are in the registry (HKEY_CURRENT_USER\ControlPanel\BackLight); the driver
// then takes them from there.
#define BKL_CHANGE_EVENT_NAME TEXT("BackLightLevelChangeEvent")
#define BKL_REGISTRY_KEY TEXT("ControlPanel\\BackLight")
#define BKL_BATTERY_VALUE TEXT("BattBacklightLevel")
#define BKL_AC_VALUE TEXT("ACBacklightLevel")

static_assert(sizeof(BKL_SETTINGS) == BKL_SETTINGS_BYTES && offsetof(BKL_SETTINGS, battLevel) == 8,
              "settings record: 16 bytes");
static_assert(IOCTL_BKL_GET_SETTINGS == 0x01130408 && IOCTL_BKL_APPLY_SETTINGS == 0x0113040C, "request codes");
