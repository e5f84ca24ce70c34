// The console's half of the filter test through RunTest: against a station that sends mixed traffic as
// the peer does, and against scripted reads for the frames a sound driver never delivers.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talven.h>

#include <atomic>
#include <string>
#include <vector>

#include "board_thread.h"
#include "console_lines.h"
#include "console_requests.h"
#include "pattern.h"
#include "talven_board.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using can_board::Station;
using can_board::TalvenBoard;
using ::testing::ElementsAreArray;

// Builds a frame of the given kind. A remote frame asks for data and carries none, so its length
// is 0; a data frame gets one byte, whose value these tests do not check.
can::CanFrame Frame(std::uint32_t id, bool extended, bool remote) {
  can::CanFrame frame;
  frame.id = id;
  frame.extended = extended;
  frame.remote = remote;
  frame.length = remote ? 0 : 1;
  return frame;
}

const std::vector<std::string> kFilter1 = {"TestFilters: Adding filter 1: accept all standard frames with id 0x33",
                                           "TestFilters: Added filter 1: accept all messages with ID 0x33"};

// The fixed lines of a run, without the frames' lines, each of which must have its pass's form.
std::vector<std::string> Skeleton(const std::vector<std::string>& lines) {
  // The lines name one more flag from pass to pass, up to the third form, which passes 3 and 4
  // share.
  const testsupport::Pattern forms[] = {
      testsupport::Pattern("TestFilters: Got message with ID 0x[0-9a-f]+"),
      testsupport::Pattern("TestFilters: Got message with ID 0x[0-9a-f]+, remote flag [01]"),
      testsupport::Pattern("TestFilters: Got message with ID 0x[0-9a-f]+, remote flag [01], extended flag [01]")};
  std::vector<std::string> skeleton;
  // Stays 0 until the first "Entering pass" line, so a frame reported before any pass fails the
  // check below.
  int pass = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("TestFilters: Entering pass ")) pass = line.back() - '0';
    if (!line.starts_with("TestFilters: Got message")) {
      skeleton.push_back(line);
    } else {
      // The test for pass >= 1 comes first because && then skips the lookup, whose index would be
      // -1 for pass 0. Pass 4 gives min(4, 3) - 1 = 2, the last form.
      EXPECT_TRUE(pass >= 1 && forms[std::min(pass, 3) - 1].match(line)) << line;
      // A run of frame lines shrinks to a single "(frames)", since how many frames a pass sees
      // depends on timing. Looking at back() relies on the filter lines that come before the first
      // frame.
      if (skeleton.back() != "(frames)") skeleton.push_back("(frames)");
    }
  }
  return skeleton;
}

// Starts each test with an active board and an empty request record. Two stations are needed
// because they work at different bit rates: one for the command frame, the other for the traffic
// of the test itself.
class Filters : public ::testing::Test {
 protected:
  void SetUp() override {
    board.Activate();
    TakeConsoleRequests();
  }

  // Declared first, since both stations are built on it and must be destroyed before it.
  TalvenBoard board;
  Station commander{board};  // acknowledges the command frame and stays at 500000 bit/s
  Station station{board, kTestBitrate};
};

