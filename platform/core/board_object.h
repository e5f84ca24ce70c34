// A process handle on an object that lives in the board: a device file, a named event or a search.
#pragma once

#include <memory>
#include <utility>

#include "board_port.h"
#include "handles.h"

namespace ce {

class BoardObject : public KernelObject {
 public:
  enum class Kind { File, Event, Search };
  BoardObject(std::weak_ptr<BoardPort> owner, Kind kind, ObjectId id)
      : owner_(std::move(owner)), kind_(kind), id_(id) {}

  DWORD wait(DWORD milliseconds) override;
  BOOL close() override;

  // The object's port (held for the call) and id when it is of this kind and its board is still the
  // process's board; null with ERROR_INVALID_HANDLE otherwise.
  static std::shared_ptr<BoardPort> resolve(HANDLE handle, Kind kind, ObjectId& id);

 private:
  // Weak: a handle does not keep a port alive, and a freed port's handles cannot pass for a new one's.
  const std::weak_ptr<BoardPort> owner_;
  const Kind kind_;
  const ObjectId id_;
};

// Sets the last error that a board call left and returns its value.
DWORD finish(const Reply& reply);

}  // namespace ce
