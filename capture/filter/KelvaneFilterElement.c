/* kelvanefilter: finds the bright spots of each frame, in place, and reports them through the
 * frame callback (see KelvaneFilter.h). KELVANE_FILTER_SIMD picks the kernel at compile time:
 * 0 the portable kernel (KelvaneFilterMMX.so), 1 SSE2 with AVX2 where the processor has it
 * (KelvaneFilterSSE2.so). */

#define _GNU_SOURCE /* program_invocation_short_name */

#include "capture/filter/KelvaneFilter.h"
#include "capture/filter/KelvaneFilterStatic.h"
#include "capture/filter/KelvaneSpots.h"

#include <errno.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <string.h>

#ifndef KELVANE_FILTER_SIMD
/* A build that sets nothing gets the portable kernel. Besides the kernel, this value settles the
   type name, the rank and whether the stepping-aside check is compiled in. */
#define KELVANE_FILTER_SIMD 0
#endif
#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0.0.0"
#endif

/* Each build has a type name of its own, so that a process (a registry scanner) may load both
 * plugin files: GstKelvaneFilterMMX or GstKelvaneFilterSSE2. */
#if KELVANE_FILTER_SIMD
#define GstKelvaneFilter GstKelvaneFilterSSE2
#define GstKelvaneFilterClass GstKelvaneFilterSSE2Class
#else
#define GstKelvaneFilter GstKelvaneFilterMMX
#define GstKelvaneFilterClass GstKelvaneFilterMMXClass
#endif

GST_DEBUG_CATEGORY_STATIC(kelvane_filter_debug);
#define GST_CAT_DEFAULT kelvane_filter_debug

enum {
    DEFAULT_THRESHOLD = 100,
    MARK_ARM_PIXELS = 2, /* the cross spans 2 * 2 + 1 pixels each way */
};

/* One element instance. Its fields fall into three groups by who may touch them, and a new field
   has to join the group whose rule it can keep: object lock, streaming thread, or set once in
   init. */
typedef struct {
    GstVideoFilter parent;

    /* Set from any thread, read by the streaming thread: guarded by the object lock. */
    guint threshold;
    gboolean callbackEnabled;
    /* Held as a pair and copied as a pair under the lock, so a frame can't pick up one caller's
       routine with another caller's context. */
    KelvaneFilterCallbackSlot callback;
    gboolean marks;

    /* Streaming thread only (set_info and the frames). */
    KelvaneSpotFinder* finder;
    KelvaneLayout layout;
    /* Where a mark's bytes go within a pixel. The search doesn't use these; it gets `layout`
       instead. */
    gint bytesPerPixel, firstChannel, channels;
    /* Per-frame work space, sized for the limit handed to the search, so a frame needs no
       allocation here. Spots are copied to `points`, and `pointers` refers into `points`. */
    KelvaneSpot spots[KELVANE_MAX_SPOTS];
    KelvaneImagePoint points[KELVANE_MAX_SPOTS];
    KelvaneImagePoint* pointers[KELVANE_MAX_SPOTS];

    /* Fixed at creation. */
    KelvaneKernel kernel;
} GstKelvaneFilter;

typedef struct {
    GstVideoFilterClass parent_class;
} GstKelvaneFilterClass;

GType gst_kelvane_filter_get_type(void);
#define GST_TYPE_KELVANE_FILTER (gst_kelvane_filter_get_type())
#define GST_KELVANE_FILTER(obj)                                                                    \
    (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_KELVANE_FILTER, GstKelvaneFilter))

/* The macro argument expands before it is turned into text, so the registered name is the build's
   own, the one kelvane_filter_is_type looks up in KelvaneFilter.h. */
G_DEFINE_TYPE(GstKelvaneFilter, gst_kelvane_filter, GST_TYPE_VIDEO_FILTER)

enum { PROP_0, PROP_THRESHOLD, PROP_CALLBACK_ENABLED, PROP_CALLBACK, PROP_MARKS, PROP_KERNEL };

/* Formats whose brightness is read directly; anything else needs a converter upstream. */
#define KELVANE_FILTER_CAPS                                                                        \
    GST_VIDEO_CAPS_MAKE("{ RGB, BGR, RGBx, BGRx, xRGB, xBGR, GRAY8, YUY2, I420, NV12 }")

