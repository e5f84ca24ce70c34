// TALVEN as programs reach it: activated by the board's device manager, used through the platform's file
// calls, with a peer on the board's bus.
#include <talven.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "blocked_thread.h"
#include "board.h"
#include "board_clock.h"
#include "machine.h"
#include "heard_frames.h"
#include "request_handler.h"
#include "requests.h"
#include "session.h"
#include "test_board.h"

namespace can::testing {
namespace {

using namespace std::chrono_literals;

// Activates the driver for one test and puts a peer on the same bus. Members are built in the
// order declared: the board first, because peer_ needs its bus, and heard_ before peer_, which is
// given its receiver.
class TalvenOnTheBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = ActivateDeviceEx(u"\\Drivers\\BuiltIn\\talven", nullptr, 0, nullptr);
    ASSERT_NE(device_, nullptr);
  }
  // A test that deactivates the driver itself sets device_ to null, so that it is not deactivated
  // twice.
  void TearDown() override {
    if (device_) DeactivateDevice(device_);
  }

  HANDLE open() { return CreateFileW(u"tlv1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

  testsupport::TestBoard board_;
  HANDLE device_ = nullptr;
  HeardFrames heard_;
  // The peer runs at 500000 bit/s, the driver's rate after activation; at another rate it would
  // not acknowledge the frames written here.
  FifoStation peer_{board_.machine().canBus(), 500000, Listening::on, 16, heard_.receiver()};
};

// A transfer as every client sends it, 32-bit or not: the record's 32-bit form, 36 bytes with the pointer
// as the word 1, declared as 36 bytes long, and the data beside it.
TEST_F(TalvenOnTheBoard, AWriteInThe32BitFormIsCarriedOutWhateverTheBoardsPointers) {
  namespace call = ce::wire::call;
  auto session = board_.board().openSession(static_cast<DWORD>(getpid()));
  // Runs one request through the board's request handler and decodes the reply, which starts after
  // the first 4 bytes of the message. The fields are taken only if the reply's value is not zero,
  // so a failed request leaves them as they were.
  auto answer = [&](const auto& request, auto& fields) {
    board::RequestContext context{board_.board(), *session, {}};
    const std::string message = board::answerRequest(context, request.body());
    ce::wire::Reader in(std::string_view(message).substr(4));
    const ce::Reply reply = ce::wire::takeReply(in);
    if (reply.value) ce::wire::takeFields(in, fields);
    return reply;
  };
  ce::wire::NoFields none;
  const ce::Reply file =
      answer(ce::wire::request<call::CreateFile>({u"TLV1:", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0}), none);
  ASSERT_NE(file.value, 0u);
  // pointer, length 3, id 0x2AA, 11-bit identifier, data frame, timeout 1000 ms, no abort, result, then
  // the reserved and priority bytes
  const DWORD fields[] = {1, 3, 0x2AA, 11, 0, 1000, 0, 0xFFFFFFFF};
  // Eight 4-byte words make 32 bytes; the four zero bytes bring the record to 36.
  const std::string form = std::string(reinterpret_cast<const char*>(fields), sizeof fields) + std::string(4, '\0');
  ASSERT_EQ(form.size(), 36u);
  call::DeviceIoControl::Answer carried;
  // The record and its data travel as two separate pieces. The data's length is given explicitly,
  // since its last byte is zero and would otherwise end the string early.
  const ce::Reply written =
      answer(ce::wire::request<call::DeviceIoControl>(
                 {file.value, TALVEN_IOCTL_WRITE, 36, 0, {{form, std::string("\xFE\xFF\x00", 3)}, 2}}),
             carried);
  EXPECT_EQ(written.value, DWORD(TRUE)) << written.error;
  EXPECT_EQ(framesOf(heard_.frames()), std::vector{dataFrame(0x2AA, {0xFE, 0xFF, 0x00})});
  ASSERT_EQ(carried.pieces.count, 3u);
  EXPECT_EQ(carried.pieces.part[0].size(), 36u) << "the record comes back in the same form";
  session->end();
}

// Uses a board of its own rather than the fixture, whose SetUp would already have activated the
// driver.
TEST(TalvenAtBoot, IsNotLoaded) {
  testsupport::TestBoard board;
  EXPECT_EQ(CreateFileW(u"TLV1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST_F(TalvenOnTheBoard, FramesGoBothWaysThroughDeviceIoControl) {
  const HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  BYTE out[8] = {0xFE, 0xFF, 0x00};
  CAN_TRANSFER write{};
  write.data = out;
  write.length = 3;
  write.id = 0x2AA;
  write.idLength = 11;
  write.timeout = 1000;
  // The call's return value says that the request was carried out, write.result how the frame
  // fared; a test has to check both.
  ASSERT_TRUE(DeviceIoControl(file, TALVEN_IOCTL_WRITE, &write, sizeof write, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(write.result, 0);
  EXPECT_EQ(framesOf(heard_.frames()), std::vector{dataFrame(0x2AA, {0xFE, 0xFF, 0x00})});

  peer_.send(dataFrame(0x33, {1, 2}, true));
  BYTE in[8] = {};
  CAN_TRANSFER read{};
  read.data = in;
  // On entry the length is the room in the buffer, on return the length of the frame: 8 becomes 2.
  read.length = 8;
  read.timeout = 1000;
  ASSERT_TRUE(DeviceIoControl(file, TALVEN_IOCTL_READ, &read, sizeof read, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.id, 0x33u);
  EXPECT_EQ(read.idLength, 29u);
  EXPECT_EQ(read.remote, 0u);
  EXPECT_EQ(read.length, 2u);
  EXPECT_EQ(in[0], 1);
  EXPECT_EQ(in[1], 2);

  CAN_TIMING timing{};
  // Cleared first, so that the error read below must come from this call.
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(file, TALVEN_IOCTL_GET_TIMING, nullptr, 0, &timing, 8, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(file);
}

TEST_F(TalvenOnTheBoard, SettingsOutliveTheFileThatMadeThem) {
  const HANDLE setter = open();
  DWORD requested = 125000, reached = 0;
  ASSERT_TRUE(DeviceIoControl(setter, TALVEN_IOCTL_SET_BITRATE, &requested, sizeof requested, &reached, sizeof reached,
                              nullptr, nullptr));
  EXPECT_EQ(reached, 125000u);
  CloseHandle(setter);
  const HANDLE reader = open();
  DWORD bitrate = 0;
  ASSERT_TRUE(
      DeviceIoControl(reader, TALVEN_IOCTL_GET_BITRATE, nullptr, 0, &bitrate, sizeof bitrate, nullptr, nullptr));
  EXPECT_EQ(bitrate, 125000u);
  CloseHandle(reader);
}

TEST_F(TalvenOnTheBoard, DeactivationReleasesABlockedRead) {
  const HANDLE file = open();
  // Starts as TRUE, so that the check at the end holds only if the call itself returned FALSE.
  BOOL done = TRUE;
  std::atomic<pid_t> readerThread{0};
  std::thread reader([&] {
    const ce::clock::Participant takingPart;
    readerThread = testsupport::currentThreadId();
    BYTE in[8];
    CAN_TRANSFER read{};
    read.data = in;
    read.length = 8;
    // No frame is sent and the wait has no limit, so deactivation is what must end this read.
    read.timeout = INFINITE;
    done = DeviceIoControl(file, TALVEN_IOCTL_READ, &read, sizeof read, nullptr, 0, nullptr, nullptr);
  });
  while (!readerThread) std::this_thread::yield();
  // Without this wait the deactivation could overtake the read and the test would not cover a
  // blocked call.
  ASSERT_TRUE(testsupport::waitUntilBlocked(readerThread));
  ASSERT_TRUE(DeactivateDevice(device_));
  device_ = nullptr;
  // done is a plain variable written by the thread, so it may be read only after the join.
  reader.join();
  EXPECT_FALSE(done);
  CloseHandle(file);
}

}  // namespace
}  // namespace can::testing
