// The backlight driver, BKL1:: the display's two backlight levels (battery and AC power) and the driver's
// own dimming times. It answers IOCTL_BKL_GET_SETTINGS and IOCTL_BKL_APPLY_SETTINGS, and whenever
// "BackLightLevelChangeEvent" is signalled it takes the levels from the user's registry key. The display
// comes up with the levels kept there; the dimming times come from the driver's own key.
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "backlight.h"
#include "board_clock.h"
#include "entry_boundary.h"
#include "registry_key.h"
#include "stream_driver.h"

namespace {

constexpr DWORD kDeviceContext = 1;  // the one display
constexpr DWORD kDefaultAcDimSeconds = 60;
constexpr DWORD kDefaultBattDimSeconds = 30;
// How long the watcher waits for the event before it looks whether the driver is going.
struct Driver {
  std::mutex lock;
  std::optional<BKL_SETTINGS> display;
  drivers::ContextTable<const DWORD> opens;  // each open context with its device
  bool stopping = false;
  HANDLE event = nullptr;  // the change event, which BKL_Deinit also sets to stop the watcher
  std::thread watcher;
};

// In the library's own data: the device manager unloads the library after BKL_Deinit, which has
// stopped the watcher.
Driver& driver() {
  static Driver state;
  return state;
}

// Takes the levels kept in the user's key into `settings`; a value that is missing, of another type or
// beyond the display's range leaves its level as it was.
void readKeptLevels(BKL_SETTINGS& settings) {
  const drivers::RegistryKey key(HKEY_CURRENT_USER, BKL_REGISTRY_KEY);
  if (!key.isOpen()) {
    NKDbgPrintfW(u"BKL: no registry key %s; levels stay battery %u, AC %u\r\n", BKL_REGISTRY_KEY, settings.battLevel,
                 settings.acLevel);
    return;
  }
  const auto take = [&](const char16_t* name, DWORD& level) {
    const auto value = key.number(name);
    if (value && *value <= BKL_MAX_LEVEL)
      level = *value;
    else
      NKDbgPrintfW(u"BKL: %s is not a level from 0 to %d; it stays %u\r\n", name, BKL_MAX_LEVEL, level);
  };
  take(BKL_BATTERY_VALUE, settings.battLevel);
  take(BKL_AC_VALUE, settings.acLevel);
  NKDbgPrintfW(u"BKL: levels from the registry: battery %u, AC %u\r\n", settings.battLevel, settings.acLevel);
}

// Waits for the change event until the driver goes (BKL_Deinit sets it once it is stopping), or until the
// board that holds the event is gone. A board thread of its own: it takes part in a virtual clock, and waits
// without a time limit, so that an idle board's clock stands still.
void watch(HANDLE event) {
  Driver& state = driver();
  for (;;) {
    const DWORD waited = WaitForSingleObject(event, INFINITE);
    std::lock_guard guard(state.lock);
    if (state.stopping || waited == WAIT_FAILED) break;
    if (state.display) readKeptLevels(*state.display);
  }
}

BOOL getSettings(const BKL_SETTINGS& display, BYTE* out, DWORD outSize, PDWORD returned) {
  if (!out || outSize < BKL_SETTINGS_BYTES) return failWith(ERROR_INVALID_PARAMETER);
  std::memcpy(out, &display, sizeof display);
  if (returned) *returned = sizeof display;
  return TRUE;
}

BOOL applySettings(BKL_SETTINGS& display, const BYTE* in, DWORD inSize) {
  if (!in || inSize != BKL_SETTINGS_BYTES) return failWith(ERROR_INVALID_PARAMETER);
  BKL_SETTINGS wanted;
  std::memcpy(&wanted, in, sizeof wanted);
  if (wanted.acDimSeconds != display.acDimSeconds || wanted.battDimSeconds != display.battDimSeconds) {
    NKDbgPrintfW(u"BKL: settings refused: dimming times %u and %u are not the driver's %u and %u\r\n",
                 wanted.acDimSeconds, wanted.battDimSeconds, display.acDimSeconds, display.battDimSeconds);
    return failWith(ERROR_INVALID_PARAMETER);
  }
  if (wanted.battLevel > BKL_MAX_LEVEL || wanted.acLevel > BKL_MAX_LEVEL) {
    NKDbgPrintfW(u"BKL: settings refused: levels battery %u, AC %u past %d\r\n", wanted.battLevel, wanted.acLevel,
                 BKL_MAX_LEVEL);
    return failWith(ERROR_INVALID_PARAMETER);
  }
  display = wanted;
  NKDbgPrintfW(u"BKL: levels applied: battery %u, AC %u\r\n", display.battLevel, display.acLevel);
  return TRUE;
}

}  // namespace

