// Dialogs: made from a DLGTEMPLATE, their controls placed in dialog units, their dialog procedure called
// first for every message with its result in DWLP_MSGRESULT.
#include "resources.h"
#include "thread_state.h"
#include "ui.h"
#include "window_table.h"

namespace ce::ui {
namespace {

constexpr char16_t kDialogClass[] = u"#32770";

// The predefined class atoms of dialog templates. For any other atom the null makes createDialog
// give up the whole dialog.
const char16_t* atomClass(WORD atom) {
  switch (atom) {
    case 0x0080:
      return u"Button";
    case 0x0081:
      return u"Edit";
    case 0x0082:
      return u"Static";
    case 0x0083:
      return u"ListBox";
    case 0x0084:
      return u"ScrollBar";
    case 0x0085:
      return u"ComboBox";
    default:
      return nullptr;
  }
}

RECT inPixels(SHORT x, SHORT y, SHORT cx, SHORT cy) {
  // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
  // Edges are converted, not sizes, so controls that touch in units touch in pixels: with a base
  // width of 6, x = 3 and cx = 2 end at 30 / 4 = 7, just where a neighbour at x = 5 starts.
  return {x * kBaseX / 4, y * kBaseY / 8, (x + cx) * kBaseX / 4, (y + cy) * kBaseY / 8};
}

// Messages whose result is what the dialog procedure returns, not its DWLP_MSGRESULT.
bool returnsItsBool(UINT message) {
  return message == WM_INITDIALOG;
}

}  // namespace

void registerDialogClass() {
  registerBuiltIn({kDialogClass, dialogWindowProcedure, DLGWINDOWEXTRA, nullptr});
}

LRESULT dialogWindowProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* window = findWindow(dialog);
  if (!window) return 0;
  if (const DLGPROC procedure = window->dialogProcedure) {
    // Cleared for each message, so a handled one that sets no result yields 0. The slot is shared
    // by nested messages: a procedure that sends its own dialog a message has to set its result
    // afterwards.
    window->messageResult = 0;
    const BOOL handled = procedure(dialog, message, wParam, lParam);
    if (handled) {
      window = findWindow(dialog);  // the procedure may have destroyed it
      return returnsItsBool(message) || !window ? handled : window->messageResult;
    }
  }
  return DefDlgProcW(dialog, message, wParam, lParam);
}

}  // namespace ce::ui

using ce::ui::findWindow;

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // These end here with 0 when the dialog procedure leaves them unhandled; the rest get the
  // ordinary window default.
  switch (message) {
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_SYSCOLORCHANGE:
      return 0;
    default:
      return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

HWND ce::ui::createDialog(HINSTANCE instance, std::span<const BYTE> dialogTemplate, HWND parent, DLGPROC procedure,
                          LPARAM parameter) {
  // Parsed in full before a window is made, so a malformed template leaves nothing to undo.
  const auto parsed = ce::parseDialogTemplate(dialogTemplate);
  if (!parsed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string className = u"#32770";
  // Only a class given by name replaces the standard dialog class.
  if (const auto* name = std::get_if<std::u16string>(&parsed->className)) className = *name;
  const RECT place = ce::ui::inPixels(parsed->x, parsed->y, parsed->cx, parsed->cy);
  const HWND dialog =
      CreateWindowExW(parsed->exStyle, className.c_str(), parsed->title.c_str(), parsed->style, place.left, place.top,
                      place.right - place.left, place.bottom - place.top, parent, nullptr, instance, nullptr);
  if (!dialog) return nullptr;
  ce::ui::Window* window = findWindow(dialog);
  window->isDialog = true;
  // Attached after the dialog's window exists but before its controls, so the procedure sees
  // nothing of the window's own creation, yet can get messages from controls before WM_INITDIALOG.
  window->dialogProcedure = procedure;
  for (const ce::DialogItem& item : parsed->items) {
    const char16_t* itemClass = nullptr;
    if (const auto* atom = std::get_if<WORD>(&item.className))
      itemClass = ce::ui::atomClass(*atom);
    else
      itemClass = std::get<std::u16string>(item.className).c_str();
    // Text that is not a string, such as a resource number, leaves the control with an empty
    // title.
    const auto* text = std::get_if<std::u16string>(&item.text);
    const RECT at = ce::ui::inPixels(item.x, item.y, item.cx, item.cy);
    // The identifier is a WORD in the template: -1 arrives as 0xFFFF, and reads back as that.
    const HWND control =
        itemClass ? CreateWindowExW(item.exStyle, itemClass, text ? text->c_str() : u"", item.style | WS_CHILD, at.left,
                                    at.top, at.right - at.left, at.bottom - at.top, dialog,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr)
                  : nullptr;
    // One control that cannot be made fails the whole dialog. The error is set after DestroyWindow
    // so that the cleanup cannot overwrite it.
    if (!control) {
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
  }
  // Goes to WM_INITDIALOG as wParam, the control about to get the focus; null when no enabled tab
  // stop exists.
  HWND firstTabStop = nullptr;
  for (HWND child : window->children)
    if (ce::ui::Window* control = findWindow(child);
        control && (control->style & WS_TABSTOP) && !(control->style & WS_DISABLED)) {
      firstTabStop = child;
      break;
    }
  // TRUE from the procedure asks for the default focus; FALSE leaves the focus where the procedure
  // put it. The control is tested again because the procedure may have destroyed it.
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), parameter) && firstTabStop &&
      IsWindow(firstTabStop))
    SetFocus(firstTabStop);
  // The procedure may close the dialog during WM_INITDIALOG; the caller then gets null instead of
  // a dead handle.
  return IsWindow(dialog) ? dialog : nullptr;
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCVOID dialogTemplate, HWND parent, DLGPROC procedure,
                                LPARAM parameter) {
  ce::checkpoint();
  if (!dialogTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The size is not given: the template's own counts end it; the reader stops there.
  constexpr std::size_t kMostTemplate = 64 * 1024;
  return ce::ui::createDialog(instance, std::span(static_cast<const BYTE*>(dialogTemplate), kMostTemplate), parent,
                              procedure, parameter);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM parameter) {
  ce::checkpoint();
  const auto found = ce::ui::findDialogTemplate(instance, templateName);
  if (!found) return nullptr;
  return ce::ui::createDialog(instance, *found, parent, procedure, parameter);
}

std::optional<std::span<const BYTE>> ce::ui::findDialogTemplate(HINSTANCE instance, LPCWSTR name) {
  const HRSRC found = FindResourceW(instance, name, RT_DIALOG);
  if (!found) return std::nullopt;
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, found)));
  if (!data) return std::nullopt;
  // The span points into the resource's own data without copying it, and here it has the exact
  // size, unlike the upper limit used for a template given by pointer.
  return std::span(data, SizeofResource(instance, found));
}
