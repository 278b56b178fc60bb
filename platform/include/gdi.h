// GDI: device contexts (screen, window, memory, printer), bitmaps, palettes,
// DIB functions, raster operations, drawing, text and printer escapes, with
// the declarations and constant values of Windows 3.1.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <functional>
#include <string>
#include <vector>

#include "wintypes.h"

// ---- Colours ----------------------------------------------------------------
using COLORREF = uint32_t;
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define PALETTERGB(r, g, b) (0x02000000 | RGB(r, g, b))
#define PALETTEINDEX(i) ((COLORREF)(0x01000000 | (DWORD)(WORD)(i)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))
#define CLR_INVALID 0xFFFFFFFF

// ---- Records ------------------------------------------------------------------
struct BITMAP {
    int16_t bmType;
    int16_t bmWidth;
    int16_t bmHeight;
    int16_t bmWidthBytes;
    BYTE bmPlanes;
    BYTE bmBitsPixel;
    void* bmBits;
};

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    int16_t lbHatch;
};

#define LF_FACESIZE 32
struct LOGFONT {
    int16_t lfHeight;
    int16_t lfWidth;
    int16_t lfEscapement;
    int16_t lfOrientation;
    int16_t lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};

struct TEXTMETRIC {
    int16_t tmHeight;
    int16_t tmAscent;
    int16_t tmDescent;
    int16_t tmInternalLeading;
    int16_t tmExternalLeading;
    int16_t tmAveCharWidth;
    int16_t tmMaxCharWidth;
    int16_t tmWeight;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
    int16_t tmOverhang;
    int16_t tmDigitizedAspectX;
    int16_t tmDigitizedAspectY;
};

struct DOCINFO {
    int16_t cbSize;
    LPCSTR lpszDocName;
    LPCSTR lpszOutput;
};

// The device-mode record passed to CreateDC; this platform reads the paper
// orientation, size and copies.
#define CCHDEVICENAME 32
struct DEVMODE {
    char dmDeviceName[CCHDEVICENAME];
    UINT dmSpecVersion;
    UINT dmDriverVersion;
    UINT dmSize;
    UINT dmDriverExtra;
    DWORD dmFields;
    int16_t dmOrientation;
    int16_t dmPaperSize;
    int16_t dmPaperLength;
    int16_t dmPaperWidth;
    int16_t dmScale;
    int16_t dmCopies;
    int16_t dmDefaultSource;
    int16_t dmPrintQuality;
    int16_t dmColor;
    int16_t dmDuplex;
};
#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2
#define DMPAPER_LETTER 1
#define DMPAPER_TABLOID 3
#define DMPAPER_LEGAL 5
#define DMPAPER_EXECUTIVE 7
#define DMPAPER_A3 8
#define DMPAPER_A4 9
#define DMPAPER_A5 11
#define DMPAPER_USER 256  // a size of the printer's own, given by dmPaperWidth and dmPaperLength
#define DM_ORIENTATION 0x00000001L
#define DM_PAPERSIZE 0x00000002L
#define DM_PAPERLENGTH 0x00000004L
#define DM_PAPERWIDTH 0x00000008L

// ---- Stock objects --------------------------------------------------------------
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16

// ---- Pens, brushes, fonts -------------------------------------------------------
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6

#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define BS_INDEXED 4
#define BS_DIBPATTERN 5

#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define OEM_CHARSET 255

#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50

// ---- Drawing modes ----------------------------------------------------------------
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

#define TRANSPARENT 1
#define OPAQUE 2

#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3

#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24

#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_WORDBREAK 0x0010
#define DT_SINGLELINE 0x0020
#define DT_EXPANDTABS 0x0040
#define DT_TABSTOP 0x0080
#define DT_NOCLIP 0x0100
#define DT_EXTERNALLEADING 0x0200
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800

