// The picture as the desktop wallpaper, tiled or centred. The desktop shows
// only BMP files, so a picture from another format is first written as a BMP
// next to its file; the user decides whether that copy goes when the window
// closes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "imports.h"
#include "kernel.h"
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

namespace {

const char kQuestion[] =
    "Wallpaper Bitmap written to the above filename. Press\r\n"
    "OK to delete Wallpaper Bitmap on exit or CANCEL to save.";

// A bare name is looked up in the current directory, as OpenFile does.
bool file_exists(const char* name) {
    OFSTRUCT of{};
    return OpenFile(name, &of, OF_EXIST) != HFILE_ERROR;
}

// The BMP name of a picture: its three-letter extension replaced by ".BMP"
// (CAT.GIF gives CAT.BMP). A name without such an extension loses whatever
// follows its last dot and gets ".BMP" added, so a short or unusual name
// never makes the copy land on another part of the name.
std::string bmp_name_for(const char* file) {
    std::string name(file);
    if (name.size() >= 4 && name[name.size() - 4] == '.' &&
        name.find_first_of("\\/:", name.size() - 3) == std::string::npos)
        return name.substr(0, name.size() - 4) + ".BMP";
    size_t dir = name.find_last_of("\\/:");
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && (dir == std::string::npos || dot > dir)) name.resize(dot);
    return name + ".BMP";
}

// The derived name in full: it names one file for the window's whole life,
// whatever the current directory is when the copy is deleted (a bare name
// comes from File Open, and later file dialogs change the directory).
std::string qualified(const std::string& name) {
    bool absolute = name.find('/') != std::string::npos || (!name.empty() && name[0] == '\\') ||
                    (name.size() >= 3 && name[1] == ':' && name[2] == '\\');
    return absolute ? name : kernel::linux_to_dos(kernel::dos_to_linux(name));
}

void write_tile_setting(bool tiled) { WriteProfileString("Desktop", "TileWallpaper", tiled ? "1" : "0"); }

}  // namespace

void TPicWindow::CMTiledWall(RTMessage) { SetWallpaper(true); }
void TPicWindow::CMCentredWall(RTMessage) { SetWallpaper(false); }

void TPicWindow::SetWallpaper(bool tiled) {
    busy(true);
    // A copy this window wrote earlier does not stay behind.
    if (Wallpaper.DeleteWallpaperOnClose && Wallpaper.WallpaperName) DeleteWallpaperFile();
    if (!Image.FileName) {
        busy(false);
        return;
    }
    // The picture's own file is a bitmap already (the test is case-sensitive:
    // names the system spelled in capitals take the derived-name road below,
    // which finds the same file).
    if (strstr(Image.FileName, "bmp")) {
        write_tile_setting(tiled);
        if (!ApplyWallpaper(Image.FileName))
            MessageBox(HWindow, Image.FileName, "Bitmap not suitable for wallpaper!", MB_ICONHAND);
        busy(false);
        return;
    }
    char* derived = heap_string(qualified(bmp_name_for(Image.FileName)).c_str());
    if (!derived) {
        busy(false);
        return;
    }
    free(Wallpaper.WallpaperName);
    Wallpaper.WallpaperName = derived;
    // An existing file is used as it is and never overwritten; not having
    // written it, this window never deletes it.
    if (file_exists(Wallpaper.WallpaperName)) {
        Wallpaper.DeleteWallpaperOnClose = false;
        write_tile_setting(tiled);
        if (!ApplyWallpaper(Wallpaper.WallpaperName))
            MessageBox(HWindow, "Error", "Unable to change wallpaper", MB_ICONHAND);
        busy(false);
        return;
    }
    // A window without an image has nothing to write; its handle never
    // reaches the library.
    int16_t rc = HasImage() ? lib().SaveBitmap(Image.ImgHandle, Wallpaper.WallpaperName, -1) : int16_t(-5);
    busy(false);
    if (rc < 0) {
        MessageBox(HWindow, "Unable to create bitmap from this file", Wallpaper.WallpaperName, MB_ICONEXCLAMATION);
        return;
    }
    Wallpaper.DeleteWallpaperOnClose = MessageBox(HWindow, kQuestion, Wallpaper.WallpaperName, MB_OKCANCEL) == IDOK;
    write_tile_setting(tiled);
    if (!ApplyWallpaper(Wallpaper.WallpaperName))
        MessageBox(HWindow, "Error", "Unable to change wallpaper", MB_ICONHAND);
}

void TPicWindow::DeleteWallpaperFile() {
    if (!Wallpaper.WallpaperName) return;
    // Erasing a file needs no change of its own mode here: a read-only file
    // goes as any other. A file that stays is reported as not deleted.
    OFSTRUCT of{};
    if (file_exists(Wallpaper.WallpaperName) && OpenFile(Wallpaper.WallpaperName, &of, OF_DELETE) != HFILE_ERROR) {
        free(Wallpaper.WallpaperName);
        Wallpaper.WallpaperName = nullptr;
        MessageBox(HWindow, "Done", "Wallpaper deleted", MB_OK);
        return;
    }
    MessageBox(HWindow, Wallpaper.WallpaperName, "Unable to delete Wallpaper Bitmap", MB_OK);
}

bool TPicWindow::ApplyWallpaper(const char* name) {
    return SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(name), SPIF_UPDATEINIFILE) != 0;
}

}  // namespace viewer
