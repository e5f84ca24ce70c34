// boardsim socketcand against a board process, with real clients: raw TCP ones for what python-can never
// sends (malformed input, remote frames both ways) and two at once, then Debian's python-can through the
// example in tools/ and its own can.logger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::BoardProcess;
using testsupport::ChildProcess;
using testsupport::ProcessResult;

// Debian's interpreter, which has python3-can; another python3 may come first on PATH.
const std::string kPython = "/usr/bin/python3";
const std::string kExample = std::string(CE_SOURCE_DIR) + "/tools/python_can_example.py";

// A socketcand client that speaks the protocol's text itself.
class RawClient {
 public:
  // With `receiveBuffer`, the socket's receive buffer has about that size.
  explicit RawClient(std::uint16_t port, int receiveBuffer = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }
  // What came up to and with the first `text`; all that came, without it, after `limit`.
  std::string readUntil(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    std::size_t found;
    while ((found = pending_.find(text)) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::exchange(pending_, {});
      char chunk[4096];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::exchange(pending_, {});
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
    std::string through = pending_.substr(0, found + text.size());
    pending_.erase(0, found + text.size());
    return through;
  }
  // Greeted, the channel open, in raw mode.
  void join() {
    EXPECT_EQ(readUntil("< hi >"), "< hi >");
    send("< open can0 >");
    EXPECT_EQ(readUntil("< ok >"), "< ok >");
    send("< rawmode >");
    EXPECT_EQ(readUntil("< ok >"), "< ok >");
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;
};

class SocketcandOnBoard : public ::testing::Test {
 protected:
  // Real time by default: its clients, python-can among them, are programs from outside the board's clock.
  explicit SocketcandOnBoard(BoardProcess::Clock clock = BoardProcess::Clock::realTime) : board_(clock) {}

  // The server on a free port; its first line says where.
  void Serve(std::uint32_t bitrate = 500000) {
    server_.emplace(std::vector<std::string>{"boardsim", "socketcand", "--port", "0", "--bitrate",
                                             std::to_string(bitrate), "--dir", board_.directory().string()});
    const std::string first = server_->readLine();
    ASSERT_THAT(first, StartsWith("boardsim socketcand: listening on 127.0.0.1 port "));
    ASSERT_THAT(first, HasSubstr("this machine only"));
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(first.find(" port ") + 6)));
  }
  ProcessResult Console(std::vector<std::string> words) {
    words.insert(words.begin(), "VELMORA");
    return testsupport::runProgram(words, {board_.environment()}, {}, 20s);
  }
  void RequirePythonCan() {
    const ProcessResult check = testsupport::runProgram({kPython, "-c", "import can"}, {}, {}, 20s);
    ASSERT_EQ(check.status, 0) << kPython << " has no python-can: apt-get install python3-can (make deps does)\n"
                               << check.err;
  }
  std::vector<std::string> Example(std::vector<std::string> words) {
    words.insert(words.begin(), {kPython, kExample, "--port", std::to_string(port_)});
    return words;
  }
  // A console read that has its file open, so that the next frame is its.
  std::unique_ptr<ChildProcess> ReadingConsole() {
    auto read = std::make_unique<ChildProcess>(std::vector<std::string>{"VELMORA", "--read", "--timeout", "10000"},
                                               std::vector<std::string>{board_.environment()});
    while (board_.boardsim({"status"}).out.find("open files: 1") == std::string::npos)
      std::this_thread::sleep_for(10ms);
    return read;
  }

  BoardProcess board_;
  std::optional<ChildProcess> server_;
  std::uint16_t port_ = 0;
};

