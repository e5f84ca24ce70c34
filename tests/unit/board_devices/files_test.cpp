// Device files: the names that open them, and every call reaching the driver with its results coming back.
#include <cstring>
#include <functional>

#include "devices_fixture.h"

namespace devicestest {
namespace {

using probe::line;

// Both probe keys are declared but only Drivers\Probe is activated, so PRB1: is ready in every
// test and the one test about Minimal activates it itself.
class FilesTest : public DevicesTest {
 protected:
  FilesTest() {
    declare(u"Drivers\\Probe", probeKey(u"PRB", 1));
    declare(u"Drivers\\Minimal", probeKey(u"MIN", 1));
    // The first Init after the library attaches returns kFirstDevice, which the tests expect as
    // kDevice. Another device activated before this one would take that number.
    activate(u"Drivers\\Probe");
    // Drops the lines of loading and activation, so that a test can compare the whole log with
    // just what its own calls add.
    probe::clearRecord();
  }
};

// Each name must lead to the same device: the driver's Open gets kDevice, with access and share
// mode passed on unchanged.
TEST_F(FilesTest, ADeviceOpensByEachOfItsNamesInAnyCase) {
  const std::u16string_view names[] = {u"PRB1:",         u"prb1:",      u"pRb1:",     u"$device\\PRB1",
                                       u"$DEVICE\\prb1", u"$bus\\PRB1", u"$Bus\\prb1"};
  for (std::u16string_view name : names) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(name)));
    // The close at the end of the previous round recorded PreClose and Close, which would spoil
    // the comparison with a single Open line.
    probe::clearRecord();
    DWORD error = 0;
    auto file = devices.open(name, GENERIC_READ, FILE_SHARE_READ, error);
    ASSERT_TRUE(file) << "error " << error;
    EXPECT_EQ(probe::recorded(), (std::vector<std::string>{line("Open", kDevice, GENERIC_READ, FILE_SHARE_READ)}));
    EXPECT_EQ(fields(devices.close(*file)), fields({TRUE, 0, 0}));
  }
}

TEST_F(FilesTest, OtherNamesAreNotFound) {
  const std::u16string_view names[] = {u"PRB2:",           u"PRB1",   u"PRB:",           u"PRB1:x", u"$device\\PRB1:",
                                       u"\\$device\\PRB1", u"$bus\\", u"Drivers\\Probe", u""};
  for (std::u16string_view name : names) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(name)));
    // Starts at 0 in each round, so the error checked below can only come from this open.
    DWORD error = 0;
    EXPECT_FALSE(devices.open(name, GENERIC_READ, 0, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  // The fixture left the log empty, so this shows that no failed name got as far as the driver's
  // Open.
  EXPECT_TRUE(probe::recorded().empty());
}

// The second case is a driver that refuses but leaves no error: its last error is 0, and the
// caller must still get a failure code, ERROR_GEN_FAILURE.
TEST_F(FilesTest, ARefusedOpenGivesTheDriversError) {
  // driverError travels as the share mode, so it must not contain the kHoldShare bit (0x100),
  // which would make the probe wait for a release. ERROR_SHARING_VIOLATION is 32 and does not.
  const struct {
    DWORD driverError;
    DWORD error;
  } refusals[] = {{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}, {ERROR_SUCCESS, ERROR_GEN_FAILURE}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.driverError);
    DWORD error = 0;
    // The probe refuses an open without access, leaving the share mode as its error.
    EXPECT_FALSE(devices.open(u"PRB1:", 0, refusal.driverError, error));
    EXPECT_EQ(error, refusal.error);
  }
  // A refused open must not stay counted as an open file of the device.
  EXPECT_EQ(devices.devices().front().openFiles, 0u);
}

