// Lumivex: the control panel's backlight page. Two trackbars set the backlight level on battery and on
// AC power; every step goes to the registry, to the backlight driver and out as the change event at
// once, and cancelling the sheet puts back what the driver reported when the page opened.
#include <windows.h>
#include <commctrl.h>

#include "backlight.h"
#include "resource.h"

#define LEVEL_PER_STEP 7
#define TRACKBAR_STEPS 36
#define TRACKBAR_PAGE_STEPS 3

#define WIDEN_(text) u##text
#define WIDEN(text) WIDEN_(text)
#define REPORT_ERROR() NKDbgPrintfW(TEXT("ERROR: %s line %d: "), WIDEN(__FILE__), __LINE__)

static HINSTANCE g_module;
static HANDLE g_driver;  // opened with the first page, then kept
static BKL_SETTINGS g_settings;
static DWORD g_savedBattLevel;
static DWORD g_savedAcLevel;
static BOOL g_levelsRead;  // the driver reported its levels when the page last opened
static PROPSHEETHEADERW g_sheet;

// The confirmation flag of the running sheet, kept in the page's DWL_USER slot. A pointer needs the
// pointer-sized window long where it is wider than a LONG.
static void KeepConfirmationFlag(HWND page, LPARAM flag) {
#ifdef DWL_USER
  SetWindowLongW(page, DWL_USER, (LONG)flag);
#else
  SetWindowLongPtrW(page, DWLP_USER, (LONG_PTR)flag);
#endif
}

static int* ConfirmationFlag(HWND page) {
#ifdef DWL_USER
  return (int*)(LONG_PTR)GetWindowLongW(page, DWL_USER);
#else
  return (int*)GetWindowLongPtrW(page, DWLP_USER);
#endif
}

static DWORD LevelOfPosition(LRESULT position) {
  DWORD level = (DWORD)position * LEVEL_PER_STEP;
  if (level > BKL_MAX_LEVEL) level = BKL_MAX_LEVEL;
  return level;
}

static void SaveLevelsToRegistry(DWORD battLevel, DWORD acLevel) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, BKL_REGISTRY_KEY, 0, 0, &key) != ERROR_SUCCESS) return;
  RegSetValueExW(key, BKL_BATTERY_VALUE, 0, REG_DWORD, (const BYTE*)&battLevel, sizeof battLevel);
  RegSetValueExW(key, BKL_AC_VALUE, 0, REG_DWORD, (const BYTE*)&acLevel, sizeof acLevel);
  RegCloseKey(key);
}

static void SignalLevelChange(void) {
  HANDLE event = CreateEventW(NULL, FALSE, FALSE, BKL_CHANGE_EVENT_NAME);
  if (!event) return;
  SetEvent(event);
  CloseHandle(event);
  NKDbgPrintfW(TEXT("Change event triggered\r\n"));
}

// Registry first, then the driver, then the event: whoever waits on the event finds the levels kept.
static void WriteLevels(DWORD battLevel, DWORD acLevel) {
  SaveLevelsToRegistry(battLevel, acLevel);
  g_settings.battLevel = battLevel;
  g_settings.acLevel = acLevel;
  if (!DeviceIoControl(g_driver, IOCTL_BKL_APPLY_SETTINGS, &g_settings, sizeof g_settings, NULL, 0, NULL, NULL))
    REPORT_ERROR();
  SignalLevelChange();
}

static void ApplyTrackbarLevels(HWND page) {
  DWORD battLevel = LevelOfPosition(SendMessageW(GetDlgItem(page, IDC_BATT_TRACKBAR), TBM_GETPOS, 0, 0));
  DWORD acLevel = LevelOfPosition(SendMessageW(GetDlgItem(page, IDC_AC_TRACKBAR), TBM_GETPOS, 0, 0));
  NKDbgPrintfW(TEXT("Read TrackBar: batt=%d Ext=%d \r\n"), battLevel, acLevel);
  WriteLevels(battLevel, acLevel);
}

static void RestoreLevels(DWORD battLevel, DWORD acLevel) {
  NKDbgPrintfW(TEXT("Restore: batt=%d Ext=%d \r\n"), battLevel, acLevel);
  WriteLevels(battLevel, acLevel);
}

// Without the driver's levels from this opening there is nothing to put back: the record would wipe the
// stored levels with its zeros.
static void CancelChanges(void) {
  if (g_levelsRead) RestoreLevels(g_savedBattLevel, g_savedAcLevel);
}

