// Where a board keeps everything of its own: its socket, registry, EEPROM image and debug log.
#pragma once

#include <filesystem>
#include <string>

namespace ce {

// The board of this process: the one set with setBoardDirectory (the board itself, in-process tests),
// else $BOARDSIM_DIR, else $XDG_RUNTIME_DIR/boardsim where that directory exists, else /tmp/boardsim-<uid>.
std::filesystem::path boardDirectory();
void setBoardDirectory(std::filesystem::path directory);

// The board's request socket in its directory.
std::filesystem::path boardSocketPath(const std::filesystem::path& directory);

// In a board's directory while its clock is virtual.
inline constexpr char kVirtualClockMarker[] = "virtual-clock";

// Why no board answers in `directory`, for a program's message: a directory that is not the user's alone,
// permission denied on its socket, else that none is running there (with how to start one).
std::string whyNoBoard(const std::filesystem::path& directory);

// The name of the program that process `pid` runs ("VELMORA", "boardsim peer"); empty once it has gone.
std::string programName(int pid);

}  // namespace ce
