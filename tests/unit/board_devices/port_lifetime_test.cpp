// A port that the process uninstalls while one of its threads is inside a board call: the call keeps it
// until it returns, and the port's old handles never pass for those of a port that follows it.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "blocked_thread.h"
#include "board.h"
#include "board_clock.h"
#include "test_board.h"

namespace {

TEST(PortLifetime, AnUninstalledPortOutlivesTheCallThatUsesItAndOnlyThat) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  // The installed port is the session's last holder but the board's own table: its deleter tells
  // when the platform let go of it.
  testsupport::TestBoard host({}, [released](std::shared_ptr<board::Session> session) {
    return std::shared_ptr<ce::BoardPort>(session.get(), [released, session](ce::BoardPort*) { *released = true; });
  });
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"PortLifetimeEvent");
  ASSERT_NE(event, nullptr);

  std::atomic<pid_t> waiter{0};
  DWORD waited = 0;
  std::thread thread([&] {
    const ce::clock::Participant takingPart;
    waiter = testsupport::currentThreadId();
    waited = WaitForSingleObject(event, 10000);
  });
  while (waiter == 0) std::this_thread::yield();
  ASSERT_TRUE(testsupport::waitUntilBlocked(waiter));

  ce::installPort(nullptr);
  EXPECT_FALSE(*released) << "the port was freed under a thread that waits in it";

  bool existed = false;
  host.board().events().open(u"PortLifetimeEvent", false, false, existed)->modify(EVENT_SET);
  thread.join();
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  // The backlight driver's watcher waits in the old port too, for its change event: set, it finds the
  // port gone on its next wait and ends.
  host.board().events().open(u"BackLightLevelChangeEvent", false, false, existed)->modify(EVENT_SET);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!*released && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(*released) << "a handle kept its port alive after the calls";

  // A new port, possibly where the old one was: the old handle is not its.
  const auto next = host.board().openSession(1);
  ce::installPort(next);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  next->end();
}

}  // namespace
