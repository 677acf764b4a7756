#ifndef KELVANE_FILTER_H
#define KELVANE_FILTER_H

/* The point-detection element "kelvanefilter", as seen by the application.
 *
 * The element lives in a plugin file loaded at run time (KelvaneFilterMMX.so or
 * KelvaneFilterSSE2.so), so this header needs no symbol of the plugin: the operations below
 * are static inline functions over the element's GObject properties.
 *
 * Per frame the element finds the bright spots (see KelvaneSpots.h for the rules) and, when a
 * callback is set and enabled, calls it once, on the streaming thread, with a
 * KelvaneFilterFrame that is valid only during the call. It then passes the frame on with a
 * small cross drawn at each spot.
 *
 * Properties:
 *   "threshold"        uint 0..255, default 100: a pixel is bright when its value is above it
 *   "callback-enabled" boolean, default FALSE
 *   "callback"         pointer to a KelvaneFilterCallbackSlot, write only: the element copies
 *                      routine and context together; NULL clears them. A new element has none.
 *   "marks"            boolean, default TRUE: draw the crosses
 *   "kernel"           string, read only: "scalar", "sse2" or "avx2"
 * All may be changed from any thread while streaming; a frame in progress keeps the values it
 * started with, so a routine cleared during a frame may still be called for that frame. */

#include <gst/gst.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A spot centre in half pixels from the frame's top-left corner, x right, y down: the centre of
 * pixel (i, j) is (2i + 1, 2j + 1). Same layout as ImagePoint. */
typedef struct {
    int32_t x;
    int32_t y;
} KelvaneImagePoint;

/* The per-frame record, laid out like FramePoints. The routine may reorder the entries of
 * `points` in place. */
typedef struct {
    uint32_t filterWord;        /* the filter's own: KELVANE_SPOTS_* bits of the frame */
    KelvaneImagePoint** points; /* `count` pointers to the frame's points */
    int32_t count;
    int32_t capacity; /* entries of `points`, at least `count` */
    GstClock* clock;  /* the element's clock; NULL before it has one (preroll of a file) */
    int32_t width;    /* the frame's size in pixels */
    int32_t height;
    /* When the frame was captured, on the element's clock in nanoseconds (the buffer's
     * running time plus the base time); -1 when unknown. */
    int64_t captureTimeNs;
} KelvaneFilterFrame;

typedef void (*KelvaneFilterCallback)(void* context, KelvaneFilterFrame* frame);

typedef struct {
    KelvaneFilterCallback routine;
    void* context;
} KelvaneFilterCallbackSlot;

#define KELVANE_FILTER_ELEMENT_NAME "kelvanefilter"
/* The element's type in each build. */
#define KELVANE_FILTER_TYPE_NAME_MMX "GstKelvaneFilterMMX"
#define KELVANE_FILTER_TYPE_NAME_SSE2 "GstKelvaneFilterSSE2"

static inline gboolean kelvane_filter_is_type(GstElement* element, const char* typeName) {
    GType type = g_type_from_name(typeName);
    return type != 0 && g_type_check_instance_is_a(&element->object.object.g_type_instance, type);
}

/* Whether `element` is a kelvanefilter (either build) and so offers the operations below. */
static inline gboolean kelvane_filter_has_interface(GstElement* element) {
    return element != NULL && (kelvane_filter_is_type(element, KELVANE_FILTER_TYPE_NAME_MMX) ||
                               kelvane_filter_is_type(element, KELVANE_FILTER_TYPE_NAME_SSE2));
}

/* Each returns FALSE, doing nothing, when the element is not a kelvanefilter. */
static inline gboolean kelvane_filter_set_threshold(GstElement* element, guint8 threshold) {
    if (!kelvane_filter_has_interface(element)) {
        return FALSE;
    }
    guint value = threshold;
    g_object_set(element, "threshold", value, NULL);
    return TRUE;
}

static inline gboolean kelvane_filter_enable_callback(GstElement* element, gint32 enable) {
    if (!kelvane_filter_has_interface(element)) {
        return FALSE;
    }
    gboolean on = enable != 0;
    g_object_set(element, "callback-enabled", on, NULL);
    return TRUE;
}

/* A NULL routine clears the callback. */
static inline gboolean kelvane_filter_set_callback(GstElement* element,
                                                   KelvaneFilterCallback routine, void* context) {
    if (!kelvane_filter_has_interface(element)) {
        return FALSE;
    }
    KelvaneFilterCallbackSlot slot;
    slot.routine = routine;
    slot.context = context;
    g_object_set(element, "callback", routine != NULL ? &slot : NULL, NULL);
    return TRUE;
}

#ifdef __cplusplus
}
#endif

#endif
