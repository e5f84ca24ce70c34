// boardsim: start and stop the simulated board, and look into it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const Arguments&);
  const char* summary;
};

constexpr Command kCommands[] = {
    {"start", startCommand, "start a board in the background: start [--dir DIR] [--unpaced]"},
    {"stop", stopCommand, "stop the board: stop [--dir DIR]"},
    {"status", statusCommand, "show the board's drivers and open handles: status [--dir DIR]"},
    {"log", logCommand, "show the debug channel: log [--dir DIR] [-f]"},
    {"reg", regCommand, "the board's registry: reg (import|export|query|set|delete) ..."},
    {"peer", peerCommand, "the PC peer on the CAN bus: peer [--dir DIR] [--once] [--quiet]"},
    {"dump", dumpCommand, "print every frame on the CAN bus: dump [--dir DIR] [--pcap FILE]"},
    {"read", readCommand, "read a device file: read DEVICE [--offset N] [--count N] [--hex]"},
    {"write", writeCommand, "write a device file: write DEVICE [--offset N] [FILE]"},
    {"serve", serveCommand, "run a board in the foreground (what start runs): serve [--dir DIR] [--unpaced]"},
};

int usage(FILE* out) {
  std::fprintf(out, "usage: boardsim COMMAND [options]   (--help after a command for its options)\n\n");
  for (const Command& command : kCommands) std::fprintf(out, "  %-7s %s\n", command.name, command.summary);
  std::fprintf(out,
               "\nThe board lives in --dir DIR, else $BOARDSIM_DIR, else a directory of your own under "
               "$XDG_RUNTIME_DIR or /tmp.\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help"))
    return usage(stdout);
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name)) continue;
    Arguments args(argv + 2, argv + argc);
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
      std::printf("boardsim %s: %s\n", command.name, command.summary);
      return 0;
    }
    return command.run(args);
  }
  std::fprintf(stderr, "boardsim: unknown command '%s'\n", argv[1]);
  return usage(stderr);
}
