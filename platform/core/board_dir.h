// Where a board keeps everything of its own: its socket, registry, EEPROM image and debug log.
#pragma once

#include <filesystem>

namespace ce {

// The board of this process: the one set with setBoardDirectory (the board itself, in-process tests),
// else $BOARDSIM_DIR, else $XDG_RUNTIME_DIR/boardsim, else /tmp/boardsim-<uid>.
std::filesystem::path boardDirectory();
void setBoardDirectory(std::filesystem::path directory);

// The board's request socket in its directory.
std::filesystem::path boardSocketPath(const std::filesystem::path& directory);

}  // namespace ce
