// boardsim dump alone, for its tests.
#include "commands.h"

int main(int argc, char** argv) {
  return dumpCommand(Arguments(argv + 1, argv + argc));
}
