// USER: windows, messages, painting, menus, scroll bars, the desktop, the
// clipboard, message boxes and window device contexts.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <string>
#include <vector>

#include "gdi.h"
#include "kernel.h"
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
// Files copied in a file manager: a drop handle (DragQueryFile reads it), as
// later versions of Windows have it.
#define CF_HDROP 15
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

// The link between this clipboard and the clipboard of the machine's desktop,
// installed by a host whose desktop has one; without one (headless) the
// clipboard works alone.
//
// Export: when a program closes the clipboard after changing it, the bridge
// offers the contents to the desktop's programs; nothing is converted until
// one of them asks. Import: when a desktop program set its clipboard after
// that, this clipboard shows that program's picture (as CF_DIB, and CF_BITMAP
// made from it) and text, fetched when a program here asks for them.
class ClipboardBridge {
public:
    virtual ~ClipboardBridge() = default;
    // The clipboard has new contents: offer them to the desktop.
    virtual void offer() = 0;
    // True (once per change) when a desktop program set the clipboard after
    // this one last offered or took its contents; `formats` gets the formats
    // it can be read as here (CF_DIB, CF_TEXT, CF_HDROP), maybe none.
    virtual bool take_foreign(std::vector<UINT>* formats) = 0;
    // The desktop clipboard's data as a new global block: CF_DIB a packed
    // DIB, CF_TEXT zero-terminated text with CR LF line ends, CF_HDROP a drop
    // handle of files; 0 when there is none.
    virtual HGLOBAL fetch(UINT format) = 0;
    // The program is ending and its clipboard with it: hand what it holds to
    // whatever keeps the desktop's clipboard.
    virtual void hand_over() {}
};
// Null: the clipboard works alone.
void set_clipboard_bridge(ClipboardBridge* bridge);
ClipboardBridge* clipboard_bridge();
// What a bridge reads of this clipboard (rendering a delayed format or making
// CF_DIB from CF_BITMAP on the way). Data fetched from the desktop and not
// yet asked for does not count.
bool emulated_clipboard_has(UINT format);
bool emulated_clipboard_bytes(UINT format, std::vector<uint8_t>* out);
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

// =====================================================================================
// Windows, messages, painting, menus, scroll bars, the desktop
// =====================================================================================

using WNDPROC = LRESULT (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);
using TIMERPROC = void (*)(HWND hwnd, UINT msg, UINT id, DWORD time);

// ---- Window styles ----------------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_TILED WS_OVERLAPPED
#define WS_ICONIC WS_MINIMIZE
#define WS_SIZEBOX WS_THICKFRAME
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD
#define WS_TILEDWINDOW WS_OVERLAPPEDWINDOW

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TRANSPARENT 0x00000020L

#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L

// ---- Class styles ---------------------------------------------------------------------------
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_KEYCVTWINDOW 0x0004
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOKEYCVT 0x0100
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_BYTEALIGNCLIENT 0x1000
#define CS_BYTEALIGNWINDOW 0x2000
#define CS_GLOBALCLASS 0x4000

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int16_t cbClsExtra;
    int16_t cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;  // a brush, or COLOR_xxx + 1
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct CREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int16_t cy;
    int16_t cx;
    int16_t y;
    int16_t x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[16];
};

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int16_t x, y, cx, cy;
    UINT flags;
};

#define CW_USEDEFAULT ((int16_t)0x8000)
#define HWND_DESKTOP ((HWND)0)
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)0xFFFF)
#define HWND_NOTOPMOST ((HWND)0xFFFE)
#define HWND_BROADCAST ((HWND)0xFFFF)

