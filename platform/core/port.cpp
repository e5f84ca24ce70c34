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

// Whether `owner` is still the process's port. Never connects: an object of a port that is gone belongs
// to no board a new connection could find, and asking must not warn that no board answers.
bool stillCurrent(const BoardPort* owner) {
  PortState& ports = state();
  std::lock_guard guard(ports.lock);
  return owner == (ports.installed ? ports.installed.get() : ports.client.get());
}

}  // namespace

BoardPort* port() {
  PortState& ports = state();
  std::lock_guard guard(ports.lock);
  if (ports.installed) return ports.installed.get();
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
  return ports.client.get();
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
  if (kind_ != Kind::Event || !stillCurrent(owner_)) return KernelObject::wait(milliseconds);
  Reply reply = owner_->waitEvent(id_, milliseconds);
  return reply.error ? (SetLastError(reply.error), WAIT_FAILED) : reply.value;
}

BOOL BoardObject::close() {
  if (!stillCurrent(owner_)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return finish(owner_->closeObject(id_));
}

BoardPort* BoardObject::resolve(HANDLE handle, Kind kind, ObjectId& id) {
  auto object = lookupHandleAs<BoardObject>(handle);
  if (!object || object->kind_ != kind || !stillCurrent(object->owner_)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  id = object->id_;
  return object->owner_;
}

}  // namespace ce
