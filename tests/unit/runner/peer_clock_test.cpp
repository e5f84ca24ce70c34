// The peer in virtual time, against the bus's station server in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "peer.h"
#include "station_server.h"
#include "temporary_directory.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using HostClock = std::chrono::steady_clock;

constexpr auto kStart = std::chrono::seconds(3);

struct UseVirtualClock {
  explicit UseVirtualClock(ce::clock::VirtualClock& clock) { ce::clock::useVirtualClock(&clock); }
  ~UseVirtualClock() { ce::clock::useVirtualClock(nullptr); }
};

// Waiting for a command frame, the peer declares no deadline: an idle board's clock stands still (a poll
// for the stop request in virtual time would move it 100 ms at a time), and the stop request still ends
// the wait.
TEST(PeerInVirtualTime, WaitingForACommandLeavesTheClockStillAndStops) {
  testsupport::TemporaryDirectory directory;
  ce::clock::VirtualClock clock{kStart};
  UseVirtualClock using_{clock};
  can::CanBus bus;
  can::StationServer server{bus, directory.path()};
  std::atomic<bool> stop{false};
  peer::PeerStation station(directory.path(), stop);
  std::vector<std::string> lines;
  peer::Output output([&](std::string_view line) { lines.emplace_back(line); }, false,
                      [&station] { return station.now(); });
  int status = -1;
  std::thread peer([&] { status = peer::runPeer(station, output, {}); });
  // Every part waits: the bus and the peer.
  const auto limit = HostClock::now() + 5s;
  while (!(clock.report().running == 0 && clock.report().parked == 2) && HostClock::now() < limit)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(clock.report().running, 0);
  for (int look = 0; look < 20; ++look) {
    EXPECT_EQ(clock.now().time_since_epoch(), kStart) << look;
    std::this_thread::sleep_for(5ms);
  }
  stop = true;
  peer.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, std::vector<std::string>{"waiting for a command frame at 500000 bit/s"});
}

}  // namespace
}  // namespace runner_test
