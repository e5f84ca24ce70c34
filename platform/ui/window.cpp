// Windows: the table of the process's windows, classes, messages, window longs, text, focus.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "thread_state.h"
#include "ui.h"
#include "window_table.h"

namespace ce::ui {
namespace {

// Keeps the process's windows in one table keyed by handle and carries out the window calls on it.
// Most calls turn a handle into its record with findWindow, then read or change the record, or
// send a message through SendMessageW, which runs the window's procedure. Creation enters the
// record and links it to its parent before WM_CREATE; destruction takes the children first, sends
// WM_DESTROY, then retires the record. No message is sent while the table's lock is held here, so
// procedures and the observer can call back in. Focus, capture, observer and screen are shared
// through the same table.
struct Table {
  std::recursive_mutex lock;
  // Each record sits behind its own pointer, so a Window* from findWindow stays good while the map
  // changes and after the record moves to `gone`.
  std::map<HWND, std::unique_ptr<Window>> windows;
  // Gone windows stay here, so that a procedure running while its window is destroyed reads no freed
  // memory; their handles are never given out again.
  std::vector<std::unique_ptr<Window>> gone;
  std::map<std::u16string, std::unique_ptr<WindowClass>> classes;  // by the name in lower case
  UINT_PTR nextHandle = 0x10010;
  HWND focus = nullptr;
  HWND capture = nullptr;
  MessageObserver observer;
  Screen* screen = nullptr;
};

// Allocated on first use and never deleted, so calls made while static objects are being destroyed
// still find it.
Table& table() {
  static auto& state = *new Table;
  return state;
}

// Folds A to Z only, so "SysTabControl32" becomes "systabcontrol32"; names that differ in the case
// of other letters stay different classes.
std::u16string lowered(std::u16string_view name) {
  std::u16string text(name);
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// Lets a caller set the error and return false (or FALSE) in one statement.
bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

void send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  SendMessageW(window, message, wParam, lParam);
}

}  // namespace

// The pointer is used after the lock is released. A procedure may destroy the window meanwhile:
// the old pointer can still be read, but only a new lookup tells that the window is gone.
Window* findWindow(HWND handle) {
  Table& state = table();
  std::lock_guard guard(state.lock);
  const auto found = state.windows.find(handle);
  if (found == state.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return found->second.get();
}

// The first lookup registers the built-in classes, and concurrent first callers wait in call_once
// until that is done. Entries are never removed from the map, so windows may keep the returned
// pointer.
const WindowClass* findClass(const std::u16string& name) {
  static std::once_flag builtIn;
  std::call_once(builtIn, [] {
    registerDialogClass();
    registerControlClasses();
  });
  Table& state = table();
  std::lock_guard guard(state.lock);
  const auto found = state.classes.find(lowered(name));
  return found == state.classes.end() ? nullptr : found->second.get();
}

void registerBuiltIn(WindowClass windowClass) {
  Table& state = table();
  std::lock_guard guard(state.lock);
  const std::u16string key = lowered(windowClass.name);
  // An existing entry wins: a program that registered the same name before the first findClass
  // keeps its own class.
  state.classes.try_emplace(key, std::make_unique<WindowClass>(std::move(windowClass)));
}

HWND focus() {
  return table().focus;
}

HWND capture() {
  return table().capture;
}

// Only records the window; neither the old holder nor the new one gets a message.
void setCapture(HWND window) {
  table().capture = window;
}

// Walks up from the window and adds each ancestor's offset, stopping before `root`, whose own
// place does not count. A control at 10 to 60 in a page whose left is 24 comes out at 34 to 84.
// For `root` itself the result is an empty rect.
RECT rectIn(HWND root, HWND handle) {
  RECT rect{};
  bool first = true;
  for (Window* window = findWindow(handle); window && window->handle != root; window = findWindow(window->parent)) {
    if (first) {
      rect = window->rect;
      first = false;
    } else {
      // Right and bottom move by the ancestor's left and top as well, which keeps the size.
      rect.left += window->rect.left;
      rect.right += window->rect.left;
      rect.top += window->rect.top;
      rect.bottom += window->rect.top;
    }
    // Stops at a top-level window, as looking up a null parent would set the last error.
    if (!window->parent) break;
  }
  return rect;
}

bool isVisible(HWND handle) {
  for (Window* window = findWindow(handle); window; window = window->parent ? findWindow(window->parent) : nullptr)
    if (!(window->style & WS_VISIBLE)) return false;
  return true;
}

// Walks the tree depth first. A hidden window ends its branch, so its children are left out even
// if they have WS_VISIBLE themselves.
std::vector<WindowView> describe(HWND root) {
  std::vector<WindowView> views;
  std::function<void(HWND, int)> visit = [&](HWND handle, int depth) {
    Window* window = findWindow(handle);
    if (!window || !(window->style & WS_VISIBLE)) return;
    WindowView view;
    view.handle = handle;
    view.depth = depth;
    view.className = window->windowClass ? window->windowClass->name : u"";
    view.text = window->text;
    view.id = window->id;
    view.style = window->style;
    // The window drawn is moved to the origin: 30,20 to 230,120 becomes 0,0 to 200,100.
    view.rect = depth == 0 ? RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top}
                           : rectIn(root, handle);
    view.enabled = !(window->style & WS_DISABLED);
    view.focused = handle == focus();
    // Comes after the common fields are filled in, so the control's part can rely on the handle
    // and class name.
    describeControl(view);
    views.push_back(view);
    const std::vector<HWND> children = window->children;
    for (HWND child : children) visit(child, depth + 1);
  };
  visit(root, 0);
  return views;
}

// The table does not own the screen: it must outlive its use here, until another or null is
// installed.
void installScreen(Screen* screen) {
  table().screen = screen;
}

Screen* screen() {
  return table().screen;
}

// An empty function ends the observation, as SendMessageW tests it before the call.
void observeMessages(MessageObserver observer) {
  Table& state = table();
  std::lock_guard guard(state.lock);
  state.observer = std::move(observer);
}

}  // namespace ce::ui