// ---- Raster operations -----------------------------------------------------------
#define SRCCOPY 0x00CC0020UL
#define SRCPAINT 0x00EE0086UL
#define SRCAND 0x008800C6UL
#define SRCINVERT 0x00660046UL
#define SRCERASE 0x00440328UL
#define NOTSRCCOPY 0x00330008UL
#define NOTSRCERASE 0x001100A6UL
#define MERGECOPY 0x00C000CAUL
#define MERGEPAINT 0x00BB0226UL
#define PATCOPY 0x00F00021UL
#define PATPAINT 0x00FB0A09UL
#define PATINVERT 0x005A0049UL
#define DSTINVERT 0x00550009UL
#define BLACKNESS 0x00000042UL
#define WHITENESS 0x00FF0062UL

// ---- Mapping modes ------------------------------------------------------------------
#define MM_TEXT 1
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8

// ---- Device capabilities ----------------------------------------------------------------
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMMARKERS 20
#define NUMFONTS 22
#define NUMCOLORS 24
#define PDEVICESIZE 26
#define CURVECAPS 28
#define LINECAPS 30
#define POLYGONALCAPS 32
#define TEXTCAPS 34
#define CLIPCAPS 36
#define RASTERCAPS 38
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108

#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define DT_RASCAMERA 3
#define DT_CHARSTREAM 4
#define DT_METAFILE 5
#define DT_DISPFILE 6

#define RC_BITBLT 0x0001
#define RC_BANDING 0x0002
#define RC_SCALING 0x0004
#define RC_BITMAP64 0x0008
#define RC_GDI20_OUTPUT 0x0010
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_BIGFONT 0x0400
#define RC_STRETCHBLT 0x0800
#define RC_FLOODFILL 0x1000
#define RC_STRETCHDIB 0x2000

#define CP_RECTANGLE 1

// ---- Printer escapes ------------------------------------------------------------------
#define NEWFRAME 1
#define ABORTDOC 2
#define NEXTBAND 3
#define SETCOLORTABLE 4
#define GETCOLORTABLE 5
#define FLUSHOUTPUT 6
#define DRAFTMODE 7
#define QUERYESCSUPPORT 8
#define SETABORTPROC 9
#define STARTDOC 10
#define ENDDOC 11
#define GETPHYSPAGESIZE 12
#define GETPRINTINGOFFSET 13
#define GETSCALINGFACTOR 14
#define SETCOPYCOUNT 17
#define GETTECHNOLOGY 20

#define SP_NOTREPORTED 0x4000
#define SP_ERROR (-1)
#define SP_APPABORT (-2)
#define SP_USERABORT (-3)
#define SP_OUTOFDISK (-4)
#define SP_OUTOFMEMORY (-5)

using ABORTPROC = BOOL (*)(HDC, int16_t);

// ---- DIBs and palettes ------------------------------------------------------------------
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x00000004L

#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04

#define SYSPAL_STATIC 1
#define SYSPAL_NOSTATIC 2

// ---- Regions ------------------------------------------------------------------------------
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

// ---- Device contexts ----------------------------------------------------------------------
HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init_data);
HDC CreateIC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init_data);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
int16_t SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int16_t saved);
int16_t GetDeviceCaps(HDC hdc, int16_t index);
int16_t Escape(HDC hdc, int16_t escape, int16_t in_count, const void* in_data, void* out_data);

HGDIOBJ GetStockObject(int16_t index);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
BOOL DeleteObject(HGDIOBJ obj);
int16_t GetObject(HGDIOBJ obj, int16_t count, void* out);
BOOL UnrealizeObject(HGDIOBJ obj);

COLORREF SetTextColor(HDC hdc, COLORREF c);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF c);
COLORREF GetBkColor(HDC hdc);
int16_t SetBkMode(HDC hdc, int16_t mode);
int16_t GetBkMode(HDC hdc);
int16_t SetROP2(HDC hdc, int16_t mode);
int16_t GetROP2(HDC hdc);
int16_t SetStretchBltMode(HDC hdc, int16_t mode);
int16_t GetStretchBltMode(HDC hdc);
UINT SetTextAlign(HDC hdc, UINT align);
UINT GetTextAlign(HDC hdc);
DWORD SetBrushOrg(HDC hdc, int16_t x, int16_t y);
DWORD GetBrushOrg(HDC hdc);
COLORREF GetNearestColor(HDC hdc, COLORREF c);

