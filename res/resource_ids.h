// Numbers of Veltora's resources and controls, shared by the core, the Qt
// windows and the Win32 resource script. Plain #defines so that windres reads
// this file as it is.
#pragma once

// Icons
#define IDI_MAIN 128
#define IDI_STATE_OK 131
#define IDI_STATE_OK_PULSE 132
#define IDI_STATE_NO_LINK 133
#define IDI_STATE_BATTERY 134
#define IDI_STATE_BATTERY_PULSE 135
#define IDI_FLAG_DE 150
#define IDI_FLAG_EN 151

// Bitmap, cursor, menu, dialog templates
#define IDB_HELP 140
#define IDC_HELP_CURSOR 141
#define IDR_TRAYMENU 130
#define IDD_MAIN 102
#define IDD_ABOUTBOX 143

// Tray commands (exit is command 1, the value of IDOK)
#define ID_TRAY_SETTINGS 32771
#define ID_TRAY_ABOUT 32775
#define ID_TRAY_EXIT 1

// Controls of the settings window
#define IDC_BUTTON_CANCEL 1000
#define IDC_PORT_LIST 1001
#define IDC_BUTTON_ACCEPT 1003
#define IDC_PORT_ERROR 1004
#define IDC_SHUTDOWN_TIME 1005
#define IDC_SHUTDOWN_STOP 1006
#define IDC_HELP_PORT 1007
#define IDC_HELP_TIME 1008
#define IDC_HELP_STOP 1009
#define IDC_FLAG_DE 1012
#define IDC_FLAG_EN 1013
#define IDC_LABEL_PORT 1014
#define IDC_LABEL_TIME 1015

// Controls of the About window
#define IDC_ABOUT_ICON 1011
#define IDC_ABOUT_VERSION 1016

// Tray icon id (the same number as the tray menu)
#define TRAY_ICON_ID 130
