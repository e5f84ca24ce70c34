// I/O control requests whose input record begins with a pointer to a buffer of the caller's. Across the
// socket the record travels in its 32-bit form (the pointer as a 32-bit word: 0 for null, 1 otherwise)
// with the buffer beside it, and the driver's outputs come back into the caller's record and buffer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ce {

struct EmbeddedBuffer {
  DWORD code;
  size_t recordSize;    // the record here: the pointer, then the fields
  size_t lengthOffset;  // of the DWORD that gives the buffer's size in bytes

  size_t wireSize() const { return 4 + recordSize - sizeof(void*); }
};

// The most of a buffer that travels; the driver still sees the length its caller gave.
constexpr DWORD kMaxEmbeddedBuffer = 64 * 1024;

// The entry for this request when `inSize` is its record's size here; null otherwise.
const EmbeddedBuffer* findEmbeddedBuffer(DWORD code, DWORD inSize);

// How the board takes a driver request from a client, by its code and the input size it declares. A
// request whose record embeds a pointer comes only in its wire form (input size wireSize(), whatever the
// size of the client's pointers) and is rebuilt with a pointer to the carried bytes; in any other size it
// is refused, as are the requests whose pointers lead further (the I2C bus driver's transfers, whose
// segments point on), which only callers inside the board may send. No driver sees a refused request.
struct ClientRequest {
  DWORD refusal = 0;                         // the error of a refused request; 0 when it goes on
  const EmbeddedBuffer* embedded = nullptr;  // the record to rebuild; null for one that goes as it came
};
ClientRequest admitFromClient(DWORD code, DWORD wireInSize);

std::string recordToWire(const EmbeddedBuffer& entry, const void* record);
// Writes the fields of a 32-bit form (of wireSize() bytes) into a record here, with `buffer` as its pointer.
void recordFromWire(const EmbeddedBuffer& entry, std::string_view wire, void* record, void* buffer);
bool wireHasBuffer(std::string_view wire);
// How many bytes of the record's buffer travel: its length, up to kMaxEmbeddedBuffer; 0 without a buffer.
DWORD carriedLength(const EmbeddedBuffer& entry, const void* record);

}  // namespace ce
