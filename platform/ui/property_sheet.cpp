// The property sheet: a frame with a tab for each page, OK, Cancel and Apply, run modally on the
// process's screen. Pages hear PSN_SETACTIVE when shown, PSN_KILLACTIVE and PSN_APPLY on OK and Apply,
// PSN_QUERYCANCEL and PSN_RESET on Cancel, each a WM_NOTIFY whose answer is the page's DWLP_MSGRESULT.
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "resources.h"
#include "thread_state.h"
#include "ui.h"
#include "window_table.h"

#define ERROR_CANCELLED 1223L

namespace ce::ui {
namespace {

// The frame in dialog units: a margin, the tab with the page inside, a row of buttons.
constexpr int kMargin = 4;
constexpr int kTabHeader = 14;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;

struct Sheet {
  std::vector<PROPSHEETPAGEW> pages;  // the sheet's own copies, as the pages' WM_INITDIALOG sees them
  HWND frame = nullptr;
  HWND page = nullptr;
  HWND apply = nullptr;
  bool closed = false;
  bool saved = false;  // an apply went through
};

Sheet* running = nullptr;  // one modal sheet at a time, on the thread that runs it

std::u16string textOf(HINSTANCE instance, LPCWSTR text) {
  if (!text) return {};
  if (!IS_INTRESOURCE(text)) return text;
  const WCHAR* chars = nullptr;
  const int length =
      LoadStringW(instance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)), reinterpret_cast<LPWSTR>(&chars), 0);
  return length > 0 ? std::u16string(chars, static_cast<std::size_t>(length)) : std::u16string();
}

// WM_NOTIFY with a PSHNOTIFY to the page; its answer.
LRESULT tell(Sheet& sheet, UINT code, LPARAM lParam = 0) {
  PSHNOTIFY notice{};
  notice.hdr.hwndFrom = sheet.frame;
  notice.hdr.idFrom = 0;
  notice.hdr.code = code;
  notice.lParam = lParam;
  return SendMessageW(sheet.page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notice));
}

// OK (closing) and Apply: the page may keep the sheet open by refusing.
bool apply(Sheet& sheet, bool closing) {
  if (tell(sheet, PSN_KILLACTIVE)) return false;
  if (tell(sheet, PSN_APPLY, closing ? TRUE : FALSE) != PSNRET_NOERROR) return false;
  sheet.saved = true;
  if (sheet.apply) EnableWindow(sheet.apply, FALSE);
  return true;
}

void cancel(Sheet& sheet) {
  if (tell(sheet, PSN_QUERYCANCEL)) return;
  tell(sheet, PSN_RESET);
  sheet.closed = true;
}

void command(Sheet& sheet, WORD id) {
  switch (id) {
    case IDOK:
      if (apply(sheet, true)) sheet.closed = true;
      return;
    case ID_APPLY_NOW:
      apply(sheet, false);
      return;
    case IDCANCEL:
      cancel(sheet);
      return;
    default:
      return;
  }
}

BOOL sheetProcedure(HWND frame, UINT message, WPARAM wParam, LPARAM) {
  Sheet* sheet = running;
  if (!sheet || sheet->frame != frame) return FALSE;
  switch (message) {
    case WM_COMMAND:
      command(*sheet, LOWORD(wParam));
      return TRUE;
    case PSM_CHANGED:
      if (sheet->apply) EnableWindow(sheet->apply, TRUE);
      return TRUE;
    case PSM_UNCHANGED:
      if (sheet->apply) EnableWindow(sheet->apply, FALSE);
      return TRUE;
    case PSM_APPLY:
      SetWindowLongPtrW(frame, DWLP_MSGRESULT, apply(*sheet, false) ? TRUE : FALSE);
      return TRUE;
    case PSM_PRESSBUTTON:
      command(*sheet, wParam == PSBTN_OK         ? IDOK
                      : wParam == PSBTN_APPLYNOW ? ID_APPLY_NOW
                      : wParam == PSBTN_CANCEL   ? IDCANCEL
                                                 : 0);
      return TRUE;
    default:
      return FALSE;
  }
}

