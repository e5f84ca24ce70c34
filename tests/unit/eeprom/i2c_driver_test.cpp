// The I2C bus driver I2C1: through the board's device manager: its set-up, its checks of a request, and
// segments that run in bus order and report each its own status.
#include "eeprom_board.h"

#include <i2c_requests.h>

namespace eeprom_test {
namespace {

using i2c::Status;

// Preset in status words: finding it afterwards shows that the driver wrote nothing there.
constexpr LONG kUntouched = 0x5EED;

// Opens the bus driver for each test and wraps its control requests. The bus is not set up until a
// test calls setUp, which is not GoogleTest's SetUp hook, so a test can also begin with a bare
// driver.
class BusDriverTest : public EepromBoard {
 protected:
  // The base class has booted the board by now, so the device name exists. A failed open shows as
  // INVALID_HANDLE_VALUE, which the first test checks.
  BusDriverTest() : file_(CreateFileW(u"I2C1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  // Runs before the base destructor, so the handle is closed while the board still exists.
  ~BusDriverTest() override { CloseHandle(file_); }

  BOOL request(DWORD code, void* in, DWORD inSize) {
    return DeviceIoControl(file_, code, in, inSize, nullptr, 0, nullptr, nullptr);
  }
  BOOL setSpeed(DWORD hz) { return request(I2C_IOCTL_SET_SPEED, &hz, sizeof hz); }
  void setUp() {
    BYTE mode = 0x20;
    // The highest speed the driver takes; 400001 is refused in SetUpRequestsCheckTheirInput.
    ASSERT_TRUE(setSpeed(400000));
    ASSERT_TRUE(request(I2C_IOCTL_SETUP_BUS, nullptr, 0));
    ASSERT_TRUE(request(I2C_IOCTL_SETUP_BYTE, &mode, 1));
  }
  BOOL transfer(I2C_SEGMENT* segments, LONG count) {
    // The request can live on the stack because the call is made without an OVERLAPPED and is over
    // when it returns.
    I2C_TRANSFER_REQUEST transfer{segments, count};
    return request(I2C_IOCTL_TRANSFER, &transfer, sizeof transfer);
  }

  HANDLE file_;
};

I2C_SEGMENT segment(BYTE address, BYTE direction, BYTE* buffer, WORD count, LONG* status) {
  return {address, direction, 0, buffer, count, 0, status};
}

TEST_F(BusDriverTest, ATransferBeforeSetUpFails) {
  ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  BYTE address[2] = {};
  LONG status = kUntouched;
  I2C_SEGMENT write = segment(0x50, I2C_DIR_WRITE, address, 2, &status);
  EXPECT_FALSE(transfer(&write, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  // Repeats the same write after one of the three set-up steps, which must not be enough.
  ASSERT_TRUE(setSpeed(400000));
  EXPECT_FALSE(transfer(&write, 1)) << "the speed alone does not set the bus up";
  EXPECT_EQ(status, kUntouched);
  EXPECT_EQ(takeTransfers(), Transfers{});
}

TEST_F(BusDriverTest, AMalformedRequestFailsWithoutTouchingTheBus) {
  setUp();
  struct Case {
    const char* name;
    // Breaks one thing in a request that is otherwise a valid address write and read.
    void (*spoil)(I2C_TRANSFER_REQUEST& request, I2C_SEGMENT* segments);
  };
  const Case cases[] = {
      {"no segments", [](I2C_TRANSFER_REQUEST& r, I2C_SEGMENT*) { r.segmentCount = 0; }},
      {"a negative count", [](I2C_TRANSFER_REQUEST& r, I2C_SEGMENT*) { r.segmentCount = -1; }},
      {"too many segments", [](I2C_TRANSFER_REQUEST& r, I2C_SEGMENT*) { r.segmentCount = I2C_MAX_SEGMENTS + 1; }},
      {"a null segment list", [](I2C_TRANSFER_REQUEST& r, I2C_SEGMENT*) { r.segments = nullptr; }},
      {"a null buffer", [](I2C_TRANSFER_REQUEST&, I2C_SEGMENT* s) { s[1].buffer = nullptr; }},
      {"a null status word", [](I2C_TRANSFER_REQUEST&, I2C_SEGMENT* s) { s[1].status = nullptr; }},
      {"an unknown direction", [](I2C_TRANSFER_REQUEST&, I2C_SEGMENT* s) { s[0].direction = 3; }},
      {"an 8-bit address", [](I2C_TRANSFER_REQUEST&, I2C_SEGMENT* s) { s[0].address = 0xA0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE address[2] = {};
    BYTE bytes[4] = {};
    LONG status[2] = {kUntouched, kUntouched};
    // One element past the limit, so that the case with too many segments still counts elements
    // that exist. Those after the second are zero.
    I2C_SEGMENT segments[I2C_MAX_SEGMENTS + 1] = {segment(0x50, I2C_DIR_WRITE, address, 2, &status[0]),
                                                  segment(0x50, I2C_DIR_READ, bytes, 4, &status[1])};
    I2C_TRANSFER_REQUEST spoilt{segments, 2};
    c.spoil(spoilt, segments);
    EXPECT_FALSE(request(I2C_IOCTL_TRANSFER, &spoilt, sizeof spoilt));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Some cases spoil only the second segment. The first status must stay untouched there too,
    // which shows that the whole request is checked before any segment runs.
    EXPECT_EQ(status[0], kUntouched);
    EXPECT_EQ(status[1], kUntouched);
  }
  // Too short to hold a pointer and a count.
  BYTE shortRequest[4] = {};
  EXPECT_FALSE(request(I2C_IOCTL_TRANSFER, shortRequest, sizeof shortRequest));
  EXPECT_EQ(takeTransfers(), Transfers{});
}

TEST_F(BusDriverTest, SetUpRequestsCheckTheirInput) {
  struct Case {
    const char* name;
    DWORD code;
    DWORD value;
    DWORD size;
  };
  const Case cases[] = {
      {"speed 0", I2C_IOCTL_SET_SPEED, 0, 4},
      {"speed past fast mode", I2C_IOCTL_SET_SPEED, 400001, 4},
      {"speed in two bytes", I2C_IOCTL_SET_SPEED, 100000, 2},
      {"no mode byte", I2C_IOCTL_SETUP_BYTE, 0x20, 0},
      {"two mode bytes", I2C_IOCTL_SETUP_BYTE, 0x20, 2},
      {"an unknown request", I2C_IOCTL(3002), 0, 4},
  };
  // A known speed to start from: the check after the loop shows that no refused request changed
  // it.
  ASSERT_TRUE(setSpeed(100000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD value = c.value;
    EXPECT_FALSE(request(c.code, &value, c.size));
  }
  EXPECT_EQ(bus().speed(), 100000u);
}

TEST_F(BusDriverTest, SegmentsRunInOrderEachWithItsStatus) {
  setUp();
  // fill also clears the bus log, so the log compared below holds just the transfer under test.
  fill(0x10, std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3});
  BYTE address[2] = {0x00, 0x10};
  BYTE first[2] = {};
  BYTE second[1] = {};
  LONG status[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  // The second read goes on from where the first stopped; then a device that is not there ends it.
  I2C_SEGMENT segments[] = {
      segment(0x50, I2C_DIR_WRITE, address, 2, &status[0]), segment(0x50, I2C_DIR_READ, first, 2, &status[1]),
      segment(0x50, I2C_DIR_READ, second, 1, &status[2]), segment(0x51, I2C_DIR_READ, second, 1, &status[3])};
  // The request as a whole succeeds although its last segment is not acknowledged; that failure
  // shows in status[3] alone.
  ASSERT_TRUE(transfer(segments, 4));
  EXPECT_EQ(status[0], I2C_NO_ERROR);
  EXPECT_EQ(status[1], I2C_NO_ERROR);
  EXPECT_EQ(status[2], I2C_NO_ERROR);
  EXPECT_EQ(status[3], I2C_ERROR_NO_ACK);
  EXPECT_EQ(first[0], 0xA1);
  EXPECT_EQ(first[1], 0xA2);
  EXPECT_EQ(second[0], 0xA3);
  // One transfer with four segments, not four transfers. The unanswered segment is logged without
  // bytes.
  const Transfers expected = {{sent({0x00, 0x10}),
                               received({0xA1, 0xA2}),
                               received({0xA3}),
                               {0x51, i2c::Direction::read, {}, Status::noAcknowledge}}};
  EXPECT_EQ(takeTransfers(), expected);
}

TEST_F(BusDriverTest, TheSpeedSetTimesTheBus) {
  setUp();
  for (const DWORD hz : {100000u, 400000u}) {
    SCOPED_TRACE(hz);
    ASSERT_TRUE(setSpeed(hz));
    BYTE address[2] = {};
    BYTE bytes[100];
    // Shared by both segments, since this test looks at times and not at statuses.
    LONG status = kUntouched;
    I2C_SEGMENT segments[] = {segment(0x50, I2C_DIR_WRITE, address, 2, &status),
                              segment(0x50, I2C_DIR_READ, bytes, sizeof bytes, &status)};
    const auto before = i2c::Clock::now();
    ASSERT_TRUE(transfer(segments, 2));
    // The address segment, the data segment and one stop. The bit count is the same in both
    // rounds, so 400000 Hz should take about a quarter of the time at 100000 Hz.
    const auto expected = i2c::bitsTime(i2c::segmentBits(2) + i2c::segmentBits(sizeof bytes) + i2c::kStopBits, hz);
    // Only a lower bound, because the host may add delays. The times in the log must match
    // exactly.
    EXPECT_GE(i2c::Clock::now() - before, expected);
    const std::vector<i2c::LoggedTransfer> log = bus().takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].end - log[0].start, expected);
  }
}

}  // namespace
}  // namespace eeprom_test
