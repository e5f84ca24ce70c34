// Activation from driver keys, the names devices get, boot loading, device information and search.
#include <cstring>
#include <filesystem>

#include "devices_fixture.h"

namespace devicestest {
namespace {

using probe::line;

// The full path, as the registry object takes it; the driver's Init is given the same key without
// the root, as "Drivers\Active\01".
constexpr std::u16string_view kActive = u"HKEY_LOCAL_MACHINE\\Drivers\\Active";

// {E2BDC372-598F-4619-BC50-54B3F7848D35} and {0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}
constexpr GUID kGuidA{0xE2BDC372, 0x598F, 0x4619, {0xBC, 0x50, 0x54, 0xB3, 0xF7, 0x84, 0x8D, 0x35}};
constexpr GUID kGuidB{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
// Differs from kGuidB in the last byte alone, FA against F9, so a search that compared less than
// the whole GUID would find a device for it.
constexpr GUID kGuidC{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xFA}};

using ActivationTest = DevicesTest;

// The first activation gets handle 1 and the key "01". The path may start with a backslash, and
// the Key value and the listing keep it as given, while 77 travels through to Init.
TEST_F(ActivationTest, ActivationGivesInitItsActiveKeyAndListsTheDevice) {
  declare(u"Drivers\\Probe", probeKey(u"PRB", 3));
  ASSERT_EQ(fields(devices.activate(u"\\Drivers\\Probe", 77)), fields({1, 0, 0}));
  EXPECT_EQ(probe::recorded(), (std::vector<std::string>{"attach", line("Init", "Drivers\\Active\\01", 77)}));
  const std::u16string active = std::u16string(kActive) + u"\\01";
  EXPECT_EQ(registry.getValue(active, u"Key"), board::stringValue(u"\\Drivers\\Probe"));
  EXPECT_EQ(registry.getValue(active, u"Name"), board::stringValue(u"PRB3:"));
  // Opened in lower case to show that device names ignore case. The file is held in a variable
  // because the listing below expects one open file, and it is still held when the device is
  // deactivated.
  auto file = open(u"prb3:");
  EXPECT_EQ(devices.devices(),
            (std::vector<board::DeviceListing>{{1, u"PRB3:", u"\\Drivers\\Probe", std::u16string(kProbeDll), 1}}));
  EXPECT_EQ(devices.describe(), "devices:\n  1 PRB3: \\Drivers\\Probe board_devices_probe.dll, open files: 1\n");

  ASSERT_EQ(fields(devices.deactivate(1)), fields({TRUE, 0, 0}));
  EXPECT_FALSE(registry.keyExists(active));
  EXPECT_TRUE(devices.devices().empty());
}

// The first two activations take PRB1 and PRB2. Giving up the first frees index 1, which the third
// then takes. The listing follows activation order, so PRB2 comes before the newer PRB1.
TEST_F(ActivationTest, AKeyWithoutIndexTakesTheFirstFreeOne) {
  declare(u"Drivers\\Probe", probeKey(u"PRB", std::nullopt));
  const DWORD first = activate(u"Drivers\\Probe");
  activate(u"Drivers\\Probe");
  ASSERT_EQ(fields(devices.deactivate(first)), fields({TRUE, 0, 0}));
  activate(u"Drivers\\Probe");
  std::vector<std::u16string> names;
  for (const auto& device : devices.devices()) names.push_back(device.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"PRB2:", u"PRB1:"}));
}

// Both keys come to the same name, since "prb" and "PRB" differ only in case. Neither the same key
// again nor another key may claim it while the device is active.
TEST_F(ActivationTest, ANameIsActiveOnlyOnce) {
  declare(u"Drivers\\Probe", probeKey(u"PRB", 1));
  declare(u"Drivers\\Other", probeKey(u"prb", 1));
  activate(u"Drivers\\Probe");
  for (std::u16string_view key : {u"Drivers\\Probe", u"Drivers\\Other"}) {
    EXPECT_EQ(fields(devices.activate(key, 0)), fields({0, ERROR_DEVICE_IN_USE, 0}));
  }
  // One Init line in all: the two refused activations never got as far as calling the driver.
  EXPECT_EQ(probe::recorded(), (std::vector<std::string>{"attach", line("Init", "Drivers\\Active\\01", 0)}));
  EXPECT_EQ(devices.devices().size(), 1u);
}

