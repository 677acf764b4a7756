#ifndef KELVANE_SPOTS_H
#define KELVANE_SPOTS_H

/* The filter's spot finder: thresholds one frame and finds its bright spots in one pass.
 *
 * Brightness: a pixel's value is its luma byte (GRAY8, the Y plane of I420/NV12, the Y bytes of
 * YUY2) or, for RGB layouts, the largest of its three colour bytes. A pixel is bright when its
 * value is strictly greater than the threshold. With the maximum of the channels, a pixel is
 * bright exactly when one of its colour bytes is, so the SIMD kernels can test raw bytes.
 *
 * Spots: 8-connected regions of bright pixels, labelled run by run with union-find over the
 * runs. Each pixel weighs (value - threshold), at least 1. Pixel (i, j) covers [i, i+1) x
 * [j, j+1), so its centre is (i + 0.5, j + 0.5) in pixels from the frame's top-left corner
 * (x right, y down). A spot's centre is the weighted mean of its pixel centres, and its half
 * pixel coordinates are round(2 * centre), ties upwards, computed exactly in integers:
 *     halfX = floor((4 * sum(w * i) + 3 * sum(w)) / (2 * sum(w)))
 * so a lone pixel (i, j) sits at half pixel (2i + 1, 2j + 1).
 *
 * Every kernel sees the same bright pixels in the same order and accumulates integers, so all
 * kernels give identical results on the same frame. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KELVANE_KERNEL_SCALAR = 0, /* portable C, eight bytes at a time */
    KELVANE_KERNEL_SSE2 = 1,   /* x86-64 only */
    KELVANE_KERNEL_AVX2 = 2    /* x86-64 processors that have it */
} KelvaneKernel;

/* Byte layout of the brightness plane. RGB and BGR share a layout, as do RGBx and BGRx, and
 * xRGB and xBGR: the brightness does not depend on the channel order. */
typedef enum {
    KELVANE_LAYOUT_GRAY8 = 0,        /* one byte per pixel: GRAY8, the Y plane of I420 and NV12 */
    KELVANE_LAYOUT_YUY2 = 1,         /* Y0 U Y1 V: the even bytes */
    KELVANE_LAYOUT_RGB24 = 2,        /* three colour bytes */
    KELVANE_LAYOUT_RGB32_X_LAST = 3, /* three colour bytes, then a padding byte */
    KELVANE_LAYOUT_RGB32_X_FIRST = 4 /* a padding byte, then three colour bytes */
} KelvaneLayout;

/* The pixel formats the filter takes, by GStreamer's format name, with the brightness layout
 * each uses: the one table of them, read by the element, the tests and the benchmarks. */
typedef struct {
    const char* format;   /* GStreamer's name of the format */
    KelvaneLayout layout; /* how the brightness plane reads */
    int bytesPerPixel;    /* of the brightness plane (plane 0) */
    int firstChannel;     /* offset of the first colour byte in a pixel (xRGB: 1) */
    int channels;         /* colour bytes per pixel, or 1 for a luma byte */
} KelvanePixelFormat;

enum { KELVANE_PIXEL_FORMAT_COUNT = 10 };

static inline const KelvanePixelFormat* kelvane_pixel_formats(void) {
    static const KelvanePixelFormat table[KELVANE_PIXEL_FORMAT_COUNT] = {
        {"RGB", KELVANE_LAYOUT_RGB24, 3, 0, 3},
        {"BGR", KELVANE_LAYOUT_RGB24, 3, 0, 3},
        {"RGBx", KELVANE_LAYOUT_RGB32_X_LAST, 4, 0, 3},
        {"BGRx", KELVANE_LAYOUT_RGB32_X_LAST, 4, 0, 3},
        {"xRGB", KELVANE_LAYOUT_RGB32_X_FIRST, 4, 1, 3},
        {"xBGR", KELVANE_LAYOUT_RGB32_X_FIRST, 4, 1, 3},
        {"GRAY8", KELVANE_LAYOUT_GRAY8, 1, 0, 1},
        {"YUY2", KELVANE_LAYOUT_YUY2, 2, 0, 1},
        {"I420", KELVANE_LAYOUT_GRAY8, 1, 0, 1},
        {"NV12", KELVANE_LAYOUT_GRAY8, 1, 0, 1},
    };
    return table;
}

