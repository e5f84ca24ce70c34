// The console's halves of the transmit priority tests through RunTest. One station acknowledges the
// command frame at 500000 bit/s and stays there; the one at the test bit rate keeps off the bus while the
// console queues, so the frames wait in the controller's three mailboxes, and then hears their order.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talven.h>

#include <string>
#include <vector>

#include "console_lines.h"
#include "console_requests.h"
#include "stream_frames.h"
#include "talven_board.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using can_board::Station;
using can_board::TalvenBoard;
using ::testing::ElementsAreArray;

// Byte 0 carries `first`. In the local-priority test it is the priority the console printed, the
// one thing that tells frames of the same identifier apart; in the identifier test it stays 0.
can::CanFrame Queued(std::uint32_t id, bool extended, std::uint8_t first = 0) {
  can::CanFrame frame = StreamFrame(id, extended, first);
  return frame;
}

const std::vector<std::string> kPriorityEnd = {
    "Done test, please check on PC app that IDs are received in the right order", "(Smaller first, bigger last)"};
const std::vector<std::string> kLocalEnd = {
    "TestTXLocalPriority: Done test, please check on PC app that IDs are received in the right order",
    "TestTXLocalPriority: (Smaller first, bigger last)"};

// The board is declared before the stations because both are built on it, and reverse destruction
// takes them down before it. A test starts with the commander on the bus and the listener off it;
// Release swaps them.
class Priority : public ::testing::Test {
 protected:
  void SetUp() override {
    board.Activate();
    // With the listener on the bus, the first frame would be acknowledged at once and free its
    // mailbox, so the mailboxes would not fill and no order could be seen.
    listener.SetOnBus(false);
    // Drops what was recorded up to here, so that the indexes used in the tests count from the
    // run's own first request.
    TakeConsoleRequests();
  }

  // The frames the listener hears once it comes on the bus, and the commander, at another bit rate, has
  // left it.
  std::vector<can::CanFrame> Release() {
    commander.SetOnBus(false);
    listener.SetOnBus(true);
    // The 300 ms of silence end the list, so a frame too many would show up as well as a missing
    // one.
    return listener.ReceiveUntilSilent(300ms);
  }

  TalvenBoard board;
  Station commander{board};
  Station listener{board, kTestBitrate};
};

// rand is never seeded: the first identifiers are the target's. 0x3EC extended has base 0 and goes first.
TEST_F(Priority, QueuesUntilTheMailboxesAreFullAndTheyLeaveByArbitration) {
  // Queueing lasts for the duration less 500 ms, here 500 ms, but the full mailboxes end it
  // sooner.
  const ConsoleRun run = RunTestInThread(8, 1000, kTestBitrate);
  EXPECT_EQ(run.result, 1);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(
                             Exactly(Then({"Queued message with id 0x59b", "Queued message with id 0xa0133f8",
                                           "Queued message with id 0x3ec", "All mailboxes are full, stopping queueing"},
                                          kPriorityEnd)),
                             Result(8, true))));
  // Arbitration compares the first 11 identifier bits before the rest. For an extended frame these
  // are id >> 18: 0x3EC gives 0 and 0xA0133F8 gives 0x280, both below the standard 0x59B, although
  // 0xA0133F8 is the largest number of the three.
  EXPECT_THAT(Release(), ElementsAreArray({Queued(0x3EC, true), Queued(0xA0133F8, true), Queued(0x59B, false)}));
  const ConsoleRequests requests = TakeConsoleRequests();
  // Three requests come from the runner, two bit rates and the command frame. The other four are
  // the test's writes: three that take a mailbox and the one that finds them all full.
  ASSERT_EQ(requests.requests.size(), 7u);
  for (std::size_t i = 3; i < 7; ++i) {
    const auto transfer = requests.requests[i].Input<CAN_TRANSFER>();
    // A timeout of 0 lets the console go on to the next frame without waiting for this one to be
    // sent, and without abortOnTimeout the frame stays in its mailbox afterwards.
    EXPECT_EQ(transfer.timeout, 0u);
    EXPECT_EQ(transfer.abortOnTimeout, 0u);
    EXPECT_EQ(transfer.length, 8u);
  }
}

