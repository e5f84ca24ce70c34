// A stand-in for TALVEN on a controller that runs 500000 bit/s only: it refuses every other bit rate.
// Writes complete at once as sent; the other requests succeed and do nothing.
#include <windows.h>

#include <cstring>

#include <talven.h>

namespace {

constexpr DWORD kOnlyBitrate = 500000;

}  // namespace

extern "C" {

DWORD TLV_Init(LPCWSTR, LPCVOID) {
  return 1;
}
BOOL TLV_Deinit(DWORD) {
  return TRUE;
}
DWORD TLV_Open(DWORD, DWORD, DWORD) {
  return 1;
}
BOOL TLV_Close(DWORD) {
  return TRUE;
}

BOOL TLV_IOControl(DWORD, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD) {
  switch (code) {
    case TALVEN_IOCTL_SET_BITRATE: {
      DWORD requested = 0;
      if (inSize != sizeof requested || outSize != sizeof requested) break;
      std::memcpy(&requested, in, sizeof requested);
      if (requested != kOnlyBitrate) break;
      std::memcpy(out, &requested, sizeof requested);
      return TRUE;
    }
    case TALVEN_IOCTL_WRITE: {
      CAN_TRANSFER transfer;
      if (inSize != sizeof transfer) break;
      std::memcpy(&transfer, in, sizeof transfer);
      transfer.result = 0;
      std::memcpy(in, &transfer, sizeof transfer);
      return TRUE;
    }
    default:
      return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
