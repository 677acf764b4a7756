#include "capture/VideoManager.h"

#include "capture/GstReferenceClock.h"
#include "capture/JpegLuma.h"
#include "capture/cpuid.h"
#include "capture/filter/KelvaneFilter.h"
#include "settings/AppFolder.h"
#include "settings/IniFile.h"
#include "settings/Rounding.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

namespace {

// The length an AVI file declares in its main header ("avih": microseconds per frame, then the
// total frame count), in microseconds; 0 when the file is not an AVI file or says nothing.
// GStreamer plays a truncated or partly zeroed AVI file without a word, and reports as its
// duration what it found: only the header tells what should have been there.
std::int64_t declaredAviMicroseconds(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 52> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) {
        return 0;
    }
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(head[at] | head[at + 1] << 8 | head[at + 2] << 16 |
                                          static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    const auto tag = [&](std::size_t at, const char* name) {
        return std::memcmp(head.data() + at, name, 4) == 0;
    };
    if (!tag(0, "RIFF") || !tag(8, "AVI ") || !tag(12, "LIST") || !tag(20, "hdrl") ||
        !tag(24, "avih")) {
        return 0;
    }
    return static_cast<std::int64_t>(word(32)) * word(48);
}

constexpr const char* kSection = "Camera";
constexpr const char* kFilterElement = "kelvanefilter";
constexpr int kDemoWidth = 320;
constexpr int kDemoHeight = 240;
// How long Start waits for the graph to reach PLAYING (or fail) before leaving it to the bus.
constexpr GstClockTime kStartWait = 3 * GST_SECOND;

// Compares byte by byte after lowering the case. The sizes are compared first because std::equal
// gets no end for `b`. The casts are needed because std::tolower is undefined for a negative char.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename T>
struct GstUnref {
    void operator()(T* object) const { gst_object_unref(object); }
};

// The message followed by the code in hexadecimal: a code of 26 is appended as " ($1A).". A
// missing message counts as empty text, so the code is still shown.
std::string errorText(const GError* error) {
    char code[32];
    std::snprintf(code, sizeof code, " ($%X).", static_cast<unsigned>(error->code));
    return std::string(error->message != nullptr ? error->message : "") + code;
}

// Returns a floating reference, or null when the v4l2src plugin is not installed; buildCameraGraph
// checks for null. Without a path the element opens its own default device.
GstElement* makeV4l2Source(const CameraDevice& camera) {
    GstElement* source = gst_element_factory_make("v4l2src", nullptr);
    if (source != nullptr && !camera.path.empty()) {
        g_object_set(source, "device", camera.path.c_str(), nullptr);
    }
    return source;
}

} // namespace

// The devices of the "Video/Source" class, with the device node v4l2src opens and the
// first size the device announces.
std::vector<CameraDevice> listCameras() {
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    std::vector<CameraDevice> devices;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    if (!gst_device_monitor_start(monitor)) {
        gst_object_unref(monitor);
        return devices;
    }
    GList* list = gst_device_monitor_get_devices(monitor);
    for (GList* item = list; item != nullptr; item = item->next) {
        GstDevice* device = GST_DEVICE(item->data);
        CameraDevice camera;
        gchar* name = gst_device_get_display_name(device);
        camera.name = name != nullptr ? name : "";
        g_free(name);
        if (GstStructure* props = gst_device_get_properties(device)) {
            for (const char* key : {"device.path", "api.v4l2.path"}) {
                if (const gchar* path = gst_structure_get_string(props, key)) {
                    camera.path = path;
                    break;
                }
            }
            gst_structure_free(props);
        }
        if (GstCaps* caps = gst_device_get_caps(device)) {
            if (gst_caps_get_size(caps) > 0) {
                const GstStructure* s = gst_caps_get_structure(caps, 0);
                gst_structure_get_int(s, "width", &camera.width);
                gst_structure_get_int(s, "height", &camera.height);
            }
            gst_caps_unref(caps);
        }
        devices.push_back(std::move(camera));
    }
    g_list_free_full(list, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    return devices;
}

std::vector<std::string> sourceNames(const std::vector<CameraDevice>& cameras) {
    std::vector<std::string> names{TVideoManager::kDemoName};
    for (const auto& camera : cameras) {
        names.push_back(camera.name);
    }
    return names;
}

// Access to the manager for the filter's C callback.
struct FilterAccess {
    // `context` is the manager that makeFilter registered together with this function. It runs on
    // the thread that pushes the frame through the filter.
    static void frame(void* context, KelvaneFilterFrame* frame) {
        static_cast<TVideoManager*>(context)->deliverFrame(frame);
    }
};

// ---------------------------------------------------------------------------------------
// Media subtypes

namespace MediaSubtype {

std::string fromText(std::string_view text) {
    std::string_view body = text;
    if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
        body = body.substr(1, 36);
    }
    if (body.size() != 36) {
        return std::string(RGB24);
    }
    std::string canonical = "{";
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return std::string(RGB24);
        }
        canonical += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return canonical + "}";
}

