#include <errno.h>

#include <cstdio>
#include <mutex>

#include "board_dir.h"
#include "board_object.h"
#include "client_port.h"

namespace ce {
namespace {

struct PortState {
  std::mutex lock;
  std::shared_ptr<BoardPort> installed;
  std::shared_ptr<ClientPort> client;
  bool warned = false;
};

PortState& state() {
  static auto& ports = *new PortState;
  return ports;
}

// The object's port while it is still the process's port, held for the call that follows, so that
// uninstalling it meanwhile cannot free it under that call. Never connects: an object of a port that is
// gone belongs to no board a new connection could find, and asking must not warn that no board answers.
std::shared_ptr<BoardPort> stillCurrent(const std::weak_ptr<BoardPort>& owner) {
  std::shared_ptr<BoardPort> held = owner.lock();
  PortState& ports = state();
  std::lock_guard guard(ports.lock);
  const std::shared_ptr<BoardPort> current = ports.installed ? ports.installed : ports.client;
  return held && held == current ? held : nullptr;
}

}  // namespace

std::shared_ptr<BoardPort> port() {
  PortState& ports = state();
  std::lock_guard guard(ports.lock);
  if (ports.installed) return ports.installed;
  if (!ports.client) {
    const auto directory = boardDirectory();
    std::string why;
    ports.client = ClientPort::connect(directory, &why);
    if (!ports.client && !ports.warned) {
      ports.warned = true;
      // The program's own name: the user started it, not boardsim.
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    }
  }
  return ports.client;
}

void installPort(std::shared_ptr<BoardPort> port) {
  PortState& ports = state();
  std::lock_guard guard(ports.lock);
  ports.installed = std::move(port);
}

void forgetClientPort() {
  PortState& ports = state();
  std::lock_guard guard(ports.lock);
  ports.client.reset();
  ports.warned = false;
}

DWORD finish(const Reply& reply) {
  SetLastError(reply.error);
  return reply.value;
}

DWORD BoardObject::wait(DWORD milliseconds) {
  const auto owner = kind_ == Kind::Event ? stillCurrent(owner_) : nullptr;
  if (!owner) return KernelObject::wait(milliseconds);
  Reply reply = owner->waitEvent(id_, milliseconds);
  return reply.error ? (SetLastError(reply.error), WAIT_FAILED) : reply.value;
}

BOOL BoardObject::close() {
  const auto owner = stillCurrent(owner_);
  if (!owner) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return finish(owner->closeObject(id_));
}

std::shared_ptr<BoardPort> BoardObject::resolve(HANDLE handle, Kind kind, ObjectId& id) {
  auto object = lookupHandleAs<BoardObject>(handle);
  auto owner = object && object->kind_ == kind ? stillCurrent(object->owner_) : nullptr;
  if (!owner) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  id = object->id_;
  return owner;
}

}  // namespace ce
