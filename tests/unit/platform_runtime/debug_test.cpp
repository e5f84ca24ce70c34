#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "board_port.h"
#include "fd_capture.h"
#include "temporary_directory.h"

namespace {

// With no board reachable, each line goes to standard error whole, as UTF-8.
TEST(DebugOutput, GoesToStandardErrorWithoutABoard) {
  const std::string dir = testsupport::makeTemporaryDirectory("runtime-debug").string();
  ASSERT_EQ(setenv("BOARDSIM_DIR", dir.c_str(), 1), 0);
  ASSERT_EQ(ce::port(), nullptr);  // says so once on standard error, before the capture

  FdCapture err(STDERR_FILENO);
  NKDbgPrintfW(u"%S: Failed in %s, aborting test\r\n", "TestTXLocalPriority", u"TALVEN_IOCTL_ENABLE_LOCAL_PRIO");
  NKDbgPrintfW(u"ERROR: %s line %d: \u00E9\r\n", u"backlight.cpp", 42);
  err.restore();
  EXPECT_EQ(err.text(),
            "TestTXLocalPriority: Failed in TALVEN_IOCTL_ENABLE_LOCAL_PRIO, aborting test\r\n"
            "ERROR: backlight.cpp line 42: \xC3\xA9\r\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
