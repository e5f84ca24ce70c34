// The backlight page against the real library, its compiled resources, the window layer and the board
// with its backlight driver: whole sequences of messages and board calls, compared line by line.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "backlight.h"
#include "board.h"
#include "sequence.h"
#include "test_board.h"
#include "ui.h"

namespace backlight_test {
namespace {

using Lines = std::vector<std::string>;
using ce::ui::Input;

// A step of the script: the input it makes, or nothing when it only acted on the sheet.
using Step = std::function<std::optional<Input>(HWND sheet)>;

// Plays a script in place of a user. Steps run in order until one yields an input; a step that
// yields nothing is run and passed over, so an action takes effect just before the next input is
// handed out.
class ScriptScreen : public ce::ui::Screen {
 public:
  std::vector<Step> steps;
  std::optional<Input> nextInput(HWND sheet) override {
    // The index moves on before the step is called, so a step that makes the sheet ask for input
    // again while it is still running is not run twice.
    while (next_ < steps.size())
      if (auto input = steps[next_++](sheet)) return input;
    // A used-up script gives no input, so every script here ends with Escape or Return to close
    // the sheet itself.
    return std::nullopt;
  }
  // Going back to the first step lets one screen serve several openings; otherwise a second script
  // would start wherever the one before it stopped.
  void reset(std::vector<Step> script) {
    steps = std::move(script);
    next_ = 0;
  }