// The three opens get the contexts kFile, kFile + 1 and kFile + 2 in this order, and the expected
// lines below depend on it. The access refusals come from the driver, which records the call
// before it checks, so those steps leave a line too.
TEST_F(FilesTest, CallsReachTheDriverAndBringBackItsResults) {
  auto both = open(u"PRB1:");
  auto readOnly = open(u"PRB1:", GENERIC_READ);
  auto writeOnly = open(u"PRB1:", GENERIC_WRITE);
  char buffer[16] = {};
  char reversed[8] = {};
  char in[] = "abc";
  struct Step {
    const char* what;
    std::function<ce::Reply()> call;
    ce::Reply reply;
    std::string recorded;
  };
  // In order: the pipe and the file position carry from one step to the next.
  const Step steps[] = {
      {"write", [&] { return devices.write(*both, "hello", 5); }, {TRUE, 0, 5}, line("Write", kFile, 5)},
      {"read what is there", [&] { return devices.read(*both, buffer, 16); }, {TRUE, 0, 5}, line("Read", kFile, 16)},
      {"read without read access",
       [&] { return devices.read(*writeOnly, buffer, 4); },
       {FALSE, ERROR_ACCESS_DENIED, 0},
       line("Read", kFile + 2, 4)},
      {"write without write access",
       [&] { return devices.write(*readOnly, "abc", 3); },
       {FALSE, ERROR_ACCESS_DENIED, 0},
       line("Write", kFile + 1, 3)},
      {"seek from the start",
       [&] { return devices.seek(*both, 10, FILE_BEGIN); },
       {10, 0, 0},
       line("Seek", kFile, 10, FILE_BEGIN)},
      {"seek back",
       [&] { return devices.seek(*both, -4, FILE_CURRENT); },
       {6, 0, 0},
       line("Seek", kFile, -4, FILE_CURRENT)},
      {"seek before the start",
       [&] { return devices.seek(*both, -7, FILE_CURRENT); },
       {INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 0},
       line("Seek", kFile, -7, FILE_CURRENT)},
      {"seek to the last position, which looks like a failure",
       [&] { return devices.seek(*both, -1, FILE_BEGIN); },
       {INVALID_SET_FILE_POINTER, 0, 0},
       line("Seek", kFile, -1, FILE_BEGIN)},
      {"ioControl",
       [&] { return devices.ioControl(*both, probe::kReverse, in, 3, reversed, 8); },
       {TRUE, 0, 3},
       line("IOControl", kFile, probe::kReverse, 3, 8)},
      {"ioControl with too small an out buffer",
       [&] { return devices.ioControl(*both, probe::kReverse, in, 3, reversed, 2); },
       {FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
       line("IOControl", kFile, probe::kReverse, 3, 2)},
  };
  // The seeks go to 10, then 10 - 4 = 6, then 6 - 7 = -1, which is refused. Seeking to -1 from the
  // start is position 0xFFFFFFFF, the same value as INVALID_SET_FILE_POINTER, so only the error of
  // 0 tells it from a failure.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    SetLastError(ERROR_BUSY);  // stale: the reply must carry the driver's own
    EXPECT_EQ(fields(step.call()), fields(step.reply));
    // Looking at the last line is enough because each step records exactly one. The read finds the
    // 5 bytes of the step before it and so adds no "Read waits".
    EXPECT_EQ(probe::recorded().back(), step.recorded);
  }
}

// The pipe belongs to the device, not to a file, so what one file writes another can read.
TEST_F(FilesTest, BytesMoveBothWays) {
  auto writer = open(u"PRB1:", GENERIC_WRITE);
  auto reader = open(u"PRB1:", GENERIC_READ);
  ASSERT_EQ(fields(devices.write(*writer, "hello", 5)), fields({TRUE, 0, 5}));
  char buffer[16] = {};
  ASSERT_EQ(fields(devices.read(*reader, buffer, 3)), fields({TRUE, 0, 3}));
  EXPECT_EQ(std::string(buffer, 3), "hel");
  // Only "lo" is left of the 5 bytes after the first read took 3. A read returns what is there and
  // does not wait to fill all 16.
  ASSERT_EQ(fields(devices.read(*reader, buffer, 16)), fields({TRUE, 0, 2}));
  EXPECT_EQ(std::string(buffer, 2), "lo");

  char in[] = "abc";
  char out[8] = {};
  ASSERT_EQ(fields(devices.ioControl(*reader, probe::kReverse, in, 3, out, sizeof out)), fields({TRUE, 0, 3}));
  EXPECT_EQ(std::string(out, 3), "cba");
}

