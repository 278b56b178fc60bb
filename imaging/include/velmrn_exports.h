/* The entries of VELMRN under their ordinals, in one list: the library's
 * ordinal table, these VELMRN_ORD_ constants and the viewer's imports are
 * all made from it, and each entry's type comes from its declaration in
 * velmrn.h, so a wrong ordinal or signature fails to compile. Included by
 * velmrn.h.
 *
 * VELMRN_EXPORTS(X) calls X(ORDINAL, NAME) once per entry. Ordinals 3 and 39
 * carry no entry; the entries without an ordinal (limits and reasons) are
 * reached by name only. */
#ifndef VELMRN_EXPORTS_H
#define VELMRN_EXPORTS_H

#define VELMRN_EXPORTS(X)                  \
    X(1, WEP)                              \
    X(2, IMG_DISPLAY_BITMAP)               \
    X(4, IMG_DELETE_BITMAP)                \
    X(5, IMG_DECOMPRESS_BITMAP)            \
    X(6, IMG_BITMAP_INFO)                  \
    X(7, IMG_SAVE_CLIPBOARD)               \
    X(8, IMG_GET_CROPRECT)                 \
    X(9, IMG_SET_CROPRECT)                 \
    X(10, IMG_BITMAP_PALETTE)              \
    X(11, IMG_SAVE_BITMAP)                 \
    X(12, IMG_DECOMPRESS_BITMAP_FD)        \
    X(13, IMG_CREATE_HANDLE)               \
    X(14, IMGLOW_DECOMPRESS_BITMAP)        \
    X(15, IMGLOW_SAVE_BITMAP)              \
    X(16, IMGLOW_GET_FILETYPE)             \
    X(17, IMGLOW_GET_BITMAP_NAME)          \
    X(18, IMGLOW_SET_BITMAP_NAME)          \
    X(19, IMG_DIB_TO_DDB)                  \
    X(20, IMG_DISPLAY_DDB)                 \
    X(21, IMG_ROTATE_BITMAP)               \
    X(22, IMG_FLIP_BITMAPX)                \
    X(23, IMG_FLIP_BITMAPY)                \
    X(24, IMG_INVERT_BITMAP)               \
    X(25, IMG_RESIZE_BITMAP)               \
    X(26, IMG_SHARPEN_BITMAP)              \
    X(27, IMG_SET_LUT)                     \
    X(28, IMG_BAYER_MONO)                  \
    X(29, IMG_HALFTONE_MONO)               \
    X(30, IMG_DIFFUSION_MONO)              \
    X(31, IMG_BAYER_COLOR)                 \
    X(32, IMG_DIFFUSION_COLOR)             \
    X(33, IMG_POPULARITY_COLOR)            \
    X(34, IMG_COLOR_GRAY)                  \
    X(35, IMG_MEDIANCUT_COLOR)             \
    X(36, IMG_DECOMPRESS_BITMAP_MEM)       \
    X(37, IMGLOW_DECOMPRESS_BITMAP_MEM)    \
    X(38, IMGLOW_GET_BITMAP_HEADER)        \
    X(40, IMGLOW_SET_COMP_QUALITY)         \
    X(41, IMG_SAVE_BITMAP_MEM)             \
    X(42, IMG_CREATE_HANDLE_DDB)           \
    X(43, IMGLOW_SAVE_BITMAP_MEM)          \
    X(44, COPYCLIP)                        \
    X(45, LIGHT_GREY)                      \
    X(46, GETCLIPXY)                       \
    X(47, COPYCLIPHANDLE)                  \
    X(48, STRETCHDIB)                      \
    X(49, MERGE_DIBS)                      \
    X(50, MERGE_CLIP_PALETTE)              \
    X(51, SAVE_CLIP_DIB)                   \
    X(52, COPYCLIPBMP)                     \
    X(53, IMG_DECOMPRESS_BITMAP_BUFFER)    \
    X(54, IMGLOW_DECOMPRESS_BITMAP_BUFFER) \
    X(55, IMG_SAVE_BITMAP_BUFFER)          \
    X(56, IMGLOW_SAVE_BITMAP_BUFFER)       \
    X(57, IMGLOW_GET_FORMAT)               \
    X(58, IMGLOW_GET_FILE_INFO)

/* VELMRN_ORD_IMG_DECOMPRESS_BITMAP == 5, and so on. */
#define VELMRN_ORDINAL_CONSTANT(ordinal, name) VELMRN_ORD_##name = ordinal,
enum { VELMRN_EXPORTS(VELMRN_ORDINAL_CONSTANT) };
#undef VELMRN_ORDINAL_CONSTANT

#endif
