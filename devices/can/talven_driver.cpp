// TALVEN on the CAN controller model: the stream entry points, per-file receive queues and filters.
#include "talven_driver.h"

#include <talven.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bus_context.h"
#include "entry_boundary.h"
#include "stream_driver.h"
#include "fine_timing.h"
#include "receive_backlog.h"
#include "stage_trace.h"
#include "talven_controller.h"

namespace {

using can::CanFrame;
using can::TalvenController;
using TxState = can::TalvenController::TxState;

// A fraction of a second of frames at 1 Mbit/s. While it is full, a file that is being read holds the bus
// (ReceiveBacklog); one that nobody reads drops what it cannot keep.
constexpr std::size_t kReceiveQueueFrames = 4096;
// The reserved word of CAN_TIMING: the driver's revision of the record.
constexpr WORD kTimingRevision = 0x0102;
// How long a new bit timing waits for the frames still queued to be sent at the old one.
constexpr DWORD kRetimingDrainMs = 5000;

// Buffers are copied in and out: the caller's need not be aligned for the record.
template <class T>
std::optional<T> input(const BYTE* buffer, DWORD size) {
  if (!buffer || size != sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, buffer, sizeof(T));
  return value;
}

template <class T>
bool output(const T& value, BYTE* buffer, DWORD size, PDWORD returned) {
  if (!buffer || size != sizeof(T)) return false;
  std::memcpy(buffer, &value, sizeof(T));
  if (returned) *returned = sizeof(T);
  return true;
}

can::TimePoint deadlineAfter(DWORD milliseconds) {
  return can::Clock::now() + std::chrono::milliseconds(milliseconds);
}

bool passes(const CAN_FILTER& filter, const CanFrame& frame) {
  const DWORD extended = frame.extended, remote = frame.remote;
  return ((frame.id ^ filter.idValue) & filter.idMask) == 0 &&
         ((extended ^ filter.extendedValue) & filter.extendedMask) == 0 &&
         ((remote ^ filter.remoteValue) & filter.remoteMask) == 0;
}

// One open device file: like a socket, its own receive queue and filters.
class OpenFile {
 public:
  // `drained` is called when a full queue has room again.
  explicit OpenFile(std::function<void()> drained) : drained_(std::move(drained)) {}

  // From the receive interrupt: never blocks. False when the frame passed the filters but found no room.
  bool deliver(const CanFrame& frame) {
    {
      std::lock_guard held(mutex_);
      if (!admits(frame)) return true;
      if (!backlog_.admit(queue_.size())) return false;
      queue_.push_back(frame);
    }
    // Outside the lock: the read it wakes would run only to wait for it.
    arrived_.notify_one();
    return true;
  }

  std::optional<can::TimePoint> holdsUntil() {
    std::lock_guard held(mutex_);
    return backlog_.holdsUntil();
  }

  BOOL read(CAN_TRANSFER& transfer) {
    if (transfer.length > 0 && !transfer.data) return failWith(ERROR_INVALID_PARAMETER);
    std::unique_lock held(mutex_);
    const bool ready =
        arrived_.wait_until(held, deadlineAfter(transfer.timeout), [&] { return !queue_.empty() || released; });
    if (released) return failWith(ERROR_OPERATION_ABORTED);
    if (!ready) {
      transfer.result = CAN_ERR_TIMEOUT;
      return TRUE;
    }
    const CanFrame frame = queue_.front();
    queue_.pop_front();
    const bool drained = backlog_.taken(queue_.size());
    held.unlock();
    if (drained) drained_();
    const DWORD bytes = frame.remote ? 0 : frame.length;
    if (bytes > transfer.length) {
      transfer.result = CAN_ERR_INSUFFICIENT_SPACE;
      return TRUE;
    }
    if (bytes > 0) std::memcpy(transfer.data, frame.data.data(), bytes);  // a read of no data may have no buffer
    transfer.length = frame.length;
    transfer.id = frame.id;
    transfer.idLength = frame.extended ? 29 : 11;
    transfer.remote = frame.remote;
    transfer.result = 0;
    return TRUE;
  }

  void addFilter(DWORD handle, const CAN_FILTER& filter) {
    std::unique_lock held(mutex_);
    filters_.emplace_back(handle, filter);
    const bool drained = dropNotAdmitted();
    held.unlock();
    if (drained) drained_();
  }

