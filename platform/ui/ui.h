// The window system's side that programs do not see: where input comes from and where the screen goes
// (a terminal, a test's script), what a screen needs to draw the windows, and a way to watch every
// message delivered, for tests that compare message sequences.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ce::ui {

// Pixels per dialog unit come from the base units of the board's system font: a character cell is
// kBaseX by kBaseY pixels, a dialog unit a quarter of its width and an eighth of its height.
inline constexpr int kBaseX = 8;
inline constexpr int kBaseY = 16;

struct Point {
  int x = 0;
  int y = 0;
};

// One piece of input, in pixels from the top left of the window that runs the loop (the sheet).
struct Input {
  enum class Kind { Key, Press, Move, Release };
  Kind kind = Kind::Key;
  WORD key = 0;  // VK_ code, for Key
  bool shift = false;
  Point at;
};

// A window as a screen draws it.
struct WindowView {
  HWND handle = nullptr;
  int depth = 0;  // 0 for the window drawn, 1 for its children, ...
  std::u16string className;
  std::u16string text;
  int id = 0;
  DWORD style = 0;
  RECT rect{};  // in pixels from the top left of the window drawn
  bool enabled = true;
  bool focused = false;
  bool isDefault = false;  // the button that Enter presses
  // Trackbars: the range and position, and where the thumb and the channel lie (pixels, as rect).
  int rangeMin = 0, rangeMax = 0, position = 0;
  int thumbX = 0, channelLeft = 0, channelRight = 0;
};

// The window and its visible descendants, parents before children, each in creation order.
std::vector<WindowView> describe(HWND window);

// Where a modal loop gets its input and shows its windows. nextInput draws `window` (as it now is) and
// returns the next input; nothing when the input has ended, which ends the loop as a failure.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual std::optional<Input> nextInput(HWND window) = 0;
};

// The process's screen; without one, a modal window cannot be shown. Null removes it.
void installScreen(Screen* screen);
Screen* screen();

// Runs for every message that reaches a window procedure, before the procedure, in order.
using MessageObserver = std::function<void(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;
void observeMessages(MessageObserver observer);

// Runs one piece of input against the windows of `root`: keys go to the focus, Tab moves it, Enter and
// Esc press the default and the cancel button, the mouse goes to the window under it (or the one that
// holds the capture).
void deliver(HWND root, const Input& input);

}  // namespace ce::ui