// ---- Messages ---------------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_QUERYOPEN 0x0013
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_CTLCOLOR 0x0019
#define WM_WININICHANGE 0x001A
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_CHILDACTIVATE 0x0022
#define WM_GETMINMAXINFO 0x0024
#define WM_PAINTICON 0x0026
#define WM_ICONERASEBKGND 0x0027
#define WM_NEXTDLGCTL 0x0028
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYDRAGICON 0x0037
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_GETDLGCODE 0x0087
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_NCRBUTTONUP 0x00A5
#define WM_NCRBUTTONDBLCLK 0x00A6
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DEADCHAR 0x0103
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_SYSDEADCHAR 0x0107
#define WM_KEYLAST 0x0108
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_MENUCHAR 0x0120
#define WM_ENTERIDLE 0x0121
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSELAST 0x0209
#define WM_PARENTNOTIFY 0x0210
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
#define WM_MDICREATE 0x0220
#define WM_DROPFILES 0x0233
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_UNDO 0x0304
#define WM_RENDERFORMAT 0x0305
#define WM_RENDERALLFORMATS 0x0306
#define WM_DESTROYCLIPBOARD 0x0307
#define WM_DRAWCLIPBOARD 0x0308
#define WM_PAINTCLIPBOARD 0x0309
#define WM_CHANGECBCHAIN 0x030D
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTEISCHANGING 0x0310
#define WM_PALETTECHANGED 0x0311
#define WM_USER 0x0400

// WM_SIZE
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define SIZENORMAL SIZE_RESTORED
#define SIZEICONIC SIZE_MINIMIZED
#define SIZEFULLSCREEN SIZE_MAXIMIZED
// WM_ACTIVATE
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
// WM_MOUSEACTIVATE results
#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3

// WM_SYSCOMMAND
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_NEXTWINDOW 0xF040
#define SC_PREVWINDOW 0xF050
#define SC_CLOSE 0xF060
#define SC_VSCROLL 0xF070
#define SC_HSCROLL 0xF080
#define SC_MOUSEMENU 0xF090
#define SC_KEYMENU 0xF100
#define SC_ARRANGE 0xF110
#define SC_RESTORE 0xF120
#define SC_TASKLIST 0xF130
#define SC_ICON SC_MINIMIZE
#define SC_ZOOM SC_MAXIMIZE

// WM_NCHITTEST results
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTSIZE 4
#define HTGROWBOX HTSIZE
#define HTMENU 5
#define HTHSCROLL 6
#define HTVSCROLL 7
#define HTMINBUTTON 8
#define HTREDUCE HTMINBUTTON
#define HTMAXBUTTON 9
#define HTZOOM HTMAXBUTTON
#define HTLEFT 10
#define HTRIGHT 11
#define HTTOP 12
#define HTTOPLEFT 13
#define HTTOPRIGHT 14
#define HTBOTTOM 15
#define HTBOTTOMLEFT 16
#define HTBOTTOMRIGHT 17
#define HTBORDER 18

// Mouse key state (wParam of mouse messages)
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// PeekMessage
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// ---- Virtual keys -------------------------------------------------------------------------
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SELECT 0x29
#define VK_PRINT 0x2A
#define VK_EXECUTE 0x2B
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90

// ---- ShowWindow, SetWindowPos, GetWindow ------------------------------------------------------
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_DRAWFRAME SWP_FRAMECHANGED
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

#define GWL_WNDPROC (-4)
#define GWW_HINSTANCE (-6)
#define GWW_HWNDPARENT (-8)
#define GWW_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)

#define GCW_HBRBACKGROUND (-10)
#define GCW_HCURSOR (-12)
#define GCW_HICON (-14)
#define GCW_HMODULE (-16)
#define GCW_CBWNDEXTRA (-18)
#define GCW_CBCLSEXTRA (-20)
#define GCL_WNDPROC (-24)
#define GCW_STYLE (-26)

// ---- Painting ------------------------------------------------------------------------------------
#define RDW_INVALIDATE 0x0001
#define RDW_ERASE 0x0004
#define RDW_FRAME 0x0400
#define RDW_UPDATENOW 0x0100
#define RDW_ALLCHILDREN 0x0080

