// The socketcand server's door, without a board: clients that never open the channel are closed, and no
// program, nor all together, holds more than its share of the places.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "socketcand_server.h"
#include "temporary_directory.h"
#include "unique_fd.h"

namespace socketcand {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A server on a free port, served by a thread of its own while it lives.
class ServedSocketcand {
 public:
  explicit ServedSocketcand(Settings settings)
      : server_(onAnyPort(std::move(settings)), [](const std::string&) {}), thread_([this] { server_.run(stop_); }) {}
  ~ServedSocketcand() {
    stop_.raise();
    thread_.join();
  }

  posix::UniqueFd connect() const {
    posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_.port());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

 private:
  Settings onAnyPort(Settings settings) const {
    settings.board = directory_.path();
    settings.port = 0;
    return settings;
  }

  testsupport::TemporaryDirectory directory_;
  posix::StopEvent stop_;
  Server server_;
  std::thread thread_;
};

// All that comes until the server closes the connection; with `closed` false when it has not by `limit`.
std::string readToEnd(int fd, std::chrono::milliseconds limit, bool& closed) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  closed = false;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return got;
    char chunk[256];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed = true;
      return got;
    }
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

// What has come until `text`, or within `limit`.
std::string readUntil(int fd, const std::string& text, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  while (got.find(text) == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[256];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(SocketcandDoor, AClientThatDoesNotOpenTheChannelInTimeIsClosed) {
  Settings settings;
  settings.openDeadline = 200ms;
  ServedSocketcand served(settings);
  const posix::UniqueFd idle = served.connect();
  const posix::UniqueFd talking = served.connect();
  EXPECT_EQ(readUntil(talking.get(), "< hi >"), "< hi >");
  // Commands other than open do not put the deadline off (a send may fail once it has closed).
  for (int i = 0; i < 4; ++i) {
    (void)!::send(talking.get(), "< echo >", 8, MSG_NOSIGNAL);
    std::this_thread::sleep_for(100ms);
  }
  for (const int fd : {idle.get(), talking.get()}) {
    bool closed = false;
    EXPECT_THAT(readToEnd(fd, 10s, closed), HasSubstr("< error no channel opened within 200 ms >"));
    EXPECT_TRUE(closed);
  }
}

TEST(SocketcandDoor, NoProgramHoldsMoreThanItsShareNorAllMoreThanTheirs) {
  const struct {
    const char* what;
    std::size_t clients, perProgram;
    const char* refusal;
  } cases[] = {
      {"one program's share", 4, 2, "< error this program has 2 clients connected, the most one may have >"},
      {"the places of all", 2, 4, "< error too many clients: 2 are connected >"},
  };
  for (const auto& [what, clients, perProgram, refusal] : cases) {
    SCOPED_TRACE(what);
    Settings settings;
    settings.clients = clients;
    settings.perProgram = perProgram;
    ServedSocketcand served(settings);
    std::vector<posix::UniqueFd> held;
    for (int i = 0; i < 2; ++i) {
      held.push_back(served.connect());
      EXPECT_EQ(readUntil(held.back().get(), "< hi >"), "< hi >");
    }
    const posix::UniqueFd refused = served.connect();
    bool closed = false;
    EXPECT_EQ(readToEnd(refused.get(), 10s, closed), refusal);
    EXPECT_TRUE(closed);
    // A place freed is a place again.
    held.pop_back();
    posix::UniqueFd again;
    std::string greeting;
    for (const auto giveUp = std::chrono::steady_clock::now() + 10s;
         greeting != "< hi >" && std::chrono::steady_clock::now() < giveUp;) {
      again = served.connect();
      greeting = readUntil(again.get(), "< hi >", 1s);
    }
    EXPECT_EQ(greeting, "< hi >");
  }
}

}  // namespace
}  // namespace socketcand
