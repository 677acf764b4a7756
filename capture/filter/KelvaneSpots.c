/* The spot finder: one pass over the frame, row by row. Each kernel only decides which bytes
 * can be bright; the pixels it reports go through the same run builder and labeller, in the
 * same order, so every kernel produces the same runs, regions and integer sums. */

#include "capture/filter/KelvaneSpots.h"

#include "capture/filter/KelvaneSpotsInternal.h"

#include <stdlib.h>
#include <string.h>

/* KELVANE_SPOTS_SIMD selects the build: 0 for the portable plugin, 1 for the SIMD plugin. */
#if defined(KELVANE_SPOTS_SIMD) && KELVANE_SPOTS_SIMD && defined(__x86_64__)
#define KELVANE_HAVE_X86 1
#include <immintrin.h>
#else
/* Without this support the SSE2 and AVX2 cases drop out of kelvane_kernel_available, so
   kelvane_find_spots refuses those kernels with -1 rather than falling back to the scalar one. */
#define KELVANE_HAVE_X86 0
#endif

/* Scratch memory reused from frame to frame. Each call starts a Labeller with zero counts, so no
   old contents are read, but two calls must not use one finder at the same time: both would write
   the same runs and regions. */
struct KelvaneSpotFinder {
    int maxWidth;
    Run* runs[2];    /* alternately the previous and the current row, (maxWidth + 1) / 2 each */
    Region* regions; /* KELVANE_MAX_REGIONS */
};

KelvaneSpotFinder* kelvane_spot_finder_new(int maxWidth) {
    if (maxWidth < 1) {
        return NULL;
    }
    KelvaneSpotFinder* f = calloc(1, sizeof *f);
    if (f == NULL) {
        return NULL;
    }
    /* Runs of a row have at least one dark pixel between them, so 5 pixels hold at most 3 runs,
       and 5 / 2 + 1 = 3. close_run appends without a bounds check and relies on this size. */
    size_t runCount = (size_t)maxWidth / 2 + 1;
    f->maxWidth = maxWidth;
    f->runs[0] = malloc(runCount * sizeof(Run));
    f->runs[1] = malloc(runCount * sizeof(Run));
    f->regions = malloc(KELVANE_MAX_REGIONS * sizeof(Region));
    /* A failed malloc leaves a null pointer, which free accepts, so a half-built finder can go
       through the normal release. */
    if (f->runs[0] == NULL || f->runs[1] == NULL || f->regions == NULL) {
        kelvane_spot_finder_free(f);
        return NULL;
    }
    return f;
}

void kelvane_spot_finder_free(KelvaneSpotFinder* finder) {
    if (finder != NULL) {
        free(finder->runs[0]);
        free(finder->runs[1]);
        free(finder->regions);
        free(finder);
    }
}

int kelvane_kernel_available(KelvaneKernel kernel) {
    switch (kernel) {
    case KELVANE_KERNEL_SCALAR:
        return 1;
#if KELVANE_HAVE_X86
    case KELVANE_KERNEL_SSE2:
        return 1; /* part of x86-64 */
    case KELVANE_KERNEL_AVX2: {
        /* Asked once: identifying the processor is slow under a hypervisor. */
        static int known = -1;
        /* Threads may race to the first query, but they store the same answer and publish no other
           data with it, so relaxed order is enough. */
        int has = __atomic_load_n(&known, __ATOMIC_RELAXED);
        if (has < 0) {
            __builtin_cpu_init();
            has = __builtin_cpu_supports("avx2") ? 1 : 0;
            __atomic_store_n(&known, has, __ATOMIC_RELAXED);
        }
        return has;
    }
#endif
    default:
        return 0;
    }
}

/* Tries the widest kernel first; in the portable build both queries return 0 and the scalar kernel
   remains. */
KelvaneKernel kelvane_kernel_best(void) {
    if (kelvane_kernel_available(KELVANE_KERNEL_AVX2)) {
        return KELVANE_KERNEL_AVX2;
    }
    if (kelvane_kernel_available(KELVANE_KERNEL_SSE2)) {
        return KELVANE_KERNEL_SSE2;
    }
    return KELVANE_KERNEL_SCALAR;
}

const char* kelvane_kernel_name(KelvaneKernel kernel) {
    switch (kernel) {
    case KELVANE_KERNEL_SCALAR:
        return "scalar";
    case KELVANE_KERNEL_SSE2:
        return "sse2";
    case KELVANE_KERNEL_AVX2:
        return "avx2";
    }
    return "unknown";
}

