// The open contexts of a stream driver with one device: what its Open hands out and its Close and
// IOControl accept. The caller keeps it under its driver's lock.
#pragma once

#include <windows.h>

#include <set>

namespace drivers {

class OpenContexts {
 public:
  // A new context while the device is up; 0 (the device manager's failed open) with
  // ERROR_INVALID_HANDLE when it is not.
  DWORD open(bool deviceUp) {
    if (!deviceUp) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    opens_.insert(next_);
    return next_++;
  }
  // FALSE with ERROR_INVALID_HANDLE for a context this driver did not hand out or has closed.
  BOOL close(DWORD open) {
    if (opens_.erase(open)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool contains(DWORD open) const { return opens_.contains(open); }
  // The device went away: every context with it.
  void clear() { opens_.clear(); }

 private:
  std::set<DWORD> opens_;
  DWORD next_ = 1;
};

}  // namespace drivers