TEST_F(SocketcandOnBoard, MalformedInputGetsErrorsAndTwoClientsEachSeeEveryFrameBothKindsBothWays) {
  Serve();
  RawClient a(port_), b(port_);
  ASSERT_TRUE(a.connected());
  ASSERT_TRUE(b.connected());
  b.join();
  EXPECT_EQ(a.readUntil("< hi >"), "< hi >");
  // Before the channel is open, then bad lines of every sort; each answered, none ends the connection.
  a.send("< send 123 0 >< open vcan0 >garbage< open can0 >");
  EXPECT_EQ(a.readUntil("< ok >"),
            " < error open a channel first > < error no such channel; the one channel is can0 > < error expected the "
            "start of an "
            "element >< ok >");
  a.send("< rawmode >< send 800000000 0 >< send 123 9 >< send 123 2 11 >< bcmmode >< " + std::string(300, 'x') +
         " >< open < echo >");
  EXPECT_THAT(a.readUntil("< echo >"),
              ::testing::AllOf(
                  StartsWith("< ok >"), HasSubstr("< error identifier '800000000' is not 1 to 8 hex digits >"),
                  HasSubstr("< error length '9' is not 0 to 8 >"),
                  HasSubstr("< error 1 data bytes for a length of 2 >"), HasSubstr("< error bcmmode is not offered"),
                  HasSubstr("< error element too long >"), HasSubstr("< error element not closed >")));

  // The console's frame reaches both; a's frames reach b, the server's stations acknowledging each other.
  ASSERT_EQ(Console({"--activate"}).status, 0);
  ASSERT_EQ(Console({"--write"}).status, 0);
  EXPECT_THAT(a.readUntil(" >"), ContainsRegex("^ < frame 2AA [0-9]+\\.[0-9]{6} AA >$"));
  EXPECT_THAT(b.readUntil(" >"), ContainsRegex("^ < frame 2AA [0-9]+\\.[0-9]{6} AA >$"));
  a.send("< send 1ABCDEF0 8 0 1 2 3 4 5 6 ff >< send 00000005 0 >< sendrtr 7FF 0 >< send 1FFFFFFF 3 >");
  EXPECT_THAT(b.readUntil(" >"), ContainsRegex("< frame 1ABCDEF0 [0-9.]+ 00010203040506FF >$"));
  EXPECT_THAT(b.readUntil(" >"), ContainsRegex("< frame 00000005 [0-9.]+  >$"));
  EXPECT_THAT(b.readUntil(" >"), ContainsRegex("< rtr 7FF [0-9.]+ 0 >$"));
  EXPECT_THAT(b.readUntil(" >"), ContainsRegex("< rtr 1FFFFFFF [0-9.]+ 3 >$"));
  // A station does not hear itself.
  EXPECT_EQ(a.readUntil(">", 200ms), "");

  // The board and the server carry on; Ctrl-C ends the server with its clients still connected.
  EXPECT_THAT(board_.boardsim({"status"}).out, HasSubstr("CAN bus: 5 frames sent"));
  server_->interrupt();
  EXPECT_EQ(server_->wait(), 0);
  EXPECT_EQ(b.readUntil(">", 2s), "");
}

// At a bit rate nobody else uses, nothing is acknowledged: the station's queue fills, and then each
// frame is refused with an error rather than taken as sent; the server stays responsive.
TEST_F(SocketcandOnBoard, FramesNobodyAcknowledgesFillTheQueueAndThenAreRefused) {
  Serve(250000);
  RawClient client(port_);
  client.join();
  std::string frames;
  for (int i = 0; i < 258; ++i) frames += "< send 123 1 " + std::to_string(i % 10) + " >";
  client.send(frames);
  const std::string refused =
      " < error frame not sent: the transmit queue is full, as no station acknowledges at "
      "250000 bit/s >";
  EXPECT_EQ(client.readUntil(refused), refused);
  EXPECT_EQ(client.readUntil(refused), refused) << "the second at once";
  RawClient other(port_);
  EXPECT_EQ(other.readUntil("< hi >"), "< hi >");
  EXPECT_THAT(board_.boardsim({"status"}).out, HasSubstr("CAN bus: 0 frames sent"));
}

TEST_F(SocketcandOnBoard, PythonCanExampleSendsWhatTheConsoleReadsAndReceivesWhatItWrites) {
  RequirePythonCan();
  Serve();
  ASSERT_EQ(Console({"--activate"}).status, 0);
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"send", "123", "112233"},
       {"TestRead: Got message with id 0x123, remote 0, id len 11, data length 3", "TestRead: Got byte 0 : 0x11",
        "TestRead: Got byte 1 : 0x22", "TestRead: Got byte 2 : 0x33"}},
      {{"send", "1ABCDEF0", "--remote", "2"},
       {"TestRead: Got message with id 0x1abcdef0, remote 1, id len 29, data length 2", "TestRead: Got byte 0 : 0x0",
        "TestRead: Got byte 1 : 0x0"}},
      {{"send", "7FF"}, {"TestRead: Got message with id 0x7ff, remote 0, id len 11, data length 0"}},
  };
  for (const auto& [words, lines] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const auto read = ReadingConsole();
    const ProcessResult sent = testsupport::runProgram(Example(words), {}, {}, 20s);
    EXPECT_EQ(sent.status, 0) << sent.err;
    for (const std::string& line : lines) EXPECT_EQ(read->readLine(), line + "\r");
    EXPECT_EQ(read->wait(), 0);
  }

  ChildProcess receive(Example({"receive", "1"}));
  ASSERT_EQ(receive.readLine(), "ready");
  ASSERT_EQ(Console({"--write", "--id", "0x1C0FFEE", "--idlen", "29", "--len", "2", "--val", "0x5A"}).status, 0);
  EXPECT_EQ(receive.readLine(), "1C0FFEE 2 5a5b");
  EXPECT_EQ(receive.wait(), 0);
}

