// The process's handle table. Handles are small numbers, so they fit the target's 32-bit records.
#pragma once

#include <windows.h>

#include <memory>

namespace ce {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // WAIT_OBJECT_0 or WAIT_TIMEOUT; WAIT_FAILED with the last error set for objects one cannot wait on.
  virtual DWORD wait(DWORD milliseconds);
  // Runs when the handle is closed; FALSE with the last error set when the owner refuses.
  virtual BOOL close() { return TRUE; }
};

HANDLE insertHandle(std::shared_ptr<KernelObject> object);
// Null, with ERROR_INVALID_HANDLE as last error, when the handle is not open.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
std::shared_ptr<KernelObject> removeHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(lookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace ce
