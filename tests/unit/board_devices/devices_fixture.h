// A device manager over an in-memory registry, with the keys of the probe drivers at hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "device_manager.h"
#include "probe_driver.h"
#include "probe_log.h"

namespace devicestest {

inline constexpr DWORD kDevice = probe::kFirstDevice;
inline constexpr DWORD kFile = probe::kFirstFile;
inline constexpr std::u16string_view kProbeDll = u"board_devices_probe.dll";

// A reply as a comparable, printable value.
inline std::tuple<DWORD, DWORD, DWORD> fields(const ce::Reply& reply) {
  return {reply.value, reply.error, reply.count};
}

inline board::NamedValue text(std::u16string name, std::u16string_view value) {
  return {std::move(name), board::stringValue(value)};
}
inline board::NamedValue number(std::u16string name, DWORD value) {
  return {std::move(name), board::dwordValue(value)};
}

// The key of a probe driver: Dll, Prefix and, unless it is empty, Index.
inline std::vector<board::NamedValue> probeKey(std::u16string_view prefix, std::optional<DWORD> index = 1) {
  std::vector<board::NamedValue> values{text(u"Dll", kProbeDll), text(u"Prefix", prefix)};
  if (index) values.push_back(number(u"Index", *index));
  return values;
}

// `values` with `value` in place of the one of its name, or added.
inline std::vector<board::NamedValue> with(std::vector<board::NamedValue> values, board::NamedValue value) {
  std::erase_if(values, [&](const auto& old) { return old.name == value.name; });
  values.push_back(std::move(value));
  return values;
}

inline std::vector<board::NamedValue> without(std::vector<board::NamedValue> values, std::u16string_view name) {
  std::erase_if(values, [&](const auto& old) { return old.name == name; });
  return values;
}

// Whether `expected` occurs in `lines` in this order, with other lines allowed between.
inline bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const auto& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

class DevicesTest : public ::testing::Test {
 protected:
  DevicesTest() { probe::clearRecord(); }

  // Creates HKEY_LOCAL_MACHINE\<key> with `values`.
  void declare(std::u16string_view key, const std::vector<board::NamedValue>& values) {
    const std::u16string path = u"HKEY_LOCAL_MACHINE\\" + std::u16string(key);
    ASSERT_EQ(registry.createKey(path).status, ERROR_SUCCESS);
    for (const auto& [name, value] : values) ASSERT_EQ(registry.setValue(path, name, value), ERROR_SUCCESS);
  }

  DWORD activate(std::u16string_view key, DWORD parameter = 0) {
    const ce::Reply reply = devices.activate(key, parameter);
    EXPECT_NE(reply.value, 0u) << "error " << reply.error;
    return reply.value;
  }

  std::shared_ptr<board::OpenFile> open(std::u16string_view name, DWORD access = GENERIC_READ | GENERIC_WRITE,
                                        DWORD share = 0) {
    DWORD error = 0;
    auto file = devices.open(name, access, share, error);
    EXPECT_TRUE(file) << "error " << error;
    return file;
  }

  // Every call on a closed file, or one of a deactivated device, fails without reaching the driver.
  void expectClosed(board::OpenFile& file) {
    const auto before = probe::recorded();
    char buffer[4] = {};
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    const ce::Reply invalid{FALSE, ERROR_INVALID_HANDLE, 0};
    EXPECT_EQ(fields(devices.read(file, buffer, 4)), fields(invalid));
    EXPECT_EQ(fields(devices.write(file, buffer, 4)), fields(invalid));
    EXPECT_EQ(fields(devices.seek(file, 0, FILE_BEGIN)), fields({INVALID_SET_FILE_POINTER, ERROR_INVALID_HANDLE, 0}));
    EXPECT_EQ(fields(devices.ioControl(file, probe::kReverse, buffer, 4, buffer, 4)), fields(invalid));
    EXPECT_EQ(fields(devices.information(file, info)), fields(invalid));
    EXPECT_EQ(fields(devices.close(file)), fields(invalid));
    EXPECT_EQ(probe::recorded(), before);
  }

  // A call on `file`, the first one opened, that the probe keeps in the driver until the test records
  // kRelease.
  std::future<ce::Reply> holdACall(board::OpenFile& file) {
    auto held =
        std::async(std::launch::async, [&] { return devices.ioControl(file, probe::kHold, nullptr, 0, nullptr, 0); });
    EXPECT_TRUE(probe::waitFor(probe::line("IOControl", kFile, probe::kHold, 0, 0)));
    return held;
  }

  // Ends a file of PRB1: (or the device) with `end` while a call on it is held in the driver: past `wake`
  // (its PreClose or PreDeinit), `end` must wait for the call to leave before it closes the file.
  void expectEndToWaitForAHeldCall(const std::function<ce::Reply(board::OpenFile&)>& end, const std::string& wake) {
    auto file = open(u"PRB1:");
    auto held = holdACall(*file);
    auto ending = std::async(std::launch::async, [&] { return end(*file); });
    ASSERT_TRUE(probe::waitFor(wake));
    EXPECT_FALSE(probe::waitFor(probe::line("Close", kFile), std::chrono::milliseconds(50)));
    probe::record(probe::kRelease);
    EXPECT_EQ(fields(held.get()), fields({TRUE, 0, 0}));
    EXPECT_EQ(fields(ending.get()), fields({TRUE, 0, 0}));
    const auto log = probe::recorded();
    EXPECT_TRUE(inOrder(log, {wake, probe::line("Hold ends", kFile), probe::line("Close", kFile)}))
        << testing::PrintToString(log);
  }

  board::Registry registry;
  board::DeviceManager devices{registry, BOARD_DRIVER_DIR};
};

}  // namespace devicestest
