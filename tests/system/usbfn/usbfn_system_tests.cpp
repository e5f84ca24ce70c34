// FUNCNET, FUNCDISK and FUNCPORT as the board runs them: real processes against a board process, with
// the bus driver UFN1: or the recording stand-in in its place; what they send, print and exit with, and
// the active client that boardsim status shows, also after the board restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "process.h"
#include "recording_bus.h"

namespace {

using testsupport::BoardProcess;
using testsupport::ProcessResult;

struct Program {
  const char* name;
  const char* client;
  const char* seen;  // the status line of what the PC sees while the client runs
};

const Program kPrograms[] = {
    {"FUNCNET", "RNDIS",
     "  the PC sees 1209:0001, interface class 02h (communications) subclass 02h protocol FFh: "
     "\"Board network adapter (RNDIS)\"\n"},
    {"FUNCDISK", "Mass_Storage_Class",
     "  the PC sees 1209:0002, interface class 08h (mass storage) subclass 06h protocol 50h: "
     "\"Board storage (USB mass storage, SCSI)\"\n"},
    {"FUNCPORT", "Serial_Class",
     "  the PC sees 1209:0003, interface class 02h (communications) subclass 02h protocol 01h: "
     "\"Board serial port (USB CDC ACM)\"\n"},
};

const std::string kOpen = "URC Open access 80000000 share 00000001\r\n";

class Switchers : public ::testing::Test {
 protected:
  // Registry text imported into the board, which then boots again with it.
  void restartWith(const std::string& registry) {
    const std::string file = (board_.directory() / "usbfn.reg").string();
    std::ofstream(file) << registry;
    ASSERT_EQ(board_.boardsim({"reg", "import", file}).status, 0);
    ASSERT_EQ(board_.boardsim({"stop"}).status, 0);
    board_.start();
  }

  // Runs the program; expects exit code 1 and nothing printed. The debug channel's lines it caused, once
  // they include `last` when it is given (the board closes what a process left open after it ended).
  std::string run(const char* program, const std::string& last = {}) {
    const std::size_t before = board_.debugLog().size();
    const ProcessResult result = testsupport::runProgram({program}, {board_.environment()});
    EXPECT_EQ(result.status, 1) << program;
    EXPECT_EQ(result.out, "") << program;
    EXPECT_EQ(result.err, "") << program;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string caused = board_.debugLog().substr(before);
    while (!last.empty() && caused.find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      caused = board_.debugLog().substr(before);
    }
    return caused;
  }

  // The USB function lines of boardsim status.
  std::string usbStatus() {
    const ProcessResult status = board_.boardsim({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    const auto at = status.out.find("usb function");
    return at == std::string::npos ? "<none>: " + status.out : status.out.substr(at);
  }

  BoardProcess board_;
};

TEST_F(Switchers, EachSendsTheQueryThenItsOwnNameIn256Bytes) {
  restartWith(usbfn_test::recorderInstead());
  for (const Program& program : kPrograms) {
    // The program leaves the bus file open; the board closes it when the program ends.
    EXPECT_EQ(run(program.name, "URC Close"), kOpen + "URC IOControl 0022000C in 0 out 756\r\n" +
                                                  "URC IOControl 00220010 in 256 out 0: " + program.client +
                                                  "\r\nURC Close\r\n");
  }
}

TEST_F(Switchers, EachSwitchesTheBusDriverToItsClientAndStillExitsWithOne) {
  std::string previous = "Serial_Class";
  for (const Program& program : {kPrograms[0], kPrograms[1], kPrograms[2], kPrograms[0]}) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(run(program.name), "USBFN: switched from " + previous + " to " + program.client + "\r\n");
    EXPECT_EQ(usbStatus(), std::string("usb function UFN1: active client ") + program.client + "\n" + program.seen);
    previous = program.client;
  }
}

TEST_F(Switchers, TheActiveClientIsTheSameAfterTheBoardRestartsOrDies) {
  run("FUNCDISK");
  ASSERT_EQ(board_.boardsim({"stop"}).status, 0);
  board_.start();
  EXPECT_EQ(usbStatus(), std::string("usb function UFN1: active client Mass_Storage_Class\n") + kPrograms[1].seen);
  run("FUNCNET");
  board_.kill();
  board_.start();
  EXPECT_EQ(usbStatus(), std::string("usb function UFN1: active client RNDIS\n") + kPrograms[0].seen);
}

TEST_F(Switchers, WithoutADeviceOfTheBusClassNothingIsSent) {
  restartWith(usbfn_test::kNoBusDriver);
  for (const Program& program : kPrograms) EXPECT_EQ(run(program.name), "");
  EXPECT_EQ(usbStatus(), "usb function: no bus driver\n");
}

TEST_F(Switchers, ABusNameThatDoesNotOpenGetsNoRequest) {
  restartWith(usbfn_test::recorderInstead(usbfn_test::kRefuseOpen));
  for (const Program& program : kPrograms) EXPECT_EQ(run(program.name), kOpen);
}

}  // namespace
