// The Print Setup dialog: the printers installed in WIN.INI with their
// ports, the default one marked, and the driver's own set-up (orientation and
// the printer's paper sizes); PD_RETURNDEFAULT answers the default printer
// without a dialog. And the Print To File dialog, which asks for the file of
// a document printed on "FILE:".
#include <algorithm>
#include <cstring>

#include "commdlg.h"

namespace {

// Lets the user choose a printer and its settings and returns them in the caller's PRINTDLG, and
// asks for a file name when a document is printed to a file. PrintDlg() gathers the printers,
// starts from the caller's handles and runs the setup dialog, from which the driver's dialog can
// be opened. These two share one SetupState on PrintDlg()'s stack, reached through g_setup, so a
// cancel simply drops the changes. The caller's handles are replaced after an accepted choice,
// never before. The file prompt is registered with gdi during static initialisation.
enum : int16_t {
    kRadDefault = 1056,
    kRadSpecific = 1057,
    kStcDefault = 1088,
    kCmbPrinters = 1136,
    kPshSetup = 1024,
    // The added 100 keeps these ids apart from the printer radio buttons above, whose numbers they
    // would otherwise repeat.
    kRadPortrait = 1056 + 100,
    kRadLandscape = 1057 + 100,
    kCmbPaper = 1137,
};

// Removes spaces alone; tabs stay.
std::string trim(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Empty pieces are kept, so each field keeps its position: "a,,b" gives three entries. Empty input
// gives one empty entry, so the result has at least one element.
std::vector<std::string> split_commas(const std::string& s) {
    std::vector<std::string> v;
    size_t a = 0;
    for (;;) {
        size_t b = s.find(',', a);
        v.push_back(trim(s.substr(a, b == std::string::npos ? std::string::npos : b - a)));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    return v;
}

// What both setup dialogs work on. chosen is an index into printers, and dm holds the settings for
// that printer, so a change of chosen must also renew dm.
struct SetupState {
    std::vector<commdlg::PrinterEntry> printers;
    int chosen = 0;
    DEVMODE dm{};
    std::vector<gdi::PrinterPaper> papers;  // of the chosen printer, while its driver's set-up runs
    size_t default_paper = 0;
};
// Valid only while PrintDlg() shows its dialog; the dialog procedures use it without a test on
// each message.
SetupState* g_setup = nullptr;

std::string label(const commdlg::PrinterEntry& p) { return p.device + " on " + p.port; }

// Where a dialog stands and how large it is, in dialog units.
struct Place {
    int16_t x, y, cx, cy;
};

// Runs one of this file's modal dialogs.
template <size_t N>
int16_t run_dialog(const char* caption, Place place, const user::DialogItemTemplate (&items)[N], HWND owner,
                   DLGPROC proc) {
    // The item count comes from the array's type, so adding a control to a template needs no
    // change here.
    user::DialogTemplate t{};
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.x = place.x;
    t.y = place.y;
    t.cx = place.cx;
    t.cy = place.cy;
    t.caption = caption;
    t.item_count = int16_t(N);
    t.items = items;
    return DialogBoxIndirectParam(0, &t, owner, proc, 0);
}

// ---- The driver's set-up dialog ------------------------------------------------------------

const user::DialogItemTemplate kDriverItems[] = {
    {"BUTTON", "Orientation", -1, BS_GROUPBOX | WS_VISIBLE, 6, 4, 100, 40},
    {"BUTTON", "&Portrait", kRadPortrait, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 12, 16, 80, 12},
    {"BUTTON", "&Landscape", kRadLandscape, BS_AUTORADIOBUTTON | WS_VISIBLE, 12, 28, 80, 12},
    {"STATIC", "Paper Si&ze:", -1, SS_LEFT | WS_VISIBLE, 6, 50, 60, 9},
    {"COMBOBOX", "", kCmbPaper, CBS_DROPDOWNLIST | WS_BORDER | WS_TABSTOP | WS_VISIBLE | WS_GROUP, 6, 60, 110, 50},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 124, 6, 50, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 124, 24, 50, 14},
};

BOOL driver_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    SetupState& s = *g_setup;
    if (msg == WM_INITDIALOG) {
        // Any orientation other than landscape is shown as portrait.
        CheckDlgButton(dlg, s.dm.dmOrientation == DMORIENT_LANDSCAPE ? kRadLandscape : kRadPortrait, 1);
        HWND c = GetDlgItem(dlg, kCmbPaper);
        for (const gdi::PrinterPaper& p : s.papers)
            SendMessage(c, CB_ADDSTRING, 0, user::pointer_lparam(p.name.c_str()));
        // The combo box is filled in the order of s.papers and does not sort, so its index is also
        // an index into that list.
        SendMessage(c, CB_SETCURSEL, WPARAM(gdi::chosen_paper(s.papers, &s.dm, s.default_paper)), 0);
        return TRUE;
    }
    if (msg == WM_COMMAND && (wp == IDOK || wp == IDCANCEL)) {
        if (wp == IDOK) {
            s.dm.dmOrientation = IsDlgButtonChecked(dlg, kRadLandscape) ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
            int i = int(SendDlgItemMessage(dlg, kCmbPaper, CB_GETCURSEL, 0, 0));
            // With nothing selected the index is -1, and the paper already in dm stays.
            if (i >= 0 && size_t(i) < s.papers.size()) commdlg::set_devmode_paper(&s.dm, s.papers[size_t(i)]);
            // dmFields tells the reader of a DEVMODE which members count, so the orientation must
            // be flagged along with its value.
            s.dm.dmFields |= DM_ORIENTATION;
        }
        EndDialog(dlg, int16_t(wp));
        return TRUE;
    }
    return FALSE;
}

// Loads the chosen printer's papers, then runs the driver's dialog on s.dm. The result needs no
// test, since driver_proc() changes the settings on OK alone.
void driver_setup(HWND owner) {
    SetupState& s = *g_setup;
    std::string caption = s.printers.empty() ? std::string("Printer") : s.printers[size_t(s.chosen)].device;
    s.papers =
        gdi::printer_papers(s.printers.empty() ? "" : s.printers[size_t(s.chosen)].port.c_str(), &s.default_paper);
    run_dialog(caption.c_str(), {40, 30, 182, 80}, kDriverItems, owner, driver_proc);
}

// ---- The Print Setup dialog ----------------------------------------------------------------

const user::DialogItemTemplate kSetupItems[] = {
    {"BUTTON", "Printer", -1, BS_GROUPBOX | WS_VISIBLE, 6, 4, 196, 66},
    {"BUTTON", "&Default Printer", kRadDefault, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 12, 14, 120,
     12},
    {"STATIC", "", kStcDefault, SS_LEFTNOWORDWRAP | SS_NOPREFIX | WS_VISIBLE, 24, 26, 176, 9},
    {"BUTTON", "Specific &Printer:", kRadSpecific, BS_AUTORADIOBUTTON | WS_VISIBLE, 12, 38, 120, 12},
    {"COMBOBOX", "", kCmbPrinters, CBS_DROPDOWNLIST | WS_BORDER | WS_TABSTOP | WS_VISIBLE | WS_GROUP, 24, 51, 170, 60},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 210, 6, 50, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 210, 24, 50, 14},
    {"BUTTON", "&Setup...", kPshSetup, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 210, 42, 50, 14},
};

