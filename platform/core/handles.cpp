// The handle table: handle n * 4 names slot n - 1, so handles are small, never 0 and never -1.
#include "handles.h"

#include <mutex>
#include <vector>

#include "thread_state.h"

namespace ce {

namespace {

constexpr uintptr_t kHandleStep = 4;

// Threads still running, or parked, may use handles as the process ends, so the table is never destroyed.
struct HandleTable {
  std::mutex lock;
  std::vector<std::shared_ptr<KernelObject>> slots;

  // The object's slot, or null when the handle names none.
  std::shared_ptr<KernelObject>* slot(HANDLE handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value % kHandleStep != 0 || value / kHandleStep > slots.size()) return nullptr;
    return &slots[value / kHandleStep - 1];
  }
};

HandleTable& table() {
  static auto& instance = *new HandleTable;
  return instance;
}

// The last error is set outside the table's lock: SetLastError is a checkpoint where a thread may park.
std::shared_ptr<KernelObject> found(std::shared_ptr<KernelObject> object) {
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

DWORD KernelObject::wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  auto& handles = table();
  std::lock_guard lock(handles.lock);
  size_t index = 0;
  while (index < handles.slots.size() && handles.slots[index]) ++index;
  if (index == handles.slots.size())
    handles.slots.push_back(std::move(object));
  else
    handles.slots[index] = std::move(object);
  return reinterpret_cast<HANDLE>((index + 1) * kHandleStep);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
  auto& handles = table();
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lock(handles.lock);
    if (auto* slot = handles.slot(handle)) object = *slot;
  }
  return found(std::move(object));
}

std::shared_ptr<KernelObject> removeHandle(HANDLE handle) {
  auto& handles = table();
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lock(handles.lock);
    if (auto* slot = handles.slot(handle)) object = std::move(*slot);
  }
  return found(std::move(object));
}

}  // namespace ce

BOOL CloseHandle(HANDLE object) {
  ce::checkpoint();
  auto closed = ce::removeHandle(object);
  return closed ? closed->close() : FALSE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  ce::checkpoint();
  auto waited = ce::lookupHandle(object);
  DWORD result = waited ? waited->wait(milliseconds) : WAIT_FAILED;
  ce::checkpoint();
  return result;
}