// Mapping modes. The DWORD results pack x in the low and y in the high word.
int16_t SetMapMode(HDC hdc, int16_t mode);
int16_t GetMapMode(HDC hdc);
DWORD SetWindowOrg(HDC hdc, int16_t x, int16_t y);
DWORD GetWindowOrg(HDC hdc);
DWORD SetWindowExt(HDC hdc, int16_t x, int16_t y);
DWORD GetWindowExt(HDC hdc);
DWORD SetViewportOrg(HDC hdc, int16_t x, int16_t y);
DWORD GetViewportOrg(HDC hdc);
DWORD SetViewportExt(HDC hdc, int16_t x, int16_t y);
DWORD GetViewportExt(HDC hdc);
DWORD OffsetWindowOrg(HDC hdc, int16_t dx, int16_t dy);
DWORD OffsetViewportOrg(HDC hdc, int16_t dx, int16_t dy);
BOOL LPtoDP(HDC hdc, POINT* points, int16_t count);
BOOL DPtoLP(HDC hdc, POINT* points, int16_t count);
DWORD GetDCOrg(HDC hdc);

// Clipping (rectangular regions).
HRGN CreateRectRgn(int16_t left, int16_t top, int16_t right, int16_t bottom);
HRGN CreateRectRgnIndirect(const RECT* r);
int16_t SelectClipRgn(HDC hdc, HRGN rgn);
int16_t IntersectClipRect(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom);
int16_t GetClipBox(HDC hdc, RECT* r);
BOOL PtVisible(HDC hdc, int16_t x, int16_t y);

// ---- Bitmaps ------------------------------------------------------------------------------
HBITMAP CreateBitmap(int16_t width, int16_t height, UINT planes, UINT bits_per_pixel, const void* bits);
HBITMAP CreateBitmapIndirect(const BITMAP* bm);
HBITMAP CreateCompatibleBitmap(HDC hdc, int16_t width, int16_t height);
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage);
LONG GetBitmapBits(HBITMAP bm, LONG count, void* bits);
LONG SetBitmapBits(HBITMAP bm, DWORD count, const void* bits);
int16_t GetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
int16_t SetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
int16_t SetDIBitsToDevice(HDC hdc, int16_t x_dest, int16_t y_dest, int16_t width, int16_t height, int16_t x_src,
                          int16_t y_src, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
int16_t StretchDIBits(HDC hdc, int16_t x_dest, int16_t y_dest, int16_t dest_width, int16_t dest_height, int16_t x_src,
                      int16_t y_src, int16_t src_width, int16_t src_height, const void* bits, const BITMAPINFO* info,
                      UINT usage, DWORD rop);
BOOL BitBlt(HDC dest, int16_t x, int16_t y, int16_t width, int16_t height, HDC src, int16_t x_src, int16_t y_src,
            DWORD rop);
BOOL StretchBlt(HDC dest, int16_t x, int16_t y, int16_t width, int16_t height, HDC src, int16_t x_src, int16_t y_src,
                int16_t src_width, int16_t src_height, DWORD rop);
BOOL PatBlt(HDC hdc, int16_t x, int16_t y, int16_t width, int16_t height, DWORD rop);
COLORREF SetPixel(HDC hdc, int16_t x, int16_t y, COLORREF c);
COLORREF GetPixel(HDC hdc, int16_t x, int16_t y);

// ---- Palettes ------------------------------------------------------------------------------
HPALETTE CreatePalette(const LOGPALETTE* lp);
HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL force_background);
UINT RealizePalette(HDC hdc);
UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF c);
UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* out);
UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* in);
BOOL ResizePalette(HPALETTE pal, UINT count);
void AnimatePalette(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* in);
UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* out);
UINT SetSystemPaletteUse(HDC hdc, UINT use);
UINT GetSystemPaletteUse(HDC hdc);
int16_t UpdateColors(HDC hdc);

