// The USB function port in `boardsim status`: the active client, found and queried as the switchers do,
// and what the PC sees of the device while it runs.
#include <windows.h>

#include <cstdio>
#include <string_view>
#include <string>

#include "commands.h"
#include "text.h"
#include "usbfn.h"

namespace {

// Closes its handle on scope exit, so each early return below releases what was opened. Copying is
// deleted because two copies would close the same handle twice.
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
  // The view covers exactly N characters, so the search for the terminator cannot run past the
  // field. When there is none, find gives npos and substr keeps the whole field.
  const std::u16string_view chars(field, N);
  return ce::utf16ToUtf8(chars.substr(0, chars.find(u'\0')));
}

}  // namespace

int printUsbFunction() {
  const GUID busClass = USBFN_BUS_CLASS_INIT;
  DEVMGR_DEVICE_INFORMATION device{};
  // The structure's size must be set before the call, which uses it to check the caller's layout.
  device.dwSize = sizeof device;
  const Handle search(FindFirstDevice(DeviceSearchByGuid, &busClass, &device));
  // A missing driver is a state to report, so the result is 0; a driver that is there but cannot
  // be queried goes through fail instead.
  if (!search.valid()) {
    std::printf("usb function: no bus driver\n");
    return 0;
  }
  const std::string name = text(device.szLegacyName);
  const Handle bus(CreateFileW(device.szBusName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  USBFN_QUERY query{};
  DWORD returned = 0;
  if (!bus.valid() ||
      !DeviceIoControl(bus.get(), USBFN_IOCTL_QUERY_CLIENT, nullptr, 0, &query, sizeof query, &returned, nullptr) ||
      returned != sizeof query || query.clientCount > USBFN_MAX_CLIENTS) {
    const DWORD error = GetLastError();
    return fail("status",
                "cannot query the usb function bus driver " + name + " (error " + std::to_string(error) + ")");
  }
  // A clientCount of 0 also ends here, since an activeClient of 0 is not below it. Past this test
  // the index is below clientCount, itself at most USBFN_MAX_CLIENTS.
  if (query.activeClient >= query.clientCount) {
    std::printf("usb function %s no active client, the PC sees no device\n", name.c_str());
    return 0;
  }
  const USBFN_CLIENT_INFO& client = query.clients[query.activeClient];
  // The strings from text() are temporaries that live until the end of the full statement, so
  // their c_str() pointers hold through the printf.
  std::printf("usb function %s active client %s\n", name.c_str(), text(client.name).c_str());
  std::printf("  the PC sees %04x:%04x, interface class %02Xh (%s) subclass %02Xh protocol %02Xh: \"%s\"\n",
              client.vendorId, client.productId, client.interfaceClass, className(client.interfaceClass),
              client.interfaceSubClass, client.interfaceProtocol, text(client.description).c_str());
  return 0;
}
