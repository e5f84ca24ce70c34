// The console's command line: option values and checks, the usage text, dispatch and the exit status. No
// board answers here, so every command fails at its device, which shows which routine the word reached.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console_run.h"
#include "temporary_directory.h"

namespace {

// One recorded call of RunTest. testId is an int although the routine takes a signed char, so a
// widened negative value can be compared with plain numbers.
struct RunTestCall {
  int testId;
  DWORD duration;
  DWORD bitrate;
};

// Filled by the wrapper below. It is global, so whoever counts calls has to clear it first.
std::vector<RunTestCall> runTestCalls;
// What the wrapper returns, 0 unless a test sets it. SetUp does not reset it.
int runTestVerdict = 0;

}  // namespace

// The dispatcher's call of RunTest lands here (see CMakeLists.txt), so that the test sees its arguments.
extern "C" int __wrap__Z7RunTestajj(signed char testId, DWORD duration, DWORD bitrate) {
  // The wrapper's name is __wrap_ followed by the mangled name of RunTest(signed char, unsigned,
  // unsigned). When a parameter type changes, the mangled part changes too and this name has to
  // follow. testId is widened with its sign here.
  runTestCalls.push_back({testId, duration, bitrate});
  return runTestVerdict;
}

namespace {

using console_test::Outcome;
using console_test::RunConsole;

class CommandLine : public ::testing::Test {
 protected:
  // An empty board directory: no board answers, so device calls fail as on a board without the driver.
  static void SetUpTestSuite() {
    // Made once for the suite and shared by its tests, none of which activates a driver
    // successfully.
    directory_ = testsupport::makeTemporaryDirectory("console-no-board");
    // The final 1 replaces a value inherited from the environment, so a board directory set
    // outside cannot answer instead.
    setenv("BOARDSIM_DIR", directory_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(directory_); }
  // The list outlives each fixture object, so calls recorded by one test would otherwise be
  // counted in the next.
  void SetUp() override { runTestCalls.clear(); }

  // Static because the suite-wide functions use it, and googletest builds a new fixture object for
  // each test.
  static inline std::filesystem::path directory_;
};

// The line that comes first when opening tlv1: fails. The routine that asked for the device then
// adds its own line.
const std::string kNoDevice = "Failed in CreateFile (filename tlv1:)\r\n";
// Built from kNoDevice, so it must stay below it: constants in one source file are initialized in
// order. --read ends with this text too, TestWrite prefix included.
const std::string kWriteNoDevice =
    kNoDevice + "TestWrite: Failed in OpenTALVENFile, check that driver is activated\r\n";

// The console prints the "Sending" line before it opens the device, so the parsed option values
// can be checked even though the write then fails.
std::string Sending(const std::string& line) {
  return line + kWriteNoDevice;
}

// Compared as a whole, so each space and \r\n counts. It is not the list of accepted words:
// --rxthroughput appears here but is refused as a command, while --testloopback is accepted and
// does not appear.
const std::string kUsage =
    "\r\n"
    "Usage :\r\n"
    "\r\n"
    "VELMORA --activate\r\n"
    "\tIf driver is not builtin, this activates the driver\r\n"
    "\tex: VELMORA --activate\r\n"
    "\t\tactivates the TALVEN driver\r\n"
    "\r\n"
    "VELMORA --deactivate\r\n"
    "\tIf driver is not builtin, this deactivates the driver\r\n"
    "\tex: VELMORA --deactivate\r\n"
    "\r\n"
    "VELMORA --write [--len <len> --id <id> --idlen <idlen> --val <val> --remote <remote>]\r\n"
    "  Send data on CAN bus.\r\n"
    "  Options: --len: set length of data\r\n"
    "           --id:  set bmessage ID (decimal or hexa)\r\n"
    "           --val: set value of sent bytes\r\n"
    "           --idlen: length of ID (may be 11 of 29)\r\n"
    "           --remote: send a remote frame if set to 1\r\n"
    "\r\n"
    "VELMORA --read [--timeout <timeout>\r\n"
    "  Read data from CAN bus with given timeout.\r\n"
    "\r\n"
    "VELMORA --enableloopback\r\n"
    "  Enable loopback mode\r\n"
    "\r\n"
    "VELMORA --disableloopback\r\n"
    "  Disableloopback mode\r\n"
    "\r\n"
    "VELMORA --settiming [--ps <ps> --prop <prop> --p1 <p1> --p2 <p2> --rjw <rjw>]\r\n"
    "  Set CAN bus timing parameters\r\n"
    "  Options: --ps:   clock prescaler (1-256)\r\n"
    "           --prop: propagation time\r\n"
    "           --p1:   phase segment 1\r\n"
    "           --p2:   phase segment 2\r\n"
    "           --rjw:  resynchronisation jump width\r\n"
    "\r\n"
    "VELMORA --gettiming\r\n"
    "  Get and display CAN bus timing parameters\r\n"
    "\r\n"
    "VELMORA --setbitrate --bitrate <rate>\r\n"
    "  Modify prescaler to reach bitrate, other timing parameters are not modified\r\n"
    "\r\n"
    "VELMORA --getbitrate\r\n"
    "  Display current bitrate\r\n"
    "\r\n"
    "VELMORA --rxthroughput [options]\r\n"
    "  Options: --duration: test duration in ms\r\n"
    "           --id:       message ID\r\n"
    "\r\n"
    "VELMORA --runtest [options]\r\n"
    "  Options: --testId:   test ID\r\n"
    "           --duration: test duration in ms\r\n"
    "           --bitrate:  use bitrate for test\r\n"
    "\r\n";

// One run of the console. The words leave out the program name, which CallConsole adds, and status
// is what wmain returns.
struct Case {
  const char* what;
  std::vector<std::string> words;
  std::string out;
  int status;
};

// Each case fails at a different depth, and the expected text shows where. Bad switches and values
// end the run with a single message. Values that pass give a "Sending" line followed by the device
// failure.
TEST_F(CommandLine, PrintsAndExitsAsEachCaseSays) {
  const std::string defaults = "Sending 1 bytes, ID 682 (0x2aa), data 0xaa\r\n";
  // The first word is taken as the command, so in "--len 3 --write" the 3 stands where a switch is
  // expected. Identifiers may be decimal, hexadecimal or octal: 536870911, 0x1FFFFFFF and
  // 03777777777 are the same 29-bit number. 4294967296 is 2^32 and is refused, while -1 wraps to
  // 0xffffffff. For --val only the low byte counts, so 0x155 becomes 0x55. A length of -1 becomes
  // 4294967295, and the allocation fails before anything is sent.
  const Case cases[] = {
      {"no command word", {}, kUsage, -1},
      {"option name last", {"--write", "--len"}, "Expecting parameter for switch --len\r\n", -1},
      {"parsing comes before the command word", {"--help", "--len"}, "Expecting parameter for switch --len\r\n", -1},
      {"options before the command word", {"--len", "3", "--write"}, "Invalid switch 3\r\n", -1},
      {"wrong case", {"--runtest", "--testid", "3"}, "Invalid switch --testid\r\n", -1},
      {"unknown command", {"--help"}, "Invalid command --help\r\n\r\n", -1},
      {"listed in the usage, not a command",
       {"--rxthroughput", "--duration", "5"},
       "Invalid command --rxthroughput\r\n\r\n",
       -1},
      {"identifier past 32 bits",
       {"--write", "--id", "4294967296"},
       "Invalid parameter 4294967296 for switch --id\r\n",
       -1},
      {"hexadecimal identifier",
       {"--write", "--id", "0x1FFFFFFF"},
       Sending("Sending 1 bytes, ID 536870911 (0x1fffffff), data 0xaa\r\n"),
       -1},
      {"decimal identifier",
       {"--write", "--id", "536870911"},
       Sending("Sending 1 bytes, ID 536870911 (0x1fffffff), data 0xaa\r\n"),
       -1},
      {"octal identifier",
       {"--write", "--id", "03777777777"},
       Sending("Sending 1 bytes, ID 536870911 (0x1fffffff), data 0xaa\r\n"),
       -1},
      {"negative identifier wraps",
       {"--write", "--id", "-1"},
       Sending("Sending 1 bytes, ID -1 (0xffffffff), data 0xaa\r\n"),
       -1},
      {"value keeps its low byte",
       {"--write", "--val", "0x155"},
       Sending("Sending 1 bytes, ID 682 (0x2aa), data 0x55\r\n"),
       -1},
      {"a later option replaces an earlier one",
       {"--write", "--val", "1", "--len", "3", "--val", "0xFE"},
       Sending("Sending 3 bytes, ID 682 (0x2aa), data 0xfe\r\n"),
       -1},
      {"remote without digits reads as 0", {"--write", "--remote", "abc"}, Sending(defaults), -1},
      {"remote frame",
       {"--write", "--remote", "1", "--len", "4"},
       Sending("Sending a remote frame\r\nSending 4 bytes, ID 682 (0x2aa), data 0xaa\r\n"),
       -1},
      {"remote other than 0 or 1", {"--write", "--remote", "2"}, "Valid values for remote are 0 and 1\r\n", -1},
      {"identifier length without digits", {"--write", "--idlen", "abc"}, "Valid ID lengths are 11 and 29\r\n", -1},
      {"identifier length 29", {"--write", "--idlen", "29"}, Sending(defaults), -1},
      {"length of 4294967295 bytes", {"--write", "--len", "-1"}, "Failed in LocalAlloc\r\n", -1},
  };
  for (const Case& c : cases) {
    // The checks below do not stop the loop, so a failure needs the case's name to be traced.
    SCOPED_TRACE(c.what);
    const Outcome outcome = RunConsole(c.words);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, c.status);
  }
  // The misspelt --testid must be refused before dispatch; if it were ignored, RunTest would have
  // been called and recorded here.
  EXPECT_TRUE(runTestCalls.empty());
}

// Without a device every routine fails, and its own message shows that the word reached it.
TEST_F(CommandLine, EachCommandWordReachesItsRoutine) {
  // Starting from kNoDevice, a std::string, is what lets the plain character pointers be joined
  // with +.
  auto opening = [](const char* routine) {
    return kNoDevice + routine + ": Failed in OpenTALVENFile, check that driver is activated\r\n";
  };
  // The expected name is the one the routine prints, which can differ from the command:
  // --disableloopback reports as TestEnableLoopback. Activation opens no device file, so its text
  // lacks the CreateFile line.
  const Case cases[] = {
      {"activate", {"--activate"}, "Failed in ActivateDeviceEx\r\n", -1},
      {"deactivate", {"--deactivate"}, kNoDevice + "Failed in OpenTALVENFile\r\n", -1},
      {"write", {"--write"}, Sending("Sending 1 bytes, ID 682 (0x2aa), data 0xaa\r\n"), -1},
      {"read", {"--read"}, kWriteNoDevice, -1},
      {"enable loopback", {"--enableloopback"}, opening("TestEnableLoopback"), -1},
      {"disable loopback", {"--disableloopback"}, opening("TestEnableLoopback"), -1},
      {"loopback self-test",
       {"--testloopback"},
       opening("TestLoopback") + "*****\r\nEnd of test, test failed\r\n*****\r\n",
       -1},
      {"set timing", {"--settiming"}, opening("TestSetTiming"), -1},
      {"get timing", {"--gettiming"}, opening("TestGetTiming"), -1},
      {"set bit rate", {"--setbitrate"}, opening("TestSetBitrate"), -1},
      {"get bit rate", {"--getbitrate"}, opening("TestGetBitrate"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = RunConsole(c.words);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, c.status);
  }
}

// The identifier is cut to eight bits and read as signed: 255 is 0xff and arrives as -1, 256
// leaves 0, and 200 is 0xc8, which gives 200 - 256 = -56. Duration and bit rate arrive unchanged.
TEST_F(CommandLine, RunTestGetsTheLowByteOfTheTestIdSignExtendedWithDurationAndBitRate) {
  struct IdCase {
    std::vector<std::string> words;
    int testId;
    DWORD duration;
    DWORD bitrate;
  };
  // The first row gives no options and so fixes the defaults: -1, 10000 and 500000. The next four
  // rows show that --testId alone leaves the other two as they were.
  const IdCase cases[] = {
      {{}, -1, 10000, 500000},
      {{"--testId", "255"}, -1, 10000, 500000},
      {{"--testId", "256"}, 0, 10000, 500000},
      {{"--testId", "15"}, 15, 10000, 500000},
      {{"--testId", "200"}, -56, 10000, 500000},
      {{"--testId", "3", "--duration", "3000", "--bitrate", "125000"}, 3, 3000, 125000},
  };
  for (const IdCase& c : cases) {
    // SetUp clears the list once per test, but this test runs the console several times and
    // expects one call from each run.
    runTestCalls.clear();
    std::vector<std::string> words{"--runtest"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Outcome outcome = RunConsole(words);
    // An assertion that ends the test, because indexing an empty list below would be undefined.
    ASSERT_EQ(runTestCalls.size(), 1u);
    EXPECT_EQ(runTestCalls[0].testId, c.testId);
    EXPECT_EQ(runTestCalls[0].duration, c.duration);
    EXPECT_EQ(runTestCalls[0].bitrate, c.bitrate);
    // The wrapper prints nothing, so any text here would come from the console itself.
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(CommandLine, RunTestVerdictIsTheExitStatus) {
  // RunTest reports success as 1 and the console turns that into exit status 0; a verdict of 0
  // becomes -1. The failing pair comes last, which leaves runTestVerdict at its initial value.
  for (const auto& [verdict, status] : {std::pair{1, 0}, std::pair{0, -1}}) {
    runTestVerdict = verdict;
    EXPECT_EQ(RunConsole({"--runtest", "--testId", "0"}).status, status);
  }
}

}  // namespace
