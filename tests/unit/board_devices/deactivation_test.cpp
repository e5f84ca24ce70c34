// Deactivation, and calls that run at once: blocked callers are released, and nothing waits on them.
#include <future>
#include <latch>
#include <thread>

#include "devices_fixture.h"

namespace devicestest {
namespace {

using probe::line;

// {E2BDC372-598F-4619-BC50-54B3F7848D35}
constexpr GUID kInterface{0xE2BDC372, 0x598F, 0x4619, {0xBC, 0x50, 0x54, 0xB3, 0xF7, 0x84, 0x8D, 0x35}};

// Starts each test with one active device, PRB1, that offers an interface GUID. `handle` is what
// activation returned and what the tests deactivate.
class DeactivationTest : public DevicesTest {
 protected:
  DeactivationTest() {
    declare(u"Drivers\\Probe", with(probeKey(u"PRB", 1), text(u"IClass", u"E2BDC372-598F-4619-BC50-54B3F7848D35")));
    handle = activate(u"Drivers\\Probe");
  }

  // A read on `file`, the first one opened, in another thread once it is blocked in the driver.
  std::future<ce::Reply> blockedRead(board::OpenFile& file, char (&buffer)[16]) {
    // The thread works on the caller's file and buffer by reference, so both must stay alive until
    // the future has been collected.
    auto reply = std::async(std::launch::async, [&] { return devices.read(file, buffer, sizeof buffer); });
    // Waiting for the driver's own line makes sure the read is inside the driver, not merely that
    // its thread has started.
    EXPECT_TRUE(probe::waitFor(line("Read waits", kFile)));
    return reply;
  }

