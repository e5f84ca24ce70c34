// What every stream driver of ours shares besides its entry boundary (entry_boundary.h): the table of the
// contexts it hands the device manager, and its answer to a request code it does not know.
#pragma once

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "entry_boundary.h"

namespace drivers {

// Contexts are 32-bit words on the target: the device manager holds numbers, the table the objects, each
// held for as long as a call uses it. Safe from any thread. A number is never handed out twice, so a
// stale context finds nothing.
template <class T>
class ContextTable {
 public:
  DWORD insert(std::shared_ptr<T> object) {
    std::lock_guard held(mutex_);
    objects_.emplace(++last_, std::move(object));
    return last_;
  }
  // Null for a context this table did not hand out or has removed.
  std::shared_ptr<T> find(DWORD context) const {
    std::lock_guard held(mutex_);
    const auto found = objects_.find(context);
    return found == objects_.end() ? nullptr : found->second;
  }
  std::shared_ptr<T> remove(DWORD context) {
    std::lock_guard held(mutex_);
    const auto found = objects_.find(context);
    if (found == objects_.end()) return nullptr;
    auto object = std::move(found->second);
    objects_.erase(found);
    return object;
  }
  template <class Predicate>
  bool anyOf(Predicate predicate) const {
    std::lock_guard held(mutex_);
    return std::ranges::any_of(objects_, [&](const auto& entry) { return predicate(*entry.second); });
  }
  template <class Predicate>
  void removeIf(Predicate predicate) {
    std::lock_guard held(mutex_);
    std::erase_if(objects_, [&](const auto& entry) { return predicate(*entry.second); });
  }

 private:
  mutable std::mutex mutex_;
  DWORD last_ = 0;
  std::map<DWORD, std::shared_ptr<T>> objects_;
};

// A request code the driver does not know. ERROR_NOT_SUPPORTED, as the device manager answers for an entry
// point a driver lacks: the caller asked for something this device does not do, not for a wrong call.
inline BOOL unknownRequest() {
  return failWith(ERROR_NOT_SUPPORTED);
}

}  // namespace drivers
