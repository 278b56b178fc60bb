// SHELL: files dropped from the file manager, as WM_DROPFILES with a drop
// handle that DragQueryFile reads and DragFinish frees.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <string>
#include <vector>

#include "user.h"
#include "wintypes.h"

using HDROP = HANDLE;

void DragAcceptFiles(HWND hwnd, BOOL accept);
UINT DragQueryFile(HDROP drop, UINT index, LPSTR out, UINT size);  // index 0xFFFF: the count
BOOL DragQueryPoint(HDROP drop, POINT* pt);
void DragFinish(HDROP drop);

namespace shell {
// Files (Linux paths) dropped at a screen point, as the file manager drops
// them: the drop-accepting window under the point gets WM_DROPFILES with the
// files' DOS names, or the desktop's drop-accepting window when the point is
// elsewhere (a point of (-1, -1): no point). False when no window accepts.
bool drop_files(const std::vector<std::string>& linux_paths, POINT screen_pt);
// A new drop handle holding the files' DOS names and a point in client
// coordinates ((-1, -1): none); 0 when memory is short. The clipboard keeps
// files copied on the desktop in this form (CF_HDROP).
HDROP drop_handle(const std::vector<std::string>& linux_paths, POINT client_pt);
// Number of drop handles not yet freed (tests use it to find leaks).
size_t live_drops();
}  // namespace shell
#pragma GCC visibility pop
