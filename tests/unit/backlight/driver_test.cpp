// The backlight driver BKL1: as the board boots it from platform.reg: the levels it comes up with, the
// two requests and their refusals, the change event that makes it read the registry, and a restart.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "backlight.h"
#include "board.h"
#include "debug_channel.h"
#include "test_board.h"

// Found by argument lookup: the record is in the global namespace.
static bool operator==(const BKL_SETTINGS& a, const BKL_SETTINGS& b) {
  // Comparing bytes works because the record is four DWORDs with no padding between them.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Used by the test framework to show a record in a failure message; without it the record would
// appear as raw bytes.
static void PrintTo(const BKL_SETTINGS& s, std::ostream* out) {
  *out << "{ac " << s.acLevel << "/" << s.acDimSeconds << "s, batt " << s.battLevel << "/" << s.battDimSeconds << "s}";
}

namespace {

using namespace std::chrono_literals;

constexpr char16_t kDriverKey[] = u"Drivers\\BuiltIn\\Backlight";

// The parameters put battery first while the record holds AC first, so the fields are set by name.
// The default times are the driver's own, and the only ones it accepts.
BKL_SETTINGS settings(DWORD batt, DWORD ac, DWORD battDim = 30, DWORD acDim = 60) {
  BKL_SETTINGS record;
  record.acLevel = ac;
  record.acDimSeconds = acDim;
  record.battLevel = batt;
  record.battDimSeconds = battDim;
  return record;
}

// Boots a board with its driver, follows the debug channel and holds one open handle to the
// display. The board is declared first because the channel needs its directory.
class BacklightDriver : public ::testing::Test {
 protected:
  BacklightDriver() : debug_(board_.directory()) {
    // Passes over the text of the boot, so a test reads only what its own calls caused.
    debug_.skip();
    display_ = CreateFileW(u"BKL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
    EXPECT_NE(display_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  ~BacklightDriver() override {
    // Runs while the board still exists, as members are destroyed after this body. A test that
    // closes the handle itself must set it to INVALID_HANDLE_VALUE.
    if (display_ != INVALID_HANDLE_VALUE) CloseHandle(display_);
  }

  BKL_SETTINGS get() {
    BKL_SETTINGS record;
    // Filled with a pattern so that a byte the driver fails to write shows up in the comparison
    // instead of passing as zero.
    std::memset(&record, 0xA5, sizeof record);
    DWORD returned = 0;
    EXPECT_TRUE(
        DeviceIoControl(display_, IOCTL_BKL_GET_SETTINGS, nullptr, 0, &record, sizeof record, &returned, nullptr))
        << GetLastError();
    EXPECT_EQ(returned, DWORD{BKL_SETTINGS_BYTES});
    return record;
  }

  // The request's result; its last error in `error`.
  BOOL apply(const void* record, DWORD size, DWORD& error) {
    // Cleared first, so that an error left by an earlier call is not taken for this one's.
    SetLastError(0);
    const BOOL done = DeviceIoControl(display_, IOCTL_BKL_APPLY_SETTINGS, const_cast<void*>(record), size, nullptr, 0,
                                      nullptr, nullptr);
    error = GetLastError();
    return done;
  }

  // Changes the registry only. The running driver keeps its levels until signalChange() is called
  // or it is started again.
  void keepLevels(DWORD batt, DWORD ac) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, BKL_REGISTRY_KEY, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, BKL_BATTERY_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&batt), sizeof batt);
    RegSetValueExW(key, BKL_AC_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ac), sizeof ac);
    RegCloseKey(key);
  }

  static void signalChange() {
    // Creating an event under a name in use opens the existing one, so this reaches the event the
    // driver waits on.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, BKL_CHANGE_EVENT_NAME);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});  // the driver made it
    EXPECT_TRUE(SetEvent(event));
    CloseHandle(event);
  }

  // The debug channel's text once it holds `last` at its end; what it holds after 5 s otherwise.
  std::string debugUntil(const std::string& last) {
    std::string text;
    // Polls because the driver answers the event on its own time, after SetEvent has returned.
    // Text taken in several pieces is joined before its end is checked.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      text += debug_.take();
      if (text.ends_with(last)) break;
      std::this_thread::sleep_for(1ms);
    }
    return text;
  }

  testsupport::TestBoard board_;
  testsupport::DebugChannel debug_;
  HANDLE display_ = INVALID_HANDLE_VALUE;
};

