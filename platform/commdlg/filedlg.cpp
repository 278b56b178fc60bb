// The Open and Save As dialogs in the Windows 3.1 layout: the file name edit
// over the file list, the current directory over the directories list,
// "List Files of Type" with the filters, the drives, OK and Cancel. The
// flags honoured: OFN_HIDEREADONLY, OFN_PATHMUSTEXIST, OFN_FILEMUSTEXIST
// (open dialogs only: a save dialog can always name a new file),
// OFN_OVERWRITEPROMPT, OFN_NOCHANGEDIR; the default extension, the filter
// index and the file title are returned, and the chosen directory becomes
// the current one. A scripted desktop answers from the script's `file` queue.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "commdlg.h"
#include "user_ownerdraw.h"

namespace {

// Shows the Open and Save As dialogs, or answers them from a script, and fills in the caller's
// record. Both entry points go through run(), which settles the filter and the starting directory;
// the scripted answer and the OK button then both end in accept(), which checks the name and
// writes the results. The process's current directory is the shared state: the lists are read from
// it, opening a folder changes it, and relative names resolve against it. g_rq hands the running
// request to the dialog procedure, so it must be set before the dialog is created. g_error is
// cleared at the start of each run and keeps the last failure for CommDlgExtendedError().
DWORD g_error = 0;

// Control ids of the Windows 3.1 file dialog.
enum : int16_t {
    kStcType = 1089,
    kStcDir = 1088,
    kStcName = 1090,
    kStcDrives = 1091,
    kStcDirs = -1,
    kEdtName = 1152,
    kLstFiles = 1120,
    kLstDirs = 1121,
    kCmbType = 1136,
    kCmbDrives = 1137,
    kPshHelp = 1038,
    kChkReadOnly = 1040,
};

// The cast to BYTE keeps characters above 127 from reaching toupper() as negative values, for
// which its behaviour is undefined.
std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(BYTE(c)));
    return s;
}

