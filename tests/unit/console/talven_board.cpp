/*
 * Gives the console tests a board with the TALVEN driver registered, a device file of their own
 * and a second station on the bus. A TalvenBoard must exist and be activated before a DriverFile
 * can open tlv1:. Frames heard by the station pass through a queue guarded by a mutex, from its
 * receiver to Receive.
 */
#include "talven_board.h"

#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "can_wiring.h"

namespace console_test {
namespace {

std::string TalvenKey(const char* dll) {
  return std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven]\n\"Dll\"=\"") + dll +
         "\"\n\"Prefix\"=\"TLV\"\n\"Index\"=dword:1\n\"Flags\"=dword:4\n";
}

}  // namespace

TalvenBoard::TalvenBoard(const char* dll) : board_(TalvenKey(dll)) {}

void TalvenBoard::Activate() {
  ASSERT_NE(ActivateDeviceEx(u"\\Drivers\\BuiltIn\\talven", nullptr, 0, nullptr), nullptr);
}

std::size_t TalvenBoard::OpenFiles() {
  for (const board::DeviceListing& device : board_.board().devices().devices())
    if (device.name == u"TLV1:") return device.openFiles;
  return 0;
}

DriverFile::DriverFile()
    : file_(CreateFileW(u"tlv1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
  // An expectation, because googletest's fatal assertions cannot be used in a constructor. The
  // object then holds an invalid handle, which the destructor leaves alone.
  EXPECT_NE(file_, INVALID_HANDLE_VALUE);
}

DriverFile::~DriverFile() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

BOOL DriverFile::Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  return DeviceIoControl(file_, code, in, inSize, out, outSize, nullptr, nullptr);
}

CAN_TIMING DriverFile::Timing() {
  CAN_TIMING timing{};
  EXPECT_TRUE(Control(TALVEN_IOCTL_GET_TIMING, nullptr, 0, &timing, sizeof(timing)));
  return timing;
}

BusStation::BusStation(std::uint32_t bitrate)
    : station_(can::processBus(), bitrate, can::Listening::on, 64, [this](const can::CanFrame& frame, can::TimePoint) {
        std::lock_guard held(mutex_);
        frames_.push_back(frame);
        heard_.notify_all();
      }) {}

void BusStation::Send(const can::CanFrame& frame) {
  ASSERT_TRUE(station_.send(frame));
}

std::optional<can::CanFrame> BusStation::Receive(std::chrono::milliseconds limit) {
  std::unique_lock held(mutex_);
  // The condition is tested before waiting, so a frame queued earlier is returned at once, even
  // with a limit of 0.
  if (!heard_.wait_for(held, limit, [this] { return !frames_.empty(); })) return std::nullopt;
  const can::CanFrame frame = frames_.front();
  frames_.pop_front();
  return frame;
}

}  // namespace console_test
