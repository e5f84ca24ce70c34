// The PC peer run in a thread of the test against a station on the bus that plays the console: it sends
// the command frame at 500000 bit/s, switches as the console does and sends or checks the test's frames.
// The bus keeps virtual time: the peer takes part through the bus's socket as a station of a PC does, the
// test's own thread and its station in-process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_clock.h"
#include "can_bus.h"
#include "peer.h"
#include "station_server.h"
#include "stream_frames.h"
#include "talven_board.h"
#include "temporary_directory.h"

namespace runner_test {

using namespace std::chrono_literals;
using Clock = ce::clock::Clock;

// The peer's console lines, for the test to wait on, on the bus's clock: the peer writes them while it runs.
class LineLog {
 public:
  peer::LineSink Sink() {
    return [this](std::string_view line) {
      std::lock_guard held(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    };
  }

  // The next line that starts with `prefix`, after the one found last, within `limit`; empty when none
  // came.
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
    std::unique_lock held(mutex_);
    std::string found;
    changed_.wait_for(held, limit, [&] {
      for (; next_ < lines_.size(); ++next_)
        if (lines_[next_].starts_with(prefix)) return found = lines_[next_++], true;
      return false;
    });
    return found;
  }

  std::vector<std::string> Lines() {
    std::lock_guard held(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  ce::clock::Condition changed_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

inline can::CanFrame CommandFrameFor(int testId, int bitTime, int seconds) {
  can::CanFrame frame;
  frame.id = 0x2AA;
  frame.length = 3;
  frame.data = {std::uint8_t(testId), std::uint8_t(bitTime), std::uint8_t(seconds)};
  return frame;
}

// The process's virtual clock for the test's life, which the test's own thread takes part in.
class VirtualTime {
 public:
  VirtualTime() {
    ce::clock::useVirtualClock(&clock_);
    clock_.hold();
  }
  ~VirtualTime() {
    clock_.release();
    ce::clock::useVirtualClock(nullptr);
  }
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

 private:
  ce::clock::VirtualClock clock_{std::chrono::seconds(0)};
};

class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = testsupport::makeTemporaryDirectory("peer-test");
    stations_.emplace(bus_, directory_);
    console_.emplace(bus_, 500000);
  }

  void TearDown() override {
    stop_ = true;
    Join();
    station_.reset();
    console_.reset();
    stations_.reset();
    std::filesystem::remove_all(directory_);
  }

  // The peer leaves the bus when it ends, so that its station no longer holds the clock.
  void StartPeer(bool once = false) {
    station_.emplace(directory_, stop_);
    peer_ = std::thread([this, once] {
      status_ = peer::runPeer(*station_, output_, {once});
      station_.reset();
    });
    ASSERT_NE(log_.WaitFor("waiting for a command frame at 500000 bit/s"), "");
  }

  // As the console's runner does: the command at 500000 bit/s, then at once the test bit rate.
  void Command(int testId, int bitTime, int seconds, std::uint32_t testBitrate) {
    console_->SetBitrate(500000);
    console_->Queue(CommandFrameFor(testId, bitTime, seconds));
    ASSERT_TRUE(console_->WaitSent(2s)) << "the peer did not acknowledge the command frame";
    console_->SetBitrate(testBitrate);
  }

  int Status() {
    Join();
    return status_;
  }

  // The peer's thread runs on the station's token, which its socket's server holds: the wait for it is
  // outside the clock.
  void Join() {
    const ce::clock::Outside waiting;
    if (peer_.joinable()) peer_.join();
  }

  VirtualTime time_;
  std::filesystem::path directory_;
  can::CanBus bus_;
  std::optional<can::StationServer> stations_;
  std::atomic<bool> stop_{false};
  LineLog log_;
  peer::Output output_{log_.Sink(), false};
  std::optional<peer::PeerStation> station_;
  std::optional<can_board::Station> console_;
  std::thread peer_;
  int status_ = -1;
};

}  // namespace runner_test
