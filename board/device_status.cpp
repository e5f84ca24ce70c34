// What `boardsim status` shows of the board's devices that have drivers of their own, asked of each
// driver as a program asks it: the levels the display's backlight holds now, and the USB function port's
// active client with what the PC sees of it.
#include "device_status.h"

#include <cstdio>
#include <string_view>

#include "backlight.h"
#include "error_names.h"
#include "text.h"
#include "usbfn.h"

namespace board {

namespace {

// Owns one handle and closes it once, for files and device searches alike. Both CreateFileW and
// FindFirstDevice report failure as INVALID_HANDLE_VALUE, so validity is tested against that and
// not against null.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Names a few USB class codes. The caller prints the code next to the name, so "other" hides
// nothing.
const char* className(BYTE interfaceClass) {
  switch (interfaceClass) {
    case 0x02:
      return "communications";
    case 0x08:
      return "mass storage";
    case 0x0A:
      return "CDC data";
    case 0xFF:
      return "vendor specific";
    default:
      return "other";
  }
}

// A text field of a record, which need not be terminated.
template <std::size_t N>
std::string text(const WCHAR (&field)[N]) {
  const std::u16string_view chars(field, N);
  // Without a terminator find() gives npos and substr() keeps all N characters, so nothing beyond
  // the field is read.
  return ce::utf16ToUtf8(chars.substr(0, chars.find(u'\0')));
}

}  // namespace

// The first string of the result is the text to show, the second a failure. A board without the
// driver is an ordinary answer and goes in the first.
StatusLines backlightStatus() {
  const Handle display(CreateFileW(u"BKL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  if (!display.valid()) {
    const DWORD error = GetLastError();
    // The board has no such device; anything else is a failure.
    if (error == ERROR_FILE_NOT_FOUND) return {"backlight: no driver BKL1:\n", {}};
    return {{}, "cannot open BKL1: (" + win32ErrorName(error) + ")"};
  }
  BKL_SETTINGS settings{};
  DWORD returned = 0;
  // A success with another size is refused too, since the record would then be only partly filled
  // or of a different layout.
  if (!DeviceIoControl(display.get(), IOCTL_BKL_GET_SETTINGS, nullptr, 0, &settings, sizeof settings, &returned,
                       nullptr) ||
      returned != sizeof settings)
    return {{}, "BKL1: did not give its settings (" + win32ErrorName(GetLastError()) + ")"};
  char line[160];
  std::snprintf(line, sizeof line, "backlight BKL1: battery %u, AC %u (dims after %u s on battery, %u s on AC)\n",
                settings.battLevel, settings.acLevel, settings.battDimSeconds, settings.acDimSeconds);
  return {line, {}};
}

StatusLines usbFunctionStatus() {
  const GUID busClass = USBFN_BUS_CLASS_INIT;
  DEVMGR_DEVICE_INFORMATION device{};
  // The size must be set before the search, which uses it to check the caller's record.
  device.dwSize = sizeof device;
  const Handle search(FindFirstDevice(DeviceSearchByGuid, &busClass, &device));
  if (!search.valid()) return {"usb function: no bus driver\n", {}};
  const std::string name = text(device.szLegacyName);
  const Handle bus(CreateFileW(device.szBusName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  USBFN_QUERY query{};
  DWORD returned = 0;
  // The order matters: the record is looked at only once it has arrived whole, and clientCount is
  // checked before it serves as a bound.
  if (!bus.valid() ||
      !DeviceIoControl(bus.get(), USBFN_IOCTL_QUERY_CLIENT, nullptr, 0, &query, sizeof query, &returned, nullptr) ||
      returned != sizeof query || query.clientCount > USBFN_MAX_CLIENTS)
    return {{}, "cannot query the usb function bus driver " + name + " (error " + std::to_string(GetLastError()) + ")"};
  // Also covers a count of 0. With two clients only 0 and 1 pass, and the limit checked above
  // keeps the index below USBFN_MAX_CLIENTS.
  if (query.activeClient >= query.clientCount)
    return {"usb function " + name + " no active client, the PC sees no device\n", {}};
  const USBFN_CLIENT_INFO& client = query.clients[query.activeClient];
  char seen[160];
  // Only numbers and the short class names go through the fixed buffer. The client's own texts are
  // joined as std::string, so their length does not matter here.
  std::snprintf(seen, sizeof seen,
                "  the PC sees %04x:%04x, interface class %02Xh (%s) subclass %02Xh protocol %02Xh: ", client.vendorId,
                client.productId, client.interfaceClass, className(client.interfaceClass), client.interfaceSubClass,
                client.interfaceProtocol);
  return {"usb function " + name + " active client " + text(client.name) + "\n" + seen + "\"" +
              text(client.description) + "\"\n",
          {}};
}

}  // namespace board
