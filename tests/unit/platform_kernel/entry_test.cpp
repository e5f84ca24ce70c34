// The program entries, run as child processes: what wmain and WinMain receive, and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace {

// UTF-16 words as the probes print them.
std::string words(std::u16string_view text) {
  std::string line;
  // Four hex digits, a space and the terminator take six bytes; u"a" gives "0061 ".
  char word[8];
  for (char16_t c : text) {
    std::snprintf(word, sizeof word, "%04x ", static_cast<unsigned>(c));
    line += word;
  }
  return line;
}

// Widens byte by byte, which is right only for ASCII, so the probe's path must be plain ASCII.
std::u16string ascii(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(ConsoleEntry, PassesTheArgumentsAsUtf16AndReturnsWmainsValue) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::u16string> received;  // after the program's own name
    int status;
  };
  // The status is argc - 2 cut to eight bits: four arguments and the program name give 5 - 2 = 3,
  // and none gives -1, seen as 255.
  const Case cases[] = {
      {{}, {}, 255},  // wmain returned -1
      {{"plain"}, {u"plain"}, 0},
      {{"Grüße", "日本語", "a b", ""}, {u"Grüße", u"日本語", u"a b", u""}, 3},
      {{"\xF0\x9F\x98\x80"}, {u"\xD83D\xDE00"}, 0},  // beyond the BMP: a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // The count includes the program itself, whose path is the first line of words.
    std::string expected = std::to_string(c.arguments.size() + 1) + "\n" + words(ascii(CONSOLE_PROBE)) + "\n";
    for (const auto& argument : c.received) expected += words(argument) + "\n";
    expected += "null\n";
    ChildResult result = runChild(CONSOLE_PROBE, c.arguments);
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(WindowEntry, PassesTheCommandLineAfterTheProgramAndReturnsWinMainsValue) {
  struct Case {
    std::vector<std::string> arguments;
    std::u16string commandLine;
  };
  // Arguments are joined by single spaces, and those that are empty or contain a space or tab are
  // quoted, so that their boundaries survive in the single string.
  const Case cases[] = {
      {{}, u""},
      {{"one"}, u"one"},
      {{"one", "two words", "Grüße"}, u"one \"two words\" Grüße"},
      {{"tab\there", ""}, u"\"tab\there\" \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ChildResult result = runChild(WINDOW_PROBE, c.arguments);
    EXPECT_EQ(result.output, words(c.commandLine) + "\ninstance set, previous null, show 5\n");
    EXPECT_EQ(result.status, 7);
  }
}

}  // namespace
