// A receiver that cannot keep up: a file that is being read holds the bus while its queue is full, so a slow
// host delays frames but loses none; a file that nobody reads, or whose reader stopped, drops and counts.
#include <atomic>
#include <thread>

#include "talven_fixture.h"
#include "use_virtual_clock.h"

namespace can::testing {
namespace {

using namespace std::chrono_literals;

// The file's receive queue, as the driver documents it.
constexpr int kQueue = 4096;
constexpr int kStream = kQueue + 900;

CanFrame numbered(int sequence) {
  return dataFrame(0x5B7, {static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(sequence >> 8)});
}

// Sends the stream and counts what the bus sent of it. Unpaced, the bus runs the frames as they are
// queued, so the count is final once send() returns.
class Streamer {
 public:
  explicit Streamer(CanBus& bus)
      : station_(bus, kPowerUpBitrate, Listening::on, kStream, nullptr,
                 [this](const CanFrame&, TimePoint) { ++sent_; }) {}
  void send(int from, int to) {
    for (int sequence = from; sequence < to; ++sequence) ASSERT_TRUE(station_.send(numbered(sequence)));
  }
  int sent() const { return sent_; }

 private:
  std::atomic<int> sent_{0};
  FifoStation station_;
};

// The board's clock is virtual and the test's thread takes part: the reader's stall limit passes only
// while the test waits, however slowly the host runs the stream. Made before the bus, gone after it.
struct OnVirtualClock {
  ce::clock::VirtualClock clock{std::chrono::seconds(0)};
  testsupport::UseVirtualClock using_{clock};
  ce::clock::Participant testThread;
};

class TalvenBacklogTest : private OnVirtualClock, public TalvenTest {
 protected:
  void SetUp() override {
    TalvenTest::SetUp();
    bus_.setPaced(false, bus_.lock());
  }

  std::uint64_t droppedOnTheBus() { return bus_.report(bus_.lock()).dropped; }
};

TEST_F(TalvenBacklogTest, AFileBeingReadHoldsTheBusWhileFullAndLosesNothing) {
  DeviceFile file(device_);
  Streamer streamer(bus_);
  const auto droppedBefore = droppedOnTheBus();
  streamer.send(0, 1);
  ASSERT_EQ(file.read().frame, numbered(0));

  streamer.send(1, kStream);
  EXPECT_EQ(streamer.sent(), 1 + kQueue) << "the bus waits once the queue is full";

  std::vector<CanFrame> expected, received;
  for (int sequence = 1; sequence < kStream; ++sequence) {
    expected.push_back(numbered(sequence));
    received.push_back(file.read().frame);
  }
  EXPECT_EQ(received, expected);
  EXPECT_EQ(streamer.sent(), kStream);
  EXPECT_EQ(droppedOnTheBus(), droppedBefore);
}

TEST_F(TalvenBacklogTest, AFileNobodyReadsDropsWhatDoesNotFitAndCountsIt) {
  DeviceFile reader(device_), ignored(device_);
  Streamer streamer(bus_);
  const auto droppedBefore = droppedOnTheBus();
  // The reader keeps up (it has read, so the bus waits for it when it falls behind); the other file never
  // reads and must not stop the bus for it.
  streamer.send(0, 1);
  ASSERT_EQ(reader.read().frame, numbered(0));
  std::thread reading = ce::clock::startParticipant([&] {
    for (int sequence = 1; sequence < kStream; ++sequence) ASSERT_EQ(reader.read(8, 5000).frame, numbered(sequence));
  });
  streamer.send(1, kStream);
  {
    const ce::clock::Outside waiting;
    reading.join();
  }
  EXPECT_EQ(streamer.sent(), kStream);
  EXPECT_EQ(ignored.drain().size(), std::size_t(kQueue));
  EXPECT_EQ(droppedOnTheBus() - droppedBefore, std::uint64_t(kStream - kQueue));
}

TEST_F(TalvenBacklogTest, AReaderThatStopsLetsTheBusGoOnAfterItsStallLimit) {
  DeviceFile file(device_);
  Streamer streamer(bus_);
  const auto droppedBefore = droppedOnTheBus();
  streamer.send(0, 1);
  ASSERT_EQ(file.read().frame, numbered(0));
  streamer.send(1, kStream);
  ASSERT_EQ(streamer.sent(), 1 + kQueue);

  // Nobody reads: once the stall limit has passed since the last read, the bus goes on without the file.
  const auto deadline = Clock::now() + 10s;
  while (streamer.sent() < kStream && Clock::now() < deadline) ce::clock::sleepFor(10ms);
  EXPECT_EQ(streamer.sent(), kStream);
  EXPECT_EQ(droppedOnTheBus() - droppedBefore, std::uint64_t(kStream - 1 - kQueue));
  EXPECT_EQ(file.drain().size(), std::size_t(kQueue));
}

}  // namespace
}  // namespace can::testing
