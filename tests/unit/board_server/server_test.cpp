// The board's socket server: a server that cannot listen throws and keeps none of what it opened.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "board.h"
#include "board_dir.h"
#include "client_port.h"
#include "server.h"
#include "test_board.h"

namespace {

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(Server, ThatCannotListenThrowsAndHoldsNoDescriptor) {
  testsupport::TestBoard host;
  // A folder (not empty, so it cannot be removed) where the socket goes: the bind fails.
  const auto socket = ce::boardSocketPath(host.directory());
  std::filesystem::create_directory(socket);
  std::ofstream(socket / "keep") << "x";
  const size_t before = openDescriptors();
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_THROW(board::Server{host.board()}, std::runtime_error);
  EXPECT_EQ(openDescriptors(), before);
}

// A server on the test's board, served by a thread of its own while it lives.
class ServedBoard {
 public:
  ServedBoard() : thread_([this] { server_.run(); }) {}
  ~ServedBoard() {
    server_.stop();
    thread_.join();
  }
  const std::filesystem::path& directory() const { return host_.directory(); }

  // A plain connection to the socket that says nothing.
  posix::UniqueFd connectSilently() const {
    posix::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, ce::boardSocketPath(directory()).c_str());
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
  }

 private:
  testsupport::TestBoard host_;
  board::Server server_{host_.board()};
  std::thread thread_;
};

// Reads until the board closes the connection; false when it has not within `limit`.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[64];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

TEST(Server, ClosesAConnectionThatDoesNotGreetInTime) {
  ServedBoard served;
  posix::UniqueFd silent = served.connectSilently();
  posix::UniqueFd halfGreeting = served.connectSilently();
  ASSERT_EQ(send(halfGreeting.get(), "\x08\0", 2, MSG_NOSIGNAL), 2);  // part of a length prefix
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(closedWithin(silent.get(), board::Server::kGreetingDeadline * 4));
  EXPECT_TRUE(closedWithin(halfGreeting.get(), board::Server::kGreetingDeadline * 4));
  EXPECT_GE(std::chrono::steady_clock::now() - start, board::Server::kGreetingDeadline / 2);
  // A client that greets stays, past the deadline too.
  std::string why;
  auto port = ce::ClientPort::connect(served.directory(), &why);
  ASSERT_TRUE(port) << why;
  std::this_thread::sleep_for(board::Server::kGreetingDeadline + std::chrono::milliseconds(500));
  std::string status;
  EXPECT_TRUE(port->boardStatus(status));
}

}  // namespace