/* The entry of a format name, or NULL for a format the filter does not take. */
static inline const KelvanePixelFormat* kelvane_pixel_format(const char* name) {
    for (int i = 0; name != NULL && i < KELVANE_PIXEL_FORMAT_COUNT; ++i) {
        const KelvanePixelFormat* f = &kelvane_pixel_formats()[i];
        const char *a = f->format, *b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b) {
            return f;
        }
    }
    return NULL;
}

/* The first entry that uses a layout (each layout has one). */
static inline const KelvanePixelFormat* kelvane_layout_format(KelvaneLayout layout) {
    for (int i = 0; i < KELVANE_PIXEL_FORMAT_COUNT; ++i) {
        if (kelvane_pixel_formats()[i].layout == layout) {
            return &kelvane_pixel_formats()[i];
        }
    }
    return &kelvane_pixel_formats()[0];
}

/* Limits of what counts as an LED. */
enum {
    KELVANE_MIN_SPOT_AREA = 2,          /* smaller regions (single pixels) are noise */
    KELVANE_MAX_SPOT_AREA_DIVISOR = 32, /* regions above 1/32 of the frame are reflections */
    KELVANE_MAX_SPOTS = 16,             /* at most this many spots per frame, the heaviest */
    KELVANE_MAX_REGIONS = 8192          /* bright regions a frame may hold before it is refused */
};

/* Bits of the flags word the finder returns. */
enum {
    KELVANE_SPOTS_TOO_MANY_REGIONS = 1u, /* more than KELVANE_MAX_REGIONS: no spots reported */
    KELVANE_SPOTS_CAPPED = 2u            /* more spots than the caller could take */
};

typedef struct {
    double x, y;          /* centre in pixels from the top-left corner (pixel centres at +0.5) */
    int32_t halfX, halfY; /* the centre in half pixels, rounded as above */
    uint32_t area;        /* pixels */
    uint64_t weight;      /* sum of (value - threshold) */
} KelvaneSpot;

typedef struct KelvaneSpotFinder KelvaneSpotFinder;

/* Working memory for frames up to maxWidth pixels wide: allocated once, when the format is
 * known, so that finding spots allocates nothing. NULL when out of memory or maxWidth < 1. */
KelvaneSpotFinder* kelvane_spot_finder_new(int maxWidth);
void kelvane_spot_finder_free(KelvaneSpotFinder* finder);

/* Whether this build and this processor can run the kernel. */
int kelvane_kernel_available(KelvaneKernel kernel);
/* The best kernel of this build for this processor. */
KelvaneKernel kelvane_kernel_best(void);
const char* kelvane_kernel_name(KelvaneKernel kernel);

/* Finds the spots of one frame: `data` points at pixel (0, 0), rows are `stride` bytes apart.
 * Writes at most `capacity` spots (no more than KELVANE_MAX_SPOTS are ever kept), the heaviest
 * when there are more, in the order their regions were first met (top to bottom). Returns the
 * number written, or -1 when the arguments are unusable (kernel unavailable, width above the
 * finder's, sizes below 1, rows shorter than the width). `flags` (may be NULL) receives
 * KELVANE_SPOTS_* bits. */
int kelvane_find_spots(KelvaneSpotFinder* finder, KelvaneKernel kernel, KelvaneLayout layout,
                       const uint8_t* data, ptrdiff_t stride, int width, int height,
                       uint8_t threshold, KelvaneSpot* out, int capacity, uint32_t* flags);

#ifdef __cplusplus
}
#endif

#endif
