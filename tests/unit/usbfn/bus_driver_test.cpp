// The USB function bus driver UFN1: as the board boots it from platform.reg: the clients it knows, the
// query record, switching on selection, refusals that change nothing, and the active client kept in the
// registry across a restart of the driver.
#include <cstring>
#include <tuple>
#include <vector>

#include "usbfn_board.h"

namespace usbfn_test {
namespace {

// What the record must say of one client. Tests look the entry up by its name, so the order in
// which the driver lists its clients does not matter.
struct ExpectedClient {
  std::u16string name;
  std::u16string description;
  WORD productId;
  BYTE interfaceClass, interfaceSubClass, interfaceProtocol;
};

// The vendor number is missing here because the three clients share 0x1209, which the query test
// checks directly.
const ExpectedClient kClients[] = {
    {u"RNDIS", u"Board network adapter (RNDIS)", 0x0001, 0x02, 0x02, 0xFF},
    {u"Mass_Storage_Class", u"Board storage (USB mass storage, SCSI)", 0x0002, 0x08, 0x06, 0x50},
    {u"Serial_Class", u"Board serial port (USB CDC ACM)", 0x0003, 0x02, 0x02, 0x01},
};

// The loop stops at the array's size as well as at clientCount, so a wrong count from the driver
// cannot lead it past the record. The comparison is exact, case included. The pointer returned
// points into `query` and is good only while that record lives; null means that no entry has the
// name.
const USBFN_CLIENT_INFO* findClient(const USBFN_QUERY& query, std::u16string_view name) {
  for (DWORD i = 0; i < query.clientCount && i < USBFN_MAX_CLIENTS; ++i)
    if (nameOf(query.clients[i]) == name) return &query.clients[i];
  return nullptr;
}

// Every text field zero-filled past its terminator, so that the record holds nothing but what it says.
bool zeroFilledAfterTerminator(const WCHAR* text, std::size_t chars) {
  // A field with no terminator at all gives an `end` past the last character. That must fail by
  // itself, since all_of over the empty rest would be true.
  const WCHAR* end = std::find(text, text + chars, u'\0');
  return end != text + chars && std::all_of(end, text + chars, [](WCHAR c) { return c == 0; });
}

class BusDriver : public UsbFnBoard {};

// The board boots with no registry text added, so this is the state the later tests start from:
// Serial_Class active, nothing switched yet and no error kept.
TEST_F(BusDriver, QueryListsTheThreeClientsFromTheRegistryAndTheKeptOneAsActive) {
  BusFile bus;
  const USBFN_QUERY query = bus.query();
  EXPECT_EQ(query.size, DWORD{USBFN_QUERY_BYTES});
  ASSERT_EQ(query.clientCount, 3u);
  EXPECT_EQ(activeOf(query), u"Serial_Class");
  EXPECT_EQ(query.switchCount, 0u);
  EXPECT_EQ(query.lastSelectError, 0u);
  for (const ExpectedClient& expected : kClients) {
    SCOPED_TRACE(testing::PrintToString(expected.name));
    const USBFN_CLIENT_INFO* client = findClient(query, expected.name);
    ASSERT_NE(client, nullptr);
    // The view covers the whole field and is then cut at the first zero. A description without a
    // terminator would be compared at full length and fail, not be read past its end.
    const std::u16string_view description(client->description, USBFN_DESCRIPTION_CHARS);
    EXPECT_EQ(description.substr(0, description.find(u'\0')), expected.description);
    EXPECT_TRUE(zeroFilledAfterTerminator(client->name, USBFN_NAME_CHARS));
    EXPECT_TRUE(zeroFilledAfterTerminator(client->description, USBFN_DESCRIPTION_CHARS));
    EXPECT_EQ(client->vendorId, 0x1209);
    EXPECT_EQ(client->productId, expected.productId);
    EXPECT_EQ(std::tuple(client->interfaceClass, client->interfaceSubClass, client->interfaceProtocol),
              std::tuple(expected.interfaceClass, expected.interfaceSubClass, expected.interfaceProtocol));
    EXPECT_EQ(client->reserved, 0);
  }
  // Three clients fill places 0 to 2, so place 3 must still be zero throughout, not hold leftovers
  // of the caller's buffer, which BusFile::query fills with 0xA5 first.
  const USBFN_CLIENT_INFO unused{};
  EXPECT_EQ(std::memcmp(&query.clients[3], &unused, sizeof unused), 0);
}

TEST_F(BusDriver, QueryNeedsRoomForTheWholeRecord) {
  BusFile bus;
  BYTE small[USBFN_QUERY_BYTES - 1];
  // Starts at 1 so that the zero expected below shows that the failed request wrote the count.
  DWORD returned = 1;
  EXPECT_FALSE(
      DeviceIoControl(bus.handle(), USBFN_IOCTL_QUERY_CLIENT, nullptr, 0, small, sizeof small, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(DeviceIoControl(bus.handle(), USBFN_IOCTL_QUERY_CLIENT, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  // Adding 4 to the query's code 0022000C would give the selection's, 00220010. Adding 8 gives
  // 00220014, a code that the driver must refuse as not supported.
  EXPECT_FALSE(DeviceIoControl(bus.handle(), USBFN_IOCTL_QUERY_CLIENT + 8, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_SUPPORTED});
}

// The cases run in order on one driver, each from the state the one before left: the count goes 1,
// 2, 2, 3, because choosing the client already active succeeds without counting as a switch.
TEST_F(BusDriver, SelectionSwitchesKeepsTheClientAndWritesTheSwitch) {
  struct Case {
    std::u16string name, active;
    DWORD switches;
    std::string debug;
  };
  const Case cases[] = {
      {u"RNDIS", u"RNDIS", 1, "USBFN: switched from Serial_Class to RNDIS\r\n"},
      {u"Mass_Storage_Class", u"Mass_Storage_Class", 2, "USBFN: switched from RNDIS to Mass_Storage_Class\r\n"},
      {u"Mass_Storage_Class", u"Mass_Storage_Class", 2, "USBFN: Mass_Storage_Class is already active\r\n"},
      // Names compare as registry keys do.
      {u"serial_class", u"Serial_Class", 3, "USBFN: switched from Mass_Storage_Class to Serial_Class\r\n"},
  };
  BusFile bus;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    DWORD error = 0;
    EXPECT_TRUE(bus.select(c.name, error)) << error;
    const USBFN_QUERY query = bus.query();
    EXPECT_EQ(activeOf(query), c.active);
    EXPECT_EQ(query.switchCount, c.switches);
    EXPECT_EQ(query.lastSelectError, 0u);
    // This reads the registry, not the driver's record. In the last case the request says
    // serial_class, yet the value kept must have the spelling of the client's key, Serial_Class.
    EXPECT_EQ(keptClient(), c.active);
    EXPECT_EQ(takeDebug(), c.debug);
  }
}

TEST_F(BusDriver, RefusedSelectionChangesNothing) {
  // A vector instead of nameBuffer's fixed array, so that the cases below can make the input a
  // byte shorter or longer.
  const auto named = [](std::u16string_view name) {
    auto bytes = nameBuffer(name);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
  };
  // Two bytes make one character, so each reads as 0x4141 and none of the 128 is a terminator.
  std::vector<BYTE> unterminated(USBFN_CLIENT_NAME_BYTES, 'A');
  // "RNDIS" and its terminator, but one byte short of the request.
  std::vector<BYTE> short_ = named(u"RNDIS");
  short_.pop_back();
  std::vector<BYTE> long_ = named(u"RNDIS");
  long_.push_back(0);
  // Every character but the last, and then one that is not a terminator.
  std::vector<BYTE> full = named(std::u16string(127, u'X'));
  // The 127 characters take bytes 0 to 253, and the terminator is bytes 254 and 255. Setting its
  // low byte turns it into the character Z, so the name runs to the very end of the input.
  full[254] = 'Z';
  struct Case {
    const char* what;
    std::vector<BYTE> input;
    DWORD error;
    std::string debug;
  };
  const std::string unknown = "USBFN: a selection of an unknown client refused; Serial_Class stays active\r\n";
  const std::string noTerminator =
      "USBFN: a selection without a terminated name refused; Serial_Class stays active\r\n";
  // Two kinds of refusal: input of the right size is judged by its name and leaves a line in the
  // debug channel, while input of a wrong size is expected to leave none.
  const Case cases[] = {
      {"a name it does not know", named(u"Ethernet"), ERROR_NOT_FOUND, unknown},
      {"a known name with more after it", named(u"RNDIS2"), ERROR_NOT_FOUND, unknown},
      {"an empty name", named(u""), ERROR_NOT_FOUND, unknown},
      {"127 characters and the terminator", named(std::u16string(127, u'X')), ERROR_NOT_FOUND, unknown},
      {"no terminator in the 256 bytes", unterminated, ERROR_INVALID_PARAMETER, noTerminator},
      {"128 characters, the last not a terminator", full, ERROR_INVALID_PARAMETER, noTerminator},
      {"255 bytes", short_, ERROR_INVALID_PARAMETER, ""},
      {"257 bytes", long_, ERROR_INVALID_PARAMETER, ""},
      {"no input", {}, ERROR_INVALID_PARAMETER, ""},
  };
  BusFile bus;
  // Taken once before the loop, so a change made by an early refusal would still show in the cases
  // after it.
  const USBFN_QUERY before = bus.query();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD error = 0;
    // An empty vector's data() may or may not be null, so the case without input passes null
    // explicitly.
    EXPECT_FALSE(bus.select(c.input.empty() ? nullptr : c.input.data(), static_cast<DWORD>(c.input.size()), error));
    EXPECT_EQ(error, c.error);
    USBFN_QUERY after = bus.query();
    EXPECT_EQ(after.lastSelectError, c.error);
    // The last error is the one field a refusal may change. It has been checked above and is put
    // back here, so that memcmp can compare the whole remaining record.
    after.lastSelectError = before.lastSelectError;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0) << "the record changed";
    EXPECT_EQ(keptClient(), u"Serial_Class");
    EXPECT_EQ(takeDebug(), c.debug);
  }
}

// The registry is the driver's memory: a driver started again (as at the board's next boot) comes
// back with the client that was selected.
TEST_F(BusDriver, TheSelectedClientIsActiveAgainAfterTheDriverRestarts) {
  DEVMGR_DEVICE_INFORMATION device{};
  // The call that fills the structure expects its size to be set beforehand.
  device.dwSize = sizeof device;
  {
    // The block closes the file before the device is deactivated; the device's handle, copied into
    // `device`, is what outlives it.
    BusFile bus;
    DWORD error = 0;
    ASSERT_TRUE(bus.select(u"Mass_Storage_Class", error)) << error;
    ASSERT_TRUE(GetDeviceInformationByFileHandle(bus.handle(), &device));
  }
  ASSERT_TRUE(DeactivateDevice(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(device.hDevice.value))));
  // Drops what the selection and the shutdown wrote, so that the next call returns the new start's
  // text alone.
  takeDebug();
  ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\UsbFn", nullptr, 0, nullptr), nullptr) << GetLastError();
  EXPECT_EQ(takeDebug(), "USBFN: 3 clients, Mass_Storage_Class active\r\n");
  BusFile bus;
  const USBFN_QUERY query = bus.query();
  EXPECT_EQ(activeOf(query), u"Mass_Storage_Class");
  // The client is kept across a restart but the count of switches is not.
  EXPECT_EQ(query.switchCount, 0u);
}

// Hands registry text to the board for its boot. It has to come through the constructor, because
// the board has already booted when a test's body runs.
class DriverOnBoot : public UsbFnBoard {
 protected:
  explicit DriverOnBoot(std::string_view registry) : UsbFnBoard(registry) {}
};

class KeptClientUnknown : public DriverOnBoot {
 protected:
  // The driver key names a kept client, Modem, that has no key among the clients.
  KeptClientUnknown()
      : DriverOnBoot("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\UsbFn]\n\"ActiveClient\"=\"Modem\"\n") {}
};

// An unknown kept name costs none of the three clients and does not make the driver pick another.
// The first selection then counts as a switch from no client.
TEST_F(KeptClientUnknown, NoClientIsActiveUntilOneIsSelected) {
  BusFile bus;
  const USBFN_QUERY query = bus.query();
  EXPECT_EQ(query.activeClient, USBFN_NO_CLIENT);
  EXPECT_EQ(query.clientCount, 3u);
  DWORD error = 0;
  ASSERT_TRUE(bus.select(u"RNDIS", error)) << error;
  EXPECT_EQ(activeOf(bus.query()), u"RNDIS");
  EXPECT_EQ(takeDebug(), "USBFN: switched from no client to RNDIS\r\n");
}

// Two more keys, each wrong in one way, and two right ones, of which the board takes one: five
// would not fit the record.
class ClientKeys : public DriverOnBoot {
 protected:
  // Numbers after dword: are hexadecimal. Big's product number 10000 is therefore 65536, one more
  // than 16 bits hold, and Wide's description has 63 characters where 55 are allowed. Vendor1 and
  // Vendor2 are both valid, but with the three clients already there only one place of four is
  // left.
  ClientKeys()
      : DriverOnBoot(R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\UsbFn\Clients\Wide]
"Description"="A product string that is much longer than fifty-five characters"
"VendorId"=dword:1209
"ProductId"=dword:4
"InterfaceClass"=dword:ff
"InterfaceSubClass"=dword:0
"InterfaceProtocol"=dword:0

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\UsbFn\Clients\Big]
"Description"="Too big a product number"
"VendorId"=dword:1209
"ProductId"=dword:10000
"InterfaceClass"=dword:ff
"InterfaceSubClass"=dword:0
"InterfaceProtocol"=dword:0

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\UsbFn\Clients\Vendor1]
"Description"="One"
"VendorId"=dword:1209
"ProductId"=dword:5
"InterfaceClass"=dword:ff
"InterfaceSubClass"=dword:0
"InterfaceProtocol"=dword:0

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\UsbFn\Clients\Vendor2]
"Description"="Two"
"VendorId"=dword:1209
"ProductId"=dword:6
"InterfaceClass"=dword:ff
"InterfaceSubClass"=dword:0
"InterfaceProtocol"=dword:0
)") {}
};

