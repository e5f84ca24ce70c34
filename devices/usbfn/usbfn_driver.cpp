// The USB function bus driver, UFN1:: the board's USB device port and the client driver that runs on it.
// It knows its clients from its registry key (clients.h), keeps the active one in the key's ActiveClient
// value, so that the port comes back with it after a restart, answers USBFN_IOCTL_QUERY_CLIENT and
// switches on USBFN_IOCTL_SELECT_CLIENT. Every switch is a line on the debug channel.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients.h"
#include "entry_boundary.h"
#include "registry_key.h"
#include "stream_driver.h"
#include "usbfn.h"

namespace {

constexpr DWORD kDeviceContext = 1;  // the one port
constexpr char16_t kActiveClient[] = u"ActiveClient";

struct Bus {
  std::u16string driverKey;
  std::vector<usbfn::Client> clients;
  std::optional<std::size_t> active;
  DWORD switchCount = 0;
  DWORD lastSelectError = ERROR_SUCCESS;
};

// One lock for the port: a switch, its registry write and its debug line happen together.
struct Driver {
  std::mutex lock;
  std::optional<Bus> bus;
  drivers::ContextTable<const DWORD> opens;  // each open context with its device
};

// In the library's own data, so that unloading the library frees it: a heap copy would be lost with
// the library's pointer to it, and a reload would make another.
Driver& driver() {
  static Driver state;
  return state;
}

// Client names compare as registry key names do: ASCII case ignored.
bool sameName(std::u16string_view a, std::u16string_view b) {
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return std::ranges::equal(a, b, [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

std::optional<std::size_t> findClient(const Bus& bus, std::u16string_view name) {
  for (std::size_t i = 0; i < bus.clients.size(); ++i)
    if (sameName(bus.clients[i].name, name)) return i;
  return std::nullopt;
}

const char16_t* activeName(const Bus& bus) {
  return bus.active ? bus.clients[*bus.active].name.c_str() : u"no client";
}

BOOL query(const Bus& bus, BYTE* out, DWORD outSize, PDWORD returned) {
  if (!out) return failWith(ERROR_INVALID_PARAMETER);
  if (outSize < USBFN_QUERY_BYTES) return failWith(ERROR_INSUFFICIENT_BUFFER);
  USBFN_QUERY record{};
  record.size = USBFN_QUERY_BYTES;
  record.clientCount = static_cast<DWORD>(bus.clients.size());
  record.activeClient = bus.active ? static_cast<DWORD>(*bus.active) : USBFN_NO_CLIENT;
  record.switchCount = bus.switchCount;
  record.lastSelectError = bus.lastSelectError;
  for (std::size_t i = 0; i < bus.clients.size(); ++i) record.clients[i] = bus.clients[i].info;
  std::memcpy(out, &record, sizeof record);
  if (returned) *returned = sizeof record;
  return TRUE;
}

// ERROR_SUCCESS once the named client is the active one.
DWORD switchTo(Bus& bus, const BYTE* in, DWORD inSize) {
  if (!in || inSize != USBFN_CLIENT_NAME_BYTES) return ERROR_INVALID_PARAMETER;
  std::array<char16_t, USBFN_CLIENT_NAME_BYTES / sizeof(char16_t)> text;
  std::memcpy(text.data(), in, sizeof text);
  const auto end = std::ranges::find(text, u'\0');
  if (end == text.end()) {
    NKDbgPrintfW(u"USBFN: a selection without a terminated name refused; %s stays active\r\n", activeName(bus));
    return ERROR_INVALID_PARAMETER;
  }
  const auto chosen = findClient(bus, std::u16string_view(text.data(), static_cast<std::size_t>(end - text.begin())));
  if (!chosen) {
    NKDbgPrintfW(u"USBFN: a selection of an unknown client refused; %s stays active\r\n", activeName(bus));
    return ERROR_NOT_FOUND;
  }
  if (bus.active == chosen) {
    NKDbgPrintfW(u"USBFN: %s is already active\r\n", activeName(bus));
    return ERROR_SUCCESS;
  }
  // The registry first: a switch that could not be kept does not happen.
  const drivers::RegistryKey key(HKEY_LOCAL_MACHINE, bus.driverKey, KEY_WRITE);
  const LONG written = key.isOpen() ? key.setText(kActiveClient, bus.clients[*chosen].name) : key.openError();
  if (written != ERROR_SUCCESS) {
    NKDbgPrintfW(u"USBFN: cannot keep the active client (error %u); %s stays active\r\n", static_cast<DWORD>(written),
                 activeName(bus));
    return static_cast<DWORD>(written);
  }
  const std::u16string before = activeName(bus);
  bus.active = chosen;
  ++bus.switchCount;
  NKDbgPrintfW(u"USBFN: switched from %s to %s\r\n", before.c_str(), activeName(bus));
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

DWORD UFN_Init(LPCWSTR activeKey, LPCVOID) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  if (state.bus) {
    SetLastError(ERROR_DEVICE_IN_USE);  // the board has one USB device port
    return 0;
  }
  const auto driverKey = drivers::driverKeyOf(activeKey);
  if (!driverKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Bus bus;
  bus.driverKey = *driverKey;
  bus.clients = usbfn::readClients(bus.driverKey + u"\\Clients");
  const drivers::RegistryKey key(HKEY_LOCAL_MACHINE, bus.driverKey);
  if (const auto kept = key.text(kActiveClient)) {
    bus.active = findClient(bus, *kept);
    if (!bus.active) NKDbgPrintfW(u"USBFN: the kept client %s is not known\r\n", kept->c_str());
  }
  NKDbgPrintfW(u"USBFN: %d clients, %s active\r\n", static_cast<int>(bus.clients.size()), activeName(bus));
  state.bus = std::move(bus);
  return kDeviceContext;
} catch (...) {
  failedAtBoundary(u"USBFN");
  return 0;
}

BOOL UFN_Deinit(DWORD device) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  if (device != kDeviceContext || !state.bus) return failWith(ERROR_INVALID_HANDLE);
  state.bus.reset();
  state.opens.removeIf([&](DWORD opened) { return opened == device; });
  return TRUE;
} catch (...) {
  failedAtBoundary(u"USBFN");
  return FALSE;
}

DWORD UFN_Open(DWORD device, DWORD, DWORD) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  if (device != kDeviceContext || !state.bus) return failWith(ERROR_INVALID_HANDLE);
  return state.opens.insert(std::make_shared<const DWORD>(device));
} catch (...) {
  failedAtBoundary(u"USBFN");
  return 0;
}

BOOL UFN_Close(DWORD open) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  return state.opens.remove(open) ? TRUE : failWith(ERROR_INVALID_HANDLE);
} catch (...) {
  failedAtBoundary(u"USBFN");
  return FALSE;
}

BOOL UFN_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned) try {
  if (returned) *returned = 0;
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  if (!state.opens.find(open) || !state.bus) return failWith(ERROR_INVALID_HANDLE);
  Bus& bus = *state.bus;
  switch (code) {
    case USBFN_IOCTL_QUERY_CLIENT:
      return query(bus, out, outSize, returned);
    case USBFN_IOCTL_SELECT_CLIENT:
      bus.lastSelectError = switchTo(bus, in, inSize);
      return bus.lastSelectError == ERROR_SUCCESS ? TRUE : failWith(bus.lastSelectError);
    default:
      return drivers::unknownRequest();
  }
} catch (...) {
  failedAtBoundary(u"USBFN");
  return FALSE;
}

}  // extern "C"
