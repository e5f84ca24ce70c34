/*
 * Ties the device manager, registry and logs to the processes using them. Sessions are held only
 * weakly, so their owners decide how long they live, while object counts are kept per process
 * across its sessions. Each of these two tables has its own lock. Status text is gathered from the
 * devices, then the sessions, then the configured parts.
 */
#include "board.h"

#include <algorithm>
#include <sstream>

#include "board_dir.h"

namespace board {

Board::Board(BoardOptions options)
    : options_(std::move(options)),
      registry_(ce::boardFiles(options_.directory).registry, options_.defaultRegistry),
      debugLog_(ce::boardFiles(options_.directory).debugLog),
      devices_(registry_, options_.driverDirectory, options_.busContexts) {}

Board::~Board() {
  // The list is moved out under the lock and the sessions end after its release, while the members
  // they may use still exist.
  std::vector<std::weak_ptr<Session>> sessions;
  {
    std::lock_guard guard(sessionsLock_);
    sessions.swap(sessions_);
  }
  for (auto& weak : sessions)
    if (auto session = weak.lock()) session->end();
}

std::vector<BootActivation> Board::loadBootDrivers() {
  return devices_.loadBootDrivers();
}

std::shared_ptr<Session> Board::openSession(DWORD processId) {
  auto session = std::make_shared<Session>(*this, processId);
  std::lock_guard guard(sessionsLock_);
  // Dropping expired entries at each opening keeps the list from growing with every past
  // connection.
  std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
  sessions_.push_back(session);
  return session;
}

bool Board::holdObject(DWORD processId) {
  std::lock_guard guard(objectsLock_);
  size_t& held = objectsByProcess_[processId];
  if (held >= Session::kMaxObjects) return false;
  ++held;
  return true;
}

void Board::releaseObjects(DWORD processId, size_t count) {
  if (count == 0) return;
  std::lock_guard guard(objectsLock_);
  const auto found = objectsByProcess_.find(processId);
  if (found == objectsByProcess_.end()) return;
  // The count is unsigned, so it is clamped: releasing 5 of 3 leaves 0 instead of wrapping.
  found->second -= std::min(count, found->second);
  if (found->second == 0) objectsByProcess_.erase(found);
}

std::string Board::describe() const {
  std::ostringstream out;
  out << "board in " << options_.directory.string() << "\n" << devices_.describe();
  std::lock_guard guard(sessionsLock_);
  out << "processes:\n";
  for (const auto& weak : sessions_)
    if (auto session = weak.lock()) out << "  " << session->describe() << "\n";
  return out.str();
}

FaultResult Board::fault(const ce::wire::call::Fault::Request& request) const {
  if (!options_.faults) return {false, "this board has no CAN bus"};
  return options_.faults(request);
}

std::optional<ce::wire::call::BusLoad::Answer> Board::busLoad() const {
  if (!options_.busLoad) return std::nullopt;
  return options_.busLoad();
}

std::string Board::status() const {
  std::ostringstream out;
  // describe() has released the sessions lock by the time the parts run.
  out << describe();
  for (const StatusPart& part : options_.statusParts) {
    const StatusLines shown = part();
    out << shown.lines;
    if (!shown.failure.empty()) out << kStatusFailed << shown.failure << "\n";
  }
  return out.str();
}

}  // namespace board
