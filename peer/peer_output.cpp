#include "peer_output.h"

namespace peer {

namespace {

constexpr auto kProgressInterval = std::chrono::seconds(1);

}  // namespace

Output::Output(LineSink sink, bool quiet) : sink_(std::move(sink)), quiet_(quiet) {}

void Output::event(std::string_view line) {
  lastLine_ = std::chrono::steady_clock::now();
  sink_(line);
}

void Output::note(std::string_view line) {
  if (!quiet_) event(line);
}

void Output::progress(std::string_view line) {
  if (std::chrono::steady_clock::now() - lastLine_ >= kProgressInterval) note(line);
}

}  // namespace peer