// python-can's own logger records a stream from another python-can client at 1 Mbit/s: every frame,
// in order.
TEST_F(SocketcandOnBoard, CanLoggerRecordsAThroughputStreamAtOneMegabitWithoutLoss) {
  RequirePythonCan();
  Serve(1000000);
  constexpr int kFrames = 3000;
  ChildProcess logger({kPython, "-m", "can.logger", "-i", "socketcand", "-c", "can0", "--host=127.0.0.1",
                       "--port=" + std::to_string(port_)},
                      {"PYTHONUNBUFFERED=1"});
  ASSERT_THAT(logger.readLine(20s), StartsWith("Connected to SocketCanDaemonBus"));
  ASSERT_THAT(logger.readLine(), StartsWith("Can Logger"));
  ChildProcess stream(Example({"stream", std::to_string(kFrames)}));
  std::chrono::steady_clock::time_point first;
  int received = 0;
  for (; received < kFrames; ++received) {
    const std::string line = logger.readLine();
    if (line.empty()) break;
    if (received == 0) first = std::chrono::steady_clock::now();
    // "Timestamp: 1797768316.854163    ID: 00000100    X Rx    DL:  8    00 00 00 00 00 00 13 86"
    char expected[40];
    std::snprintf(expected, sizeof expected, "DL:  8    00 00 00 00 00 00 %02x %02x", received >> 8 & 0xFF,
                  received & 0xFF);
    ASSERT_THAT(line, EndsWith(expected)) << "frame " << received;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - first;
  EXPECT_EQ(stream.wait(), 0);
  EXPECT_EQ(received, kFrames) << kFrames - received << " frames lost";
  RecordProperty("frames_per_second", static_cast<int>(received / took.count()));
  std::printf("python-can's logger received %d frames, the first to the last in %.3f s: %.0f frames/s\n", received,
              took.count(), received / took.count());
}

class SocketcandOnVirtualBoard : public SocketcandOnBoard {
 protected:
  SocketcandOnVirtualBoard() : SocketcandOnBoard(BoardProcess::Clock::virtualTime) {}
  // "clock: virtual, at 0.000000 s"
  std::string Clock() const {
    const std::string status = board_.boardsim({"status"}).out;
    const auto line = status.find("clock: ");
    return line == std::string::npos ? status : status.substr(line, status.find(" (", line) - line);
  }
};

// Open channels whose clients say nothing hold no deadline, so the board's clock stands (the server's
// wait for frames had a limit, and the clock raced on by 100 ms at a time as fast as the host went); a
// frame one client sends still reaches the other.
TEST_F(SocketcandOnVirtualBoard, IdleChannelsLeaveTheClockStillAndFramesStillFlow) {
  Serve();
  RawClient a(port_), b(port_);
  a.join();
  b.join();
  const std::string before = Clock();
  ASSERT_THAT(before, StartsWith("clock: virtual, at "));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Clock(), before);
  a.send("< send 123 1 11 >");
  EXPECT_THAT(b.readUntil(" >"), ContainsRegex("< frame 123 [0-9.]+ 11 >$"));
}

// A client that stops reading loses the frames its socket has no room for, and holds nothing: the server's
// station never blocks on the socket while it holds its part of the board's clock (it did, and the clock
// stood still for every program on the board).
TEST_F(SocketcandOnVirtualBoard, AClientThatStopsReadingLosesFramesAndHoldsNoClock) {
  Serve();
  ASSERT_EQ(Console({"--activate"}).status, 0);
  {
    RawClient stuck(port_, 1024), sender(port_);
    stuck.join();
    sender.join();
    std::string frames;
    for (int i = 0; i < 10000; ++i) frames += "< send 123 1 11 >";  // far more than the server's socket keeps
    sender.send(frames + "< echo >");
    EXPECT_THAT(sender.readUntil("< echo >", 120s), EndsWith("< echo >"));
    // A program's wait still ends (with a frame or none): the clock moves on.
    const ProcessResult read = Console({"--read", "--timeout", "2000"});
    EXPECT_THAT(read.status, ::testing::AnyOf(0, 255)) << read.out << read.err;
  }
  std::string lines;
  while (lines.find("frames lost") == std::string::npos) {
    const std::string line = server_->readLine();
    if (line.empty()) break;
    lines += line + "\n";
  }
  EXPECT_THAT(lines, HasSubstr("frames lost: it read them too slowly")) << lines;
}

}  // namespace
