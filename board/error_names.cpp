/*
 * Maps a Win32 error code to a short phrase for people to read, with a single switch and no state.
 * Some codes share a phrase, so the text cannot be turned back into the code.
 */
#include "error_names.h"

namespace board {

// The phrases carry no full stop because they are put inside longer lines, such as the one that
// Machine::failedDriversStatus builds.
std::string win32ErrorName(DWORD error) {
  switch (error) {
    case ERROR_INVALID_FUNCTION:
      return "not a request this device knows";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_FOUND:
      return "not found";
    case ERROR_PATH_NOT_FOUND:
      return "path not found";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_INVALID_HANDLE:
      return "invalid handle";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_NOT_READY:
      return "device not ready";
    case ERROR_GEN_FAILURE:
      return "the device failed";
    case ERROR_SHARING_VIOLATION:
      return "in use by another";
    case ERROR_NOT_SUPPORTED:
      return "not supported";
    case ERROR_DEV_NOT_EXIST:
      return "no such device";
    case ERROR_INVALID_PARAMETER:
      return "invalid parameter";
    case ERROR_DISK_FULL:
      return "no room left";
    case ERROR_INSUFFICIENT_BUFFER:
      return "buffer too small";
    case ERROR_INVALID_NAME:
      return "invalid name";
    case ERROR_MOD_NOT_FOUND:
      return "driver library not found";
    case ERROR_BUSY:
    case ERROR_DEVICE_IN_USE:
      return "busy";
    case ERROR_ALREADY_EXISTS:
      return "already exists";
    case ERROR_OPERATION_ABORTED:
      return "aborted";
    case ERROR_INVALID_DATA:
      return "its data is damaged";
    case ERROR_IO_DEVICE:
      return "I/O error on the device";
    case ERROR_TIMEOUT:
      return "timed out";
    case ERROR_DEVICE_NOT_AVAILABLE:
      return "device not available";
    // A code without a phrase keeps its decimal number, so that it can still be looked up: 1234
    // gives "error 1234".
    default:
      return "error " + std::to_string(error);
  }
}

}  // namespace board
