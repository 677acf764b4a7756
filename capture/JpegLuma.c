/* kelvanejpegluma: MJPEG frames to their GRAY8 luma through libjpeg-turbo (see JpegLuma.h). */

#include "capture/JpegLuma.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/gstvideopool.h>
#include <gst/video/video.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

/* After stdio.h: jpeglib.h uses FILE and size_t without including them. */
#include <jpeglib.h>

GST_DEBUG_CATEGORY_STATIC(kelvane_jpeg_luma_debug);
#define GST_CAT_DEFAULT kelvane_jpeg_luma_debug

enum {
    /* Frames in a row that may fail to decode before the stream stops with an error. */
    MAX_FAILED_FRAMES = 30,
    /* Alignment of each piece of a frame's memory: libjpeg-turbo's SIMD code wants 32 bytes and
     * may touch a sample row up to its width rounded to 64. */
    MEMORY_ALIGNMENT = 64,
};

/* libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
 * into the frame being decoded. Warnings (damaged data that libjpeg works around) are logged,
 * never printed. */
typedef struct {
    struct jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
} LumaErrors;

/* libjpeg's memory for one image (its pool JPOOL_IMAGE, made as each frame starts and freed as
 * it ends) comes from one block the element keeps, so that once the block is as large as a
 * frame needs, a frame allocates nothing. What does not fit goes to libjpeg's own allocator,
 * and the block grows to fit it when the frame ends. The permanent pool stays libjpeg's. */
typedef struct {
    guint8* block;
    gsize size;
    gsize used;
    gsize wanted;                   /* this frame's whole need, what did not fit included */
    struct jpeg_memory_mgr library; /* libjpeg's own methods */
} FrameMemory;

typedef struct {
    GstBaseTransform parent;

    gint idctMethod; /* 0 JDCT_ISLOW, 1 JDCT_IFAST */

    /* Streaming thread only. */
    struct jpeg_decompress_struct decoder;
    LumaErrors errors;
    FrameMemory memory;
    gboolean decoderMade;
    GstVideoInfo outInfo;
    JSAMPROW* rows; /* one pointer per output row, made with the caps */
    guint failedInARow;
} KelvaneJpegLuma;

typedef struct {
    GstBaseTransformClass parent_class;
} KelvaneJpegLumaClass;

GType kelvane_jpeg_luma_get_type(void);
G_DEFINE_TYPE(KelvaneJpegLuma, kelvane_jpeg_luma, GST_TYPE_BASE_TRANSFORM)
#define KELVANE_JPEG_LUMA(obj) ((KelvaneJpegLuma*)(obj))

enum { PROP_0, PROP_IDCT_METHOD };

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("image/jpeg, width = (int) [ 1, 65535 ], "
                                            "height = (int) [ 1, 65535 ]"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("GRAY8")));

static void luma_error_exit(j_common_ptr common) {
    LumaErrors* errors = (LumaErrors*)common->err;
    common->err->format_message(common, errors->message);
    longjmp(errors->jump, 1);
}

static void luma_output_message(j_common_ptr common) {
    char text[JMSG_LENGTH_MAX];
    common->err->format_message(common, text);
    GST_LOG("libjpeg: %s", text);
}

/* The caps on the other side: the same size, rate and pixel aspect in the other kind. */
static GstCaps* kelvane_jpeg_luma_transform_caps(GstBaseTransform* trans, GstPadDirection direction,
                                                 GstCaps* caps, GstCaps* filter) {
    (void)trans;
    GstCaps* out = gst_caps_new_empty();
    const gboolean toRaw = direction == GST_PAD_SINK;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* in = gst_caps_get_structure(caps, i);
        GstStructure* s =
            toRaw ? gst_structure_new("video/x-raw", "format", G_TYPE_STRING, "GRAY8", NULL)
                  : gst_structure_new_empty("image/jpeg");
        static const char* const kept[] = {"width", "height", "framerate", "pixel-aspect-ratio"};
        for (guint k = 0; k < G_N_ELEMENTS(kept); ++k) {
            const GValue* value = gst_structure_get_value(in, kept[k]);
            if (value != NULL) {
                gst_structure_set_value(s, kept[k], value);
            }
        }
        gst_caps_append_structure(out, s);
    }
    if (filter != NULL) {
        GstCaps* both = gst_caps_intersect_full(filter, out, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(out);
        out = both;
    }
    return out;
}

