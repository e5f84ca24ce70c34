// Unix sockets that only their own user reaches: they sit in a directory of that user's with mode 0700,
// and a client talks only to a server of its own user or root. A client checks both before it sends a
// word, as the directory may have been made by someone else, with a server of theirs in it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace posix {

// Why the directory `info` describes (from lstat) is not private to the user `uid`; empty when it is.
std::string whyNotPrivate(const std::filesystem::path& directory, const struct stat& info, uid_t uid);
// The same for the directory itself, read with lstat: a symbolic link is not one. Empty too when it does
// not exist, since then no socket can be in it.
std::string whyNotPrivate(const std::filesystem::path& directory);

// Whether a client of `own` may talk to a server running as `server`.
bool trustedServer(uid_t server, uid_t own);

// Connects a socket of `type` to `socket` once its directory is private, and keeps it only when the server
// is trusted. -1 otherwise: with `problem` set (one line) when the checks refused it, else with errno from
// the connection.
int connectPrivate(const std::filesystem::path& socket, int type, std::string& problem);

}  // namespace posix