TEST_F(Priority, LocalPriorityOrdersFramesOfOneIdentifier) {
  const ConsoleRun run = RunTestInThread(14, 1000, kTestBitrate);
  EXPECT_EQ(run.result, 1);
  EXPECT_THAT(run.lines,
              ElementsAreArray(Then(Exactly(Then({"TestTXLocalPriority: Queued message with local priority 0x0",
                                                  "TestTXLocalPriority: Queued message with local priority 0x4",
                                                  "TestTXLocalPriority: Queued message with local priority 0x1",
                                                  "All mailboxes are full, stopping queueing"},
                                                 kLocalEnd)),
                                    Result(14, true))));
  // All three share identifier 0x33, so arbitration cannot order them. They were queued as 0, 4, 1
  // and are heard as 0, 1, 4, which only the local priority explains.
  EXPECT_THAT(Release(), ElementsAreArray({Queued(0x33, false, 0), Queued(0x33, false, 1), Queued(0x33, false, 4)}));
}

// With no queueing phase nothing is written; at 500 ms and below the difference would wrap.
TEST_F(Priority, ADurationOfAtMost500MsQueuesNothing) {
  // 500 is the boundary itself and 499 the first value below it, where an unsigned 499 - 500 would
  // give 4294967295 ms of queueing.
  for (const DWORD duration : {500u, 499u, 1u}) {
    SCOPED_TRACE(duration);
    EXPECT_THAT(RunTestInThread(8, duration, kTestBitrate).lines,
                ElementsAreArray(Then(Exactly(kPriorityEnd), Result(8, true))));
    EXPECT_THAT(RunTestInThread(14, duration, kTestBitrate).lines,
                ElementsAreArray(Then(Exactly(kLocalEnd), Result(14, true))));
    // The requests cover both runs of this duration. Each run still writes its command frame,
    // 0x2AA, so writes are told apart by identifier and not counted.
    for (const Request& request : TakeConsoleRequests().requests) {
      if (request.code == TALVEN_IOCTL_WRITE) {
        EXPECT_EQ(request.Input<CAN_TRANSFER>().id, 0x2AAu) << "a queued frame";
      }
    }
  }
  EXPECT_TRUE(Release().empty());
}

// The seed after which rand gives `first`: state = first << 16 after one step of the target's generator.
unsigned SeedFor(int first) {
  std::uint32_t inverse = 214013;  // Newton's iteration for the inverse modulo 2^32 of an odd number
  // An odd number is its own inverse modulo 8, so the start value has 3 correct bits and each step
  // doubles them: 6, 12, 24, 48. That passes 32 within the five steps, and the unsigned arithmetic
  // supplies the modulo.
  for (int i = 0; i < 5; ++i) inverse *= 2 - 214013 * inverse;
  return ((std::uint32_t(first) << 16) - 2531011u) * inverse;
}

// The expected values fit random * 8 / 32767 rounded down: 4095 gives 32760 / 32767 = 0, 4096
// gives 32768 / 32767 = 1, and only the largest value, 32767, reaches 8.
TEST_F(Priority, LocalPriorityIsEightParts) {
  const struct {
    int random;
    std::string priority;
  } cases[] = {{4095, "0x0"}, {4096, "0x1"}, {32767, "0x8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.random);
    const ConsoleRun run = RunTestInThread(14, 1000, kTestBitrate, SeedFor(c.random));
    // Stops here on an empty list, on which front() would be undefined.
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), "TestTXLocalPriority: Queued message with local priority " + c.priority);
    EXPECT_EQ(Release().size(), 3u);
    // Restores the state SetUp left, since the next run's command frame needs the commander to
    // acknowledge it. The listener leaves first, so the two bit rates do not meet on the bus.
    listener.SetOnBus(false);
    commander.SetOnBus(true);
  }
}

struct ScriptedPriorityCase {
  const char* what;
  signed char testId;
  // nullopt passes the request on to the driver; TRUE or FALSE becomes the result of the console's
  // DeviceIoControl call.
  std::function<std::optional<BOOL>(DWORD code, CAN_TRANSFER* transfer)> answer;  // per request after the command
  std::vector<std::string> lines;
  bool passed;
  std::vector<std::string> debug;  // the debug channel's lines
};

void PrintTo(const ScriptedPriorityCase& c, std::ostream* out) {
  *out << c.what;
}

class ScriptedPriority : public Priority, public ::testing::WithParamInterface<ScriptedPriorityCase> {};

TEST_P(ScriptedPriority, EndsAsTheDriverAnswers) {
  const ScriptedPriorityCase& c = GetParam();
  int bitrates = 0;  // the runner's two, before the test's own requests
  ScriptedRequests script([&](DWORD code, void* in, DWORD) -> std::optional<BOOL> {
    if (bitrates < 2) {
      // The second bit-rate request is counted but still goes to the driver; the case answers from
      // the request after it.
      bitrates += code == TALVEN_IOCTL_SET_BITRATE;
      return std::nullopt;
    }
    // The cast holds only for writes, as other codes bring other input, so an answer must check
    // the code before it touches the transfer.
    return c.answer(code, static_cast<CAN_TRANSFER*>(in));
  });
  const ConsoleRun run = RunTestInThread(c.testId, 1000, kTestBitrate);
  EXPECT_EQ(run.result, c.passed ? 1 : 0);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(Exactly(c.lines), Result(c.testId, c.passed))));
  EXPECT_EQ(board.DebugLines(), c.debug);
}

