// Feeds arbitrary bytes to the board's request decoder, as a hostile client could, with a file of its
// session open on every driver's device.
#include <talven.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "board.h"
#include "fuzz_board.h"
#include "request_handler.h"
#include "requests.h"
#include "session.h"

namespace {

// The 32-bit form's time limit of a TALVEN transfer, past its pointer's word.
constexpr size_t kTimeoutOnWire = CAN_TARGET_OFFSET(timeout);
// TALVEN's transfers wait up to their time limit by design; longer ones only slow the run.
constexpr DWORD kMostWait = 10;

// Inputs that block or take the fuzzer's board apart by design: waiting on an event, loading or unloading
// a driver, closing one of the board's files, a TALVEN transfer that may wait long, and loopback off (a
// write then waits for an acknowledgement that no station gives).
bool waitsOrUnloads(const fuzzing::FuzzBoard& board, std::string_view input) {
  ce::wire::Reader in(input);
  const auto op = static_cast<ce::wire::Op>(in.u32());
  using ce::wire::Op;
  if (op == Op::WaitEvent || op == Op::ActivateDevice || op == Op::DeactivateDevice) return true;
  if (op == Op::CloseObject) {
    ce::wire::call::CloseObject::Request request;
    ce::wire::takeFields(in, request);
    return board.holds(request.object);
  }
  if (op != Op::DeviceIoControl) return false;
  ce::wire::call::DeviceIoControl::Request request;
  ce::wire::takeFields(in, request);
  if (!in.ok()) return false;
  if (request.code == TALVEN_IOCTL_DISABLE_LOOPBACK) return true;
  if (request.code != TALVEN_IOCTL_WRITE && request.code != TALVEN_IOCTL_READ) return false;
  const std::string_view record = request.input.count ? request.input.part[0] : std::string_view{};
  if (record.size() < kTimeoutOnWire + sizeof(DWORD)) return false;
  DWORD timeout;
  std::memcpy(&timeout, record.data() + kTimeoutOnWire, sizeof timeout);
  return timeout > kMostWait;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static fuzzing::FuzzBoard fuzz;
  if (waitsOrUnloads(fuzz, input)) return -1;
  board::RequestContext context{fuzz.board(), fuzz.session(), {}};
  board::answerRequest(context, input);
  return 0;
}