TEST_F(ActivationTest, RefusedKeysLeaveNothingBehind) {
  // Names the probe driver that really is in the folder, so the refusal is about giving a path and
  // not about a file that cannot be found.
  const std::u16string absolute = (std::filesystem::path(BOARD_DRIVER_DIR) / kProbeDll).u16string();
  const auto prb = probeKey(u"PRB");
  // One way to spoil a key. `parameter` is handed to activate and matters for the FAI driver,
  // whose Init fails with that number as its error.
  struct Refusal {
    const char* what;
    std::vector<board::NamedValue> values;
    DWORD parameter;
    DWORD error;
  };
  // The cases run from the key's values to the driver itself. A missing or malformed value is
  // ERROR_INVALID_PARAMETER, and a Dll with any path in it is ERROR_ACCESS_DENIED, whichever slash
  // it uses. A plain name that is absent is ERROR_MOD_NOT_FOUND, and a driver lacking a required
  // entry point is ERROR_PROC_NOT_FOUND. An Init that fails without setting an error is reported
  // as ERROR_DEV_NOT_EXIST.
  const Refusal refusals[] = {
      {"no Dll", without(prb, u"Dll"), 0, ERROR_INVALID_PARAMETER},
      {"an empty Dll", with(prb, text(u"Dll", u"")), 0, ERROR_INVALID_PARAMETER},
      {"a Dll that is no text", with(prb, number(u"Dll", 1)), 0, ERROR_INVALID_PARAMETER},
      {"no Prefix", without(prb, u"Prefix"), 0, ERROR_INVALID_PARAMETER},
      {"a two-letter Prefix", with(prb, text(u"Prefix", u"PR")), 0, ERROR_INVALID_PARAMETER},
      {"a four-letter Prefix", with(prb, text(u"Prefix", u"PRBX")), 0, ERROR_INVALID_PARAMETER},
      {"a Prefix beginning with a digit", with(prb, text(u"Prefix", u"1PB")), 0, ERROR_INVALID_PARAMETER},
      {"a Prefix with a blank", with(prb, text(u"Prefix", u"P B")), 0, ERROR_INVALID_PARAMETER},
      {"an Index of two digits", with(prb, number(u"Index", 10)), 0, ERROR_INVALID_PARAMETER},
      {"an Index that is text", with(prb, text(u"Index", u"1")), 0, ERROR_INVALID_PARAMETER},
      {"an IClass one digit short", with(prb, text(u"IClass", u"{E2BDC372-598F-4619-BC50-54B3F7848D3}")), 0,
       ERROR_INVALID_PARAMETER},
      {"an IClass with one bad GUID",
       with(prb, {u"IClass", board::multiStringValue({u"E2BDC372-598F-4619-BC50-54B3F7848D35", u"{nonsense}"})}), 0,
       ERROR_INVALID_PARAMETER},
      {"an IClass that is a number", with(prb, number(u"IClass", 1)), 0, ERROR_INVALID_PARAMETER},
      {"a Dll up the tree", with(prb, text(u"Dll", u"../drivers/board_devices_probe.dll")), 0, ERROR_ACCESS_DENIED},
      {"a Dll up the tree, Windows style", with(prb, text(u"Dll", u"..\\drivers\\board_devices_probe.dll")), 0,
       ERROR_ACCESS_DENIED},
      {"a Dll by its full path", with(prb, text(u"Dll", absolute)), 0, ERROR_ACCESS_DENIED},
      {"a Dll in this folder by path", with(prb, text(u"Dll", u"./board_devices_probe.dll")), 0, ERROR_ACCESS_DENIED},
      {"a Dll in a subfolder", with(prb, text(u"Dll", u"a/b.dll")), 0, ERROR_ACCESS_DENIED},
      {"a Dll in a subfolder, Windows style", with(prb, text(u"Dll", u"a\\b.dll")), 0, ERROR_ACCESS_DENIED},
      {"a Dll up the tree by name", with(prb, text(u"Dll", u"../x.dll")), 0, ERROR_ACCESS_DENIED},
      {"a Dll named ..", with(prb, text(u"Dll", u"..")), 0, ERROR_ACCESS_DENIED},
      {"a Dll that is not in the folder", with(prb, text(u"Dll", u"absent.dll")), 0, ERROR_MOD_NOT_FOUND},
      {"a driver without Init", probeKey(u"XIN"), 0, ERROR_PROC_NOT_FOUND},
      {"a driver without Deinit", probeKey(u"XDE"), 0, ERROR_PROC_NOT_FOUND},
      {"a driver without Open", probeKey(u"XOP"), 0, ERROR_PROC_NOT_FOUND},
      {"a driver without Close", probeKey(u"XCL"), 0, ERROR_PROC_NOT_FOUND},
      {"an Init that fails with an error", probeKey(u"FAI"), ERROR_IO_DEVICE, ERROR_IO_DEVICE},
      {"an Init that fails without one", probeKey(u"FAI"), 0, ERROR_DEV_NOT_EXIST},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    declare(u"Drivers\\Case", refusal.values);
    // Twice: a refused activation keeps no hold on the device's name.
    for (int attempt = 0; attempt < 2; ++attempt)
      EXPECT_EQ(fields(devices.activate(u"Drivers\\Case", refusal.parameter)), fields({0, refusal.error, 0}));
    // No subkey at index 0 means that no Active key at all survives the refusal.
    EXPECT_EQ(registry.subkeyName(kActive, 0), std::nullopt);
    EXPECT_TRUE(devices.devices().empty());
    const auto log = probe::recorded();
    // A driver that was loaded before the refusal must be unloaded again. Cases refused earlier
    // pass with zero on both sides.
    EXPECT_EQ(std::ranges::count(log, "attach"), std::ranges::count(log, "detach"));
    // Values of one case must not linger into the next, where a left-over Dll would hide that "no
    // Dll" has none.
    registry.deleteKey(u"HKEY_LOCAL_MACHINE\\Drivers\\Case");
  }
}