 private:
  std::size_t next_ = 0;
};

Step key(WORD vk, bool shift = false) {
  return [=](HWND) { return Input{Input::Kind::Key, vk, shift, {}}; };
}

// Searches the window tree as it is at the moment of the call. Only depth 2 counts, where the
// page's controls are. A missing control fails the test without stopping it, and the caller goes
// on with an empty view.
ce::ui::WindowView viewOf(HWND sheet, int id) {
  for (const ce::ui::WindowView& view : ce::ui::describe(sheet))
    if (view.id == id && view.depth == 2) return view;
  ADD_FAILURE() << "no control " << id;
  return {};
}

// The page is reached as the parent of a control it is known to hold.
HWND pageOf(HWND sheet) {
  return GetParent(viewOf(sheet, 1003).handle);
}

// The mouse at trackbar `id`: on its thumb, at the place of a position, or on the channel far right.
Step mouse(Input::Kind kind, int id, std::function<int(const ce::ui::WindowView&)> x) {
  // The coordinates are worked out when the step runs, not when the script is built, so a press on
  // the thumb finds it where earlier steps left it.
  return [=](HWND sheet) {
    const ce::ui::WindowView bar = viewOf(sheet, id);
    return Input{kind, 0, false, {x(bar), (bar.rect.top + bar.rect.bottom) / 2}};
  };
}
int onThumb(const ce::ui::WindowView& bar) {
  return bar.thumbX;
}
auto atPosition(int position) {
  return [=](const ce::ui::WindowView& bar) {
    // Multiplying before dividing keeps the precision of whole numbers. With a range of 0 to 36
    // and a channel from 10 to 82, position 30 lies at 10 + 30 * 72 / 36 = 70. The range must not
    // be empty.
    return bar.channelLeft +
           (position - bar.rangeMin) * (bar.channelRight - bar.channelLeft) / (bar.rangeMax - bar.rangeMin);
  };
}

Step action(std::function<void(HWND sheet)> act) {
  return [=](HWND sheet) -> std::optional<Input> {
    act(sheet);
    return std::nullopt;
  };
}

// The lines of one opening when the driver reports these levels. The trackbars run from 0 to 36
// (hex 24 in the upper half of 240000) and a position is worth 7 levels, so 100 shows as position
// 14, logged as E, and 50 as 7. Several tests patch this list by index, with the open at 1 and the
// read at 2, so the order of the first lines matters to them.
Lines init(int batt, int ac) {
  const auto hex = [](int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return std::string(text);
  };
  return {
      "page WM_INITDIALOG",
      "CreateFile BKL1: access C0000000 share 3 disposition 3 flags 10000000 -> ok",
      "IOCTL_BKL_GET_SETTINGS out 16 -> ok: batt " + std::to_string(batt) + " ac " + std::to_string(ac) + " (30 60)",
      "1003 TBM_SETRANGE 1 240000",
      "1003 TBM_SETTICFREQ 1 0",
      "1003 TBM_SETPAGESIZE 0 3",
      "1004 TBM_SETRANGE 1 240000",
      "1004 TBM_SETTICFREQ 1 0",
      "1004 TBM_SETPAGESIZE 0 3",
      "1003 TBM_SETPOS 1 " + hex(batt / 7),
      "1004 TBM_SETPOS 1 " + hex(ac / 7),
      "page WM_NOTIFY PSN_SETACTIVE"};
}

// Registry, driver, event: the order of every apply and restore.
Lines written(int batt, int ac, const std::string& driver = "ok") {
  Lines lines = {"RegOpenKey HKCU\\ControlPanel\\BackLight -> 0",
                 "RegSetValue BattBacklightLevel dword " + std::to_string(batt) + " (4 bytes) -> 0",
                 "RegSetValue ACBacklightLevel dword " + std::to_string(ac) + " (4 bytes) -> 0", "RegCloseKey"};
  // Any text other than "ok" replaces the driver's line whole, which lets a test put in the
  // message of a failed request. The lines around it stay, since a failed request stops neither
  // the registry writes nor the event.
  if (driver == "ok")
    lines.push_back("IOCTL_BKL_APPLY_SETTINGS batt " + std::to_string(batt) + " ac " + std::to_string(ac) +
                    " (30 60) -> ok");
  else
    lines.push_back(driver);
  for (const char* line : {"CreateEvent BackLightLevelChangeEvent auto unset -> opened", "SetEvent",
                           "CloseHandle event", "debug: Change event triggered\r\n"})
    lines.push_back(line);
  return lines;
}

// The levels are those worked out from the trackbars, so they are multiples of 7. Both positions
// are read even when only one trackbar moved.
Lines applied(int batt, int ac, const std::string& driver = "ok") {
  Lines lines = {"1003 TBM_GETPOS 0 0", "1004 TBM_GETPOS 0 0",
                 "debug: Read TrackBar: batt=" + std::to_string(batt) + " Ext=" + std::to_string(ac) + " \r\n"};
  for (std::string& line : written(batt, ac, driver)) lines.push_back(std::move(line));
  return lines;
}

Lines restored(int batt, int ac, const std::string& driver = "ok") {
  // No TBM_GETPOS comes first: a restore sends the levels remembered from the opening, whatever
  // the trackbars show by then.
  Lines lines = {"debug: Restore: batt=" + std::to_string(batt) + " Ext=" + std::to_string(ac) + " \r\n"};
  for (std::string& line : written(batt, ac, driver)) lines.push_back(std::move(line));
  return lines;
}

// The left side is a copy, so chains of these sums leave constants such as kOk and kCancel
// unchanged.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// OK and the Apply button send the same two notifications; only the last word tells whether the
// sheet goes away afterwards.
const Lines kOk = {"page WM_NOTIFY PSN_KILLACTIVE", "page WM_NOTIFY PSN_APPLY closing"};
const Lines kApplyButton = {"page WM_NOTIFY PSN_KILLACTIVE", "page WM_NOTIFY PSN_APPLY staying"};
const Lines kCancel = {"page WM_NOTIFY PSN_QUERYCANCEL", "page WM_NOTIFY PSN_RESET"};
const Lines kClosed = {"page WM_DESTROY"};

// Boots a board, loads the real library and calls its exported entry point, while the drivers'
// ports and the window messages record into one sequence. That shared sequence is what lets a test
// check the order between messages, registry, driver and event.
class Applet : public ::testing::Test {
 protected:
  explicit Applet(std::string_view registry = {})
      : board_(registry, [this](std::shared_ptr<board::Session> session) {
          // The board may call this while it is still being constructed, so it may use only
          // members declared before board_.
          return std::make_shared<RecordingPort>(std::move(session), sequence_, refuseSettingsRead_);
        }) {
    recordMessages(sequence_);
    ce::ui::installScreen(&screen_);
    // The empty u"" prefix makes the whole joined literal UTF-16, including the path that comes
    // from the macro.
    module_ = LoadLibraryW(u"" CE_LIB_DIR "/Lumivex.dll");
    EXPECT_NE(module_, nullptr) << GetLastError();
    applet_ =
        reinterpret_cast<BOOL (*)(HWND)>(reinterpret_cast<void*>(GetProcAddressW(module_, u"BacklightAdvApplet")));
    EXPECT_NE(applet_, nullptr);
    sequence_.take();  // what the drivers did as the board booted
  }
  ~Applet() override {
    // The library goes first, while the screen and the recorder it may still reach are in place.
    // Both hooks are then cleared before the members they point to are destroyed.
    if (module_) FreeLibrary(module_);
    ce::ui::installScreen(nullptr);
    ce::ui::observeMessages(nullptr);
  }