std::string capsFor(std::string_view subtype) {
    const std::string canonical = fromText(subtype);
    if (canonical == RGB24) {
        return "video/x-raw,format=BGR";
    }
    if (canonical == RGB32) {
        return "video/x-raw,format=BGRx";
    }
    if (canonical == MJPG) {
        return "image/jpeg";
    }
    // FOURCC subtypes: the code in the first field, the fixed base in the rest.
    constexpr std::string_view fourccBase = "-0000-0010-8000-00AA00389B71}";
    if (canonical.substr(9) == fourccBase) {
        const auto fourcc = static_cast<guint32>(std::stoul(canonical.substr(1, 8), nullptr, 16));
        const GstVideoFormat format = gst_video_format_from_fourcc(fourcc);
        if (format != GST_VIDEO_FORMAT_UNKNOWN) {
            return std::string("video/x-raw,format=") + gst_video_format_to_string(format);
        }
    }
    return "video/x-raw,format=BGR";
}

} // namespace MediaSubtype

std::int32_t roundedFrameRate(std::int32_t numerator, std::int32_t denominator) {
    if (denominator <= 0 || numerator <= 0) {
        return 0;
    }
    // Ties to even, like every other value the settings store (25/2 gives 12).
    return roundHalfEven(static_cast<double>(numerator) / denominator);
}

// ---------------------------------------------------------------------------------------
// One running graph: the pipeline, its bus, and the elements the manager talks to.