// The printer the controls stand for right now. The default button stands for the first entry
// marked as default, or entry 0 if none is; otherwise the combo box decides, with no selection
// taken as 0.
int chosen_in(HWND dlg) {
    SetupState& s = *g_setup;
    if (IsDlgButtonChecked(dlg, kRadDefault)) {
        for (size_t i = 0; i < s.printers.size(); ++i)
            if (s.printers[i].is_default) return int(i);
        return 0;
    }
    return std::max(0, int(SendDlgItemMessage(dlg, kCmbPrinters, CB_GETCURSEL, 0, 0)));
}

BOOL setup_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    SetupState& s = *g_setup;
    if (msg == WM_INITDIALOG) {
        HWND c = GetDlgItem(dlg, kCmbPrinters);
        std::string def = "(none)";
        for (const auto& p : s.printers) {
            SendMessage(c, CB_ADDSTRING, 0, user::pointer_lparam(label(p).c_str()));
            if (p.is_default) def = "(currently " + label(p) + ")";
        }
        SetDlgItemText(dlg, kStcDefault, def.c_str());
        SendMessage(c, CB_SETCURSEL, WPARAM(s.chosen), 0);
        // The radio buttons follow the starting choice: a printer taken over from the caller's
        // handles selects "Specific Printer" unless it is the default one.
        bool is_def = !s.printers.empty() && s.printers[size_t(s.chosen)].is_default;
        CheckDlgButton(dlg, is_def ? kRadDefault : kRadSpecific, 1);
        return TRUE;
    }
    if (msg != WM_COMMAND) return FALSE;
    int16_t id = int16_t(wp);
    WORD code = HIWORD(DWORD(lp));
    if (id == kCmbPrinters && code == CBN_SELCHANGE) {
        // Picking from the list implies a specific printer. The buttons must be switched before
        // chosen_in() is called, because it looks at them first and would still answer the default
        // printer.
        CheckDlgButton(dlg, kRadDefault, 0);
        CheckDlgButton(dlg, kRadSpecific, 1);
        int now = chosen_in(dlg);
        // The settings are renewed only for a different printer; picking the same one again keeps
        // what the driver's dialog has set.
        if (now != s.chosen) {
            s.chosen = now;
            commdlg::default_devmode(&s.dm, s.printers[size_t(now)].device.c_str(),
                                     s.printers[size_t(now)].port.c_str());
        }
        return TRUE;
    }
    // Switching between the two buttons can change the printer without touching the combo box, so
    // the settings are renewed here too.
    if (id == kRadDefault || id == kRadSpecific) {
        int now = chosen_in(dlg);
        if (now != s.chosen && !s.printers.empty()) {
            s.chosen = now;
            commdlg::default_devmode(&s.dm, s.printers[size_t(now)].device.c_str(),
                                     s.printers[size_t(now)].port.c_str());
        }
        return TRUE;
    }
    if (id == kPshSetup) {
        s.chosen = chosen_in(dlg);
        driver_setup(dlg);
        return TRUE;
    }
    if (id == IDOK || id == IDCANCEL) {
        if (id == IDOK) s.chosen = chosen_in(dlg);
        // On Cancel s.chosen and s.dm may already have changed, which does no harm: PrintDlg()
        // returns without using them.
        EndDialog(dlg, id);
        return TRUE;
    }
    return FALSE;
}

