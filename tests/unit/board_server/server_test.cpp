// The board's socket server: a server that cannot listen throws and keeps none of what it opened; no
// client, silent or greeted, can keep the others out.
#include <gmock/gmock.h>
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
#include <vector>

#include "board.h"
#include "board_dir.h"
#include "client_port.h"
#include "process.h"
#include "requests.h"
#include "server.h"
#include "test_board.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(Server, ThatCannotListenThrowsAndHoldsNoDescriptor) {
  testsupport::TestBoard host;
  // A folder (not empty, so it cannot be removed) where the socket goes: the bind fails.
  const auto socket = ce::boardFiles(host.directory()).requests;
  std::filesystem::create_directory(socket);
  std::ofstream(socket / "keep") << "x";
  const size_t before = openDescriptors();
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_THROW(board::Server{host.board()}, std::runtime_error);
  EXPECT_EQ(openDescriptors(), before);
}

// A server on the test's board, served by a thread of its own while it lives.
class ServedBoard {
 public:
  ServedBoard() : ServedBoard(board::Server::Limits{}) {}
  explicit ServedBoard(board::Server::Limits limits)
      : server_(host_.board(), limits), thread_([this] { server_.run(); }) {}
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
    std::strcpy(address.sun_path, ce::boardFiles(directory()).requests.c_str());
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
  }

 private:
  testsupport::TestBoard host_;
  board::Server server_;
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

// Sends one byte of `bytes` each 100 ms until the board closes the connection; false when it has not
// within `limit`.
bool closedWhileTrickling(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (size_t sent = 0; std::chrono::steady_clock::now() < deadline; ++sent) {
    if (sent < bytes.size() && send(fd, &bytes[sent], 1, MSG_NOSIGNAL) != 1) return true;
    if (closedWithin(fd, std::chrono::milliseconds(100))) return true;
  }
  return false;
}

TEST(Server, ClosesAConnectionWhoseWholeGreetingHasNotComeInTime) {
  constexpr std::chrono::milliseconds kDeadline{300};
  ServedBoard served({.greetingDeadline = kDeadline});
  // A client that greeted before the others came stays, past their deadline too.
  std::string why;
  auto port = ce::ClientPort::connect(served.directory(), &why);
  ASSERT_TRUE(port) << why;
  posix::UniqueFd silent = served.connectSilently();
  posix::UniqueFd halfGreeting = served.connectSilently();
  ASSERT_EQ(send(halfGreeting.get(), "\x08\0", 2, MSG_NOSIGNAL), 2);  // part of a length prefix
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(closedWithin(silent.get(), kDeadline * 20));
  EXPECT_TRUE(closedWithin(halfGreeting.get(), kDeadline * 20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kDeadline / 2);
  // A greeting that comes a byte at a time: each byte is in time, the whole (1.2 s) is not.
  posix::UniqueFd trickle = served.connectSilently();
  const std::string greeting = ce::wire::request<ce::wire::call::OpenSession>({1}).message();
  EXPECT_TRUE(closedWhileTrickling(trickle.get(), greeting, kDeadline * 20));
  std::string status;
  EXPECT_TRUE(port->boardStatus(status));
}

TEST(Server, ClosesAConnectionWhoseGreetingWouldBeLongerThanAnyGreeting) {
  // Its deadline far off, so that only the length can end it.
  ServedBoard served({.greetingDeadline = std::chrono::minutes(10)});
  posix::UniqueFd announcing = served.connectSilently();
  const std::string mebibyte("\0\0\x10\0", 4);  // the length prefix of a 1 MiB message, then its bytes
  EXPECT_TRUE(closedWhileTrickling(announcing.get(), mebibyte + std::string(100, 'x'), std::chrono::seconds(10)));
}

// Ports of this process to the board, one greeted connection each, until the board refuses one (`why` then
// says why) or `most` are open.
std::vector<std::shared_ptr<ce::ClientPort>> holdPorts(const std::filesystem::path& directory, size_t most,
                                                       std::string& why) {
  std::vector<std::shared_ptr<ce::ClientPort>> held;
  while (held.size() < most) {
    auto port = ce::ClientPort::connect(directory, &why);
    if (!port) break;
    held.push_back(std::move(port));
  }
  return held;
}

// A new port of this process, once the board has seen the connections that went away go.
std::shared_ptr<ce::ClientPort> connectOnceFreed(const std::filesystem::path& directory, std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    if (auto port = ce::ClientPort::connect(directory, &why)) return port;
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Server, OneProcessCannotTakeEveryPlace) {
  ServedBoard served;
  std::string why;
  auto held = holdPorts(served.directory(), board::Server::kMaxConnections + 8, why);
  EXPECT_LT(held.size(), board::Server::kMaxConnections);
  EXPECT_THAT(why, StartsWith("board busy: this program has "));
  // A further connection of a port it holds (another thread's) is refused too, and says so.
  ASSERT_FALSE(held.empty());
  const ce::Reply refused = held.front()->createEvent(u"", false, false);
  EXPECT_EQ(refused.value, 0u);
  EXPECT_EQ(refused.error, DWORD(ERROR_BUSY));
  // Another program is still served.
  const auto other = testsupport::runProgram({"boardsim", "status", "--dir", served.directory().string()});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_THAT(other.out, StartsWith("running: "));
  // Once this one lets go, it is served again.
  held.clear();
  auto again = connectOnceFreed(served.directory(), why);
  ASSERT_TRUE(again) << why;
  std::string status;
  EXPECT_TRUE(again->boardStatus(status));
}

TEST(Server, AFullBoardAnswersBusyUntilPlacesAreFree) {
  const board::Server::Limits limits{.connections = 6, .perProcess = 6};
  ServedBoard served(limits);
  std::string why;
  auto held = holdPorts(served.directory(), limits.connections + 1, why);
  EXPECT_EQ(held.size(), limits.connections);
  EXPECT_EQ(why, "board busy: it has 6 connections open; try again");
  const std::vector<std::string> status{"boardsim", "status", "--dir", served.directory().string()};
  const auto busy = testsupport::runProgram(status);
  EXPECT_NE(busy.status, 0);
  EXPECT_EQ(busy.err, "boardsim status: board busy: it has 6 connections open; try again\n");
  EXPECT_EQ(busy.out, "");
  held.clear();
  ASSERT_TRUE(connectOnceFreed(served.directory(), why)) << why;
  const auto servedAgain = testsupport::runProgram(status);
  EXPECT_EQ(servedAgain.status, 0) << servedAgain.err;
  EXPECT_THAT(servedAgain.out, StartsWith("running: "));
}

}  // namespace