extern "C" {

DWORD BKL_Init(LPCWSTR activeKey, LPCVOID) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  if (state.display) {
    SetLastError(ERROR_DEVICE_IN_USE);  // the board has one display
    return 0;
  }
  const auto driverKey = drivers::driverKeyOf(activeKey);
  if (!driverKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const drivers::RegistryKey own(HKEY_LOCAL_MACHINE, *driverKey);
  BKL_SETTINGS settings{};
  settings.acDimSeconds = own.number(u"ACDimSeconds").value_or(kDefaultAcDimSeconds);
  settings.battDimSeconds = own.number(u"BattDimSeconds").value_or(kDefaultBattDimSeconds);
  readKeptLevels(settings);
  // The event exists from now on, so that a signal before the watcher first waits is not lost.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, BKL_CHANGE_EVENT_NAME);
  if (!event) {
    NKDbgPrintfW(u"BKL: cannot open the change event (error %u)\r\n", GetLastError());
    return 0;
  }
  state.stopping = false;
  state.event = event;
  state.watcher = ce::clock::startParticipant([event] { watch(event); });
  state.display = settings;
  return kDeviceContext;
} catch (...) {
  failedAtBoundary(u"BKL");
  return 0;
}

BOOL BKL_Deinit(DWORD device) try {
  Driver& state = driver();
  std::thread watcher;
  HANDLE event;
  {
    std::lock_guard guard(state.lock);
    if (device != kDeviceContext || !state.display) return failWith(ERROR_INVALID_HANDLE);
    state.display.reset();
    state.opens.removeIf([&](DWORD opened) { return opened == device; });
    state.stopping = true;
    watcher = std::move(state.watcher);
    event = std::exchange(state.event, nullptr);
  }
  SetEvent(event);
  if (watcher.joinable()) watcher.join();
  CloseHandle(event);
  return TRUE;
} catch (...) {
  failedAtBoundary(u"BKL");
  return FALSE;
}

DWORD BKL_Open(DWORD device, DWORD, DWORD) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  if (device != kDeviceContext || !state.display) return failWith(ERROR_INVALID_HANDLE);
  return state.opens.insert(std::make_shared<const DWORD>(device));
} catch (...) {
  failedAtBoundary(u"BKL");
  return 0;
}

BOOL BKL_Close(DWORD open) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  return state.opens.remove(open) ? TRUE : failWith(ERROR_INVALID_HANDLE);
} catch (...) {
  failedAtBoundary(u"BKL");
  return FALSE;
}

BOOL BKL_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned) try {
  if (returned) *returned = 0;
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  if (!state.opens.find(open) || !state.display) return failWith(ERROR_INVALID_HANDLE);
  switch (code) {
    case IOCTL_BKL_GET_SETTINGS:
      return getSettings(*state.display, out, outSize, returned);
    case IOCTL_BKL_APPLY_SETTINGS:
      return applySettings(*state.display, in, inSize);
    default:
      return drivers::unknownRequest();
  }
} catch (...) {
  failedAtBoundary(u"BKL");
  return FALSE;
}

}  // extern "C"