  BOOL run(std::vector<Step> script) {
    screen_.reset(std::move(script));
    // The call returns once the sheet has closed. Without the entry point the result is -1, which
    // equals neither TRUE nor FALSE, so the comparison in the test fails.
    return applet_ ? applet_(nullptr) : -1;
  }

  DWORD kept(const char16_t* value) {
    const auto found = board_.board().registry().getValue(u"HKEY_CURRENT_USER\\ControlPanel\\BackLight", value);
    // Stays in place when the value is missing or is not 4 bytes long. It cannot be mistaken for a
    // level, as those end at 255.
    DWORD number = 0xFFFFFFFF;
    if (found && found->data.size() == 4) std::memcpy(&number, found->data.data(), 4);
    return number;
  }

  Sequence sequence_;  // outlives the board, whose drivers' threads record until they are unloaded
  bool refuseSettingsRead_ = false;
  testsupport::TestBoard board_;
  ScriptScreen screen_;
  HMODULE module_ = nullptr;
  BOOL (*applet_)(HWND) = nullptr;
};

// Cancel sends back 100 and 50 exactly, not the 98 and 49 that the trackbar positions stand for.
TEST_F(Applet, OpensWithTheDriversLevelsAndCancelPutsThemBack) {
  EXPECT_EQ(run({key(VK_ESCAPE)}), FALSE);
  EXPECT_EQ(sequence_.take(), init(100, 50) + kCancel + restored(100, 50) + kClosed);
}

// Opening rounds down to whole positions: 100 / 7 gives 14 and 50 / 7 gives 7. OK multiplies back,
// so 14 * 7 = 98 and 7 * 7 = 49 are written although nothing was moved.
TEST_F(Applet, OkWithoutMovingWritesTheLevelsTheTrackbarsShow) {
  EXPECT_EQ(run({key(VK_RETURN)}), TRUE);
  EXPECT_EQ(sequence_.take(), init(100, 50) + kOk + applied(98, 49) + kClosed);
  EXPECT_EQ(kept(u"BattBacklightLevel"), 98u);
  EXPECT_EQ(kept(u"ACBacklightLevel"), 49u);
}

TEST_F(Applet, EveryStepButTheThumbMovingAndTheEndOfAMoveApplies) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Lines scrolls;  // the page's WM_HSCROLL lines, in order
    int applies;    // apply requests among them
    int batt, ac;   // the levels last applied
  };
  // The position is nonzero only for the two thumb codes; for the others the page has to ask the
  // trackbar where it stands.
  const auto line = [](const char* code, int pos, int from) {
    return "page WM_HSCROLL " + std::string(code) + " " + std::to_string(pos) + " from " + std::to_string(from);
  };
  // Each case starts at positions 14 and 7, levels 98 and 49. A line is one position (15 * 7 =
  // 105), a page is three (17 * 7 = 119) and the end is 36 * 7 = 252. The drag writes once, on
  // release, at 30 * 7 = 210. The click at 30 moves AC by just one page, from 7 to 10, which gives
  // 70.
  const Case cases[] = {
      {"right arrow", {key(VK_RIGHT)}, {line("TB_LINEDOWN", 0, 1003), line("TB_ENDTRACK", 0, 1003)}, 1, 105, 49},
      {"down arrow", {key(VK_DOWN)}, {line("TB_LINEDOWN", 0, 1003), line("TB_ENDTRACK", 0, 1003)}, 1, 105, 49},
      {"left arrow", {key(VK_LEFT)}, {line("TB_LINEUP", 0, 1003), line("TB_ENDTRACK", 0, 1003)}, 1, 91, 49},
      {"up arrow", {key(VK_UP)}, {line("TB_LINEUP", 0, 1003), line("TB_ENDTRACK", 0, 1003)}, 1, 91, 49},
      {"page down", {key(VK_NEXT)}, {line("TB_PAGEDOWN", 0, 1003), line("TB_ENDTRACK", 0, 1003)}, 1, 119, 49},
      {"page up", {key(VK_PRIOR)}, {line("TB_PAGEUP", 0, 1003), line("TB_ENDTRACK", 0, 1003)}, 1, 77, 49},
      {"home", {key(VK_HOME)}, {line("TB_TOP", 0, 1003), line("TB_ENDTRACK", 0, 1003)}, 1, 0, 49},
      {"end", {key(VK_END)}, {line("TB_BOTTOM", 0, 1003), line("TB_ENDTRACK", 0, 1003)}, 1, 252, 49},
      {"tab, then right on AC",
       {key(VK_TAB), key(VK_RIGHT)},
       {line("TB_LINEDOWN", 0, 1004), line("TB_ENDTRACK", 0, 1004)},
       1,
       98,
       56},
      {"home at the start: the key moves nothing",
       {key(VK_HOME), key(VK_HOME)},
       {line("TB_TOP", 0, 1003), line("TB_ENDTRACK", 0, 1003), line("TB_ENDTRACK", 0, 1003)},
       1,
       0,
       49},
      {"a drag",
       {mouse(Input::Kind::Press, 1003, onThumb), mouse(Input::Kind::Move, 1003, atPosition(20)),
        mouse(Input::Kind::Move, 1003, atPosition(30)), mouse(Input::Kind::Release, 1003, atPosition(30))},
       {line("TB_THUMBTRACK", 20, 1003), line("TB_THUMBTRACK", 30, 1003), line("TB_THUMBPOSITION", 30, 1003),
        line("TB_ENDTRACK", 0, 1003)},
       1,
       210,
       49},
      {"a click on the channel",
       {mouse(Input::Kind::Press, 1004, atPosition(30)), mouse(Input::Kind::Release, 1004, atPosition(30))},
       {line("TB_PAGEDOWN", 0, 1004), line("TB_ENDTRACK", 0, 1004)},
       1,
       98,
       70},
  };
  // The cases share one board. Each ends with Escape, whose restore brings back 100 and 50 for the
  // next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Step> steps = c.steps;
    steps.push_back(action([](HWND) {}));
    steps.push_back(key(VK_ESCAPE));
    EXPECT_EQ(run(steps), FALSE);
    Lines scrolls;
    int applies = 0;
    std::string last;
    const Lines all = sequence_.take();
    // Only the cancel's restore comes after the scrolling.
    const auto cancelled = std::find(all.begin(), all.end(), kCancel[0]);
    // The opening lines are walked over too, but its request is a read and does not match the
    // apply prefix. If nothing applied, `last` stays empty and the comparison below fails.
    for (auto it = all.begin(); it != cancelled; ++it) {
      if (it->starts_with("page WM_HSCROLL")) scrolls.push_back(*it);
      if (it->starts_with("IOCTL_BKL_APPLY_SETTINGS")) {
        ++applies;
        last = *it;
      }
    }
    EXPECT_EQ(scrolls, c.scrolls);
    EXPECT_EQ(applies, c.applies);
    EXPECT_EQ(last, "IOCTL_BKL_APPLY_SETTINGS batt " + std::to_string(c.batt) + " ac " + std::to_string(c.ac) +
                        " (30 60) -> ok");
  }
}

