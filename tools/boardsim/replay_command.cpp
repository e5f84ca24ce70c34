// boardsim replay: a station that plays a candump log onto the board's CAN bus, as boardsim dump and
// candump -l write it. Each frame is queued so that it ends as long after the first as it did in the log
// (or --gap apart), so that on an idle bus the replay keeps the recording's times; its frames arbitrate
// and wait for acknowledgement like any station's. The whole log is read before the station joins: a line
// that does not read stops it there. Error frames in the log are left out: no station sends one.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "bus_client.h"
#include "commands.h"
#include "frame_filter.h"
#include "frame_text.h"
#include "hex.h"

namespace {

constexpr std::chrono::microseconds kLogResolution{1};

struct Recorded {
  can::CanFrame frame;
  std::chrono::microseconds time;
  std::size_t line;
};

// Whether the log line's frame is an error frame as candump writes one: 8 digits with the error flag.
bool isErrorFrame(std::string_view line) {
  const std::size_t close = line.find(") ");
  if (close == std::string_view::npos) return false;
  const std::string_view rest = line.substr(close + 2);
  const std::size_t space = rest.find(' ');
  const std::size_t hash = rest.find('#');
  if (space == std::string_view::npos || hash == std::string_view::npos || hash < space || hash - space != 9)
    return false;
  const auto id = ce::hexNumber(rest.substr(space + 1, 8));
  return id && (*id & can::kIdWordError) != 0;
}

struct Log {
  std::vector<Recorded> frames;
  std::size_t errorFrames = 0;
};

// Reads the whole log: 0, or the exit status when it does not read, having said why.
int readLog(const std::string& file, Log& log) {
  std::ifstream in(file);
  if (!in) return fail("replay", "cannot read " + file + ": " + std::strerror(errno));
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty()) continue;
    if (isErrorFrame(line)) {
      ++log.errorFrames;
      continue;
    }
    std::string error;
    const auto parsed = can::parseLogLine(line, error);
    if (!parsed) {
      std::cerr << "boardsim replay: " << file << " line " << number << ": " << error << "\n";
      return 2;
    }
    log.frames.push_back({parsed->frame, parsed->time, number});
  }
  if (in.bad()) return fail("replay", "cannot read " + file + ": " + std::strerror(errno));
  if (log.frames.empty()) {
    std::cerr << "boardsim replay: " << file << " holds no frame to play\n";
    return 2;
  }
  return 0;
}

}  // namespace

int replayCommand(const ReplayOptions& options) {
  Log read;
  if (const int status = readLog(options.file, read)) return status;
  const std::vector<Recorded>& log = read.frames;
  if (read.errorFrames > 0)
    std::cerr << "boardsim replay: leaving out " << read.errorFrames
              << (read.errorFrames == 1 ? " error frame\n" : " error frames\n");

  const auto station = joinAsStation("replay", options.bitrate, options.samplePointPermille);
  if (!station) return 1;
  // From SOF to the end of EOF, where the log's time stamps are.
  const auto length = [&](const can::CanFrame& frame) {
    return can::bitsTime(can::frameBits(frame) - can::kIntermissionBits, options.bitrate);
  };
  const std::size_t total = log.size() * options.loops;
  std::size_t queued = 0;
  const auto unacknowledged = [&] {
    const std::size_t sent = queued - station->unsent();
    const Recorded& first = log[sent % log.size()];
    return fail("replay", std::to_string(total - sent) + " of " + std::to_string(total) +
                              " frames were not sent: nobody acknowledged the frame of line " +
                              std::to_string(first.line) + " (" + can::formatFrame(first.frame) + ") within 2 s; " +
                              "no station on the bus at " + std::to_string(options.bitrate) + " bit/s?");
  };
  const auto gone = [] { return fail("replay", "the board went away"); };
  // The times of one pass from its first frame's end; the next pass follows the last frame as the
  // first followed, or at once.
  std::vector<std::chrono::nanoseconds> offsets;
  for (std::size_t i = 0; i < log.size(); ++i)
    offsets.push_back(options.gap ? static_cast<std::int64_t>(i) * *options.gap : log[i].time - log.front().time);
  const auto intermission = can::bitsTime(can::kIntermissionBits, options.bitrate);
  const auto pass = offsets.back() +
                    (options.gap ? std::chrono::nanoseconds(*options.gap) : intermission + length(log.front().frame));
  try {
    const can::BusClient::TimePoint firstEnd = station->now() + length(log.front().frame);
    can::BusClient::TimePoint at{}, lastEnd{};
    for (; queued < total; ++queued) {
      const std::size_t i = queued % log.size();
      const auto end = firstEnd + static_cast<std::int64_t>(queued / log.size()) * pass + offsets[i];
      // A log whose times go back plays those frames at once, in its order.
      at = std::max(at, end - length(log[i].frame));
      // A frame that followed the one before at once is queued behind it while that one waits: it goes
      // when the bus frees, as it did, however late this program wakes. The log's times are whole
      // microseconds, cut short.
      const bool follows = queued > 0 && at <= lastEnd + intermission + kLogResolution * 2 && station->unsent() > 0;
      lastEnd = end;
      if (!follows && at > station->now() && !station->waitUntil(at)) return gone();
      if (!station->send(log[i].frame, kAcknowledgeLimit)) return unacknowledged();
    }
    if (!station->waitSent(kAcknowledgeLimit)) return station->connected() ? unacknowledged() : gone();
  } catch (const std::system_error& failure) {
    return fail("replay", std::string("the board went away: ") + failure.what());
  }
  return 0;
}
