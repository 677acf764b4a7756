// A video sink's frame as a picture for the window, without GStreamer on the window's side.

#include "capture/VideoManager.h"

#include <cstring>
#include <gst/video/video.h>

namespace {

// Layouts a picture holds as they are.
std::optional<VideoPicture::Format> directFormat(GstVideoFormat format) {
    switch (format) {
    case GST_VIDEO_FORMAT_RGB:
        return VideoPicture::Format::Rgb888;
    case GST_VIDEO_FORMAT_BGR:
        return VideoPicture::Format::Bgr888;
    case GST_VIDEO_FORMAT_RGBx:
        return VideoPicture::Format::Rgbx8888;
    case GST_VIDEO_FORMAT_BGRx:
        return VideoPicture::Format::Xrgb32; // little-endian 0xffRRGGBB
    case GST_VIDEO_FORMAT_GRAY8:
        return VideoPicture::Format::Gray8;
    // Packed layouts without a matching picture format, and planar ones, end here; the empty
    // result is what sends the caller to the converter.
    default:
        return std::nullopt;
    }
}

} // namespace

// The pixels are copied while the buffer is mapped, so the picture outlives the sample. The early
// returns come before the mapping succeeds; after it, both branches meet at the single unmap at
// the end.
std::optional<VideoPicture> pictureOfSample(GstSample* sample) {
    if (sample == nullptr) {
        return std::nullopt;
    }
    // Caps and buffer are borrowed from the sample, so neither is unreferenced here.
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) {
        return std::nullopt;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        return std::nullopt;
    }
    std::optional<VideoPicture> picture(std::in_place);
    picture->width = GST_VIDEO_FRAME_WIDTH(&frame);
    picture->height = GST_VIDEO_FRAME_HEIGHT(&frame);
    if (const auto format = directFormat(GST_VIDEO_FRAME_FORMAT(&frame))) {
        picture->format = *format;
        // The stride is the frame's own and may include row padding: an RGB row 322 pixels wide
        // has 966 colour bytes but usually a stride of 968. Readers must step by stride, not by
        // width times pixel size.
        picture->stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        picture->bytes.assign(data, data + static_cast<std::size_t>(picture->stride) *
                                               static_cast<std::size_t>(picture->height));
    } else {
        // Other layouts (YUV) through GStreamer's converter into BGRx.
        GstVideoInfo outInfo;
        // This call resets the whole structure to defaults, so the fields below must be copied
        // after it.
        gst_video_info_set_format(&outInfo, GST_VIDEO_FORMAT_BGRx,
                                  static_cast<guint>(picture->width),
                                  static_cast<guint>(picture->height));
        // Only the layout changes: the converter wants the rest equal.
        outInfo.fps_n = info.fps_n;
        outInfo.fps_d = info.fps_d;
        outInfo.par_n = info.par_n;
        outInfo.par_d = info.par_d;
        outInfo.interlace_mode = info.interlace_mode;
        picture->format = VideoPicture::Format::Xrgb32;
        // BGRx takes four bytes per pixel without padding: 320 x 240 gives a stride of 1280 and
        // 307200 bytes, the plane layout outInfo describes.
        picture->stride = picture->width * 4;
        picture->bytes.resize(static_cast<std::size_t>(picture->stride) *
                              static_cast<std::size_t>(picture->height));
        GstVideoConverter* converter = gst_video_converter_new(&info, &outInfo, nullptr);
        // The buffer wraps the vector's memory without owning it, so the converter writes straight
        // into the picture. The vector must not be resized until the conversion is done.
        GstBuffer* out = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0),
                                                     picture->bytes.data(), picture->bytes.size(),
                                                     0, picture->bytes.size(), nullptr, nullptr);
        GstVideoFrame outFrame;
        if (converter != nullptr && gst_video_frame_map(&outFrame, &outInfo, out, GST_MAP_WRITE)) {
            gst_video_converter_frame(converter, &frame, &outFrame);
            gst_video_frame_unmap(&outFrame);
        } else {
            picture.reset();
        }
        gst_buffer_unref(out);
        if (converter != nullptr) {
            gst_video_converter_free(converter);
        }
    }
    gst_video_frame_unmap(&frame);
    return picture;
}

// The name is matched back to a build; with no build loaded it matches neither, file stays empty
// and the result is nullopt.
std::optional<std::string> TVideoManager::loadedFilterVersion() const {
    const std::string name = loadedFilterBuildName();
    std::filesystem::path file;
    for (const Build build : {BuildMMX, BuildSSE2}) {
        if (name == kBuildNames[build]) {
            file = filterPath(build);
        }
    }
    // With an error code the file test reports failure as false instead of throwing.
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(file.c_str(), &error);
    if (plugin == nullptr) {
        if (error != nullptr) {
            g_error_free(error);
        }
        return std::string();
    }
    // The text belongs to the plugin, so it is copied before the reference is dropped.
    std::string version = gst_plugin_get_version(plugin);
    gst_object_unref(plugin);
    return version;
}