static void InitTrackbars(HWND page, DWORD battLevel, DWORD acLevel) {
  static const int trackbars[] = {IDC_BATT_TRACKBAR, IDC_AC_TRACKBAR};
  for (int i = 0; i < 2; ++i) {
    HWND trackbar = GetDlgItem(page, trackbars[i]);
    SendMessageW(trackbar, TBM_SETRANGE, TRUE, MAKELPARAM(0, TRACKBAR_STEPS));
    SendMessageW(trackbar, TBM_SETTICFREQ, 1, 0);
    SendMessageW(trackbar, TBM_SETPAGESIZE, 0, TRACKBAR_PAGE_STEPS);
  }
  SendMessageW(GetDlgItem(page, IDC_BATT_TRACKBAR), TBM_SETPOS, TRUE, (LPARAM)(battLevel / LEVEL_PER_STEP));
  SendMessageW(GetDlgItem(page, IDC_AC_TRACKBAR), TBM_SETPOS, TRUE, (LPARAM)(acLevel / LEVEL_PER_STEP));
}

static void OpenPage(HWND page, const PROPSHEETPAGEW* sheetPage) {
  KeepConfirmationFlag(page, sheetPage->lParam);
  if (g_driver == 0) {
    g_driver = CreateFileW(TEXT("BKL1:"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, NULL);
    if (g_driver == INVALID_HANDLE_VALUE) {
      REPORT_ERROR();
      NKDbgPrintfW(TEXT("CreateFile BKL1 failed!\r\n"));
    }
  }
  g_levelsRead = DeviceIoControl(g_driver, IOCTL_BKL_GET_SETTINGS, NULL, 0, &g_settings, sizeof g_settings, NULL, NULL);
  if (!g_levelsRead) {
    REPORT_ERROR();
    NKDbgPrintfW(TEXT("IOCTL_BKL_GET_SETTINGS failed!\r\n"));
  }
  g_savedBattLevel = g_settings.battLevel;
  g_savedAcLevel = g_settings.acLevel;
  InitTrackbars(page, g_settings.battLevel, g_settings.acLevel);
}

static BOOL CALLBACK BacklightPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OpenPage(page, (const PROPSHEETPAGEW*)lParam);
      return TRUE;
    case WM_HSCROLL:
      switch (LOWORD(wParam)) {
        case TB_LINEUP:
        case TB_LINEDOWN:
        case TB_PAGEUP:
        case TB_PAGEDOWN:
        case TB_THUMBPOSITION:
        case TB_TOP:
        case TB_BOTTOM:
          ApplyTrackbarLevels(page);
          return TRUE;
        default:  // the thumb still moving, the end of a move
          return FALSE;
      }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          ApplyTrackbarLevels(page);
          return TRUE;
        case IDCANCEL:
          CancelChanges();
          return TRUE;
        default:
          return FALSE;
      }
    case WM_NOTIFY:
      switch (((const NMHDR*)lParam)->code) {
        case PSN_APPLY:
          *ConfirmationFlag(page) = 1;
          ApplyTrackbarLevels(page);
          SetWindowLongW(page, DWL_MSGRESULT, PSNRET_NOERROR);
          return TRUE;
        case PSN_RESET:
          *ConfirmationFlag(page) = 0;
          CancelChanges();
          SetWindowLongW(page, DWL_MSGRESULT, PSNRET_NOERROR);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_SYSCOLORCHANGE:
      SendMessageW(GetDlgItem(page, IDC_BATT_TRACKBAR), message, wParam, lParam);
      SendMessageW(GetDlgItem(page, IDC_AC_TRACKBAR), message, wParam, lParam);
      return FALSE;
    default:
      return FALSE;
  }
}

extern "C" BOOL BacklightAdvApplet(HWND parent) {
  int confirmed = 0;
  PROPSHEETPAGEW* page = (PROPSHEETPAGEW*)LocalAlloc(LPTR, sizeof(PROPSHEETPAGEW));
  if (!page) return FALSE;
  page->dwSize = sizeof(PROPSHEETPAGEW);
  page->dwFlags = PSP_USETITLE;
  page->hInstance = g_module;
  page->pszTemplate = MAKEINTRESOURCEW(IDD_BACKLIGHT_PAGE);
  page->pszIcon = NULL;
  page->pszTitle = MAKEINTRESOURCEW(IDS_PAGE_TITLE);
  page->pfnDlgProc = BacklightPageProc;
  page->lParam = (LPARAM)&confirmed;
  page->pfnCallback = NULL;

  g_sheet.dwSize = sizeof(PROPSHEETHEADERW);
  g_sheet.dwFlags = PSH_PROPSHEETPAGE;
  g_sheet.hwndParent = parent;
  g_sheet.hInstance = g_module;
  g_sheet.pszIcon = NULL;
  g_sheet.pszCaption = MAKEINTRESOURCEW(IDS_SHEET_CAPTION);
  g_sheet.nPages = 1;
  g_sheet.nStartPage = 0;
  g_sheet.ppsp = page;

  BOOL result = PropertySheetW(&g_sheet) != -1 && confirmed ? TRUE : FALSE;
  LocalFree(page);
  return result;
}

extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    g_module = (HINSTANCE)module;
  else if (reason == DLL_PROCESS_DETACH)
    g_module = NULL;
  return TRUE;
}