// ---- Pens, brushes, drawing -----------------------------------------------------------------
HPEN CreatePen(int16_t style, int16_t width, COLORREF c);
HPEN CreatePenIndirect(const LOGPEN* lp);
HBRUSH CreateSolidBrush(COLORREF c);
HBRUSH CreateHatchBrush(int16_t style, COLORREF c);
HBRUSH CreatePatternBrush(HBITMAP bm);
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb);

DWORD MoveTo(HDC hdc, int16_t x, int16_t y);  // previous position, x low, y high
DWORD GetCurrentPosition(HDC hdc);
BOOL LineTo(HDC hdc, int16_t x, int16_t y);
BOOL Polyline(HDC hdc, const POINT* points, int16_t count);
BOOL Rectangle(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom);
BOOL Ellipse(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom);
int16_t FillRect(HDC hdc, const RECT* r, HBRUSH brush);
int16_t FrameRect(HDC hdc, const RECT* r, HBRUSH brush);
void InvertRect(HDC hdc, const RECT* r);

// ---- Fonts and text -------------------------------------------------------------------------
HFONT CreateFont(int16_t height, int16_t width, int16_t escapement, int16_t orientation, int16_t weight, BYTE italic,
                 BYTE underline, BYTE strike_out, BYTE char_set, BYTE out_precision, BYTE clip_precision, BYTE quality,
                 BYTE pitch_and_family, LPCSTR face);
HFONT CreateFontIndirect(const LOGFONT* lf);
BOOL TextOut(HDC hdc, int16_t x, int16_t y, LPCSTR text, int16_t count);
int16_t DrawText(HDC hdc, LPCSTR text, int16_t count, RECT* r, UINT format);
DWORD GetTextExtent(HDC hdc, LPCSTR text, int16_t count);  // cx low, cy high
BOOL GetTextExtentPoint(HDC hdc, LPCSTR text, int16_t count, SIZE* size);
BOOL GetCharWidth(HDC hdc, UINT first, UINT last, int16_t* widths);
#define ETO_GRAYED 0x0001
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
// dx, when given, holds the advance of each character in logical units.
BOOL ExtTextOut(HDC hdc, int16_t x, int16_t y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                const int16_t* dx);
BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm);
int16_t GetTextFace(HDC hdc, int16_t count, LPSTR face);

// ---- Printing -------------------------------------------------------------------------------
int16_t StartDoc(HDC hdc, const DOCINFO* di);
int16_t EndDoc(HDC hdc);
int16_t AbortDoc(HDC hdc);
int16_t StartPage(HDC hdc);
int16_t EndPage(HDC hdc);
int16_t SetAbortProc(HDC hdc, ABORTPROC proc);