TEST_F(ClientKeys, KeysThatDoNotDescribeAClientOrDoNotFitAreLeftOut) {
  BusFile bus;
  const USBFN_QUERY query = bus.query();
  EXPECT_EQ(query.clientCount, DWORD{USBFN_MAX_CLIENTS});
  EXPECT_EQ(findClient(query, u"Wide"), nullptr);
  EXPECT_EQ(findClient(query, u"Big"), nullptr);
  // True when exactly one of the two is present. Which one depends on the order in which the
  // driver meets the keys, and the test does not fix that.
  EXPECT_NE(findClient(query, u"Vendor1") != nullptr, findClient(query, u"Vendor2") != nullptr);
  DWORD error = 0;
  // A key left out at boot cannot be selected either, although it is still in the registry.
  EXPECT_FALSE(bus.select(u"Big", error));
  EXPECT_EQ(error, DWORD{ERROR_NOT_FOUND});
  // Searches the boot's text, which the fixture has already taken from the debug channel;
  // takeDebug would no longer return it. The line ending makes the message match up to its end.
  const auto wrote = [&](const std::string& line) { return bootDebug_.find(line + "\r\n") != std::string::npos; };
  EXPECT_TRUE(wrote("USBFN: client Wide left out: its key needs a Description of at most 55 characters")) << bootDebug_;
  EXPECT_TRUE(wrote("USBFN: client Big left out: its key needs a VendorId and a ProductId of 16 bits")) << bootDebug_;
  EXPECT_TRUE(wrote("USBFN: client Vendor1 left out: the bus driver takes 4 clients") ||
              wrote("USBFN: client Vendor2 left out: the bus driver takes 4 clients"))
      << bootDebug_;
}

}  // namespace
}  // namespace usbfn_test
