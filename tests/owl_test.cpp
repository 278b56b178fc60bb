// The class library: a small program written against it (a main window with a
// scroller and a menu, a modal dialog with a scroll bar and an edit bound
// to a transfer buffer, a print job on each printer) driven headless by
// scripts; and the scroller's arithmetic and the printout's mapping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing.h"
#include "commdlg.h"
#include "host.h"
#include "owl.h"

namespace {

using testing_support::private_dir;

// These values appear as bare numbers in the scripts below, such as menu "Main" 201, so changing
// one means changing the scripts too.
enum { CM_DIALOG = 201, CM_PRINT = 204, CM_SETUP = 205, CM_EXIT = 209 };

// The tree is stored flat: a popup is followed by its items, and MF_END marks the last entry of a
// level. It therefore stands on the popup, the sole top-level entry, and on the last item.
const user::MenuItemTemplate kMenu[] = {
    {MF_POPUP | MF_END, 0, "&File"}, {0, CM_DIALOG, "&Dialog"},  {0, CM_PRINT, "&Print"},
    {0, CM_SETUP, "Print &Setup"},   {MF_END, CM_EXIT, "E&xit"},
};

// The control ids 102, 103 and 109 tie these entries to the objects built in TTestDlg and to the
// scripts.
const user::DialogItemTemplate kDlgItems[] = {
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 18, 46, 32, 14},
    {"BUTTON", "&Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 92, 46, 32, 14},
    {"SCROLLBAR", "", 102, SBS_HORZ | WS_TABSTOP | WS_VISIBLE, 8, 8, 124, 12},
    {"STATIC", "none", 103, SS_LEFT | WS_VISIBLE, 12, 27, 25, 8},
    {"EDIT", "", 109, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 78, 26, 40, 12},
};
// Position and size are in dialog units, as in a Windows dialog template. The 5 near the end must
// match the number of entries in kDlgItems.
const user::DialogTemplate kDlg = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                   17,
                                   19,
                                   140,
                                   69,
                                   "none",
                                   nullptr,
                                   nullptr,
                                   0,
                                   nullptr,
                                   5,
                                   kDlgItems};

// The names are in capitals while the classes ask for "OwlTestMenu" and "OwlTestDlg", so the
// lookup has to ignore case. The End entry closes the list, which is registered without a length.
const user::Resource kResources[] = {
    {user::ResourceType::Menu, "OWLTESTMENU", kMenu, 5},
    {user::ResourceType::Dialog, "OWLTESTDLG", &kDlg, 0},
    {user::ResourceType::End, nullptr, nullptr, 0},
};

// The members must stand in the order in which TTestDlg creates its controls, because the transfer
// walks the children in that order and moves through the buffer by their sizes. Text holds five
// characters and the terminating zero.
struct Xfer {
    TScrollBarData Slider;
    char Text[6];
};

// What the program saw, for the tests to check.
struct Seen {
    // The dialog copies its values in when it opens and back out on OK. It lives in a global so
    // that a test can read it after the program has ended.
    Xfer xfer{};
    int dialog_result = 0;
    int notifications = 0;
    BOOL printed = FALSE;
    int print_error = 0;
    std::string output;
    std::string device;
    int orientation = 0;
} g_seen;

class TTestDlg : public TDialog {
public:
    TScrollBar* Bar;
    TEdit* Edit;
    TTestDlg(TWindowsObject* AParent) : TDialog(AParent, "OwlTestDlg") {
        // The bar comes first and the edit second, matching Xfer. The static text 103 has no
        // object and so takes no part in the transfer.
        Bar = new TScrollBar(this, 102);
        Edit = new TEdit(this, 109, sizeof(Xfer::Text));
    }
    // The base call goes first, since it sets up the children. The caption set here replaces the
    // template's "none" and is the name under which the log reports the dialog.
    void SetupWindow() override {
        TDialog::SetupWindow();
        SetCaption("Test Dialog");
        SetDlgItemText(HWindow, 103, "Low");
    }
    // Counts the scroll messages that the bar sends to its parent, then passes them on so that the
    // library's own handling still takes place.
    void DefChildProc(RTMessage Msg) override {
        if (Msg.Message == WM_HSCROLL) ++g_seen.notifications;
        TDialog::DefChildProc(Msg);
    }
};