static gboolean kelvane_jpeg_luma_set_caps(GstBaseTransform* trans, GstCaps* incaps,
                                           GstCaps* outcaps) {
    (void)incaps;
    KelvaneJpegLuma* self = KELVANE_JPEG_LUMA(trans);
    if (!gst_video_info_from_caps(&self->outInfo, outcaps)) {
        return FALSE;
    }
    g_free(self->rows);
    self->rows = g_new(JSAMPROW, GST_VIDEO_INFO_HEIGHT(&self->outInfo));
    return TRUE;
}

static gboolean kelvane_jpeg_luma_transform_size(GstBaseTransform* trans, GstPadDirection direction,
                                                 GstCaps* caps, gsize size, GstCaps* othercaps,
                                                 gsize* othersize) {
    (void)trans;
    (void)caps;
    (void)size;
    if (direction != GST_PAD_SINK) {
        return FALSE; /* a JPEG's size cannot be told from the raw frame's */
    }
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, othercaps)) {
        return FALSE;
    }
    *othersize = GST_VIDEO_INFO_SIZE(&info);
    return TRUE;
}

/* Output buffers always come from a pool, so that a frame allocates nothing: downstream's, or
 * a video pool of our own when it offers none (the filter passes its frames through). */
static gboolean kelvane_jpeg_luma_decide_allocation(GstBaseTransform* trans, GstQuery* query) {
    GstCaps* caps = NULL;
    gst_query_parse_allocation(query, &caps, NULL);
    GstVideoInfo info;
    if (caps == NULL || !gst_video_info_from_caps(&info, caps)) {
        return FALSE;
    }
    GstBufferPool* pool = NULL;
    guint size = 0, min = 0, max = 0;
    const gboolean offered = gst_query_get_n_allocation_pools(query) > 0;
    if (offered) {
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    }
    if (pool == NULL) {
        pool = gst_video_buffer_pool_new();
    }
    size = MAX(size, (guint)GST_VIDEO_INFO_SIZE(&info));
    if (offered) {
        gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    } else {
        gst_query_add_allocation_pool(query, pool, size, min, max);
    }
    gst_object_unref(pool);
    return GST_BASE_TRANSFORM_CLASS(kelvane_jpeg_luma_parent_class)
        ->decide_allocation(trans, query);
}

/* A piece of the frame's block; NULL when it does not fit. */
static void* frame_memory_take(FrameMemory* memory, gsize size) {
    size = (size + MEMORY_ALIGNMENT - 1) & ~(gsize)(MEMORY_ALIGNMENT - 1);
    memory->wanted += size;
    if (memory->size - memory->used < size) {
        return NULL;
    }
    void* piece = memory->block + memory->used;
    memory->used += size;
    return piece;
}

static FrameMemory* frame_memory(j_common_ptr common) {
    return &((KelvaneJpegLuma*)common->client_data)->memory;
}

/* An image piece from the frame's block, or else from libjpeg's method `library`. */
static void* frame_piece(j_common_ptr common, int pool, size_t size,
                         void* (*library)(j_common_ptr, int, size_t)) {
    void* piece = pool == JPOOL_IMAGE ? frame_memory_take(frame_memory(common), size) : NULL;
    return piece != NULL ? piece : library(common, pool, size);
}

static void* frame_alloc_small(j_common_ptr common, int pool, size_t size) {
    return frame_piece(common, pool, size, frame_memory(common)->library.alloc_small);
}

static void* frame_alloc_large(j_common_ptr common, int pool, size_t size) {
    return frame_piece(common, pool, size, frame_memory(common)->library.alloc_large);
}

/* Rows of `rowBytes` each behind an array of pointers to them, in the frame's block. */
static void** frame_rows(FrameMemory* memory, gsize rowBytes, JDIMENSION count) {
    rowBytes = (rowBytes + MEMORY_ALIGNMENT - 1) & ~(gsize)(MEMORY_ALIGNMENT - 1);
    void** rows = frame_memory_take(memory, count * sizeof(void*));
    guint8* data = frame_memory_take(memory, rowBytes * count);
    if (rows == NULL || data == NULL) {
        return NULL;
    }
    for (JDIMENSION i = 0; i < count; ++i) {
        rows[i] = data + i * rowBytes;
    }
    return rows;
}

static JSAMPARRAY frame_alloc_sarray(j_common_ptr common, int pool, JDIMENSION samplesPerRow,
                                     JDIMENSION rows) {
    FrameMemory* memory = frame_memory(common);
    void** made =
        pool == JPOOL_IMAGE ? frame_rows(memory, samplesPerRow * sizeof(JSAMPLE), rows) : NULL;
    return made != NULL ? (JSAMPARRAY)made
                        : memory->library.alloc_sarray(common, pool, samplesPerRow, rows);
}