struct TVideoManager::Graph {
    // A new pipeline comes with a floating reference; ref_sink turns it into one this object owns,
    // which the destructor gives back. The bus comes with a reference of its own.
    explicit Graph(const char* name, bool isDemo) : pipeline(gst_pipeline_new(name)), demo(isDemo) {
        gst_object_ref_sink(pipeline);
        bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    }
    ~Graph() {
        // NULL stops the streaming threads; no frame arrives after it returns.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // The pipeline takes over the element's floating reference, so after this call the element
    // lives as long as the pipeline and must not be unreferenced separately.
    void add(GstElement* element) { gst_bin_add(GST_BIN(pipeline), element); }

    GstElement* pipeline;
    GstBus* bus;
    bool demo;
    GstElement* source = nullptr; // owned by the pipeline
    GstElement* filter = nullptr;
    GstElement* sink = nullptr;
};

namespace {

// MJPEG with a known size is decoded by the luma decoder: the filter reads only the brightness.
bool lumaDecodes(GstCaps* caps) {
    if (caps == nullptr || gst_caps_get_size(caps) == 0) {
        return false;
    }
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    return gst_structure_has_name(s, "image/jpeg") && gst_structure_has_field(s, "width") &&
           gst_structure_has_field(s, "height");
}

void onDemoPadAdded(GstElement* element, GstPad* pad, gpointer data);

// Puts `element` into the running graph after `pad`, linked on to the filter, or (a
// decodebin, whose pads come later) back to onDemoPadAdded.
void linkThrough(GstBin* graph, GstElement* element, GstPad* pad, GstElement* filter) {
    gst_bin_add(graph, element);
    if (filter != nullptr) {
        gst_element_link(element, filter);
    } else {
        g_signal_connect(element, "pad-added", G_CALLBACK(onDemoPadAdded), graph);
    }
    gst_element_sync_state_with_parent(element);
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// The demo file's streams as parsebin finds them (no queue and no thread of its own, unlike
// decodebin's): MJPEG goes through the luma decoder, raw video straight to the filter when
// it takes the format (else through a videoconvert), any other video through a decodebin
// whose raw pad comes back here. Runs on a streaming thread during preroll.
void onDemoPadAdded(GstElement* /*element*/, GstPad* pad, gpointer data) {
    auto* graph = static_cast<GstBin*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const char* kind =
        gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
    const bool jpeg = lumaDecodes(caps);
    const bool raw = g_str_equal(kind, "video/x-raw");
    const bool encoded =
        !jpeg && !raw && (g_str_has_prefix(kind, "video/") || g_str_has_prefix(kind, "image/"));
    GstElement* filter = gst_bin_get_by_name(graph, "Seuillage");
    GstPad* filterSink = filter != nullptr ? gst_element_get_static_pad(filter, "sink") : nullptr;
    if ((jpeg || raw || encoded) && filterSink != nullptr && !gst_pad_is_linked(filterSink)) {
        GstCaps* accepted = gst_pad_query_caps(filterSink, nullptr);
        const bool direct = raw && gst_caps_can_intersect(caps, accepted);
        gst_caps_unref(accepted);
        if (direct) {
            gst_pad_link(pad, filterSink);
        } else if (encoded) {
            if (GstElement* decode = gst_element_factory_make("decodebin", nullptr)) {
                linkThrough(graph, decode, pad, nullptr);
            }
        } else if (GstElement* convert = gst_element_factory_make(
                       jpeg ? KELVANE_JPEG_LUMA_ELEMENT : "videoconvert", nullptr)) {
            linkThrough(graph, convert, pad, filter);
        }
    }
    if (filterSink != nullptr) {
        gst_object_unref(filterSink);
    }
    if (filter != nullptr) {
        gst_object_unref(filter);
    }
    gst_caps_unref(caps);
}

// Runs on the streaming thread and leaves the sample in the sink, where LatestFrame picks it up.
// `data` points to the manager's `frameReadyNotify_` itself, not to a copy.
GstFlowReturn onNewSample(GstAppSink* /*sink*/, gpointer data) {
    auto* notify = static_cast<std::function<void()>*>(data);
    if (*notify) {
        (*notify)();
    }
    return GST_FLOW_OK;
}

} // namespace

// ---------------------------------------------------------------------------------------

// One per public command that changes the state: the outermost one reports it at its end,
// whether it returns or throws, so the owner sees each command's result once.
class TVideoManager::StateReport {
public:
    explicit StateReport(TVideoManager& manager) : manager_(manager) { ++manager_.commandDepth_; }
    ~StateReport() {
        if (--manager_.commandDepth_ == 0 && manager_.state_ != manager_.reported_) {
            manager_.reported_ = manager_.state_;
            manager_.host_.videoStateChanged(manager_.state_);
        }
    }
    StateReport(const StateReport&) = delete;
    StateReport& operator=(const StateReport&) = delete;

private:
    TVideoManager& manager_;
};

TVideoManager::TVideoManager(VideoHost& host, VideoManagerOptions options)
    : host_(host), options_(std::move(options)) {
    StateReport report(*this);
    state_.subtype = MediaSubtype::RGB24;
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    kelvane_jpeg_luma_register();
    if (options_.applicationFolder.empty()) {
        options_.applicationFolder = executableFolder();
    }
    if (options_.demoFolder.empty()) {
        options_.demoFolder = options_.applicationFolder;
    }
    if (!options_.enumerateDevices) {
        options_.enumerateDevices = listCameras;
    }
    if (!options_.makeCameraSource) {
        options_.makeCameraSource = makeV4l2Source;
    }
    cameras_ = options_.enumerateDevices();
    state_.sources = sourceNames(cameras_);
}

// The order matters. Switching the routine off waits for a frame in progress; then the graph goes,
// because its filter and sink hold pointers into this object; the clock wrapper goes last, when no
// streaming thread is left to use it or make it again. The state notification is not called.
TVideoManager::~TVideoManager() {
    SetFrameCallback(nullptr, nullptr);
    runState_ = Stopped;
    graph_.reset();
    std::lock_guard lock(frameMutex_);
    clock_.reset();
}

void TVideoManager::setFrameRoutine(FrameCallback routine, void* context) {
    ownerRoutine_ = routine;
    ownerContext_ = context;
}

// Sets the pair that deliverFrame calls. deliverFrame holds the same mutex during the call, so
// this waits for a frame in progress, and afterwards the old routine is no longer running. For the
// same reason the frame routine must not call it: the mutex is not recursive.
void TVideoManager::SetFrameCallback(FrameCallback routine, void* context) {
    std::lock_guard lock(frameMutex_);
    frameRoutine_ = routine;
    frameContext_ = context;
}

void TVideoManager::setStateNotification(StateNotification notification) {
    stateNotification_ = std::move(notification);
}

void TVideoManager::setFrameReadyNotify(std::function<void()> notify) {
    frameReadyNotify_ = std::move(notify);
}

void TVideoManager::setBusNotify(BusNotify notify, void* context) {
    busNotify_ = notify;
    busNotifyContext_ = context;
    installBusNotify();
}

namespace {
// Only what pollBus acts on wakes the owner and is queued for it: the end of the stream, an
// error, the pipeline's own state changes. The rest (the elements' state changes, stream
// status, tags, latency, QoS, ...) carries nothing for us and is dropped where it is posted.
GstBusSyncReply onBusMessage(GstBus* /*bus*/, GstMessage* message, gpointer data) {
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    const bool wanted =
        type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR ||
        (type == GST_MESSAGE_STATE_CHANGED && GST_IS_PIPELINE(GST_MESSAGE_SRC(message)));
    if (!wanted) {
        return GST_BUS_DROP;
    }
    static_cast<TVideoManager*>(data)->notifyBus();
    return GST_BUS_PASS;
}
} // namespace

void TVideoManager::notifyBus() const {
    if (busNotify_ != nullptr) {
        busNotify_(busNotifyContext_);
    }
}

void TVideoManager::installBusNotify() {
    if (graph_) {
        gst_bus_set_sync_handler(graph_->bus, busNotify_ != nullptr ? onBusMessage : nullptr,
                                 busNotify_ != nullptr ? this : nullptr, nullptr);
    }
}

// The filter's record becomes the frame routine's: the same point arrays, the GStreamer
// clock replaced by its wrapper (made again only when the graph's clock changes, so a frame
// allocates nothing), or null on the preroll frame, which comes before the graph has a clock.
void TVideoManager::deliverFrame(void* record) {
    auto* frame = static_cast<KelvaneFilterFrame*>(record);
    // Counted before the routine is looked up, so frames count even while none is set. PollBus
    // compares this count to tell whether the demo file yields frames at all.
    framesDelivered_.fetch_add(1, std::memory_order_relaxed);
    // The point arrays are handed over by a pointer cast and not copied; these checks stop the
    // build if the two point layouts ever differ.
    static_assert(sizeof(KelvaneImagePoint) == sizeof(ImagePoint));
    static_assert(offsetof(KelvaneImagePoint, x) == offsetof(ImagePoint, x));
    static_assert(offsetof(KelvaneImagePoint, y) == offsetof(ImagePoint, y));
    // Held until the routine returns. SetFrameCallback depends on this to promise that the routine
    // is idle once it comes back.
    std::lock_guard lock(frameMutex_);
    if (frameRoutine_ == nullptr) {
        return;
    }
    ReferenceClock* clock = nullptr;
    if (frame->clock != nullptr) {
        if (!clock_ || clock_->gstClock() != frame->clock) {
            // Replacing the wrapper destroys the old one, which cancels the clock ids still
            // pending on the old graph's clock.
            clock_ = std::make_unique<GstReferenceClock>(frame->clock);
        }
        clock = clock_.get();
    }
    FramePoints points;
    points.filterWord = frame->filterWord;
    points.points = reinterpret_cast<ImagePoint**>(frame->points);
    points.count = frame->count;
    points.capacity = frame->capacity;
    points.clock = clock;
    points.width = frame->width;
    points.height = frame->height;
    // Nanoseconds to 100-ns units, cut off and not rounded: 12345678 ns gives 123456. A negative
    // time means unknown and becomes -1.
    points.captureTime100ns = frame->captureTimeNs >= 0 ? frame->captureTimeNs / 100 : -1;
    frameRoutine_(frameContext_, &points);
}

// ---------------------------------------------------------------------------------------
// Settings

void TVideoManager::LoadSettings(IniFile& ini) {
    StateReport report(*this);
    fps_ = ini.readInteger(kSection, "Fps", 30);
    state_.subtype = MediaSubtype::fromText(ini.readString(kSection, "Compressor", ""));
    const std::string name = ini.readString(kSection, "Name", kDemoName);
    state_.width = ini.readInteger(kSection, "Width", kDemoWidth);
    state_.height = ini.readInteger(kSection, "Height", kDemoHeight);
    const std::string build = ini.readString(kSection, "KelvaneFilter", kBuildNames[BuildAuto]);
    for (std::uint8_t b = BuildAuto; b <= BuildSSE2; ++b) {
        if (equalsNoCase(build, kBuildNames[b])) {
            build_ = static_cast<Build>(b);
        }
    }
    SelectDevice(name);
}

void TVideoManager::SaveSettings(IniFile& ini) {
    if (cameraName_.empty()) {
        return;
    }
    cacheNegotiatedRate();
    if (negotiatedFps_ > 0) {
        fps_ = negotiatedFps_;
    }
    if (build_ == BuildAuto) {
        build_ = HasSSE2() ? BuildSSE2 : BuildMMX; // the file never says "auto" after a save
    }
    ini.writeInteger(kSection, "Fps", fps_);
    ini.writeInteger(kSection, "Width", state_.width);
    ini.writeInteger(kSection, "Height", state_.height);
    ini.writeString(kSection, "Name", cameraName_);
    ini.writeString(kSection, "Compressor", state_.subtype);
    ini.writeString(kSection, "KelvaneFilter", FilterBuildName());
}

std::string TVideoManager::FilterBuildName() const {
    return kBuildNames[build_];
}

std::string TVideoManager::loadedFilterBuildName() const {
    std::string name;
    GstElementFactory* factory = gst_element_factory_find(kFilterElement);
    if (factory == nullptr) {
        return name;
    }
    if (GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory))) {
        const gchar* file = gst_plugin_get_filename(plugin);
        if (gst_plugin_is_loaded(plugin) && file != nullptr) {
            for (Build b : {BuildMMX, BuildSSE2}) {
                if (filterPath(b) == file) {
                    name = kBuildNames[b];
                }
            }
        }
        gst_object_unref(plugin);
    }
    gst_object_unref(factory);
    return name;
}

