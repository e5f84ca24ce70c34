// The board as programs meet it: a board process, this test as one client, other programs as others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <i2c_requests.h>
#include <talven.h>
#include <windows.h>

#include "board_dir.h"
#include "client_port.h"
#include "process.h"
#include "reg_text.h"
#include "registry.h"
#include "text.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;
using testsupport::BoardProcess;
using testsupport::ChildProcess;

constexpr DWORD kEcho = 1, kFail = 2;
const GUID kEchoClass = {0x6b1c0f3e, 0x2d4a, 0x4c59, {0x9e, 0x21, 0x3f, 0x70, 0x5a, 0x11, 0xc2, 0x0d}};

// The echo test driver's key, and a key whose Dll leaves the driver folder.
constexpr const char* kDriverKeys = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Drivers\Test\echo]
"Dll"="echo.dll"
"Prefix"="ECH"
"Index"=dword:00000001
"IClass"="{6B1C0F3E-2D4A-4C59-9E21-3F705A11C20D}"

[HKEY_LOCAL_MACHINE\Drivers\Test\escape]
"Dll"="../drivers/echo.dll"
"Prefix"="ESC"
"Index"=dword:00000001
)";

class BoardSystem : public ::testing::Test {
 protected:
  void SetUp() override { ce::setBoardDirectory(board.directory()); }
  void TearDown() override { ce::setBoardDirectory({}); }

  void importDriverKeys() {
    std::string file = (board.directory() / "drivers.reg").string();
    std::ofstream(file) << kDriverKeys;
    ASSERT_EQ(board.boardsim({"reg", "import", file}).status, 0);
  }

  std::u16string queryString(HKEY root, const char16_t* key, const char16_t* name) {
    HKEY opened;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return u"<no key>";
    WCHAR text[64] = {};
    DWORD size = sizeof text, type = 0;
    LONG status = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : u"<no value>";
  }

  // Real time: this process and the clients it starts are the board's clients, and a virtual clock would
  // run past their waits while one of them is still starting.
  BoardProcess board{BoardProcess::Clock::realTime};
};

TEST_F(BoardSystem, StartStopAndStatus) {
  testsupport::ProcessResult status = board.boardsim({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("running"), std::string::npos) << status.out;

  testsupport::ProcessResult again = board.boardsim({"start"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("already running"), std::string::npos) << again.out;

  EXPECT_EQ(board.boardsim({"stop"}).status, 0);
  testsupport::ProcessResult stopped = board.boardsim({"status"});
  EXPECT_NE(stopped.status, 0);
  EXPECT_NE(stopped.err.find("no board"), std::string::npos) << stopped.err;
  board.start();
}

TEST_F(BoardSystem, RegistryChangesReachOtherProcessesAndSurviveAKill) {
  const char* key = "HKEY_CURRENT_USER\\Test\\Settings";
  ASSERT_EQ(board.boardsim({"reg", "set", key, "Colour", "sz", "blue"}).status, 0);
  EXPECT_EQ(queryString(HKEY_CURRENT_USER, u"Test\\Settings", u"Colour"), u"blue");

  testsupport::ProcessResult query = board.boardsim({"reg", "query", key, "Colour"});
  EXPECT_EQ(query.out, "\"Colour\"=\"blue\"\n") << query.err;

  board.kill();
  board.start();
  ce::forgetClientPort();
  EXPECT_EQ(queryString(HKEY_CURRENT_USER, u"Test\\Settings", u"Colour"), u"blue");
}

TEST_F(BoardSystem, ColdStartLoadsThePlatformRegistry) {
  EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, u"\\Drivers\\BuiltIn\\talven", u"Prefix"), u"TLV");
  testsupport::ProcessResult exported =
      board.boardsim({"reg", "export", "HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven"});
  EXPECT_EQ(exported.status, 0);
  EXPECT_NE(exported.out.find("\"Dll\"=\"talven.dll\""), std::string::npos) << exported.out;
}