// ---- The Print To File dialog --------------------------------------------------------------

enum : int16_t { kEdtOutputFile = 1152 };

const user::DialogItemTemplate kPrintFileItems[] = {
    {"STATIC", "Output File Name:", -1, SS_LEFT | WS_VISIBLE, 6, 8, 120, 9},
    {"EDIT", "", kEdtOutputFile, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 6, 20, 120, 12},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 134, 6, 50, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 134, 24, 50, 14},
};

// Points at the string that print_to_file_name() waits on, while its dialog is shown.
std::string* g_print_file = nullptr;

BOOL print_file_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    // Other messages are left to the dialog manager's default handling.
    if (msg != WM_COMMAND || (wp != IDOK && wp != IDCANCEL)) return FALSE;
    if (wp == IDOK) {
        char buf[260] = "";
        GetDlgItemText(dlg, kEdtOutputFile, buf, sizeof buf);
        std::string name = trim(buf);
        // OK with no name does nothing, as in Windows.
        if (name.empty()) return TRUE;
        *g_print_file = name;
    }
    EndDialog(dlg, int16_t(wp));
    return TRUE;
}

}  // namespace

namespace commdlg {

// Documents printed on "FILE:" ask for their file through this box.
[[maybe_unused]] const bool kPrintFilePromptInstalled = (gdi::set_print_file_prompt(print_to_file_name), true);

// Asks for the output file. On a cancel it returns false and leaves *name untouched, because the
// dialog writes to a local string first.
bool print_to_file_name(std::string* name) {
    std::string typed;
    std::string* outer = g_print_file;
    g_print_file = &typed;
    const int16_t r =
        run_dialog("Print To File", {40, 40, 190, 42}, kPrintFileItems, GetActiveWindow(), print_file_proc);
    // Restored before the local string goes out of scope, so the global never points at a dead
    // one.
    g_print_file = outer;
    if (r != IDOK || typed.empty()) return false;
    *name = typed;
    return true;
}

// Packs the three names behind a DEVNAMES header in one movable block. The caller owns the handle;
// 0 means that memory ran out.
HGLOBAL make_devnames(const PrinterEntry& p) {
    // The 3 is for the closing zeros of the three strings.
    DWORD size = DWORD(sizeof(DEVNAMES) + p.driver.size() + p.device.size() + p.port.size() + 3);
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* dn = static_cast<DEVNAMES*>(g ? GlobalLock(g) : nullptr);
    if (!dn) {
        if (g) GlobalFree(g);
        return 0;
    }
    char* base = reinterpret_cast<char*>(dn);
    WORD at = sizeof(DEVNAMES);
    dn->wDriverOffset = at;
    strcpy(base + at, p.driver.c_str());
    // Offsets are in bytes from the start of the block. A driver name of 5 characters takes 6
    // bytes with its zero, so the device name starts 6 bytes after it.
    at = WORD(at + p.driver.size() + 1);
    dn->wDeviceOffset = at;
    strcpy(base + at, p.device.c_str());
    at = WORD(at + p.device.size() + 1);
    dn->wOutputOffset = at;
    strcpy(base + at, p.port.c_str());
    dn->wDefault = p.is_default ? DN_DEFAULTPRN : 0;
    GlobalUnlock(g);
    return g;
}

// Copies the settings into a movable block that the caller must free, or returns 0 when it can't
// be allocated or locked.
HGLOBAL make_devmode(const DEVMODE& dm) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DEVMODE));
    void* p = g ? GlobalLock(g) : nullptr;
    if (!p) {
        if (g) GlobalFree(g);
        return 0;
    }
    memcpy(p, &dm, sizeof dm);
    // Unlocked before it is handed over, as the receiver locks the handle itself.
    GlobalUnlock(g);
    return g;
}