TEST_F(BacklightDriver, ComesUpWithTheKeptLevelsAndItsOwnDimmingTimes) {
  EXPECT_EQ(get(), settings(100, 50, 30, 60));
  BYTE small[BKL_SETTINGS_BYTES - 1];
  // Starts at a value other than zero, so the check below proves that the refused request reset
  // it.
  DWORD returned = 7;
  EXPECT_FALSE(DeviceIoControl(display_, IOCTL_BKL_GET_SETTINGS, nullptr, 0, small, sizeof small, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(returned, 0u);
  // Adding 8 gives another request code while the low two bits, the transfer method, stay the
  // same.
  EXPECT_FALSE(DeviceIoControl(display_, IOCTL_BKL_GET_SETTINGS + 8, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_SUPPORTED});
}

TEST_F(BacklightDriver, ApplyTakesBothLevelsAtOnce) {
  const BKL_SETTINGS wanted = settings(98, 49);
  DWORD error = 0;
  EXPECT_TRUE(apply(&wanted, sizeof wanted, error)) << error;
  EXPECT_EQ(get(), wanted);
  // No waiting is needed: the driver has written its line by the time the request returns.
  EXPECT_EQ(debug_.take(), "BKL: levels applied: battery 98, AC 49\r\n");
  const BKL_SETTINGS highest = settings(255, 0);
  EXPECT_TRUE(apply(&highest, sizeof highest, error)) << error;
  EXPECT_EQ(get(), highest);
}

TEST_F(BacklightDriver, RefusedApplyChangesNothing) {
  struct Case {
    const char* what;
    BKL_SETTINGS record;
    DWORD size;
    std::string debug;
  };
  // The highest bit set in the AC level shows that levels compare as unsigned; as a signed number
  // it would be negative and slip under 255. A wrong size is refused without a debug line.
  const Case cases[] = {
      {"the AC dimming time changed", settings(10, 10, 30, 0), 16,
       "BKL: settings refused: dimming times 0 and 30 are not the driver's 60 and 30\r\n"},
      {"the battery dimming time changed", settings(10, 10, 31, 60), 16,
       "BKL: settings refused: dimming times 60 and 31 are not the driver's 60 and 30\r\n"},
      {"a battery level past 255", settings(256, 10), 16,
       "BKL: settings refused: levels battery 256, AC 10 past 255\r\n"},
      {"an AC level past 255", settings(10, 0x80000000), 16,
       "BKL: settings refused: levels battery 10, AC 2147483648 past 255\r\n"},
      {"15 bytes", settings(10, 10), 15, ""},
      {"no record", settings(10, 10), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD error = 0;
    EXPECT_FALSE(apply(c.size ? &c.record : nullptr, c.size, error));
    EXPECT_EQ(error, DWORD{ERROR_INVALID_PARAMETER});
    // One bad field refuses the whole record: with battery 256 and AC 10, the valid 10 is not
    // taken either.
    EXPECT_EQ(get(), settings(100, 50));
    EXPECT_EQ(debug_.take(), c.debug);
  }
  // One byte too many is refused as well, so the size must match exactly and not just be large
  // enough.
  const BYTE longer[BKL_SETTINGS_BYTES + 1] = {};
  DWORD error = 0;
  EXPECT_FALSE(apply(longer, sizeof longer, error));
  EXPECT_EQ(error, DWORD{ERROR_INVALID_PARAMETER});
}

TEST_F(BacklightDriver, ChangeEventMakesItTakeTheLevelsFromTheRegistry) {
  keepLevels(7, 252);
  signalChange();
  EXPECT_EQ(debugUntil("\r\n"), "BKL: levels from the registry: battery 7, AC 252\r\n");
  EXPECT_EQ(get(), settings(7, 252));

  // A level the display cannot take stays where it was; the other one is taken.
  keepLevels(300, 14);
  signalChange();
  // Waits for the end of the second line. A bare line end would already match after the first
  // message and could return half of the text.
  EXPECT_EQ(debugUntil("AC 14\r\n"),
            "BKL: BattBacklightLevel is not a level from 0 to 255; it stays 7\r\n"
            "BKL: levels from the registry: battery 7, AC 14\r\n");
  EXPECT_EQ(get(), settings(7, 14));

  // Without the key the levels stay.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, BKL_REGISTRY_KEY), ERROR_SUCCESS);
  signalChange();
  EXPECT_EQ(debugUntil("\r\n"), "BKL: no registry key ControlPanel\\BackLight; levels stay battery 7, AC 14\r\n");
  EXPECT_EQ(get(), settings(7, 14));
}

// The levels applied last, 21 and 35, differ from those in the registry, 28 and 42, so the result
// shows which of the two the new instance starts from.
TEST_F(BacklightDriver, RestartedDriverComesBackWithTheLevelsKeptMeanwhile) {
  const BKL_SETTINGS applied = settings(21, 35);
  DWORD error = 0;
  EXPECT_TRUE(apply(&applied, sizeof applied, error)) << error;
  keepLevels(28, 42);
  DEVMGR_DEVICE_INFORMATION info{};
  info.dwSize = sizeof info;
  // Has to come before the handle is closed, because the handle is what identifies the device to
  // deactivate.
  ASSERT_TRUE(GetDeviceInformationByFileHandle(display_, &info)) << GetLastError();
  CloseHandle(display_);
  // Keeps the destructor from closing the old handle a second time if one of the checks below ends
  // the test early.
  display_ = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(DeactivateDevice(info.hDevice)) << GetLastError();
  HANDLE device = ActivateDeviceEx(kDriverKey, nullptr, 0, nullptr);
  ASSERT_NE(device, nullptr) << GetLastError();
  display_ = CreateFileW(u"BKL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(display_, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(get(), settings(28, 42));
}

}  // namespace