// ---- Menus ---------------------------------------------------------------------------------------
#define MF_INSERT 0x0000
#define MF_CHANGE 0x0080
#define MF_APPEND 0x0100
#define MF_DELETE 0x0200
#define MF_REMOVE 0x1000
#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_SEPARATOR 0x0800
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_UNCHECKED 0x0000
#define MF_CHECKED 0x0008
#define MF_USECHECKBITMAPS 0x0200
#define MF_STRING 0x0000
#define MF_BITMAP 0x0004
#define MF_OWNERDRAW 0x0100
#define MF_POPUP 0x0010
#define MF_MENUBARBREAK 0x0020
#define MF_MENUBREAK 0x0040
#define MF_UNHILITE 0x0000
#define MF_HILITE 0x0080
#define MF_SYSMENU 0x2000
#define MF_HELP 0x4000
#define MF_MOUSESELECT 0x8000
#define MF_END 0x0080

#define TPM_LEFTBUTTON 0x0000
#define TPM_RIGHTBUTTON 0x0002
#define TPM_LEFTALIGN 0x0000
#define TPM_CENTERALIGN 0x0004
#define TPM_RIGHTALIGN 0x0008

// ---- Scroll bars ---------------------------------------------------------------------------------
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3

#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8

// ---- System metrics and colours -------------------------------------------------------------------
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CYKANJIWINDOW 18
#define SM_MOUSEPRESENT 19
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_DEBUG 22
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXICONSPACING 38
#define SM_CYICONSPACING 39
#define SM_MENUDROPALIGNMENT 40
#define SM_CMETRICS 41

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_ENDCOLORS COLOR_BTNHIGHLIGHT

// ---- Cursors and icons ------------------------------------------------------------------------------
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_UPARROW MAKEINTRESOURCE(32516)
#define IDC_SIZE MAKEINTRESOURCE(32640)
#define IDC_ICON MAKEINTRESOURCE(32641)
#define IDC_SIZENWSE MAKEINTRESOURCE(32642)
#define IDC_SIZENESW MAKEINTRESOURCE(32643)
#define IDC_SIZEWE MAKEINTRESOURCE(32644)
#define IDC_SIZENS MAKEINTRESOURCE(32645)

#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_ASTERISK MAKEINTRESOURCE(32516)

// ---- SystemParametersInfo, WinHelp ------------------------------------------------------------------
#define SPI_GETBEEP 1
#define SPI_SETBEEP 2
#define SPI_GETBORDER 5
#define SPI_SETBORDER 6
#define SPI_SETDESKWALLPAPER 20
#define SPI_SETDESKPATTERN 21
#define SPI_GETKEYBOARDSPEED 10
#define SPI_GETKEYBOARDDELAY 22
#define SPI_ICONHORIZONTALSPACING 13
#define SPI_ICONVERTICALSPACING 24
#define SPI_GETICONTITLEWRAP 25
#define SPI_SETDOUBLECLICKTIME 32
#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDWININICHANGE 0x0002

#define HELP_CONTEXT 0x0001
#define HELP_QUIT 0x0002
#define HELP_INDEX 0x0003
#define HELP_CONTENTS 0x0003
#define HELP_HELPONHELP 0x0004
#define HELP_SETINDEX 0x0005
#define HELP_SETCONTENTS 0x0005
#define HELP_CONTEXTPOPUP 0x0008
#define HELP_KEY 0x0101

// ---- Functions: window classes and windows ------------------------------------------------------
BOOL RegisterClass(const WNDCLASS* wc);
BOOL UnregisterClass(LPCSTR name, HINSTANCE inst);
BOOL GetClassInfo(HINSTANCE inst, LPCSTR name, WNDCLASS* out);
int16_t GetClassName(HWND hwnd, LPSTR out, int16_t size);
WORD GetClassWord(HWND hwnd, int16_t index);
WORD SetClassWord(HWND hwnd, int16_t index, WORD value);
LONG GetClassLong(HWND hwnd, int16_t index);
LONG SetClassLong(HWND hwnd, int16_t index, LONG value);

HWND CreateWindow(LPCSTR cls, LPCSTR title, DWORD style, int16_t x, int16_t y, int16_t w, int16_t h, HWND parent,
                  HMENU menu, HINSTANCE inst, LPVOID param);
