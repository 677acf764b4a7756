#ifndef KELVANE_JPEG_LUMA_H
#define KELVANE_JPEG_LUMA_H

/* kelvanejpegluma: decodes MJPEG frames (image/jpeg) into their brightness alone
 * (video/x-raw, format=GRAY8, the same size and rate), which is all the point-detection filter
 * reads. libjpeg-turbo decodes only the luma component: the two colour components are
 * entropy-decoded (the bitstream requires it) but never transformed, upsampled or converted,
 * which is most of a colour decode's work. The output goes straight into pooled GRAY8 buffers,
 * and libjpeg's per-image memory into a block the element keeps: a frame allocates nothing.
 * What is left is near the floor: decoding the bitstream of every component takes about two
 * thirds of the time, and copying the transformed rows out most of the rest. Measured slower
 * and dropped: filling blocks without AC terms instead of transforming them (libjpeg-turbo's
 * SIMD transform costs less), libjpeg's raw-data output straight into the frame (scattered
 * block writes into cold rows cost more than its copy of hot rows), and skipping the transform
 * of blocks whose brightest possible pixel lies below the threshold (without SIMD code of our
 * own the bound costs as much as the transform it saves, and the picture changes).
 *
 * Properties: "idct-method": 0 the accurate integer transform, 1 the fast integer transform (the
 * default, as jpegdec's: the spots come out the same as on jpegdec's frames). A frame that does not
 * decode, or whose size differs from the caps, is dropped; thirty such frames in a row post an
 * error naming libjpeg's reason, so that a camera whose frames never decode stops with a message
 * rather than silently.
 *
 * The element is compiled into the application and registered in-process. */

#include <gst/gst.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELVANE_JPEG_LUMA_ELEMENT "kelvanejpegluma"

/* Registers the element with GStreamer (once per process; later calls do nothing). */
gboolean kelvane_jpeg_luma_register(void);

#ifdef __cplusplus
}
#endif

#endif