/* ---- Portable kernel: eight bytes at a time in a 64-bit word --------------------------- */

#define LOW7 0x7f7f7f7f7f7f7f7full
#define HIGH1 0x8080808080808080ull
/* Multiplying by a byte value copies it into all eight bytes: ONES * 27 is 0x1b1b1b1b1b1b1b1b. */
#define ONES 0x0101010101010101ull

typedef struct {
    uint64_t mask; /* channel bytes */
    uint64_t add;  /* per byte: 127 - T below 128, 255 - T from 128 */
    int high;      /* T >= 128 */
} SwarTest;

/* High bit of each byte that is greater than T. Adding to the low seven bits never carries
 * into the next byte (at most 127 + 127). */
KELVANE_INLINE uint64_t swar_bright(uint64_t x, const SwarTest* t) {
    /* Bytes that carry no brightness become 0, which is never above T. */
    x &= t->mask;
    uint64_t s = (x & LOW7) + t->add;
    /* For T = 100, add is 27: byte 101 gives 128 and sets the high bit, 100 gives 127 and does
       not, and 200 gives only 72 + 27 = 99 but counts through its own high bit, hence the OR. For
       T = 200, add is 55: 201 gives 73 + 55 = 128, while 100 gives 155 and must be dropped because
       its own high bit is clear, hence the AND. */
    return (t->high ? (s & x) : (s | x)) & HIGH1;
}

/* Emits the pixels of the bright bytes flagged in h, the word at byte o of the row. */
KELVANE_INLINE void emit_word(Labeller* L, const uint8_t* row, uint64_t h, int32_t o, int bpp,
                              int c0, int nch) {
    /* Goes from the lowest byte offset up, because emit_byte drops a pixel that lies before the
       end of the open run. */
    while (h != 0) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        /* The first byte in memory is the most significant one here, so the leading zeros give its
           offset. */
        int k = __builtin_clzll(h) >> 3;
        h &= ~(0x8000000000000000ull >> (8 * k));
#else
        /* Byte k has its flag at bit 8k + 7, so bit 23 gives k = 2. There is one flag per byte, so
           clearing the lowest set bit finishes that byte. */
        int k = __builtin_ctzll(h) >> 3;
        h &= h - 1;
#endif
        /* A pixel with several bright bytes is emitted once, since the first one moves x1 past it.
           Its value is read from the row, so a pixel split between two words still gets its full
           maximum. */
        emit_byte(L, row, o + k, bpp, c0, nch);
    }
}

KELVANE_INLINE uint64_t load_word(const uint8_t* p) {
    uint64_t word;
    /* The row may start at any alignment; memcpy makes the load valid wherever p points. */
    memcpy(&word, p, sizeof word);
    return word;
}

KELVANE_INLINE void row_scalar(Labeller* L, const uint8_t* row, int32_t width, int bpp, int c0,
                               int nch, const SwarTest* t) {
    const int32_t rowBytes = width * bpp;
    int32_t o = 0;
    for (; o + 32 <= rowBytes; o += 32) {
        uint64_t h0 = swar_bright(load_word(row + o), t);
        uint64_t h1 = swar_bright(load_word(row + o + 8), t);
        uint64_t h2 = swar_bright(load_word(row + o + 16), t);
        uint64_t h3 = swar_bright(load_word(row + o + 24), t);
        if ((h0 | h1 | h2 | h3) == 0) {
            continue; /* a dark block, the common case */
        }
        emit_word(L, row, h0, o, bpp, c0, nch);
        emit_word(L, row, h1, o + 8, bpp, c0, nch);
        emit_word(L, row, h2, o + 16, bpp, c0, nch);
        emit_word(L, row, h3, o + 24, bpp, c0, nch);
    }
    for (; o + 8 <= rowBytes; o += 8) {
        emit_word(L, row, swar_bright(load_word(row + o), t), o, bpp, c0, nch);
    }
    /* Rounding down goes back to a pixel that the blocks cut in two. RGB24 at width 11 has 33
       bytes: the blocks end at 32, and the scan starts at pixel 10 (bytes 30 to 32). If byte 30 or
       31 already emitted it, x1 is 11 and scan_pixels skips it. */
    scan_pixels(L, row, o / bpp, width, bpp, c0, nch);
}

