// The clipboard: opening rules, ownership of the data, CF_DIB <-> CF_BITMAP
// synthesis; and the headless message box.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gdi.h"
#include "kernel.h"
#include "user.h"

namespace {

struct ClipboardTest : ::testing::Test {
    void SetUp() override { user::clipboard_reset(); }
    void TearDown() override { user::clipboard_reset(); }
};

// A 4 x 2 8-bit packed DIB in a global block: colours red, green, blue.
HGLOBAL make_dib_block() {
    const DWORD size = 40 + 3 * 4 + 8;
    HGLOBAL h = GlobalAlloc(GHND, size);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(p);
    *hdr = {40, 4, 2, 1, 8, BI_RGB, 8, 0, 0, 3, 0};
    const RGBQUAD t[3] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    memcpy(p + 40, t, sizeof t);
    const uint8_t bits[8] = {0, 1, 2, 0, 2, 2, 1, 1};  // bottom row, then top row
    memcpy(p + 52, bits, 8);
    GlobalUnlock(h);
    return h;
}

HBITMAP make_bitmap() {
    HDC screen = GetDC(0);
    HBITMAP bm = CreateCompatibleBitmap(screen, 3, 3);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP old = SelectObject(mem, bm);
    PatBlt(mem, 0, 0, 3, 3, WHITENESS);
    SetPixel(mem, 1, 1, RGB(255, 0, 0));
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(0, screen);
    return bm;
}

}  // namespace

TEST_F(ClipboardTest, OpeningRules) {
    EXPECT_TRUE(OpenClipboard(5));
    EXPECT_TRUE(OpenClipboard(5));   // the same window again
    EXPECT_FALSE(OpenClipboard(6));  // another window waits
    EXPECT_EQ(GetOpenClipboardWindow(), 5);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    // Nothing can be set, read or emptied while closed.
    HGLOBAL h = make_dib_block();
    EXPECT_EQ(SetClipboardData(CF_DIB, h), 0);
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(GetClipboardData(CF_DIB), 0);
    GlobalFree(h);
}

TEST_F(ClipboardTest, DataBelongsToTheClipboardAndGoesWhenEmptied) {
    ReleaseDC(0, GetDC(0));  // the screen and the stock objects exist from here on
    const size_t blocks = kernel::global_block_count();
    const size_t objects = gdi::object_count();
    ASSERT_TRUE(OpenClipboard(1));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), 1);
    HGLOBAL dib = make_dib_block();
    HBITMAP bm = make_bitmap();
    std::vector<uint8_t> lp(8 + 4);
    reinterpret_cast<LOGPALETTE*>(lp.data())->palVersion = 0x300;
    reinterpret_cast<LOGPALETTE*>(lp.data())->palNumEntries = 1;
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(lp.data()));
    EXPECT_EQ(SetClipboardData(CF_DIB, dib), dib);
    EXPECT_EQ(SetClipboardData(CF_BITMAP, bm), bm);
    EXPECT_EQ(SetClipboardData(CF_PALETTE, pal), pal);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));

    ASSERT_TRUE(OpenClipboard(2));
    EXPECT_EQ(GetClipboardData(CF_DIB), dib);  // read data is the clipboard's own
    EXPECT_EQ(EnumClipboardFormats(0), UINT(CF_DIB));
    EXPECT_EQ(EnumClipboardFormats(CF_DIB), UINT(CF_BITMAP));
    EXPECT_EQ(EnumClipboardFormats(CF_BITMAP), UINT(CF_PALETTE));
    EXPECT_EQ(EnumClipboardFormats(CF_PALETTE), 0u);
    // Replacing a format frees what it held.
    HGLOBAL dib2 = make_dib_block();
    SetClipboardData(CF_DIB, dib2);
    EXPECT_EQ(GlobalSize(dib), 0u);
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), 2);
    EXPECT_EQ(GlobalSize(dib2), 0u);
    BITMAP b;
    EXPECT_EQ(GetObject(bm, sizeof b, &b), 0);
    WORD n;
    EXPECT_EQ(GetObject(pal, 2, &n), 0);
    CloseClipboard();
    EXPECT_EQ(kernel::global_block_count(), blocks);
    EXPECT_EQ(gdi::object_count(), objects);
}