using ce::ui::findWindow;
using ce::ui::table;
using ce::ui::Window;

BOOL RegisterClassW(const WNDCLASSW* windowClass) {
  ce::checkpoint();
  // A negative cbWndExtra has to be refused here: CreateWindowExW casts it to an unsigned size for
  // the extra bytes.
  if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName || windowClass->cbWndExtra < 0 ||
      IS_INTRESOURCE(windowClass->lpszClassName))
    return ce::ui::fail(ERROR_INVALID_PARAMETER);
  auto& state = table();
  std::lock_guard guard(state.lock);
  const std::u16string key = ce::ui::lowered(windowClass->lpszClassName);
  // The key is in lower case, so "Knob" and "KNOB" clash.
  if (state.classes.contains(key)) return ce::ui::fail(ERROR_CLASS_ALREADY_EXISTS);
  state.classes.emplace(
      key, std::make_unique<ce::ui::WindowClass>(ce::ui::WindowClass{
               windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->cbWndExtra, windowClass->hInstance}));
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID parameter) {
  ce::checkpoint();
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  const ce::ui::WindowClass* windowClass = ce::ui::findClass(className);
  if (!windowClass) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // findWindow has already set the error for a parent that does not exist.
  if (parent && !findWindow(parent)) return nullptr;
  auto& state = table();
  HWND handle;
  {
    std::lock_guard guard(state.lock);
    auto window = std::make_unique<Window>();
    handle = reinterpret_cast<HWND>(state.nextHandle);
    // Handles only go up (0x10010, 0x10014, 0x10018), so a stale one finds nothing instead of a
    // newer window.
    state.nextHandle += 4;
    window->handle = handle;
    window->windowClass = windowClass;
    // Each window has its own copy, so setting GWL_WNDPROC changes this window and not its class.
    window->procedure = windowClass->procedure;
    window->parent = parent;
    window->style = style;
    window->exStyle = exStyle;
    // The menu argument is an id only for a child window; other windows get id 0.
    window->id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<INT_PTR>(menuOrId)) : 0;
    window->text = title ? title : u"";
    window->rect = {x, y, x + width, y + height};
    window->instance = instance;
    window->extra.assign(static_cast<std::size_t>(windowClass->extraBytes), 0);
    state.windows.emplace(handle, std::move(window));
    if (parent) state.windows[parent]->children.push_back(handle);
  }
  // Sent once the window is in the table and the lock is free, so the procedure can already use
  // the handle. lParam is the creation parameter itself, with no structure around it.
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(parameter)) == -1) {
    DestroyWindow(handle);
    // Set after DestroyWindow, whose messages could overwrite the last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return handle;
}

BOOL DestroyWindow(HWND handle) {
  ce::checkpoint();
  Window* window = findWindow(handle);
  if (!window) return FALSE;
  // A copy, because each child erases itself from the parent's list as it is destroyed.
  const std::vector<HWND> children = window->children;
  for (HWND child : children) DestroyWindow(child);
  // The window can still be found during WM_DESTROY, but its children are already gone.
  ce::ui::send(handle, WM_DESTROY);
  auto& state = table();
  std::lock_guard guard(state.lock);
  const auto found = state.windows.find(handle);
  // The procedure may have destroyed the window during the message; that still counts as success.
  if (found == state.windows.end()) return TRUE;
  if (Window* parent = found->second->parent ? state.windows[found->second->parent].get() : nullptr)
    std::erase(parent->children, handle);
  // Focus and capture are dropped without a message, so that neither is left on a dead handle.
  if (state.focus == handle) state.focus = nullptr;
  if (state.capture == handle) state.capture = nullptr;
  // The record has to move out before the erase, which would otherwise free it under a procedure
  // still running.
  state.gone.push_back(std::move(found->second));
  state.windows.erase(found);
  return TRUE;
}