KELVANE_INLINE void frame_scalar_layout(Labeller* L, const uint8_t* data, ptrdiff_t stride,
                                        int32_t width, int32_t height, int bpp, int c0, int nch,
                                        const SwarTest* t) {
    for (int32_t y = 0; y < height && !L->overflow; ++y) {
        /* Dark rows need begin_row and end_row too: they leave an empty previous row, which keeps
           regions above and below from joining across the gap. */
        begin_row(L, y);
        row_scalar(L, data + stride * y, width, bpp, c0, nch, t);
        end_row(L);
    }
}

static void frame_scalar(Labeller* L, KelvaneLayout layout, const uint8_t* data, ptrdiff_t stride,
                         int32_t width, int32_t height) {
    uint8_t maskBytes[32];
    channel_mask(layout, maskBytes);
    SwarTest t;
    /* The mask patterns repeat after 1, 2 or 4 bytes, so the first eight bytes fit a word at any
       offset that is a multiple of 8. */
    memcpy(&t.mask, maskBytes, sizeof t.mask);
    t.high = L->threshold >= 128;
    t.add = ONES * (t.high ? 255u - L->threshold : 127u - L->threshold);
    /* The three numbers are bytes per pixel, first channel and channel count. As constants in
       always-inlined code they give each layout its own specialised loop; they must agree with
       kelvane_pixel_formats. */
    switch (layout) {
    case KELVANE_LAYOUT_GRAY8:
        frame_scalar_layout(L, data, stride, width, height, 1, 0, 1, &t);
        break;
    case KELVANE_LAYOUT_YUY2:
        frame_scalar_layout(L, data, stride, width, height, 2, 0, 1, &t);
        break;
    case KELVANE_LAYOUT_RGB24:
        frame_scalar_layout(L, data, stride, width, height, 3, 0, 3, &t);
        break;
    case KELVANE_LAYOUT_RGB32_X_LAST:
        frame_scalar_layout(L, data, stride, width, height, 4, 0, 3, &t);
        break;
    case KELVANE_LAYOUT_RGB32_X_FIRST:
        frame_scalar_layout(L, data, stride, width, height, 4, 1, 3, &t);
        break;
    }
}

#if KELVANE_HAVE_X86

/* ---- SSE2: 64 bytes tested at once, then 16-byte masks of the bright bytes ------------- */

/* Bytes v >= T + 1, i.e. v > T: max(v, T + 1) == v (unsigned). */
KELVANE_INLINE void bits_sse2(Labeller* L, const uint8_t* row, __m128i v, __m128i t1, int32_t base,
                              int bpp, int c0, int nch) {
    /* SSE2 compares bytes for order only as signed values, so the unsigned test is built from max
       and equality. With T = 100, t1 is 101: byte 101 equals its max and sets its bit, byte 100
       does not. */
    unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, t1), v));
    while (m != 0) {
        int k = __builtin_ctz(m);
        m &= m - 1;
        emit_byte(L, row, base + k, bpp, c0, nch);
    }
}

KELVANE_INLINE void row_sse2(Labeller* L, const uint8_t* row, int32_t width, int bpp, int c0,
                             int nch, __m128i mask, __m128i t1) {
    /* For one and three bytes per pixel the mask is all ones, so the AND is left out. */
    const int useMask = (bpp == 2 || bpp == 4);
    const int32_t rowBytes = width * bpp;
    int32_t o = 0;
    for (; o + 64 <= rowBytes; o += 64) {
        __m128i v0 = _mm_loadu_si128((const __m128i*)(const void*)(row + o));
        __m128i v1 = _mm_loadu_si128((const __m128i*)(const void*)(row + o + 16));
        __m128i v2 = _mm_loadu_si128((const __m128i*)(const void*)(row + o + 32));
        __m128i v3 = _mm_loadu_si128((const __m128i*)(const void*)(row + o + 48));
        if (useMask) {
            v0 = _mm_and_si128(v0, mask);
            v1 = _mm_and_si128(v1, mask);
            v2 = _mm_and_si128(v2, mask);
            v3 = _mm_and_si128(v3, mask);
        }
        /* Each lane keeps the largest of four bytes 16 apart, so a single bright byte among the 64
           survives into this one comparison. */
        __m128i m = _mm_max_epu8(_mm_max_epu8(v0, v1), _mm_max_epu8(v2, v3));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(m, t1), m)) == 0) {
            continue; /* a dark block, the common case */
        }
        /* Takes the masked vectors, so chroma and padding bytes raise no flags, and in ascending
           order, as emit_byte needs. */
        bits_sse2(L, row, v0, t1, o, bpp, c0, nch);
        bits_sse2(L, row, v1, t1, o + 16, bpp, c0, nch);
        bits_sse2(L, row, v2, t1, o + 32, bpp, c0, nch);
        bits_sse2(L, row, v3, t1, o + 48, bpp, c0, nch);
    }
    for (; o + 16 <= rowBytes; o += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(const void*)(row + o));
        if (useMask) {
            v = _mm_and_si128(v, mask);
        }
        bits_sse2(L, row, v, t1, o, bpp, c0, nch);
    }
    /* Fewer than 16 bytes are untested here. GRAY8 at width 100 takes one 64-byte block and two of
       16, then scans pixels 96 to 99. */
    scan_pixels(L, row, o / bpp, width, bpp, c0, nch);
}

