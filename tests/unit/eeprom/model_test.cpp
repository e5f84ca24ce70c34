// The bus and EEPROM models on their own: each of the part's punishments, persistence and bus time.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <system_error>
#include <thread>

#include "board_dir.h"
#include "board_i2c.h"
#include "bus_helpers.h"
#include "eeprom.h"

namespace {

using namespace eeprom_test;
using i2c::Direction;
using i2c::Status;
using namespace std::chrono_literals;

constexpr std::size_t kSize = i2c::Eeprom::kSize;

// Puts the EEPROM model on a bus of its own, with no board or driver between, and keeps its image
// in a temporary directory.
class EepromModelTest : public ::testing::Test {
 protected:
  EepromModelTest() {
    bus_.setSpeed(400000);
    powerUp();
  }

  // Called again, it makes a new part from what the image file holds at that moment; with no file
  // there, the part starts erased.
  void powerUp() {
    eeprom_ = std::make_shared<i2c::Eeprom>(image());
    bus_.attach(kEeprom, eeprom_);
  }
  std::filesystem::path image() const { return ce::boardFiles(directory_.path()).eepromImage; }

  // Declared first and so destroyed last, after the bus and the part whose image lies in it.
  TemporaryDirectory directory_;
  i2c::Bus bus_;
  std::shared_ptr<i2c::Eeprom> eeprom_;
};

std::vector<std::uint8_t> erased() {
  return std::vector<std::uint8_t>(kSize, 0xFF);
}

TEST_F(EepromModelTest, ANewPartIsErasedOnDiskAndOnTheBus) {
  EXPECT_EQ(fileBytes(image()), erased());
  EXPECT_EQ(readRaw(bus_, 0, kSize), erased());
}

// Runs of bytes expected at an address: `count` bytes counting up from `first`.
struct Placed {
  std::size_t address;
  std::uint8_t first;
  std::size_t count;
};

struct PageWriteCase {
  const char* name;
  std::size_t offset;
  std::size_t length;  // of data bytes 1, 2, 3, ...
  std::vector<Placed> expected;
};

// Pages are 32 bytes. Eight bytes from 0x5C put 1 to 4 at 0x5C to 0x5F, then 5 to 8 at the page
// start, 0x40. With 34 bytes from 0x60, the last two, 33 and 34, overwrite 1 and 2.
TEST_F(EepromModelTest, APageWriteStaysInItsPageAndWrapsToItsStart) {
  const PageWriteCase cases[] = {
      {"a whole page", 0x40, 32, {{0x40, 1, 32}}},
      {"past the page end", 0x5C, 8, {{0x5C, 1, 4}, {0x40, 5, 4}}},
      {"more than a page", 0x60, 34, {{0x60, 33, 2}, {0x62, 3, 30}}},
      {"the last page", 0xFFE, 4, {{0xFFE, 1, 2}, {0xFE0, 3, 2}}},
  };
  for (const PageWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole device is compared, so a byte that lands outside the expected runs fails the case
    // as well.
    std::vector<std::uint8_t> expected = erased();
    for (const Placed& run : c.expected)
      for (std::size_t i = 0; i < run.count; ++i) expected[run.address + i] = static_cast<std::uint8_t>(run.first + i);
    std::vector<std::uint8_t> data(c.length);
    for (std::size_t i = 0; i < c.length; ++i) data[i] = static_cast<std::uint8_t>(i + 1);

    ASSERT_EQ(writeRaw(bus_, c.offset, data), Status::ok);
    ASSERT_TRUE(awaitWriteCycle(bus_));
    EXPECT_EQ(readRaw(bus_, 0, kSize), expected);
    EXPECT_EQ(fileBytes(image()), expected);

    // Removed before powerUp, or the new part would load this case's bytes and the next case would
    // not begin erased.
    std::filesystem::remove(image());
    powerUp();
  }
}

TEST_F(EepromModelTest, DuringTheWriteCycleNothingIsAcknowledged) {
  constexpr auto kCycle = 200ms;
  eeprom_->setWriteCycle(kCycle);
  const std::uint8_t one[] = {0x11};
  const std::uint8_t two[] = {0x22};
  ASSERT_EQ(writeRaw(bus_, 0x100, one), Status::ok);
  // The cycle is counted from the end of the write on the bus. Taking the log here also empties
  // it, so that only the two refused transfers are in the next one.
  const auto written = bus_.takeLog().back().end;

  EXPECT_EQ(writeRaw(bus_, 0x100, two), Status::noAcknowledge);
  EXPECT_TRUE(readRaw(bus_, 0x100, 1).empty());
  ASSERT_LT(i2c::Clock::now() - written, kCycle) << "the machine stalled; the cycle was over before the checks";
  const std::vector<i2c::LoggedTransfer> refused = bus_.takeLog();
  ASSERT_EQ(refused.size(), 2u);
  for (const i2c::LoggedTransfer& transfer : refused) {
    // The master stops at the unanswered address: no word address, no read segment.
    const std::vector<i2c::LoggedSegment> expected = {{kEeprom, Direction::write, {}, Status::noAcknowledge}};
    EXPECT_EQ(transfer.segments, expected);
  }

  // The old value must still be there: the refused write of 0x22 has left nothing behind.
  std::this_thread::sleep_until(written + kCycle);
  EXPECT_EQ(readRaw(bus_, 0x100, 1), std::vector<std::uint8_t>{0x11});
}

TEST_F(EepromModelTest, AddressesPastTheDeviceWrap) {
  const std::uint8_t end[] = {0xA1, 0xA2};
  const std::uint8_t start[] = {0xB1, 0xB2};
  const std::uint8_t high[] = {0xC1};
  // Two writes are needed to fill both sides of the device's end, since one page write of four
  // bytes from here would wrap to 0xFE0 and not to 0.
  ASSERT_EQ(writeRaw(bus_, kSize - 2, end), Status::ok);
  ASSERT_TRUE(awaitWriteCycle(bus_));
  ASSERT_EQ(writeRaw(bus_, 0, start), Status::ok);
  ASSERT_TRUE(awaitWriteCycle(bus_));
  // The word address has twelve bits: 0xF1 0x23 is 0x123.
  ASSERT_EQ(writeRaw(bus_, 0xF123, high), Status::ok);
  ASSERT_TRUE(awaitWriteCycle(bus_));

  // Unlike a page write, a read runs on across pages, and from the last byte to address 0.
  EXPECT_EQ(readRaw(bus_, kSize - 2, 4), (std::vector<std::uint8_t>{0xA1, 0xA2, 0xB1, 0xB2}));
  EXPECT_EQ(readRaw(bus_, 0x123, 1), std::vector<std::uint8_t>{0xC1});
}

TEST_F(EepromModelTest, ACompletedWriteIsOnDiskAndSurvivesPowerOff) {
  // Long enough for the image to be checked while the cycle still runs.
  eeprom_->setWriteCycle(200ms);
  const std::uint8_t data[] = {1, 2, 3};
  ASSERT_EQ(writeRaw(bus_, 0x7FE, data), Status::ok);
  // Still in its write cycle, the page is already in the image.
  std::vector<std::uint8_t> expected = erased();
  expected[0x7FE] = 1;
  expected[0x7FF] = 2;
  // 0x7FF ends the page, so the third byte wraps to its start, 0x7E0.
  expected[0x7E0] = 3;
  EXPECT_EQ(fileBytes(image()), expected);

  // The old part is let go before powerUp, so the data can come back only from the image. Nothing
  // waits for the old write cycle, so the new part must answer at once.
  bus_.detach(kEeprom);
  eeprom_.reset();
  powerUp();
  EXPECT_EQ(readRaw(bus_, 0, kSize), expected);
}

TEST_F(EepromModelTest, AnImageOfTheWrongSizeIsRefused) {
  // Empty, one byte short and one byte over.
  for (const std::size_t size : {std::size_t{0}, kSize - 1, kSize + 1}) {
    SCOPED_TRACE(size);
    const auto file = directory_.path() / "odd.img";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the model opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, '\xFF');
    EXPECT_THROW(i2c::Eeprom{file}, std::system_error);
  }
}

