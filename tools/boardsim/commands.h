// The subcommands of boardsim. main.cpp parses every command line; each routine gets its options typed
// and returns the exit status. The board directory is set before a routine runs.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bit_timing.h"
#include "error_names.h"

namespace can {
class BusClient;
}

using Arguments = std::vector<std::string>;

// Prints "boardsim <command>: <message>" on standard error and returns 1.
int fail(const std::string& command, const std::string& message);
// Whether a board answers, for commands that go through the platform's calls; when none does (or it
// may not be trusted), the platform has said why in one line.
bool boardReachable();
// Why a station could not join the board's CAN bus, or lost it: the refusal of an untrusted directory or
// server as it came, else the failure and why no board answers there.
std::string whyNoBus(const std::system_error& failure, const std::filesystem::path& dir);
// How long a station's frame waits to be acknowledged by another station before send and replay give up:
// with none on the bus at its bit rate it never is.
constexpr std::chrono::seconds kAcknowledgeLimit{2};
// The board's CAN bus joined as a station at `bitrate` for `command`; nothing when it cannot join, after
// fail() has said why.
std::unique_ptr<can::BusClient> joinAsStation(const std::string& command, std::uint32_t bitrate,
                                              std::uint32_t samplePointPermille);
using board::win32ErrorName;
// Up to `most` bytes of `in` and one more, so that an input past `most` shows without reading all of it.
std::string readUpTo(std::istream& in, std::size_t most);

// How a board runs: unpaced, frames take no bus time; with a virtual clock, time starts at `clockStart`
// (milliseconds, which GetTickCount shows) and moves only when every participant waits.
struct BoardOptions {
  std::string drivers;  // the folder its drivers are loaded from; empty: the build's own
  bool unpaced = false;
  bool virtualClock = false;
  std::uint64_t clockStart = 0;
  double busLengthMetres = can::kDefaultBusLengthMetres;
  std::uint32_t loopDelayNs = can::kDefaultLoopDelay.count();
};
int serveCommand(const BoardOptions& options);
int startCommand(const BoardOptions& options);
int stopCommand();
int statusCommand();
int logCommand(bool follow);
struct DumpOptions {
  std::optional<std::string> filters;  // as candump takes them (frame_filter.h); none: every frame
  std::string channel = "can0";        // the interface the log names
  std::optional<std::string> pcap;     // also a capture in this file
  bool noErrors = false;               // else error frames too, in SocketCAN's layout, as the filters pass them
};
int dumpCommand(const DumpOptions& options);
// samplePointPermille: of the default bit timing, 0 for the default's.
int peerCommand(bool once, bool quiet, std::uint32_t samplePointPermille);

// reg: the verb (import, export, query, set, delete) and its operands, their number already checked.
int regCommand(const std::string& verb, const Arguments& operands);

struct DeviceFileOptions {
  std::string device;
  std::optional<std::string> file;  // write: the data, else standard input
  DWORD offset = 0;
  std::optional<DWORD> count;  // read: else up to the end of the device
  bool hex = false;
  bool verify = false;  // write: read back what was written
};
int readCommand(const DeviceFileOptions& options);
int writeCommand(const DeviceFileOptions& options);

struct SendOptions {
  std::string frame;  // ID#DATA, ID#R or ID#R<length>
  unsigned count = 1;
  std::chrono::milliseconds gap{0};
  std::uint32_t bitrate = 500000;
  std::uint32_t samplePointPermille = 0;  // 0: the default timing's
};
int sendCommand(const SendOptions& options);

// replay: a candump log played onto the bus by a station of its own.
struct ReplayOptions {
  std::string file;
  std::optional<std::chrono::milliseconds> gap;  // between frames, in place of the recorded times
  unsigned loops = 1;
  std::uint32_t bitrate = 500000;
  std::uint32_t samplePointPermille = 0;  // 0: the default timing's
};
int replayCommand(const ReplayOptions& options);

// busload: a line per interval of the board's time, until interrupted.
int busloadCommand(std::chrono::milliseconds interval);

// fault: a fault on the CAN bus (verb unplug, plug, corrupt, dominant, drift, list or clear), its words checked by the
// parser.
struct FaultOptions {
  std::string verb;
  std::string station;  // unplug, plug; corrupt: empty for any
  std::optional<std::uint32_t> next, every, bit;
  std::uint32_t dominantMs = 0;  // dominant
  std::int32_t driftPpm = 0;     // drift
};
int faultCommand(const FaultOptions& options);

struct SocketcandOptions {
  std::uint16_t port = 29536;  // 0: any free port
  std::uint32_t bitrate = 500000;
  std::uint32_t samplePointPermille = 0;  // 0: the default timing's
};
int socketcandCommand(const SocketcandOptions& options);

// panel: a page of the board's control panel, on the terminal or played from a key script (key_script.h).
struct PanelOptions {
  std::string applet;               // "backlight"
  std::optional<std::string> keys;  // the script, checked by the parser
};
int panelCommand(const PanelOptions& options);
// Why the key script is refused, or nothing.
std::string checkKeyScript(const std::string& script);