KELVANE_INLINE void frame_sse2_layout(Labeller* L, const uint8_t* data, ptrdiff_t stride,
                                      int32_t width, int32_t height, int bpp, int c0, int nch,
                                      __m128i mask, __m128i t1) {
    for (int32_t y = 0; y < height && !L->overflow; ++y) {
        begin_row(L, y);
        row_sse2(L, data + stride * y, width, bpp, c0, nch, mask, t1);
        end_row(L);
    }
}

static void frame_sse2(Labeller* L, KelvaneLayout layout, const uint8_t* data, ptrdiff_t stride,
                       int32_t width, int32_t height) {
    uint8_t maskBytes[32];
    channel_mask(layout, maskBytes);
    const __m128i mask = _mm_loadu_si128((const __m128i*)(const void*)maskBytes);
    const __m128i t1 = _mm_set1_epi8((char)(L->threshold + 1)); /* threshold < 255 here */
    switch (layout) {
    case KELVANE_LAYOUT_GRAY8:
        frame_sse2_layout(L, data, stride, width, height, 1, 0, 1, mask, t1);
        break;
    case KELVANE_LAYOUT_YUY2:
        frame_sse2_layout(L, data, stride, width, height, 2, 0, 1, mask, t1);
        break;
    case KELVANE_LAYOUT_RGB24:
        frame_sse2_layout(L, data, stride, width, height, 3, 0, 3, mask, t1);
        break;
    case KELVANE_LAYOUT_RGB32_X_LAST:
        frame_sse2_layout(L, data, stride, width, height, 4, 0, 3, mask, t1);
        break;
    case KELVANE_LAYOUT_RGB32_X_FIRST:
        frame_sse2_layout(L, data, stride, width, height, 4, 1, 3, mask, t1);
        break;
    }
}

#endif /* KELVANE_HAVE_X86 */

/* ---- Results --------------------------------------------------------------------------- */

typedef struct {
    /* Index of a root in the region table. merge_roots keeps the lower index, so a smaller number
       means a region met earlier. */
    int32_t region;
    uint64_t weight;
} Pick;

/* Heavier first; among equals the region met first. */
static int pick_before(const Pick* a, const Pick* b) {
    /* Region indices are unique, so no two picks tie and the choice of spots is fully determined. */
    return a->weight > b->weight || (a->weight == b->weight && a->region < b->region);
}

/* Filters the root regions, keeps the heaviest in a small sorted array, puts those back in order
   of discovery and turns their sums into centres. */