void set_devmode_paper(DEVMODE* dm, const gdi::PrinterPaper& paper) {
    dm->dmPaperSize = paper.code;
    // In tenths of a millimetre.
    dm->dmPaperWidth = int16_t((paper.width + 5) / 10);
    // Adding 5 before the division rounds to the nearest unit: 27944 gives 2794, 27945 gives 2795.
    dm->dmPaperLength = int16_t((paper.length + 5) / 10);
    // The flags are added to those already there, so an orientation set earlier stays valid.
    dm->dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
}

void default_devmode(DEVMODE* dm, LPCSTR device, LPCSTR port) {
    *dm = DEVMODE{};
    // The structure has just been zeroed and at most CCHDEVICENAME - 1 characters are copied, so a
    // long name is cut but still ends in a zero.
    if (device) strncpy(dm->dmDeviceName, device, CCHDEVICENAME - 1);
    dm->dmSpecVersion = 0x30A;
    dm->dmDriverVersion = 0x300;
    dm->dmSize = sizeof(DEVMODE);
    // A plain assignment, so it must come before set_devmode_paper(), which adds the paper flags;
    // the other way round they would be lost.
    dm->dmFields = DM_ORIENTATION;
    dm->dmOrientation = DMORIENT_PORTRAIT;
    size_t def = 0;
    const std::vector<gdi::PrinterPaper> papers = gdi::printer_papers(port, &def);
    set_devmode_paper(dm, papers[def]);
    dm->dmCopies = 1;
    dm->dmScale = 100;
}

std::vector<PrinterEntry> installed_printers() {
    // Runs before the profile is read, so that the sections below are read after the installation
    // step.
    gdi::install_printers();
    std::vector<PrinterEntry> v;
    char keys[2048];
    // With no key given, GetProfileString() returns the names of all keys in the section, each
    // ending in a zero, with one more zero after the last.
    int16_t n = GetProfileString("devices", nullptr, "", keys, sizeof keys);
    char def[256];
    GetProfileString("windows", "device", "", def, sizeof def);
    // The default printer is stored as device, driver and port, separated by commas.
    std::vector<std::string> d = split_commas(def);
    for (int16_t i = 0; i < n && keys[i];) {
        std::string dev = keys + i;
        // Moves on to the next key right away, so the continue below can't loop on the same one.
        i = int16_t(i + dev.size() + 1);
        char val[256];
        GetProfileString("devices", dev.c_str(), "", val, sizeof val);
        std::vector<std::string> parts = split_commas(val);
        // An entry without a driver name is left out.
        if (parts.empty() || parts[0].empty()) continue;
        // One entry per port the printer is connected to.
        for (size_t k = 1; k < std::max<size_t>(parts.size(), 2); ++k) {
            PrinterEntry e;
            e.device = dev;
            e.driver = parts[0];
            // "DRV,LPT1:,FILE:" gives two entries, one per port. A value with no port at all still
            // gives one, on "FILE:".
            e.port = k < parts.size() ? parts[k] : "FILE:";
            // Device and port must both match, ignoring case, because one device can appear on
            // several ports. A default with fewer than three fields marks none.
            e.is_default = d.size() >= 3 && strcasecmp(d[0].c_str(), dev.c_str()) == 0 &&
                           strcasecmp(d[2].c_str(), e.port.c_str()) == 0;
            v.push_back(e);
        }
    }
    return v;
}

}  // namespace commdlg