  bool removeFilter(DWORD handle) {
    std::unique_lock held(mutex_);
    if (std::erase_if(filters_, [&](const auto& filter) { return filter.first == handle; }) == 0) return false;
    const bool drained = dropNotAdmitted();
    held.unlock();
    if (drained) drained_();
    return true;
  }

  // Ends the waits of blocked reads, for good: the file is being closed.
  void release() {
    std::lock_guard held(mutex_);
    released = true;
    arrived_.notify_all();
  }

  std::uint64_t dropped() {
    std::lock_guard held(mutex_);
    return backlog_.dropped();
  }

  std::atomic<bool> released{false};
  // A write's identifier past its length was reduced and said so: once per file, a stream passes 0x7FF often.
  std::atomic<bool> reducedIdSaid{false};

 private:
  const std::function<void()> drained_;
  // Any frame while no filter is installed.
  bool admits(const CanFrame& frame) const {
    return filters_.empty() || std::any_of(filters_.begin(), filters_.end(),
                                           [&](const auto& filter) { return passes(filter.second, frame); });
  }

  // A read gets only what the filters installed at that moment admit, also of the frames already queued.
  // True when that ends a hold on the bus.
  bool dropNotAdmitted() {
    return std::erase_if(queue_, [&](const CanFrame& frame) { return !admits(frame); }) > 0 &&
           backlog_.taken(queue_.size());
  }

  std::mutex mutex_;
  ce::clock::Condition arrived_;
  std::deque<CanFrame> queue_;
  can::ReceiveBacklog backlog_{kReceiveQueueFrames};
  std::vector<std::pair<DWORD, CAN_FILTER>> filters_;
};

// The controller's error state on the debug channel, as SocketCAN's drivers log theirs.
void reportState(can::ErrorState from, can::ErrorState to, std::uint32_t tec, std::uint32_t rec) {
  switch (to) {
    case can::ErrorState::busOff:
      NKDbgPrintfW(u"TALVEN: bus-off");
      break;
    case can::ErrorState::passive:
      NKDbgPrintfW(u"TALVEN: error passive (TEC %u, REC %u)", static_cast<DWORD>(tec), static_cast<DWORD>(rec));
      break;
    case can::ErrorState::active:
      if (from == can::ErrorState::busOff) {
        NKDbgPrintfW(u"TALVEN: restarted after bus-off");
      } else {
        NKDbgPrintfW(u"TALVEN: error active (TEC %u, REC %u)", static_cast<DWORD>(tec), static_cast<DWORD>(rec));
      }
      break;
  }
}

class Device {
 public:
  explicit Device(can::CanBus& bus)
      : bus_(bus),
        controller_(
            bus, [this](const CanFrame& frame) { return distribute(frame); },
            [this](std::optional<can::TimePoint> sendsAt) { transmitted(sendsAt); }, [this] { return holdsUntil(); },
            reportState) {}

  const can::CanBus& bus() const { return bus_; }

  std::shared_ptr<OpenFile> open() {
    auto file = std::make_shared<OpenFile>([this] { controller_.receiveDrained(); });
    std::lock_guard held(filesMutex_);
    files_.push_back(file);
    return file;
  }

  void close(const std::shared_ptr<OpenFile>& file) {
    {
      std::lock_guard held(filesMutex_);
      std::erase(files_, file);
    }
    if (const auto dropped = file->dropped()) {
      NKDbgPrintfW(u"TALVEN: a file dropped %u frames, its receive queue was full", static_cast<DWORD>(dropped));
    }
  }

  void release(OpenFile& file) {
    file.release();
    transmitted();
  }

  void releaseAll() {
    {
      std::lock_guard held(filesMutex_);
      for (const auto& file : files_) file->release();
    }
    transmitted();
  }