// ---- Platform extensions (not in Windows 3.1) -------------------------------------------------
namespace gdi {

// The surface behind a device: what a host shows or a test reads back.
// Pixels are top-down rows of `stride` bytes; 1-, 4- and 8-bit pixels are
// indices (1 = white for 1 bit, the 16 VGA colours for 4 bits, the system
// palette for 8 bits), 16-bit pixels are 5-5-5 and 24-bit pixels B, G, R.
struct SurfaceView {
    int width = 0;
    int height = 0;
    int bits = 0;
    int stride = 0;
    uint8_t* pixels = nullptr;
};

// (Re)creates the screen: width x height, bits of 1, 4, 8, 16 or 24 per
// pixel. Until it is called the screen is 1024 x 768 x 24, or what
// $VELMORAN_SCREEN says ("800x600x8"). Existing DCs and screen-compatible
// bitmaps keep working, but should be made again. False for a bad size.
bool screen_init(int width, int height, int bits);
SurfaceView screen_surface();
// Colour of a screen pixel as the display shows it now (through the system
// palette on an 8-bit screen), COLORREF order.
COLORREF screen_pixel_rgb(int x, int y);
// The screen as a host shows it: rows of R, G, B bytes, top-down, `stride`
// bytes apart, through the system palette on an 8-bit screen.
void screen_to_rgb24(uint8_t* out, int stride);
// The bounding box of the screen pixels drawn since the last call (all of
// it after screen_init); false when nothing was drawn. A change of the
// system palette changes colours without drawing: watch the serial below.
bool screen_take_dirty(RECT* out);
// Counts changes of the system palette, so a host knows when to reload it.
uint32_t system_palette_serial();

// A DC drawing on the screen inside a window: logical (0, 0) at `origin` (in
// screen pixels) and every pixel outside `visible` (screen pixels) clipped.
// The window manager calls these from GetDC/BeginPaint.
HDC create_window_dc(POINT origin, const RECT& visible);
bool set_window_dc_area(HDC hdc, POINT origin, const RECT& visible);

// Hooks through which the window manager takes over GetDC/GetWindowDC/ReleaseDC
// for real windows. Without a hook every window DC is a DC on the whole screen.
using GetDCHook = HDC (*)(HWND hwnd, bool whole_window);
using ReleaseDCHook = int16_t (*)(HWND hwnd, HDC hdc);
void set_window_dc_hooks(GetDCHook get, ReleaseDCHook release);

// The view of a bitmap's pixels (same layout as the screen's).
SurfaceView bitmap_surface(HBITMAP bm);

// A bitmap whose pixels are drawn when they are first needed. `draw` is
// called with a memory DC on the bitmap that holds the palette `like` has
// selected now and is clipped to the part needed; it draws that part as it
// would have drawn the whole bitmap now. A copy out of the bitmap (BitBlt,
// StretchBlt) draws only what it reads; any other use of its pixels, and any
// change of palettes, draws all that is left first. Whoever owns what `draw`
// reads calls complete_deferred_bitmaps() before changing it. False when
// `bitmap` or `like` is not what it should be (nothing is kept then).
using BitmapDrawing = std::function<void(HDC)>;
bool defer_bitmap_drawing(HBITMAP bitmap, HDC like, BitmapDrawing draw);
// Draws what every deferred bitmap still lacks.
void complete_deferred_bitmaps();

// Printers. The output file of the next document on any printer DC, instead
// of what its port or DOCINFO names ("" clears it).
void set_print_output_override(const char* path);
// How a document on the port "FILE:" learns its file: the prompt answers
// the name the user gave, or false when the user cancelled. COMMDLG installs
// its Print To File box; without a prompt such a document fails.
using PrintFilePrompt = bool (*)(std::string* name);
void set_print_file_prompt(PrintFilePrompt prompt);
// Where "FILE:" and port output goes when nothing names a file:
// $VELMORAN_PRINT_DIR when set, else <Windows directory>/spool.
const char* print_spool_dir();
// A sheet a printer prints on, as its driver's set-up lists it.
struct PrinterPaper {
    std::string name;              // "A4 210 x 297 mm"
    int16_t code;                  // DMPAPER_ code; DMPAPER_USER for a size of a queue's own
    int width, length;             // portrait, in hundredths of a millimetre
    int left, top, right, bottom;  // unprintable margins, in hundredths of a millimetre
    std::string media;             // the print system's name of the sheet; "" on the file printers
};
// The sheets of the printer on `port`: a queue's own for "CUPS:QUEUE" (when
// the print system answers), else Letter, Legal and A4 with quarter-inch
// margins; *default_index is the one it starts with.
std::vector<PrinterPaper> printer_papers(const char* port, size_t* default_index);
// The sheet a DEVMODE chooses among `papers`: by its size when it gives one,
// else by its code, else the default.
size_t chosen_paper(const std::vector<PrinterPaper>& papers, const DEVMODE* dm, size_t default_index);
// Writes the installed printers into WIN.INI's [devices] and
// [PrinterPorts] sections and the default into [windows] device= when WIN.INI
// names no printer yet; queues of the machine's print system not listed yet
// are added as PostScript printers on "CUPS:QUEUE" ports.
void install_printers();

// Number of live GDI objects of all kinds (tests use it to find leaks).
size_t object_count();

}  // namespace gdi
#pragma GCC visibility pop