TEST_F(Applet, OneStepIsOneWriteThroughInTheFixedOrder) {
  EXPECT_EQ(run({key(VK_RIGHT), key(VK_ESCAPE)}), FALSE);
  // The whole write-through lies between the two scroll messages, so it is finished before the
  // trackbar reports the end of the move.
  EXPECT_EQ(sequence_.take(), init(100, 50) + Lines{"page WM_HSCROLL TB_LINEDOWN 0 from 1003"} + applied(105, 49) +
                                  Lines{"page WM_HSCROLL TB_ENDTRACK 0 from 1003"} + kCancel + restored(100, 50) +
                                  kClosed);
}

TEST_F(Applet, CancelAfterStepsSendsWhatTheDriverReported) {
  // By the time of Escape the levels have gone from 98 to 105 to 126 on battery, and to 252 on AC.
  // Cancel has to undo all of it in one restore.
  EXPECT_EQ(run({key(VK_RIGHT), key(VK_NEXT), key(VK_TAB), key(VK_END), key(VK_ESCAPE)}), FALSE);
  Lines all = sequence_.take();
  // Takes the last 13 lines: 2 for the cancel, 10 for the restore and 1 for the closing. The
  // length of a restore does not depend on its levels, so zeros do for counting.
  const Lines tail(all.end() - static_cast<std::ptrdiff_t>(kCancel.size() + restored(0, 0).size() + 1), all.end());
  EXPECT_EQ(tail, kCancel + restored(100, 50) + kClosed);
  EXPECT_EQ(kept(u"BattBacklightLevel"), 100u);
  EXPECT_EQ(kept(u"ACBacklightLevel"), 50u);
}

