// The one door from the platform to the board: the device manager, the registry, named events and the
// debug channel. A process either hosts a board itself (in-process port, set with installPort) or talks
// to a running board over its socket (the client port, made on first use).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ce {

// The outcome of one board call: its value and the last error that the call leaves behind.
struct Reply {
  DWORD value = 0;
  DWORD error = 0;
  DWORD count = 0;  // bytes moved, where the call moves any

  static Reply failure(DWORD error) { return {0, error, 0}; }
};

// Identifiers of board objects (files, events, searches, registry keys) are the board's; the platform
// maps its own handles onto them. Registry roots are passed as their HKEY values (0x80000001, ...).
using ObjectId = DWORD;

class BoardPort {
 public:
  virtual ~BoardPort() = default;

  // Device files. createFile: value = file id. readFile/writeFile: value = BOOL, count = bytes.
  virtual Reply createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
  virtual Reply readFile(ObjectId file, void* buffer, DWORD count) = 0;
  virtual Reply writeFile(ObjectId file, const void* data, DWORD count) = 0;
  virtual Reply setFilePointer(ObjectId file, LONG distance, DWORD method) = 0;  // value = new position
  // value = BOOL, count = bytes returned. The in buffer is in/out: drivers may write into it.
  virtual Reply deviceIoControl(ObjectId file, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) = 0;
  // Files, events and searches.
  virtual Reply closeObject(ObjectId object) = 0;

  // Device manager. activateDevice: value = device handle (board-wide, not a process handle).
  virtual Reply activateDevice(std::u16string_view key, DWORD parameter) = 0;
  virtual Reply deactivateDevice(DWORD device) = 0;
  virtual Reply getDeviceInformation(ObjectId file, DEVMGR_DEVICE_INFORMATION& info) = 0;
  // value = search id; the search is closed with closeObject.
  virtual Reply findFirstDevice(DWORD searchType, const GUID& guid, DEVMGR_DEVICE_INFORMATION& info) = 0;
  virtual Reply findNextDevice(ObjectId search, DEVMGR_DEVICE_INFORMATION& info) = 0;

  // Registry. value = the Win32 status (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ...).
  // openKey: count = key id; with create, error = REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
  virtual Reply regOpenKey(ObjectId parent, std::u16string_view subKey, bool create) = 0;
  virtual Reply regCloseKey(ObjectId key) = 0;
  // Query: data may be null to ask for the size; size is in/out as RegQueryValueExW has it.
  virtual Reply regQueryValue(ObjectId key, std::u16string_view name, DWORD& type, void* data, DWORD& size) = 0;
  virtual Reply regSetValue(ObjectId key, std::u16string_view name, DWORD type, const void* data, DWORD size) = 0;
  virtual Reply regDeleteValue(ObjectId key, std::u16string_view name) = 0;
  virtual Reply regDeleteKey(ObjectId key, std::u16string_view subKey) = 0;
  virtual Reply regEnumKey(ObjectId key, DWORD index, std::u16string& name) = 0;
  virtual Reply regEnumValue(ObjectId key, DWORD index, std::u16string& name, DWORD& type, std::string& data) = 0;

  // Named events. createEvent: value = event id; error = ERROR_ALREADY_EXISTS when it opened one.
  virtual Reply createEvent(std::u16string_view name, bool manualReset, bool initialState) = 0;
  virtual Reply eventModify(ObjectId event, DWORD function) = 0;
  virtual Reply waitEvent(ObjectId event, DWORD milliseconds) = 0;  // value = WAIT_OBJECT_0 / WAIT_TIMEOUT

  // One whole line on the debug channel.
  virtual void debugPrint(std::u16string_view line) = 0;
};

// The port of this process: the installed one, else a client of the board in $BOARDSIM_DIR (or the
// per-user default). Null when no board answers; the platform has then said so once on standard error.
// Held by the caller for its call, so that a port uninstalled meanwhile is freed only after it.
std::shared_ptr<BoardPort> port();
// A process that hosts a board (the board itself, unit tests) installs its in-process port; null removes it.
void installPort(std::shared_ptr<BoardPort> port);
// Drops the connection to the board, so that the next call finds the board of the (new) board directory.
void forgetClientPort();

}  // namespace ce