HWND CreateWindowEx(DWORD ex_style, LPCSTR cls, LPCSTR title, DWORD style, int16_t x, int16_t y, int16_t w, int16_t h,
                    HWND parent, HMENU menu, HINSTANCE inst, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // the previous state: TRUE when it was disabled
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
BOOL ShowWindow(HWND hwnd, int16_t cmd);  // TRUE when it was visible before
BOOL MoveWindow(HWND hwnd, int16_t x, int16_t y, int16_t w, int16_t h, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND after, int16_t x, int16_t y, int16_t w, int16_t h, UINT flags);
void GetWindowRect(HWND hwnd, RECT* r);
void GetClientRect(HWND hwnd, RECT* r);
void ClientToScreen(HWND hwnd, POINT* p);
void ScreenToClient(HWND hwnd, POINT* p);
void MapWindowPoints(HWND from, HWND to, POINT* pts, UINT count);
void AdjustWindowRect(RECT* r, DWORD style, BOOL menu);
void AdjustWindowRectEx(RECT* r, DWORD style, BOOL menu, DWORD ex_style);
HWND WindowFromPoint(POINT p);
HWND ChildWindowFromPoint(HWND parent, POINT p);
HWND FindWindow(LPCSTR cls, LPCSTR title);
BOOL BringWindowToTop(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND child, HWND parent);
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetTopWindow(HWND hwnd);
HWND GetNextWindow(HWND hwnd, UINT cmd);
HWND GetDesktopWindow();
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
void SetWindowText(HWND hwnd, LPCSTR text);
int16_t GetWindowText(HWND hwnd, LPSTR out, int16_t size);
int16_t GetWindowTextLength(HWND hwnd);
LONG GetWindowLong(HWND hwnd, int16_t index);
LONG SetWindowLong(HWND hwnd, int16_t index, LONG value);
WORD GetWindowWord(HWND hwnd, int16_t index);
WORD SetWindowWord(HWND hwnd, int16_t index, WORD value);
BOOL SetProp(HWND hwnd, LPCSTR name, HANDLE data);
HANDLE GetProp(HWND hwnd, LPCSTR name);
HANDLE RemoveProp(HWND hwnd, LPCSTR name);
int16_t GetDlgCtrlID(HWND hwnd);
HWND GetDlgItem(HWND dialog, int16_t id);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
HWND GetFocus();
HWND SetFocus(HWND hwnd);
HWND GetCapture();
HWND SetCapture(HWND hwnd);
void ReleaseCapture();
HWND GetSysModalWindow();
BOOL CloseWindow(HWND hwnd);  // minimizes it, as in Windows 3.1
BOOL OpenIcon(HWND hwnd);
UINT ArrangeIconicWindows(HWND parent);

// ---- Functions: messages --------------------------------------------------------------------------------
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostAppMessage(HANDLE task, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int16_t code);
BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last);
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void WaitMessage();
DWORD GetMessagePos();
LONG GetMessageTime();
BOOL InSendMessage();
int16_t GetKeyState(int16_t vk);
int16_t GetAsyncKeyState(int16_t vk);
UINT GetDoubleClickTime();
void SetDoubleClickTime(UINT ms);
UINT GetCaretBlinkTime();  // half a blink: how long a caret or a focused thumb shows, then hides
void SetCaretBlinkTime(UINT ms);
DWORD GetTickCount();
DWORD GetCurrentTime();
UINT SetTimer(HWND hwnd, UINT id, UINT ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT id);
void MessageBeep(UINT type);
UINT RegisterWindowMessage(LPCSTR name);

// ---- Functions: painting ----------------------------------------------------------------------------------
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
void InvalidateRect(HWND hwnd, const RECT* r, BOOL erase);
void ValidateRect(HWND hwnd, const RECT* r);
void InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
void ValidateRgn(HWND hwnd, HRGN rgn);
BOOL GetUpdateRect(HWND hwnd, RECT* r, BOOL erase);
void UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* r, HRGN rgn, UINT flags);
void ScrollWindow(HWND hwnd, int16_t dx, int16_t dy, const RECT* scroll, const RECT* clip);
BOOL LockWindowUpdate(HWND hwnd);