// In the apply-then-cancel case the restore still goes to 100 and 50, the levels read at the
// opening, and not to the 98 and 49 just applied. The result follows the later Cancel.
TEST_F(Applet, ReturnsTrueOnlyWhenTheLastConfirmationWasAnApply) {
  const Step applyButton = action([](HWND sheet) { SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0); });
  struct Case {
    const char* what;
    std::vector<Step> steps;
    BOOL result;
    Lines confirmations;  // after opening
  };
  const Case cases[] = {
      {"apply then OK",
       {applyButton, key(VK_RETURN)},
       TRUE,
       kApplyButton + applied(98, 49) + kOk + applied(98, 49) + kClosed},
      {"apply then cancel",
       {applyButton, key(VK_ESCAPE)},
       FALSE,
       kApplyButton + applied(98, 49) + kCancel + restored(100, 50) + kClosed},
      {"cancel", {key(VK_ESCAPE)}, FALSE, kCancel + restored(100, 50) + kClosed},
      {"OK", {key(VK_RETURN)}, TRUE, kOk + applied(98, 49) + kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.steps), c.result);
    Lines all = sequence_.take();
    // Each run after the first opens the page without opening the driver again.
    all.erase(std::remove_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("CreateFile"); }),
              all.end());
    Lines opened = init(100, 50);
    // The line at index 1 is the opening of the driver, dropped here because it was also removed
    // from the recorded lines.
    opened.erase(opened.begin() + 1);
    // Must hold before the recorded lines are split at this length; a shorter list would put the
    // iterators past its end.
    ASSERT_GE(all.size(), opened.size());
    EXPECT_EQ(Lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(opened.size())), opened);
    EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(opened.size()), all.end()), c.confirmations);
    // Put the registry and then the driver back where the next case starts: the driver may still take
    // the levels from the registry for a change event of this case.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, BKL_REGISTRY_KEY, 0, 0, &key), ERROR_SUCCESS);
    const DWORD batt = 100, ac = 50;
    RegSetValueExW(key, BKL_BATTERY_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&batt), sizeof batt);
    RegSetValueExW(key, BKL_AC_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ac), sizeof ac);
    RegCloseKey(key);
    // The fields run AC level, AC dimming, battery level, battery dimming. The times must be the
    // driver's own 60 and 30, or it refuses the record and the next case starts from the wrong
    // levels.
    BKL_SETTINGS settings{ac, 60, batt, 30};
    HANDLE display = CreateFileW(u"BKL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DeviceIoControl(display, IOCTL_BKL_APPLY_SETTINGS, &settings, sizeof settings, nullptr, 0, nullptr, nullptr);
    CloseHandle(display);
    // Throws away what the clean-up itself recorded, so the next case begins with its own opening.
    sequence_.take();
  }
}