static JBLOCKARRAY frame_alloc_barray(j_common_ptr common, int pool, JDIMENSION blocksPerRow,
                                      JDIMENSION rows) {
    FrameMemory* memory = frame_memory(common);
    void** made =
        pool == JPOOL_IMAGE ? frame_rows(memory, blocksPerRow * sizeof(JBLOCK), rows) : NULL;
    return made != NULL ? (JBLOCKARRAY)made
                        : memory->library.alloc_barray(common, pool, blocksPerRow, rows);
}

static void frame_free_pool(j_common_ptr common, int pool) {
    FrameMemory* memory = frame_memory(common);
    if (pool == JPOOL_IMAGE) {
        if (memory->wanted > memory->size) {
            g_aligned_free(memory->block);
            memory->size = memory->wanted + memory->wanted / 4;
            memory->block = g_aligned_alloc(memory->size, 1, MEMORY_ALIGNMENT);
        }
        memory->used = 0;
        memory->wanted = 0;
    }
    memory->library.free_pool(common, pool); /* what did not fit */
}

/* Puts the frame's memory in front of libjpeg's allocator, just made with the decoder. */
static void frame_memory_install(KelvaneJpegLuma* self) {
    struct jpeg_memory_mgr* methods = self->decoder.mem;
    self->decoder.client_data = self;
    self->memory.library = *methods;
    methods->alloc_small = frame_alloc_small;
    methods->alloc_large = frame_alloc_large;
    methods->alloc_sarray = frame_alloc_sarray;
    methods->alloc_barray = frame_alloc_barray;
    methods->free_pool = frame_free_pool;
}

static gboolean kelvane_jpeg_luma_start(GstBaseTransform* trans) {
    KelvaneJpegLuma* self = KELVANE_JPEG_LUMA(trans);
    self->decoder.err = jpeg_std_error(&self->errors.manager);
    self->errors.manager.error_exit = luma_error_exit;
    self->errors.manager.output_message = luma_output_message;
    if (setjmp(self->errors.jump) != 0) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("libjpeg cannot start: %s", self->errors.message),
                          (NULL));
        return FALSE;
    }
    jpeg_create_decompress(&self->decoder);
    frame_memory_install(self);
    self->decoderMade = TRUE;
    self->failedInARow = 0;
    return TRUE;
}

static gboolean kelvane_jpeg_luma_stop(GstBaseTransform* trans) {
    KelvaneJpegLuma* self = KELVANE_JPEG_LUMA(trans);
    if (self->decoderMade) {
        jpeg_destroy_decompress(&self->decoder);
        self->decoderMade = FALSE;
    }
    g_aligned_free(self->memory.block);
    memset(&self->memory, 0, sizeof self->memory);
    g_free(self->rows);
    self->rows = NULL;
    return TRUE;
}

/* Decodes one frame's luma into `out` (rows `stride` bytes apart). FALSE with the reason in
 * errors.message when it cannot. No automatic variable is changed between setjmp and the jump
 * back that is read afterwards. */
static gboolean decode_luma(KelvaneJpegLuma* self, const guint8* data, gsize size, guint8* out,
                            gint stride) {
    struct jpeg_decompress_struct* d = &self->decoder;
    const gint width = GST_VIDEO_INFO_WIDTH(&self->outInfo);
    const gint height = GST_VIDEO_INFO_HEIGHT(&self->outInfo);
    if (setjmp(self->errors.jump) != 0) {
        jpeg_abort_decompress(d);
        return FALSE;
    }
    jpeg_mem_src(d, data, (unsigned long)size);
    jpeg_read_header(d, TRUE);
    /* Told from the header, before libjpeg takes memory for a picture of that size. */
    if ((gint)d->image_width != width || (gint)d->image_height != height) {
        g_snprintf(self->errors.message, sizeof self->errors.message,
                   "a frame of %u x %u where the stream says %d x %d", d->image_width,
                   d->image_height, width, height);
        jpeg_abort_decompress(d);
        return FALSE;
    }
    d->out_color_space = JCS_GRAYSCALE;
    d->dct_method = g_atomic_int_get(&self->idctMethod) == 1 ? JDCT_IFAST : JDCT_ISLOW;
    jpeg_start_decompress(d);
    if (d->output_components != 1) {
        g_snprintf(self->errors.message, sizeof self->errors.message,
                   "a frame of %d components where one is asked for", d->output_components);
        jpeg_abort_decompress(d);
        return FALSE;
    }
    for (gint y = 0; y < height; ++y) {
        self->rows[y] = out + (gsize)y * (gsize)stride;
    }
    while (d->output_scanline < d->output_height) {
        jpeg_read_scanlines(d, self->rows + d->output_scanline,
                            d->output_height - d->output_scanline);
    }
    jpeg_finish_decompress(d);
    return TRUE;
}

