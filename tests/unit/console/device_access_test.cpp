// Loading and unloading the TALVEN driver from the command line, on a board where it is not loaded at boot.
#include <windows.h>

#include <gtest/gtest.h>

#include "console_run.h"
#include "talven_board.h"

namespace {

using console_test::RunConsole;

const std::string kNotLoaded = "Failed in CreateFile (filename tlv1:)\r\nFailed in OpenTALVENFile\r\n";

class DeviceAccess : public ::testing::Test {
 protected:
  can_board::TalvenBoard board_;
};

TEST_F(DeviceAccess, DeactivateBeforeActivationCannotOpenTheDevice) {
  const console_test::Outcome outcome = RunConsole({"--deactivate"});
  EXPECT_EQ(outcome.out, kNotLoaded);
  EXPECT_EQ(outcome.status, -1);
}

TEST_F(DeviceAccess, ActivateLoadsTheDriverOnceAndRefusesASecondActivation) {
  const console_test::Outcome first = RunConsole({"--activate"});
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.status, 0);
  can_board::DriverFile{};  // the device file opens

  const console_test::Outcome second = RunConsole({"--activate"});
  EXPECT_EQ(second.out, "Failed in ActivateDeviceEx\r\n");
  EXPECT_EQ(second.status, -1);
  // The console's line stays as it is; the board says why.
  EXPECT_EQ(board_.DebugLines(),
            std::vector<std::string>{
                "DEVMGR: ActivateDeviceEx(\\Drivers\\BuiltIn\\talven) refused: TLV1: is active already (error 2404)"});
}

TEST_F(DeviceAccess, DeactivateUnloadsWhatAnEarlierActivationLoaded) {
  ASSERT_EQ(RunConsole({"--activate"}).status, 0);
  const console_test::Outcome outcome = RunConsole({"--deactivate"});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);

  EXPECT_EQ(CreateFileW(u"tlv1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(RunConsole({"--deactivate"}).out, kNotLoaded);
  // Unloaded, not just closed: the driver can be loaded again.
  EXPECT_EQ(RunConsole({"--activate"}).status, 0);
}

TEST_F(DeviceAccess, LoopbackSelfTestWithoutTheDriverFails) {
  const console_test::Outcome outcome = RunConsole({"--testloopback", "--duration", "100"});
  EXPECT_EQ(outcome.out,
            "Failed in CreateFile (filename tlv1:)\r\n"
            "TestLoopback: Failed in OpenTALVENFile, check that driver is activated\r\n"
            "*****\r\nEnd of test, test failed\r\n*****\r\n");
  EXPECT_EQ(outcome.status, -1);
}

}  // namespace