  DWORD handle = 0;
};

TEST_F(DeactivationTest, AnUnknownHandleIsInvalid) {
  declare(u"Drivers\\Gone", probeKey(u"PRB", 2));
  const DWORD gone = activate(u"Drivers\\Gone");
  ASSERT_EQ(fields(devices.deactivate(gone)), fields({TRUE, 0, 0}));
  // Covers zero, a handle already given up, one not yet handed out and the largest value. The
  // fixture's device must survive all four attempts.
  for (DWORD unknown : {0u, gone, gone + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(fields(devices.deactivate(unknown)), fields({FALSE, ERROR_INVALID_HANDLE, 0}));
  }
  EXPECT_EQ(devices.devices().size(), 1u);
}

TEST_F(DeactivationTest, BlockedReadsAreReleasedThenFilesCloseAndTheDriverGoes) {
  auto reading = open(u"PRB1:", GENERIC_READ);
  // No call is running on this file; it shows that PreClose reaches idle files as well as the one
  // with a blocked read.
  auto idle = open(u"PRB1:", GENERIC_WRITE);
  char buffer[16];
  auto read = blockedRead(*reading, buffer);

  ASSERT_EQ(fields(devices.deactivate(handle)), fields({TRUE, 0, 0}));
  EXPECT_EQ(fields(read.get()), fields({FALSE, ERROR_OPERATION_ABORTED, 0}));
  const auto log = probe::recorded();
  // Each file is checked by itself, which leaves the order between the two files open. For either
  // one, PreClose comes before PreDeinit, and Close before Deinit.
  for (DWORD file : {kFile, kFile + 1}) {
    EXPECT_TRUE(inOrder(log, {line("PreClose", file), line("PreDeinit", kDevice), line("Close", file),
                              line("Deinit", kDevice), "detach"}))
        << testing::PrintToString(log);
  }

  expectClosed(*reading);
  expectClosed(*idle);
  DWORD error = 0;
  EXPECT_FALSE(devices.open(u"PRB1:", GENERIC_READ, 0, error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The name is free again.
  EXPECT_NE(activate(u"Drivers\\Probe"), 0u);
}

TEST_F(DeactivationTest, DeactivationWaitsForTheCallsInTheDriver) {
  expectEndToWaitForAHeldCall([&](board::OpenFile&) { return devices.deactivate(handle); }, line("PreDeinit", kDevice));
}

// The held call keeps the device between PreDeinit and Deinit, and the checks up to the release
// run in that gap. The name, the interface and the handle are already gone, and a second
// deactivation fails at once instead of waiting for the first.
TEST_F(DeactivationTest, ADeviceOnItsWayOutTakesNoOpensAndIsNoLongerListed) {
  auto file = open(u"PRB1:");
  auto held = holdACall(*file);
  auto deactivation = std::async(std::launch::async, [&] { return devices.deactivate(handle); });
  ASSERT_TRUE(probe::waitFor(line("PreDeinit", kDevice)));
  DWORD error = 0;
  EXPECT_FALSE(devices.open(u"PRB1:", GENERIC_READ, 0, error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(devices.findByGuid(kInterface).empty());
  EXPECT_TRUE(devices.devices().empty());
  EXPECT_EQ(fields(devices.deactivate(handle)), fields({FALSE, ERROR_INVALID_HANDLE, 0}));
  // Recording this line is what lets the held call return, and with it the deactivation.
  probe::record(probe::kRelease);
  EXPECT_EQ(fields(held.get()), fields({TRUE, 0, 0}));
  EXPECT_EQ(fields(deactivation.get()), fields({TRUE, 0, 0}));
}

// The open is already inside the driver when deactivation starts. Once released it succeeds there,
// but the caller gets no file, and the manager closes what the driver opened before Deinit runs.
TEST_F(DeactivationTest, AnOpenThatRacesADeactivationIsClosedAgain) {
  auto opening = std::async(std::launch::async, [&] {
    DWORD error = 0;
    auto file = devices.open(u"PRB1:", GENERIC_READ, probe::kHoldShare, error);
    return std::pair<bool, DWORD>{file != nullptr, error};
  });
  ASSERT_TRUE(probe::waitFor(line("Open", kDevice, GENERIC_READ, probe::kHoldShare)));
  auto deactivation = std::async(std::launch::async, [&] { return devices.deactivate(handle); });
  ASSERT_TRUE(probe::waitFor(line("PreDeinit", kDevice)));
  // Expected to time out: while the driver's Open has not returned, Deinit must not appear.
  EXPECT_FALSE(probe::waitFor(line("Deinit", kDevice), std::chrono::milliseconds(50)));
  probe::record(probe::kRelease);
  // ERROR_DEV_NOT_EXIST marks an open overtaken by the deactivation; one that starts later gets
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(opening.get(), (std::pair<bool, DWORD>{false, ERROR_DEV_NOT_EXIST}));
  EXPECT_EQ(fields(deactivation.get()), fields({TRUE, 0, 0}));
  const auto log = probe::recorded();
  EXPECT_TRUE(inOrder(log, {line("PreDeinit", kDevice), probe::kRelease, line("PreClose", kFile), line("Close", kFile),
                            line("Deinit", kDevice), "detach"}))
      << testing::PrintToString(log);
}

TEST_F(DeactivationTest, ABlockedReadHoldsUpNeitherAnOpenNorAWrite) {
  auto reading = open(u"PRB1:", GENERIC_READ);
  char buffer[16] = {};
  auto read = blockedRead(*reading, buffer);

  auto writer = open(u"PRB1:", GENERIC_WRITE);
  ASSERT_TRUE(writer);
  // The write is what completes the blocked read: its four bytes arrive in the reader's buffer. If
  // the open or the write waited for the read, the test could not get past that point.
  EXPECT_EQ(fields(devices.write(*writer, "ping", 4)), fields({TRUE, 0, 4}));
  EXPECT_EQ(fields(read.get()), fields({TRUE, 0, 4}));
  EXPECT_EQ(std::string(buffer, 4), "ping");
}

TEST_F(DeactivationTest, CallsThatRaceADeactivationEndCleanly) {
  auto reading = open(u"PRB1:", GENERIC_READ);
  char buffer[16];
  auto read = blockedRead(*reading, buffer);

  constexpr int kWorkers = 4;
  std::latch running(kWorkers);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      for (int round = 1;; ++round) {
        // Each worker reports once, at the start of its twentieth round, so deactivation begins
        // after every worker has been through 19 full rounds.
        if (round == 20) running.count_down();
        DWORD error = 0;
        auto file = devices.open(u"PRB1:", GENERIC_READ | GENERIC_WRITE, 0, error);
        // The only way out of the loop: the workers go on until the deactivation makes an open
        // fail, with either of two errors depending on how far that open had got.
        if (!file) {
          EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_DEV_NOT_EXIST) << error;
          return;
        }
        char in[] = "abc";
        char out[3];
        const ce::Reply reversed = devices.ioControl(*file, probe::kReverse, in, 3, out, 3);
        // A call that loses the race finds its file already closed. Otherwise it must be complete,
        // with all three bytes; a partial result is not accepted.
        EXPECT_TRUE(reversed.value ? reversed.count == 3 : reversed.error == ERROR_INVALID_HANDLE);
        const ce::Reply closed = devices.close(*file);
        EXPECT_TRUE(closed.value || closed.error == ERROR_INVALID_HANDLE);
      }
    });
  }
  running.wait();
  EXPECT_EQ(fields(devices.deactivate(handle)), fields({TRUE, 0, 0}));
  // The log is read only after the workers have ended, so no further lines can come from them.
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(fields(read.get()), fields({FALSE, ERROR_OPERATION_ABORTED, 0}));

  // Every file the driver opened was closed, and nothing reached the driver after Deinit.
  const auto log = probe::recorded();
  auto starts = [&](std::string_view word) {
    return std::ranges::count_if(log, [&](const std::string& entry) { return entry.starts_with(word); });
  };
  // Matching from the start of the line keeps PreClose out of the count. The file of the blocked
  // read is included on both sides.
  EXPECT_EQ(starts("Open "), starts("Close "));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], line("Deinit", kDevice));
  EXPECT_EQ(log.back(), "detach");
}

}  // namespace
}  // namespace devicestest
