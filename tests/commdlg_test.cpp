// The common file dialogs answered from scripts: the returned path, file
// title and filter index, the default extension, the flags the viewer
// passes (OFN_PATHMUSTEXIST, OFN_FILEMUSTEXIST, OFN_OVERWRITEPROMPT), and the
// current directory changed to the chosen one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commdlg.h"
#include "host.h"
#include "testing.h"

namespace {

// What one dialog call left behind, copied out of the buffers in ask so that a test can check it
// after the program has ended.
struct Result {
    BOOL ok = FALSE;
    std::string file, title, cwd;
    DWORD index = 0;
};
Result g_open, g_save;
DWORD g_save_flags = 0;

// Pairs of a label and a pattern, each ended by a zero byte; the literal's own terminator supplies
// the empty string that ends the list. Pairs count from 1, so index 2 is TIFF with *.tif.
const char kFilters[] = "BMP\0*.bmp\0TIFF\0*.tif\0GIF\0*.gif\0";

void ask(bool save, Result* r, DWORD flags) {
    char file[256] = "", title[256] = "";
    OPENFILENAME o{};
    o.lStructSize = sizeof o;
    o.lpstrFilter = kFilters;
    o.nFilterIndex = 1;
    o.lpstrFile = file;
    o.nMaxFile = sizeof file;
    o.lpstrFileTitle = title;
    o.nMaxFileTitle = sizeof title;
    o.lpstrDefExt = "bmp";
    o.Flags = flags;
    r->ok = save ? GetSaveFileName(&o) : GetOpenFileName(&o);
    r->file = file;
    r->title = title;
    r->index = o.nFilterIndex;
    char buf[4096];
    // Read at once, because run moves the process back to its old directory before a test sees the
    // result.
    r->cwd = getcwd(buf, sizeof buf) ? buf : "";
}

int FileWinMain(HINSTANCE, HINSTANCE, LPSTR, int16_t) {
    // Let the script queue its answers first: it runs while the program waits.
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
    // The open dialog comes first, so the first file line of a script answers it and the second
    // answers the save dialog.
    ask(false, &g_open, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    ask(true, &g_save, g_save_flags);
    return 0;
}

std::string dir() {
    // Set up once, on the first call; later calls in the process return the same path, so the
    // tests share cat.bmp.
    static std::string d = [] {
        std::string s = testing_support::fresh_temp_dir("velmrn-commdlg");
        setenv("VELMORAN_WINDIR", (s + "/windir").c_str(), 1);  // its own WIN.INI: tests run side by side
        mkdir((s + "/windir").c_str(), 0700);
        mkdir((s + "/pics").c_str(), 0700);
        FILE* f = fopen((s + "/pics/cat.bmp").c_str(), "wb");
        if (f) fclose(f);
        return s;
    }();
    return d;
}

std::string run(const std::string& script, DWORD save_flags) {
    std::string d = dir();
    // Clears both results, so that an answer from an earlier run cannot pass for one from this
    // run.
    g_open = g_save = Result{};
    g_save_flags = save_flags;
    char here[4096];
    // A successful dialog changes the directory of the whole process; without the way back, the
    // next run would start in pics.
    std::string back = getcwd(here, sizeof here) ? here : "/";
    std::string log = host::run_headless(script, FileWinMain).log;
    if (chdir(back.c_str()) != 0) ADD_FAILURE() << "cannot return to " << back;
    return log;
}

const DWORD kSaveAs = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_OVERWRITEPROMPT;

TEST(CommDlg, OpenReturnsPathTitleAndIndexAndChangesDirectory) {
    std::string d = dir();
    std::string log = run("file \"" + d + "/pics/cat.bmp\" 2\nfile cancel\n", kSaveAs);
    ASSERT_TRUE(g_open.ok) << log;
    EXPECT_EQ(g_open.title, "CAT.BMP");
    EXPECT_EQ(g_open.index, 2u);
    EXPECT_EQ(g_open.file, kernel::linux_to_dos(d + "/pics/cat.bmp"));
    EXPECT_EQ(g_open.cwd, d + "/pics");
    EXPECT_NE(log.find("filedialog open 2 " + user::quoted(g_open.file.c_str()) + " -> ok"), std::string::npos) << log;
    EXPECT_FALSE(g_save.ok);
    EXPECT_NE(log.find("filedialog save 1 \"\" -> cancel"), std::string::npos) << log;
}

TEST(CommDlg, OpenOfAMissingFileIsRefused) {
    std::string d = dir();
    // One answer for two dialogs: after the refusal the script has nothing left, and the open
    // dialog ends as a cancel.
    std::string log = run("file \"" + d + "/pics/dog.bmp\" 1\n", kSaveAs);
    EXPECT_FALSE(g_open.ok);
    EXPECT_NE(log.find("File not found."), std::string::npos) << log;
    EXPECT_NE(log.find("filedialog open 1 \"\" -> cancel"), std::string::npos) << log;
}

TEST(CommDlg, SaveAppendsTheDefaultExtensionAndMayNameANewFile) {
    std::string d = dir();
    // OFN_FILEMUSTEXIST has no effect in a save dialog.
    std::string log = run("file \"" + d + "/pics/cat.bmp\" 1\nfile \"newpic\" 3\n", kSaveAs);
    ASSERT_TRUE(g_save.ok) << log;
    // The typed name has no directory, so it lands in pics, where the open dialog left the
    // program. The extension comes from lpstrDefExt, although filter 3 is GIF.
    EXPECT_EQ(g_save.title, "NEWPIC.BMP");
    EXPECT_EQ(g_save.index, 3u);
    EXPECT_EQ(g_save.cwd, d + "/pics");
}

TEST(CommDlg, OverwritePromptAsksAndNoCancels) {
    std::string d = dir();
    // The bare cat.bmp means pics/cat.bmp, since the open dialog has just moved there, and that
    // file exists.
    std::string script = "file \"" + d + "/pics/cat.bmp\" 1\nfile \"cat.bmp\" 1\n";
    std::string log = run(script + "answer No\n", kSaveAs);
    EXPECT_FALSE(g_save.ok);
    // The log holds the line break as the written characters \r\n, hence the doubled backslashes.
    EXPECT_NE(log.find("already exists.\\r\\nDo you want to replace it?"), std::string::npos) << log;
    log = run(script + "answer Yes\n", kSaveAs);
    EXPECT_TRUE(g_save.ok) << log;
    // Without the flag (Copy To) nothing is asked.
    log = run(script, kSaveAs & ~DWORD(OFN_OVERWRITEPROMPT));
    EXPECT_TRUE(g_save.ok);
    EXPECT_EQ(log.find("already exists"), std::string::npos) << log;
}

TEST(CommDlg, PathMustExist) {
    std::string d = dir();
    std::string log = run("file \"" + d + "/pics/cat.bmp\" 1\nfile \"" + d + "/nowhere/x.bmp\" 1\n", kSaveAs);
    EXPECT_FALSE(g_save.ok);
    EXPECT_NE(log.find("Path does not exist."), std::string::npos) << log;
}

TEST(CommDlg, FilterLogic) {
    EXPECT_EQ(commdlg::filter_count(kFilters), 3);
    EXPECT_EQ(commdlg::filter_pattern(kFilters, 2), "*.tif");
    EXPECT_EQ(commdlg::filter_pattern(kFilters, 9), "*.*");
    EXPECT_EQ(commdlg::with_default_extension("PHOTO", "bmp"), "PHOTO.bmp");
    EXPECT_EQ(commdlg::with_default_extension("PHOTO.TIF", "bmp"), "PHOTO.TIF");
    // The dot in A.B belongs to a directory and does not count as the start of an extension.
    EXPECT_EQ(commdlg::with_default_extension("C:\\A.B\\PHOTO", "bmp"), "C:\\A.B\\PHOTO.bmp");
    char t[16];
    EXPECT_EQ(GetFileTitle("Z:\\PICS\\CAT.BMP", t, sizeof t), 0);
    EXPECT_STREQ(t, "CAT.BMP");
}

TEST(CommDlg, InstalledPrintersWithTheDefaultMarked) {
    // Called for its effect: it points VELMORAN_WINDIR at the temporary directory if no earlier
    // test has done so.
    dir();
    auto v = commdlg::installed_printers();
    ASSERT_GE(v.size(), 2u);
    int defaults = 0;
    for (const auto& p : v) defaults += p.is_default;
    EXPECT_EQ(defaults, 1);
}

}  // namespace