// The second sheet reads the levels again through the handle already open: it shows 105 and 49,
// left by the first sheet's OK, and Cancel puts back those instead of the boot levels.
TEST_F(Applet, SecondSheetInTheProcessDoesNotOpenTheDriverAgain) {
  EXPECT_EQ(run({key(VK_RIGHT), key(VK_RETURN)}), TRUE);
  sequence_.take();
  EXPECT_EQ(run({key(VK_ESCAPE)}), FALSE);
  Lines again = init(105, 49);
  again.erase(again.begin() + 1);
  EXPECT_EQ(sequence_.take(), again + kCancel + restored(105, 49) + kClosed);
}

TEST_F(Applet, PageProcedureAnswersAsItShould) {
  struct Case {
    UINT message;
    WPARAM wParam;
    BOOL result;
    bool applies;
  };
  // The scroll code is taken from the low word alone, as the case with 5 in the high word shows.
  // IDCANCEL counts as applying because a restore sends the same driver request. A code or command
  // the page does not know gives FALSE and writes nothing.
  const Case cases[] = {
      {WM_HSCROLL, TB_LINEUP, TRUE, true},
      {WM_HSCROLL, TB_LINEDOWN, TRUE, true},
      {WM_HSCROLL, TB_PAGEUP, TRUE, true},
      {WM_HSCROLL, TB_PAGEDOWN, TRUE, true},
      {WM_HSCROLL, TB_THUMBPOSITION, TRUE, true},
      {WM_HSCROLL, TB_THUMBTRACK, FALSE, false},
      {WM_HSCROLL, TB_TOP, TRUE, true},
      {WM_HSCROLL, TB_BOTTOM, TRUE, true},
      {WM_HSCROLL, TB_ENDTRACK, FALSE, false},
      {WM_HSCROLL, 9, FALSE, false},
      {WM_HSCROLL, MAKEWPARAM(TB_LINEUP, 5), TRUE, true},
      {WM_COMMAND, IDOK, TRUE, true},
      {WM_COMMAND, 3, FALSE, false},
      {WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), TRUE, true},
      {WM_SETTEXT, 0, FALSE, false},
  };
  std::vector<std::string> failures;
  // The checks run as a step because the page exists only while the sheet is open. A failed ASSERT
  // leaves just this lambda; the Escape after it still closes the sheet.
  EXPECT_EQ(run({action([&](HWND sheet) {
                   const HWND page = pageOf(sheet);
                   // Calling the procedure itself gives its own return value, without the dialog
                   // manager in between.
                   const auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(page, DWLP_DLGPROC));
                   ASSERT_NE(procedure, nullptr);
                   // Drops the opening lines, so the first case sees only its own.
                   sequence_.take();
                   for (const Case& c : cases) {
                     SCOPED_TRACE(testing::Message() << c.message << " " << c.wParam);
                     EXPECT_EQ(procedure(page, c.message, c.wParam, 0), c.result);
                     const Lines done = sequence_.take();
                     // Exactly one request counts as a write; two for one message would read as
                     // false and fail the case.
                     const bool wrote = std::ranges::count_if(done, [](const std::string& l) {
                                          return l.starts_with("IOCTL_BKL_APPLY_SETTINGS");
                                        }) == 1;
                     EXPECT_EQ(wrote, c.applies);
                   }
                   // Other notifications are not the page's; a colour change goes on to both trackbars.
                   PSHNOTIFY other{{sheet, 0, PSN_KILLACTIVE}, 0};
                   EXPECT_EQ(procedure(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&other)), FALSE);
                   EXPECT_EQ(procedure(page, WM_SYSCOLORCHANGE, 4, 5), FALSE);
                   // Also covers the notification before it, which must have left no line. The
                   // values 4 and 5 show that both parameters are passed on unchanged.
                   EXPECT_EQ(sequence_.take(), (Lines{"1003 WM_SYSCOLORCHANGE 4 5", "1004 WM_SYSCOLORCHANGE 4 5"}));
                 }),
                 key(VK_ESCAPE)}),
            FALSE);
}

class AppletWithoutDriver : public Applet {
 protected:
  // The driver is not loaded at boot.
  AppletWithoutDriver() : Applet("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Backlight]\n\"Flags\"=dword:4\n") {}
};