// ---- Functions: menus --------------------------------------------------------------------------------------
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
HMENU LoadMenu(HINSTANCE inst, LPCSTR name);
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU menu);
void DrawMenuBar(HWND hwnd);
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
HMENU GetSubMenu(HMENU menu, int16_t pos);
int16_t GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int16_t pos);  // 0xFFFF for a popup
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int16_t GetMenuString(HMENU menu, UINT item, LPSTR out, int16_t size, UINT flags);
BOOL AppendMenu(HMENU menu, UINT flags, UINT id_or_popup, LPCSTR text);
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT id_or_popup, LPCSTR text);
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT id_or_popup, LPCSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);  // previous state, or -1
BOOL CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL HiliteMenuItem(HWND hwnd, HMENU menu, UINT item, UINT flags);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int16_t x, int16_t y, int16_t reserved, HWND owner, const RECT* r);

// ---- Functions: scroll bars ---------------------------------------------------------------------------------
int16_t SetScrollPos(HWND hwnd, int16_t bar, int16_t pos, BOOL redraw);
int16_t GetScrollPos(HWND hwnd, int16_t bar);
void SetScrollRange(HWND hwnd, int16_t bar, int16_t min, int16_t max, BOOL redraw);
void GetScrollRange(HWND hwnd, int16_t bar, int16_t* min, int16_t* max);
void ShowScrollBar(HWND hwnd, int16_t bar, BOOL show);