static int collect_spots(const Labeller* L, int32_t width, int32_t height, KelvaneSpot* out,
                         int capacity, uint32_t* flags) {
    const uint64_t frameArea = (uint64_t)width * (uint64_t)height;
    /* May be 0 when the caller takes no spots; candidates are still counted, so the capped flag is
       still raised. */
    const int keep = capacity < KELVANE_MAX_SPOTS ? capacity : KELVANE_MAX_SPOTS;
    Pick picks[KELVANE_MAX_SPOTS];
    int n = 0;
    int candidates = 0;
    for (int32_t i = 0; i < L->regionCount; ++i) {
        const Region* g = &L->regions[i];
        /* Merged regions hold stale sums and are skipped. Multiplying avoids a rounded limit: 640
           x 480 has 307200 pixels, so an area of 9600 passes and 9601 does not. A frame below 64
           pixels yields no spot, as even two pixels exceed 1/32 of it. */
        if (g->parent != i || g->area < KELVANE_MIN_SPOT_AREA ||
            (uint64_t)g->area * KELVANE_MAX_SPOT_AREA_DIVISOR > frameArea) {
            continue;
        }
        ++candidates;
        Pick p = {i, g->sw};
        /* While there is room, any candidate is appended; after that it must beat the last pick,
           the lightest one kept. */
        if (n < keep) {
            picks[n++] = p;
        } else if (keep > 0 && pick_before(&p, &picks[keep - 1])) {
            picks[keep - 1] = p;
        } else {
            continue;
        }
        /* Only the last pick is new and the rest are in order, so moving it forward once restores
           the sort. */
        for (int k = n - 1; k > 0 && pick_before(&picks[k], &picks[k - 1]); --k) {
            Pick s = picks[k];
            picks[k] = picks[k - 1];
            picks[k - 1] = s;
        }
    }
    if (candidates > n) {
        *flags |= KELVANE_SPOTS_CAPPED;
    }
    /* Report in the order the regions were met. */
    for (int a = 1; a < n; ++a) {
        for (int k = a; k > 0 && picks[k].region < picks[k - 1].region; --k) {
            Pick s = picks[k];
            picks[k] = picks[k - 1];
            picks[k - 1] = s;
        }
    }
    for (int k = 0; k < n; ++k) {
        const Region* g = &L->regions[picks[k].region];
        KelvaneSpot* s = &out[k];
        /* sw cannot be 0, because each emitted pixel is above the threshold and weighs at least 1. */
        s->x = (double)g->swx / (double)g->sw + 0.5;
        s->y = (double)g->swy / (double)g->sw + 0.5;
        /* Twice the centre plus one half, over a common denominator, so that truncation rounds
           ties up. Weights 3 and 1 in columns 3 and 4 give sw = 4 and swx = 13: the centre is
           3.75, twice that is 7.5, and (52 + 12) / 8 = 8. */
        s->halfX = (int32_t)((4 * g->swx + 3 * g->sw) / (2 * g->sw));
        s->halfY = (int32_t)((4 * g->swy + 3 * g->sw) / (2 * g->sw));
        s->area = g->area;
        s->weight = g->sw;
    }
    return n;
}

int kelvane_find_spots(KelvaneSpotFinder* finder, KelvaneKernel kernel, KelvaneLayout layout,
                       const uint8_t* data, ptrdiff_t stride, int width, int height,
                       uint8_t threshold, KelvaneSpot* out, int capacity, uint32_t* flags) {
    uint32_t ignored = 0;
    if (flags == NULL) {
        flags = &ignored;
    }
    *flags = 0;
    /* The width limit protects the run buffers, and the layout range must hold before the layout
       indexes bytesPerPixel below. */
    if (finder == NULL || data == NULL || width < 1 || height < 1 || width > finder->maxWidth ||
        (out == NULL && capacity > 0) || layout < KELVANE_LAYOUT_GRAY8 ||
        layout > KELVANE_LAYOUT_RGB32_X_FIRST || !kelvane_kernel_available(kernel)) {
        return -1;
    }
    static const int bytesPerPixel[] = {1, 2, 3, 4, 4}; /* in KelvaneLayout order */
    /* This also refuses negative strides, so bottom-up frames are not accepted. */
    if (stride < (ptrdiff_t)width * bytesPerPixel[layout]) {
        return -1; /* rows would overlap */
    }
    if (capacity < 0) {
        capacity = 0;
    }
    Labeller L;
    /* Zero counts make the first row see no previous runs, so prev is not read before end_row has
       set it. */
    memset(&L, 0, sizeof L);
    L.regions = finder->regions;
    L.runs[0] = finder->runs[0];
    L.runs[1] = finder->runs[1];
    L.threshold = threshold;
    /* Must come before the kernels: the SIMD ones compare with threshold + 1, which would wrap to
       0 in a byte and make all bytes bright. */
    if (threshold == 255) {
        return 0; /* nothing is brighter */
    }
    switch (kernel) {
#if KELVANE_HAVE_X86
    case KELVANE_KERNEL_SSE2:
        frame_sse2(&L, layout, data, stride, width, height);
        break;
    case KELVANE_KERNEL_AVX2:
        kelvane_spots_frame_avx2(&L, layout, data, stride, width, height);
        break;
#endif
    default:
        frame_scalar(&L, layout, data, stride, width, height);
        break;
    }
    /* Labelling stopped partway, so the sums are incomplete and none are reported. The flag tells
       this 0 from that of a dark frame. */
    if (L.overflow) {
        *flags |= KELVANE_SPOTS_TOO_MANY_REGIONS;
        return 0;
    }
    return collect_spots(&L, width, height, out, capacity, flags);
}
