/*
 * Gathers a stream into memory in chunks, up to a size limit.
 */
#include <algorithm>
#include <istream>
#include <string>

#include "commands.h"

std::string readUpTo(std::istream& in, std::size_t most) {
  std::string bytes;
  char chunk[64 * 1024];
  while (bytes.size() <= most) {
    in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, most + 1 - bytes.size())));
    // A short last read sets failbit but its bytes still count; the next read then gives 0.
    if (in.gcount() == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}
