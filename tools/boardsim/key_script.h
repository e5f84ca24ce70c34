// The input script of `boardsim panel --keys`: keys and mouse gestures in braces, read before anything
// runs, and the screen that plays them to a sheet.
//
//   {Tab} {Shift+Tab} {Left} {Right} {Up} {Down} {PgUp} {PgDn} {Home} {End} {Enter} {Esc}
//                          a key; a count repeats it: {Right 3}
//   {Drag ID P}            the thumb of trackbar ID held, moved one position at a time to P, released
//   {Click ID left|right}  a click on the channel of trackbar ID, left or right of its thumb
//   {Click OK|Cancel|Apply}  a click on the button
//
// Names are case-insensitive; blanks between steps are ignored.
#pragma once

#include <windows.h>

#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui.h"

namespace panel {

struct KeyStep {
  WORD key = 0;
  bool shift = false;
};
struct DragStep {
  int control = 0;
  int position = 0;
};
struct ChannelStep {
  int control = 0;
  bool right = false;
};
struct ButtonStep {
  std::u16string text;
};

struct Step {
  std::variant<KeyStep, DragStep, ChannelStep, ButtonStep> what;
  std::string written;  // as the script has it, for messages
};

// The steps, or why the script is refused (one line, naming the place).
struct ParsedScript {
  std::vector<Step> steps;
  std::string error;
};
ParsedScript parseKeyScript(const std::string& script);

// Plays the steps to the sheet; each gesture becomes its presses, moves and releases at the places the
// sheet's windows have when the step begins.
class ScriptScreen : public ce::ui::Screen {
 public:
  explicit ScriptScreen(std::vector<Step> steps) : steps_(std::move(steps)) {}
  std::optional<ce::ui::Input> nextInput(HWND sheet) override;

  bool asked() const { return asked_; }
  // The sheet asked for more than the script holds.
  bool ranOut() const { return ranOut_; }
  // The steps not played to their end: the sheet closed before them, or during one.
  std::size_t unused() const { return steps_.size() - next_ + (pending_.empty() ? 0 : 1); }
  // The step that could not be carried out, and why; empty when none.
  const std::string& error() const { return error_; }

 private:
  bool expand(HWND sheet, const Step& step);

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::deque<ce::ui::Input> pending_;
  bool asked_ = false;
  bool ranOut_ = false;
  std::string error_;
};

}  // namespace panel
