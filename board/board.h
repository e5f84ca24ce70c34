// The board: registry, device manager, named events and debug channel, and the sessions of the
// processes that use it. The board process serves it on a socket; tests host one in-process.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug_log.h"
#include "device_manager.h"
#include "events.h"
#include "registry.h"
#include "requests.h"
#include "session.h"

namespace board {

// What a part of the machine shows in `boardsim status`: its lines (each ending in "\n"), or why it
// could not say.
struct StatusLines {
  std::string lines;
  std::string failure;
};
using StatusPart = std::function<StatusLines()>;
// Begins the line that stands for a part's failure in the status text; `boardsim status` reports it as
// its own.
inline constexpr std::string_view kStatusFailed = "status failed: ";

// What `boardsim fault` asked of the machine's CAN bus: done, with what to print, or not, with why.
struct FaultResult {
  bool done = false;
  std::string text;
};
using FaultHandler = std::function<FaultResult(const ce::wire::call::Fault::Request&)>;
using BusLoadHandler = std::function<ce::wire::call::BusLoad::Answer()>;

struct BoardOptions {
  std::filesystem::path directory;        // registry, debug log and the devices' own files
  std::filesystem::path driverDirectory;  // the only folder driver libraries are loaded from
  std::string defaultRegistry;            // .reg text for a board started on an empty directory
  BusContexts busContexts;                // the hardware that drivers drive
  std::vector<StatusPart> statusParts;    // what the hardware and the devices add to status(), in order
  FaultHandler faults;                    // boardsim fault, on the CAN bus
  BusLoadHandler busLoad;                 // boardsim busload, of the CAN bus
};

// The board's built-in defaults (board/platform.reg).
extern const char* const kPlatformRegistry;

class Board {
 public:
  explicit Board(BoardOptions options);
  ~Board();  // ends every session, then unloads every driver
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The activations of the boot drivers, as the device manager made them.
  std::vector<BootActivation> loadBootDrivers();
  std::shared_ptr<Session> openSession(DWORD processId);
  // The board's own lines of `boardsim status`: the loaded drivers with their device names, and the
  // handles per process.
  std::string describe() const;
  // All of `boardsim status`: describe(), then each status part, which may call the drivers.
  std::string status() const;
  FaultResult fault(const ce::wire::call::Fault::Request& request) const;
  // Null when the board has no CAN bus.
  std::optional<ce::wire::call::BusLoad::Answer> busLoad() const;
  ce::ObjectId nextObjectId() { return nextObjectId_++; }
  // The objects open in all the sessions of one process (a process may open a session on each of its
  // connections), bounded by Session::kMaxObjects: false when it holds that many already.
  bool holdObject(DWORD processId);
  void releaseObjects(DWORD processId, size_t count);

  const std::filesystem::path& directory() const { return options_.directory; }
  Registry& registry() { return registry_; }
  DeviceManager& devices() { return devices_; }
  NamedEvents& events() { return events_; }
  DebugLog& debugLog() { return debugLog_; }

 private:
  const BoardOptions options_;
  Registry registry_;
  DebugLog debugLog_;
  NamedEvents events_;
  DeviceManager devices_;
  std::atomic<ce::ObjectId> nextObjectId_{1};
  mutable std::mutex sessionsLock_;
  std::vector<std::weak_ptr<Session>> sessions_;
  std::mutex objectsLock_;
  std::map<DWORD, size_t> objectsByProcess_;
};

}  // namespace board
