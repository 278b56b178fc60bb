// Owner-drawn list boxes (LBS_OWNERDRAWFIXED): each item is drawn by the
// list's parent in WM_DRAWITEM, lParam user::pointer_lparam of this record.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include "user.h"

#define ODT_LISTBOX 2
#define ODA_DRAWENTIRE 0x0001
#define ODS_SELECTED 0x0001
#define ODS_FOCUS 0x0010
struct DRAWITEMSTRUCT {
    UINT CtlType, CtlID, itemID, itemAction, itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    DWORD itemData;
};
#pragma GCC visibility pop