// Every 20 ms frames that each pass partly admits and partly holds back, from the start: the console's
// first filter drops what came before it that it does not admit.
TEST_F(Filters, FourPassesEachSeeOnlyWhatTheirFiltersAdmit) {
  // Ends the peer's loop. It is atomic because the test body sets it while the peer's thread reads
  // it.
  std::atomic<bool> done{false};
  auto peer = testsupport::BoardThread([&] {
    // Filter 1 compares only the ID, so pass 1 admits the first three frames. Pass 2 adds the
    // remote 0x100 and pass 3 the extended 0x100. In pass 4, without filter 1, the standard data
    // frame 0x33 drops out. The frames 0x34 and the standard data 0x100 are never admitted. Whole
    // milliseconds make the pause 20 / 7 = 2 ms.
    const std::vector<can::CanFrame> cycle = {
        Frame(0x33, false, false), Frame(0x33, true, false),  Frame(0x33, false, true),  Frame(0x100, false, true),
        Frame(0x100, true, false), Frame(0x34, false, false), Frame(0x100, false, false)};
    while (!done) station.Send(cycle, 20ms / cycle.size());
  });
  const ConsoleRun run = RunTestInThread(11, 2000, kTestBitrate);
  // Has to be set before the wait for the peer, whose loop would otherwise never end.
  done = true;
  peer.get();

  EXPECT_EQ(run.result, 1);
  std::vector<std::string> expected = kFilter1;
  for (const char* line :
       {"TestFilters: Entering pass 1", "(frames)",
        "TestFilters: Adding filter 2: accept all messages with remote flag", "TestFilters: Entering pass 2",
        "(frames)", "TestFilters: Adding filter 3: accept all messages with extended flag",
        "TestFilters: Entering pass 3", "(frames)",
        "TestFilters: Removing filter 1: accept standard messages with ID 0x33", "TestFilters: Entering pass 4",
        "(frames)", "**********************", "*** TEST RESULT ******", "*** TEST ID 011 ******",
        "*** SUCCESS **********", "**********************"})
    expected.push_back(line);
  EXPECT_EQ(Skeleton(run.lines), expected);

  // Filters 2 and 3 stay for the runner's close; only filter 1 is removed, by its handle.
  std::vector<Request> filters;
  // Keeps the filter requests in the order in which they were made: three additions, then the
  // removal.
  for (const Request& request : TakeConsoleRequests().requests) {
    if (request.code == TALVEN_IOCTL_ADD_FILTER || request.code == TALVEN_IOCTL_REMOVE_FILTER)
      filters.push_back(request);
  }
  ASSERT_EQ(filters.size(), 4u);
  const auto f1 = filters[0].Input<CAN_FILTER>(), f2 = filters[1].Input<CAN_FILTER>(),
             f3 = filters[2].Input<CAN_FILTER>();
  // A mask of 0 leaves its field out of the comparison. Filter 1 therefore matches ID 0x33 in all
  // 32 bits and ignores both flags, while filters 2 and 3 ignore the ID and look at one flag each.
  EXPECT_EQ(std::vector<DWORD>({f1.idValue, f1.idMask, f1.extendedMask, f1.remoteMask}),
            std::vector<DWORD>({0x33, 0xFFFFFFFF, 0, 0}));
  EXPECT_EQ(std::vector<DWORD>({f2.idMask, f2.extendedMask, f2.remoteValue, f2.remoteMask}),
            std::vector<DWORD>({0, 0, 1, 1}));
  EXPECT_EQ(std::vector<DWORD>({f3.idMask, f3.extendedValue, f3.extendedMask, f3.remoteMask}),
            std::vector<DWORD>({0, 1, 1, 0}));
  EXPECT_EQ(filters[3].code, DWORD(TALVEN_IOCTL_REMOVE_FILTER));
  // The handle is what the driver wrote as output of the first addition, and the console has to
  // hand the same value back as input of the removal.
  EXPECT_EQ(filters[3].Input<DWORD>(), filters[0].Output<DWORD>());
}

TEST_F(Filters, APassWithoutAFrameWithin300MsFails) {
  // No station sends anything, so the first read of pass 1 times out with -12 and the later
  // filters are never added.
  const ConsoleRun run = RunTestInThread(11, 2000, kTestBitrate);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(Exactly(kFilter1), Then(Exactly({"TestFilters: Entering pass 1",
                                                                                "TestFilters: Got transfer error -12 "
                                                                                "in pass 1, aborting test"}),
                                                                       Result(11, false)))));
}

// Below 1004 ms a pass has no time: no read, no frame, a failure after the first filter.
TEST_F(Filters, ADurationWithoutPassTimeFailsTheFirstPass) {
  // The time for a pass is a quarter of what exceeds 1000 ms: 1003 gives 3 / 4 = 0 in whole
  // milliseconds. For 999 and 500 the unsigned difference would wrap to a huge value, so these
  // rows check that the run still ends without a read.
  for (const DWORD duration : {1003u, 1000u, 999u, 500u}) {
    SCOPED_TRACE(duration);
    const ConsoleRun run = RunTestInThread(11, duration, kTestBitrate);
    EXPECT_THAT(run.lines,
                ElementsAreArray(Then(Exactly(kFilter1),
                                      Then(Exactly({"TestFilters: Entering pass 1",
                                                    "TestFilters: No message received after pass 1, aborting test"}),
                                           Result(11, false)))));
    // Taking the record here also empties it for the next duration.
    for (const DWORD code : TakeConsoleRequests().Codes()) EXPECT_NE(code, DWORD(TALVEN_IOCTL_READ));
  }
}

// One row for the scripted runs, which either deliver an unfitting frame in one pass or refuse one
// filter request. Refusal rows set `pass` to 0, which matches no read, as filter 1 is requested
// before the first one; their `frame` is thus never used.
struct ScriptedFilterCase {
  const char* what;
  int pass;                      // the pass in which the frame comes; before it every read gets one that fits
  can::CanFrame frame;           // ... and this one comes instead
  int refusedFilter;             // the filter request refused, 1 to 3, or 4 for the removal; 0: none
  std::vector<std::string> end;  // the last lines before the result
};

void PrintTo(const ScriptedFilterCase& c, std::ostream* out) {
  *out << c.what;
}

class ScriptedFilters : public Filters, public ::testing::WithParamInterface<ScriptedFilterCase> {};