TEST_F(ActivationTest, AMissingKeyIsNotFound) {
  EXPECT_EQ(fields(devices.activate(u"Drivers\\Nowhere", 0)), fields({0, ERROR_FILE_NOT_FOUND, 0}));
  // An empty log shows that no driver was loaded.
  EXPECT_TRUE(probe::recorded().empty());
}

// The key is made after the fixture's own manager exists, so it is the second manager's
// constructor, run on the same registry, that has to remove it.
TEST_F(ActivationTest, AStartingBoardClearsTheActiveKeysOfTheLastOne) {
  const std::u16string stale = std::u16string(kActive) + u"\\05";
  ASSERT_EQ(registry.createKey(stale).status, ERROR_SUCCESS);
  board::DeviceManager fresh(registry, BOARD_DRIVER_DIR);
  EXPECT_FALSE(registry.keyExists(stale));
}

// Activated in a different spelling from the declared one: the key is found regardless of case,
// but the record repeats the caller's spelling.
TEST_F(ActivationTest, InformationNamesTheDeviceAndItsKeyAsGiven) {
  declare(u"Drivers\\Probe", probeKey(u"PRB", 4));
  const DWORD handle = activate(u"drivers\\PROBE");
  auto file = open(u"PRB4:");
  DEVMGR_DEVICE_INFORMATION info{};
  // The caller has to state the record's size beforehand; the next test shows what other values
  // lead to.
  info.dwSize = sizeof info;
  ASSERT_EQ(fields(devices.information(*file, info)), fields({TRUE, 0, 0}));
  // Pins the size of the record in bytes. The next test tries one below and one above this figure.
  EXPECT_EQ(info.dwSize, 1584u);
  EXPECT_EQ(info.hDevice.value, handle);
  EXPECT_EQ(info.hParentDevice.value, 0u);
  EXPECT_EQ(std::u16string(info.szLegacyName), u"PRB4:");
  EXPECT_EQ(std::u16string(info.szDeviceKey), u"drivers\\PROBE");
  // The device and bus names are built from the legacy name without its colon.
  EXPECT_EQ(std::u16string(info.szDeviceName), u"$device\\PRB4");
  EXPECT_EQ(std::u16string(info.szBusName), u"$bus\\PRB4");
}

TEST_F(ActivationTest, InformationWantsTheRecordsOwnSize) {
  declare(u"Drivers\\Probe", probeKey(u"PRB"));
  activate(u"Drivers\\Probe");
  auto file = open(u"PRB1:");
  // Only an exact match is accepted: a larger buffer is refused just like one that is a byte
  // short.
  for (DWORD size : {0u, 1583u, 1585u, 4096u}) {
    SCOPED_TRACE(size);
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = size;
    EXPECT_EQ(fields(devices.information(*file, info)), fields({FALSE, ERROR_INVALID_PARAMETER, 0}));
    // The record was zeroed before the call, so this shows that a refused request writes no name
    // into it.
    EXPECT_EQ(info.szLegacyName[0], 0);
  }
}

