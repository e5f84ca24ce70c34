// The door through which external stations (the PC peer, bus monitors) join a bus: a SOCK_SEQPACKET
// socket <directory>/can.sock, private to the user (mode 0600, peer uid checked). Each connection is one
// FifoStation; every message is checked for size and shape, and a client that breaks the protocol is
// dropped, never trusted.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "can_bus.h"
#include "listeners.h"
#include "unique_fd.h"

namespace can {

class StationServer {
 public:
  // Throws std::system_error when the socket cannot be set up.
  StationServer(CanBus& bus, const std::filesystem::path& directory);
  ~StationServer();
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

 private:
  class Connection;

  void acceptLoop();

  CanBus& bus_;
  const std::filesystem::path path_;
  posix::UniqueFd listener_;
  posix::StopEvent stop_;
  std::vector<std::unique_ptr<Connection>> connections_;  // the accept thread's
  std::thread acceptor_;
};

}  // namespace can