// A frame that fits pass n: the frame kinds that only this pass's filters admit.
can::CanFrame Fitting(int pass) {
  // Passes 3 and 4 share the extended frame 0x55, because filter 3 admits it and stays installed
  // when filter 1 is removed.
  switch (pass) {
    case 1:
      return Frame(0x33, true, false);
    case 2:
      return Frame(0x44, false, true);
    default:
      return Frame(0x55, true, false);
  }
}

TEST_P(ScriptedFilters, FailsOnWhatThePassDoesNotAdmit) {
  const ScriptedFilterCase& c = GetParam();
  // Serves as the pass number too, since exactly one filter request comes before each pass: after
  // the additions of filters 1, 2 and 3 come passes 1, 2 and 3, and after the removal pass 4.
  int filterRequests = 0;
  ScriptedRequests script([&](DWORD code, void* in, DWORD) -> std::optional<BOOL> {
    // Each filter request is counted, whether refused or passed on. The count is at least 1 when
    // compared, so a row with refusedFilter 0 refuses none.
    if (code == TALVEN_IOCTL_ADD_FILTER || code == TALVEN_IOCTL_REMOVE_FILTER)
      return ++filterRequests == c.refusedFilter ? std::optional<BOOL>(FALSE) : std::nullopt;
    if (code != TALVEN_IOCTL_READ) return std::nullopt;
    // Spaces the frames 20 ms apart, so that a pass of 100 ms makes about five reads. Without a
    // wait the reads would return at once and flood the output with lines.
    ce::clock::sleepFor(20ms);
    const can::CanFrame frame = filterRequests == c.pass ? c.frame : Fitting(filterRequests);
    auto* transfer = static_cast<CAN_TRANSFER*>(in);
    transfer->id = frame.id;
    // The kind of a frame is told by the length of its ID, 29 bits for extended and 11 for
    // standard.
    transfer->idLength = frame.extended ? 29 : 11;
    transfer->remote = frame.remote;
    transfer->length = frame.length;
    transfer->result = 0;
    return TRUE;
  });
  // The time for a pass follows from (1400 - 1000) / 4 = 100.
  const ConsoleRun run = RunTestInThread(11, 1400, kTestBitrate);  // 100 ms a pass
  EXPECT_EQ(run.result, 0);
  // The result banner has five lines and the row's own lines come just before it. The assertion
  // keeps the iterators computed below from pointing before the start of the output.
  ASSERT_GE(run.lines.size(), c.end.size() + 5);
  EXPECT_EQ(std::vector<std::string>(run.lines.end() - 5 - c.end.size(), run.lines.end() - 5), c.end);
  EXPECT_THAT(std::vector<std::string>(run.lines.end() - 5, run.lines.end()), ElementsAreArray(Result(11, false)));
}

// Each unfitting frame would be admitted under other filters: the extended 0x100 comes one pass
// before filter 3 is added, and the standard 0x33 comes right after filter 1 is removed. The
// refusal rows end at the message for the refused request, so no further pass may begin after it.
INSTANTIATE_TEST_SUITE_P(
    Frames, ScriptedFilters,
    ::testing::Values(ScriptedFilterCase{"pass_1_standard_0x34",
                                         1,
                                         Frame(0x34, false, false),
                                         0,
                                         {"TestFilters: Got message with ID 0x34",
                                          "TestFilters: Unexpected message ID 0x34 in pass 1"}},
                      ScriptedFilterCase{"pass_2_extended_data_0x100",
                                         2,
                                         Frame(0x100, true, false),
                                         0,
                                         {"TestFilters: Got message with ID 0x100, remote flag 0",
                                          "TestFilters: Unexpected message ID 0x100 without remote flag in pass 2"}},
                      ScriptedFilterCase{
                          "pass_4_standard_data_0x33",
                          4,
                          Frame(0x33, false, false),
                          0,
                          {"TestFilters: Got message with ID 0x33, remote flag 0, extended flag 0",
                           "TestFilters: Unexpected message ID 0x33 without remote or extended flag in pass 4"}},
                      ScriptedFilterCase{"filter_2_refused",
                                         0,
                                         {},
                                         2,
                                         {"TestFilters: Adding filter 2: accept all messages with remote flag",
                                          "TestFilters: Failed in TALVEN_IOCTL_ADD_FILTER for f2"}},
                      ScriptedFilterCase{"filter_3_refused",
                                         0,
                                         {},
                                         3,
                                         {"TestFilters: Adding filter 3: accept all messages with extended flag",
                                          "TestFilters: Failed in TALVEN_IOCTL_ADD_FILTER for f3"}},
                      ScriptedFilterCase{"the_removal_refused",
                                         0,
                                         {},
                                         4,
                                         {"TestFilters: Removing filter 1: accept standard messages with ID 0x33",
                                          "TestFilters: Failed in TALVEN_IOCTL_REMOVE_FILTER for f1, aborting test"}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace runner_test