// The main window: a scroller over a 400 x 300 picture whose left half is black.
class TMainWin : public TWindow {
public:
    TPrinter* Printer;
    TMainWin() : TWindow(nullptr, "Main") {
        // The Attr fields are used when the window is created, so they have to be filled in by the
        // constructor.
        Attr.Style |= WS_HSCROLL | WS_VSCROLL;
        Attr.X = 10;
        Attr.Y = 10;
        Attr.W = 300;
        Attr.H = 200;
        AssignMenu("OwlTestMenu");
        Scroller = new TScroller(this, 1, 1, 200, 200);
        Printer = new TPrinter;
    }
    ~TMainWin() override { delete Printer; }
    // Drawing is based on the client rectangle in both uses. When printing, the same coordinates
    // are stretched by the page's mapping, so nothing here depends on the device. The stock brush
    // must not be deleted.
    void Paint(HDC dc, PAINTSTRUCT&) override {
        RECT c;
        GetClientRect(HWindow, &c);
        RECT half{0, 0, int16_t(c.right / 2), c.bottom};
        FillRect(dc, &half, HBRUSH(GetStockObject(BLACK_BRUSH)));
    }
    void CMDialog(RTMessage) {
        auto* d = new TTestDlg(this);
        // The buffer has to be attached before the dialog runs, because the controls are filled
        // from it during set-up. ExecDialog returns when the dialog has closed and, as usual in
        // OWL, disposes of it, so d must not be used afterwards.
        d->TransferBuffer = &g_seen.xfer;
        g_seen.dialog_result = GetApplication()->ExecDialog(d);
    }
    void CMPrint(RTMessage) {
        // The printout can live on the stack because Print finishes the job before it returns.
        // Error and OutputFile are then copied out, as the printer goes away with the window.
        TWindowPrintout out("Test Job", this);
        g_seen.printed = Printer->Print(this, &out);
        g_seen.print_error = Printer->Error;
        g_seen.output = Printer->OutputFile();
    }
    void CMSetup(RTMessage) {
        Printer->Setup(this);
        // Device and DevSettings may be null, and a std::string must not be built from a null
        // pointer.
        g_seen.device = Printer->Device ? Printer->Device : "";
        g_seen.orientation = Printer->DevSettings ? Printer->DevSettings->dmOrientation : 0;
    }
    void CMExit(RTMessage) { CloseWindow(); }
    DECLARE_RESPONSE_TABLE(TMainWin);
};

// Binds the menu ids to the methods above. An item missing here would appear in the menu without
// reaching its method.
DEFINE_RESPONSE_TABLE(TMainWin, TWindow)
EV_COMMAND(CM_DIALOG, CMDialog), EV_COMMAND(CM_PRINT, CMPrint), EV_COMMAND(CM_SETUP, CMSetup),
    EV_COMMAND(CM_EXIT, CMExit), END_RESPONSE_TABLE;

class TTestApp : public TApplication {
public:
    using TApplication::TApplication;
    // The library calls this from Run, after the application object exists.
    void InitMainWindow() override { MainWindow = new TMainWin; }
};

int TestWinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmd, int16_t show) {
    // The menu and the dialog are found by name, so the resources must be known before the main
    // window is made.
    user::register_resources(kResources);
    TTestApp app("OwlTest", inst, prev, cmd, show);
    app.Run();
    return app.Status;
}

// Starts from a fresh g_seen, so nothing carries over from an earlier run. The slider begins at 0
// in -128..128 and the text as "ab", the values that a cancelled dialog must leave behind. Returns
// the log of the headless session.
std::string run(const std::string& script) {
    private_dir();
    g_seen = Seen{};
    g_seen.xfer.Slider = {-128, 128, 0};
    strcpy(g_seen.xfer.Text, "ab");
    return host::run_headless(script, TestWinMain).log;
}

bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// Script lines answering the next Print To File box with `path`.
std::string to_file(const std::string& path) { return "dialog set 1152 \"" + path + "\"\ndialog press 1\n"; }

