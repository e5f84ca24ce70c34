// The peer's console: one line per event, and progress lines at most once a second.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "bus_client.h"

namespace peer {

using LineSink = std::function<void(std::string_view line)>;
// The time by which progress lines are spaced: the peer's station's.
using Now = std::function<can::BusClient::TimePoint()>;

class Output {
 public:
  // Quiet: only the tests and their verdicts, no waiting or progress lines. Without `now`, host time.
  Output(LineSink sink, bool quiet, Now now = {});

  void event(std::string_view line);
  // The waiting line between tests.
  void note(std::string_view line);
  // Shown when a second has passed since the last line of any kind.
  void progress(std::string_view line);

 private:
  LineSink sink_;
  bool quiet_;
  Now now_;
  can::BusClient::TimePoint lastLine_;
};

}  // namespace peer
