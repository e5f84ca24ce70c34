// The I2C bus driver, I2C1:: the board's controller with the EEPROM on its bus. Each open connection is
// set up (speed, bus, mode byte) before it may transfer; a transfer runs its segments in bus order and
// writes each segment's status word. The controller takes one transfer at a time and serves no lock of
// its own, so callers that share it keep their transfers apart themselves.
#include <i2c_requests.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <memory>
#include <mutex>
#include <vector>

#include "board_i2c.h"
#include "bus_context.h"
#include "entry_boundary.h"
#include "stream_driver.h"

namespace {

static_assert(I2C_NO_ERROR == static_cast<LONG>(i2c::Status::ok) &&
                  I2C_ERROR_NO_ACK == static_cast<LONG>(i2c::Status::noAcknowledge) &&
                  I2C_ERROR_BUS_BUSY == static_cast<LONG>(i2c::Status::busBusy),
              "status words are the bus model's results");
static_assert(I2C_DIR_WRITE == static_cast<int>(i2c::Direction::write) &&
                  I2C_DIR_READ == static_cast<int>(i2c::Direction::read),
              "directions are the bus model's");

constexpr DWORD kFastModeHz = 400000;

struct Controller {
  i2c::BoardI2c& hardware;
};

struct Connection {
  DWORD device = 0;
  std::shared_ptr<Controller> controller;
  bool ready = false;  // I2C_IOCTL_SETUP_BUS done, under the driver's lock
};

// The controllers this driver runs, one per I2C bus, and the connections open on them.
struct Driver {
  std::mutex lock;
  drivers::ContextTable<Controller> devices;
  drivers::ContextTable<Connection> connections;
};

// In the library's own data, so that unloading the library frees it: a heap copy would be lost with
// the library's pointer to it, and a reload would make another.
Driver& driver() {
  static Driver state;
  return state;
}

BOOL setSpeed(i2c::BoardI2c& hardware, const BYTE* in, DWORD inSize) {
  DWORD hz;
  if (!in || inSize != sizeof hz) return failWith(ERROR_INVALID_PARAMETER);
  std::memcpy(&hz, in, sizeof hz);
  // The controller runs standard and fast mode.
  if (hz == 0 || hz > kFastModeHz) return failWith(ERROR_INVALID_PARAMETER);
  hardware.bus().setSpeed(hz);
  return TRUE;
}

// The model's controller has the one mode, so the byte is only checked for form.
BOOL setupByte(const BYTE* in, DWORD inSize) {
  return in && inSize == 1 ? TRUE : failWith(ERROR_INVALID_PARAMETER);
}

BOOL transfer(i2c::BoardI2c& hardware, const BYTE* in, DWORD inSize) {
  I2C_TRANSFER_REQUEST request;
  if (!in || inSize != sizeof request) return failWith(ERROR_INVALID_PARAMETER);
  std::memcpy(&request, in, sizeof request);
  if (!request.segments || request.segmentCount < 1 || request.segmentCount > I2C_MAX_SEGMENTS)
    return failWith(ERROR_INVALID_PARAMETER);
  const std::span<const I2C_SEGMENT> segments(request.segments, static_cast<std::size_t>(request.segmentCount));
  std::vector<i2c::Operation> operations;
  for (const I2C_SEGMENT& segment : segments) {
    if (!segment.buffer || !segment.status || segment.address > 0x7F ||
        (segment.direction != I2C_DIR_WRITE && segment.direction != I2C_DIR_READ))
      return failWith(ERROR_INVALID_PARAMETER);
    operations.push_back({segment.address, static_cast<i2c::Direction>(segment.direction),
                          std::span(segment.buffer, segment.byteCount)});
  }
  try {
    hardware.bus().transfer(operations);
  } catch (const std::exception& error) {
    NKDbgPrintfW(u"i2c: %S\r\n", error.what());
    return failWith(ERROR_IO_DEVICE);
  }
  for (std::size_t i = 0; i < operations.size(); ++i) *segments[i].status = static_cast<LONG>(operations[i].status);
  return TRUE;
}

}  // namespace

extern "C" {

DWORD I2C_Init(LPCWSTR, LPCVOID busContext) try {
  auto* const hardware = drivers::busPart<i2c::BoardI2c>(busContext);
  if (!hardware) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return 0;
  }
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  // A bus has one controller.
  if (state.devices.anyOf([&](const Controller& controller) { return &controller.hardware == hardware; })) return 0;
  try {
    hardware->powerUp();
  } catch (const std::system_error& error) {
    // The device manager hands the reason on: an image of the wrong size is damaged, anything else a
    // fault of the host.
    NKDbgPrintfW(u"i2c: %S\r\n", error.what());
    SetLastError(error.code() == std::errc::invalid_argument ? ERROR_INVALID_DATA : ERROR_IO_DEVICE);
    return 0;
  }
  return state.devices.insert(std::make_shared<Controller>(Controller{*hardware}));
} catch (...) {
  failedAtBoundary(u"i2c");
  return 0;
}

BOOL I2C_Deinit(DWORD device) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  const auto removed = state.devices.remove(device);
  if (!removed) return TRUE;
  removed->hardware.powerDown();
  state.connections.removeIf([&](const Connection& connection) { return connection.device == device; });
  return TRUE;
} catch (...) {
  failedAtBoundary(u"i2c");
  return FALSE;
}

DWORD I2C_Open(DWORD device, DWORD, DWORD) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  auto controller = state.devices.find(device);
  if (!controller) return failWith(ERROR_INVALID_HANDLE);
  return state.connections.insert(std::make_shared<Connection>(Connection{device, std::move(controller)}));
} catch (...) {
  failedAtBoundary(u"i2c");
  return 0;
}

BOOL I2C_Close(DWORD open) try {
  Driver& state = driver();
  std::lock_guard guard(state.lock);
  return state.connections.remove(open) ? TRUE : failWith(ERROR_INVALID_HANDLE);
} catch (...) {
  failedAtBoundary(u"i2c");
  return FALSE;
}

BOOL I2C_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE, DWORD, PDWORD returned) try {
  if (returned) *returned = 0;
  Driver& state = driver();
  std::unique_lock guard(state.lock);
  const auto connection = state.connections.find(open);
  if (!connection) return failWith(ERROR_INVALID_HANDLE);
  i2c::BoardI2c& hardware = connection->controller->hardware;
  switch (code) {
    case I2C_IOCTL_SET_SPEED:
      return setSpeed(hardware, in, inSize);
    case I2C_IOCTL_SETUP_BUS:
      connection->ready = true;
      return TRUE;
    case I2C_IOCTL_SETUP_BYTE:
      return setupByte(in, inSize);
    case I2C_IOCTL_TRANSFER:
      if (!connection->ready) return failWith(ERROR_NOT_READY);
      // The bus, not this lock, decides what happens to transfers that meet.
      guard.unlock();
      return transfer(hardware, in, inSize);
    default:
      return drivers::unknownRequest();
  }
} catch (...) {
  failedAtBoundary(u"i2c");
  return FALSE;
}

}  // extern "C"
