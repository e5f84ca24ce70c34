// What the board's decoder refuses before it stores anything or a driver sees it: texts past what the
// platform's calls allow, driver records with pointers in any form but their wire form, and how a refused
// call reads to its caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <i2c_requests.h>
#include <talven.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board.h"
#include "probe_driver.h"
#include "probe_log.h"
#include "registry.h"
#include "request_handler.h"
#include "requests.h"
#include "session.h"
#include "text.h"
#include "test_board.h"

namespace {

namespace call = ce::wire::call;
using ::testing::HasSubstr;
using namespace std::literals;

constexpr DWORD kLocalMachine = 0x80000002u;

class Requests : public ::testing::Test {
 protected:
  ce::Reply answer(std::string_view body) {
    board::RequestContext context{host.board(), *session, {}};
    const std::string message = board::answerRequest(context, body);
    ce::wire::Reader in(std::string_view(message).substr(4));
    return ce::wire::takeReply(in);
  }
  template <typename Call>
  ce::Reply ask(const typename Call::Request& request, std::string_view trailing = {}) {
    return answer(ce::wire::request<Call>(request).body() + std::string(trailing));
  }
  ~Requests() override { session->end(); }

  // The probe driver records the size of every request that reaches it.
  testsupport::TestBoard host{R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Drivers\Probe]
"Dll"="board_devices_probe.dll"
"Prefix"="PRB"
"Index"=dword:00000001
)"};
  std::shared_ptr<board::Session> session = host.board().openSession(static_cast<DWORD>(getpid()));
};

// A key path of `length` characters below HKEY_LOCAL_MACHINE, in names the registry takes.
std::u16string keyPath(size_t length) {
  std::u16string path;
  while (path.size() < length) path += path.empty() ? u"k" : u"\\k";
  path.resize(length);
  path.back() = u'k';  // a last backslash would be skipped
  return path;
}

