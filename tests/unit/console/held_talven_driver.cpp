// A stand-in for TALVEN that hangs: its reads wait until the test lets them go (or the file closes), its
// writes succeed until the test makes them fail. The loopback self-test's receive thread meets it.
#include <windows.h>

#include <talven.h>

#include <cstring>
#include <mutex>
#include <set>

#include "board_clock.h"
#include "held_talven.h"

namespace {

std::mutex lock;
// Its waits keep the board's clock, virtual or real, as a model's must.
ce::clock::Condition changed;
bool writesFail = false;
bool readsReleased = false;
std::set<DWORD> closing;
DWORD lastOpen = 0;

}  // namespace

extern "C" {

DWORD TLV_Init(LPCWSTR, LPCVOID) {
  std::lock_guard held(lock);
  writesFail = readsReleased = false;
  closing.clear();
  return 1;
}

BOOL TLV_Deinit(DWORD) {
  return TRUE;
}

DWORD TLV_Open(DWORD, DWORD, DWORD) {
  std::lock_guard held(lock);
  return ++lastOpen;
}

BOOL TLV_PreClose(DWORD open) {
  std::lock_guard held(lock);
  closing.insert(open);
  changed.notify_all();
  return TRUE;
}

BOOL TLV_Close(DWORD) {
  return TRUE;
}

BOOL TLV_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE, DWORD, PDWORD) {
  std::unique_lock held(lock);
  switch (code) {
    case TALVEN_IOCTL_WRITE:
      if (writesFail) SetLastError(ERROR_GEN_FAILURE);
      return !writesFail;
    case TALVEN_IOCTL_READ: {
      changed.wait(held, [open] { return readsReleased || closing.count(open); });
      if (closing.count(open) || inSize != sizeof(CAN_TRANSFER)) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
      }
      // As a read that timed out: no data.
      CAN_TRANSFER transfer;
      std::memcpy(&transfer, in, sizeof(transfer));
      transfer.result = CAN_ERR_TIMEOUT;
      std::memcpy(in, &transfer, sizeof(transfer));
      return TRUE;
    }
    case held_talven::kFailWrites:
      writesFail = true;
      return TRUE;
    case held_talven::kReleaseReads:
      readsReleased = true;
      changed.notify_all();
      return TRUE;
    default:  // loopback on and off
      return TRUE;
  }
}

}  // extern "C"
