// The dialog manager and the controls, driven directly: a dialog made from
// a template in dialog units, the keyboard (Tab, Shift+Tab, Enter for the
// default button or the focused one, Esc), the single-line edit (typing,
// Backspace, Delete, arrows, Home, End, EM_SETSEL, the text limit, the
// clipboard), list and combo boxes, and the Dlg* helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "user.h"

namespace {

// The order is the Tab order: 109, OK, Cancel, 120, 136, then round to 109. The label and the
// scroll bar lack WS_TABSTOP and are passed over. The last four numbers are x, y, width and height
// in dialog units.
const user::DialogItemTemplate kItems[] = {
    {"EDIT", "", 109, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 10, 10, 60, 12},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 10, 40, 40, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 60, 40, 40, 14},
    {"STATIC", "Label", 103, SS_RIGHT | WS_VISIBLE, 80, 10, 40, 8},
    {"LISTBOX", "", 120, LBS_SORT | LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 10, 60, 60, 40},
    {"COMBOBOX", "", 136, CBS_DROPDOWNLIST | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 80, 60, 60, 40},
    {"SCROLLBAR", "", 140, SBS_HORZ | WS_VISIBLE, 10, 95, 100, 10},
};
// The 7 is the number of entries in kItems and must change with them.
const user::DialogTemplate kDlg = {
    WS_POPUP | WS_CAPTION | DS_MODALFRAME, 20, 20, 150, 110, "Keys", nullptr, nullptr, 0, nullptr, 7, kItems};

std::string g_text;
int g_combo_sel = -1;  // the combo box's choice when the dialog ended
std::function<void(HWND)> g_act;

// Fills the controls when the dialog starts and, on OK and Cancel alike, saves the text and the
// combo choice before EndDialog, because the controls are gone once the dialog call returns.
BOOL proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) {
        SendDlgItemMessage(dlg, 109, EM_LIMITTEXT, 8, 0);
        // The same strings go to a sorted list and an unsorted combo box: the list holds apple,
        // fig, pear, the combo box pear, apple, fig.
        for (const char* s : {"pear", "apple", "fig"}) {
            SendDlgItemMessage(dlg, 120, LB_ADDSTRING, 0, user::pointer_lparam(s));
            SendDlgItemMessage(dlg, 136, CB_ADDSTRING, 0, user::pointer_lparam(s));
        }
        SendDlgItemMessage(dlg, 136, CB_SETCURSEL, 0, 0);
        return TRUE;
    }
    if (msg == WM_COMMAND && (wp == IDOK || wp == IDCANCEL)) {
        char buf[64];
        GetDlgItemText(dlg, 109, buf, sizeof buf);
        g_text = buf;
        g_combo_sel = int(SendDlgItemMessage(dlg, 136, CB_GETCURSEL, 0, 0));
        EndDialog(dlg, int16_t(wp));
        return TRUE;
    }
    return FALSE;
}

// Posted, not sent: the key waits in the queue and passes through the dialog's message loop, which
// is where Tab, Enter and Esc get their meaning. The steps that post it cannot check its effect
// straight away.
void key(HWND h, UINT vk) { PostMessage(h, WM_KEYDOWN, vk, 1); }
void chars(HWND h, const char* s) {
    // The BYTE cast keeps characters above 127 from turning negative and filling the high bits of
    // wParam.
    for (; *s; ++s) PostMessage(h, WM_CHAR, BYTE(*s), 1);
}

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        user::reset();
        user::set_modal_dialog_hook([](HWND dlg) {
            if (g_act) g_act(dlg);
        });
        g_text.clear();
    }
    void TearDown() override {
        user::set_modal_dialog_hook(nullptr);
        g_act = nullptr;
        user::reset();
    }
    int16_t run(std::function<void(HWND)> act) {
        g_act = std::move(act);
        return DialogBoxIndirectParam(0, &kDlg, 0, proc, 0);
    }
};

