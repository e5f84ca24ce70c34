// boardsim panel backlight, the board's control panel, against a board process: key scripts and what
// they leave in the registry, in the driver and in the printed return value; scripts refused before
// anything runs; and the sheet on a real terminal (a tmux pane), driven by keys and the mouse, which gives
// the terminal back as it found it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_programs.h"
#include "pattern.h"
#include "process.h"
#include "temporary_directory.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::BoardProcess;
using testsupport::ProcessResult;

struct Levels {
  long battery = -1;
  long ac = -1;
  bool operator==(const Levels&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Levels& levels) {
  return out << "battery " << levels.battery << ", AC " << levels.ac;
}

ProcessResult panel(const BoardProcess& board, const std::string& keys) {
  return board.boardsim({"panel", "backlight", "--keys", keys});
}

// What HKEY_CURRENT_USER\ControlPanel\BackLight holds.
Levels registry(const BoardProcess& board) {
  const ProcessResult query = board.boardsim({"reg", "query", "HKEY_CURRENT_USER\\ControlPanel\\BackLight"});
  const auto value = [&](const std::string& name) {
    const auto found = testsupport::Pattern("\"" + name + "\"=dword:([0-9a-f]{8})").search(query.out);
    return found ? std::stol((*found)[1], nullptr, 16) : -1;
  };
  return {value("BattBacklightLevel"), value("ACBacklightLevel")};
}

// What the display has now, as boardsim status shows it.
Levels driver(const BoardProcess& board) {
  const ProcessResult status = board.boardsim({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  const testsupport::Pattern levels(
      "\nbacklight BKL1: battery ([0-9]+), AC ([0-9]+) \\(dims after 30 s on battery, 60 s on AC\\)\n");
  const auto found = levels.search(status.out);
  if (!found) return {};
  return {std::stol((*found)[1]), std::stol((*found)[2])};
}

std::string returned(bool value) {
  return std::string("BacklightAdvApplet returned ") + (value ? "TRUE" : "FALSE") + "\n";
}

struct Script {
  const char* what;
  const char* keys;
  bool returned;
  Levels levels;  // in the registry and in the driver afterwards
};

// The page opens at positions 14 and 7 (the driver's 100 and 50); a position stands for 7 times itself.
TEST(Panel, AScriptsKeysAndGesturesReachTheRegistryAndTheDriverAndTheReturnValueIsPrinted) {
  const Script scripts[] = {
      {"OK at once writes what the trackbars show", "{Enter}", true, {98, 49}},
      {"Esc puts back what the driver had", "{Esc}", false, {100, 50}},
      {"arrows, Tab to the AC trackbar, a page", "{Right 2}{Tab}{PgDn}{Enter}", true, {112, 70}},
      {"Cancel after moving both restores", "{End}{Tab}{Home}{Click Cancel}", false, {100, 50}},
      {"a drag and a click on the channel", "{Drag 1003 30}{Click 1004 right}{Click OK}", true, {210, 70}},
      {"a drag to the start", "{drag 1004 0} {enter}", true, {98, 0}},
      {"Shift+Tab goes back to Cancel, which Enter presses", "{Shift+Tab}{Up}{Enter}", false, {100, 50}},
      {"Down and Left, Up and Right are the same steps", "{Down 3}{Left}{Tab}{Up 2}{Right 3}{Enter}", true, {112, 56}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    const BoardProcess board;  // battery 100, AC 50
    const ProcessResult run = panel(board, script.keys);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, returned(script.returned));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(registry(board), script.levels);
    EXPECT_EQ(driver(board), script.levels);
  }
}

struct Unfinished {
  const char* what;
  const char* keys;
  bool returned;
  const char* why;
  Levels levels;
};

// What the sheet did stays done, but the run is not reported as a success.
TEST(Panel, AScriptThatDoesNotEndWithTheSheetFailsAndSaysWhy) {
  const Unfinished cases[] = {
      {"steps after the sheet closed",
       "{Enter}{Tab}",
       true,
       "the sheet closed with 1 key or gesture of the key script not played",
       {98, 49}},
      {"a count after the sheet closed",
       "{Enter}{Right 3}",
       true,
       "the sheet closed with 3 keys and gestures of the key script not played",
       {98, 49}},
      {"the sheet still open at the end",
       "{Right}",
       false,
       "the key script ended with the sheet still open; it closed without OK or Cancel",
       {105, 49}},
      {"a trackbar the sheet does not have",
       "{Drag 1005 3}",
       false,
       "{Drag 1005 3}: the sheet has no trackbar 1005; the sheet closed without OK or Cancel",
       {100, 50}},
      {"a position past the range",
       "{Drag 1004 37}",
       false,
       "{Drag 1004 37}: trackbar 1004 goes from 0 to 36; the sheet closed without OK or Cancel",
       {100, 50}},
      {"a channel click where the thumb is at that end",
       "{Home}{Click 1003 left}",
       false,
       "{Click 1003 left}: the thumb of trackbar 1003 is at that end; the sheet closed without OK or Cancel",
       {0, 49}},
  };
  for (const Unfinished& script : cases) {
    SCOPED_TRACE(script.what);
    const BoardProcess board;
    const ProcessResult run = panel(board, script.keys);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, returned(script.returned));
    EXPECT_EQ(run.err, std::string("boardsim panel: ") + script.why + "\n");
    EXPECT_EQ(driver(board), script.levels);
  }
}

TEST(Panel, ABadScriptIsRefusedInOneLineBeforeTheSheetOpens) {
  const struct {
    const char* keys;
    const char* reason;
  } refusals[] = {
      {"Right", "at character 1: 'R' is outside braces"},
      {"{Right}{Enter", "at character 8: the brace is not closed"},
      {"{Right{Enter}}", "at character 1: the brace is not closed"},
      {"{Foo}", "at character 1: {Foo} is not a step; the steps are Tab, Shift+Tab"},
      {"{}", "at character 1: {} names nothing"},
      {"{Right 0}", "{Right 0}: the count must be 1 to 1000"},
      {"{Right 2 3}", "{Right 2 3}: a key takes at most a count"},
      {"{Drag 1003}", "{Drag 1003}: Drag takes a trackbar's id and a position"},
      {"{Drag 1003 -1}", "{Drag 1003 -1}: Drag takes"},
      {"{Click 1003 up}", "{Click 1003 up}: Click takes OK, Cancel or Apply"},
      {"   ", "the script has no steps"},
      // What the terminal would take for its own codes is shown escaped.
      {"\x1b[2J", "at character 1: '\\x1b' is outside braces"},
      {"{\x1b[2J}", "at character 1: {\\x1b[2J} is not a step"},
      {"{Right \x9b"
       "2J}",
       "{Right \\x9b2J}: the count"},
  };
  const BoardProcess board;
  const std::string before = board.debugLog();
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.keys);
    const ProcessResult run = panel(board, refusal.keys);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(refusal.reason));
    EXPECT_THAT(run.err, ::testing::StartsWith("boardsim panel: --keys"));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(std::ranges::all_of(run.err, [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); })) << run.err;
  }
  EXPECT_EQ(board.debugLog(), before);  // no page opened
  EXPECT_EQ(driver(board), (Levels{100, 50}));
}

