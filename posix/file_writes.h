// Writing files so that nothing is lost or torn: whole writes, and replacing a file's contents at once.
#pragma once

#include <filesystem>
#include <string_view>

namespace posix {

// Writes every byte, going on after interruptions and short writes. False, with errno set, when the
// descriptor takes no more.
bool writeAll(int fd, std::string_view bytes);

// Replaces the file so that it holds either its old contents or the whole new ones, whenever the process
// or the machine stops: the bytes go to `file`.tmp, which is synced before it is renamed over the file,
// and then the folder is synced so that the rename itself is kept. False, with errno set, on a failure;
// the file is then as it was.
bool replaceFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace posix
