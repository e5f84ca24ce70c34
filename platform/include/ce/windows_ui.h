// Windows and dialogs: window procedures and dialog procedures, messages sent to them, window longs,
// child controls found by identifier, dialogs made from a DLGTEMPLATE in a module's resources.
// Everything runs on the thread that makes the windows.
#pragma once

#include "types.h"

typedef HANDLE HMENU;
typedef HANDLE HBRUSH;
typedef HANDLE HCURSOR;
typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A dialog procedure: TRUE when it handled the message (the result then comes from DWL_MSGRESULT).
typedef BOOL (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_SYSCOLORCHANGE 0x0015
#define WM_NOTIFY 0x004E
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_USER 0x0400

#define BM_CLICK 0x00F5
#define BN_CLICKED 0

#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_ESCAPE 0x1B
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28

#define MK_LBUTTON 0x0001
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

#define DLGC_WANTARROWS 0x0001

// Window longs: offsets into a window's extra bytes, or these.
#define GWL_WNDPROC (-4)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC (-4)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)

// A dialog's own slots: the message result, the dialog procedure and one for its user. Where a pointer
// is wider than a window long (a 64-bit build) the 32-bit names of the pointer slots do not exist, as a
// 32-bit call on them would cut the pointer: use the pointer-sized calls with DWLP_ there.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC (DWLP_MSGRESULT + sizeof(LRESULT))
#define DWLP_USER (DWLP_DLGPROC + sizeof(DLGPROC))
#define DWL_MSGRESULT 0
#if UINTPTR_MAX == 0xFFFFFFFF
#define DWL_DLGPROC 4
#define DWL_USER 8
#endif
#define DLGWINDOWEXTRA 30

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;

typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

// Classes: the ones of the platform ("Static", "Button", "msctls_trackbar32", dialogs) and those
// registered by the program. Names compare without case, as on the target.
BOOL RegisterClassW(const WNDCLASSW* windowClass);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID parameter);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetParent(HWND window);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int bufferMax);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus();
// The window's place in its parent's client area, in pixels.
BOOL GetWindowRect(HWND window, LPRECT rect);
// Dialog units to pixels, with the dialog's base units.
BOOL MapDialogRect(HWND dialog, LPRECT rect);

// A modeless dialog from a template: its controls are made, then WM_INITDIALOG goes to the procedure with
// `parameter` as lParam. The template is a DLGTEMPLATE (not the extended form).
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCVOID dialogTemplate, HWND parent, DLGPROC procedure,
                                LPARAM parameter);
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM parameter);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

inline constexpr auto& SendMessage = SendMessageW;
inline constexpr auto& GetWindowLong = GetWindowLongW;
inline constexpr auto& SetWindowLong = SetWindowLongW;
inline constexpr auto& GetWindowLongPtr = GetWindowLongPtrW;
inline constexpr auto& SetWindowLongPtr = SetWindowLongPtrW;
