// The subcommands of boardsim. Each takes the words after its name and returns the exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

// Takes `--dir DIR` out of the arguments and makes it the board of this process (else the default
// board directory). Returns that directory.
std::filesystem::path takeBoardDirectory(Arguments& args);
// Takes a flag out of the arguments; true when it was there.
bool takeFlag(Arguments& args, const std::string& flag);
// Prints "boardsim <command>: <message>" on standard error and returns 1.
int fail(const std::string& command, const std::string& message);
// The USB function port's active client and what the PC sees of it, for status; 1 when it cannot be asked.
int printUsbFunction();

int serveCommand(const Arguments& args);
int startCommand(const Arguments& args);
int stopCommand(const Arguments& args);
int statusCommand(const Arguments& args);
int logCommand(const Arguments& args);
int regCommand(const Arguments& args);
int dumpCommand(const Arguments& args);
int readCommand(const Arguments& args);
int writeCommand(const Arguments& args);
int peerCommand(const Arguments& args);
