#include "embedded_buffers.h"

#include <i2c_requests.h>
#include <talven.h>

#include <cstddef>
#include <cstring>

namespace ce {
namespace {

// TALVEN's transfers carry the caller's data buffer: its writes send it, its reads fill it. One entry per
// code: the board knows a request's record by its code alone, whatever size a client declares.
constexpr EmbeddedBuffer kTable[] = {
    {TALVEN_IOCTL_WRITE, sizeof(CAN_TRANSFER), offsetof(CAN_TRANSFER, length)},
    {TALVEN_IOCTL_READ, sizeof(CAN_TRANSFER), offsetof(CAN_TRANSFER, length)},
};
static_assert(offsetof(CAN_TRANSFER, data) == 0, "the pointer comes first");

// A transfer's segments each point to a buffer and a status word of the caller's.
constexpr DWORD kBoardOnly[] = {I2C_IOCTL_TRANSFER};

}  // namespace

const EmbeddedBuffer* findEmbeddedBuffer(DWORD code, DWORD inSize) {
  for (const EmbeddedBuffer& entry : kTable)
    if (entry.code == code && entry.recordSize == inSize) return &entry;
  return nullptr;
}

ClientRequest admitFromClient(DWORD code, DWORD wireInSize) {
  for (DWORD only : kBoardOnly)
    if (only == code) return {ERROR_NOT_SUPPORTED};
  for (const EmbeddedBuffer& entry : kTable)
    if (entry.code == code)
      return entry.wireSize() == wireInSize ? ClientRequest{0, &entry} : ClientRequest{ERROR_INVALID_PARAMETER};
  return {};
}

}  // namespace ce

namespace ce {
namespace {

void* pointerOf(const void* record) {
  void* pointer;
  std::memcpy(&pointer, record, sizeof pointer);
  return pointer;
}

}  // namespace

std::string recordToWire(const EmbeddedBuffer& entry, const void* record) {
  const char* fields = static_cast<const char*>(record) + sizeof(void*);
  char present = pointerOf(record) ? 1 : 0;
  return std::string{present, 0, 0, 0} + std::string(fields, entry.recordSize - sizeof(void*));
}

bool wireHasBuffer(std::string_view wire) {
  return !wire.empty() && wire[0] != 0;
}

void recordFromWire(const EmbeddedBuffer& entry, std::string_view wire, void* record, void* buffer) {
  char* out = static_cast<char*>(record);
  std::memcpy(out, &buffer, sizeof buffer);
  std::memcpy(out + sizeof(void*), wire.data() + 4, entry.recordSize - sizeof(void*));
}

DWORD carriedLength(const EmbeddedBuffer& entry, const void* record) {
  if (!pointerOf(record)) return 0;
  DWORD length;
  std::memcpy(&length, static_cast<const char*>(record) + entry.lengthOffset, sizeof length);
  return length < kMaxEmbeddedBuffer ? length : kMaxEmbeddedBuffer;
}

}  // namespace ce