// stat() follows symbolic links, so a link to a directory counts as a directory; a path that can't
// be examined does not.
bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Anything that exists and is not a directory passes, devices and pipes included.
bool is_file(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Falls back to the root when getcwd() fails, for example because the directory was removed, so
// callers get an absolute path either way.
std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// Splits a filter such as "*.bmp; *.dib" at the semicolons into "*.bmp" and "*.dib". Surrounding
// spaces are trimmed and empty pieces dropped, so ";;" gives an empty list.
std::vector<std::string> split_patterns(const std::string& p) {
    std::vector<std::string> v;
    size_t a = 0;
    while (a <= p.size()) {
        size_t b = p.find(';', a);
        // The last piece has no semicolon and runs to the end; a then becomes size + 1, which ends
        // the loop.
        if (b == std::string::npos) b = p.size();
        std::string one = p.substr(a, b - a);
        while (!one.empty() && one.front() == ' ') one.erase(0, 1);
        while (!one.empty() && one.back() == ' ') one.pop_back();
        if (!one.empty()) v.push_back(one);
        a = b + 1;
    }
    return v;
}

// True if one of the patterns fits the name. An empty pattern list matches nothing.
bool matches(const std::string& dos_name, const std::string& patterns) {
    for (const std::string& p : split_patterns(patterns)) {
        // "*.*" matches names without an extension too, as in DOS.
        if (p == "*.*" || p == "*") return true;
        // Both sides are put in upper case, so "*.bmp" finds "Photo.BMP" although fnmatch() itself
        // tells case apart.
        if (fnmatch(upper(p).c_str(), upper(dos_name).c_str(), 0) == 0) return true;
    }
    return false;
}

// Filter pairs: text, pattern, text, pattern ...
std::vector<std::pair<std::string, std::string>> filters_of(LPCSTR f) {
    std::vector<std::pair<std::string, std::string>> v;
    if (!f) return v;
    // The list ends at an empty string, that is, at two zero bytes in a row. "Text\0*.txt\0\0"
    // gives the single pair Text and *.txt.
    while (*f) {
        std::string text = f;
        f += text.size() + 1;
        // A last text without a pattern still becomes a filter, one that shows all files. The loop
        // must stop here, since f already stands on the closing zero.
        if (!*f) {
            v.push_back({text, "*.*"});
            break;
        }
        std::string pat = f;
        f += pat.size() + 1;
        v.push_back({text, pat});
    }
    return v;
}

bool has_wildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The state of one dialog run. It lives on the stack of run() and borrows the caller's record. The
// pattern starts as the chosen filter's but is replaced when the user types a wildcard, so it need
// not agree with filter_index.
struct Request {
    OPENFILENAME* ofn;
    bool save;
    std::string pattern;  // the current filter
    int filter_index;     // 1-based
    HWND dlg = 0;         // the dialog while it is shown: the owner of its questions
};

// What accept() decided: Ok means the record is filled, Retry keeps the dialog open for another
// name, Cancel ends it without a result. A scripted answer has no second try, so there Retry
// counts as failure too.
enum class Verdict { Ok, Retry, Cancel };

// Item data of the directory list: the indent, and this flag for an open folder.
const DWORD kOpenFolder = 0x100;

// Checks the chosen name (a DOS or Linux path, relative to the current
// directory), asks what the flags ask and fills the record. The messages are
// Windows 3.1's.
Verdict accept(Request& rq, std::string typed) {
    OPENFILENAME* o = rq.ofn;
    // A scripted run has no dialog window, so its questions belong to the caller's window instead.
    HWND owner = rq.dlg ? rq.dlg : o->hwndOwner;
    LPCSTR caption = o->lpstrTitle ? o->lpstrTitle : (rq.save ? "Save As" : "Open");
    std::string linux_path;
    std::string title;
    // A forward slash marks the name as a Linux path; other names are taken as DOS names and
    // translated.
    bool linux_name = typed.find('/') != std::string::npos;
    if (linux_name) {
        linux_path = typed[0] == '/' ? typed : cwd() + "/" + typed;
        size_t slash = linux_path.rfind('/');
        title = linux_path.substr(slash + 1);
        // The default extension is added only if the last component has no dot: "/tmp/pic" with
        // "bmp" becomes "/tmp/pic.bmp". Path and title must change together, because the title
        // names a new file further down.
        if (title.find('.') == std::string::npos && o->lpstrDefExt && *o->lpstrDefExt)
            linux_path += std::string(".") + o->lpstrDefExt, title += std::string(".") + o->lpstrDefExt;
    } else {
        typed = commdlg::with_default_extension(typed, o->lpstrDefExt);
        linux_path = kernel::dos_to_linux(typed);
        // The colon counts as a separator too, so "Z:PIC.BMP" has the title "PIC.BMP".
        size_t cut = typed.find_last_of("\\:");
        title = cut == std::string::npos ? typed : typed.substr(cut + 1);
    }
    // Keeps at least one character, so that "/pic.bmp" gives the directory "/" and not an empty
    // string; "/home/pic.bmp" gives "/home".
    std::string dir = linux_path.substr(0, std::max<size_t>(1, linux_path.rfind('/')));
    std::string dos_full;
    // The directory is tested before the file, so a wrong path is reported as such and not as a
    // missing file.
    if ((o->Flags & OFN_PATHMUSTEXIST) && !is_dir(dir)) {
        std::string msg = upper(title) + "\nPath does not exist.\nPlease verify the correct path was given.";
        MessageBox(owner, msg.c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
        return Verdict::Retry;
    }
    bool exists = is_file(linux_path);
    // A save dialog always lets a new file be named.
    if (!rq.save && (o->Flags & OFN_FILEMUSTEXIST) && !exists) {
        std::string msg = upper(title) + "\nFile not found.\nPlease verify the correct filename was given.";
        MessageBox(owner, msg.c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
        return Verdict::Retry;
    }
    // An existing file is reported under the DOS name that its path translates to, which may
    // differ from what was typed. A new file has no such name yet, so only its directory is
    // translated and the typed title is added in upper case.
    if (exists) {
        dos_full = kernel::linux_to_dos(linux_path);
        size_t cut = dos_full.rfind('\\');
        title = dos_full.substr(cut + 1);
    } else {
        dos_full = kernel::linux_to_dos(dir);
        // A root such as "Z:\" already ends in a backslash and must not get a second one.
        if (dos_full.back() != '\\') dos_full += '\\';
        title = upper(title);
        dos_full += title;
    }
    if (rq.save && (o->Flags & OFN_OVERWRITEPROMPT) && exists) {
        std::string msg = dos_full + " already exists.\r\nDo you want to replace it?";
        if (MessageBox(owner, msg.c_str(), caption, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return Verdict::Retry;
    }
    // The comparison leaves room for the closing zero: a path of 12 characters needs nMaxFile of
    // at least 13. Up to here the caller's record is unchanged, so the earlier Retry answers leave
    // nothing half written. Asking again could not enlarge the buffer, hence Cancel.
    if (!o->lpstrFile || o->nMaxFile <= dos_full.size()) {
        g_error = FNERR_BUFFERTOOSMALL;
        return Verdict::Cancel;
    }
    strcpy(o->lpstrFile, dos_full.c_str());
    // Both offsets count characters from the start of the path. "Z:\DOCS\A.TXT" gives 8 for the
    // file name and 10 for the extension; without a dot the extension offset points at the closing
    // zero.
    size_t off = dos_full.rfind('\\') + 1;
    o->nFileOffset = UINT(off);
    size_t dot = dos_full.find('.', off);
    o->nFileExtension = UINT(dot == std::string::npos ? dos_full.size() : dot + 1);
    if (o->lpstrFileTitle && o->nMaxFileTitle > 0) {
        strncpy(o->lpstrFileTitle, title.c_str(), o->nMaxFileTitle - 1);
        // strncpy() writes no closing zero when it cuts a long title, so one is put in the last
        // place.
        o->lpstrFileTitle[o->nMaxFileTitle - 1] = 0;
    }
    o->nFilterIndex = DWORD(rq.filter_index);
    // Case is ignored here: "BMP" against a default of "bmp" is no difference. A name without a
    // dot does not set the flag.
    if (o->lpstrDefExt && dot != std::string::npos && strcasecmp(dos_full.c_str() + dot + 1, o->lpstrDefExt) != 0)
        o->Flags |= OFN_EXTENSIONDIFFERENT;
    if (!(o->Flags & OFN_NOCHANGEDIR) && chdir(dir.c_str()) != 0) return Verdict::Retry;
    return Verdict::Ok;
}

// ---- The dialog ----------------------------------------------------------------------------

const user::DialogItemTemplate kItems[] = {
    {"STATIC", "File &Name:", kStcName, SS_LEFT | WS_VISIBLE, 6, 6, 76, 9},
    {"EDIT", "", kEdtName, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 6, 16, 90, 12},
    {"LISTBOX", "", kLstFiles, LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 6, 32, 90, 68},
    {"STATIC", "&Directories:", kStcDirs, SS_LEFT | WS_VISIBLE, 110, 6, 92, 9},
    {"STATIC", "", kStcDir, SS_LEFTNOWORDWRAP | SS_NOPREFIX | WS_VISIBLE, 110, 18, 92, 9},
    {"LISTBOX", "", kLstDirs,
     LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 110, 32, 92,
     68},
    {"STATIC", "List Files of &Type:", kStcType, SS_LEFT | WS_VISIBLE, 6, 104, 90, 9},
    {"COMBOBOX", "", kCmbType, CBS_DROPDOWNLIST | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 6, 114, 90, 36},
    {"STATIC", "Dri&ves:", kStcDrives, SS_LEFT | WS_VISIBLE, 110, 104, 92, 9},
    {"COMBOBOX", "", kCmbDrives, CBS_DROPDOWNLIST | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 110, 114, 92, 68},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 208, 6, 50, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 208, 24, 50, 14},
    {"BUTTON", "&Help", kPshHelp, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, 208, 46, 50, 14},
    {"BUTTON", "&Read Only", kChkReadOnly, BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 208, 68, 50, 12},
};

Request* g_rq = nullptr;  // the dialog being run (one at a time)

// Rebuilds both lists from the current directory and rq.pattern. Whoever changes either of them
// must call this afterwards, or the dialog shows the old contents.
void fill_lists(HWND dlg) {
    Request& rq = *g_rq;
    HWND files = GetDlgItem(dlg, kLstFiles), dirs = GetDlgItem(dlg, kLstDirs);
    SendMessage(files, LB_RESETCONTENT, 0, 0);
    SendMessage(dirs, LB_RESETCONTENT, 0, 0);
    std::string here = cwd();
    std::string dos = kernel::linux_to_dos(here);
    std::string lower = dos;
    for (char& c : lower) c = char(tolower(BYTE(c)));
    SetDlgItemText(dlg, kStcDir, lower.c_str());
    // The directory tree: each ancestor, then the subdirectories.
    std::vector<std::string> parts;
    // Starts behind the three characters of "z:\". For "z:\docs\work" the parts become "z:\",
    // "docs" and "work"; for the root, the drive alone.
    size_t a = 3;
    parts.push_back("z:\\");
    while (a < lower.size()) {
        size_t b = lower.find('\\', a);
        if (b == std::string::npos) b = lower.size();
        parts.push_back(lower.substr(a, b - a));
        a = b + 1;
    }
    // Item data: the indent, and whether the folder is open (an ancestor) or closed.
    for (size_t i = 0; i < parts.size(); ++i) {
        // The directory list is not sorted by the control, so each item is appended.
        // open_dir_item() depends on this order: an ancestor's index is its depth.
        LRESULT at = SendMessage(dirs, LB_ADDSTRING, 0, user::pointer_lparam(parts[i].c_str()));
        SendMessage(dirs, LB_SETITEMDATA, WPARAM(at), LPARAM(kOpenFolder | i));
    }
    SendMessage(dirs, LB_SETCURSEL, WPARAM(parts.size() - 1), 0);
    std::vector<std::string> subdirs, names;
    // A directory that can't be read still shows its ancestors, so the user can leave it again.
    if (DIR* d = opendir(here.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            // The root already ends in a slash, so it is left out here to avoid a path starting
            // with two.
            std::string full = (here == "/" ? "" : here) + "/" + n;
            // The lists show the DOS alias and the pattern is tested against it, while the
            // directory test needs the real Linux name.
            std::string alias = kernel::dos_alias_in(here, n);
            for (char& c : alias) c = char(tolower(BYTE(c)));
            if (is_dir(full))
                subdirs.push_back(alias);
            else if (matches(alias, rq.pattern))
                names.push_back(alias);
        }
        closedir(d);
    }
    // Sorted here because the directory list lacks LBS_SORT; the file list has that style and
    // orders its own items.
    std::sort(subdirs.begin(), subdirs.end());
    for (const std::string& s : subdirs) {
        LRESULT at = SendMessage(dirs, LB_ADDSTRING, 0, user::pointer_lparam(s.c_str()));
        // One level deeper than the current directory and without the open flag. With three
        // ancestors at depths 0 to 2, the subdirectories get depth 3.
        SendMessage(dirs, LB_SETITEMDATA, WPARAM(at), LPARAM(parts.size()));
    }
    for (const std::string& s : names) SendMessage(files, LB_ADDSTRING, 0, user::pointer_lparam(s.c_str()));
}

// A directory-list item: a folder, open for the current directory and its
// ancestors, closed for the subdirectories, indented by its depth; then the name.
void fill_rect(HDC dc, int l, int t, int r, int b, COLORREF c) {
    RECT rc{int16_t(l), int16_t(t), int16_t(r), int16_t(b)};
    // The brush lasts for this one call; left undeleted, brushes would pile up with each repaint.
    HBRUSH br = CreateSolidBrush(c);
    FillRect(dc, &rc, br);
    DeleteObject(br);
}

// Paints the whole item on each call, whatever changed: background, folder picture, then
// highlight, name and focus frame. The order matters, as each step covers part of the one before.
void draw_dir_item(const DRAWITEMSTRUCT& d) {
    HDC dc = d.hDC;
    RECT r = d.rcItem;
    bool selected = d.itemState & ODS_SELECTED;
    bool open = d.itemData & kOpenFolder;
    // The low byte of the item data is the depth; the open flag lies just above it, so the two
    // don't mix.
    int depth = int(d.itemData & 0xFF);
    fill_rect(dc, r.left, r.top, r.right, r.bottom, GetSysColor(COLOR_WINDOW));
    // Six pixels per level: at depth 2 in an item starting at 0, the folder is drawn at x = 14 and
    // the name at 34.
    int x = r.left + 2 + depth * 6, cy = (r.top + r.bottom) / 2;
    const COLORREF body = RGB(255, 255, 0), lid = RGB(255, 255, 255);
    // A black rectangle with a smaller one inside leaves a frame one pixel wide.
    auto box = [dc](int l, int t, int rr, int b, COLORREF inside) {
        fill_rect(dc, l, t, rr, b, RGB(0, 0, 0));
        fill_rect(dc, l + 1, t + 1, rr - 1, b - 1, inside);
    };
    box(x, cy - 5, x + 6, cy - 2, body);                 // the tab
    box(x, cy - 3, x + 14, cy + 5, open ? lid : body);   // the folder
    if (open) box(x + 2, cy - 1, x + 16, cy + 5, body);  // its front, opened forward
    char name[260] = "";
    SendMessage(d.hwndItem, LB_GETTEXT, WPARAM(d.itemID), user::pointer_lparam(name));
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    // The low word of the extent is the text width. The highlight covers just the name with a
    // small margin, cut off at the item's right edge, so the folder keeps its colours.
    DWORD ext = GetTextExtent(dc, name, int16_t(strlen(name)));
    int tl = x + 20;
    RECT hl{int16_t(tl - 1), r.top, int16_t(std::min<int>(r.right, tl + LOWORD(ext) + 2)), r.bottom};
    if (selected) fill_rect(dc, hl.left, hl.top, hl.right, hl.bottom, GetSysColor(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT t{int16_t(tl), r.top, r.right, r.bottom};
    DrawText(dc, name, int16_t(strlen(name)), &t, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
    if (d.itemState & ODS_FOCUS) DrawFocusRect(dc, &hl);
}

// Enters the folder at the given list index and refills the lists. The index is read against the
// current directory, so the list must still show that directory.
void open_dir_item(HWND dlg, int index) {
    HWND dirs = GetDlgItem(dlg, kLstDirs);
    int count = int(SendMessage(dirs, LB_GETCOUNT, 0, 0));
    // Also catches the -1 that the list returns when nothing is selected.
    if (index < 0 || index >= count) return;
    // Items up to the current directory are its ancestors.
    std::string here = kernel::linux_to_dos(cwd());
    // Counts the ancestor items as fill_lists() made them: "Z:\DOCS\WORK" has one backslash after
    // the root, giving 2, plus 1 for not being the root, so 3. The root alone gives 1.
    int depth = 1;
    for (size_t i = 3; i < here.size(); ++i)
        if (here[i] == '\\') ++depth;
    if (here.size() > 3) ++depth;
    std::string target;
    // An ancestor is rebuilt from the path's first components: index 1 in "Z:\DOCS\WORK" gives
    // "Z:\DOCS", index 0 just the root. Beyond the ancestors, the item's text is a subdirectory to
    // append.
    if (index < depth) {
        target = "Z:\\";
        size_t a = 3;
        for (int k = 1; k <= index; ++k) {
            size_t b = here.find('\\', a);
            if (b == std::string::npos) b = here.size();
            target += (k > 1 ? "\\" : "") + here.substr(a, b - a);
            a = b + 1;
        }
    } else {
        char buf[260];
        SendMessage(dirs, LB_GETTEXT, WPARAM(index), user::pointer_lparam(buf));
        target = here + (here.back() == '\\' ? "" : "\\") + buf;
    }
    std::string lp = kernel::dos_to_linux(target);
    // If the folder is gone or can't be entered, the current directory and the lists stay as they
    // are.
    if (is_dir(lp) && chdir(lp.c_str()) == 0) fill_lists(dlg);
}

BOOL file_dialog_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    Request& rq = *g_rq;
    switch (msg) {
    case WM_INITDIALOG: {
        OPENFILENAME* o = rq.ofn;
        // From here on accept() can make the dialog the owner of its message boxes.
        rq.dlg = dlg;
        SetWindowText(dlg, o->lpstrTitle ? o->lpstrTitle : (rq.save ? "Save As" : "Open"));
        if (o->Flags & OFN_HIDEREADONLY) ShowWindow(GetDlgItem(dlg, kChkReadOnly), SW_HIDE);
        // The Help button is created hidden, as its template lacks WS_VISIBLE, and appears only on
        // request.
        if (o->Flags & OFN_SHOWHELP) ShowWindow(GetDlgItem(dlg, kPshHelp), SW_SHOW);
        if (o->Flags & OFN_READONLY) CheckDlgButton(dlg, kChkReadOnly, 1);
        HWND types = GetDlgItem(dlg, kCmbType);
        for (auto& f : filters_of(o->lpstrFilter))
            SendMessage(types, CB_ADDSTRING, 0, user::pointer_lparam(f.first.c_str()));
        // The combo box counts from 0, the record's filter index from 1.
        SendMessage(types, CB_SETCURSEL, WPARAM(rq.filter_index - 1), 0);
        SendMessage(GetDlgItem(dlg, kCmbDrives), CB_ADDSTRING, 0, user::pointer_lparam("z:"));
        SendMessage(GetDlgItem(dlg, kCmbDrives), CB_SETCURSEL, 0, 0);
        std::string initial = o->lpstrFile && *o->lpstrFile ? o->lpstrFile : rq.pattern;
        SetDlgItemText(dlg, kEdtName, initial.c_str());
        fill_lists(dlg);
        SetFocus(GetDlgItem(dlg, kEdtName));
        // Selects the whole text, so that typing replaces the suggested name or pattern.
        SendDlgItemMessage(dlg, kEdtName, EM_SETSEL, 0, MAKELONG(0, 32767));
        // FALSE tells the dialog manager that the focus is already set; TRUE would move it to the
        // first control.
        return FALSE;
    }
    case WM_DRAWITEM: {
        const auto* d = static_cast<const DRAWITEMSTRUCT*>(user::lparam_pointer(lp));
        if (!d || d->CtlID != UINT(kLstDirs)) return FALSE;
        draw_dir_item(*d);
        return TRUE;
    }
    case WM_COMMAND: {
        int16_t id = int16_t(wp);
        // The 16-bit message layout: the control id is in wp, the notification code in the high
        // word of lp.
        WORD code = HIWORD(DWORD(lp));
        if (id == IDOK) {
            char buf[260];
            GetDlgItemText(dlg, kEdtName, buf, sizeof buf);
            std::string t = buf;
            while (!t.empty() && t.back() == ' ') t.pop_back();
            while (!t.empty() && t.front() == ' ') t.erase(0, 1);
            if (t.empty()) return TRUE;
            // A typed wildcard is no file name: it becomes the filter for the file list, and the
            // dialog stays open.
            if (has_wildcards(t)) {
                rq.pattern = t;
                fill_lists(dlg);
                return TRUE;
            }
            std::string lp2 = t.find('/') != std::string::npos ? t : kernel::dos_to_linux(t);
            // Naming a directory enters it instead of choosing it. This test must precede
            // accept(), which expects a file name.
            if (is_dir(lp2)) {
                if (chdir(lp2.c_str()) == 0) fill_lists(dlg);
                SetDlgItemText(dlg, kEdtName, rq.pattern.c_str());
                return TRUE;
            }
            rq.filter_index = int(SendDlgItemMessage(dlg, kCmbType, CB_GETCURSEL, 0, 0)) + 1;
            // With no filters the combo box has no selection and reports -1, which becomes 0 above
            // and is raised to 1 here.
            if (rq.filter_index < 1) rq.filter_index = 1;
            Verdict v = accept(rq, t);
            if (v == Verdict::Ok)
                EndDialog(dlg, IDOK);
            else if (v == Verdict::Cancel)
                EndDialog(dlg, IDCANCEL);
            else
                SetFocus(GetDlgItem(dlg, kEdtName));
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        if (id == kLstFiles && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
            int i = int(SendDlgItemMessage(dlg, kLstFiles, LB_GETCURSEL, 0, 0));
            char buf[260] = "";
            if (i >= 0) SendDlgItemMessage(dlg, kLstFiles, LB_GETTEXT, WPARAM(i), user::pointer_lparam(buf));
            SetDlgItemText(dlg, kEdtName, buf);
            // A double click acts as OK on the name just put in the edit field, so it passes the
            // same checks as a typed one.
            if (code == LBN_DBLCLK) SendMessage(dlg, WM_COMMAND, IDOK, 0);
            return TRUE;
        }
        if (id == kLstDirs && code == LBN_DBLCLK) {
            open_dir_item(dlg, int(SendDlgItemMessage(dlg, kLstDirs, LB_GETCURSEL, 0, 0)));
            return TRUE;
        }
        if (id == kCmbType && code == CBN_SELCHANGE) {
            int i = int(SendDlgItemMessage(dlg, kCmbType, CB_GETCURSEL, 0, 0)) + 1;
            rq.filter_index = std::max(1, i);
            // Picking a type also replaces a wildcard the user typed earlier.
            rq.pattern = commdlg::filter_pattern(rq.ofn->lpstrFilter, DWORD(rq.filter_index));
            SetDlgItemText(dlg, kEdtName, rq.pattern.c_str());
            fill_lists(dlg);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

BOOL run(OPENFILENAME* o, bool save) {
    g_error = 0;
    // Records up to two pointers shorter than the full structure are accepted; a smaller size, or
    // no record, fails before anything else is read.
    if (!o || o->lStructSize < sizeof(OPENFILENAME) - sizeof(void*) * 2) {
        g_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    Request rq{o, save, "", 1};
    int n = commdlg::filter_count(o->lpstrFilter);
    // An index outside the list falls back to the first filter: with 3 filters, 0 and 4 both
    // become 1.
    rq.filter_index = int(o->nFilterIndex) >= 1 && int(o->nFilterIndex) <= std::max(1, n) ? int(o->nFilterIndex) : 1;
    rq.pattern = commdlg::filter_pattern(o->lpstrFilter, DWORD(rq.filter_index));
    std::string saved_dir;
    if (o->lpstrInitialDir && *o->lpstrInitialDir) {
        saved_dir = cwd();
        std::string d = kernel::dos_to_linux(o->lpstrInitialDir);
        // An initial directory that can't be entered is ignored. saved_dir is then emptied, which
        // marks that no move took place.
        if (!is_dir(d) || chdir(d.c_str()) != 0) saved_dir.clear();
    }
    std::string start_dir = cwd();
    const char* kind = save ? "save" : "open";
    BOOL ok = FALSE;
    if (user::dialogs_automated()) {
        user::FileAnswer a;
        user::Host* host = user::host();
        // A missing host, an empty queue or a cancelled answer leaves ok at FALSE without setting
        // an error, just like a user's cancel.
        if (host && host->next_file_answer(&a) && !a.cancel) {
            rq.filter_index = std::clamp(a.filter_index, 1, std::max(1, n));
            ok = accept(rq, a.name) == Verdict::Ok;
        }
    } else {
        // The previous request is put back afterwards, so a dialog started from within another
        // does not leave the outer one with a dead pointer.
        Request* outer = g_rq;
        g_rq = &rq;
        user::DialogTemplate t{};
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        t.x = 36;
        t.y = 24;
        t.cx = 264;
        t.cy = 134;
        t.caption = save ? "Save As" : "Open";
        t.item_count = int16_t(sizeof kItems / sizeof kItems[0]);
        t.items = kItems;
        int16_t r = DialogBoxIndirectParam(0, &t, o->hwndOwner, file_dialog_proc, 0);
        g_rq = outer;
        // Returns FALSE like a cancel; the error code is what lets the caller tell the two apart.
        if (r == -1) g_error = CDERR_DIALOGFAILURE;
        ok = r == IDOK;
    }
    // OFN_NOCHANGEDIR, a cancel or a failure: back to where the dialog started.
    if (!ok || (o->Flags & OFN_NOCHANGEDIR)) {
        // Either way this is the directory the caller was in: saved_dir if the initial directory
        // was entered, otherwise start_dir.
        std::string back = saved_dir.empty() ? start_dir : saved_dir;
        if (chdir(back.c_str()) != 0) { /* the directory went away; stay */
        }
    }
    user::log_line("filedialog %s %d %s -> %s", kind, ok ? int(o->nFilterIndex) : rq.filter_index,
                   user::quoted(ok && o->lpstrFile ? o->lpstrFile : "").c_str(), ok ? "ok" : "cancel");
    return ok;
}

}  // namespace

namespace commdlg {

int filter_count(LPCSTR filters) { return int(filters_of(filters).size()); }

// The index counts from 1. With the filters *.bmp and *.txt, 2 gives "*.txt", while 0 and 3 give
// "*.*".
std::string filter_pattern(LPCSTR filters, DWORD index) {
    auto v = filters_of(filters);
    if (index < 1 || index > v.size()) return "*.*";
    return v[index - 1].second;
}

// Looks for a dot in the last component alone: "Z:\A.B\PIC" with "BMP" becomes "Z:\A.B\PIC.BMP". A
// name ending in a dot, such as "PIC.", is left as it is.
std::string with_default_extension(const std::string& name, LPCSTR def_ext) {
    if (!def_ext || !*def_ext) return name;
    size_t cut = name.find_last_of("\\:/");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.find('.') != std::string::npos) return name;
    return name + "." + def_ext;
}

}  // namespace commdlg

BOOL GetOpenFileName(OPENFILENAME* ofn) { return run(ofn, false); }
BOOL GetSaveFileName(OPENFILENAME* ofn) { return run(ofn, true); }

// Returns 0 when the title was copied, -1 when there is no name, and otherwise the buffer size
// needed, closing zero included: "Z:\PIC.BMP" with a size of 7 returns 8.
int16_t GetFileTitle(LPCSTR file, LPSTR title, UINT size) {
    if (!file) return -1;
    std::string s = file;
    size_t cut = s.find_last_of("\\:/");
    std::string t = cut == std::string::npos ? s : s.substr(cut + 1);
    if (t.empty()) return -1;
    if (!title || size <= t.size()) return int16_t(t.size() + 1);
    strcpy(title, t.c_str());
    return 0;
}

// Reading does not clear the error; it lasts until the next file dialog starts.
DWORD CommDlgExtendedError() { return g_error; }
