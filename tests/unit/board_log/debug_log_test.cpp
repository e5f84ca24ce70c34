// The debug log keeps to its bound: a full file moves aside, once, and the new one says what went where.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "debug_log.h"
#include "temporary_directory.h"

namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DebugLog, AFullFileMovesAsideAndTheNewOneSaysWhatWasDropped) {
  testsupport::TemporaryDirectory directory("debug-log");
  const std::filesystem::path file = directory.path() / "debug.log", previous = directory.path() / "debug.log.1";
  board::DebugLog log(file, 200);
  const std::u16string line(59, u'a');  // 60 bytes with its end
  const std::string written = std::string(59, 'a') + "\n";
  for (int i = 0; i < 3; ++i) log.append(line);
  EXPECT_EQ(contents(file), written + written + written);
  EXPECT_FALSE(std::filesystem::exists(previous));
  // The fourth would pass the bound: the three move aside.
  log.append(line);
  EXPECT_EQ(contents(previous), written + written + written);
  const std::string moved = "debug log: the lines before this one are in debug.log.1\n";
  EXPECT_EQ(contents(file), moved + written);
  // Once more: what was in debug.log.1 is dropped, and said so.
  log.append(line);
  log.append(line);
  EXPECT_EQ(contents(previous), moved + written + written);
  EXPECT_EQ(contents(file),
            "debug log: the lines before this one are in debug.log.1; the 180 bytes of lines before those were "
            "dropped\n" +
                written);
}

}  // namespace
