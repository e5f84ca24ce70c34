// The windows of the process, for the window layer's own files: each window's class, procedure, place,
// text, longs and dialog slots.
#pragma once

#include <windows.h>

#include <any>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ce::ui {

struct WindowClass {
  std::u16string name;
  WNDPROC procedure = nullptr;
  int extraBytes = 0;
  HINSTANCE instance = nullptr;
};

struct Window {
  HWND handle = nullptr;
  const WindowClass* windowClass = nullptr;
  WNDPROC procedure = nullptr;
  HWND parent = nullptr;
  std::vector<HWND> children;  // in creation order, which is the tab order
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  std::u16string text;
  RECT rect{};  // pixels in the parent's client area
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  std::vector<BYTE> extra;
  // A dialog's slots (DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER).
  bool isDialog = false;
  LRESULT messageResult = 0;
  DLGPROC dialogProcedure = nullptr;
  LONG_PTR dialogUser = 0;
  std::any control;  // a control's own state
};

// Null, with ERROR_INVALID_WINDOW_HANDLE, for a window that does not exist (or no longer does).
Window* findWindow(HWND handle);
// The class of that name, registered or built in; null when there is none.
const WindowClass* findClass(const std::u16string& name);
void registerBuiltIn(WindowClass windowClass);

HWND focus();
// The window that gets the mouse until the button is released, or null.
HWND capture();
void setCapture(HWND window);

template <class State>
State* controlState(HWND handle) {
  Window* window = findWindow(handle);
  return window ? std::any_cast<State>(&window->control) : nullptr;
}

// The window's top left, in pixels from the top left of `root` (which is among its ancestors).
RECT rectIn(HWND root, HWND window);
bool isVisible(HWND window);

// The built-in classes: the dialog class and the controls (controls.cpp, dialog.cpp).
void registerControlClasses();
void registerDialogClass();
// What a control adds to its view (a trackbar's range, position and thumb).
struct WindowView;
void describeControl(WindowView& view);
// A dialog's window procedure: its dialog procedure first, then the dialog's default handling.
LRESULT dialogWindowProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// A dialog from the template's bytes (read no further than them) and its WM_INITDIALOG.
HWND createDialog(HINSTANCE instance, std::span<const BYTE> dialogTemplate, HWND parent, DLGPROC procedure,
                  LPARAM parameter);
// The bytes of a dialog template in a module's resources.
std::optional<std::span<const BYTE>> findDialogTemplate(HINSTANCE instance, LPCWSTR name);

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L

}  // namespace ce::ui
