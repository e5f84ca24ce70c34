// The board's only door: a Unix socket in its directory, private to the user who started the board.
// Each connection is served by a thread of its own; a process opens its session on its first
// connection and joins further ones (one per thread of its) to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/types.h>

#include "listeners.h"
#include "unique_fd.h"

namespace board {

class Board;
class Session;
class ClientClock;

class Server {
 public:
  static constexpr size_t kMaxConnections = 256;
  // A program opens one connection per thread that calls the board, and one for its session: the
  // console's loopback test holds 3. One program past this bound is refused, so that it cannot keep
  // every other out.
  static constexpr size_t kMaxPerProcess = 64;
  // A connection whose whole greeting (OpenSession or JoinSession) has not come by then is closed,
  // however its bytes trickle in: idle or slow ones would otherwise hold every place.
  static constexpr std::chrono::seconds kGreetingDeadline{2};

  struct Limits {
    size_t connections = kMaxConnections;
    size_t perProcess = kMaxPerProcess;
    std::chrono::milliseconds greetingDeadline = kGreetingDeadline;
  };

  // Listens on the board's socket (mode 0600); throws std::system_error when it cannot, holding nothing.
  explicit Server(Board& board);
  Server(Board& board, Limits limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stop(); then ends every connection and waits for their threads.
  void run();
  // Safe from any thread and from a signal handler.
  void stop();
  posix::StopEvent& stopEvent() { return stop_; }

 private:
  struct Connection {
    posix::UniqueFd fd;
    std::thread thread;
    pid_t process = 0;  // the kernel's pid of its client
    std::atomic<bool> finished{false};
  };
  void serve(Connection& connection);
  void reapFinished();

  Board& board_;
  const Limits limits_;
  posix::UniqueFd listener_;
  posix::StopEvent stop_;
  std::mutex lock_;
  std::list<std::unique_ptr<Connection>> connections_;
  struct Joinable {
    std::weak_ptr<Session> session;
    std::shared_ptr<ClientClock> clock;  // with a virtual clock
  };
  std::map<uint64_t, Joinable> sessions_;
  std::map<pid_t, size_t> perProcess_;  // connections open, by their client's process
};

}  // namespace board
