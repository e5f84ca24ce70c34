// Where a board keeps everything of its own: its socket, registry, EEPROM image and debug log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ce {

// The board of this process: the one set with setBoardDirectory (the board itself, in-process tests),
// else $BOARDSIM_DIR, else $XDG_RUNTIME_DIR/boardsim where that directory exists, else /tmp/boardsim-<uid>.
std::filesystem::path boardDirectory();
void setBoardDirectory(std::filesystem::path directory);

// Every file a board keeps in its directory.
struct BoardFiles {
  std::filesystem::path requests;     // the board's request socket
  std::filesystem::path stations;     // the socket through which outside stations join the CAN bus
  std::filesystem::path registry;     // the registry, as .reg text
  std::filesystem::path debugLog;     // the debug channel's lines
  std::filesystem::path eepromImage;  // the EEPROM's contents
  std::filesystem::path pid;          // the board process's id
  std::filesystem::path lock;         // held while a board runs there
  std::filesystem::path output;       // what a board that boardsim start started printed
  std::filesystem::path clockMarker;  // there while the clock is virtual (virtualClockMarker)
  std::filesystem::path peerLock;     // held while a peer runs on the board's bus
};
BoardFiles boardFiles(const std::filesystem::path& directory);

// What the clock marker says: the host CPU that the board keeps to, if any.
std::string virtualClockMarker(std::optional<int> cpu);
// The CPU a virtual board's marker names; nullopt without a marker (real time) or a CPU in it.
std::optional<int> virtualBoardCpu(const std::filesystem::path& directory);

// Why no board answers in `directory`, for a program's message: a directory that is not the user's alone,
// permission denied on its socket, else that none is running there (with how to start one).
std::string whyNoBoard(const std::filesystem::path& directory);

// The name of the program that process `pid` runs ("VELMORA", "boardsim peer"); empty once it has gone.
std::string programName(int pid);

}  // namespace ce