// Looks in the table directly, not through findWindow, so a false answer leaves the last error
// alone.
BOOL IsWindow(HWND handle) {
  auto& state = table();
  std::lock_guard guard(state.lock);
  return state.windows.contains(handle);
}

// Null for a popup even when it was created with a parent, as the property sheet's frame is.
HWND GetParent(HWND handle) {
  Window* window = findWindow(handle);
  return window && (window->style & WS_CHILD) ? window->parent : nullptr;
}

// Searches direct children only; with duplicate ids the one created first wins.
HWND GetDlgItem(HWND dialog, int id) {
  ce::checkpoint();
  Window* window = findWindow(dialog);
  if (!window) return nullptr;
  for (HWND child : window->children)
    if (Window* control = findWindow(child); control && control->id == id) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND handle) {
  Window* window = findWindow(handle);
  return window ? window->id : 0;
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  ce::checkpoint();
  Window* window = findWindow(handle);
  if (!window) return 0;
  // Read before the observer runs, so a procedure replaced by the observer takes effect from the
  // next message.
  const WNDPROC procedure = window->procedure;
  ce::ui::MessageObserver observer;
  {
    auto& state = table();
    std::lock_guard guard(state.lock);
    // Copied under the lock and called outside it, so the observer may send messages or replace
    // itself.
    observer = state.observer;
  }
  if (observer) observer(handle, message, wParam, lParam);
  return procedure(handle, message, wParam, lParam);
}

// Goes straight to the procedure, so a message passed on to a replaced procedure is not observed
// twice.
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM, LPARAM lParam) {
  Window* window = findWindow(handle);
  if (!window) return 0;
  switch (message) {
    // WM_SETTEXT changes the stored text only here; a procedure that does not pass it on leaves
    // the text as it was.
    case WM_SETTEXT:
      window->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(window->text.size());
    case WM_CLOSE:
      DestroyWindow(handle);
      return 0;
    default:
      return 0;
  }
}

namespace {

// The place of a window long: a dialog's slot, one of the built-in indexes, or the window's extra bytes.
// False with ERROR_INVALID_INDEX when there is none at `index` for `size` bytes.
template <class Value>
bool windowLong(Window& window, int index, Value*& value, LONG_PTR*& wide) {
  // Exactly one of the two is set on success, and callers test `wide` to tell which.
  value = nullptr;
  wide = nullptr;
  if (index >= 0) {
    // The dialog slots are tried first, since their indexes are not negative and would otherwise
    // be taken as offsets into the extra bytes.
    if (window.isDialog) {
      if (index == static_cast<int>(DWLP_MSGRESULT)) return wide = &window.messageResult, true;
      if (index == static_cast<int>(DWLP_USER)) return wide = &window.dialogUser, true;
    }
    // The whole value must fit: with 8 extra bytes a 4-byte value may start at 4, but at 5 it
    // would end at 9 and is refused.
    if (static_cast<std::size_t>(index) + sizeof(Value) > window.extra.size()) return ce::ui::fail(ERROR_INVALID_INDEX);
    value = reinterpret_cast<Value*>(window.extra.data() + index);
    return true;
  }
  if (index == GWL_USERDATA) return wide = &window.userData, true;
  return ce::ui::fail(ERROR_INVALID_INDEX);
}

// Zero can be a stored value or a failure; the last error tells a missing window or a bad index.
template <class Value>
Value getLong(HWND handle, int index) {
  Window* window = findWindow(handle);
  if (!window) return 0;
  switch (index) {
    case GWL_STYLE:
      return static_cast<Value>(window->style);
    case GWL_EXSTYLE:
      return static_cast<Value>(window->exStyle);
    case GWL_ID:
      return static_cast<Value>(window->id);
    case GWL_WNDPROC:
      return static_cast<Value>(reinterpret_cast<LONG_PTR>(window->procedure));
    default:
      break;
  }
  // Handled before windowLong, which has no slot for the dialog procedure and would treat its
  // index as an offset.
  if (window->isDialog && index == static_cast<int>(DWLP_DLGPROC))
    return static_cast<Value>(reinterpret_cast<LONG_PTR>(window->dialogProcedure));
  Value* value;
  LONG_PTR* wide;
  if (!windowLong(*window, index, value, wide)) return 0;
  Value result;
  if (wide)
    result = static_cast<Value>(*wide);
  else
    std::memcpy(&result, value, sizeof result);
  return result;
}

template <class Value>
Value setLong(HWND handle, int index, Value newValue) {
  Window* window = findWindow(handle);
  if (!window) return 0;
  // Read before any change, since each successful path returns the old value.
  const Value old = getLong<Value>(handle, index);
  switch (index) {
    case GWL_STYLE:
      window->style = static_cast<DWORD>(newValue);
      return old;
    case GWL_EXSTYLE:
      window->exStyle = static_cast<DWORD>(newValue);
      return old;
    case GWL_ID:
      window->id = static_cast<int>(newValue);
      return old;
    case GWL_WNDPROC:
      window->procedure = reinterpret_cast<WNDPROC>(static_cast<LONG_PTR>(newValue));
      return old;
    default:
      break;
  }
  if (window->isDialog && index == static_cast<int>(DWLP_DLGPROC)) {
    window->dialogProcedure = reinterpret_cast<DLGPROC>(static_cast<LONG_PTR>(newValue));
    return old;
  }
  Value* value;
  LONG_PTR* wide;
  if (!windowLong(*window, index, value, wide)) return 0;
  if (wide)
    *wide = static_cast<LONG_PTR>(newValue);  // a 32-bit value is sign-extended, as the target does
  else
    std::memcpy(value, &newValue, sizeof newValue);
  // Lets a caller tell an old value of 0 from a failure, which also returns 0.
  SetLastError(ERROR_SUCCESS);
  return old;
}

}  // namespace