/* Both pads take the same formats, since the frame is changed in place and leaves in the layout it
   came in. */
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELVANE_FILTER_CAPS));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELVANE_FILTER_CAPS));

/* Runs on the caller's thread. The lock covers the whole switch, so a frame that takes its copy of
   the settings sees each property either before or after the change. */
static void gst_kelvane_filter_set_property(GObject* object, guint id, const GValue* value,
                                            GParamSpec* pspec) {
    GstKelvaneFilter* self = GST_KELVANE_FILTER(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_THRESHOLD:
        self->threshold = g_value_get_uint(value);
        break;
    case PROP_CALLBACK_ENABLED:
        self->callbackEnabled = g_value_get_boolean(value);
        break;
    case PROP_CALLBACK: {
        const KelvaneFilterCallbackSlot* slot = g_value_get_pointer(value);
        if (slot != NULL) {
            /* The slot's contents are copied because the caller's slot may be gone right after the
               set: kelvane_filter_set_callback passes one from its own stack. */
            self->callback = *slot;
        } else {
            self->callback.routine = NULL;
            self->callback.context = NULL;
        }
        break;
    }
    case PROP_MARKS:
        self->marks = g_value_get_boolean(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

/* The callback has no case here as its property is write only. The kernel doesn't change after
   init, so its name is the same for the element's whole life. */
static void gst_kelvane_filter_get_property(GObject* object, guint id, GValue* value,
                                            GParamSpec* pspec) {
    GstKelvaneFilter* self = GST_KELVANE_FILTER(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_THRESHOLD:
        g_value_set_uint(value, self->threshold);
        break;
    case PROP_CALLBACK_ENABLED:
        g_value_set_boolean(value, self->callbackEnabled);
        break;
    case PROP_MARKS:
        g_value_set_boolean(value, self->marks);
        break;
    case PROP_KERNEL:
        g_value_set_string(value, kelvane_kernel_name(self->kernel));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

/* Picks the brightness layout once per format and sizes the finder for the width. */
static gboolean gst_kelvane_filter_set_info(GstVideoFilter* filter, GstCaps* incaps,
                                            GstVideoInfo* in_info, GstCaps* outcaps,
                                            GstVideoInfo* out_info) {
    (void)incaps;
    (void)outcaps;
    (void)out_info;
    GstKelvaneFilter* self = GST_KELVANE_FILTER(filter);
    const KelvanePixelFormat* format =
        kelvane_pixel_format(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in_info)));
    if (format == NULL) {
        GST_ERROR_OBJECT(self, "unsupported format %s",
                         gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in_info)));
        return FALSE;
    }
    /* The new finder is made before the old one is released. If this fails, the old finder and the
       old layout fields stay together as a matching set. */
    KelvaneSpotFinder* finder = kelvane_spot_finder_new(GST_VIDEO_INFO_WIDTH(in_info));
    if (finder == NULL) {
        GST_ERROR_OBJECT(self, "no memory for %d pixels wide frames",
                         GST_VIDEO_INFO_WIDTH(in_info));
        return FALSE;
    }
    kelvane_spot_finder_free(self->finder);
    self->finder = finder;
    self->layout = format->layout;
    self->bytesPerPixel = format->bytesPerPixel;
    self->firstChannel = format->firstChannel;
    self->channels = format->channels;
    return TRUE;
}

/* A cross centred on the pixel that holds the spot centre: green in RGB layouts, black luma
 * otherwise (the spots are bright). */
static void draw_mark(GstKelvaneFilter* self, guint8* data, gint stride, gint width, gint height,
                      const KelvaneImagePoint* point) {
    /* Turns half pixels into a pixel index: 7 gives (7 - 1) / 2 = 3, the centre of pixel 3. An
       even value lies on the border of two pixels and goes to the lower one, so 8 also gives 3. A
       value of 0 gives 0, as C division truncates towards zero. */
    const gint cx = (point->x - 1) / 2;
    const gint cy = (point->y - 1) / 2;
    /* Axis 0 draws the horizontal arm and axis 1 the vertical one, 5 + 4 = 9 pixels with the
       centre counted once. */
    for (gint k = -MARK_ARM_PIXELS; k <= MARK_ARM_PIXELS; ++k) {
        for (gint axis = 0; axis < 2; ++axis) {
            if (axis == 1 && k == 0) {
                continue; /* the centre once */
            }
            const gint x = axis == 0 ? cx + k : cx;
            const gint y = axis == 0 ? cy : cy + k;
            /* Clips the cross at the frame's edges, where writing would leave the row or the
               buffer. A spot on pixel (0, 0) keeps 5 of its 9 pixels. */
            if (x < 0 || y < 0 || x >= width || y >= height) {
                continue;
            }
            /* The products are computed in gsize so that a large frame can't overflow a gint. With
               a stride of 2560, 4 bytes per pixel and firstChannel 1, pixel (10, 2) is at 5120 +
               40 + 1 = 5161. */
            guint8* p = data + (gsize)y * (gsize)stride + (gsize)x * (gsize)self->bytesPerPixel +
                        self->firstChannel;
            /* Green is the middle one of the three colour bytes in both RGB and BGR order, so the
               order needn't be known here. */
            if (self->channels == 3) {
                p[0] = 0;
                p[1] = 255;
                p[2] = 0;
            } else {
                /* One byte is written and the chroma is left alone, so the mark can keep the
                   colour of what lies under it. */
                p[0] = 0;
            }
        }
    }
}

/* Handles one frame on the streaming thread: copies the settings, searches, reports through the
   callback, then draws the marks into the same buffer. The marks come last so that neither the
   search nor the callback meets them in the picture. */
static GstFlowReturn gst_kelvane_filter_transform_frame_ip(GstVideoFilter* filter,
                                                           GstVideoFrame* frame) {
    GstKelvaneFilter* self = GST_KELVANE_FILTER(filter);
    /* The finder exists from a successful set_info until stop. */
    if (self->finder == NULL) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL), ("frame before caps"));
        return GST_FLOW_NOT_NEGOTIATED;
    }

    /* Takes one consistent copy of the settings and lets the lock go before the work starts. The
       lock isn't recursive, and reading the clock and base time below takes it again, as does a
       routine that sets a property; holding it across them would deadlock. */
    GST_OBJECT_LOCK(self);
    /* The property's range of 0 to 255 makes this narrowing lossless. */
    const guint8 threshold = (guint8)self->threshold;
    const KelvaneFilterCallbackSlot callback = self->callback;
    const gboolean enabled = self->callbackEnabled;
    const gboolean marks = self->marks;
    GST_OBJECT_UNLOCK(self);

    /* Plane 0 is the whole picture in the packed formats and the luma plane in I420 and NV12, so
       the chroma planes are neither searched nor marked. */
    guint8* data = GST_VIDEO_FRAME_PLANE_DATA(frame, 0);
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    const gint width = GST_VIDEO_FRAME_WIDTH(frame);
    const gint height = GST_VIDEO_FRAME_HEIGHT(frame);

    guint32 flags = 0;
    int count = kelvane_find_spots(self->finder, self->kernel, self->layout, data, stride, width,
                                   height, threshold, self->spots, KELVANE_MAX_SPOTS, &flags);
    /* A negative count is a refusal and ends the stream with an error. Zero is an ordinary frame
       without spots, for which the callback still runs, with a count of 0. */
    if (count < 0) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, (NULL),
                          ("frame of %d x %d refused", width, height));
        return GST_FLOW_ERROR;
    }
    /* The pointers are set afresh for each frame, which undoes any reordering the routine did
       during the one before. */
    for (int i = 0; i < count; ++i) {
        self->points[i].x = self->spots[i].halfX;
        self->points[i].y = self->spots[i].halfY;
        self->pointers[i] = &self->points[i];
    }

    if (enabled && callback.routine != NULL) {
        KelvaneFilterFrame record;
        record.filterWord = flags;
        record.points = self->pointers;
        record.count = count;
        /* The size of the whole pointer array. Entries from `count` on don't belong to this frame
           and may be left from an earlier one. */
        record.capacity = KELVANE_MAX_SPOTS;
        record.width = width;
        record.height = height;
        /* Stays -1 unless the buffer has a timestamp, the segment is in time format, and both the
           running time and the base time are valid. A timestamp outside the segment has no running
           time. */
        record.captureTimeNs = -1;
        /* The capture time on the clock: the buffer's running time plus the base time. */
        const GstClockTime pts = GST_BUFFER_PTS(frame->buffer);
        const GstSegment* segment = &GST_BASE_TRANSFORM(self)->segment;
        if (GST_CLOCK_TIME_IS_VALID(pts) && segment->format == GST_FORMAT_TIME) {
            const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
            const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
            if (GST_CLOCK_TIME_IS_VALID(running) && GST_CLOCK_TIME_IS_VALID(base)) {
                /* For example, a running time of 2 s on a base time of 5 s gives 7,000,000,000 ns,
                   which can be compared directly with the element's clock. */
                record.captureTimeNs = (int64_t)(running + base);
            }
        }
        /* This returns a reference of our own, or NULL, and it is released after the call. A
           routine that wants the clock for longer must take its own reference, and must leave this
           field as it is. */
        record.clock = gst_element_get_clock(GST_ELEMENT(self));
        /* The call is synchronous, so the frame goes no further until the routine returns. The
           record is on this stack frame and the points are overwritten by the next frame. */
        callback.routine(callback.context, &record);
        if (record.clock != NULL) {
            gst_object_unref(record.clock);
        }
    }

    /* Drawn after the search, from the points' own copy: the routine may have reordered the
     * pointers, not the points. */
    if (marks) {
        for (int i = 0; i < count; ++i) {
            draw_mark(self, data, stride, width, height, &self->points[i]);
        }
    }
    return GST_FLOW_OK;
}