// ---- Functions: the desktop, metrics, cursors, icons, resources ------------------------------------------------
int16_t GetSystemMetrics(int16_t index);
COLORREF GetSysColor(int16_t index);
void SetSysColors(int16_t count, const int16_t* indexes, const COLORREF* colors);
BOOL SystemParametersInfo(UINT action, UINT uparam, void* vparam, UINT winini);
HCURSOR LoadCursor(HINSTANCE inst, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
int16_t ShowCursor(BOOL show);
void GetCursorPos(POINT* p);
void SetCursorPos(int16_t x, int16_t y);
HICON LoadIcon(HINSTANCE inst, LPCSTR name);
BOOL DrawIcon(HDC hdc, int16_t x, int16_t y, HICON icon);
BOOL DestroyIcon(HICON icon);
int16_t LoadString(HINSTANCE inst, UINT id, LPSTR out, int16_t size);
BOOL WinHelp(HWND owner, LPCSTR file, UINT command, DWORD data);

// ---- Rectangles -------------------------------------------------------------------------------------------------
void SetRect(RECT* r, int16_t left, int16_t top, int16_t right, int16_t bottom);
void SetRectEmpty(RECT* r);
void CopyRect(RECT* dst, const RECT* src);
void InflateRect(RECT* r, int16_t dx, int16_t dy);
void OffsetRect(RECT* r, int16_t dx, int16_t dy);
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL SubtractRect(RECT* out, const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* r, POINT p);
BOOL IsRectEmpty(const RECT* r);
BOOL EqualRect(const RECT* a, const RECT* b);
void DrawFocusRect(HDC hdc, const RECT* r);

// ---- Platform extensions (not in Windows 3.1) ---------------------------------------------------------------------
namespace user {

// Pointers in lParam. LPARAM is 32 bits here and pointers are 64, so a
// message that carries a pointer (WM_CREATE's CREATESTRUCT, WM_SETTEXT,
// WM_GETMINMAXINFO, control messages with strings) carries a cookie from
// pointer_lparam; lparam_pointer gives the pointer back. Cookies stay valid for
// the next 65536 pointer messages; 0 stands for the null pointer.
LPARAM pointer_lparam(const void* p);
void* lparam_pointer(LPARAM lParam);

// The window procedure itself (GWL_WNDPROC gives a 32-bit cookie of it).
WNDPROC get_window_proc(HWND hwnd);
WNDPROC set_window_proc(HWND hwnd, WNDPROC proc);  // the previous one
// One pointer a class library may keep with each window (its window object).
void set_window_object(HWND hwnd, void* object);
void* window_object(HWND hwnd);
// The height of a top-level window's menu bar as it is laid out now: more
// than SM_CYMENU when a narrow window wraps it onto further lines; 0 without one.
int16_t menu_bar_height(HWND hwnd);

// Resources compiled into the program by the resource compiler. Names are
// upper case or "#id"; an entry with a null type ends each table.
enum class ResourceType : uint8_t { End = 0, Menu, Dialog, StringTable, Icon };
struct MenuItemTemplate {
    UINT flags;  // MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_CHECKED, MF_END (last of its level) ...
    UINT id;
    const char* text;  // items of a popup follow it
};
struct DialogItemTemplate {
    const char* class_name;  // "BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX" or a registered class
    const char* text;        // "#n" for an icon or number given by id
    int16_t id;
    DWORD style;
    int16_t x, y, cx, cy;  // dialog units
};
struct DialogTemplate {
    DWORD style;
    int16_t x, y, cx, cy;  // dialog units
    const char* caption;
    const char* menu;
    const char* class_name;
    int16_t font_size;  // 0: the system font
    const char* font_name;
    int16_t item_count;
    const DialogItemTemplate* items;
};
struct StringTemplate {
    UINT id;
    const char* text;
};
struct Resource {
    ResourceType type;
    const char* name;  // "NAME" (upper case) or "#123"
    const void* data;  // MenuItemTemplate[], DialogTemplate, StringTemplate[], icon file bytes
    uint32_t size;     // items, or bytes of an icon file
};
// Adds a program's table (the resource compiler's output calls it at start-up).
void register_resources(const Resource* table);
// The resource of that type and name (a MAKEINTRESOURCE id or a name, any case).
const Resource* find_resource(ResourceType type, LPCSTR name);
const DialogTemplate* find_dialog(LPCSTR name);

// Chooses command `id` of the menu bar (or the system menu) of a top-level
// window as a user would: WM_INITMENU, WM_INITMENUPOPUP for each popup on the
// way to the item, then WM_COMMAND (WM_SYSCOMMAND) is posted if the item is
// enabled. 1: chosen, 0: the item is grey, -1: no such item.
int menu_command(HWND hwnd, bool system, UINT id);

// Builds a menu from a template (LoadMenu's core).
HMENU menu_from_template(const MenuItemTemplate* items, uint32_t count);

// Messages seen by window procedures (tests check sequences): called before
// each window procedure call, for sent and dispatched messages alike.
using MessageSpy = void (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void set_message_spy(MessageSpy spy);

// The version GetVersion reports: 3.10, or 3.0 when $VELMORAN_WINVER is "3.0"
// or set_windows_version(3, 0) was called (lets the refusal of 3.0 be tried).
void set_windows_version(int major, int minor);

// Destroys every window, class, menu, timer and queued message, and forgets
// the desktop's state: a fresh session (tests, the end of a program).
void reset();

// The single-instance rule. The first program to claim `name` holds a
// per-user lock in the runtime directory ($XDG_RUNTIME_DIR, else a private
// directory under /tmp) and answers later instances: their FindWindow reaches
// its top-level windows, and BringWindowToTop on such a window raises it and
// the host window. Returns true when another instance already runs.
bool claim_instance(const char* name);
void release_instance();
// A later instance hands Linux paths (relative ones from its own directory)
// to the running instance, which opens them as if dropped on its window
// that takes files and raises the host window. False when no running
// instance took them.
bool open_in_running_instance(const std::vector<std::string>& linux_paths);

// Desktop state, for hosts and tests.
struct WindowInfo {
    HWND hwnd;
    char title[128];
    char class_name[64];
    RECT rect;  // screen
    int16_t client_w, client_h;
    bool iconic, visible;
};
// Top-level windows and icons, top of the z-order first (visible ones).
int16_t list_windows(WindowInfo* out, int16_t max);
// The top-level window with exactly this title ("*": the active window), or 0.
HWND find_top_level(const char* title);
// A window's title as the window manager keeps it (no WM_GETTEXT is sent);
// empty for no window.
std::string window_title(HWND hwnd);
// The title of the topic the help window (WinHelp) shows; empty when it is
// not open.
std::string help_topic();
// Brings the screen up to date: pending paints done and composed.
void flush_screen();
// Reads an uncompressed BMP file (1, 4, 8 or 24 bits) into a packed DIB with
// a full colour table, as the desktop reads its wallpaper; false for anything
// else.
bool load_bmp_file(const std::string& linux_path, std::vector<uint8_t>* dib);
// A picture read back from the desktop: 0x00RRGGBB, rows top-down.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
// What a window's client area shows in its top-level window's own surface
// (windows over it on the screen do not hide it), the screen brought up to
// date first. False when the window or its surface is gone.
bool client_pixels(HWND hwnd, RgbImage* out);
// The cursor image to draw at the pointer (hosts draw it over the desktop):
// 32 x 32, an AND mask and an XOR colour per pixel; false when hidden.
struct CursorImage {
    int16_t hot_x, hot_y;
    uint8_t and_mask[32 * 32];  // 1: keep the screen pixel
    uint32_t xor_rgb[32 * 32];  // 0x00RRGGBB
};
bool current_cursor(CursorImage* out);
// An icon's pixels, in the cursor's form (for the host window's own icon).
bool icon_image(HICON icon, CursorImage* out);
// Milliseconds until the next timer is due (0 when one is due now), -1
// without timers: how long a host may wait for input.
int32_t ms_to_next_timer();
// A monotonically increasing count of screen changes, so hosts present only when needed.
uint32_t screen_serial();

// Input from a host, in screen pixels. Buttons: 0 left, 1 right, 2 middle.
void input_mouse_move(int16_t x, int16_t y);
void input_mouse_button(int16_t x, int16_t y, int button, bool down);
void input_key(UINT vk, bool down);
void input_char(char c);
// Ends the session as Windows' exit would: WM_QUERYENDSESSION and
// WM_ENDSESSION to every top-level window, then the program is asked to close.
void input_end_session();

// An action a script queued for the next modal dialog: set a control's text,
// move a scroll bar, press a button, or log a control's text (and an edit's
// selection and focus) as a `dialog-text` line.
struct DialogAction {
    enum Kind { Set, Scroll, Press, Text } kind = Press;
    int id = 0;
    std::string text;
    int pos = 0;
};
// A script's answer for a common file dialog: the name typed and the filter
// chosen, or `cancel`.
struct FileAnswer {
    bool cancel = false;
    std::string name;
    int filter_index = 1;
};

// The host behind the desktop. The window manager calls it to wait for
// input and to learn of modal states; null: a desktop with no host (tests
// that drive the window manager directly).
struct Host {
    virtual ~Host() = default;
    // Feeds pending input to the input_* functions; waits for some when
    // `wait` (the application has nothing else to do).
    virtual void pump(bool wait) = 0;
    // A message box is up: the host may answer it (headless) by returning
    // an id, or return 0 to let the user answer.
    virtual int16_t answer_message_box(HWND box, LPCSTR text, LPCSTR caption, UINT type) = 0;
    // The window manager logs what a person would see that is not pixels.
    virtual void log(const char* line) = 0;
    // The screen changed (serial moved); a host may present it.
    virtual void screen_changed() {}
    // The program asked that this window come to the top (BringWindowToTop
    // from another instance): raise the host window.
    virtual void raise() {}
    // True while a script drives the desktop: modal dialogs and common
    // dialogs then take their answers from the host instead of a person.
    virtual bool scripted() const { return false; }
    // The actions queued for the next modal dialog, all of them at once (the
    // dialog takes them when it is shown).
    virtual std::vector<DialogAction> take_dialog_actions() { return {}; }
    // The next queued answer for a common file dialog; false when none is
    // queued (the dialog then cancels).
    virtual bool next_file_answer(FileAnswer*) { return false; }
};
void set_host(Host* host);
Host* host();
// Writes one log line through the host (no-op without one).
void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The text of a log line field: "TEXT" with \" and \\ escaped.
std::string quoted(const char* text);

}  // namespace user

// Dialogs and controls (the dialog manager and the standard controls).
#include "user_dialogs.h"
#pragma GCC visibility pop
