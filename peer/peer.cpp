#include "peer.h"

#include <algorithm>
#include <optional>

#include "peer_tests.h"

namespace peer {

namespace {

std::string quoted(int testId) {
  return "test " + std::to_string(testId) + " \"" + std::string(kTests[testId].name) + "\"";
}

// Plays one test at its bit rate. A test that fails names the error frames its station saw meanwhile,
// which are likely why.
Verdict play(PeerStation& station, Output& output, const TestCommand& command) {
  output.event(quoted(command.testId) + " at " + std::to_string(command.bitrate()) + " bit/s for " +
               std::to_string(command.duration.count()) + " s");
  station.setBitrate(command.bitrate());
  station.forgetErrorFrames();
  Verdict verdict = kTests[command.testId].half({station, output, command});
  const auto errorFrames = station.takeErrorFrames();
  if (verdict.judged && !verdict.passed &&
      std::any_of(errorFrames.begin(), errorFrames.end(), [](auto n) { return n > 0; }))
    verdict.summary += "; the peer saw " + can::describeErrorFrames(errorFrames) + " on the bus";
  return verdict;
}

constexpr int kPriorityTest = 8;
constexpr int kLocalPriorityTest = 14;

// Where the peer judges, PASS or FAIL; elsewhere what it did. A priority test that fails after the local
// priority test says why it may have: local priority stays on in the console's controller.
std::string verdictLine(int testId, const Verdict& verdict, bool localPriorityPlayed) {
  std::string line = "test " + std::to_string(testId) + " verdict: " + verdict.summary;
  if (testId == kPriorityTest && !verdict.passed && localPriorityPlayed)
    line +=
        "; test 14 left local priority on in the console's controller unless its driver was loaded again "
        "since: reload it with VELMORA --deactivate and VELMORA --activate";
  if (verdict.judged) line += verdict.passed ? ", PASS" : ", FAIL";
  return line;
}

}  // namespace

int runPeer(PeerStation& station, Output& output, const PeerOptions& options) {
  const std::string waiting = "waiting for a command frame at " + std::to_string(kCommandBitrate) + " bit/s";
  output.note(waiting);
  bool localPriorityPlayed = false;
  while (!station.stopping()) {
    const std::optional<TestCommand> command = station.takeCommand();
    if (!command) {
      station.receive(std::nullopt);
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
    const Verdict verdict = play(station, output, *command);
    output.event(verdictLine(command->testId, verdict, localPriorityPlayed));
    localPriorityPlayed = localPriorityPlayed || command->testId == kLocalPriorityTest;
    station.setBitrate(kCommandBitrate);
    if (options.once) return verdict.passed ? 0 : 1;
    output.note(waiting);
  }
  return options.once ? 1 : 0;
}

}  // namespace peer