// Works in 32 bits: a wider slot such as GWL_USERDATA is cut to its low half.
LONG GetWindowLongW(HWND window, int index) {
  ce::checkpoint();
  return getLong<LONG>(window, index);
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  ce::checkpoint();
  return setLong<LONG>(window, index, value);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  ce::checkpoint();
  return getLong<LONG_PTR>(window, index);
}

// Moves a full LONG_PTR, so near the end of the extra bytes an index that suits SetWindowLongW may
// be refused where pointers have 64 bits.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  ce::checkpoint();
  return setLong<LONG_PTR>(window, index, value);
}

// Goes through the window's procedure, so a control can react to the new text; the result is the
// procedure's answer.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  return findWindow(window) ? static_cast<BOOL>(SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)))
                            : FALSE;
}

int GetWindowTextW(HWND handle, LPWSTR buffer, int bufferMax) {
  Window* window = findWindow(handle);
  if (!window || !buffer || bufferMax <= 0) return 0;
  // Leaves room for the terminator: "Cancel" in a buffer of 4 gives "Can" and returns 3.
  const int copied = std::min<int>(static_cast<int>(window->text.size()), bufferMax - 1);
  std::copy_n(window->text.begin(), copied, buffer);
  buffer[copied] = 0;
  return copied;
}

BOOL EnableWindow(HWND handle, BOOL enable) {
  Window* window = findWindow(handle);
  if (!window) return FALSE;
  const BOOL wasDisabled = (window->style & WS_DISABLED) ? TRUE : FALSE;
  if (enable)
    window->style &= ~static_cast<DWORD>(WS_DISABLED);
  else
    window->style |= WS_DISABLED;
  // A disabled window may not keep the focus; it is cleared without WM_KILLFOCUS.
  if (!enable && table().focus == handle) table().focus = nullptr;
  // The two are equal only when the state changes: disabled (TRUE) and now enabled (TRUE), or the
  // reverse. Enabling an enabled window sends nothing.
  if (wasDisabled == (enable ? TRUE : FALSE)) ce::ui::send(handle, WM_ENABLE, enable ? TRUE : FALSE);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND handle) {
  Window* window = findWindow(handle);
  return window && !(window->style & WS_DISABLED);
}

HWND SetFocus(HWND handle) {
  ce::checkpoint();
  if (handle && !findWindow(handle)) return nullptr;
  const HWND previous = table().focus;
  if (previous == handle) return previous;
  // Set before the messages, so GetFocus already returns the new window inside both handlers.
  table().focus = handle;
  if (previous && findWindow(previous)) ce::ui::send(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle));
  if (handle) ce::ui::send(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous));
  return previous;
}

HWND GetFocus() {
  return table().focus;
}

// Gives the stored rect, relative to the parent; rectIn gives a place relative to an ancestor
// further up.
BOOL GetWindowRect(HWND handle, LPRECT rect) {
  Window* window = findWindow(handle);
  if (!window || !rect) return FALSE;
  *rect = window->rect;
  return TRUE;
}

// The dialog only has to exist, as the base units are the same for all: 50 units across become 50
// * 8 / 4 = 100 pixels, and 14 down become 14 * 16 / 8 = 28.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (!findWindow(dialog) || !rect) return FALSE;
  rect->left = rect->left * ce::ui::kBaseX / 4;
  rect->right = rect->right * ce::ui::kBaseX / 4;
  rect->top = rect->top * ce::ui::kBaseY / 8;
  rect->bottom = rect->bottom * ce::ui::kBaseY / 8;
  return TRUE;
}
