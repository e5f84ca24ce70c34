/*
 * Hands lines to the sink and stamps the time of each one shown, so that progress calls from fast
 * loops thin out to one per quiet second.
 */
#include "peer_output.h"

namespace peer {

namespace {

constexpr auto kProgressInterval = std::chrono::seconds(1);

}  // namespace

Output::Output(LineSink sink, bool quiet, Now now)
    : sink_(std::move(sink)), quiet_(quiet), now_(now ? std::move(now) : Now(ce::clock::Clock::now)) {}

void Output::event(std::string_view line) {
  lastLine_ = now_();
  sink_(line);
}

void Output::note(std::string_view line) {
  if (!quiet_) event(line);
}

void Output::progress(std::string_view line) {
  if (now_() - lastLine_ >= kProgressInterval) note(line);
}

}  // namespace peer
