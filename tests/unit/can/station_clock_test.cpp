// Outside stations in virtual time: the bus, its station server and bus clients in one process that
// follows a virtual clock made by the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "board_dir.h"
#include "bus_client.h"
#include "fifo_station.h"
#include "heard_frames.h"
#include "station_protocol.h"
#include "station_server.h"
#include "temporary_directory.h"
#include "use_virtual_clock.h"

namespace can {
namespace {

using namespace std::chrono_literals;
using testing::dataFrame;
using testsupport::TemporaryDirectory;
using testsupport::UseVirtualClock;
using HostClock = std::chrono::steady_clock;

constexpr auto kBoardStart = std::chrono::seconds(7);
constexpr std::uint32_t kStationBitrate = 500000;

// From its start to its end, when it is sent and heard.
std::chrono::nanoseconds toItsEnd(const CanFrame& frame) {
  return bitsTime(frameBits(frame) - kIntermissionBits, kStationBitrate);
}

std::chrono::nanoseconds sinceStart(BusClient::TimePoint end) {
  return end.time_since_epoch() - kBoardStart;
}

class StationClockTest : public ::testing::Test {
 protected:
  // Until the clock shows `running` tokens and `parked` waiters (in host time, since it may not move), for
  // up to `within` of host time.
  bool settlesAt(int running, std::size_t parked, HostClock::duration within = 5s) {
    const auto limit = HostClock::now() + within;
    for (;;) {
      const auto report = clock_.report();
      if (report.running == running && report.parked == parked) return true;
      if (HostClock::now() > limit) {
        ADD_FAILURE() << "running " << report.running << ", parked " << report.parked;
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  TemporaryDirectory directory_;
  ce::clock::VirtualClock clock_{kBoardStart};
  UseVirtualClock using_{clock_};
  CanBus bus_;
  StationServer server_{bus_, directory_.path()};
};

TEST_F(StationClockTest, PauseTakesVirtualTimeAndLittleHostTime) {
  BusClient station(directory_.path(), kStationBitrate);
  ASSERT_TRUE(station.virtualTime());
  EXPECT_EQ(station.now().time_since_epoch(), kBoardStart) << "the welcome carries the board's time";
  const auto host = HostClock::now();
  for (const auto pause : {500ms, 1ms, 0ms}) {
    const auto before = station.now();
    EXPECT_TRUE(station.pause(pause));
    EXPECT_EQ(station.now() - before, pause);
  }
  EXPECT_LT(HostClock::now() - host, 250ms);
  EXPECT_EQ(clock_.now().time_since_epoch(), kBoardStart + 501ms);
  // Nothing heard: a receive's limit passes in virtual time too.
  EXPECT_FALSE(station.receive(40ms));
  EXPECT_EQ(station.now().time_since_epoch(), kBoardStart + 541ms);
}

// The sender's frame ends one frame time after it queued it; the receiver, which waits meanwhile, hears
// it at that end, and the sender learns it was sent at that end.
TEST_F(StationClockTest, FramesCarryTheirExactEnds) {
  BusClient sender(directory_.path(), kStationBitrate), receiver(directory_.path(), kStationBitrate);
  const CanFrame frame = dataFrame(0x5B7, {1, 2, 3, 4});
  // A station runs until it waits, so each waits in a thread of its own.
  const auto queued = sender.now();
  BusClient::TimePoint sentAt;
  std::thread sending([&] {
    sender.send(frame);
    EXPECT_TRUE(sender.waitSent(1s));
    sentAt = sender.now();
  });
  const auto heard = receiver.receiveUntil(std::nullopt);
  sending.join();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->frame, frame);
  EXPECT_EQ(heard->end.time_since_epoch(), (queued + toItsEnd(frame)).time_since_epoch());
  EXPECT_EQ(receiver.now().time_since_epoch(), heard->end.time_since_epoch());
  EXPECT_EQ(sentAt.time_since_epoch(), heard->end.time_since_epoch());
}

// One station streams back to back while another waits for each frame. Each reaches the waiting station
// at its own end, and a second run gives the same times.
std::vector<std::chrono::nanoseconds> streamOnce() {
  TemporaryDirectory directory;
  ce::clock::VirtualClock clock{kBoardStart};
  UseVirtualClock using_{clock};
  CanBus bus;
  StationServer server{bus, directory.path()};
  BusClient sender(directory.path(), kStationBitrate), receiver(directory.path(), kStationBitrate);
  constexpr int kFrames = 300;  // beyond the transmit queue: the sender waits for room too
  std::thread streaming([&] {
    for (int i = 0; i < kFrames; ++i) sender.send(dataFrame(0x100, {std::uint8_t(i), std::uint8_t(i >> 8)}));
    sender.waitSent(1s);
  });
  std::vector<std::chrono::nanoseconds> ends;
  for (int i = 0; i < kFrames; ++i) {
    const auto heard = receiver.receiveUntil(std::nullopt);
    if (!heard) break;
    EXPECT_EQ(heard->frame, dataFrame(0x100, {std::uint8_t(i), std::uint8_t(i >> 8)}));
    EXPECT_EQ(receiver.now().time_since_epoch(), heard->end.time_since_epoch()) << "frame " << i;
    ends.push_back(sinceStart(heard->end));
  }
  streaming.join();
  return ends;
}

TEST(StationClockStream, EachFrameReachesAWaitingStationAtItsEndAndRunsRepeat) {
  const auto ends = streamOnce();
  ASSERT_EQ(ends.size(), 300u);
  EXPECT_EQ(ends[0], toItsEnd(dataFrame(0x100, {0, 0})));
  // Back to back: each frame starts at the intermission's end.
  for (std::size_t i = 1; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i] - ends[i - 1],
              wireTime(dataFrame(0x100, {std::uint8_t(i), std::uint8_t(i >> 8)}), kStationBitrate))
        << i;
  }
  EXPECT_EQ(streamOnce(), ends);
}

// Two threads of one station wait at once (as socketcand's do): one wait at a time is declared, so neither
// ends the other's for ever; the shorter ends at its time, the other goes on until a frame comes.
TEST_F(StationClockTest, TwoThreadsOfAStationWaitAtOnce) {
  BusClient station(directory_.path(), kStationBitrate), other(directory_.path(), kStationBitrate);
  std::optional<BusClient::Heard> heard;
  std::thread waiting([&] { heard = station.receiveUntil(std::nullopt); });
  std::thread sending([&] {
    EXPECT_TRUE(other.pause(150ms));
    other.send(dataFrame(0x42, {}));
    EXPECT_TRUE(other.waitSent(1s));
  });
  // The station's token is out while either thread waits, so the other's view of the time may move on.
  EXPECT_TRUE(station.waitUntil(BusClient::TimePoint(kBoardStart + 100ms)));
  EXPECT_GE(station.now().time_since_epoch(), kBoardStart + 100ms);
  waiting.join();
  sending.join();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->frame, dataFrame(0x42, {}));
  EXPECT_EQ(sinceStart(heard->end), 150ms + toItsEnd(dataFrame(0x42, {})));
}

// A station joined through the raw protocol, its welcome read.
posix::UniqueFd rawStation(const std::filesystem::path& directory, wire::Role role = wire::Role::station) {
  posix::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (ce::boardFiles(directory).stations).c_str());
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(wire::sendMessage(fd.get(), wire::Message::hello(kStationBitrate, role)));
  wire::Message welcome;
  EXPECT_EQ(wire::receiveMessage(fd.get(), welcome), long(sizeof welcome));
  EXPECT_EQ(welcome.type, wire::Type::welcome);
  EXPECT_EQ(welcome.flags, wire::kVirtualTime);
  return fd;
}

