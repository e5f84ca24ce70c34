// What the board's decoder refuses before it stores anything: texts past what the platform's calls allow,
// and how a refused call reads to its caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "board.h"
#include "registry.h"
#include "request_handler.h"
#include "requests.h"
#include "session.h"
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

  testsupport::TestBoard host;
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

}  // namespace