HWND makeControl(LPCWSTR className, LPCWSTR text, DWORD style, RECT units, HWND parent, int id) {
  RECT place = units;
  place.left = units.left * kBaseX / 4;
  place.right = units.right * kBaseX / 4;
  place.top = units.top * kBaseY / 8;
  place.bottom = units.bottom * kBaseY / 8;
  return CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, place.left, place.top,
                         place.right - place.left, place.bottom - place.top, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

INT_PTR failed(DWORD error) {
  SetLastError(error);
  return -1;
}

}  // namespace
}  // namespace ce::ui

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header) {
  using namespace ce::ui;
  ce::checkpoint();
  if (!header || header->dwSize < sizeof(PROPSHEETHEADERW) || !(header->dwFlags & PSH_PROPSHEETPAGE) ||
      (header->dwFlags & PSH_MODELESS) || header->nPages == 0 || !header->ppsp || header->nStartPage >= header->nPages)
    return failed(ERROR_INVALID_PARAMETER);
  if (running) return failed(ERROR_BUSY);  // one modal sheet at a time
  Screen* display = screen();
  if (!display) return failed(ERROR_NOT_SUPPORTED);  // nowhere to show it

  Sheet sheet;
  // The pages follow each other, each dwSize long.
  const BYTE* next = reinterpret_cast<const BYTE*>(header->ppsp);
  for (UINT i = 0; i < header->nPages; ++i) {
    PROPSHEETPAGEW page;
    std::memcpy(&page, next, sizeof page);
    if (page.dwSize < sizeof(PROPSHEETPAGEW)) return failed(ERROR_INVALID_PARAMETER);
    sheet.pages.push_back(page);
    next += page.dwSize;
  }
  // Only the start page is made: the others would be made when their tab is chosen, which this sheet's
  // one tab never is.
  PROPSHEETPAGEW& page = sheet.pages[header->nStartPage];
  std::optional<std::span<const BYTE>> pageTemplate;
  if (page.dwFlags & PSP_DLGINDIRECT) {
    if (!page.pResource) return failed(ERROR_INVALID_PARAMETER);
    pageTemplate = std::span(static_cast<const BYTE*>(page.pResource), std::size_t{64 * 1024});
  } else {
    pageTemplate = findDialogTemplate(page.hInstance, page.pszTemplate);
  }
  const auto parsed = pageTemplate ? ce::parseDialogTemplate(*pageTemplate) : std::nullopt;
  if (!parsed) return failed(ERROR_RESOURCE_NAME_NOT_FOUND);

  std::u16string caption = textOf(header->hInstance, header->pszCaption);
  if (header->dwFlags & PSH_PROPTITLE) caption = u"Properties for " + caption;
  const std::u16string title = (page.dwFlags & PSP_USETITLE) ? textOf(page.hInstance, page.pszTitle) : parsed->title;

  const bool withApply = !(header->dwFlags & PSH_NOAPPLYNOW);
  const int buttons = withApply ? 3 : 2;
  const int tabWidth = parsed->cx + 2 * kMargin;
  const int tabHeight = parsed->cy + kTabHeader + kMargin;
  // As wide as the tab, or as the row of buttons where that is wider (a narrow page).
  const int width = std::max(tabWidth, buttons * kButtonWidth + (buttons - 1) * kButtonGap) + 2 * kMargin;
  const int buttonsTop = kMargin + tabHeight + kMargin;
  const int height = buttonsTop + kButtonHeight + kMargin;
  sheet.frame =
      CreateWindowExW(0, u"#32770", caption.c_str(), WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 0, 0,
                      width * kBaseX / 4, height * kBaseY / 8, header->hwndParent, nullptr, header->hInstance, nullptr);
  if (!sheet.frame) return -1;
  if (Window* frame = findWindow(sheet.frame)) {
    frame->isDialog = true;
    frame->dialogProcedure = sheetProcedure;
  }
  running = &sheet;
  makeControl(u"SysTabControl32", title.c_str(), WS_CLIPSIBLINGS,
              {kMargin, kMargin, kMargin + tabWidth, kMargin + tabHeight}, sheet.frame, 0x3020);
  int left = width - kMargin - buttons * kButtonWidth - (buttons - 1) * kButtonGap;
  const auto button = [&](LPCWSTR text, int id, DWORD style) {
    const HWND made = makeControl(u"Button", text, WS_TABSTOP | style,
                                  {left, buttonsTop, left + kButtonWidth, buttonsTop + kButtonHeight}, sheet.frame, id);
    left += kButtonWidth + kButtonGap;
    return made;
  };
  button(u"OK", IDOK, BS_DEFPUSHBUTTON);
  button(u"Cancel", IDCANCEL, BS_PUSHBUTTON);
  // Apply waits for a page to say it changed something (PSM_CHANGED).
  if (withApply) sheet.apply = button(u"Apply", ID_APPLY_NOW, BS_PUSHBUTTON | WS_DISABLED);

  // The page inside the tab, below its header.
  const HWND pageWindow =
      createDialog(page.hInstance, *pageTemplate, sheet.frame, page.pfnDlgProc, reinterpret_cast<LPARAM>(&page));
  INT_PTR result = -1;
  if (pageWindow) {
    sheet.page = pageWindow;
    if (Window* placed = findWindow(pageWindow)) {
      const int dx = (2 * kMargin) * kBaseX / 4, dy = (kMargin + kTabHeader) * kBaseY / 8;
      placed->rect = {dx, dy, dx + placed->rect.right - placed->rect.left, dy + placed->rect.bottom - placed->rect.top};
    }
    tell(sheet, PSN_SETACTIVE);
    while (!sheet.closed) {
      const std::optional<Input> input = display->nextInput(sheet.frame);
      if (!input) break;  // the input ended with the sheet still open
      deliver(sheet.frame, *input);
    }
    if (sheet.closed) result = sheet.saved ? 1 : 0;
  }
  running = nullptr;
  DestroyWindow(sheet.frame);
  if (result == -1) SetLastError(ERROR_CANCELLED);
  return result;
}

void InitCommonControls() {}