TEST_F(EepromModelTest, NobodyAnswersAnAddressWithoutADevice) {
  std::uint8_t address[] = {0, 0};
  std::uint8_t bytes[4] = {};
  i2c::Operation operations[] = {{0x51, Direction::write, address}, {0x51, Direction::read, bytes}};
  bus_.transfer(operations);
  EXPECT_EQ(operations[0].status, Status::noAcknowledge);
  EXPECT_EQ(operations[1].status, Status::noAcknowledge);
  // Both operations report the failure, but the log shows one segment: the transfer ends at the
  // first unanswered address.
  const std::vector<i2c::LoggedSegment> expected = {{0x51, Direction::write, {}, Status::noAcknowledge}};
  EXPECT_EQ(bus_.takeLog().at(0).segments, expected);
}

TEST_F(EepromModelTest, BusTimeFollowsTheSpeedAndIsSpent) {
  constexpr std::size_t kCount = 200;
  for (const std::uint32_t hz : {100000u, 400000u}) {
    SCOPED_TRACE(hz);
    bus_.setSpeed(hz);
    const auto expected = i2c::bitsTime(i2c::segmentBits(2) + i2c::segmentBits(kCount) + i2c::kStopBits, hz);
    const auto before = i2c::Clock::now();
    ASSERT_EQ(readRaw(bus_, 0, kCount).size(), kCount);
    // The caller really waits for the bus time; it is not just noted in the log.
    EXPECT_GE(i2c::Clock::now() - before, expected);
    const i2c::LoggedTransfer transfer = bus_.takeLog().at(0);
    EXPECT_EQ(transfer.end - transfer.start, expected);
  }
}

