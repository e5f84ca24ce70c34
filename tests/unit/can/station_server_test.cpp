/*
 * Drives a StationServer on a bus of its own through the socket in a temporary directory, in host
 * time. Most tests use BusClient stations. Some add a FifoStation directly on the bus as a
 * partner, and one writes raw messages to the socket. A frame leaves its sender's queue only once
 * another station acknowledges it, so the tests steer the queue by switching that partner on or
 * off or giving it another bit rate.
 */
#include "station_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "blocked_thread.h"
#include "bus_client.h"
#include "heard_frames.h"
#include "station_protocol.h"
#include "temporary_directory.h"

namespace can {
namespace {

using namespace std::chrono_literals;
using testing::dataFrame;
using testing::HeardFrames;
using testing::remoteFrame;
using testsupport::TemporaryDirectory;

class StationServerTest : public ::testing::Test {
 protected:
  TemporaryDirectory directory_;
  CanBus bus_;
  // Declared last, so it is built after the bus and the directory it uses and destroyed before
  // them.
  StationServer server_{bus_, directory_.path()};
};

// Stops at the first frame that takes longer than 5 s and returns what it has, so a lost frame
// shows up as a mismatch in the caller instead of a hang.
std::vector<CanFrame> receiveAll(BusClient& client, std::size_t count) {
  std::vector<CanFrame> frames;
  while (frames.size() < count) {
    const auto heard = client.receive(5s);
    if (!heard) break;
    frames.push_back(heard->frame);
  }
  return frames;
}

// A station that joins while frames are on the bus hears them only after its welcome.
TEST_F(StationServerTest, StationsJoinWhileTheBusIsBusy) {
  HeardFrames heard;
  // Acknowledges the stream, so that frames keep moving while no client is connected.
  FifoStation receiver(bus_, 1000000, Listening::on, 0, heard.receiver());
  FifoStation sender(bus_, 1000000, Listening::on, 64, nullptr);
  std::atomic<bool> joined{false};
  std::thread streaming([&] {
    // Keeps the bus busy until joined is set. The inner loop retries a refused send and checks
    // joined as well, since otherwise it could spin on after the last station has left.
    for (std::uint8_t sequence = 0; !joined; ++sequence) {
      while (!sender.send(dataFrame(0x5B7, {sequence})) && !joined) std::this_thread::sleep_for(1ms);
    }
  });
  // Each client is destroyed at the end of its round, so stations also leave in the middle of the
  // traffic.
  for (int station = 0; station < 50; ++station) {
    BusClient client(directory_.path(), 1000000);
    EXPECT_TRUE(client.receive(1s).has_value()) << "station " << station;
  }
  // Has to come before the join, because the streaming thread ends on nothing else.
  joined = true;
  streaming.join();
}

TEST_F(StationServerTest, SocketIsPrivateToTheUser) {
  struct stat status;
  ASSERT_EQ(::stat((directory_.path() / "can.sock").c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // Read and write for the owner, nothing for group or others; the mask drops the file type bits
  // checked above.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(StationServerTest, StationsExchangeFramesInOrderWithTheirEndTimes) {
  BusClient peer(directory_.path(), 500000), other(directory_.path(), 500000);
  const std::vector<CanFrame> frames = {dataFrame(0x5B7, {0, 0, 0, 0, 0, 0, 0, 0}), remoteFrame(0x123, 4),
                                        dataFrame(0x1DE6C47B, {1, 2, 3}, true), dataFrame(0x7FF, {})};
  // Taken before the first send as the lower bound for the first end time; each later end is
  // compared with the one before it.
  const auto before = peer.now();
  for (const auto& frame : frames) peer.send(frame);
  EXPECT_TRUE(peer.waitSent(5s));
  std::vector<BusClient::Heard> heard;
  // value() throws when no frame arrives within 5 s, which ends the test here rather than
  // comparing missing entries.
  for (std::size_t i = 0; i < frames.size(); ++i) heard.push_back(other.receive(5s).value());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(heard[i].frame, frames[i]) << i;
    EXPECT_GT(heard[i].end, i == 0 ? before : heard[i - 1].end) << i;
  }
  EXPECT_FALSE(peer.receive(0ms)) << "a station does not hear itself";
}

TEST_F(StationServerTest, StationOffTheBusNeitherAcknowledgesNorReceives) {
  BusClient sender(directory_.path(), 250000), station(directory_.path(), 250000);
  // A monitor hears the frame but does not acknowledge it, so the waits below still fail with the
  // tap connected.
  BusClient tap(directory_.path(), 250000, BusClient::Role::monitor);
  station.setOnBus(false);
  // Sent once only: this same frame stays pending through both failed waits and goes out when the
  // station is back at 250000.
  sender.send(dataFrame(0x10, {1}));
  EXPECT_FALSE(sender.waitSent(50ms));
  station.setBitrate(125000);
  station.setOnBus(true);
  EXPECT_FALSE(sender.waitSent(50ms)) << "on the bus, but at another bit rate";
  station.setBitrate(250000);
  EXPECT_TRUE(sender.waitSent(5s));
  EXPECT_EQ(receiveAll(station, 1), std::vector{dataFrame(0x10, {1})});
  EXPECT_EQ(receiveAll(tap, 1), std::vector{dataFrame(0x10, {1})});
}

TEST_F(StationServerTest, SendWaitsWhileTheTransmitQueueIsFullAndTheBusRunsBackToBack) {
  BusClient sender(directory_.path(), 1000000);
  HeardFrames heard;
  // Not listening yet, so it acknowledges nothing and the queue can fill.
  FifoStation receiver(bus_, 1000000, Listening::off, 0, heard.receiver());
  std::atomic<int> queued{0};
  std::atomic<pid_t> fillingThread{0};
  std::thread filling([&] {
    // Stored before the first send, so it is valid by the time queued reaches 256.
    fillingThread = testsupport::currentThreadId();
    for (int i = 0; i < 600; ++i) {
      sender.send(dataFrame(0x5B7, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}));
      ++queued;
    }
  });
  // Nothing leaves while nobody acknowledges: the queue fills and send() waits.
  while (queued < 256) std::this_thread::yield();
  // Once the thread is blocked it is inside the 257th send, not merely between two, so queued can
  // no longer change when it is checked.
  ASSERT_TRUE(testsupport::waitUntilBlocked(fillingThread));
  EXPECT_EQ(queued, 256);
  // Acknowledgements start here; frames leave, and the remaining 344 sends find room one after
  // another.
  receiver.setListening(Listening::on);
  filling.join();
  EXPECT_TRUE(sender.waitSent(5s));
  const auto got = heard.waitFor(600);
  ASSERT_EQ(got.size(), 600u);
  // The index is split into low and high byte, which makes all 600 frames distinct: frame 300
  // carries 0x2C, 0x01. A lost, repeated or swapped frame therefore shows.
  for (int i = 0; i < 600; ++i) {
    EXPECT_EQ(got[i].frame, dataFrame(0x5B7, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}));
  }
}

TEST_F(StationServerTest, SendWithATimeoutGivesUpOnAFullQueueAndQueuesNothing) {
  BusClient sender(directory_.path(), 1000000);
  // Counts accepted frames and numbers them too: they carry 0 to 255, and the refused one would
  // have carried 0 again.
  int queued = 0;
  while (sender.send(dataFrame(0x100, {static_cast<std::uint8_t>(queued)}), 20ms)) ++queued;
  EXPECT_EQ(queued, 256) << "nobody acknowledges, so the transmit queue fills and stays full";
  HeardFrames heard;
  FifoStation receiver(bus_, 1000000, Listening::on, 0, heard.receiver());
  EXPECT_TRUE(sender.send(dataFrame(0x101, {}), 5s));
  EXPECT_TRUE(sender.waitSent(5s));
  // 256 frames from the loop and the one sent afterwards. Had the refused frame been queued after
  // all, it would stand at index 256 in place of 0x101.
  const auto got = heard.waitFor(257);
  ASSERT_EQ(got.size(), 257u);
  EXPECT_EQ(got[255].frame, dataFrame(0x100, {255}));
  EXPECT_EQ(got[256].frame, dataFrame(0x101, {})) << "the frame refused before was not queued";
}

// Raw clients that break the protocol lose their connection; the server and everyone else carry on.
TEST_F(StationServerTest, MalformedMessagesDropOnlyTheirSender) {
  // size can differ from the message's own, which lets a row send one cut short or too long.
  struct Sent {
    wire::Message message;
    std::size_t size = sizeof(wire::Message);
  };
  // Sends the messages, then reads until the server ends the connection: true when it did.
  auto dropped = [&](const std::vector<Sent>& messages) {
    // This socket type keeps message boundaries, so the server sees each send as one message of
    // exactly that size.
    posix::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (directory_.path() / "can.sock").c_str());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Gives the row that sends 8 bytes too many real memory to read from.
    struct Oversized {
      wire::Message message;
      char extra[8];
    } buffer{};
    for (const auto& sent : messages) {
      // The server may already have closed the connection after an earlier message. MSG_NOSIGNAL
      // turns that into an error instead of a signal that would end the test program, and the
      // reads below decide the outcome.
      buffer.message = sent.message;
      ::send(fd.get(), &buffer, sent.size, MSG_NOSIGNAL);
    }
    // If the server keeps the connection open, the read gives up after 5 s with -1, and the row
    // fails instead of hanging.
    timeval limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    wire::Message answer;
    ssize_t got;
    // Skips answers such as the welcome; 0 means the server closed the connection.
    while ((got = ::recv(fd.get(), &answer, sizeof answer, 0)) > 0) {
    }
    return got == 0;
  };
  const auto hello = wire::Message::hello(500000, wire::Role::station);
  const auto monitor = wire::Message::hello(500000, wire::Role::monitor);
  // Each is a valid hello with one field spoiled, so only that field can be the reason for the
  // refusal.
  wire::Message badRole = hello, badBitrate = hello, unknownFlag = hello, waitInterests = monitor;
  badRole.role = static_cast<wire::Role>(7);
  badBitrate.value = 0;
  unknownFlag.flags = 0x8000;
  waitInterests.interests = wire::kWaitHeard;
  const auto badSamplePoint = wire::Message::hello(500000, wire::Role::station, UINT16_MAX);
  auto offBusSamplePoint = wire::Message::setOnBus(false);
  offBusSamplePoint.samplePoint = 875;
  // The first three fields are identifier, flags and length. 0x800 is the first value beyond 11
  // bits, and its flags do not mark it as extended.
  const auto tooLong = wire::Message::send({1, 0, 9, {}, {}});
  const auto badFrameFlags = wire::Message::send({1, 4, 0, {}, {}});
  const auto badId = wire::Message::send({0x800, 0, 0, {}, {}});
  const auto reply = wire::Message::welcome(0, 0, 0);
  const auto offBus = wire::Message::setOnBus(false);
  const auto sendOne = wire::Message::send(wire::toWire(dataFrame(1, {})));
  struct Case {
    const char* what;
    std::vector<Sent> messages;
  };
  // Rows with two messages open with a valid hello, so that it is the second message that gets the
  // connection dropped.
  const Case cases[] = {
      {"no hello first", {{offBus}}},
      {"bit rate 0", {{badBitrate}}},
      {"unknown role", {{badRole}}},
      {"unknown hello flag", {{unknownFlag}}},
      {"interests outside a wait", {{waitInterests}}},
      {"sample point out of range", {{badSamplePoint}}},
      {"sample point outside hello and setBitrate", {{hello}, {offBusSamplePoint}}},
      {"short message", {{hello, 10}}},
      {"long message", {{hello, sizeof(wire::Message) + 8}}},
      {"length 9", {{hello}, {tooLong}}},
      {"unknown frame flag", {{hello}, {badFrameFlags}}},
      {"standard identifier of 12 bits", {{hello}, {badId}}},
      {"a server's message", {{hello}, {reply}}},
      {"a monitor that sends", {{monitor}, {sendOne}}},
      {"a monitor going on the bus", {{monitor}, {offBus}}},
  };
  for (const auto& c : cases) EXPECT_TRUE(dropped(c.messages)) << c.what;

  // After all those dropped connections the same server still has to accept two new stations and
  // carry a frame between them.
  BusClient sender(directory_.path(), 500000), receiver(directory_.path(), 500000);
  sender.send(dataFrame(3, {}));
  EXPECT_EQ(receiveAll(receiver, 1), std::vector{dataFrame(3, {})});
}

}  // namespace
}  // namespace can