/* Runs when streaming has ended. Clearing the pointer keeps finalize from freeing the finder twice
   and makes a frame that arrives before new caps fail the check in transform_frame_ip. */
static gboolean gst_kelvane_filter_stop(GstBaseTransform* trans) {
    GstKelvaneFilter* self = GST_KELVANE_FILTER(trans);
    kelvane_spot_finder_free(self->finder);
    self->finder = NULL;
    return TRUE;
}

static void gst_kelvane_filter_finalize(GObject* object) {
    GstKelvaneFilter* self = GST_KELVANE_FILTER(object);
    kelvane_spot_finder_free(self->finder);
    self->finder = NULL;
    /* The parent's finalize goes last, since it releases the instance that `self` points to. */
    G_OBJECT_CLASS(gst_kelvane_filter_parent_class)->finalize(object);
}

/* Connects the functions above to the base classes, which call them, and declares the properties
   and pads. */
static void gst_kelvane_filter_class_init(GstKelvaneFilterClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);

    gobject_class->set_property = gst_kelvane_filter_set_property;
    gobject_class->get_property = gst_kelvane_filter_get_property;
    gobject_class->finalize = gst_kelvane_filter_finalize;

    /* Static strings tells GObject not to copy the literals. */
    const GParamFlags rw =
        (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        gobject_class, PROP_THRESHOLD,
        g_param_spec_uint("threshold", "Threshold",
                          "A pixel is bright when its brightness is above this value", 0, 255,
                          DEFAULT_THRESHOLD, rw));
    g_object_class_install_property(gobject_class, PROP_CALLBACK_ENABLED,
                                    g_param_spec_boolean("callback-enabled", "Callback enabled",
                                                         "Call the frame callback once per frame",
                                                         FALSE, rw));
    g_object_class_install_property(
        gobject_class, PROP_CALLBACK,
        g_param_spec_pointer(
            "callback", "Callback",
            "KelvaneFilterCallbackSlot* (routine and context, copied); NULL "
            "clears it",
            (GParamFlags)(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        gobject_class, PROP_MARKS,
        g_param_spec_boolean("marks", "Marks", "Draw a cross at each spot found", TRUE, rw));
    g_object_class_install_property(
        gobject_class, PROP_KERNEL,
        g_param_spec_string("kernel", "Kernel", "The spot-finding kernel in use", NULL,
                            (GParamFlags)(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(
        element_class, "Kelvane point detection", "Filter/Analyzer/Video",
        "Finds the bright LED spots of each frame and reports their centres", "Kelvane");
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);

    trans_class->stop = GST_DEBUG_FUNCPTR(gst_kelvane_filter_stop);
    filter_class->set_info = GST_DEBUG_FUNCPTR(gst_kelvane_filter_set_info);
    /* With this set and transform_frame left unset, the base class works in place and hands over a
       frame mapped for writing. */
    filter_class->transform_frame_ip = GST_DEBUG_FUNCPTR(gst_kelvane_filter_transform_frame_ip);
}

/* The property specs' defaults aren't applied to a new object, as none is a construct property.
   The values here must therefore agree with those in class_init by hand. */
static void gst_kelvane_filter_init(GstKelvaneFilter* self) {
    self->threshold = DEFAULT_THRESHOLD;
    self->callbackEnabled = FALSE;
    self->callback.routine = NULL;
    self->callback.context = NULL;
    self->marks = TRUE;
    self->finder = NULL;
    /* These layout values are placeholders: set_info replaces them, and until then the missing
       finder stops a frame from using them. */
    self->layout = KELVANE_LAYOUT_GRAY8;
    self->bytesPerPixel = 1;
    self->firstChannel = 0;
    self->channels = 1;
#if KELVANE_FILTER_SIMD
    /* Chosen once per element at run time, so one plugin file serves processors with and without
       AVX2. */
    self->kernel = kelvane_kernel_best();
#else
    self->kernel = KELVANE_KERNEL_SCALAR;
#endif
}

#if !KELVANE_FILTER_SIMD
/* Both plugin files register "kelvanefilter", and a lookup by name takes whichever GStreamer
 * registered last, whatever the rank. When GStreamer's plugin scanner registers the files of a
 * plugin path (gst-inspect-1.0, gst-launch-1.0, any application that scans), the portable build
 * steps aside for the SIMD build in the same folder, which every x86-64 processor runs. A
 * program that loads this file itself (Kelvane choosing the portable build) gets its element. */
static gboolean kelvane_filter_steps_aside(GstPlugin* plugin) {
#if defined(__x86_64__)
    const gchar* file = gst_plugin_get_filename(plugin);
    /* A plugin registered from within the program has no file name and so never steps aside. The
       same goes for one loaded by a program whose name isn't exactly the scanner's. */
    if (file == NULL || strcmp(program_invocation_short_name, "gst-plugin-scanner") != 0) {
        return FALSE;
    }
    gchar* folder = g_path_get_dirname(file);
    gchar* simd = g_build_filename(folder, "KelvaneFilterSSE2.so", NULL);
    /* Only the presence of a regular file is tested, not whether it loads. */
    const gboolean beside = g_file_test(simd, G_FILE_TEST_IS_REGULAR);
    g_free(simd);
    g_free(folder);
    return beside;
#else
    (void)plugin;
    /* Elsewhere this build has no SIMD build to give way to. */
    return FALSE;
#endif
}
#endif

/* The entry point for both ways of loading, from a plugin file and through
   kelvane_filter_register_static. The debug category is set up first because the element's log
   calls use it. */
gboolean kelvane_filter_plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(kelvane_filter_debug, "kelvanefilter", 0, "Kelvane point detection");
#if !KELVANE_FILTER_SIMD
    if (kelvane_filter_steps_aside(plugin)) {
        /* Returning FALSE would report a plugin that failed to load; TRUE leaves it known but with
           no element. */
        return TRUE; /* loaded, without an element of its own */
    }
#endif
    /* The SIMD build also carries the higher rank, for applications that choose by rank. */
    return gst_element_register(plugin, KELVANE_FILTER_ELEMENT_NAME,
                                KELVANE_FILTER_SIMD ? GST_RANK_SECONDARY : GST_RANK_NONE,
                                GST_TYPE_KELVANE_FILTER);
}

/* Registers the element from code linked into the program, with no plugin file. GStreamer must be
   initialised first. It can be called repeatedly and from several threads: the first call does the
   work, and later ones return its stored result, so a failure isn't retried. */
gboolean kelvane_filter_register_static(void) {
    static gsize once = 0;
    static gboolean registered = FALSE;
    if (g_once_init_enter(&once)) {
        registered = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR,
                                                "kelvanefilter", "Kelvane point detection",
                                                kelvane_filter_plugin_init, KELVANE_VERSION,
                                                "Proprietary", "kelvane", "Kelvane", "Kelvane");
        /* Set after `registered` is written, so threads waiting in g_once_init_enter read the
           finished result. The value must not be zero. */
        g_once_init_leave(&once, 1);
    }
    return registered;
}