TEST(OwlDialog, TransferBufferFilledOnOk) {
    // Dialog lines are queued and come before the menu line that opens the dialog: the menu
    // command does not return until the modal dialog closes, so its answers must already be
    // waiting.
    std::string log = run("dialog scroll 102 37\ndialog set 109 \"hello\"\ndialog press 1\nmenu \"Main\" 201\nquit\n");
    EXPECT_TRUE(has(log, "dialog \"Test Dialog\" -> 1")) << log;
    EXPECT_EQ(g_seen.dialog_result, IDOK);
    EXPECT_EQ(g_seen.xfer.Slider.LowValue, -128);
    EXPECT_EQ(g_seen.xfer.Slider.HighValue, 128);
    EXPECT_EQ(g_seen.xfer.Slider.Position, 37);
    EXPECT_STREQ(g_seen.xfer.Text, "hello");
    // A drag sends tracking, the final position and the end to the parent.
    EXPECT_EQ(g_seen.notifications, 3);
}

TEST(OwlDialog, CancelAndEscLeaveTheBuffer) {
    // The bar is moved to 99 before Cancel, so an unwanted transfer would show in the buffer.
    std::string log = run("dialog scroll 102 99\ndialog press 2\nmenu \"Main\" 201\nquit\n");
    EXPECT_TRUE(has(log, "dialog \"Test Dialog\" -> 2")) << log;
    EXPECT_EQ(g_seen.xfer.Slider.Position, 0);
    EXPECT_STREQ(g_seen.xfer.Text, "ab");
    // No queued actions: the dialog gets Esc.
    log = run("menu \"Main\" 201\nquit\n");
    EXPECT_TRUE(has(log, "dialog \"Test Dialog\" -> 2")) << log;
    EXPECT_EQ(g_seen.dialog_result, IDCANCEL);
}

TEST(OwlDialog, EditLimitFromTheTransferLength) {
    // Room for five characters and the terminating zero.
    run("dialog set 109 \"abcdefgh\"\ndialog press 1\nmenu \"Main\" 201\nquit\n");
    // Eight characters are entered and five arrive; the limit comes from the length of 6 given to
    // TEdit.
    EXPECT_STREQ(g_seen.xfer.Text, "abcde");
}

TEST(OwlDialog, ScrollBarPositionStaysInRange) {
    run("dialog scroll 102 500\ndialog press 1\nmenu \"Main\" 201\nquit\n");
    // The upper bound is the HighValue that run() put into the transfer buffer.
    EXPECT_EQ(g_seen.xfer.Slider.Position, 128);
}

// ---- Printing --------------------------------------------------------------------------

struct Pbm {
    int w = 0, h = 0;
    std::vector<uint8_t> bits;
    // Rows are padded to whole bytes and the leftmost pixel is the highest bit, with 1 for black.
    // With w = 20 a row takes 3 bytes, and x = 10 is bit 0x20 of the second one.
    bool black(int x, int y) const { return bits[size_t(y) * size_t((w + 7) / 8) + size_t(x / 8)] & (0x80 >> (x % 8)); }
};

// Reads a binary PBM whose width and height share one line. Returns false for another format, for
// sizes that are missing or not positive, and for a file shorter than its header promises.
bool read_pbm(const std::string& path, Pbm* out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    if (!std::getline(in, magic) || magic != "P4") return false;
    std::string line;
    // Skips comment lines; the loop ends with the first other line in `line`, which holds the
    // dimensions. The pixel data starts directly after it.
    while (std::getline(in, line) && !line.empty() && line[0] == '#') {
    }
    std::istringstream dims(line);
    dims >> out->w >> out->h;
    if (out->w <= 0 || out->h <= 0) return false;
    out->bits.resize(size_t((out->w + 7) / 8) * size_t(out->h));
    in.read(reinterpret_cast<char*>(out->bits.data()), std::streamsize(out->bits.size()));
    return in.gcount() == std::streamsize(out->bits.size());
}