TEST_F(BoardSystem, DriverActivatedFromAKeyServesItsDeviceFile) {
  importDriverKeys();
  HANDLE device = ActivateDeviceEx(u"\\Drivers\\Test\\echo", nullptr, 0, nullptr);
  ASSERT_NE(device, nullptr) << GetLastError();

  HANDLE file = CreateFileW(u"ech1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD moved = 0;
  ASSERT_TRUE(WriteFile(file, "hello board", 11, &moved, nullptr));
  EXPECT_EQ(moved, 11u);
  EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
  char read[8] = {};
  ASSERT_TRUE(ReadFile(file, read, 5, &moved, nullptr));
  EXPECT_EQ(std::string(read, moved), "board");

  SetLastError(0);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  char in[] = "abc", out[8] = {};
  ASSERT_TRUE(DeviceIoControl(file, kEcho, in, 3, out, sizeof out, &moved, nullptr));
  EXPECT_EQ(std::string(out, moved), "cba");
  EXPECT_FALSE(DeviceIoControl(file, kFail, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

  DEVMGR_DEVICE_INFORMATION info{};
  info.dwSize = sizeof info;
  ASSERT_TRUE(GetDeviceInformationByFileHandle(file, &info));
  EXPECT_EQ(static_cast<HANDLE>(info.hDevice), device);
  EXPECT_EQ(std::u16string(info.szLegacyName), u"ECH1:");
  EXPECT_EQ(std::u16string(info.szDeviceKey), u"\\Drivers\\Test\\echo");

  DEVMGR_DEVICE_INFORMATION found{};
  found.dwSize = sizeof found;
  HANDLE search = FindFirstDevice(DeviceSearchByGuid, &kEchoClass, &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(std::u16string(found.szLegacyName), u"ECH1:");
  EXPECT_FALSE(FindNextDevice(search, &found));
  EXPECT_TRUE(CloseHandle(search));

  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(DeactivateDevice(device));
  EXPECT_EQ(CreateFileW(u"ECH1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(BoardSystem, ADllOutsideTheDriverFolderIsRefused) {
  importDriverKeys();
  EXPECT_EQ(ActivateDeviceEx(u"\\Drivers\\Test\\escape", nullptr, 0, nullptr), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(CreateFileW(u"ESC1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

// The tests' drivers are loaded only by the test boards that ask for their folder: a board started as a user
// starts it loads the board's own drivers, and nothing a client writes in the registry reaches the others.
TEST_F(BoardSystem, ABoardStartedAsUsualCannotLoadATestDriver) {
  ASSERT_EQ(board.boardsim({"stop"}).status, 0);
  ASSERT_EQ(board.boardsim({"start"}).status, 0);
  ce::forgetClientPort();
  importDriverKeys();
  EXPECT_EQ(ActivateDeviceEx(u"\\Drivers\\Test\\echo", nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(CreateFileW(u"ECH1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // The board's own drivers are there as ever.
  EXPECT_NE(ActivateDeviceEx(u"\\Drivers\\BuiltIn\\talven", nullptr, 0, nullptr), nullptr) << GetLastError();
}

// A pulse releases only the waiters present at that moment and leaves the event unsignalled, so a wait
// that a pulse from another process ends was blocked when it came: the other process pulses until it has
// released the waiter. A set, by contrast, stays for the next wait.
TEST_F(BoardSystem, AnEventSetInOneProcessWakesAWaiterInAnother) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TestWakeEvent");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 50), static_cast<DWORD>(WAIT_TIMEOUT));

  std::atomic<bool> released{false};
  std::thread pulser([&] {
    while (!released) {
      EXPECT_EQ(testsupport::runProgram({"board_client", "pulse-event", "TestWakeEvent"}, {board.environment()}).status,
                0);
    }
  });
  EXPECT_EQ(WaitForSingleObject(event, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  released = true;
  pulser.join();
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_EQ(testsupport::runProgram({"board_client", "set-event", "TestWakeEvent"}, {board.environment()}).status, 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));

  HANDLE second = CreateEventW(nullptr, FALSE, FALSE, u"TestWakeEvent");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(second);
  CloseHandle(event);
}

TEST_F(BoardSystem, AKilledClientsFilesAreClosedByTheBoard) {
  importDriverKeys();
  ASSERT_NE(ActivateDeviceEx(u"\\Drivers\\Test\\echo", nullptr, 0, nullptr), nullptr);
  ChildProcess holder({"board_client", "hold", "ECH1:"}, {board.environment()});
  ASSERT_EQ(holder.readLine(), "opened");
  EXPECT_EQ(board.debugLog().find("ECH_Close"), std::string::npos);

  holder.kill();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (board.debugLog().find("ECH_Close") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(board.debugLog().find("ECH_Close"), std::string::npos);
}

// A program opens one connection per thread that calls the board. One that opens more than its share is
// refused past it and keeps no one else out; a board whose every place is taken says it is busy, in one
// line, until places are free again.
TEST_F(BoardSystem, ConnectionsAreBoundedPerProgramAndInAll) {
  const std::vector<std::string> environment{board.environment()};
  ChildProcess greedy({"board_client", "threads", "70"}, environment);
  EXPECT_EQ(greedy.readLine(), "served 63 busy 7 other 0");  // its session's connection is the 64th
  auto status = board.boardsim({"status"});
  EXPECT_EQ(status.status, 0) << status.err;

  // 64 connections each, past the board's 256 places with the greedy one's.
  std::vector<std::unique_ptr<ChildProcess>> more;
  for (int i = 0; i < 4; ++i) {
    more.push_back(
        std::make_unique<ChildProcess>(std::vector<std::string>{"board_client", "threads", "63"}, environment));
    EXPECT_THAT(more.back()->readLine(), StartsWith("served "));
  }
  status = board.boardsim({"status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err, "boardsim status: board busy: it has 256 connections open; try again\n");
  EXPECT_EQ(status.out, "");

  greedy.kill();
  more.front()->kill();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    status = board.boardsim({"status"});
  } while (status.status != 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, StartsWith("running: "));
}

// Raw bytes on the board's socket, as a broken or hostile client would send them.
TEST_F(BoardSystem, MalformedRequestsGetErrorsAndHarmNothing) {
  ASSERT_EQ(board.boardsim({"reg", "set", "HKEY_CURRENT_USER\\Test", "Kept", "sz", "yes"}).status, 0);
  const std::string socket = ce::boardFiles(board.directory()).requests.string();
  auto exchange = [&](const std::string& bytes) {
    int fd = ce::connectToBoard(socket);
    EXPECT_GE(fd, 0);
    (void)!write(fd, bytes.data(), bytes.size());
    shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    close(fd);
    return answer;
  };
  auto message = [](ce::wire::Writer writer) { return writer.message(); };
  const std::string openSession = message(ce::wire::Writer().u32(1).u32(0));
  const std::string cases[] = {
      "",                                                        // nothing at all
      "\xff\xff\xff\x7f",                                        // a length far past the limit
      std::string("\x08\0\0\0\x03\0\0\0", 8),                    // truncated: the length says more than comes
      message(ce::wire::Writer().u32(99)),                       // not a greeting
      openSession + message(ce::wire::Writer().u32(12345)),      // unknown operation
      openSession + message(ce::wire::Writer().u32(3).u32(50)),  // CreateFile with a text past the end
      openSession + message(ce::wire::Writer().u32(4).u32(1).u32(0xFFFFFFFF)),  // ReadFile of 4 GiB
      openSession + message(ce::wire::Writer().u32(7).u32(1).u32(0x2A3B70).u32(40).u32(0).bytes("x")),
      openSession + message(ce::wire::Writer().u32(8).u32(1).u32(2)),  // CloseObject with a field too many
  };
  // Each gets no answer, or an error answer after the greeting; the board goes on as before.
  const size_t greeting = ce::wire::answer(ce::Reply{}, ce::wire::call::OpenSession::Answer{}).message().size();
  for (const std::string& bytes : cases) {
    std::string answer = exchange(bytes);
    if (answer.size() <= greeting) continue;  // nothing, or the greeting alone
    ce::wire::Reader reply(std::string_view(answer).substr(greeting + 4));
    EXPECT_EQ(reply.u32(), 0u);
    EXPECT_EQ(reply.u32(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(board.boardsim({"status"}).status, 0);
  EXPECT_EQ(queryString(HKEY_CURRENT_USER, u"Test", u"Kept"), u"yes");
}

// The I2C bus driver's transfers point to segments, which point to buffers and status words: from a
// client those are addresses in another process, and the board must not follow them.
TEST_F(BoardSystem, AClientsI2cTransferIsRefusedWithoutTouchingTheBoard) {
  HANDLE bus = CreateFileW(u"I2C1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(bus, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(DeviceIoControl(bus, I2C_IOCTL_SETUP_BUS, nullptr, 0, nullptr, 0, nullptr, nullptr));
  BYTE data[4] = {};
  LONG status = -1;
  I2C_SEGMENT ours{0x50, I2C_DIR_READ, 0, data, sizeof data, 0, &status};
  const I2C_TRANSFER_REQUEST requests[] = {
      {&ours, 1},                                   // a valid record, of this process's memory
      {reinterpret_cast<I2C_SEGMENT*>(0x1000), 1},  // a segment nowhere
      {reinterpret_cast<I2C_SEGMENT*>(0x1000), 0x10000},
  };
  for (const I2C_TRANSFER_REQUEST& request : requests) {
    I2C_TRANSFER_REQUEST copy = request;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(bus, I2C_IOCTL_TRANSFER, &copy, sizeof copy, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  }
  EXPECT_EQ(status, -1);
  CloseHandle(bus);
  // The board runs on, and its EEPROM still answers through Eprix, inside the board.
  EXPECT_EQ(board.boardsim({"status"}).status, 0);
  const testsupport::ProcessResult read = board.boardsim({"read", "EEP1:", "--count", "4"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out.size(), 4u);
}

// TALVEN's transfer in a 64-bit client's own layout begins with an address in that client. Sent as it is,
// past what the platform would send, it is refused: the board follows no pointer of a client's, and runs on.
TEST_F(BoardSystem, ATransferRecordWithAClientsPointerIsRefused) {
  ASSERT_NE(ActivateDeviceEx(u"\\Drivers\\BuiltIn\\talven", nullptr, 0, nullptr), nullptr);
  const int fd = ce::connectToBoard(ce::boardFiles(board.directory()).requests);
  ASSERT_GE(fd, 0);
  auto ask = [&](const ce::wire::Writer& request) {
    std::string body;
    EXPECT_TRUE(ce::wire::send(fd, request.message()) && ce::wire::receive(fd, body));
    ce::wire::Reader in(body);
    return ce::wire::takeReply(in);
  };
  namespace call = ce::wire::call;
  ask(ce::wire::request<call::OpenSession>({0}));
  const DWORD file =
      ask(ce::wire::request<call::CreateFile>({u"TLV1:", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0})).value;
  ASSERT_NE(file, 0u);
  const uint64_t pointers[] = {0x4141414141414141, 0x1000};
  for (const uint64_t pointer : pointers) {
    std::string record(40, '\0');  // the pointer's 8 bytes, then the fields: a write of 8 bytes, identifier 0x123
    std::memcpy(record.data(), &pointer, sizeof pointer);
    record[8] = 8;
    record[12] = 0x23;
    record[13] = 0x01;
    record[16] = 11;
    const ce::Reply reply =
        ask(ce::wire::request<call::DeviceIoControl>({file, TALVEN_IOCTL_WRITE, 40, 0, {{record}, 1}}));
    EXPECT_EQ(reply.value, DWORD(FALSE));
    EXPECT_EQ(reply.error, DWORD(ERROR_INVALID_PARAMETER));
  }
  close(fd);
  EXPECT_EQ(board.boardsim({"status"}).status, 0);
}

// Whatever the board takes, boardsim reg export writes and boardsim reg import takes back: the largest
// binary value the board accepts goes out with the whole registry and comes back whole.
TEST_F(BoardSystem, TheLargestValueTheBoardTakesComesBackThroughExportAndImport) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Big", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  auto set = [&](size_t size) {
    const std::string data(size, '\x5A');
    return RegSetValueExW(key, u"largest", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  };
  size_t taken = 1, refused = board::kMaxValueSize + 1;  // the largest taken and the smallest refused so far
  ASSERT_EQ(set(taken), ERROR_SUCCESS);
  while (refused - taken > 1) {
    const size_t size = (taken + refused) / 2;
    const LONG status = set(size);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_DISK_FULL) << size << ": " << status;
    (status == ERROR_SUCCESS ? taken : refused) = size;
  }
  ASSERT_EQ(set(taken), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_GT(taken, 300u * 1024);  // a third of the bound: binary takes three characters a byte

  const testsupport::ProcessResult exported = board.boardsim({"reg", "export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string file = (board.directory() / "backup.reg").string();
  std::ofstream(file, std::ios::binary) << exported.out;
  ASSERT_EQ(board.boardsim({"reg", "delete", "HKEY_CURRENT_USER\\Big"}).status, 0);
  const testsupport::ProcessResult imported = board.boardsim({"reg", "import", file});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Big", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::string back(taken + 1, '\0');
  DWORD type = 0, size = static_cast<DWORD>(back.size());
  EXPECT_EQ(RegQueryValueExW(key, u"largest", nullptr, &type, reinterpret_cast<BYTE*>(back.data()), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  back.resize(size);
  EXPECT_EQ(back, std::string(taken, '\x5A'));
}

// Whatever the board takes, boardsim reg export and reg query give back, with every value after it; what
// it cannot give back, the board refuses when it is set. Names and values at and past the board's limits.
TEST_F(BoardSystem, EveryValueTheBoardHoldsIsExportedAndQueried) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Big", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  auto set = [&](const std::u16string& name, const std::string& data) {
    return RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  };
  const struct {
    std::u16string name;
    std::string data;
  } candidates[] = {
      {u"first", "1"},
      {std::u16string(255, u'n'), "name of 255"},
      {std::u16string(256, u'm'), "name of 256"},
      {std::u16string(MAX_PATH + 40, u'p'), "name past MAX_PATH"},
      {u"largest", std::string(960 * 1024, 'x')},
      {u"near the message limit", std::string((1u << 20) - 200, 'y')},
      {u"last", "z"},
  };
  std::vector<size_t> taken;
  for (size_t i = 0; i < std::size(candidates); ++i) {
    const LONG status = set(candidates[i].name, candidates[i].data);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_INVALID_PARAMETER || status == ERROR_DISK_FULL)
        << i << ": " << status;
    if (status == ERROR_SUCCESS) taken.push_back(i);
  }
  // The longest name is storable; binary values of 960 KiB take the registry's text past its bound.
  EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 6}));
  ASSERT_EQ(RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(set(u"inside", "s"), ERROR_SUCCESS);
  RegCloseKey(key);

  const testsupport::ProcessResult exported = board.boardsim({"reg", "export", "HKEY_CURRENT_USER\\Big"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const board::RegTextParse parsed = board::parseRegText(exported.out);
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.document.size(), 2u);
  std::vector<board::RegValueLine> expected;
  for (size_t i : taken) expected.push_back({candidates[i].name, board::binaryValue(candidates[i].data)});
  EXPECT_TRUE(parsed.document[0].values == expected);
  EXPECT_EQ(parsed.document[1].values.size(), 1u);
  for (size_t i : taken) {
    const testsupport::ProcessResult queried =
        board.boardsim({"reg", "query", "HKEY_CURRENT_USER\\Big", ce::utf16ToUtf8(candidates[i].name)});
    EXPECT_EQ(queried.status, 0) << i << ": " << queried.err;
    EXPECT_EQ(queried.out.size() > candidates[i].data.size() * 3, true) << i;
  }
}

// How many values the key has: 0 when it does not exist.
size_t valueCount(const char16_t* subKey) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  size_t count = 0;
  for (WCHAR name[64];; ++count) {
    DWORD length = 64;
    if (RegEnumValueW(key, static_cast<DWORD>(count), name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
  }
  RegCloseKey(key);
  return count;
}

// A file applies whole or not at all: when it fails on the board, when the import is killed, when the
// board is killed while it applies it.
TEST_F(BoardSystem, AnImportIsAppliedWholeOrNotAtAll) {
  constexpr size_t kValues = 300;
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Imported]\n";
  for (size_t i = 0; i < kValues; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::string(8, '1') + "\n";
  const std::string file = (board.directory() / "many.reg").string();
  std::ofstream(file) << text;

  // Refused by the board in its last section: nothing of the first one lands either.
  const std::string refused = (board.directory() / "refused.reg").string();
  std::ofstream(refused) << text << "\n[HKEY_CURRENT_USER\\Other]\n\"" << std::string(300, 'n') << "\"=dword:1\n";
  const testsupport::ProcessResult failed = board.boardsim({"reg", "import", refused});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("nothing was imported"), std::string::npos) << failed.err;
  EXPECT_EQ(valueCount(u"Imported"), 0u);
  // An input without end is refused once it is past what the board takes, read no further.
  const testsupport::ProcessResult endless = board.boardsim({"reg", "import", "/dev/zero"});
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err,
            "boardsim reg import: /dev/zero has more than 1044480 bytes, the most the board takes at once; nothing "
            "was imported\n");

  const auto onlyWholeOrNothing = [&](const char* what, int delay) {
    SCOPED_TRACE(std::string(what) + " after " + std::to_string(delay) + " ms");
    const size_t count = valueCount(u"Imported");
    EXPECT_TRUE(count == 0 || count == kValues) << count << " of " << kValues;
    board.boardsim({"reg", "delete", "HKEY_CURRENT_USER\\Imported"});
  };
  for (int delay : {0, 1, 3, 10, 30}) {
    ChildProcess import({"boardsim", "reg", "import", file}, {board.environment()});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    import.kill();
    onlyWholeOrNothing("the import killed", delay);
  }
  for (int delay : {0, 3, 30}) {
    ChildProcess import({"boardsim", "reg", "import", file}, {board.environment()});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    board.kill();
    import.wait();
    board.start();
    ce::forgetClientPort();
    onlyWholeOrNothing("the board killed", delay);
  }
  // And one that runs to its end imports every value.
  EXPECT_EQ(board.boardsim({"reg", "import", file}).status, 0);
  EXPECT_EQ(valueCount(u"Imported"), kValues);
}

}  // namespace
