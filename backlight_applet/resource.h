// Identifiers of the backlight applet's resources, shared by its resource script and its code.
#pragma once

#define IDD_BACKLIGHT_PAGE 2000
#define IDC_BATT_TRACKBAR 1003
#define IDC_AC_TRACKBAR 1004

#define IDS_SHEET_CAPTION 1
#define IDS_PAGE_TITLE 2