TEST(OwlPrint, WindowPrintoutFillsThePageWidthAsTheClientArea) {
    std::string dir = private_dir();
    // Choose the 300-dpi raster printer in the set-up dialog, then print.
    std::string log = run("dialog set 1136 \"Monochrome Laser 300 on FILE:\"\ndialog press 1\nmenu \"Main\" 205\n" +
                          to_file(dir + "/page.pbm") + "menu \"Main\" 204\nquit\n");
    // Checked before the page is read, because another printer would not produce a PBM file.
    ASSERT_EQ(g_seen.device, "Monochrome Laser 300") << log;
    ASSERT_TRUE(g_seen.printed) << log;
    EXPECT_EQ(g_seen.output, dir + "/page.pbm");
    EXPECT_TRUE(has(log, "print \"Test Job\" -> " + g_seen.output)) << log;
    Pbm page;
    ASSERT_TRUE(read_pbm(g_seen.output, &page)) << g_seen.output;
    // The client area (wider than high) is scaled to the page width; its
    // left half is black, so the left half of the page is.
    int y = 10;
    EXPECT_TRUE(page.black(page.w / 4, y));
    // Eight pixels either side of the middle leave room for rounding when the client area is
    // scaled up.
    EXPECT_TRUE(page.black(page.w / 2 - 8, y));
    EXPECT_FALSE(page.black(page.w / 2 + 8, y));
    EXPECT_FALSE(page.black(page.w * 3 / 4, y));
    // Below the client area's height the page stays white.
    EXPECT_FALSE(page.black(page.w / 4, page.h - 10));
    unlink(g_seen.output.c_str());
}

TEST(OwlPrint, PostScriptPrinterByDefault) {
    // No set-up dialog is run here, so the job goes to the default printer.
    std::string log = run(to_file(private_dir() + "/page.ps") + "menu \"Main\" 204\nquit\n");
    ASSERT_TRUE(g_seen.printed) << log;
    std::ifstream in(g_seen.output);
    std::string first;
    std::getline(in, first);
    // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
    EXPECT_EQ(first.rfind("%!PS", 0), 0u) << first;
    unlink(g_seen.output.c_str());
}

TEST(OwlPrint, CancelFromTheAbortDialogIsReported) {
    std::string log = run("dialog press 2\nmenu \"Main\" 204\nquit\n");
    EXPECT_FALSE(g_seen.printed);
    // A cancelled job makes Print return FALSE with this code, and the user sees a message box.
    // The log must have no line for a finished print.
    EXPECT_EQ(g_seen.print_error, SP_APPABORT);
    EXPECT_TRUE(has(log, "box \"Print Error\" \"'Test Job' not printed. Printing canceled..\"")) << log;
    EXPECT_FALSE(has(log, "print \"Test Job\"")) << log;
}

TEST(OwlPrint, PrintToFileAsksForTheFile) {
    const std::string out = private_dir() + "/asked.ps";
    // Three jobs run in one session, each using the dialog lines queued before its menu line:
    // cancel, an impossible folder, then a good path. g_seen keeps the last job alone, so the
    // earlier ones are judged by the log.
    std::string log = run("dialog set 1152 \"\"\ndialog press 2\nmenu \"Main\" 204\n" +
                          to_file(private_dir() + "/no-such-folder/x.ps") + "menu \"Main\" 204\n" + to_file(out) +
                          "menu \"Main\" 204\nquit\n");
    // Cancel in the Print To File box: the job is not printed.
    EXPECT_TRUE(
        has(log, "dialog \"Print To File\" -> 2\nbox \"Print Error\" \"'Test Job' not printed. Printing canceled..\""))
        << log;
    // A file that cannot be made is an error of the job.
    EXPECT_TRUE(has(log, "box \"Print Error\" \"'Test Job' not printed. Error encountered during print..\"")) << log;
    // OK: the document goes to the file named.
    EXPECT_TRUE(has(log, "dialog \"Print To File\" -> 1\n")) << log;
    EXPECT_TRUE(has(log, "print \"Test Job\" -> " + out + "\n")) << log;
    std::ifstream in(out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("%!PS", 0), 0u) << first;
}

TEST(OwlPrint, DriverSetupSetsOrientation) {
    std::string log =
        run("dialog press 1024\ndialog press 1157\ndialog press 1\ndialog press 1\n"
            "menu \"Main\" 205\nquit\n");
    // CMSetup stores 0 when there are no settings, so this value shows that the choice reached
    // DevSettings.
    EXPECT_EQ(g_seen.orientation, DMORIENT_LANDSCAPE) << log;
}

// ---- The scroller -----------------------------------------------------------------------

class ScrollerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        private_dir();
        // Without a running application the fixture prepares the window system itself: state
        // cleared, then classes registered, then the window created with styles and scroller
        // already in place.
        user::reset();
        user::register_dialog_classes();
        win = new TWindow(nullptr, "Scrolled");
        win->Attr.Style |= WS_HSCROLL | WS_VSCROLL;
        win->Attr.X = 0;
        win->Attr.Y = 0;
        win->Attr.W = 200;
        win->Attr.H = 150;
        win->Scroller = new TScroller(win, 1, 1, 200, 200);
        ASSERT_TRUE(win->Create());
    }
    void TearDown() override {
        // The window goes first, while the state it was registered in still exists.
        delete win;
        user::reset();
    }
    TWindow* win = nullptr;
};

TEST_F(ScrollerFixture, RangesClampThePosition) {
    TScroller* s = win->Scroller;
    s->ScrollTo(50, 70);
    EXPECT_EQ(s->XPos, 50);
    EXPECT_EQ(s->YPos, 70);
    s->SetRange(30, 100);
    // Shrinking the range pulls the position along, from 50 to 30, while 70 still fits within 100.
    EXPECT_EQ(s->XPos, 30);
    EXPECT_EQ(s->YPos, 70);
    // Negative ranges: nothing to scroll, the position goes to 0.
    s->SetRange(-20, -1);
    EXPECT_EQ(s->XPos, 0);
    EXPECT_EQ(s->YPos, 0);
    s->ScrollTo(10, 10);
    EXPECT_EQ(s->XPos, 0);
    EXPECT_EQ(s->YPos, 0);
    int16_t lo, hi;
    GetScrollRange(win->HWindow, SB_HORZ, &lo, &hi);
    // The scroll bar must show an empty range as well, not the negative number.
    EXPECT_EQ(hi, 0);
}

TEST_F(ScrollerFixture, ThirtyTwoBitRangesScaleTheScrollBar) {
    TScroller* s = win->Scroller;
    s->SetRange(100000, 10);
    int16_t lo, hi;
    GetScrollRange(win->HWindow, SB_HORZ, &lo, &hi);
    // Scroll bars take 16-bit values, so a range of 100000 is mapped onto 0..32767. Position 50000
    // becomes 50000 * 32767 / 100000 = 16383, rounded down.
    EXPECT_EQ(hi, 32767);
    s->ScrollTo(50000, 0);
    EXPECT_EQ(GetScrollPos(win->HWindow, SB_HORZ), 16383);
    s->HScroll(SB_THUMBPOSITION, 32767);
    EXPECT_EQ(s->XPos, 100000);
    s->HScroll(SB_LINEUP, 0);
    // The scroller keeps the position in its own units: one line up is a single unit, although a
    // step of the bar covers about three.
    EXPECT_EQ(s->XPos, 99999);
}

TEST_F(ScrollerFixture, PaintOriginFollowsThePosition) {
    TScroller* s = win->Scroller;
    s->SetUnits(2, 3);
    s->ScrollTo(5, 7);
    HDC dc = GetDC(win->HWindow);
    PAINTSTRUCT ps{};
    s->BeginView(dc, ps);
    POINT p{0, 0};
    LPtoDP(dc, &p, 1);
    // The origin moves by position times unit, in the negative direction: 5 * 2 = 10 across and 7
    // * 3 = 21 down.
    EXPECT_EQ(p.x, -10);
    EXPECT_EQ(p.y, -21);
    s->EndView();
    ReleaseDC(win->HWindow, dc);
}

TEST_F(ScrollerFixture, ChildListKeepsItsOrderAndDeletesChildren) {
    // A child enters its parent's list through the constructor, in order of creation.
    auto* a = new TWindow(win, "A");
    auto* b = new TWindow(win, "B");
    auto* c = new TWindow(win, "C");
    ASSERT_EQ(win->ChildList().size(), 3u);
    EXPECT_EQ(win->ChildList()[0], a);
    EXPECT_EQ(win->ChildList()[2], c);
    // A deleted child takes itself out of the list, and the remaining ones close up. The other two
    // are left to their parent, which TearDown deletes.
    delete b;
    ASSERT_EQ(win->ChildList().size(), 2u);
    EXPECT_EQ(win->ChildList()[1], c);
}

}  // namespace