static GstFlowReturn kelvane_jpeg_luma_transform(GstBaseTransform* trans, GstBuffer* inbuf,
                                                 GstBuffer* outbuf) {
    KelvaneJpegLuma* self = KELVANE_JPEG_LUMA(trans);
    GstMapInfo in;
    if (!gst_buffer_map(inbuf, &in, GST_MAP_READ)) {
        return GST_FLOW_ERROR;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &self->outInfo, outbuf, GST_MAP_WRITE)) {
        gst_buffer_unmap(inbuf, &in);
        return GST_FLOW_ERROR;
    }
    const gboolean decoded =
        decode_luma(self, in.data, in.size, GST_VIDEO_FRAME_PLANE_DATA(&frame, 0),
                    GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    gst_video_frame_unmap(&frame);
    gst_buffer_unmap(inbuf, &in);
    if (decoded) {
        self->failedInARow = 0;
        return GST_FLOW_OK;
    }
    GST_DEBUG_OBJECT(self, "frame dropped: %s", self->errors.message);
    if (++self->failedInARow >= MAX_FAILED_FRAMES) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE,
                          ("The camera's MJPEG frames cannot be decoded: %s", self->errors.message),
                          (NULL));
        return GST_FLOW_ERROR;
    }
    return GST_BASE_TRANSFORM_FLOW_DROPPED;
}

static void kelvane_jpeg_luma_set_property(GObject* object, guint id, const GValue* value,
                                           GParamSpec* pspec) {
    KelvaneJpegLuma* self = KELVANE_JPEG_LUMA(object);
    switch (id) {
    case PROP_IDCT_METHOD:
        g_atomic_int_set(&self->idctMethod, g_value_get_int(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

static void kelvane_jpeg_luma_get_property(GObject* object, guint id, GValue* value,
                                           GParamSpec* pspec) {
    KelvaneJpegLuma* self = KELVANE_JPEG_LUMA(object);
    switch (id) {
    case PROP_IDCT_METHOD:
        g_value_set_int(value, g_atomic_int_get(&self->idctMethod));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

static void kelvane_jpeg_luma_class_init(KelvaneJpegLumaClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
    object->set_property = kelvane_jpeg_luma_set_property;
    object->get_property = kelvane_jpeg_luma_get_property;
    g_object_class_install_property(
        object, PROP_IDCT_METHOD,
        g_param_spec_int("idct-method", "IDCT method",
                         "0: the accurate integer transform, 1: the fast integer transform", 0, 1,
                         1, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(
        element, "Kelvane MJPEG luma decoder", "Codec/Decoder/Image",
        "Decodes the brightness of MJPEG frames into GRAY8", "Kelvane");
    transform->transform_caps = kelvane_jpeg_luma_transform_caps;
    transform->set_caps = kelvane_jpeg_luma_set_caps;
    transform->transform_size = kelvane_jpeg_luma_transform_size;
    transform->decide_allocation = kelvane_jpeg_luma_decide_allocation;
    transform->start = kelvane_jpeg_luma_start;
    transform->stop = kelvane_jpeg_luma_stop;
    transform->transform = kelvane_jpeg_luma_transform;
    transform->passthrough_on_same_caps = FALSE;
}

static void kelvane_jpeg_luma_init(KelvaneJpegLuma* self) {
    self->idctMethod = 1;
    self->decoderMade = FALSE;
    self->rows = NULL;
    self->failedInARow = 0;
}

gboolean kelvane_jpeg_luma_register(void) {
    static gsize registered = 0;
    if (g_once_init_enter(&registered)) {
        GST_DEBUG_CATEGORY_INIT(kelvane_jpeg_luma_debug, KELVANE_JPEG_LUMA_ELEMENT, 0,
                                "Kelvane MJPEG luma decoder");
        const gboolean done = gst_element_register(NULL, KELVANE_JPEG_LUMA_ELEMENT, GST_RANK_NONE,
                                                   kelvane_jpeg_luma_get_type());
        g_once_init_leave(&registered, done ? 1 : 2);
    }
    return registered == 1;
}
