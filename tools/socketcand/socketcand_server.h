// A socketcand server on 127.0.0.1 whose one channel is the board's CAN bus. Each client that opens the
// channel is a station of its own at the server's bit rate: it acknowledges frames as any station does,
// hears every frame of every other station (other clients included) and sends its own.
//
//   socketcand::Server server({boardDirectory, 29536, 500000}, log);
//   server.run(stop);  // until the stop event is raised
//
// The protocol gives the bus no authentication, so the server never listens beyond this machine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "listeners.h"
#include "unique_fd.h"

namespace socketcand {

class Connection;

struct Settings {
  std::filesystem::path board;  // the board's directory
  std::uint16_t port = 29536;   // 0: any free port
  std::uint32_t bitrate = 500000;
  std::uint32_t samplePointPermille = 0;  // of the clients' default bit timing; 0: the default's
  // A client that has not opened the channel by then is closed: idle connections would hold every place.
  std::chrono::milliseconds openDeadline = std::chrono::seconds(5);
  // Clients at once, in all and from one program (one process on this machine), so that one program
  // cannot keep every other out.
  std::size_t clients = 64;
  std::size_t perProgram = 16;
};

class Server {
 public:
  // One line about a client: connected, gone, frames it lost. Called from one thread at a time.
  using Log = std::function<void(const std::string&)>;
  // Listens; throws std::system_error when it cannot.
  Server(Settings settings, Log log);
  ~Server();  // closes every connection
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // Accepts and serves clients until `stop` is raised.
  void run(const posix::StopEvent& stop);

 private:
  void accept(posix::UniqueFd client);

  const Settings settings_;
  std::mutex logging_;
  const Log log_;  // under logging_
  posix::UniqueFd listener_;
  struct Client {
    std::unique_ptr<Connection> connection;
    std::string program;  // peerProgram()'s
  };
  std::list<Client> clients_;
  std::map<std::string, std::size_t> perProgram_;  // clients connected, by program
};

}  // namespace socketcand
