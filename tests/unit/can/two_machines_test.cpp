// Two machines in one process: each driver drives the hardware of the machine that activated it.
#include <talven.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "board.h"
#include "heard_frames.h"
#include "machine.h"
#include "test_board.h"

namespace can::testing {
namespace {

// TLV1: of one machine, reached through its own device manager.
class TalvenOn {
 public:
  explicit TalvenOn(board::Board& board) : devices_(board.devices()) {
    const ce::Reply activated = devices_.activate(u"\\Drivers\\BuiltIn\\talven", 0);
    EXPECT_NE(activated.value, 0u) << "error " << activated.error;
    DWORD error = 0;
    file_ = devices_.open(u"TLV1:", GENERIC_READ | GENERIC_WRITE, 0, error);
    EXPECT_NE(file_, nullptr) << "error " << error;
  }
  ~TalvenOn() {
    if (file_) devices_.close(*file_);
  }

  LONG write(std::uint32_t id, BYTE byte) {
    BYTE data[8] = {byte};
    CAN_TRANSFER transfer{};
    transfer.data = data;
    transfer.length = 1;
    transfer.id = id;
    transfer.idLength = 11;
    transfer.timeout = 1000;
    const ce::Reply done = devices_.ioControl(*file_, TALVEN_IOCTL_WRITE, &transfer, sizeof transfer, nullptr, 0);
    EXPECT_EQ(done.value, DWORD(TRUE)) << "error " << done.error;
    return transfer.result;
  }

 private:
  board::DeviceManager& devices_;
  std::shared_ptr<board::OpenFile> file_;
};

// The drivers without hardware of the machine's keep one device per process, as Eprix keeps its one
// device context: the second machine runs without them.
constexpr char kOnlyHardwareDrivers[] =
    "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\EEPROM]\n\n[-HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\UsbFn]\n\n"
    "[-HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Backlight]\n";

TEST(TwoMachines, EachDriverDrivesItsOwnMachinesHardware) {
  testsupport::TestBoard first({}, testsupport::BoardTime::realTime),
      second(kOnlyHardwareDrivers, testsupport::BoardTime::realTime);
  for (testsupport::TestBoard* board : {&first, &second}) {
    EXPECT_TRUE(board->machine().failedDrivers().empty()) << "the I2C bus driver runs on each machine's bus";
    EXPECT_TRUE(std::filesystem::exists(board->directory() / "eeprom.img")) << "each EEPROM has its own image";
  }
  HeardFrames heardFirst, heardSecond;
  FifoStation peerFirst(first.machine().canBus(), 500000, Listening::on, 16, heardFirst.receiver());
  FifoStation peerSecond(second.machine().canBus(), 500000, Listening::on, 16, heardSecond.receiver());
  TalvenOn onFirst(first.board()), onSecond(second.board());

  EXPECT_EQ(onFirst.write(0x101, 1), 0);
  EXPECT_EQ(onSecond.write(0x202, 2), 0);
  EXPECT_EQ(framesOf(heardFirst.waitFor(1)), std::vector{dataFrame(0x101, {1})});
  EXPECT_EQ(framesOf(heardSecond.waitFor(1)), std::vector{dataFrame(0x202, {2})});
}

}  // namespace
}  // namespace can::testing
