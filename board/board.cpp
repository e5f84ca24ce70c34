#include "board.h"

#include <sstream>

namespace board {

Board::Board(BoardOptions options)
    : options_(std::move(options)),
      registry_(options_.directory / "registry.reg", options_.defaultRegistry),
      debugLog_(options_.directory / "debug.log"),
      devices_(registry_, options_.driverDirectory) {}

Board::~Board() {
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
  std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
  sessions_.push_back(session);
  return session;
}

std::string Board::status() const {
  std::ostringstream out;
  out << "board in " << options_.directory.string() << "\n" << devices_.describe();
  std::lock_guard guard(sessionsLock_);
  out << "processes:\n";
  for (const auto& weak : sessions_)
    if (auto session = weak.lock()) out << "  " << session->describe() << "\n";
  if (options_.moreStatus) out << options_.moreStatus();
  return out.str();
}

}  // namespace board
