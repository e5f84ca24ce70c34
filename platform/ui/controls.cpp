// The built-in controls (static text, push buttons, the tab strip, the trackbar "msctls_trackbar32") and
// the way input reaches them.
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "ui.h"
#include "window_table.h"

namespace ce::ui {
namespace {

struct Button {
  bool pressed = false;
};

// Kept in the window's control slot from WM_CREATE on. Every write to position is clamped, and
// setRange keeps rangeMax at or above rangeMin, so position stays inside the range and std::clamp
// gets valid bounds.
struct Trackbar {
  int rangeMin = 0;
  int rangeMax = 100;
  int position = 0;
  int pageSize = 20;
  int lineSize = 1;
  int ticFrequency = 1;
  bool dragging = false;  // the thumb is held
  bool paging = false;    // the channel is held
};

// Serves both as the inset of the channel at each end and as the reach of a grab on either side of
// the thumb's centre.
constexpr int kThumbHalf = kBaseX / 2;

// Packs each coordinate as a signed 16-bit word. With the mouse captured a point can lie left of
// or above the control: x = -3 travels as 0xFFFD and pointOf reads -3 again.
LPARAM pointParam(Point at) {
  return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(at.x)), static_cast<WORD>(static_cast<SHORT>(at.y)));
}

Point pointOf(LPARAM lParam) {
  return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

int widthOf(HWND handle) {
  Window* window = findWindow(handle);
  return window ? window->rect.right - window->rect.left : 0;
}

LRESULT staticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The parent handles WM_COMMAND before this returns and may destroy the button, so callers touch
// no button state afterwards.
void click(HWND button) {
  SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

LRESULT buttonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      findWindow(window)->control = Button{};
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(window);
      // Capture brings the release here even when the pointer has left the button; without it
      // pressed would stay set.
      setCapture(window);
      controlState<Button>(window)->pressed = true;
      return 0;
    case WM_LBUTTONUP: {
      Button* button = controlState<Button>(window);
      const bool wasPressed = button->pressed;
      button->pressed = false;
      setCapture(nullptr);
      const Point at = pointOf(lParam);
      // A click needs both the press and the release on the button: dragging off to x = -1 and
      // letting go cancels it.
      if (wasPressed && at.x >= 0 && at.y >= 0 && at.x < widthOf(window)) click(window);
      return 0;
    }
    case BM_CLICK:
      click(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The channel runs between the thumb's two end positions; the thumb's centre marks the position.
void channelOf(HWND window, int& left, int& right) {
  // In a window narrower than the thumb the right end is raised to the left one, giving a channel
  // of length zero, never a negative one.
  left = kThumbHalf;
  right = std::max(left, widthOf(window) - kThumbHalf);
}

int thumbCentre(HWND window, const Trackbar& bar) {
  int left, right;
  channelOf(window, left, right);
  const int span = bar.rangeMax - bar.rangeMin;
  // With range 0 to 100 and a 200-pixel channel, position 25 lies 50 pixels from the left end. An
  // empty range puts the thumb at the left end and avoids dividing by zero.
  return span <= 0 ? left : left + (bar.position - bar.rangeMin) * (right - left) / span;
}

int positionAt(HWND window, const Trackbar& bar, int x) {
  int left, right;
  channelOf(window, left, right);
  // A channel without length has no scale to divide by.
  if (right == left) return bar.rangeMin;
  const int span = bar.rangeMax - bar.rangeMin;
  // The inverse of thumbCentre. Adding half the channel length rounds to the nearest position:
  // over 200 pixels and range 0 to 100, an offset of 51 gives (5100 + 100) / 200 = 26.
  const int position = bar.rangeMin + ((x - left) * span + (right - left) / 2) / (right - left);
  return std::clamp(position, bar.rangeMin, bar.rangeMax);
}

// WM_HSCROLL (WM_VSCROLL for a vertical one) to the parent; the thumb's codes carry the position.
void notify(HWND window, int code, const Trackbar& bar) {
  // Other codes send 0 here, so the parent has to ask for the position with TBM_GETPOS. The word
  // holds 16 bits: -5 arrives as 0xFFFB.
  const WORD position = code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? static_cast<WORD>(bar.position) : 0;
  const UINT message = (GetWindowLongW(window, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  SendMessageW(GetParent(window), message, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(window));
}

// The code and new position of a key, or -1 for a key the trackbar does not take.
int keyCode(WORD key, const Trackbar& bar, int& position) {
  // The position is returned unclamped and may lie past the range, so the caller clamps it. For -1
  // it is left as it was.
  switch (key) {
    case VK_LEFT:
    case VK_UP:
      position = bar.position - bar.lineSize;
      return TB_LINEUP;
    case VK_RIGHT:
    case VK_DOWN:
      position = bar.position + bar.lineSize;
      return TB_LINEDOWN;
    case VK_PRIOR:
      position = bar.position - bar.pageSize;
      return TB_PAGEUP;
    case VK_NEXT:
      position = bar.position + bar.pageSize;
      return TB_PAGEDOWN;
    case VK_HOME:
      position = bar.rangeMin;
      return TB_TOP;
    case VK_END:
      position = bar.rangeMax;
      return TB_BOTTOM;
    default:
      return -1;
  }
}

void setRange(Trackbar& bar, int rangeMin, int rangeMax) {
  bar.rangeMin = rangeMin;
  // A reversed range collapses onto its minimum: 10 to 5 becomes 10 to 10, and the position is
  // then pulled to 10.
  bar.rangeMax = std::max(rangeMin, rangeMax);
  bar.position = std::clamp(bar.position, bar.rangeMin, bar.rangeMax);
}

LRESULT trackbarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    findWindow(window)->control = Trackbar{};
    return 0;
  }
  // Fetched anew for each message; one that arrives before WM_CREATE has stored the state takes
  // the default path.
  Trackbar* bar = controlState<Trackbar>(window);
  if (!bar) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case TBM_GETPOS:
      return bar->position;
    case TBM_GETRANGEMIN:
      return bar->rangeMin;
    case TBM_GETRANGEMAX:
      return bar->rangeMax;
    case TBM_SETPOS:
      // Setting the position by message sends no notification; the parent hears only of keys and
      // the mouse.
      bar->position = std::clamp(static_cast<int>(lParam), bar->rangeMin, bar->rangeMax);
      return 0;
    case TBM_SETRANGE:
      // Both ends are signed 16-bit words, so -10 to 10 works. Wider limits need TBM_SETRANGEMIN
      // and TBM_SETRANGEMAX, which take the whole lParam.
      setRange(*bar, static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)));
      return 0;
    case TBM_SETRANGEMIN:
      setRange(*bar, static_cast<int>(lParam), bar->rangeMax);
      return 0;
    case TBM_SETRANGEMAX:
      setRange(*bar, bar->rangeMin, static_cast<int>(lParam));
      return 0;
    case TBM_SETTICFREQ:
      bar->ticFrequency = static_cast<int>(wParam);
      return 0;
    case TBM_SETPAGESIZE:
      // Returns the previous size, as TBM_SETLINESIZE does for the line.
      return std::exchange(bar->pageSize, static_cast<int>(lParam));
    case TBM_GETPAGESIZE:
      return bar->pageSize;
    case TBM_SETLINESIZE:
      return std::exchange(bar->lineSize, static_cast<int>(lParam));
    case TBM_GETLINESIZE:
      return bar->lineSize;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      int position = 0;
      const int code = keyCode(static_cast<WORD>(wParam), *bar, position);
      // Clamped before the comparison: from 95 with a page of 20 the key asks for 115 and moves to
      // 100, and the next press sends nothing.
      position = std::clamp(position, bar->rangeMin, bar->rangeMax);
      if (code < 0 || position == bar->position) return 0;  // at its end a key moves nothing and says nothing
      // Stored before the notification, so a parent that asks for the position while handling it
      // gets the new one.
      bar->position = position;
      notify(window, code, *bar);
      return 0;
    }
    case WM_KEYUP: {
      int position = 0;
      // Only the code counts here. The end of tracking is sent even when the key moved nothing.
      if (keyCode(static_cast<WORD>(wParam), *bar, position) >= 0) notify(window, TB_ENDTRACK, *bar);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      setCapture(window);
      // Changing the focus can run other windows' code, so the state is looked up again before it
      // is used.
      bar = controlState<Trackbar>(window);
      const int x = pointOf(lParam).x;
      const int thumb = thumbCentre(window, *bar);
      // Grabbing the thumb changes no position and notifies nobody; that starts with the first
      // move to another position.
      if (std::abs(x - thumb) <= kThumbHalf) {
        bar->dragging = true;
        return 0;
      }
      // A click on the channel pages toward it.
      bar->paging = true;
      const int code = x < thumb ? TB_PAGEUP : TB_PAGEDOWN;
      const int position = std::clamp(bar->position + (code == TB_PAGEUP ? -bar->pageSize : bar->pageSize),
                                      bar->rangeMin, bar->rangeMax);
      if (position != bar->position) {
        bar->position = position;
        notify(window, code, *bar);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!bar->dragging) return 0;
      const int position = positionAt(window, *bar, pointOf(lParam).x);
      // Several pixels can share one position, so the parent is told only when the position
      // changes.
      if (position == bar->position) return 0;
      bar->position = position;
      notify(window, TB_THUMBTRACK, *bar);
      return 0;
    }
    case WM_LBUTTONUP: {
      // Released before the notifications, so their handlers run without the capture, and only if
      // this window still holds it.
      if (capture() == window) setCapture(nullptr);
      if (bar->dragging) {
        bar->dragging = false;
        notify(window, TB_THUMBPOSITION, *bar);
        notify(window, TB_ENDTRACK, *bar);
      } else if (bar->paging) {
        bar->paging = false;
        notify(window, TB_ENDTRACK, *bar);
      }
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

bool takesFocus(HWND handle) {
  Window* window = findWindow(handle);
  return window && (window->style & WS_TABSTOP) && !(window->style & WS_DISABLED) && isVisible(handle);
}

// The enabled, visible window deepest under `at` (pixels in root), the last made on top.
HWND windowAt(HWND root, Point at) {
  // Each pass goes one level down, to the topmost visible child holding the point. A hidden child
  // lets the point through to its siblings; a disabled one ends the search with null, so the input
  // is dropped instead of reaching the parent.
  HWND found = root;
  for (bool deeper = true; deeper;) {
    deeper = false;
    Window* window = findWindow(found);
    if (!window) break;
    for (auto child = window->children.rbegin(); child != window->children.rend(); ++child) {
      Window* candidate = findWindow(*child);
      if (!candidate || !(candidate->style & WS_VISIBLE)) continue;
      const RECT rect = rectIn(root, *child);
      // Right and bottom edges are exclusive, so a point on the border of two adjoining controls
      // belongs to one of them.
      if (at.x >= rect.left && at.x < rect.right && at.y >= rect.top && at.y < rect.bottom) {
        if (candidate->style & WS_DISABLED) return nullptr;
        found = *child;
        deeper = true;
        break;
      }
    }
  }
  return found;
}

HWND buttonWith(HWND root, bool (*wanted)(const Window&)) {
  // Buttons are recognised by their class's procedure, not by its name; the first match in
  // describe's order wins.
  for (const WindowView& view : describe(root))
    if (Window* window = findWindow(view.handle);
        window && window->windowClass && window->windowClass->procedure == buttonProcedure && wanted(*window))
      return view.handle;
  return nullptr;
}

void moveFocus(HWND root, bool backwards) {
  std::vector<HWND> order;
  for (const WindowView& view : describe(root))
    if (view.depth > 0 && takesFocus(view.handle)) order.push_back(view.handle);
  if (order.empty()) return;
  auto at = std::ranges::find(order, focus());
  std::size_t next;
  if (at == order.end())
    next = backwards ? order.size() - 1 : 0;
  else {
    const std::size_t index = static_cast<std::size_t>(at - order.begin());
    // Wraps at both ends: with three stops, going back from index 0 gives (0 + 3 - 1) % 3 = 2.
    // Adding the size first keeps the unsigned value from underflowing.
    next = backwards ? (index + order.size() - 1) % order.size() : (index + 1) % order.size();
  }
  SetFocus(order[next]);
}

// Tab, Enter and Escape are used up here and do not reach the focused control as key messages.
void pressKey(HWND root, const Input& input) {
  switch (input.key) {
    case VK_TAB:
      moveFocus(root, input.shift);
      return;
    case VK_RETURN: {
      // Enter presses the focused button if there is one, otherwise the default button. The low
      // four bits of the style hold the button's kind.
      HWND target = focus();
      Window* focused = target ? findWindow(target) : nullptr;
      if (!focused || !focused->windowClass || focused->windowClass->procedure != buttonProcedure)
        target = buttonWith(root, [](const Window& w) { return (w.style & 0xF) == BS_DEFPUSHBUTTON; });
      if (target && IsWindowEnabled(target)) SendMessageW(target, BM_CLICK, 0, 0);
      return;
    }
    case VK_ESCAPE:
      if (HWND cancel = buttonWith(root, [](const Window& w) { return w.id == IDCANCEL; }); cancel)
        SendMessageW(cancel, BM_CLICK, 0, 0);
      return;
    default:
      if (HWND target = focus()) {
        SendMessageW(target, WM_KEYDOWN, input.key, 1);
        // The key-down handler may have destroyed the window, hence the test. The lParam marks a
        // release of a key that was down, with a repeat count of 1.
        if (IsWindow(target)) SendMessageW(target, WM_KEYUP, input.key, static_cast<LPARAM>(0xC0000001u));
      }
      return;
  }
}

}  // namespace

void registerControlClasses() {
  // Has to run before windows of these classes are created. The tab strip shares the static text's
  // procedure, so it keeps no state of its own.
  registerBuiltIn({u"Static", staticProcedure, 0, nullptr});
  registerBuiltIn({u"Button", buttonProcedure, 0, nullptr});
  registerBuiltIn({u"SysTabControl32", staticProcedure, 0, nullptr});
  registerBuiltIn({TRACKBAR_CLASSW, trackbarProcedure, 0, nullptr});
}

void describeControl(WindowView& view) {
  Window* window = findWindow(view.handle);
  if (!window) return;
  // The pointer form of any_cast gives null for another type, so the range fields of other
  // controls stay untouched.
  if (const Trackbar* bar = std::any_cast<Trackbar>(&window->control)) {
    view.rangeMin = bar->rangeMin;
    view.rangeMax = bar->rangeMax;
    view.position = bar->position;
    channelOf(view.handle, view.channelLeft, view.channelRight);
    view.thumbX = view.rect.left + thumbCentre(view.handle, *bar);
    // channelOf measures from the control's own left edge; the shift puts the channel in the same
    // coordinates as view.rect and thumbX.
    view.channelLeft += view.rect.left;
    view.channelRight += view.rect.left;
  }
  view.isDefault = window->windowClass && window->windowClass->procedure == buttonProcedure &&
                   (window->style & 0xF) == BS_DEFPUSHBUTTON;
}

void deliver(HWND root, const Input& input) {
  if (input.kind == Input::Kind::Key) {
    pressKey(root, input);
    return;
  }
  // The capturing window comes before the one under the pointer, so a drag goes on outside its
  // control.
  HWND target = capture();
  if (!target) target = windowAt(root, input.at);
  if (!target || !IsWindow(target)) return;
  const RECT place = target == root ? RECT{} : rectIn(root, target);
  // Can be negative under capture: a point at x = 90 for a control starting at 100 becomes -10.
  const Point local{input.at.x - place.left, input.at.y - place.top};
  const UINT message = input.kind == Input::Kind::Press  ? WM_LBUTTONDOWN
                       : input.kind == Input::Kind::Move ? WM_MOUSEMOVE
                                                         : WM_LBUTTONUP;
  SendMessageW(target, message, input.kind == Input::Kind::Release ? 0 : MK_LBUTTON, pointParam(local));
}

}  // namespace ce::ui
