// The filters of boardsim dump, as candump takes them.
#include "frame_filter.h"

#include <gtest/gtest.h>

#include "heard_frames.h"

namespace can {
namespace {

using testing::dataFrame;
using testing::remoteFrame;

// A text that does not parse is recorded as a failure with the parser's message. The helper then
// returns a default filter, so the remaining rows still run.
FrameFilter parsed(const char* text) {
  std::string error;
  const auto filter = FrameFilter::parse(text, error);
  EXPECT_TRUE(filter) << text << ": " << error;
  return filter.value_or(FrameFilter());
}

// A filter compares identifier and mask bit by bit, with the extended and remote flags as the two
// top bits of the same word. 120:7F0 passes 0x124 because 0x124 & 0x7F0 is 0x120. 0~0 passes
// nothing, because under an empty mask everything agrees and the inversion turns that into a
// refusal.
TEST(FrameFilter, PassesFramesAsCandumpDoes) {
  const CanFrame standard = dataFrame(0x123, {1});
  const CanFrame extended = dataFrame(0x123, {1}, true);
  const CanFrame remote = remoteFrame(0x123, 2);
  const CanFrame other = dataFrame(0x124, {1});
  // Its low byte lies outside the mask 1FFFFF00, so any value there passes, while 18DA01F1 differs
  // in a masked bit and does not.
  const CanFrame diagnostic = dataFrame(0x18DA00F1, {2}, true);
  const struct {
    const char* filter;
    CanFrame frame;
    bool passes;
    const char* what;
  } cases[] = {
      {"123:7FF", standard, true, "the masked bits agree"},
      {"123:7FF", extended, true, "without the extended bit in the mask, an extended 123 agrees too"},
      {"123:7FF", remote, true, "and a remote one"},
      {"123:7FF", other, false, "a bit of the mask differs"},
      {"123:C00007FF", standard, true, "standard data frames only"},
      {"123:C00007FF", extended, false, "the extended bit is masked"},
      {"123:C00007FF", remote, false, "the remote bit is masked"},
      {"00000123:DFFFFFFF", extended, true, "8 digits: an extended identifier"},
      {"00000123:DFFFFFFF", standard, false, "the same number as a standard identifier"},
      {"120:7F0", other, true, "only the masked bits count"},
      {"123~7FF", other, true, "inverted: passes what differs"},
      {"123~7FF", standard, false, "inverted: holds back what agrees"},
      {"18DA00F1:1FFFFF00", diagnostic, true, "the issue's diagnostic range"},
      {"18DA00F1:1FFFFF00", dataFrame(0x18DA01F1, {}, true), false, "outside it"},
      {"124:7FF,123:7FF", standard, true, "any of a list passes"},
      {"124:7FF,125:7FF", standard, false, "none of a list"},
      {"120:7F0,123~7FF,j", other, true, "joined: every one passes"},
      {"120:7F0,123~7FF,J", standard, false, "joined: one does not"},
      {"0~0", standard, false, "no data frame at all"},
      {"#FFFFFFFF", diagnostic, true, "an error mask alone keeps every data frame"},
      {"0:0", remote, true, "every frame"},
  };
  // The list rows show the two ways to combine: without j one agreeing filter is enough, with j or
  // J each filter of the list has to pass.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.filter).passes(c.frame), c.passes) << c.filter << ": " << c.what;
  EXPECT_TRUE(FrameFilter().passes(diagnostic)) << "no filter";
}

// An error frame is judged by the error mask alone: it passes when its class bits and the mask
// share a bit. #28 covers 0x20 and 0x08, whereas #20 has nothing in common with 0x08.
TEST(FrameFilter, PassesErrorFramesByTheirClasses) {
  constexpr std::uint32_t kAck = kIdWordError | 0x20;       // no acknowledgement
  constexpr std::uint32_t kProtocol = kIdWordError | 0x08;  // a protocol violation
  const struct {
    const char* filter;
    std::uint32_t word;
    bool passes;
    const char* what;
  } cases[] = {
      {"#FFFFFFFF", kAck, true, "every class"},
      {"#20", kAck, true, "its class"},
      {"#20", kProtocol, false, "another class"},
      {"#28", kProtocol | 0x20, true, "one of its classes"},
      {"0:0", kAck, false, "an identifier filter passes no error frame"},
      {"20000020:0", kAck, false, "not even one that names the error flag"},
      {"#8,#20", kProtocol, false, "the last error mask holds"},
  };
  // For #8,#20 the later mask replaces the earlier one. Were they merged into 0x28, the protocol
  // violation would pass.
  for (const auto& c : cases)
    EXPECT_EQ(parsed(c.filter).passesErrorFrame(c.word), c.passes) << c.filter << ": " << c.what;
  // A default filter lets error frames through, unlike a parsed 0:0, which names no error mask.
  EXPECT_TRUE(FrameFilter().passesErrorFrame(kAck)) << "no filter";
}

// The message quotes the one piece that failed, not the whole text: can0,123:7FF is refused for
// can0. A trailing comma leaves an empty last piece, which is refused just as an empty text is.
TEST(FrameFilter, RefusesWhatIsNoFilterAndSaysWhich) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "filter '': empty; filters are ID:MASK, ID~MASK, #ERRMASK or j, comma-separated"},
      {"123:7FF,", "filter '': empty; filters are ID:MASK, ID~MASK, #ERRMASK or j, comma-separated"},
      {"123", "filter '123': not ID:MASK, ID~MASK, #ERRMASK or j"},
      {"can0,123:7FF", "filter 'can0': not ID:MASK, ID~MASK, #ERRMASK or j"},
      {"123:", "filter '123:': ID and MASK take 1 to 8 hex digits each"},
      {":7FF", "filter ':7FF': ID and MASK take 1 to 8 hex digits each"},
      {"123:7FG", "filter '123:7FG': ID and MASK take 1 to 8 hex digits each"},
      {"123456789:7FF", "filter '123456789:7FF': ID and MASK take 1 to 8 hex digits each"},
      {"123:7FF:1", "filter '123:7FF:1': ID and MASK take 1 to 8 hex digits each"},
      {"#", "filter '#': #ERRMASK takes 1 to 8 hex digits"},
      {"#x1", "filter '#x1': #ERRMASK takes 1 to 8 hex digits"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(FrameFilter::parse(c.text, error)) << c.text;
    // The whole message is compared, so a change to the parser's wording has to be made here too.
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace can
