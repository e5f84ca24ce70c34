#include "peer.h"

#include <optional>

#include "peer_tests.h"

namespace peer {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);

std::string quoted(int testId) {
  return "test " + std::to_string(testId) + " \"" + std::string(kTests[testId].name) + "\"";
}

// Plays one test at its bit rate; nullopt when this peer does not play it.
std::optional<Verdict> play(PeerStation& station, Output& output, const TestCommand& command) {
  const PeerTest& test = kTests[command.testId];
  output.event(quoted(command.testId) + " at " + std::to_string(command.bitrate()) + " bit/s for " +
               std::to_string(command.duration.count()) + " s");
  station.setBitrate(command.bitrate());
  if (test.half) return test.half({station, output, command});
  output.event(quoted(command.testId) + ": this peer does not play that test yet");
  // On the bus all the same, acknowledging the console's frames.
  station.idleUntil(Clock::now() + command.duration);
  return std::nullopt;
}

}  // namespace

int runPeer(PeerStation& station, Output& output, const PeerOptions& options) {
  const std::string waiting = "waiting for a command frame at " + std::to_string(kCommandBitrate) + " bit/s";
  output.note(waiting);
  while (!station.stopping()) {
    const std::optional<TestCommand> command = station.takeCommand();
    if (!command) {
      station.receive(Clock::now() + kPoll);
      continue;
    }
    if (command->testId >= kTestCount) {
      output.event("command for test " + std::to_string(command->testId) + ": there is no such test, ignored");
      continue;
    }
    if (command->bitTime == 0) {
      output.event("command for test " + std::to_string(command->testId) +
                   " with bit time 0 (a bit rate above 1000000 bit/s): ignored");
      continue;
    }
    const std::optional<Verdict> verdict = play(station, output, *command);
    if (verdict) {
      output.event("test " + std::to_string(command->testId) + " verdict: " + verdict->summary + ", " +
                   (verdict->passed ? "PASS" : "FAIL"));
    }
    station.setBitrate(kCommandBitrate);
    if (options.once) return verdict && verdict->passed ? 0 : 1;
    output.note(waiting);
  }
  return options.once ? 1 : 0;
}

}  // namespace peer
