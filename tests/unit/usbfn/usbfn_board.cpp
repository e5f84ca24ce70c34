/*
 * Boots a board for each test and gives the tests three views of it: the debug log, the handles
 * this process holds, and the client kept in the registry. The fixture's constructor settles the
 * board first, so that the log and the counts start from a known point. BusFile then sends the bus
 * driver's query and selection over one open handle, and the free functions turn names into
 * request bytes and record fields back into names.
 */
#include "usbfn_board.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "board.h"

namespace usbfn_test {

// Writes each character low byte first into a zeroed buffer, whose untouched rest supplies the
// terminator. 127 characters leave bytes 254 and 255 zero; 128 fill the buffer and leave no
// terminator, and anything longer is cut.
std::array<BYTE, USBFN_CLIENT_NAME_BYTES> nameBuffer(std::u16string_view name) {
  std::array<BYTE, USBFN_CLIENT_NAME_BYTES> bytes{};
  for (std::size_t i = 0; i < name.size() && 2 * i + 1 < bytes.size(); ++i) {
    bytes[2 * i] = static_cast<BYTE>(name[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(name[i] >> 8);
  }
  return bytes;
}

UsbFnBoard::UsbFnBoard(std::string_view extraRegistry) : board_(extraRegistry) {
  // The backlight driver, loaded into this process with the others, holds its change event open; these
  // tests count what the switcher holds.
  const HANDLE backlight = CreateFileW(u"BKL1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DEVMGR_DEVICE_INFORMATION info{};
  info.dwSize = sizeof info;
  // Without a backlight device, or without its information, there is nothing to deactivate and the
  // board is used as it is.
  const bool found = backlight != INVALID_HANDLE_VALUE && GetDeviceInformationByFileHandle(backlight, &info);
  if (backlight != INVALID_HANDLE_VALUE) CloseHandle(backlight);
  if (found) DeactivateDevice(info.hDevice);
  // Taken last, so that a test's first takeDebug starts after the boot and the backlight's
  // removal.
  bootDebug_ = takeDebug();
}

// Reads the whole log each time and returns what lies past the length seen before: after 100
// bytes, a log of 140 gives the last 40. The min keeps substr from throwing should the log be
// shorter than last time.
std::string UsbFnBoard::takeDebug() {
  std::ifstream file(board_.directory() / "debug.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string text = log.substr(std::min(debugRead_, log.size()));
  debugRead_ = log.size();
  return text;
}

// Picks this process's line out of the board's status text. The space after the number keeps pid
// 12 from matching pid 123.
std::string UsbFnBoard::heldByThisProcess() {
  // "pid N (program): what it holds"
  const std::string own = "pid " + std::to_string(getpid()) + " ";
  std::istringstream status(board_.board().describe());
  for (std::string line; std::getline(status, line);) {
    const auto at = line.find(own);
    const auto held = line.find(": ", at);
    if (at != std::string::npos && held != std::string::npos) return line.substr(held + 2);
  }
  return "<no session>";
}

std::u16string UsbFnBoard::keptClient() {
  const auto value =
      board_.board().registry().getValue(u"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\UsbFn", u"ActiveClient");
  if (!value || value->type != REG_SZ) return u"<none>";
  std::u16string text(value->data.size() / 2, u'\0');
  std::memcpy(text.data(), value->data.data(), text.size() * 2);
  return text.substr(0, text.find(u'\0'));
}

// A failed open marks the test as failed but does not end it; the destructor then has no handle to
// close.
BusFile::BusFile() : handle_(CreateFileW(u"UFN1:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {
  EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
}

BusFile::~BusFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

USBFN_QUERY BusFile::query() {
  USBFN_QUERY record;
  std::memset(&record, 0xA5, sizeof record);  // nothing may stay as it was
  DWORD returned = 0;
  EXPECT_TRUE(
      DeviceIoControl(handle_, USBFN_IOCTL_QUERY_CLIENT, nullptr, 0, &record, sizeof record, &returned, nullptr))
      << GetLastError();
  EXPECT_EQ(returned, DWORD{USBFN_QUERY_BYTES});
  return record;
}

// The error is cleared first, so that a code left by an earlier call is not taken for this
// request's.
BOOL BusFile::select(const BYTE* input, DWORD size, DWORD& error) {
  SetLastError(0);
  const BOOL done =
      DeviceIoControl(handle_, USBFN_IOCTL_SELECT_CLIENT, const_cast<BYTE*>(input), size, nullptr, 0, nullptr, nullptr);
  error = GetLastError();
  return done;
}

// Sends the full 256 bytes whatever the name's length; input of another size needs the overload
// above.
BOOL BusFile::select(std::u16string_view name, DWORD& error) {
  const auto bytes = nameBuffer(name);
  return select(bytes.data(), static_cast<DWORD>(bytes.size()), error);
}

std::u16string nameOf(const USBFN_CLIENT_INFO& client) {
  const std::u16string_view name(client.name, USBFN_NAME_CHARS);
  return std::u16string(name.substr(0, name.find(u'\0')));
}

std::u16string activeOf(const USBFN_QUERY& query) {
  return query.activeClient < query.clientCount && query.activeClient < USBFN_MAX_CLIENTS
             ? nameOf(query.clients[query.activeClient])
             : u"<none>";
}

}  // namespace usbfn_test