TEST_F(Requests, ThatTheDecoderRefusesFailAsTheirCallFails) {
  // A registry call returns its error, never ERROR_SUCCESS; the others their own failure value.
  EXPECT_EQ(ask<call::RegQueryValue>({kLocalMachine, u"x", ce::wire::kMaxMessage, 1}).value,
            DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ask<call::RegCloseKey>({kLocalMachine}, "?").value, DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ask<call::SetFilePointer>({}, "?").value, INVALID_SET_FILE_POINTER);
  EXPECT_EQ(ask<call::WaitEvent>({}, "?").value, WAIT_FAILED);
  const ce::Reply read = ask<call::ReadFile>({0, ce::wire::kMaxMessage});
  EXPECT_EQ(read.value, DWORD(FALSE));
  EXPECT_EQ(read.error, DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Requests, TextsPastWhatThePlatformAllowsAreRefusedBeforeAnythingIsKept) {
  const std::u16string name(MAX_PATH - 1, u'n');
  const std::u16string tooLong(MAX_PATH, u'n');
  const std::u16string huge(250000, u'n');
  const struct {
    const char* what;
    ce::Reply reply;
    DWORD error;  // where the call puts it: the value for registry calls
    bool registry;
  } cases[] = {
      {"file name", ask<call::CreateFile>({tooLong, GENERIC_READ, 0, OPEN_EXISTING, 0}), ERROR_FILENAME_EXCED_RANGE,
       false},
      {"file name of MAX_PATH - 1", ask<call::CreateFile>({name, GENERIC_READ, 0, OPEN_EXISTING, 0}),
       ERROR_FILE_NOT_FOUND, false},
      {"event name", ask<call::CreateEvent>({huge, 0, 0}), ERROR_FILENAME_EXCED_RANGE, false},
      {"device key", ask<call::ActivateDevice>({keyPath(board::kMaxKeyPathLength + 1), 0}), ERROR_INVALID_PARAMETER,
       false},
      {"key path", ask<call::RegOpenKey>({kLocalMachine, keyPath(board::kMaxKeyPathLength + 1), 1}),
       ERROR_INVALID_PARAMETER, true},
      {"key path with its root",
       ask<call::RegOpenKey>({kLocalMachine, keyPath(board::kMaxKeyPathLength - u"HKEY_LOCAL_MACHINE"sv.size()), 1}),
       ERROR_INVALID_PARAMETER, true},
      {"key to delete", ask<call::RegDeleteKey>({kLocalMachine, keyPath(board::kMaxKeyPathLength + 1)}),
       ERROR_INVALID_PARAMETER, true},
      {"value name", ask<call::RegQueryValue>({kLocalMachine, huge, 0, 0}), ERROR_INVALID_PARAMETER, true},
      {"value to set", ask<call::RegSetValue>({kLocalMachine, huge, REG_DWORD, "\1\0\0\0"}), ERROR_INVALID_PARAMETER,
       true},
      {"value to delete", ask<call::RegDeleteValue>({kLocalMachine, huge}), ERROR_INVALID_PARAMETER, true},
  };
  for (const auto& [what, reply, error, registry] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(registry ? reply.value : reply.error, error);
    if (!registry) {
      EXPECT_EQ(reply.value, DWORD(FALSE));
    }
  }
  // Nothing of them stayed: no event, no key, and the longest names still work.
  EXPECT_THAT(session->describe(), HasSubstr(": 0 files, 0 events, 0 keys"));
  const ce::Reply event = ask<call::CreateEvent>({name, 0, 0});
  EXPECT_NE(event.value, DWORD(FALSE));
  EXPECT_EQ(event.error, DWORD(0));
  const std::u16string deepest = keyPath(board::kMaxKeyPathLength - u"HKEY_LOCAL_MACHINE\\"sv.size());
  EXPECT_EQ(ask<call::RegOpenKey>({kLocalMachine, deepest, 1}).value, DWORD(ERROR_SUCCESS));
  EXPECT_TRUE(host.board().registry().keyExists(u"HKEY_LOCAL_MACHINE\\" + deepest));
}

// A record with an embedded pointer reaches a driver only rebuilt from its wire form, with a pointer of the
// board's own; sent in any other size (the 64-bit native form with a pointer the client chose among them)
// it is refused before any driver sees it, and so is a request whose pointers lead further.
TEST_F(Requests, DriverRecordsWithPointersReachADriverOnlyInTheirWireForm) {
  probe::clearRecord();
  ASSERT_NE(ask<call::ActivateDevice>({u"Drivers\\Probe", 0}).value, DWORD(0));
  const ce::Reply opened = ask<call::CreateFile>({u"PRB1:", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0});
  ASSERT_NE(opened.value, DWORD(0));
  const DWORD file = opened.value;
  constexpr DWORD kWire = 36;                                // the pointer as a 32-bit word, then the fields
  const std::string wild(sizeof(CAN_TRANSFER) + 4, '\x41');  // a pointer of 0x4141414141414141, then fields
  const std::string wire(kWire, '\0');
  const struct {
    const char* what;
    DWORD code;
    std::string record;
    size_t pieces;  // 2: the record and its buffer
    DWORD error;
  } cases[] = {
      {"a 64-bit native write, its pointer the client's", TALVEN_IOCTL_WRITE, wild.substr(0, 40), 1,
       ERROR_INVALID_PARAMETER},
      {"a 64-bit native read", TALVEN_IOCTL_READ, wild.substr(0, 40), 1, ERROR_INVALID_PARAMETER},
      {"the native record with a buffer beside it", TALVEN_IOCTL_WRITE, wild.substr(0, 40), 2, ERROR_INVALID_PARAMETER},
      {"a byte short of the wire form", TALVEN_IOCTL_WRITE, wire.substr(0, kWire - 1), 2, ERROR_INVALID_PARAMETER},
      {"a byte past the wire form", TALVEN_IOCTL_READ, wire + "A", 2, ERROR_INVALID_PARAMETER},
      {"no record", TALVEN_IOCTL_WRITE, "", 1, ERROR_INVALID_PARAMETER},
      {"the wire form without its buffer", TALVEN_IOCTL_WRITE, wire, 1, ERROR_INVALID_PARAMETER},
      {"an I2C transfer", I2C_IOCTL_TRANSFER, wild.substr(0, sizeof(I2C_TRANSFER_REQUEST)), 1, ERROR_NOT_SUPPORTED},
      {"an I2C transfer of another size", I2C_IOCTL_TRANSFER, wild.substr(0, 8), 1, ERROR_NOT_SUPPORTED},
  };
  for (const auto& [what, code, record, pieces, error] : cases) {
    SCOPED_TRACE(what);
    ce::wire::Pieces<ce::wire::Bytes, 2> input{{record, "12345678"}, pieces};
    const ce::Reply reply =
        ask<call::DeviceIoControl>({file, code, static_cast<DWORD>(record.size()), 0, std::move(input)});
    EXPECT_EQ(reply.value, DWORD(FALSE));
    EXPECT_EQ(reply.error, error);
  }
  const std::vector<std::string> seen = probe::recorded();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const std::string& line) {
    return line.starts_with("IOControl");
  })) << ::testing::PrintToString(seen);
  // The wire form itself reaches the driver as a record of the board's own layout.
  std::string present = wire;
  present[0] = 1;
  const ce::Reply carried =
      ask<call::DeviceIoControl>({file, TALVEN_IOCTL_WRITE, kWire, 0, {{present, "12345678"}, 2}});
  EXPECT_EQ(carried.error, DWORD(ERROR_INVALID_PARAMETER));  // the probe knows no such request
  EXPECT_THAT(probe::recorded(), ::testing::Contains(probe::line("IOControl", probe::kFirstFile, TALVEN_IOCTL_WRITE,
                                                                 sizeof(CAN_TRANSFER), 0)));
}

