// What the board's decoder refuses before it stores anything: texts past what the platform's calls allow,
// and how a refused call reads to its caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "board.h"
#include "request_handler.h"
#include "requests.h"
#include "session.h"
#include "test_board.h"

namespace {

namespace call = ce::wire::call;
using ::testing::HasSubstr;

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

}  // namespace
