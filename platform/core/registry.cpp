// Registry calls: keys and values live in the board. Key handles are the board's numbers; the roots
// are passed as their own values.
#include <cstring>
#include <string>

#include "board_port.h"
#include "thread_state.h"

namespace {

// Keeps the low 32 bits of the handle, the width in which key numbers travel to the board;
// keyHandle widens them back without sign extension.
ce::ObjectId keyId(HKEY key) {
  return static_cast<ce::ObjectId>(reinterpret_cast<UINT_PTR>(key));
}
HKEY keyHandle(ce::ObjectId id) {
  return reinterpret_cast<HKEY>(static_cast<UINT_PTR>(id));
}
// A null name reads as an empty one, since a string view must not be built from a null pointer.
std::u16string_view text(LPCWSTR s) {
  return s ? std::u16string_view(s) : std::u16string_view();
}
// The predefined roots have the top bit set, HKEY_LOCAL_MACHINE being 0x80000002.
bool isRoot(HKEY key) {
  return keyId(key) >= 0x80000000u;
}

LONG openKey(HKEY key, LPCWSTR subKey, bool create, PHKEY result, LPDWORD disposition) {
  ce::checkpoint();
  if (!result) return ERROR_INVALID_PARAMETER;
  auto board = ce::port();
  // Registry calls return their status directly instead of setting the last error, so a missing
  // board is reported here as a key that is not found.
  if (!board) return ERROR_FILE_NOT_FOUND;
  ce::Reply reply = board->regOpenKey(keyId(key), text(subKey), create);
  // On success the reply's count holds the new key's number and its error field the disposition;
  // on failure neither output is written.
  if (reply.value == ERROR_SUCCESS) {
    *result = keyHandle(reply.count);
    if (disposition) *disposition = reply.error;
  }
  return static_cast<LONG>(reply.value);
}

// Copies a name into a caller's buffer of `*length` characters, as the enumerations do.
LONG giveName(const std::u16string& name, LPWSTR buffer, LPDWORD length) {
  if (!buffer || !length) return ERROR_INVALID_PARAMETER;
  // The length includes the terminator going in and when the buffer is too small, but not on
  // success: a 5-character name with *length 5 sets it to 6 and fails, while with 6 it copies 12
  // bytes and sets it to 5.
  if (name.size() + 1 > *length) {
    *length = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

// The options and the access mask are not passed on to the board.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, DWORD, PHKEY result) {
  return openKey(key, subKey, false, result, nullptr);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
  return openKey(key, subKey, true, result, disposition);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  ce::checkpoint();
  if (data && !size) return ERROR_INVALID_PARAMETER;
  auto board = ce::port();
  if (!board) return ERROR_FILE_NOT_FOUND;
  DWORD valueType = REG_NONE;
  // Goes in as the buffer's capacity and comes back as the value's size; without `size` there is
  // no buffer either, by the check above.
  DWORD valueSize = size ? *size : 0;
  ce::Reply reply = board->regQueryValue(keyId(key), text(valueName), valueType, data, valueSize);
  // ERROR_MORE_DATA also fills in type and size, so that the caller can retry with a large enough
  // buffer.
  if (reply.value == ERROR_SUCCESS || reply.value == ERROR_MORE_DATA) {
    if (type) *type = valueType;
    if (size) *size = valueSize;
  }
  return static_cast<LONG>(reply.value);
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  ce::checkpoint();
  // Null data with size 0 is allowed and stores an empty value.
  if (!data && size) return ERROR_INVALID_PARAMETER;
  auto board = ce::port();
  if (!board) return ERROR_FILE_NOT_FOUND;
  return static_cast<LONG>(board->regSetValue(keyId(key), text(valueName), type, data, size).value);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  ce::checkpoint();
  auto board = ce::port();
  if (!board) return ERROR_FILE_NOT_FOUND;
  return static_cast<LONG>(board->regDeleteValue(keyId(key), text(valueName)).value);
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  ce::checkpoint();
  // Unlike the value names, a null subkey is refused, before it could be turned into a string
  // view.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  auto board = ce::port();
  if (!board) return ERROR_FILE_NOT_FOUND;
  return static_cast<LONG>(board->regDeleteKey(keyId(key), subKey).value);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR, LPDWORD, void*) {
  ce::checkpoint();
  auto board = ce::port();
  if (!board) return ERROR_FILE_NOT_FOUND;
  std::u16string found;
  ce::Reply reply = board->regEnumKey(keyId(key), index, found);
  // The board's own failure status passes through, with the caller's buffer and length untouched.
  return reply.value == ERROR_SUCCESS ? giveName(found, name, nameLength) : static_cast<LONG>(reply.value);
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize) {
  ce::checkpoint();
  auto board = ce::port();
  if (!board) return ERROR_FILE_NOT_FOUND;
  std::u16string found;
  DWORD foundType = REG_NONE;
  std::string bytes;
  ce::Reply reply = board->regEnumValue(keyId(key), index, found, foundType, bytes);
  if (reply.value != ERROR_SUCCESS) return static_cast<LONG>(reply.value);
  // The name goes first: if it does not fit, type, data and data size stay as they were.
  if (LONG status = giveName(found, name, nameLength); status != ERROR_SUCCESS) return status;
  if (type) *type = foundType;
  if (dataSize) {
    // Compared before *dataSize is overwritten with the real size. For a 10-byte value and
    // *dataSize 4, the caller gets 10 and ERROR_MORE_DATA, with name and type already filled in;
    // with null data it gets the size and success.
    bool fits = bytes.size() <= *dataSize;
    *dataSize = static_cast<DWORD>(bytes.size());
    if (data && !fits) return ERROR_MORE_DATA;
    if (data) std::memcpy(data, bytes.data(), bytes.size());
  }
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  ce::checkpoint();
  // Roots are never opened, so closing one succeeds without asking for a board, which could start
  // a connection.
  if (isRoot(key)) return ERROR_SUCCESS;
  auto board = ce::port();
  if (!board) return ERROR_INVALID_HANDLE;
  return static_cast<LONG>(board->regCloseKey(keyId(key)).value);
}
