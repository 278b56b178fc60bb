// USER: the clipboard, message boxes and window device contexts.
#pragma once
#include "gdi.h"
#include "wintypes.h"

// ---- Window device contexts -------------------------------------------------------
// Without a window manager (see gdi::set_window_dc_hooks) every window DC
// draws on the whole screen.
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int16_t ReleaseDC(HWND hwnd, HDC hdc);

// ---- Clipboard ----------------------------------------------------------------------
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_METAFILEPICT 3
#define CF_SYLK 4
#define CF_DIF 5
#define CF_TIFF 6
#define CF_OEMTEXT 7
#define CF_DIB 8
#define CF_PALETTE 9
#define CF_PENDATA 10
#define CF_RIFF 11
#define CF_WAVE 12
#define CF_OWNERDISPLAY 0x0080
#define CF_DSPTEXT 0x0081
#define CF_DSPBITMAP 0x0082
#define CF_DSPMETAFILEPICT 0x0083
#define CF_PRIVATEFIRST 0x0200
#define CF_PRIVATELAST 0x02FF
#define CF_GDIOBJFIRST 0x0300
#define CF_GDIOBJLAST 0x03FF

BOOL OpenClipboard(HWND hwnd);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
UINT EnumClipboardFormats(UINT format);
int16_t CountClipboardFormats();
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();
UINT RegisterClipboardFormat(LPCSTR name);
int16_t GetClipboardFormatName(UINT format, LPSTR name, int16_t size);

namespace user {
// Called for a format put on the clipboard with a null handle (delayed
// rendering) when someone asks for it: the window manager sends
// WM_RENDERFORMAT to the owner and returns the data it set, or 0.
using ClipboardRenderHook = HANDLE (*)(HWND owner, UINT format);
void set_clipboard_render_hook(ClipboardRenderHook hook);
// Called after each change of the clipboard's contents (EmptyClipboard,
// SetClipboardData), for clipboard viewers.
using ClipboardChangeHook = void (*)();
void set_clipboard_change_hook(ClipboardChangeHook hook);
// Empties the clipboard and forgets its owner (tests, shutdown).
void clipboard_reset();
}  // namespace user

// ---- Message boxes ----------------------------------------------------------------------
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_TYPEMASK 0x000F
#define MB_ICONHAND 0x0010
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONASTERISK 0x0040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x00F0
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_DEFMASK 0x0F00
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_TASKMODAL 0x2000
#define MB_NOFOCUS 0x8000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace user {
// Answers message boxes instead of the default (which answers the default
// button at once, as a headless system has nobody to ask). Null restores it.
using MessageBoxHook = int16_t (*)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
void set_message_box_hook(MessageBoxHook hook);
// The answer MessageBox gives without a hook: the default button's id.
int16_t message_box_default_answer(UINT type);
}  // namespace user