TEST_F(DialogFixture, TypingAndEnterPressTheDefaultButton) {
    int16_t r = run([](HWND dlg) {
        HWND e = GetDlgItem(dlg, 109);
        ASSERT_EQ(GetFocus(), e);
        chars(e, "abcd");
        // The caret moves between c and d, so Backspace leaves abd. Home and Delete then leave bd,
        // and the six letters typed at the end bring the text to exactly 8 characters.
        key(e, VK_LEFT);
        chars(e, "\b");  // removes the c
        key(e, VK_HOME);
        key(e, VK_DELETE);  // removes the a
        key(e, VK_END);
        chars(e, "XYZWVU");  // the limit of 8 keeps "bdXYZWVU"
        key(e, VK_RETURN);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(g_text, "bdXYZWVU");
}

TEST_F(DialogFixture, SelectionIsReplacedByTyping) {
    int16_t r = run([](HWND dlg) {
        HWND e = GetDlgItem(dlg, 109);
        SetWindowText(e, "hello");
        // The low word is the start and the high word the end, which is not included: 1 to 4
        // covers ell. The typed i replaces it, p follows, and h + ip + o gives hipo.
        SendMessage(e, EM_SETSEL, 0, MAKELONG(1, 4));
        EXPECT_EQ(DWORD(SendMessage(e, EM_GETSEL, 0, 0)), DWORD(MAKELONG(1, 4)));
        chars(e, "ip");
        key(e, VK_RETURN);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(g_text, "hipo");
}

TEST_F(DialogFixture, TabMovesFocusAndEnterPressesTheFocusedButton) {
    int16_t r = run([](HWND dlg) {
        HWND e = GetDlgItem(dlg, 109);
        key(e, VK_TAB);
        key(e, VK_TAB);  // the second goes to OK, which now has the focus
        PostMessage(dlg, WM_NULL, 0, 0);
    });
    EXPECT_EQ(r, IDCANCEL);  // the queue ran dry: nobody answered
    r = run([](HWND dlg) {
        // Two Tabs reach Cancel; Enter presses the button that has the focus.
        SetFocus(GetNextDlgTabItem(dlg, GetDlgItem(dlg, IDOK), FALSE));
        EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDCANCEL));
        EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, IDCANCEL), FALSE), GetDlgItem(dlg, 120));
        // Backwards from the first tab stop the search wraps to the end, passes the scroll bar and
        // stops at the combo box.
        EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, 109), TRUE), GetDlgItem(dlg, 136));
        key(GetFocus(), VK_RETURN);
    });
    EXPECT_EQ(r, IDCANCEL);
}

TEST_F(DialogFixture, EscapeCancels) {
    int16_t r = run([](HWND dlg) {
        chars(GetDlgItem(dlg, 109), "abc");
        key(GetDlgItem(dlg, 109), VK_ESCAPE);
    });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(g_text, "abc");
}

TEST_F(DialogFixture, LayoutInDialogUnits) {
    run([](HWND dlg) {
        LONG base = GetDialogBaseUnits();
        int bx = LOWORD(base), by = HIWORD(base);
        EXPECT_GT(bx, 3);
        EXPECT_GT(by, 7);
        RECT r;
        GetWindowRect(GetDlgItem(dlg, IDCANCEL), &r);
        POINT p{r.left, r.top};
        ScreenToClient(dlg, &p);
        // A unit is a quarter of the base width across and an eighth of the base height down. With
        // a base of 8 by 16, Cancel at 60, 40 would sit at pixel 120, 80.
        EXPECT_EQ(p.x, 60 * bx / 4);
        EXPECT_EQ(p.y, 40 * by / 8);
        EXPECT_EQ(r.right - r.left, 40 * bx / 4);
        RECT c;
        GetClientRect(dlg, &c);
        EXPECT_EQ(c.right, 150 * bx / 4);
        EXPECT_EQ(c.bottom, 110 * by / 8);
        key(dlg, VK_ESCAPE);
    });
}

