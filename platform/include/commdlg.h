// COMMDLG: the common Open and Save As dialogs and the Print Setup dialog.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <string>
#include <vector>

#include "user.h"

#define OFN_READONLY 0x00000001L
#define OFN_OVERWRITEPROMPT 0x00000002L
#define OFN_HIDEREADONLY 0x00000004L
#define OFN_NOCHANGEDIR 0x00000008L
#define OFN_SHOWHELP 0x00000010L
#define OFN_ENABLEHOOK 0x00000020L
#define OFN_ENABLETEMPLATE 0x00000040L
#define OFN_ENABLETEMPLATEHANDLE 0x00000080L
#define OFN_NOVALIDATE 0x00000100L
#define OFN_ALLOWMULTISELECT 0x00000200L
#define OFN_EXTENSIONDIFFERENT 0x00000400L
#define OFN_PATHMUSTEXIST 0x00000800L
#define OFN_FILEMUSTEXIST 0x00001000L
#define OFN_CREATEPROMPT 0x00002000L
#define OFN_SHAREAWARE 0x00004000L
#define OFN_NOREADONLYRETURN 0x00008000L
#define OFN_NOTESTFILECREATE 0x00010000L

struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of texts, each zero-terminated, ended by an empty text
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based; the chosen filter on return
    LPSTR lpstrFile;     // in: initial name; out: the full DOS path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;  // out: name and extension without the directory
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    UINT nFileOffset;
    UINT nFileExtension;
    LPCSTR lpstrDefExt;  // appended (with a dot) to a name typed without an extension
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
};

BOOL GetOpenFileName(OPENFILENAME* ofn);
BOOL GetSaveFileName(OPENFILENAME* ofn);
int16_t GetFileTitle(LPCSTR file, LPSTR title, UINT size);
DWORD CommDlgExtendedError();

#define CDERR_DIALOGFAILURE 0xFFFF
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_BUFFERTOOSMALL 0x3003
#define FNERR_INVALIDFILENAME 0x3002
#define PDERR_NODEFAULTPRN 0x1008
#define PDERR_PRINTERNOTFOUND 0x100B

// ---- Printing ------------------------------------------------------------------------------
#define PD_ALLPAGES 0x00000000L
#define PD_SELECTION 0x00000001L
#define PD_PAGENUMS 0x00000002L
#define PD_NOSELECTION 0x00000004L
#define PD_NOPAGENUMS 0x00000008L
#define PD_COLLATE 0x00000010L
#define PD_PRINTTOFILE 0x00000020L
#define PD_PRINTSETUP 0x00000040L
#define PD_NOWARNING 0x00000080L
#define PD_RETURNDC 0x00000100L
#define PD_RETURNIC 0x00000200L
#define PD_RETURNDEFAULT 0x00000400L
#define PD_SHOWHELP 0x00000800L
#define PD_USEDEVMODECOPIES 0x00040000L
#define PD_DISABLEPRINTTOFILE 0x00080000L
#define PD_HIDEPRINTTOFILE 0x00100000L

// The printer's names: offsets into this block of the driver, device and port.
struct DEVNAMES {
    WORD wDriverOffset;
    WORD wDeviceOffset;
    WORD wOutputOffset;
    WORD wDefault;  // DN_DEFAULTPRN when it names the default printer
};
#define DN_DEFAULTPRN 0x0001

struct PRINTDLG {
    DWORD lStructSize;
    HWND hwndOwner;
    HGLOBAL hDevMode;   // DEVMODE of the chosen printer (in and out)
    HGLOBAL hDevNames;  // DEVNAMES of the chosen printer (in and out)
    HDC hDC;
    DWORD Flags;
    UINT nFromPage, nToPage, nMinPage, nMaxPage, nCopies;
    HINSTANCE hInstance;
    LPARAM lCustData;
};

// With PD_PRINTSETUP: the Print Setup dialog (the printers of WIN.INI with
// their ports, the default marked, the driver's own setup of orientation and
// paper size). With PD_RETURNDEFAULT: the default printer, no dialog.
BOOL PrintDlg(PRINTDLG* pd);

namespace commdlg {
// The logic of the file dialogs, shared by the dialog and the scripted
// answers: the filter pattern of a 1-based index ("*.*" when there is none).
std::string filter_pattern(LPCSTR filters, DWORD index);
int filter_count(LPCSTR filters);
// Appends ".ext" when the name has no extension.
std::string with_default_extension(const std::string& name, LPCSTR def_ext);
// Windows 3.1's driver set-up of the printer `device` on `port`: the
// DEVMODE it starts from (portrait, the printer's default paper).
void default_devmode(DEVMODE* dm, LPCSTR device, LPCSTR port);
// Puts a paper's code and size into a DEVMODE.
void set_devmode_paper(DEVMODE* dm, const gdi::PrinterPaper& paper);
// The Print To File dialog ("Output File Name:", OK, Cancel): the name the
// user typed, or false when the dialog was cancelled.
bool print_to_file_name(std::string* name);
// The installed printers of WIN.INI: "Device,driver,port" triples.
struct PrinterEntry {
    std::string device, driver, port;
    bool is_default = false;
};
std::vector<PrinterEntry> installed_printers();
// A printer's names, and driver settings, in new global blocks as PrintDlg
// hands them over (0 when memory is short).
HGLOBAL make_devnames(const PrinterEntry& p);
HGLOBAL make_devmode(const DEVMODE& dm);
}  // namespace commdlg
#pragma GCC visibility pop
