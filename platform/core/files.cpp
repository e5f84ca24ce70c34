// The file calls on device files: each reaches the driver's entry point through the board.
#include <string>

#include "board_object.h"
#include "thread_state.h"

using ce::BoardObject;
using ce::BoardPort;
using ce::ObjectId;

// Each failure found here returns INVALID_HANDLE_VALUE, so callers must not test for null. The
// security attributes and the template handle are ignored.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE) {
  ce::checkpoint();
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto board = ce::port();
  if (!board) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ce::Reply reply = board->createFile(name, access, shareMode, disposition, flags);
  ce::checkpoint();
  // The id decides between success and failure, not the error: a reply may carry both an id and an
  // error code, and the file then still opens.
  if (!reply.value) {
    SetLastError(reply.error);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(reply.error);
  return ce::insertHandle(std::make_shared<BoardObject>(board, BoardObject::Kind::File, reply.value));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED) {
  ce::checkpoint();
  ObjectId id;
  auto board = BoardObject::resolve(file, BoardObject::Kind::File, id);
  if (!board) return FALSE;
  ce::Reply reply = board->readFile(id, buffer, count);
  ce::checkpoint();
  // The count is handed over before the result is judged, so a failed read also reports its count.
  // A handle that does not resolve returns earlier and leaves *read untouched.
  if (read) *read = reply.count;
  return ce::finish(reply);
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED) {
  ce::checkpoint();
  ObjectId id;
  auto board = BoardObject::resolve(file, BoardObject::Kind::File, id);
  if (!board) return FALSE;
  ce::Reply reply = board->writeFile(id, data, count);
  ce::checkpoint();
  if (written) *written = reply.count;
  return ce::finish(reply);
}

// Only the signed 32-bit distance moves the position; what the caller put into the high part is
// overwritten without being read.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  ce::checkpoint();
  ObjectId id;
  auto board = BoardObject::resolve(file, BoardObject::Kind::File, id);
  if (!board) return INVALID_SET_FILE_POINTER;
  // Stream devices are 32-bit: the high part of a position is always 0.
  if (distanceHigh) *distanceHigh = 0;
  return ce::finish(board->setFilePointer(id, distance, method));
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED) {
  ce::checkpoint();
  ObjectId id;
  auto board = BoardObject::resolve(device, BoardObject::Kind::File, id);
  if (!board) return FALSE;
  // A null buffer goes out with size 0 whatever size the caller declared: a null input with inSize
  // 16 reaches the board as 0 bytes.
  ce::Reply reply = board->deviceIoControl(id, code, in, in ? inSize : 0, out, out ? outSize : 0);
  ce::checkpoint();
  if (returned) *returned = reply.count;
  return ce::finish(reply);
}