TEST_F(DialogFixture, ListAndComboBoxes) {
    run([](HWND dlg) {
        HWND lb = GetDlgItem(dlg, 120);
        char buf[32];
        ASSERT_EQ(SendMessage(lb, LB_GETCOUNT, 0, 0), 3);
        SendMessage(lb, LB_GETTEXT, 0, user::pointer_lparam(buf));
        EXPECT_STREQ(buf, "apple");  // sorted
        // The -1 starts the search at the first item; pe is matched as a prefix and finds pear,
        // the last of the three.
        EXPECT_EQ(SendMessage(lb, LB_FINDSTRING, WPARAM(-1), user::pointer_lparam("pe")), 2);
        HWND cb = GetDlgItem(dlg, 136);
        EXPECT_EQ(SendMessage(cb, CB_GETCURSEL, 0, 0), 0);
        GetWindowText(cb, buf, sizeof buf);
        EXPECT_STREQ(buf, "pear");  // not sorted: the order added
        // Sent, so the choice has changed by the next line; a posted key would still be waiting.
        SendMessage(cb, WM_KEYDOWN, VK_DOWN, 0);
        EXPECT_EQ(SendMessage(cb, CB_GETCURSEL, 0, 0), 1);
        key(dlg, VK_ESCAPE);
    });
}

TEST_F(DialogFixture, DroppedComboTakesEnterAndShowsEachChoice) {
    // F4 drops the list, Down moves to the next item (shown in the box at
    // once), Enter closes the list with it instead of pressing OK, and Esc
    // then cancels the dialog.
    int16_t r = run([](HWND dlg) {
        HWND cb = GetDlgItem(dlg, 136);
        SetFocus(cb);
        key(cb, VK_F4);
        key(cb, VK_DOWN);
        key(cb, VK_RETURN);
        // Reaches the dialog because Enter has closed the list; if Enter had pressed OK, the
        // result would be IDOK. Down took the choice from 0, pear, to 1, apple.
        key(cb, VK_ESCAPE);
    });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(g_combo_sel, 1);
}

TEST_F(DialogFixture, ItemTextAndNumbers) {
    run([](HWND dlg) {
        SetDlgItemInt(dlg, 109, 42, FALSE);
        BOOL ok = FALSE;
        EXPECT_EQ(GetDlgItemInt(dlg, 109, &ok, FALSE), 42u);
        EXPECT_TRUE(ok);
        SetDlgItemText(dlg, 109, "-7");
        // The function returns an unsigned value, so the cast to 16 bits is needed to read the
        // sign back.
        EXPECT_EQ(int16_t(GetDlgItemInt(dlg, 109, &ok, TRUE)), -7);
        SetDlgItemText(dlg, 109, "x1");
        GetDlgItemInt(dlg, 109, &ok, TRUE);
        EXPECT_FALSE(ok);
        char buf[16];
        GetDlgItemText(dlg, 103, buf, sizeof buf);
        EXPECT_STREQ(buf, "Label");
        key(dlg, VK_ESCAPE);
    });
}

TEST_F(DialogFixture, ScrollBarControlAnswersTheScrollFunctions) {
    run([](HWND dlg) {
        HWND sb = GetDlgItem(dlg, 140);
        SetScrollRange(sb, SB_CTL, -128, 128, FALSE);
        int16_t lo = 0, hi = 0;
        GetScrollRange(sb, SB_CTL, &lo, &hi);
        EXPECT_EQ(lo, -128);
        EXPECT_EQ(hi, 128);
        EXPECT_EQ(SetScrollPos(sb, SB_CTL, -50, TRUE), 0);
        EXPECT_EQ(GetScrollPos(sb, SB_CTL), -50);
        SetScrollPos(sb, SB_CTL, 500, FALSE);
        EXPECT_EQ(GetScrollPos(sb, SB_CTL), 128);  // kept within the range
        key(dlg, VK_ESCAPE);
    });
}

TEST_F(DialogFixture, EditCopiesAndPastesThroughTheClipboard) {
    int16_t r = run([](HWND dlg) {
        HWND e = GetDlgItem(dlg, 109);
        SetWindowText(e, "abc");
        // An end beyond the text is cut to its length, so this selects all of abc.
        SendMessage(e, EM_SETSEL, 0, MAKELONG(0, 32767));
        SendMessage(e, WM_COPY, 0, 0);
        // An empty selection at 3 puts the caret after c. Without it the paste would replace the
        // selected abc with itself; the 6 characters that result fit the limit of 8.
        SendMessage(e, EM_SETSEL, 0, MAKELONG(3, 3));
        SendMessage(e, WM_PASTE, 0, 0);
        key(e, VK_RETURN);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(g_text, "abcabc");
}

}  // namespace
