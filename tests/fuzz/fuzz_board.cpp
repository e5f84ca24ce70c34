#include "fuzz_board.h"

#include <talven.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_dir.h"
#include "machine.h"
#include "session.h"
#include "text.h"

namespace fuzzing {
namespace {

[[noreturn]] void cannot(const std::string& what) {
  std::fprintf(stderr, "fuzz board: %s\n", what.c_str());
  std::_Exit(1);  // without the destructors of what the board has started
}

}  // namespace

FuzzBoard::FuzzBoard() {
  // Memory-backed when possible: registry changes are saved (and synced) on every request that makes one.
  const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  directory_ = base / ("board-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory_);
  ce::setBoardDirectory(directory_);
  board::MachineOptions options;
  options.directory = directory_;
  options.driverDirectory = CE_DRIVER_DIR;
  try {
    // Drivers inside the board (Eprix on I2C1:) reach the others through the port it installs.
    machine_ = std::make_unique<board::Machine>(std::move(options));
  } catch (const std::exception& error) {
    cannot(error.what());
  }
  for (const board::BootActivation& failed : machine_->failedDrivers())
    cannot(ce::utf16ToUtf8(failed.key) + " does not load, error " + std::to_string(failed.reply.error));
  board::Session& session = machine_->session();
  if (!session.activateDevice(u"Drivers\\BuiltIn\\talven", 0).value) cannot("TALVEN does not activate");
  for (size_t i = 0; i < std::size(kDevices); ++i) {
    const ce::Reply opened = session.createFile(kDevices[i], GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    if (!opened.value)
      cannot("cannot open " + ce::utf16ToUtf8(kDevices[i]) + ", error " + std::to_string(opened.error));
    files_[i] = opened.value;
  }
  // TALVEN's writes then need no other station's acknowledgement.
  if (!session.deviceIoControl(file(u"TLV1:"), TALVEN_IOCTL_ENABLE_LOOPBACK, nullptr, 0, nullptr, 0).value)
    cannot("TALVEN's loopback does not switch on");
}

FuzzBoard::~FuzzBoard() {
  machine_.reset();
  ce::setBoardDirectory({});
  std::filesystem::remove_all(directory_);
}

board::Board& FuzzBoard::board() {
  return machine_->board();
}

board::Session& FuzzBoard::session() {
  return machine_->session();
}

DWORD FuzzBoard::file(std::u16string_view device) const {
  const auto found = std::find(std::begin(kDevices), std::end(kDevices), device);
  if (found == std::end(kDevices)) cannot("no device " + ce::utf16ToUtf8(device));
  return files_[found - std::begin(kDevices)];
}

bool FuzzBoard::holds(DWORD object) const {
  return std::find(std::begin(files_), std::end(files_), object) != std::end(files_);
}

}  // namespace fuzzing

// LeakSanitizer's tracer faults while it stops the board's threads (the drivers' own among them), which
// ends a run at its first input; the memory of a run is bounded by libFuzzer's -rss_limit_mb instead.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