// However a station leaves, its token goes with it exactly once: no clock frozen by a token left over,
// and none that moves while a station runs.
TEST_F(StationClockTest, ALeavingStationGivesItsTokenBackOnce) {
  const auto inTenSeconds = std::chrono::nanoseconds(kBoardStart + 10s).count();
  struct Case {
    const char* what;
    std::optional<wire::Message> wait;  // the last message before it closes
    int running;                        // tokens before it closes, the holder's included
    std::size_t parked;                 // the bus thread's wait included
  };
  const Case cases[] = {
      {"running", std::nullopt, 2, 1},
      {"waiting for a message", wire::Message::wait(1, wire::kNoDeadline, 0), 1, 2},
      {"waiting for a deadline", wire::Message::wait(1, inTenSeconds, 0), 1, 2},
      {"with its wait answered at once", wire::Message::wait(0, wire::kNoDeadline, 0), 2, 1},
  };
  ASSERT_TRUE(settlesAt(0, 1)) << "an idle bus: its thread waits";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // It holds the clock still, so that the waits stay parked.
    BusClient holder(directory_.path(), kStationBitrate);
    const auto before = holder.now();
    {
      const posix::UniqueFd station = rawStation(directory_.path());
      if (c.wait) {
        ASSERT_TRUE(wire::sendMessage(station.get(), *c.wait));
      }
      ASSERT_TRUE(settlesAt(c.running, c.parked));
    }
    ASSERT_TRUE(settlesAt(1, 1));
    EXPECT_EQ(holder.now(), before) << "time stood still while the holder ran";
    EXPECT_TRUE(holder.pause(3ms));
    EXPECT_EQ(holder.now() - before, 3ms);
  }
  ASSERT_TRUE(settlesAt(0, 1));
}

