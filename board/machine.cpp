/*
 * Builds the board's hardware, connects the board to it and answers for it at run time. The
 * constructor goes from the clock to the buses to the board, then imports the extra registry text,
 * opens the door for stations, installs the process's port and loads the boot drivers. Afterwards
 * the board calls back through the functions it was given: busContext for a driver's hardware, the
 * status parts, canFault and canBusLoad. These work on the machine's own members, and those for
 * the CAN bus's state hold its lock meanwhile.
 */
#include "machine.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "board_dir.h"
#include "device_status.h"
#include "error_names.h"
#include "file_writes.h"
#include "text.h"

namespace board {

Machine::VirtualTime::VirtualTime(const std::filesystem::path& directory,
                                  std::optional<std::chrono::milliseconds> start)
    : marker(ce::boardFiles(directory).clockMarker) {
  // Without a virtual clock, a marker left by an earlier run must go, or programs that start would
  // take the clock for virtual.
  if (!start) {
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    return;
  }
  clock.emplace(*start);
  ce::clock::useVirtualClock(&*clock);
  // Before the machine's threads exist, so that they keep to the same CPU.
  const int current = sched_getcpu();
  placement.emplace();
  if (current >= 0 && ce::clock::keepToCpu(current)) cpu = current;
  if (!posix::replaceFile(marker, ce::virtualClockMarker(cpu))) {
    // errno is saved before further calls can change it, and the clock is uninstalled here because
    // the destructor does not run when the constructor throws.
    const int error = errno;
    ce::clock::useVirtualClock(nullptr);
    throw std::system_error(error, std::generic_category(), "cannot write " + marker.string());
  }
}

Machine::VirtualTime::~VirtualTime() {
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);
  if (clock) ce::clock::useVirtualClock(nullptr);
  if (placement) placement->restore();
}

// The initialisers follow the order of the members in the class, so the hardware exists before the
// board that uses it and, as destruction runs in reverse, outlives it.
Machine::Machine(MachineOptions options, const PortMaker& port)
    : clock_(options.directory, options.virtualClockStart),
      booting_(std::in_place),
      canBus_(options.busLengthMetres, options.loopDelay),
      i2c_(ce::boardFiles(options.directory).eepromImage),
      board_({options.directory, options.driverDirectory, kPlatformRegistry,
              [this](std::u16string_view name) { return busContext(name); }, statusParts(),
              [this](const ce::wire::call::Fault::Request& request) { return canFault(request); },
              [this] { return canBusLoad(); }}) {
  if (!options.extraRegistry.empty()) {
    const ImportResult imported = board_.registry().importText(options.extraRegistry);
    if (imported.status != ERROR_SUCCESS)
      throw std::runtime_error("extra registry, line " + std::to_string(imported.line) + ": " + imported.message);
  }
  canBus_.setPaced(options.paced, canBus_.lock());
  stations_.emplace(canBus_, options.directory);
  own_ = board_.openSession(static_cast<DWORD>(getpid()));
  ce::installPort(port ? port(own_) : own_);
  // A driver that fails does not stop the machine from starting; its activation is kept for
  // failedDriversStatus.
  for (BootActivation& activation : board_.loadBootDrivers())
    if (!activation.reply.value) failedDrivers_.push_back(std::move(activation));
  booting_.reset();
}

Machine::~Machine() {
  stop();
}

// Can be called more than once, as happens when the destructor follows an explicit call: the
// second time the members are already empty.
void Machine::stop() {
  stations_.reset();
  if (own_) own_->end();
  own_.reset();
  ce::installPort(nullptr);
}

std::vector<StatusPart> Machine::statusParts() {
  return {[this] { return clockStatus(); }, [this] { return failedDriversStatus(); },
          [this] {
            // The lock is a temporary that lasts to the end of the statement, so the bus stays
            // locked while the report is made and described.
            return StatusLines{can::describe(canBus_.report(canBus_.lock())), {}};
          },
          backlightStatus, usbFunctionStatus};
}

// What boardsim fault dominant --for takes at the most: an hour.
constexpr std::chrono::milliseconds kLongestShort{3600000};
// What boardsim fault drift takes at the most either way: a tenth (a station at the wrong bit rate is
// set with its bit rate).
constexpr std::int32_t kLargestDrift = 100000;

