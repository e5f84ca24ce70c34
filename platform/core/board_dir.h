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

// The board's request socket in its directory.
std::filesystem::path boardSocketPath(const std::filesystem::path& directory);

// In a board's directory while its clock is virtual; it names the host CPU that the board keeps to, if any.
inline constexpr char kVirtualClockMarker[] = "virtual-clock";
std::string virtualClockMarker(std::optional<int> cpu);
// The CPU a virtual board's marker names; nullopt without a marker (real time) or a CPU in it.
std::optional<int> virtualBoardCpu(const std::filesystem::path& directory);

// Why no board answers in `directory`, for a program's message: a directory that is not the user's alone,
// permission denied on its socket, else that none is running there (with how to start one).
std::string whyNoBoard(const std::filesystem::path& directory);

// The name of the program that process `pid` runs ("VELMORA", "boardsim peer"); empty once it has gone.
std::string programName(int pid);

}  // namespace ce
