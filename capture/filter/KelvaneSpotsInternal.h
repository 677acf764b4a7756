#ifndef KELVANE_SPOTS_INTERNAL_H
#define KELVANE_SPOTS_INTERNAL_H

/* The spot finder's run builder and labeller, shared by its kernels. Every kernel translation
 * unit gets its own copy (static functions), compiled for that kernel's instruction set: code
 * built for AVX2 must not call into code built without it, or the processor pays for the
 * switches between the two encodings on every call. */

#include "capture/filter/KelvaneSpots.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define KELVANE_INLINE static inline __attribute__((always_inline))

/* A horizontal run of bright pixels [x0, x1) of one row, and the region it belongs to. */
typedef struct {
    int32_t x0, x1;
    int32_t region;
} Run;

/* A connected region; its sums are valid at roots only (a merged root hands them over). */
typedef struct {
    int32_t parent;
    uint32_t area;
    uint64_t sw, swx, swy; /* sum of weights, of weight * column, of weight * row */
} Region;

/* State of one frame's labelling. */
typedef struct {
    Region* regions;
    int32_t regionCount;
    int overflow;
    Run* runs[2];
    const Run* prev;
    int32_t prevCount, prevScan;
    Run* cur;
    int32_t curCount;
    int32_t y;
    uint32_t threshold;
    int32_t x0, x1; /* the open run; x1 is one past the last bright pixel emitted in the row */
    uint32_t sw;
    uint64_t swx;
} Labeller;

/* ---- Labelling ------------------------------------------------------------------------- */

KELVANE_INLINE int32_t find_root(Region* r, int32_t i) {
    while (r[i].parent != i) {
        r[i].parent = r[r[i].parent].parent; /* path halving */
        i = r[i].parent;
    }
    return i;
}

/* Merges two roots; the older region (lower index) stays the root, so that a region keeps the
 * place where it was first met. */
KELVANE_INLINE int32_t merge_roots(Region* r, int32_t a, int32_t b) {
    int32_t lo = a < b ? a : b;
    int32_t hi = a < b ? b : a;
    r[hi].parent = lo;
    r[lo].area += r[hi].area;
    r[lo].sw += r[hi].sw;
    r[lo].swx += r[hi].swx;
    r[lo].swy += r[hi].swy;
    return lo;
}

/* Closes the open run: joins it to every 8-connected run of the previous row. */
static inline void close_run(Labeller* L) {
    const int32_t x0 = L->x0;
    const int32_t x1 = L->x1;
    int32_t label = -1;
    /* Previous runs [p0, p1) touch [x0, x1) diagonally or directly when p0 <= x1 and p1 >= x0. */
    while (L->prevScan < L->prevCount && L->prev[L->prevScan].x1 < x0) {
        ++L->prevScan;
    }
    for (int32_t j = L->prevScan; j < L->prevCount && L->prev[j].x0 <= x1; ++j) {
        int32_t r = find_root(L->regions, L->prev[j].region);
        if (label < 0) {
            label = r;
        } else if (r != label) {
            label = merge_roots(L->regions, label, r);
        }
    }
    if (label < 0) {
        if (L->regionCount == KELVANE_MAX_REGIONS) {
            L->overflow = 1;
            return;
        }
        label = L->regionCount++;
        Region* n = &L->regions[label];
        n->parent = label;
        n->area = 0;
        n->sw = n->swx = n->swy = 0;
    }
    Region* g = &L->regions[label];
    g->area += (uint32_t)(x1 - x0);
    g->sw += L->sw;
    g->swx += L->swx;
    g->swy += (uint64_t)L->sw * (uint64_t)L->y;
    Run* run = &L->cur[L->curCount++];
    run->x0 = x0;
    run->x1 = x1;
    run->region = label;
}

/* Adds bright pixel x (pixels arrive in increasing x within a row). */
KELVANE_INLINE void emit(Labeller* L, int32_t x, uint32_t value) {
    uint32_t w = value - L->threshold;
    if (x == L->x1) {
        L->x1 = x + 1;
        L->sw += w;
        L->swx += (uint64_t)w * (uint64_t)x;
    } else {
        if (L->x1 > L->x0) {
            close_run(L);
        }
        L->x0 = x;
        L->x1 = x + 1;
        L->sw = w;
        L->swx = (uint64_t)w * (uint64_t)x;
    }
}

KELVANE_INLINE void begin_row(Labeller* L, int32_t y) {
    L->y = y;
    L->cur = L->runs[y & 1];
    L->curCount = 0;
    L->x0 = L->x1 = -2;
}

KELVANE_INLINE void end_row(Labeller* L) {
    if (L->x1 > L->x0) {
        close_run(L);
    }
    L->prev = L->cur;
    L->prevCount = L->curCount;
    L->prevScan = 0;
}

/* ---- Pixels ---------------------------------------------------------------------------- */

/* A layout as constants: bytes per pixel, offset of the first channel, channel count. */
KELVANE_INLINE uint32_t pixel_value(const uint8_t* row, int32_t x, int bpp, int c0, int nch) {
    const uint8_t* p = row + (ptrdiff_t)x * bpp + c0;
    if (nch == 1) {
        return p[0];
    }
    uint32_t v = p[0] > p[1] ? p[0] : p[1];
    return v > p[2] ? v : p[2];
}

/* Byte b of the row is a bright channel byte: its pixel is bright. */
KELVANE_INLINE void emit_byte(Labeller* L, const uint8_t* row, int32_t b, int bpp, int c0,
                              int nch) {
    int32_t x = b / bpp;
    if (x >= L->x1) {
        emit(L, x, pixel_value(row, x, bpp, c0, nch));
    }
}

/* Pixel by pixel from pixel `from` to the end of the row (the tail the wide loads leave). */
KELVANE_INLINE void scan_pixels(Labeller* L, const uint8_t* row, int32_t from, int32_t width,
                                int bpp, int c0, int nch) {
    for (int32_t x = from; x < width; ++x) {
        uint32_t v = pixel_value(row, x, bpp, c0, nch);
        if (v > L->threshold && x >= L->x1) {
            emit(L, x, v);
        }
    }
}

/* Which bytes of a pixel carry brightness, repeated over 32 bytes (in memory order). */
static inline void channel_mask(KelvaneLayout layout, uint8_t mask[32]) {
    for (int i = 0; i < 32; ++i) {
        switch (layout) {
        case KELVANE_LAYOUT_YUY2:
            mask[i] = (i % 2 == 0) ? 0xff : 0;
            break;
        case KELVANE_LAYOUT_RGB32_X_LAST:
            mask[i] = (i % 4 != 3) ? 0xff : 0;
            break;
        case KELVANE_LAYOUT_RGB32_X_FIRST:
            mask[i] = (i % 4 != 0) ? 0xff : 0;
            break;
        default:
            mask[i] = 0xff;
            break;
        }
    }
}

/* The AVX2 kernel, in a translation unit of its own built with -mavx2. */
__attribute__((visibility("hidden"))) void
kelvane_spots_frame_avx2(Labeller* L, KelvaneLayout layout, const uint8_t* data, ptrdiff_t stride,
                         int32_t width, int32_t height);

#endif
