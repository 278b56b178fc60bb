/*
 * Turns file names from icon drops and the command line into picture windows, and keeps the main
 * window an icon. WMDropFiles hands over its names one by one, while InitMainWindow first gives
 * Linux paths a DOS name; both end in OpenPicture, where the extension from rebuild_name decides
 * between a new TPicWindow and a message box. SetupWindow adds its own commands to the system menu
 * and WMSysCommand answers them. The picture windows are children of the drop window, which is how
 * Close All Windows finds them.
 */
#include "drop_window.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "kernel.h"
#include "pic_window.h"
#include "shell.h"
#include "viewer_ids.h"

extern char** environ;

namespace viewer {

namespace {

// Compared byte for byte with the result of rebuild_name, so an entry must be upper case and at
// most four characters with its dot.
const char* const kExtensions[] = {".BMP", ".GIF", ".TIF", ".PCX", ".WMF", ".TGA", ".WPG",
                                   ".JPG", ".PCT", ".PNG", ".PNM", ".PBM", ".PGM", ".PPM"};
const char kHelpFile[] = "velmrn2s.Hlp";

// Changes a to z alone, whatever the locale; bytes of accented letters stay as they are.
void upper_ascii(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}

// OF_EXIST closes the file again, so there is no handle to give back.
bool file_exists(const std::string& name) {
    OFSTRUCT of{};
    return OpenFile(name.c_str(), &of, OF_EXIST) != HFILE(-1);
}

// The value of the environment variable "Path", its name matched without
// regard to case.
std::string path_variable() {
    for (char** e = environ; e && *e; ++e)
        if (strncasecmp(*e, "PATH=", 5) == 0) return *e + 5;
    return "";
}

std::string program_dir() {
    char buf[4096];
    // readlink writes no terminating zero; the length it returns bounds the string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string p(buf, size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

}  // namespace

void rebuild_name(const char* Name, char* rebuilt, size_t rebuilt_size, char* ext, size_t ext_size) {
    std::string name(Name, strnlen(Name, 255));
    size_t cut = name.rfind('\\');
    // A drive without a backslash still counts as a directory: "C:A.BMP" splits into "C:" and
    // "A.BMP".
    if (cut == std::string::npos) cut = name.rfind(':');
    // A Linux path given on the command line or dropped by the host.
    if (size_t slash = name.rfind('/'); slash != std::string::npos && (cut == std::string::npos || slash > cut))
        cut = slash;
    std::string dir = cut == std::string::npos ? "" : name.substr(0, cut + 1);
    std::string rest = cut == std::string::npos ? name : name.substr(cut + 1);
    // The first dot splits the name, so "scan.old.jpg" has the extension ".old". A longer one is
    // cut to four characters: "a.tiff" becomes "A.TIF" and matches the list.
    size_t dot = rest.find('.');
    std::string base = dot == std::string::npos ? rest : rest.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : rest.substr(dot);
    dir = dir.substr(0, 67);
    base = base.substr(0, 8);
    extension = extension.substr(0, 4);
    snprintf(rebuilt, rebuilt_size, "%s%s%s", dir.c_str(), base.c_str(), extension.c_str());
    snprintf(ext, ext_size, "%s", extension.c_str());
    upper_ascii(rebuilt);
    upper_ascii(ext);
}

TDropWindow::TDropWindow() : TWindow(nullptr, kAppName) {}

TDropWindow::~TDropWindow() {
    if (HWindow) DragAcceptFiles(HWindow, FALSE);
}

LPSTR TDropWindow::GetClassName() { return const_cast<LPSTR>(kAppName); }

void TDropWindow::GetWindowClass(WNDCLASS& wc) {
    TWindow::GetWindowClass(wc);
    wc.hIcon = LoadIcon(GetInstance(), kAppName);
}

void TDropWindow::SetupWindow() {
    TWindow::SetupWindow();
    // Needs the window handle, which exists only after the base class call above.
    DragAcceptFiles(HWindow, TRUE);
    HMENU sys = GetSystemMenu(HWindow, FALSE);
    for (UINT sc : {UINT(SC_RESTORE), UINT(SC_SIZE), UINT(SC_MINIMIZE), UINT(SC_MAXIMIZE)})
        DeleteMenu(sys, sc, MF_BYCOMMAND);
    AppendMenu(sys, MF_SEPARATOR, 0, nullptr);
    AppendMenu(sys, MF_STRING, SC_CLOSEALL, "Close All Windows");
    AppendMenu(sys, MF_SEPARATOR, 0, nullptr);
    AppendMenu(sys, MF_STRING, SC_HELP, "Help");
    AppendMenu(sys, MF_STRING, SC_ABOUT, "About");
}

void TDropWindow::OpenPicture(const char* Name) {
    char rebuilt[256], ext[8];
    rebuild_name(Name, rebuilt, sizeof rebuilt, ext, sizeof ext);
    for (const char* known : kExtensions) {
        if (strcmp(ext, known) == 0) {
            // The window gets the rebuilt upper-case name, not the one passed in.
            GetApplication()->MakeWindow(new TPicWindow(this, rebuilt));
            return;
        }
    }
    MessageBox(HWindow, ext, "File format not supported", MB_OK | MB_ICONEXCLAMATION);
}

// A zero answer refuses to open the icon into a full window.
void TDropWindow::WMQueryOpen(RTMessage Msg) { Msg.Result = 0; }

void TDropWindow::WMDropFiles(RTMessage Msg) {
    Msg.Result = 0;
    HDROP drop = HDROP(Msg.WParam);
    // The index 0xFFFF asks for the number of files instead of a name.
    UINT count = DragQueryFile(drop, 0xFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        char name[256] = {0};
        DragQueryFile(drop, i, name, sizeof name);
        OpenPicture(name);
    }
    // Frees the drop's memory, so it must follow the last DragQueryFile.
    DragFinish(drop);
}

void TDropWindow::ShowHelp() {
    std::string found;
    if (file_exists(kHelpFile)) found = kHelpFile;
    std::string path = path_variable();
    // DOS lists are separated by semicolons; a Linux PATH by colons.
    char sep = path.find(';') != std::string::npos ? ';' : ':';
    // Stops at the first hit. With "/bin:/opt" the passes start at 0 and 5; the last sets start to
    // 10, past the size of 9, which ends the loop. An empty list makes one pass that tries
    // nothing.
    for (size_t start = 0; found.empty() && start <= path.size();) {
        size_t end = path.find(sep, start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            char last = dir.back();
            std::string candidate = dir +
                                    (last == '/' || last == '\\'          ? ""
                                     : dir.find('/') != std::string::npos ? "/"
                                                                          : "\\") +
                                    kHelpFile;
            if (candidate.size() < 260 && file_exists(candidate)) found = candidate;
        }
        start = end + 1;
    }
    // The help file is installed beside the program.
    if (found.empty()) {
        std::string candidate = program_dir() + "/" + kHelpFile;
        if (file_exists(candidate)) found = kernel::linux_to_dos(candidate);  // as the program's other names
    }
    if (found.empty()) {
        MessageBox(HWindow, "Unable to find Help File", "Error", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    WinHelp(HWindow, found.c_str(), HELP_CONTENTS, 0);
}

void TDropWindow::WMSysCommand(RTMessage Msg) {
    switch (Msg.WParam) {
    case SC_HELP:
        ShowHelp();
        break;
    case SC_ABOUT: {
        TDialog about(this, "About");
        about.Execute();
        break;
    }
    case SC_CLOSEALL: {
        // A local copy of the list, so deleting a window cannot disturb the loop.
        std::vector<TWindowsObject*> kids = ChildList();
        for (TWindowsObject* c : kids) delete c;
        break;
    }
    // Commands not handled above, such as Move and Close, keep their standard behaviour.
    default:
        DefWndProc(Msg);
        break;
    }
}

DEFINE_RESPONSE_TABLE(TDropWindow, TWindow)
EV_MESSAGE(WM_QUERYOPEN, WMQueryOpen), EV_MESSAGE(WM_DROPFILES, WMDropFiles),
    EV_MESSAGE(WM_SYSCOMMAND, WMSysCommand), END_RESPONSE_TABLE;

void TViewerApp::InitMainWindow() {
    auto* drop = new TDropWindow();
    MainWindow = drop;
    // The run time's split of the command line: names separated by blanks,
    // a name that holds blanks in double quotes.
    for (std::string arg : host::split_command_line(lpCmdLine ? lpCmdLine : "")) {
        // An empty name has no extension and would only bring up the message box.
        if (arg.empty()) continue;
        // A Linux path from the shell goes by its DOS name, as a drop does;
        // so does a bare long Linux file name ("holiday_photo.jpg"), which
        // cut to 8.3 would name no file.
        bool dos_path = arg.find('\\') != std::string::npos || arg.find(':') != std::string::npos;
        if (arg.find('/') != std::string::npos)
            arg = kernel::linux_to_dos(arg);
        else if (!dos_path && access(arg.c_str(), F_OK) == 0)
            arg = kernel::dos_alias(arg);
        // Keeps to the 255 characters OpenPicture accepts.
        drop->OpenPicture(arg.substr(0, 255).c_str());
    }
}

}  // namespace viewer