  BOOL ioControl(OpenFile& file, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned) {
    switch (code) {
      case TALVEN_IOCTL_WRITE:
      case TALVEN_IOCTL_READ: {
        auto transfer = input<CAN_TRANSFER>(in, inSize);
        if (!transfer) return failWith(ERROR_INVALID_PARAMETER);
        const BOOL done = code == TALVEN_IOCTL_WRITE ? write(*transfer, file) : file.read(*transfer);
        if (done) std::memcpy(in, &*transfer, sizeof(CAN_TRANSFER));
        return done;
      }
      case TALVEN_IOCTL_ENABLE_LOOPBACK:
      case TALVEN_IOCTL_DISABLE_LOOPBACK:
        controller_.setLoopback(code == TALVEN_IOCTL_ENABLE_LOOPBACK);
        return TRUE;
      case TALVEN_IOCTL_ENABLE_LOCAL_PRIO:
        controller_.enableLocalPriority();
        return TRUE;
      case TALVEN_IOCTL_GET_TIMING:
        return output(timingRecord(controller_.timing()), out, outSize, returned) || failWith(ERROR_INVALID_PARAMETER);
      case TALVEN_IOCTL_SET_TIMING: {
        const auto timing = input<CAN_TIMING>(in, inSize);
        if (!timing) return failWith(ERROR_INVALID_PARAMETER);
        drainTransmitter(file);
        const can::BitTiming set{timing->baseClock, timing->prescaler, timing->propagation,
                                 timing->phaseSeg1, timing->phaseSeg2, timing->rjw};
        if (!controller_.setTiming(set)) return failWith(ERROR_INVALID_PARAMETER);
        // Where an engineer sees what the bus will make of it: the sample point against the round trip.
        NKDbgPrintfW(u"TALVEN: bit timing %u bit/s, %S\r\n", static_cast<DWORD>(set.bitrate()),
                     can::describeTiming(set).c_str());
        return TRUE;
      }
      case TALVEN_IOCTL_GET_BITRATE:
        return output(controller_.timing().bitrate(), out, outSize, returned) || failWith(ERROR_INVALID_PARAMETER);
      case TALVEN_IOCTL_SET_BITRATE: {
        const auto requested = input<DWORD>(in, inSize);
        if (!requested || !out || outSize != sizeof(DWORD)) return failWith(ERROR_INVALID_PARAMETER);
        drainTransmitter(file);
        return output(controller_.setBitrate(*requested), out, outSize, returned);
      }
      case TALVEN_IOCTL_ADD_FILTER: {
        const auto filter = input<CAN_FILTER>(in, inSize);
        if (!filter || !out || outSize != sizeof(DWORD)) return failWith(ERROR_INVALID_PARAMETER);
        const DWORD handle = ++lastFilter_;
        file.addFilter(handle, *filter);
        return output(handle, out, outSize, returned);
      }
      case TALVEN_IOCTL_REMOVE_FILTER: {
        const auto handle = input<DWORD>(in, inSize);
        return (handle && file.removeFilter(*handle)) || failWith(ERROR_INVALID_PARAMETER);
      }
      default:
        return drivers::unknownRequest();
    }
  }

 private:
  static CAN_TIMING timingRecord(const can::BitTiming& timing) {
    return {timing.baseClock, timing.prescaler, timing.propagation, timing.phaseSeg1,
            timing.phaseSeg2, timing.rjw,       kTimingRevision};
  }

  BOOL write(CAN_TRANSFER& transfer, OpenFile& file) {
    ce::stages::mark(ce::stages::Step::writeEntered);
    const BOOL done = transmit(transfer, file);
    ce::stages::mark(ce::stages::Step::writeDone);
    return done;
  }

  BOOL transmit(CAN_TRANSFER& transfer, OpenFile& file) {
    // A frame the controller cannot send fails the request, so that no caller takes it for sent.
    if (transfer.length > can::kMaxDataLength || (transfer.idLength != 11 && transfer.idLength != 29))
      return failWith(ERROR_INVALID_PARAMETER);
    CanFrame frame;
    frame.extended = transfer.idLength == 29;
    // The identifier register keeps the bits of its length, as the remote-frame test relies on; the debug
    // channel says when that changed what the caller asked for.
    frame.id = transfer.id & (frame.extended ? can::kExtendedIdMask : can::kStandardIdMask);
    if (frame.id != transfer.id && !file.reducedIdSaid.exchange(true))
      NKDbgPrintfW(u"TALVEN: identifier 0x%X has more than %u bits; sent as 0x%X\r\n", transfer.id, transfer.idLength,
                   frame.id);
    frame.remote = transfer.remote != 0;
    frame.length = static_cast<std::uint8_t>(transfer.length);
    if (!frame.remote && frame.length > 0) {
      if (!transfer.data) return failWith(ERROR_INVALID_PARAMETER);
      std::memcpy(frame.data.data(), transfer.data, frame.length);
    }
    const auto ticket = controller_.load(frame, transfer.localPriority, transfer.timeout != 0);
    ce::stages::mark(ce::stages::Step::loaded);
    if (!ticket) {
      transfer.result = CAN_ERR_TX_OVERFLOW;
      return TRUE;
    }
    if (transfer.timeout == 0) {
      transfer.result = controller_.status(*ticket).state == TxState::sent ? 0 : CAN_ERR_PENDING;
      return TRUE;
    }
    switch (waitSent(*ticket, deadlineAfter(transfer.timeout), file.released, transfer.abortOnTimeout != 0)) {
      case TxWait::sent:
        transfer.result = 0;
        return TRUE;
      case TxWait::timedOut:
        transfer.result = CAN_ERR_TIMEOUT;
        return TRUE;
      case TxWait::released:
        break;
    }
    return failWith(ERROR_OPERATION_ABORTED);
  }