// The request's count means a different thing for each verb that uses it: how often to corrupt,
// the milliseconds to hold the bus dominant, or a signed drift. One lock covers the whole request.
FaultResult Machine::canFault(const ce::wire::call::Fault::Request& request) {
  using Fault = ce::wire::call::Fault;
  const std::string station(request.station);
  const auto held = canBus_.lock();
  const auto noStation = [&] {
    return FaultResult{false, "no station " + station + " on the bus (boardsim status names them)"};
  };
  switch (request.verb) {
    case Fault::unplug:
    case Fault::plug:
      if (!canBus_.unplug(station, request.verb == Fault::unplug, held)) return noStation();
      return {true, {}};
    case Fault::corrupt: {
      if (request.count == 0) return {false, "the count must be 1 or more"};
      if (request.every > 1) return {false, "a malformed request"};
      std::optional<std::uint32_t> bit;
      if (request.bit != Fault::kDefaultBit) bit = request.bit;
      if (!canBus_.corrupt({station, request.every == 1, request.count, bit}, held)) return noStation();
      return {true, {}};
    }
    case Fault::dominant:
      // The limit itself is allowed: 3600000 passes and 3600001 is refused, as is 0.
      if (request.count == 0 || request.count > kLongestShort.count()) return {false, "a malformed request"};
      canBus_.holdDominant(std::chrono::milliseconds(request.count), held);
      return {true, {}};
    case Fault::list: {
      std::string text;
      for (const std::string& fault : canBus_.report(held).faults) text += fault + "\n";
      return {true, text};
    }
    case Fault::clear:
      canBus_.clearFaults(held);
      return {true, {}};
    case Fault::drift:
      // The cast brings back the sign of the drift: a count of 0xFFFF3CB0 reads as -50000, which
      // lies within the limit of 100000 either way.
      if (static_cast<std::int32_t>(request.count) < -kLargestDrift ||
          static_cast<std::int32_t>(request.count) > kLargestDrift)
        return {false, "a malformed request"};
      if (!canBus_.drift(station, static_cast<std::int32_t>(request.count), held)) return noStation();
      return {true, {}};
  }
  return {false, "a malformed request"};
}

ce::wire::call::BusLoad::Answer Machine::canBusLoad() {
  // One lock covers advance and report, so that the time, the busy time and the counts belong to
  // the same moment.
  const auto held = canBus_.lock();
  // Every frame that has ended by now is counted, however late the bus thread is.
  canBus_.advance(held);
  const can::BusReport report = canBus_.report(held);
  std::uint64_t errorFrames = 0;
  for (const std::uint64_t count : report.errorFrames) errorFrames += count;
  return {static_cast<std::uint64_t>(report.at.time_since_epoch().count()),
          static_cast<std::uint64_t>(report.busy.total.count()), report.sent, errorFrames};
}

StatusLines Machine::clockStatus() const {
  if (!clock_.clock) return {"clock: real time\n", {}};
  const auto report = clock_.clock->report();
  char line[160];
  std::snprintf(line, sizeof line, "clock: virtual, at %.6f s (%d running, %zu waiting)\n",
                std::chrono::duration<double>(report.now.time_since_epoch()).count(), report.running, report.parked);
  return {line, {}};
}

StatusLines Machine::failedDriversStatus() const {
  std::string lines;
  for (const BootActivation& activation : failedDrivers_)
    lines += std::string(kDidNotStart) + "HKEY_LOCAL_MACHINE\\" + ce::utf16ToUtf8(activation.key) + " (" +
             win32ErrorName(activation.reply.error) + "; boardsim log says more)\n";
  return {lines, {}};
}

// Gives a raw pointer to a member, so its user must cast it back to the right type, can::CanBus or
// i2c::BoardI2c, and stop using it before the machine goes. Other names give null.
void* Machine::busContext(std::u16string_view name) {
  if (name == u"CAN") return &canBus_;
  if (name == u"I2C") return &i2c_;
  return nullptr;
}

}  // namespace board