TEST_F(ClipboardTest, BitmapMadeFromDibAndBack) {
    ASSERT_TRUE(OpenClipboard(1));
    EmptyClipboard();
    SetClipboardData(CF_DIB, make_dib_block());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_EQ(EnumClipboardFormats(CF_DIB), UINT(CF_BITMAP));  // offered after the real formats
    HBITMAP bm = GetClipboardData(CF_BITMAP);
    ASSERT_NE(bm, 0);
    EXPECT_EQ(GetClipboardData(CF_BITMAP), bm);  // made once
    BITMAP b{};
    GetObject(bm, sizeof b, &b);
    EXPECT_EQ(b.bmWidth, 4);
    EXPECT_EQ(b.bmHeight, 2);
    HDC mem = CreateCompatibleDC(0);
    HBITMAP old = SelectObject(mem, bm);
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 0, 255));  // top row: 2 2 1 1
    EXPECT_EQ(GetPixel(mem, 2, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(mem, 1, 1), RGB(0, 255, 0));  // bottom row: 0 1 2 0
    EXPECT_EQ(GetPixel(mem, 0, 1), RGB(255, 0, 0));
    SelectObject(mem, old);
    DeleteDC(mem);

    // The other way: a bitmap alone offers a 24-bit DIB of the 24-bit screen.
    EmptyClipboard();
    EXPECT_EQ(GetObject(bm, sizeof b, &b), 0);  // the made bitmap went too
    SetClipboardData(CF_BITMAP, make_bitmap());
    HGLOBAL dib = GetClipboardData(CF_DIB);
    ASSERT_NE(dib, 0);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(p);
    EXPECT_EQ(h->biWidth, 3);
    EXPECT_EQ(h->biBitCount, 24);
    const uint8_t* mid = p + 40 + 12 + 3;  // row 1 (from the bottom), pixel 1
    EXPECT_EQ(mid[2], 255);
    EXPECT_EQ(mid[0], 0);
    GlobalUnlock(dib);
    // New data for the source format drops what was made from the old.
    SetClipboardData(CF_BITMAP, make_bitmap());
    EXPECT_EQ(GlobalSize(dib), 0u);
    CloseClipboard();
}

TEST_F(ClipboardTest, RegisteredFormatsAndDelayedRendering) {
    UINT f = RegisterClipboardFormat("Velmoran Private");
    EXPECT_GE(f, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("velmoran private"), f);
    char name[32];
    EXPECT_EQ(GetClipboardFormatName(f, name, sizeof name), 16);
    EXPECT_STREQ(name, "Velmoran Private");
    ASSERT_TRUE(OpenClipboard(3));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, 0);  // rendered on request
    static HGLOBAL rendered = 0;
    user::set_clipboard_render_hook([](HWND owner, UINT format) -> HANDLE {
        EXPECT_EQ(owner, 3);
        rendered = GlobalAlloc(GHND, 4);
        return SetClipboardData(format, rendered);
    });
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(GetClipboardData(CF_TEXT), rendered);
    EXPECT_NE(rendered, 0);
    user::set_clipboard_render_hook(nullptr);
    CloseClipboard();
}

TEST(MessageBoxTest, AnswersTheDefaultButtonOrTheHook) {
    EXPECT_EQ(MessageBox(0, "Error", "Unable to Open Clipboard", MB_OK), IDOK);
    EXPECT_EQ(MessageBox(0, "Save?", "Q", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBox(0, "Retry?", "Q", MB_RETRYCANCEL | MB_ICONHAND), IDRETRY);
    EXPECT_EQ(MessageBox(0, "Go?", "Q", MB_YESNO | MB_DEFBUTTON3), IDYES);  // no third button
    static std::string seen;
    user::set_message_box_hook([](HWND, LPCSTR text, LPCSTR caption, UINT) -> int16_t {
        seen = std::string(caption) + ": " + text;
        return IDCANCEL;
    });
    EXPECT_EQ(MessageBox(0, "Error", "Unable to Open Clipboard", MB_OK), IDCANCEL);
    EXPECT_EQ(seen, "Unable to Open Clipboard: Error");
    user::set_message_box_hook(nullptr);
}