  // The controller takes a new bit timing with its transmitter idle, as in its reset mode: frames still
  // queued (those a test left for the peer) go first at the rate they were queued for, for as long as a
  // station takes them within kRetimingDrainMs; what is left then is withdrawn, and said so.
  void drainTransmitter(const OpenFile& file) {
    const can::TimePoint deadline = deadlineAfter(kRetimingDrainMs);
    for (;;) {
      const std::uint64_t seen = transmitEvents();
      if (controller_.queued() == 0 || file.released) return;
      if (can::Clock::now() >= deadline) {
        if (const int withdrawn = controller_.withdrawQueued())
          NKDbgPrintfW(u"TALVEN: %d queued frames not sent within %u ms withdrawn for a new bit timing\r\n", withdrawn,
                       kRetimingDrainMs);
        if (controller_.queued() == 0) return;  // else one is on the wire: wait for its end
      }
      std::unique_lock held(transmitMutex_);
      transmitChanged_.wait_until(held, std::max(deadline, can::Clock::now() + std::chrono::milliseconds(1)),
                                  [&] { return transmitEvents_ != seen || file.released; });
    }
  }

  enum class TxWait { sent, timedOut, released };

  // Waits until the frame is sent, `deadline` passes or the file is closed. A frame already on the wire
  // when time runs out is waited for: it can no longer be stopped. Otherwise with `withdraw` it is taken
  // out of its mailbox, never to be sent.
  TxWait waitSent(TalvenController::Ticket ticket, can::TimePoint deadline, const std::atomic<bool>& released,
                  bool withdraw) {
    for (;;) {
      const std::uint64_t seen = transmitEvents();
      const auto status = controller_.status(ticket);
      if (status.state == TxState::sent) {
        ce::stages::mark(ce::stages::Step::writerLearned);
        return TxWait::sent;
      }
      if (status.state == TxState::onWire) {
        // Its end is known: be there then, rather than wait for whoever runs the bus to say so.
        ce::clock::waitPreciselyUntil(status.end);
        continue;
      }
      const bool expired = can::Clock::now() >= deadline;
      if (expired || released) {
        // It may have gone on the wire since: then it is waited for.
        if (withdraw && !controller_.withdraw(ticket)) continue;
        return expired ? TxWait::timedOut : TxWait::released;
      }
      std::unique_lock held(transmitMutex_);
      transmitChanged_.wait_until(held, deadline, [&] { return transmitEvents_ != seen || released; });
    }
  }

  std::uint64_t transmitEvents() {
    std::lock_guard held(transmitMutex_);
    return transmitEvents_;
  }

  // The transmit interrupt, and a closing file: writers look again. A frame that went on the wire is
  // worth a look only once it has been sent (in virtual time nobody wakes before).
  void transmitted(std::optional<can::TimePoint> sendsAt = std::nullopt) {
    std::lock_guard held(transmitMutex_);
    ++transmitEvents_;
    if (sendsAt)
      transmitChanged_.bringForward(*sendsAt);
    else
      transmitChanged_.notify_all();
  }

  std::optional<can::TimePoint> holdsUntil() {
    std::lock_guard held(filesMutex_);
    std::optional<can::TimePoint> latest;
    for (const auto& file : files_) {
      const auto until = file->holdsUntil();
      if (until && (!latest || *until > *latest)) latest = until;
    }
    return latest;
  }