bool TVideoManager::filterSwitchPending() const {
    const std::string loaded = loadedFilterBuildName();
    return !loaded.empty() && build_ != BuildAuto && loaded != FilterBuildName();
}

std::filesystem::path TVideoManager::filterPath(Build build) const {
    const std::string file = std::string("KelvaneFilter") + kBuildNames[build] + ".so";
    return std::filesystem::absolute(options_.applicationFolder / file).lexically_normal();
}

std::filesystem::path TVideoManager::demoFile() const {
    std::error_code ec;
    for (const auto& candidate :
         {std::filesystem::current_path(ec) / "demo.avi", options_.demoFolder / "demo.avi"}) {
        if (std::filesystem::is_regular_file(candidate, ec)) {
            return std::filesystem::absolute(candidate, ec);
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Source selection

void TVideoManager::SelectDevice(const std::string& name) {
    StateReport report(*this);
    cameraName_.clear();
    state_.startAvailable = false;
    setCameraButtons(false);
    if (graph_ && !graph_->demo) {
        graph_.reset();
    }
    if (name == kDemoName) {
        state_.sourceIndex = 0;
    } else {
        const auto it = std::find_if(cameras_.begin(), cameras_.end(),
                                     [&](const CameraDevice& c) { return c.name == name; });
        if (it == cameras_.end()) {
            return; // the buttons stay disabled until the user picks a source
        }
        state_.sourceIndex = static_cast<int>(it - cameras_.begin()) + 1;
    }
    cameraName_ = name;
    ApplyDevice();
}

// Makes the filter's element available: "registered" means the registry's kelvanefilter
// comes from the wanted plugin file; otherwise that file is loaded into the process (it
// stays loaded). Both files register the same element type, so once one is loaded the other
// cannot be: a change of build is stored and saved, and takes effect at the next start of
// the application (loadedFilterBuildName tells which one runs meanwhile).
void TVideoManager::registerFilter() {
    if (build_ == BuildAuto) {
        build_ = HasSSE2() ? BuildSSE2 : BuildMMX;
    }
    const std::filesystem::path wanted = filterPath(build_);
    std::string registered;
    bool loaded = false;
    if (GstElementFactory* factory = gst_element_factory_find(kFilterElement)) {
        if (GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory))) {
            if (const gchar* file = gst_plugin_get_filename(plugin)) {
                registered = file;
            }
            loaded = gst_plugin_is_loaded(plugin);
            gst_object_unref(plugin);
        }
        gst_object_unref(factory);
    }
    std::error_code ec;
    if (registered != wanted.string() && !(loaded && !registered.empty()) &&
        std::filesystem::is_regular_file(wanted, ec)) {
        GError* error = nullptr;
        if (GstPlugin* plugin = gst_plugin_load_file(wanted.c_str(), &error)) {
            gst_object_unref(plugin);
        }
        if (error != nullptr) {
            g_error_free(error);
        }
    }
}

// Returns a new element with a floating reference, or null when the element is unknown or lacks
// the interface. The caller adds it to a pipeline or sinks and releases it.
GstElement* TVideoManager::makeFilter() {
    GstElement* filter = gst_element_factory_make(kFilterElement, "Seuillage");
    if (filter == nullptr) {
        return nullptr;
    }
    if (!kelvane_filter_has_interface(filter)) {
        // A new element's reference is floating; it is taken first and then dropped, which frees
        // the element. The same pair of calls is used wherever an element does not end up in a
        // pipeline.
        gst_object_unref(gst_object_ref_sink(filter));
        return nullptr;
    }
    // A new instance: it gets the callback at once; the routine behind it is the pair of
    // SetFrameCallback at the time of each frame.
    kelvane_filter_set_callback(filter, &FilterAccess::frame, this);
    kelvane_filter_enable_callback(filter, 1);
    return filter;
}

void TVideoManager::setRunState(std::uint8_t state) {
    runState_ = state;
    state_.runState = state;
}

void TVideoManager::setCameraButtons(bool apply) {
    state_.cameraControls = apply;
    state_.streamFormats = apply;
    state_.exposureForcing = apply;
}

void TVideoManager::ApplyDevice() {
    StateReport report(*this);
    const int index = state_.sourceIndex;
    if (index >= 1 && index <= static_cast<int>(cameras_.size())) {
        if (graph_ && !graph_->demo) {
            graph_.reset();
        }
        camera_ = cameras_[static_cast<std::size_t>(index - 1)];
        cameraName_ = camera_.name;
    }

    registerFilter();
    graphsActive_ = true;

    if (GstElement* probe = makeFilter()) {
        gst_object_unref(gst_object_ref_sink(probe));
    } else {
        graphsActive_ = false;
        if (graph_ && !graph_->demo) {
            graph_.reset();
        }
        SetFrameCallback(nullptr, nullptr);
        ownerRoutine_ = nullptr;
        ownerContext_ = nullptr;
        stateNotification_ = nullptr;
        throw FilterRegistrationError(
            "Failed to register \"" + filterPath(build_).string() +
            "\"\n\nCheck that this file is in the application's folder and readable, and that "
            "the GStreamer base and good plugins (gstreamer1.0-plugins-base, "
            "gstreamer1.0-plugins-good) are installed.");
    }

    if (index == 0) {
        demoMode_ = true;
        state_.startAvailable = true;
        setCameraButtons(false);
        state_.mouseOutputAvailable = false;
        ++state_.mouseOutputWithdrawals;
        state_.width = kDemoWidth;
        state_.height = kDemoHeight;
    } else if (index >= 1 && index <= static_cast<int>(cameras_.size()) && !camera_.name.empty()) {
        state_.mouseOutputAvailable = true;
        // Leaving the demo takes the camera's own size; camera to camera keeps the window's.
        if (demoMode_ && camera_.width > 0 && camera_.height > 0) {
            state_.width = camera_.width;
            state_.height = camera_.height;
        }
        state_.startAvailable = true;
        setCameraButtons(true);
        demoMode_ = false;
    } else {
        state_.startAvailable = false;
        setCameraButtons(false);
        if (graph_ && !graph_->demo) {
            graph_.reset();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Graphs

void TVideoManager::buildDemoGraph(const std::filesystem::path& file) {
    auto graph = std::make_unique<Graph>("GraphDemo", true);
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* parse = gst_element_factory_make("parsebin", nullptr);
    GstElement* filter = makeFilter();
    GstElement* sink = gst_element_factory_make("appsink", "VideoWindow1");
    if (source == nullptr || parse == nullptr || filter == nullptr || sink == nullptr) {
        for (GstElement* e : {source, parse, filter, sink}) {
            if (e != nullptr) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        throw VideoError("Cannot build the demo graph: GStreamer elements are missing.");
    }
    g_object_set(source, "location", file.c_str(), nullptr);
    for (GstElement* e : {source, parse, filter, sink}) {
        graph->add(e);
    }
    gst_element_link(source, parse);
    gst_element_link(filter, sink);
    // parsebin's pads appear during preroll: linked by hand (a parsed "parsebin !" link does
    // not survive a restart of the graph).
    g_signal_connect(parse, "pad-added", G_CALLBACK(onDemoPadAdded), graph->pipeline);
    graph->source = source;
    graph->filter = filter;
    graph->sink = sink;
    graph_ = std::move(graph);
    sourceDescription_ = "the demo video " + file.string();
    framesAtLoopStart_ = framesDelivered();
    declaredDemoUs_ = declaredAviMicroseconds(file);
    installBusNotify();
}

void TVideoManager::buildCameraGraph() {
    auto graph = std::make_unique<Graph>("Graph", false);
    GstElement* source = options_.makeCameraSource(camera_);
    GstElement* capsFilter = gst_element_factory_make("capsfilter", nullptr);
    const std::string wantedCaps = MediaSubtype::capsFor(state_.subtype);
    const bool jpeg = wantedCaps.starts_with("image/jpeg");
    // MJPEG: only the brightness is decoded, which is all the filter reads.
    GstElement* decode =
        jpeg ? gst_element_factory_make(KELVANE_JPEG_LUMA_ELEMENT, nullptr) : nullptr;
    // Passthrough (no copy) when the camera's format is one the filter takes.
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* filter = makeFilter();
    GstElement* sink = gst_element_factory_make("appsink", "VideoWindow1");
    if (source == nullptr || capsFilter == nullptr || (jpeg && decode == nullptr) ||
        convert == nullptr || filter == nullptr || sink == nullptr) {
        for (GstElement* e : {source, capsFilter, decode, convert, filter, sink}) {
            if (e != nullptr) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        throw VideoError("Cannot build the camera graph: GStreamer elements are missing.");
    }
    // The stored size, rate and subtype first; a camera that refuses them keeps its own
    // format of the same kind. The rate is stored rounded: after the stored rate itself, any
    // rate within half a frame per second of it is the stored one (NTSC's 30000/1001 is
    // stored as 30).
    const int fps = std::max(fps_, 1);
    char stored[64];
    std::snprintf(stored, sizeof stored, ",width=%d,height=%d,framerate=", state_.width,
                  state_.height);
    char near[64];
    std::snprintf(near, sizeof near, "[%d/2,%d/2]", 2 * fps - 1, 2 * fps + 1);
    const std::string kind = jpeg ? "image/jpeg" : "video/x-raw";
    const std::string wanted = wantedCaps + stored;
    GstCaps* caps = gst_caps_from_string(
        (wanted + std::to_string(fps) + "/1;" + wanted + near + ";" + kind).c_str());
    g_object_set(capsFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);

    std::vector<GstElement*> chain{source, capsFilter};
    if (decode != nullptr) {
        chain.push_back(decode);
    }
    chain.insert(chain.end(), {convert, filter, sink});
    for (GstElement* e : chain) {
        graph->add(e);
    }
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        if (!gst_element_link(chain[i], chain[i + 1])) {
            throw VideoError("Cannot link the camera graph.");
        }
    }
    graph->source = source;
    graph->filter = filter;
    graph->sink = sink;
    graph_ = std::move(graph);
    sourceDescription_ = "the camera " + camera_.name +
                         (camera_.path.empty() ? std::string() : " (" + camera_.path + ")");
    installBusNotify();
}

void TVideoManager::playGraph() {
    GstElement* sink = graph_->sink;
    // Keeps only the newest frame for the video window; the end of the stream is posted at
    // once, not after the window has taken the last frame.
    g_object_set(sink, "max-buffers", 1, "drop", TRUE, "sync", TRUE, "emit-signals", FALSE,
                 "wait-on-eos", FALSE, nullptr);
    // The sink keeps a pointer to the member, so the manager must outlive the graph; its
    // destructor sees to that. Without a notification the window can still fetch frames through
    // LatestFrame.
    if (frameReadyNotify_) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = onNewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &frameReadyNotify_, nullptr);
    }
    GstStateChangeReturn result = gst_element_set_state(graph_->pipeline, GST_STATE_PLAYING);
    // If the wait runs out, the result is still ASYNC and counts as started. An error that comes
    // later is found on the bus by PollBus.
    if (result == GST_STATE_CHANGE_ASYNC) {
        result = gst_element_get_state(graph_->pipeline, nullptr, nullptr, kStartWait);
    }
    if (result == GST_STATE_CHANGE_FAILURE) {
        // Popping with a filter discards the messages queued before the error. There may be no
        // error message at all; raiseGraphError accepts null. It throws, so the size below is
        // adopted from a graph that did not fail.
        GstMessage* error = gst_bus_pop_filtered(graph_->bus, GST_MESSAGE_ERROR);
        raiseGraphError(error);
    }
    adoptNegotiatedSize();
}

// The frame routine centres the points on the video window's size, so the window takes the
// size the frames really have: a camera that refused the stored format, or another demo file,
// may deliver another size than the settings say.
void TVideoManager::adoptNegotiatedSize() {
    if (!graph_ || graph_->filter == nullptr) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(graph_->filter, "sink");
    if (pad == nullptr) {
        return;
    }
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        gint width = 0;
        gint height = 0;
        if (gst_caps_get_size(caps) > 0) {
            const GstStructure* format = gst_caps_get_structure(caps, 0);
            if (gst_structure_get_int(format, "width", &width) &&
                gst_structure_get_int(format, "height", &height) && width > 0 && height > 0 &&
                (width != state_.width || height != state_.height)) {
                state_.width = width;
                state_.height = height;
            }
        }
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
}

void TVideoManager::clearGraph() {
    // The rate is read before the graph goes, since the source pad that knows it goes too.
    // SaveSettings uses the cached value later.
    if (graph_ && !graph_->demo) {
        cacheNegotiatedRate();
    }
    graph_.reset();
}

// The rate the camera delivers, from the caps of its source pad.
void TVideoManager::cacheNegotiatedRate() {
    if (!graph_ || graph_->demo || graph_->source == nullptr) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(graph_->source, "src");
    if (pad == nullptr) {
        return;
    }
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        gint num = 0;
        gint den = 0;
        if (gst_caps_get_size(caps) > 0 &&
            gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den)) {
            if (const std::int32_t rate = roundedFrameRate(num, den); rate > 0) {
                negotiatedFps_ = rate;
            }
        }
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
}

void TVideoManager::raiseGraphError(GstMessage* error) {
    // The source first, GStreamer's own text on the next line.
    std::string text = "Capture from " + sourceDescription_ + " failed.";
    if (error != nullptr) {
        GError* gerror = nullptr;
        gst_message_parse_error(error, &gerror, nullptr);
        if (gerror != nullptr) {
            text += "\n" + errorText(gerror);
            g_error_free(gerror);
        }
        gst_message_unref(error);
    }
    // The same as pressing the stop button, so that nothing is left half started.
    SetFrameCallback(nullptr, nullptr);
    setRunState(Stopped);
    Stop();
    host_.showTracking(false);
    throw VideoError(text);
}

// Returns false when there is no filter to take the value. The callers decide whether that is an
// error, and `threshold_` keeps the value for the next graph.
bool TVideoManager::sendThreshold() {
    if (!graph_ || graph_->filter == nullptr || !kelvane_filter_has_interface(graph_->filter)) {
        return false;
    }
    kelvane_filter_set_threshold(graph_->filter, threshold_);
    return true;
}

// ---------------------------------------------------------------------------------------
// Start, stop, threshold

void TVideoManager::Start() {
    if (cameraName_.empty()) {
        throw VideoError("No video source is selected.");
    }
    StateReport report(*this);
    setRunState(Running);
    state_.streamFormats = false;
    state_.sourceSelectable = false;

    if (demoMode_) {
        graph_.reset();
        const std::filesystem::path file = demoFile();
        if (file.empty()) {
            startClick(); // running: this stops again
            throw VideoError("Missing demo.avi file");
        }
        try {
            buildDemoGraph(file);
        } catch (const VideoError&) {
            startClick();
            throw;
        }
        playGraph();
        host_.selectThreePointClip();
    } else {
        clearGraph();
        try {
            buildCameraGraph();
        } catch (const VideoError&) {
            graph_.reset();
            startClick();
            throw;
        }
        playGraph();
    }

    const bool thresholdSent = sendThreshold();
    if (stateNotification_) {
        stateNotification_(*this, true);
    }
    if (!thresholdSent) {
        throw VideoError("Failed to set IID_ISeuil."); // capture goes on
    }
}

void TVideoManager::Stop() {
    StateReport report(*this);
    state_.sourceSelectable = true;
    if (!demoMode_) {
        state_.streamFormats = true;
    }
    clearGraph();
    setRunState(Stopped);
    if (stateNotification_) {
        stateNotification_(*this, false);
    }
}

// The value is stored in any case. Without a graph that is enough, because Start sends it.
void TVideoManager::SetThreshold(std::uint8_t threshold) {
    threshold_ = threshold;
    if (graphsActive_ && graph_) {
        if (!sendThreshold()) {
            throw VideoError("Failed to set IID_ISeuil.");
        }
    }
}

int TVideoManager::filterThreshold() const {
    if (!graph_ || graph_->filter == nullptr || !kelvane_filter_has_interface(graph_->filter)) {
        return -1;
    }
    guint value = 0;
    g_object_get(graph_->filter, "threshold", &value, nullptr);
    return static_cast<int>(value);
}

void TVideoManager::setStreamFormat(std::string_view subtype, int width, int height) {
    StateReport report(*this);
    state_.subtype = MediaSubtype::fromText(subtype);
    state_.width = width;
    state_.height = height;
}

// ---------------------------------------------------------------------------------------
// Handlers

void TVideoManager::startClick() {
    StateReport report(*this);
    host_.prepareStart();
    SetFrameCallback(ownerRoutine_, ownerContext_);
    switch (RunState()) {
    case Stopped:
        Start();
        host_.setSkipSmoothingOnce();
        if (demoMode_) {
            host_.setCentringCountdown(10);
        }
        host_.showTracking(true);
        host_.applyExposureForcing();
        break;
    case Running:
        // Once SetFrameCallback returns, a frame in progress has finished and no further
        // frame reaches the routine, so the graph can stop at once.
        SetFrameCallback(nullptr, nullptr);
        setRunState(Stopped);
        Stop();
        host_.showTracking(false);
        break;
    case Paused:
        setRunState(Running);
        if (graph_) {
            gst_element_set_state(graph_->pipeline, GST_STATE_PLAYING);
        }
        host_.setSkipSmoothingOnce();
        host_.showTracking(true);
        if (stateNotification_) {
            stateNotification_(*this, true);
        }
        for (int i = 0; i < 4; ++i) {
            host_.applyExposureForcing();
        }
        break;
    default:
        break;
    }
}

void TVideoManager::pauseHotkey() {
    StateReport report(*this);
    if (RunState() != Running) {
        startClick();
        return;
    }
    setRunState(Paused);
    if (graph_) {
        gst_element_set_state(graph_->pipeline, GST_STATE_PAUSED);
    }
    host_.showTracking(false);
    if (stateNotification_) {
        stateNotification_(*this, false);
    }
}

void TVideoManager::devicesChange(int index) {
    StateReport report(*this);
    state_.sourceIndex = index;
    SetFrameCallback(ownerRoutine_, ownerContext_);
    ApplyDevice();
}

void TVideoManager::ShowCameraPage() {
    if (!cameraName_.empty() && !demoMode_) {
        host_.openCameraPage(camera_);
    }
}

void TVideoManager::ShowStreamPage() {
    if (!cameraName_.empty() && !demoMode_) {
        host_.openStreamPage(camera_);
    }
}

GstSamplePtr TVideoManager::latestFrame() {
    if (!graph_ || graph_->sink == nullptr) {
        return nullptr;
    }
    return GstSamplePtr(gst_app_sink_try_pull_sample(GST_APP_SINK(graph_->sink), 0));
}

std::optional<VideoPicture> TVideoManager::latestPicture() {
    const GstSamplePtr sample = latestFrame();
    return sample ? pictureOfSample(sample.get()) : std::nullopt;
}

void TVideoManager::stopDemo(const std::string& why) {
    SetFrameCallback(nullptr, nullptr);
    setRunState(Stopped);
    Stop();
    host_.showTracking(false);
    throw VideoError(why);
}

// Bus messages are handled here, on the UI thread, never in a sync handler: the loop's
// flushing seek must not run on the streaming thread that posted the EOS (a flush waits for
// that very thread's stream lock).
void TVideoManager::pollBus(unsigned timeoutMs) {
    if (!graph_) {
        return;
    }
    StateReport report(*this);
    GstMessage* message = gst_bus_timed_pop(graph_->bus, timeoutMs * GST_MSECOND);
    while (message != nullptr) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            if (graph_->demo) {
                if (framesDelivered() == framesAtLoopStart_) {
                    // Not one frame since the start or the last loop: seeking again would
                    // spin at full speed on a file that has no frames (any more).
                    gst_message_unref(message);
                    stopDemo("The demo video " + demoFile().string() + " has no frames to play.");
                }
                // A damaged file ends early: 64 KB of it still plays its first frames in a
                // loop, which would publish their pose as live for ever.
                gint64 position = -1;
                if (declaredDemoUs_ > 0 &&
                    gst_element_query_position(graph_->pipeline, GST_FORMAT_TIME, &position) &&
                    position >= 0 && position / 1000 + kDemoEndSlackUs < declaredDemoUs_) {
                    gst_message_unref(message);
                    char text[64];
                    std::snprintf(text, sizeof text, "%.1f of its %.1f", position / 1e9,
                                  declaredDemoUs_ / 1e6);
                    stopDemo("The demo video " + demoFile().string() +
                             " is damaged: it ends after " + text + " seconds.");
                }
                framesAtLoopStart_ = framesDelivered();
                // The demo loops: back to the start, centring on the first frames again.
                host_.setCentringCountdown(10);
                gst_element_seek_simple(
                    graph_->pipeline, GST_FORMAT_TIME,
                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
            }
            break;
        case GST_MESSAGE_ERROR:
            raiseGraphError(message); // takes the message
        case GST_MESSAGE_STATE_CHANGED:
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(graph_->pipeline) && !graph_->demo) {
                GstState oldState;
                GstState newState;
                gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
                if (newState == GST_STATE_PAUSED && oldState != GST_STATE_PAUSED) {
                    host_.applyExposureForcing();
                }
            }
            break;
        default:
            break;
        }
        gst_message_unref(message);
        message = graph_ ? gst_bus_pop(graph_->bus) : nullptr;
    }
}