// IClass may be one string or a list, with or without braces and in either case. The activation
// order, PRB2, PRB3, PRB1, differs from both the order of declaration and that of the names, so
// the expected results can only come from activation order.
TEST_F(ActivationTest, SearchByGuidFindsTheDevicesOfferingItInActivationOrder) {
  declare(u"Drivers\\Single", with(probeKey(u"PRB", 1), text(u"IClass", u"{E2BDC372-598F-4619-BC50-54B3F7848D35}")));
  declare(u"Drivers\\Several",
          with(probeKey(u"PRB", 2), {u"IClass", board::multiStringValue({u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
                                                                         u"E2BDC372-598F-4619-BC50-54B3F7848D35"})}));
  declare(u"Drivers\\None", probeKey(u"PRB", 3));
  activate(u"Drivers\\Several");
  activate(u"Drivers\\None");
  activate(u"Drivers\\Single");

  struct Search {
    const char* what;
    GUID guid;
    std::vector<std::u16string> names;
  };
  const Search searches[] = {
      {"offered by both", kGuidA, {u"PRB2:", u"PRB1:"}},
      {"offered by one of a list", kGuidB, {u"PRB2:"}},
      {"offered by none", kGuidC, {}},
  };
  for (const Search& search : searches) {
    SCOPED_TRACE(search.what);
    std::vector<std::u16string> names;
    for (const auto& info : devices.findByGuid(search.guid)) names.push_back(info.szLegacyName);
    EXPECT_EQ(names, search.names);
  }

  // A found record is the one the device's files report.
  auto file = open(u"PRB1:");
  DEVMGR_DEVICE_INFORMATION info{};
  info.dwSize = sizeof info;
  ASSERT_EQ(fields(devices.information(*file, info)), fields({TRUE, 0, 0}));
  const auto found = devices.findByGuid(kGuidA);
  ASSERT_EQ(found.size(), 2u);
  // Index 1 is PRB1, activated after PRB2. The comparison covers every byte, including the unused
  // ends of the name arrays, so both ways of filling the record must leave the same content there.
  EXPECT_EQ(std::memcmp(&found[1], &info, sizeof info), 0);

  // The handle from the record is good for deactivation, after which only PRB2 still offers the
  // GUID.
  ASSERT_EQ(fields(devices.deactivate(info.hDevice.value)), fields({TRUE, 0, 0}));
  EXPECT_EQ(devices.findByGuid(kGuidA).size(), 1u);
}

TEST_F(ActivationTest, BootLoadsTheMarkedBuiltInKeysByOrderThenName) {
  // Declared out of order: the registry lists keys in the order of their creation.
  declare(u"Drivers\\BuiltIn\\Zeta", with(probeKey(u"PRB", 1), number(u"Order", 10)));
  // Its name sorts before the others, yet Order 20 puts it behind both keys with Order 10: the
  // name only settles ties.
  declare(u"Drivers\\BuiltIn\\alpha", with(probeKey(u"PRB", 2), number(u"Order", 20)));
  declare(u"Drivers\\BuiltIn\\Unordered", probeKey(u"PRB", 3));
  // Order 1 would put it first, but with Flags 0x4 it is not tried at all and has no entry in the
  // outcomes. Flags 0x10 below does not hold a key back.
  declare(u"Drivers\\BuiltIn\\Can", with(with(probeKey(u"PRB", 4), number(u"Order", 1)), number(u"Flags", 0x4)));
  declare(u"Drivers\\BuiltIn\\Flagged", with(with(probeKey(u"PRB", 5), number(u"Order", 30)), number(u"Flags", 0x10)));
  // Fails in the middle of the sequence, so the keys behind it show that one failure does not stop
  // the boot.
  declare(u"Drivers\\BuiltIn\\Broken", with(without(probeKey(u"PRB", 6), u"Dll"), number(u"Order", 15)));
  declare(u"Drivers\\BuiltIn\\beta", with(probeKey(u"PRB", 7), number(u"Order", 10)));

  std::vector<std::pair<std::u16string, DWORD>> outcomes;
  // A successful reply is reduced to ERROR_SUCCESS, since its value is a handle that this test
  // does not compare.
  for (const auto& activation : devices.loadBootDrivers())
    outcomes.emplace_back(activation.key, activation.reply.value ? ERROR_SUCCESS : activation.reply.error);
  // beta precedes Zeta at Order 10 because names are compared without regard to case; by character
  // code "Z" would come before "b". A key without an Order goes last.
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::u16string, DWORD>>{
                          {u"Drivers\\BuiltIn\\beta", ERROR_SUCCESS},
                          {u"Drivers\\BuiltIn\\Zeta", ERROR_SUCCESS},
                          {u"Drivers\\BuiltIn\\Broken", ERROR_INVALID_PARAMETER},
                          {u"Drivers\\BuiltIn\\alpha", ERROR_SUCCESS},
                          {u"Drivers\\BuiltIn\\Flagged", ERROR_SUCCESS},
                          {u"Drivers\\BuiltIn\\Unordered", ERROR_SUCCESS},
                      }));
  std::vector<std::u16string> names;
  for (const auto& device : devices.devices()) names.push_back(device.name);
  // The six outcomes less the broken one, in the order of loading.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"PRB7:", u"PRB1:", u"PRB2:", u"PRB5:", u"PRB3:"}));
}

}  // namespace
}  // namespace devicestest
