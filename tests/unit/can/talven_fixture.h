// TALVEN driven through its entry points, as the device manager calls them, with peers on its bus.
#pragma once

#include <gtest/gtest.h>
#include <talven.h>

#include <algorithm>
#include <array>
#include <vector>

#include "can_bus.h"
#include "fifo_station.h"
#include "heard_frames.h"
#include "talven_driver.h"

namespace can::testing {

// Peers join at this rate unless a test names another, so one that talks to a controller moved to
// a new rate has to be given that rate.
inline constexpr std::uint32_t kPowerUpBitrate = 500000;

// A station on the test's bus that hears what the controller sends.
struct Peer {
  explicit Peer(CanBus& bus, std::uint32_t bitrate = kPowerUpBitrate, Listening listening = Listening::on)
      : station(bus, bitrate, listening, 64, heard.receiver()) {}
  // Declared before the station, which takes its receiver during construction and is destroyed
  // first, so the receiver's target outlives the station that calls it.
  HeardFrames heard;
  FifoStation station;
};

struct Received {
  // Starts nonzero, so a result that was not filled in cannot pass for success; the frame means
  // something only when this is 0.
  LONG result = 1;
  CanFrame frame;
};

// One open context of the driver, closed in the driver's two steps, PreClose before Close. Copying
// is forbidden because a second owner would close the same context again.
class DeviceFile {
 public:
  explicit DeviceFile(DWORD device) : open_(TLV_Open(device, GENERIC_READ | GENERIC_WRITE, 0)) { EXPECT_NE(open_, 0u); }
  ~DeviceFile() {
    TLV_PreClose(open_);
    TLV_Close(open_);
  }
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  DWORD context() const { return open_; }

  BOOL ioControl(DWORD code, void* in = nullptr, DWORD inSize = 0, void* out = nullptr, DWORD outSize = 0) {
    return TLV_IOControl(open_, code, static_cast<PBYTE>(in), inSize, static_cast<PBYTE>(out), outSize, nullptr);
  }

  // The record of a write of `frame`; `data` must outlive it.
  static CAN_TRANSFER writeRecord(const CanFrame& frame, BYTE* data, DWORD timeout, DWORD abort,
                                  BYTE localPriority = 0) {
    // A remote frame keeps its length but gets a null data pointer, since it asks for bytes and
    // carries none. Otherwise the record points into the caller's buffer, which needs room for the
    // frame's length.
    CAN_TRANSFER transfer{};
    std::copy_n(frame.data.begin(), frame.length, data);
    transfer.data = frame.remote ? nullptr : data;
    transfer.length = frame.length;
    transfer.id = frame.id;
    transfer.idLength = frame.extended ? 29 : 11;
    transfer.remote = frame.remote;
    transfer.timeout = timeout;
    transfer.abortOnTimeout = abort;
    transfer.localPriority = localPriority;
    return transfer;
  }

  // The control call is expected to succeed even when the frame is not sent: the outcome comes
  // back in the record, which the driver updates in place through the input buffer.
  LONG write(const CanFrame& frame, DWORD timeout = 1000, DWORD abort = 1, BYTE localPriority = 0) {
    std::array<BYTE, 8> data{};
    CAN_TRANSFER transfer = writeRecord(frame, data.data(), timeout, abort, localPriority);
    EXPECT_TRUE(ioControl(TALVEN_IOCTL_WRITE, &transfer, sizeof transfer));
    return transfer.result;
  }

  // The length goes in as the buffer's capacity and comes back as the frame's length. The buffer
  // behind it holds 8 bytes, whatever capacity is claimed.
  Received read(DWORD capacity = 8, DWORD timeout = 1000) {
    std::array<BYTE, 8> data{};
    CAN_TRANSFER transfer{};
    transfer.data = data.data();
    transfer.length = capacity;
    transfer.timeout = timeout;
    EXPECT_TRUE(ioControl(TALVEN_IOCTL_READ, &transfer, sizeof transfer));
    Received got{transfer.result, {}};
    if (transfer.result == 0) {
      got.frame.id = transfer.id;
      got.frame.extended = transfer.idLength == 29;
      got.frame.remote = transfer.remote != 0;
      got.frame.length = static_cast<std::uint8_t>(transfer.length);
      if (!got.frame.remote) std::copy_n(data.begin(), transfer.length, got.frame.data.begin());
    }
    return got;
  }

  // Everything waiting in the file's queue.
  std::vector<CanFrame> drain() {
    std::vector<CanFrame> frames;
    // A zero timeout makes each read return at once; the first nonzero result ends the loop,
    // whatever its reason.
    for (Received got = read(8, 0); got.result == 0; got = read(8, 0)) frames.push_back(got.frame);
    return frames;
  }

  DWORD addFilter(CAN_FILTER filter) {
    DWORD handle = 0;
    EXPECT_TRUE(ioControl(TALVEN_IOCTL_ADD_FILTER, &filter, sizeof filter, &handle, sizeof handle));
    return handle;
  }

  // The reached rate can differ from the requested one: with 12 quanta per bit at 24000000 Hz,
  // asking for 300000 gives 2000000 / 7 = 285714.
  DWORD setBitrate(DWORD requested) {
    DWORD reached = 0;
    EXPECT_TRUE(ioControl(TALVEN_IOCTL_SET_BITRATE, &requested, sizeof requested, &reached, sizeof reached));
    return reached;
  }

  CAN_TIMING timing() {
    CAN_TIMING timing{};
    EXPECT_TRUE(ioControl(TALVEN_IOCTL_GET_TIMING, nullptr, 0, &timing, sizeof timing));
    return timing;
  }

 private:
  DWORD open_;
};

// Each test gets a fresh bus and device. Files and peers local to a test body are gone before
// TearDown deinitialises the device, and the bus, being a member, goes after that.
class TalvenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = TLV_Init(u"Drivers\\Active\\01", &bus_);
    ASSERT_NE(device_, 0u);
  }
  void TearDown() override {
    TLV_PreDeinit(device_);
    TLV_Deinit(device_);
  }

  CanBus bus_;  // the controller's, as the machine would give it
  DWORD device_ = 0;
};

}  // namespace can::testing