// The part, with its first read held on the wire until the test lets it go: two transfers then meet on the
// bus however the host schedules their threads.
class HeldRead final : public i2c::Device {
 public:
  explicit HeldRead(std::shared_ptr<i2c::Device> part) : part_(std::move(part)) {}

  bool select(Direction direction, i2c::Clock::time_point when) override { return part_->select(direction, when); }
  void receive(std::span<const std::uint8_t> bytes) override { part_->receive(bytes); }
  void transmit(std::span<std::uint8_t> bytes) override {
    // exchange returns the old value, so only the first read waits here and later ones pass
    // straight through.
    if (!held_.exchange(true)) {
      // Signals before it waits, so the test knows that the transfer is under way before it starts
      // another.
      onTheWire.count_down();
      released.wait();
    }
    part_->transmit(bytes);
  }
  void stop(i2c::Clock::time_point when) override { part_->stop(when); }

  std::latch onTheWire{1};
  std::latch released{1};

 private:
  std::shared_ptr<i2c::Device> part_;
  std::atomic<bool> held_{false};
};

TEST_F(EepromModelTest, TransfersThatMeetOnTheBusAreRefused) {
  constexpr std::size_t kCount = 16;
  const auto held = std::make_shared<HeldRead>(eeprom_);
  // Takes the bare part's place at the same address and passes the calls on to it.
  bus_.attach(kEeprom, held);
  std::vector<std::uint8_t> first;
  std::jthread reader([&] { first = readRaw(bus_, 0, kCount); });
  held->onTheWire.wait();
  // An EXPECT and not an ASSERT: returning here would leave the reader waiting for its latch, and
  // the jthread's destructor would never finish joining it.
  EXPECT_TRUE(readRaw(bus_, 0, kCount).empty());
  held->released.count_down();
  reader.join();

  EXPECT_EQ(first, std::vector<std::uint8_t>(kCount, 0xFF));
  const std::vector<i2c::LoggedTransfer> log = bus_.takeLog();
  ASSERT_EQ(log.size(), 2u);
  const std::vector<i2c::LoggedSegment> expected = {{kEeprom, Direction::write, {}, Status::busBusy},
                                                    {kEeprom, Direction::read, {}, Status::busBusy}};
  // The refused transfer comes first because the held one ends later. Here both segments are
  // logged, each as busBusy, unlike a transfer that stops at an unanswered address.
  EXPECT_EQ(log[0].segments, expected);
  EXPECT_EQ(log[1].segments.at(1).status, Status::ok);
}

}  // namespace
