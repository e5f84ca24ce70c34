// The sheet on the terminal: raw mode with the mouse reported (xterm's SGR form), the sheet redrawn
// before each read, keys and mouse events turned into the window layer's input. The terminal is put back
// as it was on every way out: the screen's end, an exception, and the signals that end the process.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui.h"

namespace panel {

class TerminalScreen : public ce::ui::Screen {
 public:
  // Takes over the terminal on standard input and output; null, with why, when they are not one.
  static std::unique_ptr<TerminalScreen> open(std::string& why);
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  std::optional<ce::ui::Input> nextInput(HWND sheet) override;

  // The terminal ended (hung up, end of file) while the sheet was open.
  bool ended() const { return ended_; }

 private:
  explicit TerminalScreen(int wakeup);
  void draw(HWND sheet);
  // Reads what the terminal sends and adds the input it makes; false when the terminal has ended.
  bool read();
  void parse(bool waitedLong);

  int wakeup_;         // a byte arrives here when the terminal's size changes
  std::string bytes_;  // read but not yet parsed: part of an escape sequence
  std::deque<ce::ui::Input> pending_;
  std::vector<int> rows_;  // the sheet's row on each line of the picture last drawn
  bool held_ = false;      // the left button is down
  bool ended_ = false;
};

}  // namespace panel
