/*
 * Checks a text protocol for CAN frames in both directions: raw bytes are cut into elements by
 * ElementReader, an element's text is parsed into a Command, and frames and errors are formatted
 * as elements. The parts meet at the text between < and >, which the reader yields without the
 * brackets and parseCommand takes in that form. Both report bad input as text that goes back out
 * inside an error element, so the tests also check that this text cannot break the framing.
 */
#include "socketcand_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace socketcand {
namespace {

using ::testing::HasSubstr;

// Length and data are independent, so that a remote frame can have a length of 4 and no bytes.
// Bytes not given stay 0, as they must for the comparison of whole frames. The copy has no bound
// of its own: `data` must fit the frame's array.
can::CanFrame frame(std::uint32_t id, bool extended, bool remote, std::uint8_t length,
                    std::initializer_list<std::uint8_t> data = {}) {
  can::CanFrame out{id, extended, remote, length, {}};
  std::copy(data.begin(), data.end(), out.data.begin());
  return out;
}

struct Good {
  std::string element;
  can::CanFrame frame;
};

// The number of digits decides the identifier's kind, not its value: three digits give 11 bits,
// more give 29. A "send" without data bytes is a remote frame if its length is above 0, as in
// "send 123 4", but "send 7FF 0" is an empty data frame.
TEST(SocketcandCommand, SendGivesTheFrameOfEveryIdentifierKindLengthAndRemoteForm) {
  const Good cases[] = {
      {"send 123 3 11 22 33", frame(0x123, false, false, 3, {0x11, 0x22, 0x33})},
      {"send 7FF 0", frame(0x7FF, false, false, 0)},
      {"send 0 8 1 2 3 4 5 6 7 8", frame(0, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"send 1abcdef0 2 a f1", frame(0x1ABCDEF0, true, false, 2, {0x0A, 0xF1})},
      {"send 00000123 1 ff", frame(0x123, true, false, 1, {0xFF})},  // 8 digits: extended however small
      {"send 12345 1 1", frame(0x12345, true, false, 1, {1})},       // python-can's extended, no zeros
      {"send 123 4", frame(0x123, false, true, 4)},                  // python-can's remote frame
      {"sendrtr 1FFFFFFF 0", frame(0x1FFFFFFF, true, true, 0)},
      {"sendrtr 5 8", frame(5, false, true, 8)},
      {"  send\t123  1   01  ", frame(0x123, false, false, 1, {1})},
  };
  for (const Good& good : cases) {
    SCOPED_TRACE(good.element);
    const Command command = parseCommand(good.element);
    // The message is evaluated only if the assertion fails, so reading the Error does not throw
    // for a command that parsed well.
    ASSERT_TRUE(std::holds_alternative<Send>(command)) << std::get<Error>(command).text;
    EXPECT_EQ(std::get<Send>(command).frame, good.frame);
    EXPECT_TRUE(can::isValid(std::get<Send>(command).frame));
  }
}

// std::get throws if the command holds another alternative, so a wrong kind fails the test without
// a check of its own.
TEST(SocketcandCommand, TheOtherCommands) {
  EXPECT_EQ(std::get<Open>(parseCommand("open can0")).channel, "can0");
  EXPECT_EQ(std::get<Open>(parseCommand("open vcan7")).channel, "vcan7");  // the server judges the name
  EXPECT_TRUE(std::holds_alternative<RawMode>(parseCommand(" rawmode ")));
  EXPECT_TRUE(std::holds_alternative<Echo>(parseCommand("echo")));
}

// `reason` needs to be only a part of the error's text.
struct Bad {
  std::string element;
  std::string reason;
};

TEST(SocketcandCommand, MalformedOnesSayWhatIsWrongWithoutRepeatingUnsafeText) {
  // The limits are tried from just outside: 20000000 in hex is the first value beyond 29 bits, 9
  // the first length beyond 8, and nine digits are one too many for an identifier.
  const Bad cases[] = {
      {"", "empty element"},
      {"   ", "empty element"},
      {"open", "open takes one channel name"},
      {"open can0 can1", "open takes one channel name"},
      {"rawmode now", "rawmode takes no arguments"},
      {"send", "send takes an identifier and a length"},
      {"send 123", "send takes an identifier and a length"},
      {"send 123456789 0", "identifier '123456789' is not 1 to 8 hex digits"},
      {"send 20000000 0", "identifier '20000000' does not fit in 29 bits"},
      {"send x12 0", "identifier 'x12' is not 1 to 8 hex digits"},
      {"send -1 0", "identifier '-1' is not"},
      {"send 123 9", "length '9' is not 0 to 8"},
      {"send 123 100 1", "length '100' is not 0 to 8"},
      {"send 123 z", "length 'z' is not 0 to 8"},
      {"send 123 2 11", "1 data bytes for a length of 2"},
      {"send 123 1 11 22", "2 data bytes for a length of 1"},
      {"send 123 0 11", "1 data bytes for a length of 0"},
      {"send 123 1 123", "data byte '123' is not 1 or 2 hex digits"},
      {"send 123 1 g", "data byte 'g' is not"},
      {"sendrtr 123 2 11 22", "a remote frame carries no data"},
      {"bcmmode", "bcmmode is not offered: this server has raw mode only"},
      {"subscribe 0 0 123", "subscribe is not offered"},
      {"bogus", "unknown command 'bogus'"},
      {"b\"o'gus", "unknown command"},  // not repeated: not a plain word
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.element);
    const Command command = parseCommand(bad.element);
    ASSERT_TRUE(std::holds_alternative<Error>(command));
    EXPECT_THAT(std::get<Error>(command).text, HasSubstr(bad.reason));
    // Input is quoted in some messages, so this holds for every row: neither an angle bracket nor
    // a double quote may get through from the element.
    EXPECT_EQ(std::get<Error>(command).text.find_first_of("<>\""), std::string::npos);
  }
}

TEST(SocketcandCommand, ErrorsAreTheProtocolsElement) {
  EXPECT_EQ(formatError("unknown command"), "< error unknown command >");
}

TEST(SocketcandFrame, FramesAreWrittenWithTheirEndTimeAndIdentifierWidth) {
  using namespace std::chrono;
  const system_clock::time_point end{seconds(1436509052) + microseconds(249713)};
  // 42 microseconds after the epoch: the fraction has to be padded to six digits, 0.000042, and
  // not written as 0.42.
  const system_clock::time_point early{microseconds(42)};
  // A data frame ends in its bytes and a remote frame in its length. Without data the field is
  // empty but its separators stay, hence the two spaces before the closing bracket.
  const std::pair<can::CanFrame, std::string> cases[] = {
      {frame(0x2AA, false, false, 3, {0x03, 0x08, 0x0A}), "< frame 2AA 1436509052.249713 03080A >"},
      {frame(0x5, false, false, 0), "< frame 005 1436509052.249713  >"},
      {frame(0x1ABCDEF0, true, false, 8, {0xFF, 0, 1, 2, 3, 4, 5, 0xFE}),
       "< frame 1ABCDEF0 1436509052.249713 FF000102030405FE >"},
      {frame(0x123, true, false, 1, {1}), "< frame 00000123 1436509052.249713 01 >"},
      {frame(0x123, false, true, 4), "< rtr 123 1436509052.249713 4 >"},
      {frame(0x1FFFFFFF, true, true, 0), "< rtr 1FFFFFFF 1436509052.249713 0 >"},
  };
  for (const auto& [given, text] : cases) EXPECT_EQ(formatFrame(given, end), text);
  EXPECT_EQ(formatFrame(frame(0x7FF, false, false, 0), early), "< frame 7FF 0.000042  >");
}

// Bytes as they arrive, in pieces; each call of next() after each piece.
std::vector<ElementReader::Element> readAll(const std::vector<std::string>& pieces) {
  // One reader takes all the pieces, so an element begun in one piece can be finished by a later
  // one.
  ElementReader reader;
  std::vector<ElementReader::Element> out;
  for (const std::string& piece : pieces) {
    reader.feed(piece);
    while (auto element = reader.next()) out.push_back(*element);
  }
  return out;
}

// Marks malformed elements with "!", so that one list of strings can check both the kind and the
// text.
std::vector<std::string> texts(const std::vector<ElementReader::Element>& elements) {
  std::vector<std::string> out;
  for (const auto& element : elements) out.push_back((element.malformed ? "!" : "") + element.text);
  return out;
}

TEST(SocketcandStream, ElementsAreFoundAcrossReadsAndMalformedBytesResynchroniseAtTheNextElement) {
  using Pieces = std::vector<std::string>;
  using Texts = std::vector<std::string>;
  // A run of stray text gives one error even when split over two reads, while line ends between
  // elements give none. A second < ends the open element as malformed and starts a new one. An
  // element still open at the end yields nothing yet. A text of 256 characters is accepted, and
  // one of 300 is too long whether it comes whole or in pieces.
  const std::pair<Pieces, Texts> cases[] = {
      {{"< open can0 >< rawmode >"}, {" open can0 ", " rawmode "}},
      {{"< op", "en can0 ", ">", "\r\n< rawmode >\n"}, {" open can0 ", " rawmode "}},
      {{"< send 1 0 >"}, {" send 1 0 "}},
      {{"hello\n< echo >"}, {"!expected the start of an element", " echo "}},
      {{"x", "yz< echo >"}, {"!expected the start of an element", " echo "}},
      {{"> < echo >"}, {"!expected the start of an element", " echo "}},
      {{"< open < echo >"}, {"!element not closed", " echo "}},
      {{"<>"}, {""}},
      {{"< unfinished"}, {}},
      {{"< " + std::string(300, 'a'), "aaa", " > < echo >"}, {"!element too long", " echo "}},
      {{"< " + std::string(300, 'a') + " >< echo >"}, {"!element too long", " echo "}},
      {{"<" + std::string(256, 'a') + ">"}, {std::string(256, 'a')}},
  };
  for (const auto& [pieces, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    const std::vector<ElementReader::Element> elements = readAll(pieces);
    EXPECT_EQ(texts(elements), expected);
    // What a malformed element says becomes an error element: it must not hold the framing.
    for (const auto& element : elements) {
      if (element.malformed) {
        EXPECT_EQ(element.text.find_first_of("<>"), std::string::npos) << element.text;
      }
    }
  }
}

TEST(SocketcandStream, AnElementThatNeverClosesIsReportedOnceAndTheStreamRecovers) {
  ElementReader reader;
  reader.feed("<");
  int errors = 0;
  // Ten million bytes go into the one open element. The error may be reported as soon as the text
  // is too long, but not again for the bytes that follow.
  for (int i = 0; i < 10000; ++i) {
    reader.feed(std::string(1000, 'a'));
    while (auto element = reader.next()) errors += element->malformed;
  }
  EXPECT_EQ(errors, 1);
  // The first > closes the overlong element without another report, so the very next element is
  // the echo.
  reader.feed(" > < echo >");
  EXPECT_EQ(reader.next()->text, " echo ");
}

}  // namespace
}  // namespace socketcand
