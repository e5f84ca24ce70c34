// The board as one machine: its hardware (the CAN bus with the door for outside stations, the I2C bus
// with the EEPROM's image, the clock) and the board that drives it. `boardsim serve` and the test
// fixtures build it; each driver gets its part of the hardware as its Init's bus context, named by the
// "Bus" value of its registry key ("CAN", "I2C"). Nothing of it is process-wide but the clock and the
// port that the process's own platform calls use, so two machines can share a test process.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "board_clock.h"
#include "board_i2c.h"
#include "board_port.h"
#include "can_bus.h"
#include "station_server.h"

namespace board {

struct MachineOptions {
  std::filesystem::path directory;        // the board's directory
  std::filesystem::path driverDirectory;  // the only folder driver libraries are loaded from
  std::string extraRegistry;              // .reg text imported over the defaults before the drivers boot
  // A virtual clock that starts there; without, the board keeps real time.
  std::optional<std::chrono::milliseconds> virtualClockStart;
  bool paced = true;  // unpaced, frames take no bus time: what remains is the software's own cost
  double busLengthMetres = can::kDefaultBusLengthMetres;
  std::chrono::nanoseconds loopDelay = can::kDefaultLoopDelay;  // every station's transceiver
};

// Begins the status line of a boot driver that failed, which `boardsim start` looks for.
inline constexpr std::string_view kDidNotStart = "did not start: ";

class Machine {
 public:
  // Makes the process's own session on the board (its port, made by `port` when given, is installed for
  // the process before the drivers boot) and loads the boot drivers. Throws std::system_error when the
  // hardware cannot be set up, std::runtime_error when extraRegistry does not import.
  using PortMaker = std::function<std::shared_ptr<ce::BoardPort>(std::shared_ptr<Session>)>;
  explicit Machine(MachineOptions options, const PortMaker& port = nullptr);
  // stop(), then unloads the drivers before the hardware goes.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Closes the door for outside stations, ends the process's own session and uninstalls its port.
  void stop();

  Board& board() { return board_; }
  // The process's own session, whose port its platform calls use.
  Session& session() { return *own_; }
  can::CanBus& canBus() { return canBus_; }
  i2c::BoardI2c& i2c() { return i2c_; }
  // The boot drivers whose activation failed.
  const std::vector<BootActivation>& failedDrivers() const { return failedDrivers_; }

 private:
  // Installed first and gone last: every part of the machine follows it. Its marker in the board's
  // directory tells the programs that start; throws std::system_error when it cannot be written.
  struct VirtualTime {
    VirtualTime(const std::filesystem::path& directory, std::optional<std::chrono::milliseconds> start);
    ~VirtualTime();
    const std::filesystem::path marker;
    std::optional<ce::clock::VirtualClock> clock;
    std::optional<int> cpu;
    // The process's threads as they were before they kept to the board's CPU, given back when it goes.
    std::optional<ce::clock::ThreadPlacement> placement;
  };

  void* busContext(std::u16string_view name);
  // What `boardsim status` shows after the board's own lines: the clock, the boot drivers that failed,
  // the CAN bus, then the devices that say it themselves.
  std::vector<StatusPart> statusParts();
  StatusLines clockStatus() const;
  FaultResult canFault(const ce::wire::call::Fault::Request& request);
  ce::wire::call::BusLoad::Answer canBusLoad();
  StatusLines failedDriversStatus() const;

  VirtualTime clock_;
  std::optional<ce::clock::Participant> booting_;  // the clock stands still while the machine is built
  can::CanBus canBus_;
  i2c::BoardI2c i2c_;
  Board board_;
  std::optional<can::StationServer> stations_;
  std::shared_ptr<Session> own_;
  std::vector<BootActivation> failedDrivers_;
};

}  // namespace board
