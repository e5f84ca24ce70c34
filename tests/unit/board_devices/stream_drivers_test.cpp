// What every driver of the board answers alike, whatever its device: a request code it does not know.
#include <gtest/gtest.h>

#include <windows.h>

#include "test_board.h"

namespace {

// No driver of the board has a request with this code.
constexpr DWORD kUnknownRequest = CTL_CODE(FILE_DEVICE_UNKNOWN, 0xFFF, METHOD_BUFFERED, FILE_ANY_ACCESS);

TEST(StreamDrivers, EveryDriverRefusesARequestItDoesNotKnowAsNotSupported) {
  testsupport::TestBoard board;
  // TALVEN is loaded when a program asks for it, the others at boot.
  HANDLE talven = ActivateDeviceEx(u"\\Drivers\\BuiltIn\\talven", nullptr, 0, nullptr);
  ASSERT_NE(talven, nullptr);
  const struct {
    const char* what;
    const char16_t* name;
  } drivers[] = {
      {"TALVEN", u"TLV1:"}, {"the I2C bus", u"I2C1:"}, {"the backlight", u"BKL1:"}, {"USB function", u"UFN1:"}};
  for (const auto& driver : drivers) {
    SCOPED_TRACE(driver.what);
    HANDLE device = CreateFileW(driver.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    BYTE in[4] = {}, out[4] = {};
    DWORD returned = 7;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(device, kUnknownRequest, in, sizeof in, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(CloseHandle(device));
  }
  EXPECT_TRUE(DeactivateDevice(talven));
}

}  // namespace