TEST_F(AppletWithoutDriver, PageOpensAtZeroAndEveryStepStillWritesTheRegistryAndTheEvent) {
  EXPECT_EQ(run({key(VK_RIGHT), key(VK_ESCAPE)}), FALSE);
  const std::string prefix = "debug: ERROR: backlight_applet/lumivex.cpp line #: ";
  // The invalid handle fails each request before it reaches the board.
  Lines opened = init(0, 0);
  // The read's line is replaced while it is still at index 2; the insertion then moves it behind
  // the messages of the failed open.
  opened[1] = "CreateFile BKL1: access C0000000 share 3 disposition 3 flags 10000000 -> failed 2";
  opened[2] = "debug: IOCTL_BKL_GET_SETTINGS failed!\r\n";
  opened.insert(opened.begin() + 2, {prefix, "debug: CreateFile BKL1 failed!\r\n", prefix});
  // Cancel has no levels of this opening to put back, and writes nothing.
  Lines expected = opened + Lines{"page WM_HSCROLL TB_LINEDOWN 0 from 1003"} + applied(7, 0, prefix) +
                   Lines{"page WM_HSCROLL TB_ENDTRACK 0 from 1003"} + kCancel + kClosed;
  // No driver holds the event: each signal makes it anew, and it goes with its handle.
  std::ranges::replace(expected, std::string("CreateEvent BackLightLevelChangeEvent auto unset -> opened"),
                       std::string("CreateEvent BackLightLevelChangeEvent auto unset -> created"));
  EXPECT_EQ(sequence_.take(), expected);
  // The step went from position 0 to 1, which is level 7. It remains in the registry after Cancel
  // because nothing was restored.
  EXPECT_EQ(kept(u"BattBacklightLevel"), 7u);
}

// The driver is there but does not report its levels: the page shows the empty record, and Cancel, with
// nothing to put back, leaves the levels kept in the registry and on the display as they are.
TEST_F(Applet, CancelAfterAFailedReadWritesNothing) {
  refuseSettingsRead_ = true;
  EXPECT_EQ(run({key(VK_ESCAPE)}), FALSE);
  Lines opened = init(0, 0);
  // The driver opened normally here, so the line at index 1 stays and only the read fails,
  // followed by its two debug lines.
  opened[2] = "IOCTL_BKL_GET_SETTINGS out 16 -> failed 31";
  opened.insert(opened.begin() + 3,
                {"debug: ERROR: backlight_applet/lumivex.cpp line #: ", "debug: IOCTL_BKL_GET_SETTINGS failed!\r\n"});
  EXPECT_EQ(sequence_.take(), opened + kCancel + kClosed);
  EXPECT_EQ(kept(u"BattBacklightLevel"), 100u);
  EXPECT_EQ(kept(u"ACBacklightLevel"), 50u);
  // The refusal is lifted before the test asks the driver for its levels itself.
  refuseSettingsRead_ = false;
  BKL_SETTINGS display{};
  HANDLE driver = CreateFileW(u"BKL1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(DeviceIoControl(driver, IOCTL_BKL_GET_SETTINGS, nullptr, 0, &display, sizeof display, nullptr, nullptr));
  CloseHandle(driver);
  EXPECT_EQ(display.battLevel, 100u);
  EXPECT_EQ(display.acLevel, 50u);
}

TEST_F(Applet, WithoutTheKeyNothingIsWrittenAndTheRestHappens) {
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, BKL_REGISTRY_KEY), ERROR_SUCCESS);
  sequence_.take();
  EXPECT_EQ(run({key(VK_RETURN)}), TRUE);
  Lines expected = init(100, 50) + kOk + applied(98, 49) + kClosed;
  // The key is opened, never created; without it nothing is set or closed.
  auto at = std::find(expected.begin(), expected.end(), "RegOpenKey HKCU\\ControlPanel\\BackLight -> 0");
  *at = "RegOpenKey HKCU\\ControlPanel\\BackLight -> 2";
  // Removes the three lines after the open: the two values set and the closing of the key. The
  // driver request and the event remain, and OK still returns TRUE.
  expected.erase(at + 1, at + 4);
  EXPECT_EQ(sequence_.take(), expected);
  EXPECT_EQ(kept(u"BattBacklightLevel"), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace backlight_test