// Returns FALSE for a null record, when no printer is installed, and when the dialog is cancelled
// or fails. In these cases the caller's record and handles are as they were.
BOOL PrintDlg(PRINTDLG* pd) {
    if (!pd) return FALSE;
    SetupState s;
    s.printers = commdlg::installed_printers();
    if (s.printers.empty()) return FALSE;
    s.chosen = 0;
    for (size_t i = 0; i < s.printers.size(); ++i)
        if (s.printers[i].is_default) s.chosen = int(i);
    // Start from the printer and settings the caller holds.
    if (pd->hDevNames) {
        if (auto* dn = static_cast<const DEVNAMES*>(GlobalLock(pd->hDevNames))) {
            const char* base = reinterpret_cast<const char*>(dn);
            // Both names must match an installed printer; if none does, for example because it was
            // removed, the default chosen above stays.
            for (size_t i = 0; i < s.printers.size(); ++i)
                if (strcasecmp(s.printers[i].device.c_str(), base + dn->wDeviceOffset) == 0 &&
                    strcasecmp(s.printers[i].port.c_str(), base + dn->wOutputOffset) == 0)
                    s.chosen = int(i);
            GlobalUnlock(pd->hDevNames);
        }
    }
    // Complete settings for the chosen printer, in case the caller has none that fit.
    commdlg::default_devmode(&s.dm, s.printers[size_t(s.chosen)].device.c_str(),
                             s.printers[size_t(s.chosen)].port.c_str());
    // A block smaller than a DEVMODE is ignored, since the copy below would read past its end.
    if (pd->hDevMode && GlobalSize(pd->hDevMode) >= sizeof(DEVMODE)) {
        if (const void* p = GlobalLock(pd->hDevMode)) {
            DEVMODE in;
            memcpy(&in, p, sizeof in);
            GlobalUnlock(pd->hDevMode);
            // Settings made for another printer are dropped, as its paper sizes may not exist on
            // this one.
            if (strncasecmp(in.dmDeviceName, s.printers[size_t(s.chosen)].device.c_str(), CCHDEVICENAME) == 0)
                s.dm = in;
        }
    }
    // With PD_RETURNDEFAULT no dialog appears, and the printer and settings found so far are
    // returned.
    if (!(pd->Flags & PD_RETURNDEFAULT)) {
        SetupState* outer = g_setup;
        g_setup = &s;
        int16_t r = run_dialog("Print Setup", {30, 23, 266, 76}, kSetupItems, pd->hwndOwner, setup_proc);
        g_setup = outer;
        // Leaves before the handles are freed, so after a cancel the caller can go on using them.
        if (r != IDOK) return FALSE;
    }
    // The old handles are invalid from here on. The caller must read the new ones from the record
    // and frees them in its turn.
    if (pd->hDevNames) GlobalFree(pd->hDevNames);
    if (pd->hDevMode) GlobalFree(pd->hDevMode);
    pd->hDevNames = commdlg::make_devnames(s.printers[size_t(s.chosen)]);
    pd->hDevMode = commdlg::make_devmode(s.dm);
    pd->hDC = 0;
    if (pd->Flags & (PD_RETURNDC | PD_RETURNIC)) {
        const auto& p = s.printers[size_t(s.chosen)];
        // When both flags are set, the full device context wins over the information context.
        pd->hDC = (pd->Flags & PD_RETURNDC) ? CreateDC(p.driver.c_str(), p.device.c_str(), p.port.c_str(), &s.dm)
                                            : CreateIC(p.driver.c_str(), p.device.c_str(), p.port.c_str(), &s.dm);
    }
    return TRUE;
}