// What a waiting station is sent without being woken reaches it whole and in order, also far beyond what
// its socket holds while it does not read (a few hundred messages): the rest waits for room.
TEST_F(StationClockTest, AStationThatDoesNotReadGetsEveryFrameInOrderOnceItDoes) {
  const posix::UniqueFd station = rawStation(directory_.path());
  // It waits for its sent count only: the frames it hears go to it without waking it.
  ASSERT_TRUE(wire::sendMessage(station.get(), wire::Message::wait(1, wire::kNoDeadline, wire::kWaitSent)));
  constexpr int kFrames = 3000;
  const auto frame = [](int i) { return dataFrame(0x100, {std::uint8_t(i), std::uint8_t(i >> 8)}); };
  BusClient sender(directory_.path(), kStationBitrate);
  for (int i = 0; i < kFrames; ++i) sender.send(frame(i));
  ASSERT_TRUE(sender.waitSent(10s));
  const timeval limit{5, 0};  // host time: a message lost must fail the test, not hang it
  ASSERT_EQ(::setsockopt(station.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  for (int i = 0; i < kFrames; ++i) {
    wire::Message message;
    ASSERT_EQ(wire::receiveMessage(station.get(), message), long(sizeof message)) << i;
    ASSERT_EQ(message.type, wire::Type::heard) << i;
    ASSERT_EQ(wire::fromWire(message.frame), frame(i));
  }
}

// A monitor that falls behind holds the board's time rather than lose a frame: once its outbox holds
// more than it would in real time, the clock waits (the monitor's token the only one running, the bus and
// the sender parked) until the monitor reads, and then it has every frame in order.
TEST_F(StationClockTest, AMonitorThatFallsBehindHoldsTheClockAndLosesNothing) {
  const posix::UniqueFd monitor = rawStation(directory_.path(), wire::Role::monitor);
  FifoStation acknowledger(bus_, kStationBitrate, Listening::on, 0, nullptr);
  constexpr int kFrames = 12000;  // beyond a monitor's outbox (8192 messages) and what its socket holds
  const auto frame = [](int i) { return dataFrame(0x100, {std::uint8_t(i), std::uint8_t(i >> 8)}); };
  std::thread sending([&] {
    BusClient sender(directory_.path(), kStationBitrate);
    for (int i = 0; i < kFrames; ++i) sender.send(frame(i));
    EXPECT_TRUE(sender.waitSent(10s));
  });
  // Sending that many frames takes long in a sanitized build.
  EXPECT_TRUE(settlesAt(1, 2, 60s));
  const timeval limit{5, 0};  // host time: a message lost must fail the test, not hang it
  ASSERT_EQ(::setsockopt(monitor.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  int inOrder = 0;
  for (wire::Message message; inOrder < kFrames; ++inOrder) {
    if (wire::receiveMessage(monitor.get(), message) != long(sizeof message) || message.type != wire::Type::heard ||
        wire::fromWire(message.frame) != frame(inOrder))
      break;
  }
  EXPECT_EQ(inOrder, kFrames);
  ::shutdown(monitor.get(), SHUT_RDWR);  // a monitor that stopped early holds nothing once it has gone
  sending.join();
  EXPECT_EQ(bus_.report(bus_.lock()).dropped, 0u);
}

// A stop request ends a wait at once, in host time, without moving the clock.
TEST_F(StationClockTest, AStopFlagEndsAWaitWithoutMovingTheClock) {
  BusClient station(directory_.path(), kStationBitrate);
  std::atomic<bool> stop{false};
  station.stopWaitingWhen(stop);
  std::optional<BusClient::Heard> heard;
  bool paused = true;
  std::thread waiting([&] {
    heard = station.receiveUntil(std::nullopt);
    paused = station.pause(1s);
  });
  ASSERT_TRUE(settlesAt(0, 2)) << "everything waits, and no deadline is due: the clock stands";
  stop = true;
  waiting.join();
  EXPECT_FALSE(heard);
  EXPECT_FALSE(paused);
  EXPECT_EQ(station.now().time_since_epoch(), kBoardStart);
}

}  // namespace
}  // namespace can
