#ifndef KELVANE_JPEG_LUMA_H
#define KELVANE_JPEG_LUMA_H

/* kelvanejpegluma: decodes MJPEG frames (image/jpeg) into their brightness alone
 * (video/x-raw, format=GRAY8, the same size and rate), which is all the point-detection filter
 * reads. libjpeg-turbo decodes only the luma component: the two colour components are
 * entropy-decoded (the bitstream requires it) but never transformed, upsampled or converted,
 * which is most of a colour decode's work. The output goes straight into pooled GRAY8 buffers.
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
