// The device manager's calls. Device handles are the board's own numbers, valid in every process.
#include "board_object.h"
#include "thread_state.h"

using ce::BoardObject;
using ce::BoardPort;
using ce::ObjectId;

namespace {

// The caller must fill in dwSize before the call. Each user of this check makes it before touching
// a handle or the board, so a wrong size fails with ERROR_INVALID_PARAMETER and nothing else
// happens.
bool sizeIsRight(const DEVMGR_DEVICE_INFORMATION* information) {
  if (information && information->dwSize == sizeof(DEVMGR_DEVICE_INFORMATION)) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

// The parameter goes to the board as a 32-bit number, not as memory to read: only the low 32 bits
// of the pointer's value are kept.
HANDLE ActivateDeviceEx(LPCWSTR deviceKey, const REGINI*, DWORD entryCount, LPVOID parameter) {
  ce::checkpoint();
  if (!deviceKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Registry overrides are not offered: nothing on this board asks for them.
  if (entryCount) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto board = ce::port();
  if (!board) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  DWORD device =
      ce::finish(board->activateDevice(deviceKey, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(parameter))));
  // The board's number itself becomes the handle, without insertHandle, so device 5 is handle
  // value 5 and DeactivateDevice can cast it straight back.
  return reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(device));
}

BOOL DeactivateDevice(HANDLE device) {
  ce::checkpoint();
  auto board = ce::port();
  if (!board) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ce::finish(board->deactivateDevice(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(device))));
}

// Takes a handle from CreateFileW, not a device number, so it goes through resolve, which yields
// both the board and the object's id there.
BOOL GetDeviceInformationByFileHandle(HANDLE file, PDEVMGR_DEVICE_INFORMATION information) {
  ce::checkpoint();
  if (!sizeIsRight(information)) return FALSE;
  ObjectId id;
  auto board = BoardObject::resolve(file, BoardObject::Kind::File, id);
  return board ? ce::finish(board->getDeviceInformation(id, *information)) : FALSE;
}

HANDLE FindFirstDevice(DeviceSearchType searchType, LPCVOID searchParameter, PDEVMGR_DEVICE_INFORMATION information) {
  ce::checkpoint();
  if (!sizeIsRight(information)) return INVALID_HANDLE_VALUE;
  // Devices are found by their interface class here; nothing on this board searches by name.
  if (searchType != DeviceSearchByGuid || !searchParameter) {
    // A missing parameter is reported as invalid whatever the search type; a search type other
    // than by GUID counts as unsupported only when a parameter came with it.
    SetLastError(searchParameter ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto board = ce::port();
  if (!board) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ce::Reply reply =
      board->findFirstDevice(static_cast<DWORD>(searchType), *static_cast<const GUID*>(searchParameter), *information);
  if (!ce::finish(reply)) return INVALID_HANDLE_VALUE;
  // Unlike a device, a search gets an entry of its own through insertHandle. Its kind must stay
  // Search, since FindNextDevice resolves the handle as that kind.
  return ce::insertHandle(std::make_shared<BoardObject>(board, BoardObject::Kind::Search, reply.value));
}

BOOL FindNextDevice(HANDLE search, PDEVMGR_DEVICE_INFORMATION information) {
  ce::checkpoint();
  if (!sizeIsRight(information)) return FALSE;
  ObjectId id;
  auto board = BoardObject::resolve(search, BoardObject::Kind::Search, id);
  return board ? ce::finish(board->findNextDevice(id, *information)) : FALSE;
}