// The request itself succeeds and the error sits in the transfer's result, a different path in the
// console from a FALSE return. Other codes go to the driver, so test 14 can still enable local
// priority.
std::optional<BOOL> Answer(DWORD code, CAN_TRANSFER* transfer, LONG result) {
  if (code != TALVEN_IOCTL_WRITE) return std::nullopt;
  transfer->result = result;
  return TRUE;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptedPriority,
    ::testing::Values(
        ScriptedPriorityCase{"insufficient_space_fails",
                             8,
                             [](DWORD code, CAN_TRANSFER* t) { return Answer(code, t, -21); },
                             {"TX error -21, aborting test"},
                             false,
                             {}},
        ScriptedPriorityCase{"insufficient_space_fails_local",
                             14,
                             [](DWORD code, CAN_TRANSFER* t) { return Answer(code, t, -21); },
                             {"TestTXLocalPriority: TX error -21, aborting test"},
                             false,
                             {}},
        ScriptedPriorityCase{"a_first_overflow_ends_queueing",
                             8,
                             [](DWORD code, CAN_TRANSFER* t) { return Answer(code, t, CAN_ERR_TX_OVERFLOW); },
                             Then({"All mailboxes are full, stopping queueing"}, kPriorityEnd),
                             true,
                             {}},
        ScriptedPriorityCase{"a_failed_request",
                             8,
                             [](DWORD, CAN_TRANSFER*) -> std::optional<BOOL> { return FALSE; },
                             {"TestWrite: Failed in DeviceIoControl"},
                             false,
                             {}},
        ScriptedPriorityCase{"a_failed_request_local",
                             14,
                             [](DWORD code, CAN_TRANSFER*) -> std::optional<BOOL> {
                               // Enabling must succeed here, or the run would end at the refusal
                               // and never reach the failing write.
                               if (code == TALVEN_IOCTL_ENABLE_LOCAL_PRIO) return std::nullopt;
                               return FALSE;
                             },
                             {"TestTXLocalPriority: Failed in DeviceIoControl"},
                             false,
                             {}},
        // Pending and timed out both mean queued: the real driver fills the mailboxes behind them.
        ScriptedPriorityCase{"pending_and_time_out_count_as_queued",
                             8,
                             [n = std::make_shared<int>(0)](DWORD code, CAN_TRANSFER* t) -> std::optional<BOOL> {
                               // The counter is shared because std::function copies its target,
                               // and a lambda that is not mutable can still change what the
                               // pointer refers to. The code is checked first, so only writes
                               // count.
                               if (code != TALVEN_IOCTL_WRITE || ++*n > 2) return std::nullopt;
                               // Write 1 times out and write 2 is pending, neither reaching the
                               // driver. Writes 3 to 5 take the three mailboxes and the sixth
                               // overflows, hence five queued lines.
                               return Answer(code, t, *n == 1 ? CAN_ERR_TIMEOUT : CAN_ERR_PENDING);
                             },
                             Then({"Queued message with id 0x59b", "Queued message with id 0xa0133f8",
                                   "Queued message with id 0x3ec", "Queued message with id 0x574",
                                   "Queued message with id 0x750ac20", "All mailboxes are full, stopping queueing"},
                                  kPriorityEnd),
                             true,
                             {}},
        ScriptedPriorityCase{"local_priority_refused",
                             14,
                             [](DWORD code, CAN_TRANSFER*) -> std::
                                                               optional<BOOL> {
                                                                 if (code == TALVEN_IOCTL_ENABLE_LOCAL_PRIO)
                                                                   return FALSE;
                                                                 // The refusal must be the test's last request:
                                                                 // writing on without local priority would prove
                                                                 // nothing about the order. The console prints no
                                                                 // line of its own for it; the message is expected on
                                                                 // the debug channel.
                                                                 ADD_FAILURE()
                                                                     << "a request after the refusal: " << code;
                                                                 return std::nullopt;
                                                               },
                             {},
                             false,
                             {"TestTXLocalPriority: Failed in TALVEN_IOCTL_ENABLE_LOCAL_PRIO, aborting test"}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace runner_test
