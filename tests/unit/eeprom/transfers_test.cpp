// Eprix's transfer layer (i2c_openDevice, writeByte, readBlock, writeBlock) through the board's I2C1:,
// checked against the exact segments on the bus and the exact lines on the debug channel.
#include <string>

#include "eeprom_board.h"
#include "eprix.h"

// Chooses the request code that the driver in test_refusing_i2c.dll turns down; the two
// RefusingBusDriverTest cases call it before running the routines.
extern "C" void refuseI2cRequest(DWORD code);

namespace eeprom_test {
namespace {

using i2c::Clock;
using i2c::Status;
using namespace std::chrono_literals;

// The driver's 10 ms wait after a write, less what a coarse sleep may round away.
constexpr auto kWriteWait = 9ms;
constexpr auto kLongCycle = 200ms;  // outlasts the driver's wait, so the part is still busy after it

using Bytes = std::vector<std::uint8_t>;

// Each transfer routine, with what it writes on the debug channel when opening the connection fails,
// when the transfer request fails, and when the part does not acknowledge.
struct Routine {
  const char* name;
  int (*call)();
  // The value the routine returns on failure: FALSE for writeByte and readBlock, but -1 for
  // writeBlock, so one check of the return value serves all three.
  int failure;
  // Only the routine's own lines; the tests put whatever the open or the driver prints in front of
  // them.
  const char* openFailed;
  const char* transferFailed;
  const char* notAcknowledged;
};

// The texts are compared byte for byte, so the differences between routines matter: writeByte adds
// a second line to its open and acknowledge failures, and writeBlock prints nothing at all when
// the part does not acknowledge.
const Routine kRoutines[] = {
    {"writeByte", [] { return int{writeByte(0x10, 1)}; }, FALSE,
     "i2c_openDevice (writeByte) failed\r\nwritebyte returning error\r\n", "writebyte returning error\r\n",
     "iResult was != I2C_NO_ERROR!\r\nwritebyte returning error\r\n"},
    {"readBlock",
     [] {
       BYTE buffer[4];
       DWORD got = 0;
       return int{readBlock(0x10, buffer, 4, &got)};
     },
     FALSE, "i2c_openDevice (readBlock) failed\r\n", "i2c read failed\r\n", "Error receiving Data from EEPROM\r\n"},
    {"writeBlock",
     [] {
       const BYTE data[4] = {};
       return writeBlock(0x20, data, 4);
     },
     -1, "i2c_openDevice writeBlock failed\r\n", "I2C_IOCTL_TRANSFER failed!\r\n", ""},
};

class TransfersTest : public EepromBoard {};

TEST_F(TransfersTest, WriteByteSendsTheWordAddressAndValueThenWaits) {
  ASSERT_TRUE(writeByte(0x0ABC, 0x5A));
  // Taken before the log is read, so that the time spent on the check does not count towards the
  // wait.
  const auto returned = Clock::now();
  const std::vector<i2c::LoggedTransfer> log = bus().takeLog();
  // One segment carries the address, high byte first, and then the value: 0x0ABC goes out as 0x0A,
  // 0xBC.
  EXPECT_EQ(segmentsOf(log), (Transfers{{sent({0x0A, 0xBC, 0x5A})}}));
  EXPECT_GE(returned - log.at(0).end, kWriteWait);
  // FALSE here means there was no open connection left to close, which shows that writeByte closed
  // its own.
  EXPECT_FALSE(i2c_closeDevice()) << "the connection is closed";
  EXPECT_EQ(contents(0x0ABC, 1), Bytes{0x5A});
  EXPECT_EQ(takeDebug(), "");
}

TEST_F(TransfersTest, ReadBlockIsOneRequestOfAddressAndRead) {
  const Bytes stored = pattern(16, 0x40);
  fill(0x123, stored);
  BYTE buffer[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(readBlock(0x123, buffer, 16, &got));
  EXPECT_EQ(got, 16u);
  EXPECT_EQ(Bytes(buffer, buffer + 16), stored);
  // Both segments stand in the same inner list, so an address write and a read sent as two
  // separate requests would not match.
  EXPECT_EQ(takeTransfers(), (Transfers{{sent({0x01, 0x23}), received(stored)}}));
  EXPECT_FALSE(i2c_closeDevice());
  EXPECT_EQ(bus().speed(), 400000u);
}

TEST_F(TransfersTest, ReadBlockPastTheEndOpensNothing) {
  bus().setSpeed(100000);  // opening the connection would set 400 kHz
  BYTE buffer[4] = {};
  DWORD got = 0;
  // EEPROM_SIZE is the first address beyond the part. The unchanged 100 kHz below shows that the
  // refusal comes before the connection is opened.
  EXPECT_FALSE(readBlock(EEPROM_SIZE, buffer, 4, &got));
  EXPECT_EQ(takeTransfers(), Transfers{});
  EXPECT_EQ(bus().speed(), 100000u);
  EXPECT_EQ(takeDebug(), "");
}

TEST_F(TransfersTest, WriteBlockSendsPageChunksEachFollowedByTheWait) {
  const Bytes data = pattern(33, 1);
  ASSERT_EQ(writeBlock(64, data.data(), 33), 1);
  const auto returned = Clock::now();
  const std::vector<i2c::LoggedTransfer> log = bus().takeLog();
  // 33 bytes make one chunk of 32 and one of 1. The first starts at 64 (0x0040), the second at 64
  // + 32 = 96 (0x0060), and each carries its own word address.
  const Transfers expected = {{sent(addressed(0x40, std::span(data).first(32)))}, {sent({0x00, 0x60, data[32]})}};
  EXPECT_EQ(segmentsOf(log), expected);
  // Must stop the test on a mismatch, because the lines below index both entries.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_GE(log[1].start - log[0].end, kWriteWait);
  EXPECT_GE(returned - log[1].end, kWriteWait);
  EXPECT_FALSE(i2c_closeDevice());
  EXPECT_EQ(contents(64, 33), data);
  EXPECT_EQ(takeDebug(), "");
}

TEST_F(TransfersTest, AFailedChunkEndsTheBlockAndKeepsTheChunksBefore) {
  // The part is still in the first chunk's write cycle when the second comes.
  hardware().setEepromWriteCycle(kLongCycle);
  const Bytes data = pattern(33, 1);
  EXPECT_EQ(writeBlock(64, data.data(), 33), -1);
  // The busy part refuses the second chunk at its device address, so that segment carries no
  // bytes, not even the word address.
  const Transfers expected = {{sent(addressed(0x40, std::span(data).first(32)))}, {sent({}, Status::noAcknowledge)}};
  EXPECT_EQ(takeTransfers(), expected);
  EXPECT_FALSE(i2c_closeDevice());
  EXPECT_EQ(takeDebug(), "");
  Bytes stored = data;
  // The last byte was never accepted and is expected to read 0xFF, while the 32 bytes before it
  // stay written.
  stored[32] = 0xFF;
  EXPECT_EQ(contents(64, 33), stored);
}

TEST_F(TransfersTest, ABusyPartFailsEachTransferWithItsMessage) {
  hardware().setEepromWriteCycle(kLongCycle);
  for (const Routine& routine : kRoutines) {
    SCOPED_TRACE(routine.name);
    // The previous routine left the part in its long write cycle; without this wait the raw write
    // below would itself go unacknowledged.
    ASSERT_TRUE(awaitWriteCycle(bus()));
    const Bytes busy = {0x77};
    ASSERT_EQ(writeRaw(bus(), 0x300, busy), Status::ok);
    // Drops the raw write from the log, so that only the routine's own transfer is compared.
    bus().takeLog();
    EXPECT_EQ(routine.call(), routine.failure);
    EXPECT_EQ(takeTransfers(), Transfers{{sent({}, Status::noAcknowledge)}});
    EXPECT_EQ(takeDebug(), routine.notAcknowledged);
    EXPECT_FALSE(i2c_closeDevice());
  }
}

class WithoutBusDriverTest : public EepromBoard {
 protected:
  // The minus sign before the key name deletes the whole key, which leaves no driver entry for
  // I2C1: to open.
  WithoutBusDriverTest() : EepromBoard("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\I2C]\n") {}
};

TEST_F(WithoutBusDriverTest, EveryTransferFailsAfterTheOpenMessage) {
  for (const Routine& routine : kRoutines) {
    SCOPED_TRACE(routine.name);
    EXPECT_EQ(routine.call(), routine.failure);
    // The open prints the first line for every routine; the routine's own message follows it.
    EXPECT_EQ(takeDebug(), std::string("eprix: error opening i2c devivce!!!\r\n") + routine.openFailed);
    EXPECT_FALSE(i2c_closeDevice()) << "the connection slot stays empty";
  }
  EXPECT_EQ(takeTransfers(), Transfers{});
}

class RefusingBusDriverTest : public EepromBoard {
 protected:
  RefusingBusDriverTest()
      : EepromBoard("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\I2C]\n\"Dll\"=\"test_refusing_i2c.dll\"\n") {}
  // Puts the refused code back to the first set-up request, so that a test's choice of
  // I2C_IOCTL_TRANSFER does not outlast it.
  ~RefusingBusDriverTest() override { refuseI2cRequest(I2C_IOCTL_SET_SPEED); }
};

TEST_F(RefusingBusDriverTest, AFailedFirstSetUpRequestClosesTheConnection) {
  refuseI2cRequest(I2C_IOCTL_SET_SPEED);
  for (const Routine& routine : kRoutines) {
    SCOPED_TRACE(routine.name);
    EXPECT_EQ(routine.call(), routine.failure);
    // The order is part of the check: the routine reports the failure first and the connection is
    // closed after that.
    EXPECT_EQ(takeDebug(), std::string("test i2c: open\r\ntest i2c: 0x2A2EF8 refused\r\n") + routine.openFailed +
                               "test i2c: close\r\n");
    EXPECT_FALSE(i2c_closeDevice());
  }
}

TEST_F(RefusingBusDriverTest, AFailedTransferRequestClosesTheConnection) {
  refuseI2cRequest(I2C_IOCTL_TRANSFER);
  // A full open makes three set-up requests, of which 0x2A2EF8 is the speed. All must be accepted
  // before the transfer, 0x2A2F04, is tried and refused.
  const std::string setUp =
      "test i2c: open\r\ntest i2c: 0x2A2EF8 accepted\r\ntest i2c: 0x2A2EE4 accepted\r\ntest i2c: 0x2A2EFC accepted\r\n"
      "test i2c: 0x2A2F04 refused\r\n";
  for (const Routine& routine : kRoutines) {
    SCOPED_TRACE(routine.name);
    EXPECT_EQ(routine.call(), routine.failure);
    EXPECT_EQ(takeDebug(), setUp + routine.transferFailed + "test i2c: close\r\n");
    EXPECT_FALSE(i2c_closeDevice());
  }
}

}  // namespace
}  // namespace eeprom_test
