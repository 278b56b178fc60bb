// The picture as the desktop wallpaper, tiled or centred.
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

void TPicWindow::CMTiledWall(RTMessage) { SetWallpaper(true); }
void TPicWindow::CMCentredWall(RTMessage) { SetWallpaper(false); }
void TPicWindow::SetWallpaper(bool) {}
void TPicWindow::DeleteWallpaperFile() {}
bool TPicWindow::ApplyWallpaper(const char*) { return false; }

}  // namespace viewer
