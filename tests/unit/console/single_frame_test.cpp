// --write and --read against the TALVEN driver, with a second station on the bus at the other end.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "board_thread.h"
#include "console_run.h"
#include "talven_board.h"

namespace {

using namespace std::chrono_literals;
using console_test::Outcome;
using console_test::RunConsole;

can::CanFrame Frame(std::uint32_t id, bool extended, bool remote, std::uint8_t length,
                    std::array<std::uint8_t, 8> data = {}) {
  return {id, extended, remote, length, data};
}

class SingleFrame : public ::testing::Test {
 protected:
  void SetUp() override { board_.Activate(); }

  // --read while the station sends `frame` again and again until the read has taken one: a frame that
  // arrives before the read's file is open is not the read's.
  Outcome ReadWhileSending(const can::CanFrame& frame) {
    std::atomic<bool> done = false;
    testsupport::BoardThread sender([&] {
      while (!done) {
        station_.Send(frame);
        ce::clock::sleepFor(20ms);
      }
    });
    Outcome outcome = RunConsole({"--read", "--timeout", "5000"});
    done = true;
    sender.get();
    return outcome;
  }

  can_board::TalvenBoard board_;
  can_board::Station station_{board_};
};

TEST_F(SingleFrame, WritesOneFrameAsTheOptionsSay) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
    can::CanFrame frame;
  };
  const Case cases[] = {
      {{"--write"},
       "Sending 1 bytes, ID 682 (0x2aa), data 0xaa\r\nXfer id is now 682\r\nDone iocontrol, result 0\r\n",
       Frame(0x2AA, false, false, 1, {0xAA})},
      {{"--write", "--remote", "1", "--len", "4"},
       "Sending a remote frame\r\nSending 4 bytes, ID 682 (0x2aa), data 0xaa\r\nXfer id is now 682\r\n"
       "Done iocontrol, result 0\r\n",
       Frame(0x2AA, false, true, 4)},
      {{"--write", "--len", "0"},
       "Sending 0 bytes, ID 682 (0x2aa), data 0xaa\r\nXfer id is now 682\r\nDone iocontrol, result 0\r\n",
       Frame(0x2AA, false, false, 0)},
      {{"--write", "--len", "3", "--val", "0xFE", "--id", "0x1234567", "--idlen", "29"},
       "Sending 3 bytes, ID 19088743 (0x1234567), data 0xfe\r\nXfer id is now 19088743\r\n"
       "Done iocontrol, result 0\r\n",
       Frame(0x1234567, true, false, 3, {0xFE, 0xFF, 0x00})},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunConsole(c.words);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(station_.Receive(), c.frame);
  }
}

// The driver refuses the request for a frame its controller cannot send.
TEST_F(SingleFrame, HandsALengthAboveEightToTheDriverWhichRefusesIt) {
  const Outcome outcome = RunConsole({"--write", "--len", "9"});
  EXPECT_EQ(outcome.out, "Sending 9 bytes, ID 682 (0x2aa), data 0xaa\r\nTestWrite: Failed in DeviceIoControl\r\n");
  EXPECT_EQ(outcome.status, -1);
  EXPECT_EQ(station_.Receive(100ms), std::nullopt);
}

// The controller keeps the bits an identifier has room for; the debug channel says what became of it.
TEST_F(SingleFrame, AnIdentifierPastItsLengthIsReducedAndTheBoardSaysSo) {
  const Outcome outcome = RunConsole({"--write", "--id", "0x805"});
  EXPECT_EQ(outcome.out,
            "Sending 1 bytes, ID 2053 (0x805), data 0xaa\r\nXfer id is now 2053\r\nDone iocontrol, result 0\r\n");
  EXPECT_EQ(station_.Receive(), Frame(0x005, false, false, 1, {0xAA}));
  EXPECT_EQ(board_.DebugLines(),
            std::vector<std::string>{"TALVEN: identifier 0x805 has more than 11 bits; sent as 0x5"});
}

// With nobody to acknowledge it the frame is not sent within --timeout; --abort decides whether it stays
// queued for a station that joins later.
TEST(SingleFrameAlone, AFrameNobodyAcknowledgesTimesOutAndStaysQueuedUnlessAborted) {
  for (const auto& [abortFlag, heardLater] : {std::pair{"1", false}, std::pair{"0", true}}) {
    can_board::TalvenBoard board;
    board.Activate();
    const Outcome outcome = RunConsole({"--write", "--timeout", "100", "--abort", abortFlag});
    EXPECT_EQ(outcome.out,
              "Sending 1 bytes, ID 682 (0x2aa), data 0xaa\r\nXfer id is now 682\r\nDone iocontrol, result -12\r\n");
    EXPECT_EQ(outcome.status, -1);  // carried out, but the frame was not sent in time
    can_board::Station station(board);
    EXPECT_EQ(station.Receive(300ms).has_value(), heardLater);
  }
}

// --timeout 0 asks for the frame to be queued, and CAN_ERR_PENDING says it is: the command succeeded.
TEST(SingleFrameAlone, AFrameQueuedWithoutWaitingIsASuccess) {
  can_board::TalvenBoard board;
  board.Activate();
  const Outcome outcome = RunConsole({"--write", "--timeout", "0"});
  EXPECT_EQ(outcome.out,
            "Sending 1 bytes, ID 682 (0x2aa), data 0xaa\r\nXfer id is now 682\r\nDone iocontrol, result -7\r\n");
  EXPECT_EQ(outcome.status, 0);
  can_board::Station station(board);
  EXPECT_TRUE(station.Receive(300ms).has_value());
}

TEST_F(SingleFrame, ReadThatTimesOut) {
  const Outcome outcome = RunConsole({"--read", "--timeout", "100"});
  EXPECT_EQ(outcome.out, "Got transfer error -12\r\n");
  EXPECT_EQ(outcome.status, -1);
}

TEST_F(SingleFrame, ReadPrintsTheFrameAndEachDataByte) {
  struct Case {
    can::CanFrame frame;
    std::string out;
  };
  const Case cases[] = {
      {Frame(0x33, true, false, 2, {0x12, 0xF0}),
       "TestRead: Got message with id 0x33, remote 0, id len 29, data length 2\r\n"
       "TestRead: Got byte 0 : 0x12\r\nTestRead: Got byte 1 : 0xf0\r\n"},
      {Frame(0x7FF, false, false, 0), "TestRead: Got message with id 0x7ff, remote 0, id len 11, data length 0\r\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = ReadWhileSending(c.frame);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 0);
  }
}

}  // namespace