// One process may open a session on each of its connections: the bound on its objects is the process's,
// across all of them, so that it cannot multiply its share by its connections.
TEST_F(Requests, AProcessHoldsItsObjectsBoundInAllItsSessionsTogether) {
  // Two processes of their own: this one's (the board's host) holds the boot drivers' objects too.
  constexpr DWORD kProcess = 0x7FFFFFF0;
  const std::shared_ptr<board::Session> first = host.board().openSession(kProcess);
  const std::shared_ptr<board::Session> other = host.board().openSession(kProcess);
  const std::shared_ptr<board::Session> elsewhere = host.board().openSession(kProcess + 1);
  std::vector<ce::ObjectId> events;
  for (size_t i = 0; i < board::Session::kMaxObjects; ++i) {
    const ce::Reply made =
        (i % 2 ? *other : *first).createEvent(u"e" + ce::utf8ToUtf16(std::to_string(i)), false, false);
    ASSERT_NE(made.value, DWORD(0)) << i;
    events.push_back(made.value);
  }
  for (board::Session* full : {first.get(), other.get()}) {
    const ce::Reply refused = full->createEvent(u"one more", false, false);
    EXPECT_EQ(refused.value, DWORD(0));
    EXPECT_EQ(refused.error, DWORD(ERROR_TOO_MANY_OPEN_FILES));
  }
  // Another process has its own share; a closed object, or a session that ends, gives places back.
  EXPECT_NE(elsewhere->createEvent(u"its own", false, false).value, DWORD(0));
  EXPECT_EQ(first->closeObject(events[0]).value, DWORD(TRUE));
  EXPECT_NE(other->createEvent(u"in the place of one", false, false).value, DWORD(0));
  EXPECT_EQ(other->createEvent(u"one more", false, false).error, DWORD(ERROR_TOO_MANY_OPEN_FILES));
  other->end();
  EXPECT_NE(first->createEvent(u"after the other ended", false, false).value, DWORD(0));
  first->end();
  elsewhere->end();
}

}  // namespace