TEST(Panel, WithoutATerminalOrAScriptItSaysSo) {
  const BoardProcess board;
  const ProcessResult run = board.boardsim({"panel", "backlight"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "boardsim panel: standard input and output are not a terminal; give the input with --keys\n");
  EXPECT_EQ(run.out, "");
}

TEST(Panel, WithoutTheBacklightDriverThePageOpensAtZeroAndStillWritesTheRegistry) {
  BoardProcess board;
  ASSERT_EQ(board.boardsim({"reg", "delete", "HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Backlight"}).status, 0);
  ASSERT_EQ(board.boardsim({"stop"}).status, 0);
  board.start();
  EXPECT_THAT(board.boardsim({"status"}).out, HasSubstr("\nbacklight: no driver BKL1:\n"));
  const ProcessResult run = panel(board, "{Right}{Enter}");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, returned(true));
  EXPECT_EQ(registry(board), (Levels{7, 0}));
  EXPECT_THAT(board.debugLog(), HasSubstr("CreateFile BKL1 failed!\r\n"));
}

// A tmux server of the test's own (its socket in a temporary directory) with one pane running sh, in
// which the test types commands; what the pane shows is read back with capture-pane.
class Tmux {
 public:
  explicit Tmux(const BoardProcess& board, int columns = 100) : socket_((directory_.path() / "tmux.sock").string()) {
    const ProcessResult started = run({"new-session", "-d", "-x", std::to_string(columns), "-y", "30", "-s", "panel",
                                       "-e", board.environment(), "-e", "ENV=", "/bin/sh"});
    EXPECT_EQ(started.status, 0) << started.err;
  }
  ~Tmux() { run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  ProcessResult run(std::vector<std::string> words) const {
    words.insert(words.begin(), {"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null"});
    return testsupport::runProgram(words, {}, {}, 20s);
  }
  // Keys by tmux's names (Enter, Tab, Right, PageDown), or the bytes themselves with literal.
  void send(const std::vector<std::string>& keys, bool literal = false) const {
    std::vector<std::string> words = {"send-keys", "-t", "panel"};
    if (literal) words.push_back("-l");
    words.insert(words.end(), keys.begin(), keys.end());
    EXPECT_EQ(run(words).status, 0);
  }
  void type(const std::string& command) const {
    send({command}, true);
    send({"Enter"});
  }
  std::vector<std::string> screen() const {
    std::vector<std::string> lines;
    std::istringstream text(run({"capture-pane", "-p", "-t", "panel"}).out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // The pane's screen once it shows `text`; fails the test after a generous deadline.
  std::vector<std::string> waitFor(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::vector<std::string> lines = screen();
      for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return lines;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the pane never showed \"" << text << "\"; it shows:\n" << ::testing::PrintToString(lines);
        return lines;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  // What the pane's terminal is set to: the alternate screen, the cursor shown, mouse reporting.
  std::string modes() const {
    std::string out = run({"display-message", "-p", "-t", "panel",
                           "alternate #{alternate_on} cursor #{cursor_flag} mouse #{mouse_any_flag}"})
                          .out;
    return out.substr(0, out.find('\n'));
  }
  const std::filesystem::path& directory() const { return directory_.path(); }

 private:
  testsupport::TemporaryDirectory directory_{"panel-tmux"};
  std::string socket_;
};

// Where a glyph is on the pane: its column (in characters) in the first line after `from` that has it.
struct Place {
  int column = -1;
  int row = -1;
  bool operator==(const Place&) const = default;
};
Place find(const std::vector<std::string>& lines, const std::string& glyph, int from = 0) {
  for (int row = from; row < static_cast<int>(lines.size()); ++row) {
    const std::string& line = lines[static_cast<std::size_t>(row)];
    const auto at = line.find(glyph);
    if (at == std::string::npos) continue;
    int column = 0;  // UTF-8: count the bytes that start a character
    for (std::size_t i = 0; i < at; ++i)
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
    return {column, row};
  }
  return {};
}

// A trackbar's thumb, a half block, from row `from` on: where it is and which half it stands in.
struct Thumb {
  Place place;
  bool right = false;
  bool operator==(const Thumb&) const = default;
};
Thumb thumbOf(const std::vector<std::string>& lines, int from = 0) {
  const Place left = find(lines, "▌", from), right = find(lines, "▐", from);
  if (right.row == -1 || (left.row != -1 && left.row <= right.row)) return {left, false};
  return {right, true};
}

// xterm's SGR mouse report of the left button: pressed, moved while held, released; 1-based cells.
std::string mouse(const std::string& what, int column, int row) {
  const char* button = what == "move" ? "32" : "0";
  const char* end = what == "release" ? "m" : "M";
  return std::string("\x1b[<") + button + ";" + std::to_string(column + 1) + ";" + std::to_string(row + 1) + end;
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's text once the shell has written it.
std::string writtenText(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fileText(file).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  return fileText(file);
}

// The shell's words for `boardsim panel backlight` (behind the emulator in a cross build).
std::string panelCommand() {
  const std::string bin = testsupport::binary("boardsim").string();
  std::string line;
  for (const std::string& word : posix::ownProgramCommand(bin, {bin, "panel", "backlight"}))
    line += (line.empty() ? "" : " ") + word;
  return line;
}

TEST(TerminalSheet, KeysAndTheMouseMoveTheLevelsAndEnterEndsWithTheTerminalAsItWas) {
  const BoardProcess board;
  const Tmux tmux(board);
  const std::filesystem::path before = tmux.directory() / "before", after = tmux.directory() / "after";
  tmux.type("stty -g > " + before.string() + "; " + panelCommand() + "; echo \"exit $?\"; stty -g > " + after.string());

  std::vector<std::string> lines = tmux.waitFor("trackbar 1004 at 7 (0 to 36)");
  EXPECT_THAT(lines.at(0), HasSubstr("Advanced Backlight Options"));
  EXPECT_THAT(lines.at(1), HasSubstr("┌ Settings ─"));
  for (const char* text : {"Adjust back light levels:", "On Battery:", "On AC:", "Low", "High", "[    OK    ]",
                           "[  Cancel   ]", "[  Apply   ]", "trackbar 1003 at 14 (0 to 36)", "focus  trackbar 1003"})
    EXPECT_NE(find(lines, text).row, -1) << text;
  EXPECT_EQ(tmux.modes(), "alternate 1 cursor 0 mouse 1");

  tmux.send({"Right", "Right"});
  tmux.waitFor("trackbar 1003 at 16 ");
  tmux.send({"Tab", "PageDown"});
  lines = tmux.waitFor("trackbar 1004 at 10 ");
  EXPECT_EQ(driver(board), (Levels{112, 70}));

  // The battery thumb (the first on the pane) dragged five cells right: applied once, on release.
  const Place thumb = thumbOf(lines).place;
  ASSERT_NE(thumb.row, -1);
  tmux.send({mouse("press", thumb.column, thumb.row) + mouse("move", thumb.column + 2, thumb.row) +
             mouse("move", thumb.column + 5, thumb.row) + mouse("release", thumb.column + 5, thumb.row)},
            true);
  lines = tmux.waitFor("focus  trackbar 1003");
  const Place moved = thumbOf(lines).place;
  EXPECT_EQ(moved.column, thumb.column + 5);
  std::string side;
  for (const std::string& line : lines)
    if (line.find("trackbar 1003 at") != std::string::npos) side = line;
  const auto position = testsupport::Pattern("trackbar 1003 at ([0-9]+) ").search(side);
  ASSERT_TRUE(position) << side;
  const long battery = std::stol((*position)[1]) * 7;
  EXPECT_GT(battery, 112);
  EXPECT_EQ(driver(board), (Levels{battery, 70}));

  // A click on the AC channel left of its thumb pages down to 7.
  const Place acThumb = thumbOf(lines, thumb.row + 1).place;
  ASSERT_NE(acThumb.row, -1);
  tmux.send({mouse("press", acThumb.column - 3, acThumb.row) + mouse("release", acThumb.column - 3, acThumb.row)},
            true);
  tmux.waitFor("trackbar 1004 at 7 ");
  EXPECT_EQ(driver(board), (Levels{battery, 49}));

  tmux.send({"Enter"});
  lines = tmux.waitFor("exit 0");
  EXPECT_NE(find(lines, "BacklightAdvApplet returned TRUE").row, -1);
  EXPECT_EQ(tmux.modes(), "alternate 0 cursor 1 mouse 0");
  EXPECT_EQ(writtenText(after), fileText(before));
  EXPECT_EQ(registry(board), (Levels{battery, 49}));
}

// A cell of the picture holds about two of a trackbar's 37 positions: every step moves its thumb by half a
// cell at least, so that each one shows.
TEST(TerminalSheet, EveryStepMovesTheThumbVisibly) {
  const BoardProcess board;
  const Tmux tmux(board);
  tmux.type(panelCommand() + "; echo \"exit $?\"");
  std::vector<std::string> lines = tmux.waitFor("trackbar 1003 at 14 ");
  for (int position = 15; position <= 20; ++position) {
    const Thumb before = thumbOf(lines);
    ASSERT_NE(before.place.row, -1);
    tmux.send({"Right"});
    lines = tmux.waitFor("trackbar 1003 at " + std::to_string(position) + " ");
    EXPECT_NE(thumbOf(lines), before) << "at " << position;
  }
  tmux.send({"Escape"});
  tmux.waitFor("exit 0");
}

// The page's template is taller than what it holds: the picture leaves out the empty rows below the last
// trackbar but one, and a click below them still lands where it is drawn.
TEST(TerminalSheet, TheSheetLeavesOutTheEmptyRowsBelowItsControls) {
  const BoardProcess board;
  const Tmux tmux(board);
  tmux.type(panelCommand() + "; echo \"exit $?\"");
  const std::vector<std::string> lines = tmux.waitFor("focus  trackbar 1003");
  const Place battery = thumbOf(lines).place;
  const Place ac = thumbOf(lines, battery.row + 1).place;
  ASSERT_NE(ac.row, -1);
  EXPECT_EQ(find(lines, "└").row, ac.row + 2);
  const Place cancel = find(lines, "[  Cancel");
  ASSERT_NE(cancel.row, -1);
  tmux.send({mouse("press", cancel.column + 3, cancel.row) + mouse("release", cancel.column + 3, cancel.row)}, true);
  EXPECT_NE(find(tmux.waitFor("exit 0"), "BacklightAdvApplet returned FALSE").row, -1);
}

// Where the keys do not fit beside the sheet, their lines break between words.
TEST(TerminalSheet, TheKeysBesideANarrowSheetWrapBetweenWords) {
  const BoardProcess board;
  const Tmux tmux(board, 60);
  tmux.type(panelCommand() + "; echo \"exit $?\"");
  const std::vector<std::string> lines = tmux.waitFor("focus  trackbar");
  for (const char* text : {"next, previous", "PgDn, Home,", "14 (0 to 36)", "7 (0 to 36)"})
    EXPECT_NE(find(lines, text).row, -1) << text << " in\n" << ::testing::PrintToString(lines);
  tmux.send({"Escape"});
  EXPECT_NE(find(tmux.waitFor("exit 0"), "BacklightAdvApplet returned FALSE").row, -1);
}

// A signal that ends the process ends it as it would have, and the terminal is given back first.
TEST(TerminalSheet, TermWhileTheSheetIsOpenGivesTheTerminalBack) {
  const BoardProcess board;
  const Tmux tmux(board);
  const std::filesystem::path pid = tmux.directory() / "pid", before = tmux.directory() / "before",
                              after = tmux.directory() / "after";
  tmux.type("stty -g > " + before.string() + "; sh -c 'echo $$ > " + pid.string() + "; exec " + panelCommand() +
            "'; echo \"exit $?\"; stty -g > " + after.string());
  tmux.waitFor("trackbar 1003 at 14 ");
  tmux.send({"Right"});
  tmux.waitFor("trackbar 1003 at 15 ");
  ASSERT_EQ(::kill(std::stoi(fileText(pid)), SIGTERM), 0);
  tmux.waitFor("exit 143");
  EXPECT_EQ(tmux.modes(), "alternate 0 cursor 1 mouse 0");
  EXPECT_EQ(writtenText(after), fileText(before));
  EXPECT_EQ(driver(board), (Levels{105, 49}));  // what was applied stays; nothing is restored
}

// On a board whose clock is virtual, the page runs in board time, but a sheet that waits for the user
// does not hold the clock: a console test runs its time meanwhile.
TEST(TerminalSheet, AnOpenSheetOnAVirtualBoardLetsTheBoardsTimeGoOn) {
  const BoardProcess board;
  const Tmux tmux(board);
  tmux.type(panelCommand() + "; echo \"exit $?\"");
  tmux.waitFor("trackbar 1003 at 14 ");
  const ProcessResult activated = testsupport::runProgram({"VELMORA", "--activate"}, {board.environment()}, {}, 30s);
  ASSERT_EQ(activated.status, 0);
  const ProcessResult loopback =
      testsupport::runProgram({"VELMORA", "--testloopback", "--duration", "3000"}, {board.environment()}, {}, 30s);
  EXPECT_THAT(loopback.out, HasSubstr("End of test, test succeeded"));
  tmux.send({"Enter"});
  tmux.waitFor("exit 0");
}

// Esc waits a moment for the rest of an escape sequence before it is the Esc key; Ctrl-C is a byte in raw
// mode, and cancels as Esc does.
TEST(TerminalSheet, EscAndCtrlCCancelAndPutBackTheDriversLevels) {
  for (const char* cancel : {"Escape", "C-c"}) {
    SCOPED_TRACE(cancel);
    const BoardProcess board;
    const Tmux tmux(board);
    tmux.type(panelCommand() + "; echo \"exit $?\"");
    tmux.waitFor("trackbar 1003 at 14 ");
    tmux.send({"End"});
    tmux.waitFor("trackbar 1003 at 36 ");
    EXPECT_EQ(driver(board), (Levels{252, 49}));
    tmux.send({cancel});
    const std::vector<std::string> lines = tmux.waitFor("exit 0");
    EXPECT_NE(find(lines, "BacklightAdvApplet returned FALSE").row, -1);
    EXPECT_EQ(driver(board), (Levels{100, 50}));
    EXPECT_EQ(registry(board), (Levels{100, 50}));
  }
}

}  // namespace