// MIN exports only Init, Deinit, Open and Close. The close stands last in the table because the
// calls before it need the file open.
TEST_F(FilesTest, ADriverWithoutAnEntryPointDoesNotSupportItsCall) {
  activate(u"Drivers\\Minimal");
  auto file = open(u"MIN1:");
  probe::clearRecord();
  char buffer[4] = {};
  const struct {
    const char* what;
    std::function<ce::Reply()> call;
    ce::Reply reply;
  } calls[] = {
      {"read", [&] { return devices.read(*file, buffer, 4); }, {FALSE, ERROR_NOT_SUPPORTED, 0}},
      {"write", [&] { return devices.write(*file, buffer, 4); }, {FALSE, ERROR_NOT_SUPPORTED, 0}},
      {"seek", [&] { return devices.seek(*file, 0, FILE_BEGIN); }, {INVALID_SET_FILE_POINTER, ERROR_NOT_SUPPORTED, 0}},
      {"ioControl",
       [&] { return devices.ioControl(*file, probe::kReverse, buffer, 4, buffer, 4); },
       {FALSE, ERROR_NOT_SUPPORTED, 0}},
      {"close, without PreClose", [&] { return devices.close(*file); }, {TRUE, 0, 0}},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.what);
    EXPECT_EQ(fields(call.call()), fields(call.reply));
  }
  // The whole log is one Close: the unsupported calls reached no driver code, and the missing
  // PreClose did not stop the close.
  EXPECT_EQ(probe::recorded(), (std::vector<std::string>{line("Close", kFile)}));
}

// Closing one file must leave the other on the same device working, which the count of 1 and the
// last two calls check.
TEST_F(FilesTest, CloseRunsPreCloseThenCloseAndEndsTheFile) {
  auto file = open(u"PRB1:");
  auto other = open(u"PRB1:");
  probe::clearRecord();
  ASSERT_EQ(fields(devices.close(*file)), fields({TRUE, 0, 0}));
  EXPECT_EQ(probe::recorded(), (std::vector<std::string>{line("PreClose", kFile), line("Close", kFile)}));
  EXPECT_EQ(devices.devices().front().openFiles, 1u);
  expectClosed(*file);
  char buffer[1];
  // The write has to come first, since a read on the empty pipe would block.
  EXPECT_EQ(fields(devices.write(*other, "x", 1)), fields({TRUE, 0, 1}));
  EXPECT_EQ(fields(devices.read(*other, buffer, 1)), fields({TRUE, 0, 1}));
}

// The read runs on its own thread because it blocks on the empty pipe until PreClose wakes it.
TEST_F(FilesTest, CloseReleasesABlockedRead) {
  auto file = open(u"PRB1:");
  auto reader = std::async(std::launch::async, [&] {
    char buffer[4];
    return devices.read(*file, buffer, sizeof buffer);
  });
  // Without this wait the close could come before the read enters the driver, and the read would
  // then fail with ERROR_INVALID_HANDLE instead of being aborted.
  ASSERT_TRUE(probe::waitFor(line("Read waits", kFile)));
  EXPECT_EQ(fields(devices.close(*file)), fields({TRUE, 0, 0}));
  EXPECT_EQ(fields(reader.get()), fields({FALSE, ERROR_OPERATION_ABORTED, 0}));
  const auto log = probe::recorded();
  // Compared by order only, as the reader also records "Read ends" after PreClose.
  EXPECT_TRUE(inOrder(log, {line("Read waits", kFile), line("PreClose", kFile), line("Close", kFile)}))
      << testing::PrintToString(log);
}

TEST_F(FilesTest, CloseWaitsForTheCallsInTheDriver) {
  // PreClose does not wake a kHold call, only the release line does, so Close has to stay away
  // until the test lets the call go.
  expectEndToWaitForAHeldCall([&](board::OpenFile& file) { return devices.close(file); }, line("PreClose", kFile));
}

}  // namespace
}  // namespace devicestest
