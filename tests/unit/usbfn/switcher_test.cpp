// The switcher's routines and its program entry (FUNCNET's, with "RNDIS" compiled in), against the
// recording stand-in for the bus driver and against the bus driver itself.
#include <string>

#include "recording_bus.h"
#include "usb_client_switch.h"
#include "usbfn_board.h"

namespace usbfn_test {
namespace {

// Access 80000000 is GENERIC_READ and share 00000001 is FILE_SHARE_READ.
const std::string kOpen = "URC Open access 80000000 share 00000001\r\n";
const std::string kQuery = "URC IOControl 0022000C in 0 out 756\r\n";
// The recorder prints the name up to its terminator, or ": no terminator" when it finds none, so a
// match also proves that the terminator was sent.
std::string selection(const std::string& name) {
  return "URC IOControl 00220010 in 256 out 0: " + name + "\r\n";
}
constexpr const char* kNothingHeld = "0 files, 0 events, 0 keys and searches";

// Calls the entry point as a plain function inside the test process. Handles it leaves open
// therefore stay open after it returns, and heldByThisProcess can count them.
int runProgram() {
  WCHAR commandLine[] = u"";
  return WinMain(nullptr, nullptr, commandLine, 5);
}

// Boots the recorder in the real driver's place, with nothing refused.
class Recorded : public UsbFnBoard {
 protected:
  Recorded() : UsbFnBoard(recorderInstead()) {}
};

TEST_F(Recorded, TheQueryThenTheSelectionWithTheNameAndItsTerminatorAtTheStartOf256Bytes) {
  for (const char* name : {"RNDIS", "Mass_Storage_Class", "Serial_Class"}) {
    SCOPED_TRACE(name);
    const HANDLE bus = OpenUsbFnBus();
    ASSERT_NE(bus, INVALID_HANDLE_VALUE);
    // The one file is the bus itself. A search handle left open would show in the last count.
    EXPECT_EQ(heldByThisProcess(), "1 files, 0 events, 0 keys and searches") << "the search was not closed";
    const std::u16string wide(name, name + std::char_traits<char>::length(name));
    EXPECT_TRUE(SelectUsbFnClient(bus, wide.c_str()));
    CloseHandle(bus);
    EXPECT_EQ(takeDebug(), kOpen + kQuery + selection(name) + "URC Close\r\n");
  }
}

// The text expected has no "URC Close", because the program returns with the bus still open.
TEST_F(Recorded, TheProgramSendsItsOwnClientAndExitsWithOne) {
  EXPECT_EQ(runProgram(), 1);
  EXPECT_EQ(takeDebug(), kOpen + kQuery + selection("RNDIS"));
  // The bus stays open until the process ends; the search does not.
  EXPECT_EQ(heldByThisProcess(), "1 files, 0 events, 0 keys and searches");
}

// A name and its terminator must fit 256 bytes: 127 characters take 254 + 2 = 256, while 128 would
// need 258. A refused argument comes back as the error code itself, so the value is compared, and
// the empty debug text shows that not even the query went out.
TEST_F(Recorded, NothingIsSentForAnInvalidHandleANullNameOrANameThatDoesNotFit) {
  const HANDLE bus = OpenUsbFnBus();
  ASSERT_NE(bus, INVALID_HANDLE_VALUE);
  takeDebug();
  const std::u16string tooLong(128, u'X');
  const std::u16string fits(127, u'X');
  EXPECT_EQ(SelectUsbFnClient(INVALID_HANDLE_VALUE, u"RNDIS"), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(SelectUsbFnClient(bus, nullptr), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(SelectUsbFnClient(bus, tooLong.c_str()), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(takeDebug(), "");
  EXPECT_TRUE(SelectUsbFnClient(bus, fits.c_str()));
  EXPECT_EQ(takeDebug(), kQuery + selection(std::string(127, 'X')));
  CloseHandle(bus);
}

class QueryFails : public UsbFnBoard {
 protected:
  QueryFails() : UsbFnBoard(recorderInstead(kFailQuery)) {}
};

// The exit code is 1 whatever happens, so the debug text is the evidence that the failed query did
// not stop the selection.
TEST_F(QueryFails, TheSelectionIsSentAllTheSame) {
  EXPECT_EQ(runProgram(), 1);
  EXPECT_EQ(takeDebug(), kOpen + kQuery + selection("RNDIS"));
}

class NoBusDriver : public UsbFnBoard {
 protected:
  NoBusDriver() : UsbFnBoard(kNoBusDriver) {}
};

// With no device of the class to find, the search ends without an open, and it must leave no
// handle behind.
TEST_F(NoBusDriver, NothingIsOpenedOrSent) {
  EXPECT_EQ(OpenUsbFnBus(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(runProgram(), 1);
  EXPECT_EQ(heldByThisProcess(), kNothingHeld);
  EXPECT_EQ(takeDebug(), "");
}

class BusNameRefused : public UsbFnBoard {
 protected:
  BusNameRefused() : UsbFnBoard(recorderInstead(kRefuseOpen)) {}
};

// The refused open is logged, but no close follows it, since no file came of it. The program's own
// run then adds the same single line.
TEST_F(BusNameRefused, TheSearchIsClosedAndNothingIsSent) {
  EXPECT_EQ(OpenUsbFnBus(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(heldByThisProcess(), kNothingHeld) << "the search was not closed";
  EXPECT_EQ(takeDebug(), kOpen);
  EXPECT_EQ(runProgram(), 1);
  EXPECT_EQ(heldByThisProcess(), kNothingHeld);
  EXPECT_EQ(takeDebug(), kOpen);
}

class OnTheBusDriver : public UsbFnBoard {};

// As the exit code does not tell success, the result is read from the driver: its debug line, its
// record and the client kept in the registry.
TEST_F(OnTheBusDriver, TheProgramExitsWithOneAlsoWhenTheSwitchSucceeds) {
  EXPECT_EQ(runProgram(), 1);
  EXPECT_EQ(takeDebug(), "USBFN: switched from Serial_Class to RNDIS\r\n");
  BusFile bus;
  const USBFN_QUERY query = bus.query();
  EXPECT_EQ(activeOf(query), u"RNDIS");
  EXPECT_EQ(query.lastSelectError, 0u);
  EXPECT_EQ(keptClient(), u"RNDIS");
}

}  // namespace
}  // namespace usbfn_test
