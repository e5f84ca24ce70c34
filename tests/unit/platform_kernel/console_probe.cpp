// Shows what wmain receives: the count, each argument as UTF-16 words in hex, whether the list ends in
// null. Returns argc - 2, so that no arguments give -1.
#include <windows.h>

#include <cstdio>

int wmain(int argc, WCHAR** argv) {
  std::printf("%d\n", argc);
  for (int i = 0; i < argc; ++i) {
    for (const WCHAR* c = argv[i]; *c; ++c) std::printf("%04x ", static_cast<unsigned>(*c));
    std::printf("\n");
  }
  std::printf("%s\n", argv[argc] ? "not null" : "null");
  return argc - 2;
}
