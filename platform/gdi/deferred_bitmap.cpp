// Device bitmaps drawn when their pixels are first needed. A picture's
// device bitmap is made at the picture's size on every paint, but a window
// shows only a screenful of it: the copy to the window draws the tiles it
// reads, and the rest is drawn only if something else reads or changes the
// bitmap.
#include <algorithm>

#include "gdi_internal.h"

namespace gdi {

namespace {

// Tiles are wide and flat: a scroll by one line reads one row of them.
constexpr int kTileW = 256, kTileH = 16;

std::vector<Bitmap*>& deferred_bitmaps() {
    static std::vector<Bitmap*> v;
    return v;
}

}  // namespace

DeferredDrawing::~DeferredDrawing() { release_selection(palette); }

Bitmap::~Bitmap() {
    if (!deferred) return;
    auto& v = deferred_bitmaps();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

namespace {

// Draws the tiles [tx0, tx1) x [ty0, ty1) through a memory DC clipped to them.
void draw_tiles(Bitmap& b, int tx0, int ty0, int tx1, int ty1) {
    DeferredDrawing& d = *b.deferred;
    HDC hdc = CreateCompatibleDC(0);
    DC* dc = get_dc(hdc);
    if (!dc) return;
    release_selection(dc->st.bitmap);
    dc->st.bitmap = d.handle;
    ++b.select_count;
    SelectPalette(hdc, d.palette, FALSE);
    const int x0 = tx0 * kTileW, y0 = ty0 * kTileH;
    const int x1 = std::min(tx1 * kTileW, b.s.width), y1 = std::min(ty1 * kTileH, b.s.height);
    IntersectClipRect(hdc, int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1));
    d.drawing = true;
    d.draw(hdc);
    d.drawing = false;
    DeleteDC(hdc);
}

void finish(Bitmap& b) {
    auto& v = deferred_bitmaps();
    v.erase(std::remove(v.begin(), v.end(), &b), v.end());
    b.deferred.reset();
}

}  // namespace

void draw_deferred(Bitmap& b, const IRect& want) {
    if (!b.deferred || b.deferred->drawing) return;
    DeferredDrawing& d = *b.deferred;
    const IRect r = intersect(want, IRect{0, 0, b.s.width, b.s.height});
    if (r.empty()) return;
    const int tx0 = r.l / kTileW, tx1 = (r.r + kTileW - 1) / kTileW;
    const int ty0 = r.t / kTileH, ty1 = (r.b + kTileH - 1) / kTileH;
    // Runs of tiles not drawn, row by row; a run that continues the one of
    // the row above grows it, so a fresh bitmap is drawn in one call.
    struct Run {
        int x0, x1, y0, y1;
    };
    std::vector<Run> open, done;
    for (int ty = ty0; ty < ty1; ++ty) {
        std::vector<Run> row;
        for (int tx = tx0; tx < tx1; ++tx) {
            uint8_t& t = d.drawn[size_t(ty) * size_t(d.tiles_x) + size_t(tx)];
            if (t) continue;
            t = 1;
            --d.left;
            if (!row.empty() && row.back().x1 == tx)
                ++row.back().x1;
            else
                row.push_back({tx, tx + 1, ty, ty + 1});
        }
        for (Run& run : row)
            for (Run& o : open)
                if (o.x0 == run.x0 && o.x1 == run.x1 && o.y1 == ty) {
                    run.y0 = o.y0;
                    o.x0 = o.x1 = -1;
                }
        for (const Run& o : open)
            if (o.x0 >= 0) done.push_back(o);
        open = std::move(row);
    }
    done.insert(done.end(), open.begin(), open.end());
    for (const Run& run : done) draw_tiles(b, run.x0, run.y0, run.x1, run.y1);
    if (b.deferred && b.deferred->left == 0 && !b.deferred->drawing) finish(b);
}

void complete_deferred(Bitmap& b) {
    if (!b.deferred || b.deferred->drawing) return;
    draw_deferred(b, IRect{0, 0, b.s.width, b.s.height});
}

bool defer_bitmap_drawing(HBITMAP bitmap, HDC like, BitmapDrawing draw) {
    Bitmap* b = get_bitmap(bitmap);
    DC* dc = get_dc(like);
    if (!b || b->stock || !dc || !draw || !b->s.pixels) return false;
    complete_deferred(*b);
    auto d = std::make_unique<DeferredDrawing>();
    d->handle = bitmap;
    d->palette = dc->st.palette ? dc->st.palette : HPALETTE(GetStockObject(DEFAULT_PALETTE));
    if (Object* p = get_object(d->palette); p && !p->stock) ++p->select_count;
    d->draw = std::move(draw);
    d->tiles_x = (b->s.width + kTileW - 1) / kTileW;
    d->tiles_y = (b->s.height + kTileH - 1) / kTileH;
    d->left = d->tiles_x * d->tiles_y;
    d->drawn.assign(size_t(d->left), 0);
    b->deferred = std::move(d);
    deferred_bitmaps().push_back(b);
    return true;
}

void complete_deferred_bitmaps() {
    if (deferred_bitmaps().empty()) return;
    // Drawing one may finish others (the list changes under the loop).
    const std::vector<Bitmap*> all = deferred_bitmaps();
    for (Bitmap* b : all)
        if (std::find(deferred_bitmaps().begin(), deferred_bitmaps().end(), b) != deferred_bitmaps().end())
            complete_deferred(*b);
}

}  // namespace gdi