  bool distribute(const CanFrame& frame) {
    std::lock_guard held(filesMutex_);
    bool kept = true;
    for (const auto& file : files_) kept = file->deliver(frame) && kept;
    return kept;
  }

  std::mutex filesMutex_;
  std::mutex transmitMutex_;
  ce::clock::Condition transmitChanged_;
  std::uint64_t transmitEvents_ = 0;
  std::vector<std::shared_ptr<OpenFile>> files_;
  std::atomic<DWORD> lastFilter_{0};
  can::CanBus& bus_;
  TalvenController controller_;  // last: off the bus before the files go
};

struct Open {
  std::shared_ptr<Device> device;
  std::shared_ptr<OpenFile> file;
};

// The driver's state in this process: the controllers it drives, one per bus, and the files open on them.
struct Driver {
  std::mutex initMutex;
  drivers::ContextTable<Device> devices;
  drivers::ContextTable<Open> opens;
};

Driver& driver() {
  static Driver state;
  return state;
}

}  // namespace

extern "C" {

DWORD TLV_Init(LPCWSTR, LPCVOID busContext) try {
  auto* const bus = drivers::busPart<can::CanBus>(busContext);
  if (!bus) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return 0;
  }
  auto& state = driver();
  std::lock_guard held(state.initMutex);
  // A bus has one such controller: a second activation has nothing to drive.
  if (state.devices.anyOf([&](const Device& device) { return &device.bus() == bus; })) {
    SetLastError(ERROR_DEVICE_IN_USE);
    return 0;
  }
  return state.devices.insert(std::make_shared<Device>(*bus));
} catch (...) {
  failedAtBoundary(u"TALVEN");
  return 0;
}

BOOL TLV_Deinit(DWORD device) try {
  auto& state = driver();
  std::lock_guard held(state.initMutex);
  const auto removed = state.devices.remove(device);
  if (!removed) return failWith(ERROR_INVALID_HANDLE);
  removed->releaseAll();
  state.opens.removeIf([&](const Open& open) { return open.device == removed; });
  return TRUE;
} catch (...) {
  failedAtBoundary(u"TALVEN");
  return FALSE;
}

DWORD TLV_Open(DWORD device, DWORD, DWORD) try {
  auto& state = driver();
  const auto found = state.devices.find(device);
  if (!found) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return state.opens.insert(std::make_shared<Open>(Open{found, found->open()}));
} catch (...) {
  failedAtBoundary(u"TALVEN");
  return 0;
}

BOOL TLV_Close(DWORD open) try {
  const auto removed = driver().opens.remove(open);
  if (!removed) return failWith(ERROR_INVALID_HANDLE);
  removed->device->close(removed->file);
  return TRUE;
} catch (...) {
  failedAtBoundary(u"TALVEN");
  return FALSE;
}

BOOL TLV_PreClose(DWORD open) try {
  const auto found = driver().opens.find(open);
  if (!found) return failWith(ERROR_INVALID_HANDLE);
  found->device->release(*found->file);
  return TRUE;
} catch (...) {
  failedAtBoundary(u"TALVEN");
  return FALSE;
}

BOOL TLV_PreDeinit(DWORD device) try {
  const auto found = driver().devices.find(device);
  if (!found) return failWith(ERROR_INVALID_HANDLE);
  found->releaseAll();
  return TRUE;
} catch (...) {
  failedAtBoundary(u"TALVEN");
  return FALSE;
}

BOOL TLV_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned) try {
  const auto found = driver().opens.find(open);
  if (!found) return failWith(ERROR_INVALID_HANDLE);
  if (returned) *returned = 0;
  return found->device->ioControl(*found->file, code, in, inSize, out, outSize, returned);
} catch (...) {
  failedAtBoundary(u"TALVEN");
  return FALSE;
}

// Frames move through TALVEN_IOCTL_WRITE and TALVEN_IOCTL_READ only; the stream calls have no meaning.
DWORD TLV_Read(DWORD, LPVOID, DWORD) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return static_cast<DWORD>(-1);
}

DWORD TLV_Write(DWORD, LPCVOID, DWORD) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return static_cast<DWORD>(-1);
}

DWORD TLV_Seek(DWORD, LONG, WORD) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return static_cast<DWORD>(-1);
}

// The controller keeps its state across a power cycle of the board.
void TLV_PowerUp(DWORD) {}
void TLV_PowerDown(DWORD) {}

}  // extern "C"
