/* The AVX2 kernel: 128 bytes tested at once, then 32-byte masks of the bright bytes. Built with
 * -mavx2 (only into the SIMD build) and called only where the processor has AVX2. */

#include "capture/filter/KelvaneSpotsInternal.h"

#include <immintrin.h>

/* ---- AVX2: 128 bytes tested at once, then 32-byte masks -------------------------------- */

KELVANE_INLINE void bits_avx2(Labeller* L, const uint8_t* row, __m256i v, __m256i t1, int32_t base,
                              int bpp, int c0, int nch) {
    /* Bit k stands for byte k, up to bit 31. The cast keeps the bit arithmetic below unsigned when
       byte 31 is bright. */
    unsigned m = (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, t1), v));
    /* The loop condition also guards __builtin_ctz, which is undefined for 0. */
    while (m != 0) {
        int k = __builtin_ctz(m);
        m &= m - 1;
        emit_byte(L, row, base + k, bpp, c0, nch);
    }
}

KELVANE_INLINE void row_avx2(Labeller* L, const uint8_t* row, int32_t width, int bpp, int c0,
                             int nch, __m256i mask, __m256i t1) {
    /* Constant after inlining, so layouts whose mask is all ones carry no AND in their loop. */
    const int useMask = (bpp == 2 || bpp == 4);
    const int32_t rowBytes = width * bpp;
    int32_t o = 0;
    for (; o + 128 <= rowBytes; o += 128) {
        /* A kilobyte ahead, across row ends: the frame is read once, front to back. A
         * prefetch past the end of the frame is harmless. */
        _mm_prefetch((const char*)(row + o + 1024), _MM_HINT_T0);
        /* The second 64-byte cache line of the same 128-byte step. */
        _mm_prefetch((const char*)(row + o + 1088), _MM_HINT_T0);
        /* Unaligned loads, since neither data nor stride has to be a multiple of 32. */
        __m256i v0 = _mm256_loadu_si256((const __m256i*)(const void*)(row + o));
        __m256i v1 = _mm256_loadu_si256((const __m256i*)(const void*)(row + o + 32));
        __m256i v2 = _mm256_loadu_si256((const __m256i*)(const void*)(row + o + 64));
        __m256i v3 = _mm256_loadu_si256((const __m256i*)(const void*)(row + o + 96));
        if (useMask) {
            v0 = _mm256_and_si256(v0, mask);
            v1 = _mm256_and_si256(v1, mask);
            v2 = _mm256_and_si256(v2, mask);
            v3 = _mm256_and_si256(v3, mask);
        }
        __m256i m = _mm256_max_epu8(_mm256_max_epu8(v0, v1), _mm256_max_epu8(v2, v3));
        /* No lane of the combined maximum reaches T + 1, so none of the 128 bytes is bright and
           the block is skipped. */
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(m, t1), m)) == 0) {
            continue;
        }
        /* Lowest offsets first: emit_byte would drop pixels that arrive out of order. */
        bits_avx2(L, row, v0, t1, o, bpp, c0, nch);
        bits_avx2(L, row, v1, t1, o + 32, bpp, c0, nch);
        bits_avx2(L, row, v2, t1, o + 64, bpp, c0, nch);
        bits_avx2(L, row, v3, t1, o + 96, bpp, c0, nch);
    }
    for (; o + 32 <= rowBytes; o += 32) {
        __m256i v = _mm256_loadu_si256((const __m256i*)(const void*)(row + o));
        if (useMask) {
            v = _mm256_and_si256(v, mask);
        }
        bits_avx2(L, row, v, t1, o, bpp, c0, nch);
    }
    /* RGB24 at width 50 has 150 bytes: one block reaches 128, another 32 would pass the end, and
       the scan starts at 128 / 3 = 42. Pixel 42 began at byte 126, inside the block; if it was
       emitted there, x1 is 43 and it is not counted twice. */
    scan_pixels(L, row, o / bpp, width, bpp, c0, nch);
}

KELVANE_INLINE void frame_avx2_layout(Labeller* L, const uint8_t* data, ptrdiff_t stride,
                                      int32_t width, int32_t height, int bpp, int c0, int nch,
                                      __m256i mask, __m256i t1) {
    /* An overflow ends the frame after the current row, as the result will be discarded. */
    for (int32_t y = 0; y < height && !L->overflow; ++y) {
        begin_row(L, y);
        row_avx2(L, data + stride * y, width, bpp, c0, nch, mask, t1);
        end_row(L);
    }
}

void kelvane_spots_frame_avx2(Labeller* L, KelvaneLayout layout, const uint8_t* data,
                              ptrdiff_t stride, int32_t width, int32_t height) {
    uint8_t maskBytes[32];
    channel_mask(layout, maskBytes);
    /* The mask patterns have a period of 1, 2 or 4 bytes, so one 32-byte copy fits each load
       offset used by row_avx2. */
    const __m256i mask = _mm256_loadu_si256((const __m256i*)(const void*)maskBytes);
    /* Needs a threshold below 255, or the sum wraps to 0 and each byte passes; kelvane_find_spots
       returns before that. The cast only keeps the bit pattern, as _mm256_max_epu8 reads it
       unsigned. */
    const __m256i t1 = _mm256_set1_epi8((char)(L->threshold + 1));
    switch (layout) {
    case KELVANE_LAYOUT_GRAY8:
        frame_avx2_layout(L, data, stride, width, height, 1, 0, 1, mask, t1);
        break;
    case KELVANE_LAYOUT_YUY2:
        frame_avx2_layout(L, data, stride, width, height, 2, 0, 1, mask, t1);
        break;
    case KELVANE_LAYOUT_RGB24:
        frame_avx2_layout(L, data, stride, width, height, 3, 0, 3, mask, t1);
        break;
    case KELVANE_LAYOUT_RGB32_X_LAST:
        frame_avx2_layout(L, data, stride, width, height, 4, 0, 3, mask, t1);
        break;
    case KELVANE_LAYOUT_RGB32_X_FIRST:
        frame_avx2_layout(L, data, stride, width, height, 4, 1, 3, mask, t1);
        break;
    }
}
