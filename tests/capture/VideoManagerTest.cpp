/*
 * Drives the video manager through real GStreamer graphs and checks what its owner sees: settings,
 * source list, run state, frames, notifications and errors. The fixture connects a manager to a
 * recording host, a frame sink and a temporary folder. Demo clips are written on the spot, and
 * cameras are replaced by GStreamer source descriptions passed in through the options. Commands
 * run on the test's thread while frames may arrive on another, so the sink's counters are guarded
 * by its mutex. Loops and errors are picked up from the bus, so a test that waits must keep
 * calling pollBus, as pollUntil does.
 */
#include "capture/VideoManager.h"

#include "capture/ReferenceClock.h"
#include "capture/cpuid.h"
#include "settings/IniFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// GStreamer with a registry file of the tests' own, set before GStreamer starts.
void initGstForTests() {
    // A value already in the environment is kept, because the last argument is 0.
    setenv("GST_REGISTRY", KELVANE_TEST_GST_REGISTRY, 0);
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
}

const fs::path kAppDir = KELVANE_TEST_APP_DIR;

// One of the two builds is enough. BuildSwitchTakesEffectAtTheNextRun needs both and checks for
// them itself.
bool pluginsBuilt() {
    return fs::exists(kAppDir / "KelvaneFilterMMX.so") ||
           fs::exists(kAppDir / "KelvaneFilterSSE2.so");
}

// The main window's side, recorded.
struct RecordingHost : VideoHost {
    // The value is stored before the atomic counter goes up, so a test that has seen the new count
    // also sees the value that came with it.
    void setCentringCountdown(std::int32_t frames) override {
        lastCountdown = frames;
        ++countdowns;
    }
    void setSkipSmoothingOnce() override { ++skipSmoothing; }
    void selectThreePointClip() override { ++threePointClip; }
    void applyExposureForcing() override { ++exposureForcing; }
    void showTracking(bool shown) override { trackingShown = shown; }
    // Keeps a copy of the latest state and counts the reports, so a test can tell a repeated
    // report from a single one even when the state is the same.
    void videoStateChanged(const VideoState& reported) override {
        state = reported;
        ++stateReports;
    }

    std::atomic<int> countdowns{0};
    std::int32_t lastCountdown = 0;
    int skipSmoothing = 0;
    int threePointClip = 0;
    int exposureForcing = 0;
    bool trackingShown = false;
    VideoState state; // the last one reported
    int stateReports = 0;
};

// The frame routine's side: counts frames and remembers the last point count and clock.
struct FrameSink {
    // Matches the plain function pointer that setFrameRoutine takes. The context is the FrameSink
    // given along with it, and the counters change together under its mutex.
    static void routine(void* context, FramePoints* frame) {
        auto* self = static_cast<FrameSink*>(context);
        std::lock_guard lock(self->mutex);
        ++self->frames;
        self->lastCount = frame->count;
        if (frame->count == 3) {
            ++self->threePointFrames;
        }
        // The clock is null for a preroll frame, so it is tested before use and such frames stay
        // out of framesWithClock.
        if (frame->clock != nullptr) {
            ++self->framesWithClock;
            self->lastTime = frame->clock->GetTime();
        }
        for (int i = 0; i < frame->count; ++i) {
            // The first count entries of points must be set. This is a non-fatal check, so a
            // failure is recorded and the routine carries on to its end.
            EXPECT_NE(frame->points[i], nullptr);
        }
        self->cv.notify_all();
    }

    // Takes the mutex itself, so it must not be called by code that already holds it. Tests that
    // need several counters at once lock the mutex and read the fields directly.
    int framesSeen() {
        std::lock_guard lock(mutex);
        return frames;
    }

    std::mutex mutex;
    std::condition_variable cv;
    int frames = 0;
    // Starts at -1 so that having had no frame differs from a frame with no points, which
    // DemoGraphDeliversThreePointFrames waits for.
    int lastCount = -1;
    int threePointFrames = 0;
    int framesWithClock = 0;
    std::int64_t lastTime = 0;
};

// A temporary folder that is also the current folder while it lives.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kelvane-video-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() {
        // The folder must be left before it is removed. The error_code overloads report failures
        // through ec, so they do not throw out of the destructor.
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(path_, ec);
    }
    // Relative lookups such as the manager's search for demo.avi start here from now on. The
    // folder that was current is remembered for the destructor.
    void enter() {
        previous_ = fs::current_path();
        fs::current_path(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    // Set at construction too, so the destructor has a folder to go back to even if enter() was
    // not called.
    fs::path previous_ = fs::current_path();
};

// Writes a short AVI, MJPEG unless `encoder` says otherwise: black frames with three bright
// squares.
void writeThreeSpotVideo(const fs::path& file, int frames, const std::string& encoder = "jpegenc") {
    // The encoder text stands between two links of the pipeline, so it can be an element such as
    // pngenc or plain caps such as video/x-raw,format=I420, which stores the frames raw.
    const std::string launch =
        "appsrc name=src format=time caps=video/x-raw,format=GRAY8,width=320,height=240,"
        "framerate=30/1 ! videoconvert ! " +
        encoder + " ! avimux ! filesink location=" + file.string();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    ASSERT_NE(pipeline, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (int f = 0; f < frames; ++f) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 320 * 240, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        std::fill(map.data, map.data + map.size, 0);
        // These are the centres of three squares of 8 by 8 pixels. The one at 100,100 covers
        // columns and rows 96 to 103.
        for (auto [cx, cy] : {std::pair{100, 100}, std::pair{160, 60}, std::pair{220, 100}}) {
            for (int y = cy - 4; y < cy + 4; ++y) {
                // GRAY8 has one byte per pixel and a row of 320 has no padding, so a pixel is at y
                // * 320 + x. The first square starts at 96 * 320 + 96 = 30 816.
                std::fill(map.data + y * 320 + cx - 4, map.data + y * 320 + cx + 4, 255);
            }
        }
        gst_buffer_unmap(buffer, &map);
        // The time is scaled from the frame number and not summed up, so rounding does not build
        // up: frame 1 is at 33 333 333 ns and frame 30 at exactly one second.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(f, GST_SECOND, 30);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, 30);
        // appsrc takes over the buffer, so there is no unref here.
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    // The muxer completes the file when the stream ends, so the pipeline may be stopped only after
    // the end has reached the bus. An error also ends the wait and then fails the check below.
    GstMessage* done = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(done), GST_MESSAGE_EOS);
    gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
}

// The manager is a local variable of each test, so it is destroyed before the host and the sink
// that it reports to.
class VideoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        initGstForTests();
        // This sets just the path. The file does not exist until a test writes settings, which the
        // first-start test depends on.
        iniPath_ = folder_.path() / "Kelvane.ini";
    }

    // Builds a manager wired to the fixture's host, sink and notification list. The constructor
    // already reports the source list to the host, before the routine and the notification are
    // set.
    std::unique_ptr<TVideoManager> makeManager(VideoManagerOptions options = {}) {
        if (options.applicationFolder.empty()) {
            // Options that name no folder get the build's own, where the plugin files are. Tests
            // about missing files name a different one.
            options.applicationFolder = kAppDir;
        }
        auto manager = std::make_unique<TVideoManager>(host_, std::move(options));
        manager->setFrameRoutine(&FrameSink::routine, &sink_);
        manager->setStateNotification(
            [this](TVideoManager&, bool started) { notifications_.push_back(started); });
        return manager;
    }

    // Polls the bus, as the window's timer does, until `done` holds or 10 s pass.
    template <typename Pred>
    bool pollUntil(TVideoManager& manager, Pred done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested first, so one that already holds returns without polling. An
        // exception from pollBus goes through to the test, which the camera error test uses.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            manager.pollBus(20);
        }
        return true;
    }

    // A camera that is a test pattern: `launch` is the source's description.
    static VideoManagerOptions testCamera(std::string launch, int width = 0, int height = 0) {
        VideoManagerOptions options;
        // The size is captured by value, because the manager calls this after testCamera has
        // returned.
        options.enumerateDevices = [=] {
            // The second camera has a fixed size of its own, so a test can tell whether switching
            // to it changed the size.
            return std::vector<CameraDevice>{{"Test Camera", "/dev/null", width, height},
                                             {"Second Camera", "/dev/null", 160, 120}};
        };
        options.makeCameraSource = [launch](const CameraDevice&) {
            GError* error = nullptr;
            // TRUE gives the bin ghost pads for its unlinked pads, so a whole chain such as
            // videotestsrc ! jpegenc can be linked like a single source.
            GstElement* bin = gst_parse_bin_from_description(launch.c_str(), TRUE, &error);
            if (error != nullptr) {
                g_error_free(error);
            }
            return bin;
        };
        return options;
    }

    TempFolder folder_;
    fs::path iniPath_;
    RecordingHost host_;
    FrameSink sink_;
    std::vector<bool> notifications_;
};

// This is a macro because GTEST_SKIP returns from the function it stands in. Inside a helper it
// would leave the helper and the test would run on.
#define REQUIRE_PLUGINS()                                                                          \
    if (!pluginsBuilt()) {                                                                         \
        GTEST_SKIP() << "the filter's plugin files are not built";                                 \
    }

TEST_F(VideoManagerTest, SourceListStartsWithTheDemo) {
    auto manager = makeManager();
    ASSERT_FALSE(host_.state.sources.empty());
    EXPECT_EQ(host_.state.sources[0], "Demo Video");
    // The first manager lists the cameras of the machine the test runs on, so their number is
    // taken from the manager. The second has a fixed list.
    EXPECT_EQ(host_.state.sources.size(), manager->cameras().size() + 1);

    // Both managers report to the same host, so building this one replaces the state recorded from
    // the first.
    auto withCameras = makeManager(testCamera("videotestsrc"));
    EXPECT_EQ(host_.state.sources,
              (std::vector<std::string>{"Demo Video", "Test Camera", "Second Camera"}));
}

TEST_F(VideoManagerTest, FirstStartWithoutCameraSectionSelectsTheDemo) {
    REQUIRE_PLUGINS();
    auto manager = makeManager();
    // A size other than the demo's is set first, so the 320 by 240 checked below must come from
    // selecting the demo.
    manager->setStreamFormat(MediaSubtype::RGB24, 640, 480);
    // There is no file behind this path yet, so LoadSettings finds no stored camera.
    IniFile ini(iniPath_);
    manager->LoadSettings(ini);
    EXPECT_EQ(host_.state.sourceIndex, 0);
    EXPECT_TRUE(manager->DemoMode());
    EXPECT_EQ(manager->cameraName(), "Demo Video");
    EXPECT_EQ(host_.state.width, 320);
    EXPECT_EQ(host_.state.height, 240);
    EXPECT_TRUE(host_.state.startAvailable);
    EXPECT_FALSE(host_.state.cameraControls);
    EXPECT_FALSE(host_.state.mouseOutputAvailable);
    EXPECT_EQ(manager->FilterBuildName(), HasSSE2() ? "SSE2" : "MMX");
    EXPECT_FALSE(manager->loadedFilterBuildName().empty());

    // Saving writes the values in effect, including the build chosen for this processor, so the
    // next start finds a complete section.
    manager->SaveSettings(ini);
    EXPECT_EQ(ini.readString("Camera", "KelvaneFilter", ""), HasSSE2() ? "SSE2" : "MMX");
    EXPECT_EQ(ini.readInteger("Camera", "Fps", 0), 30);
    EXPECT_EQ(ini.readInteger("Camera", "Width", 0), 320);
    EXPECT_EQ(ini.readInteger("Camera", "Height", 0), 240);
    EXPECT_EQ(ini.readString("Camera", "Name", ""), "Demo Video");
    EXPECT_EQ(ini.readString("Camera", "Compressor", ""), MediaSubtype::RGB24);
}

TEST_F(VideoManagerTest, SettingsRoundTripAndBuildNamesIgnoreCase) {
    REQUIRE_PLUGINS();
    struct Case {
        const char* stored;
        const char* wanted; // after ApplyDevice
    };
    // This is the build expected when the stored name gives no usable choice, as with "auto" and
    // "bogus".
    const char* automatic = HasSSE2() ? "SSE2" : "MMX";
    for (const Case& c : {Case{"auto", automatic}, Case{"mmx", "MMX"}, Case{"Sse2", "SSE2"},
                          Case{"bogus", automatic}}) {
        SCOPED_TRACE(c.stored);
        // The file goes before the IniFile is made, so nothing saved in the previous case is read
        // in this one.
        fs::remove(iniPath_);
        IniFile ini(iniPath_);
        ini.writeInteger("Camera", "Fps", 15);
        ini.writeInteger("Camera", "Width", 640);
        ini.writeInteger("Camera", "Height", 480);
        ini.writeString("Camera", "Name", "Test Camera");
        // Written in lower case on purpose: the save below has to give back the YUY2 constant's
        // own spelling.
        ini.writeString("Camera", "Compressor", "{32595559-0000-0010-8000-00aa00389b71}");
        ini.writeString("Camera", "KelvaneFilter", c.stored);
        auto manager = makeManager(testCamera("videotestsrc is-live=true"));
        manager->LoadSettings(ini);
        EXPECT_EQ(manager->cameraName(), "Test Camera");
        EXPECT_FALSE(manager->DemoMode());
        EXPECT_EQ(host_.state.width, 640);
        EXPECT_TRUE(host_.state.streamFormats);
        EXPECT_TRUE(host_.state.mouseOutputAvailable);
        EXPECT_EQ(manager->FilterBuildName(), c.wanted);
        manager->SaveSettings(ini);
        EXPECT_EQ(ini.readString("Camera", "KelvaneFilter", ""), c.wanted);
        // No graph has run, so no rate was negotiated and the stored 15 comes back.
        EXPECT_EQ(ini.readInteger("Camera", "Fps", 0), 15);
        EXPECT_EQ(ini.readString("Camera", "Compressor", ""), MediaSubtype::YUY2);
        EXPECT_EQ(ini.readInteger("Camera", "Width", 0), 640);
    }
}

TEST_F(VideoManagerTest, SavedCameraNoLongerPresentLeavesNothingSelected) {
    IniFile ini(iniPath_);
    ini.writeString("Camera", "Name", "Gone Camera");
    ini.writeInteger("Camera", "Fps", 25);
    auto manager = makeManager();
    manager->LoadSettings(ini);
    // An index of -1 means that no source is selected, while 0 would be the demo.
    EXPECT_EQ(host_.state.sourceIndex, -1);
    EXPECT_TRUE(manager->cameraName().empty());
    EXPECT_FALSE(host_.state.startAvailable);
    EXPECT_FALSE(host_.state.exposureForcing);
    manager->SaveSettings(ini); // nothing written without a camera name
    // The old name survives the save, so the camera can be found again on a later run if it has
    // come back.
    EXPECT_EQ(ini.readString("Camera", "Name", ""), "Gone Camera");
    EXPECT_FALSE(ini.valueExists("Camera", "KelvaneFilter"));
}

TEST_F(VideoManagerTest, DemoToCameraTakesTheCameraSizeCameraToCameraKeepsIt) {
    REQUIRE_PLUGINS();
    auto manager = makeManager(testCamera("videotestsrc", 640, 480));
    manager->SelectDevice("Demo Video");
    EXPECT_EQ(host_.state.width, 320);
    manager->SelectDevice("Test Camera");
    EXPECT_EQ(host_.state.width, 640);
    EXPECT_EQ(host_.state.height, 480);
    manager->SelectDevice("Second Camera");
    // Between two cameras the size in use stays. Only the step from the demo took the camera's own
    // 640 by 480.
    EXPECT_EQ(host_.state.width, 640); // stays: the second camera's own 160 x 120 is not taken
    // The demo chosen in the combo after a camera keeps the camera's name for the save.
    manager->devicesChange(0);
    EXPECT_TRUE(manager->DemoMode());
    EXPECT_EQ(manager->cameraName(), "Second Camera");
}

TEST(MediaSubtypeTest, CompressorTextMapsToSubtypeAndCaps) {
    initGstForTests();
    struct Case {
        const char* text;
        std::string_view subtype;
        const char* caps;
    };
    // A known subtype is recognised in either case and with or without braces. Empty or malformed
    // text falls back to RGB24. The misplaced-dash entry keeps the full 38 characters and moves
    // one dash by a single place, so a check of the length alone would let it through.
    const Case cases[] = {
        {"", MediaSubtype::RGB24, "video/x-raw,format=BGR"},
        {"{E436EB7D-524F-11CE-9F53-0020AF0BA770}", MediaSubtype::RGB24, "video/x-raw,format=BGR"},
        {"{e436eb7e-524f-11ce-9f53-0020af0ba770}", MediaSubtype::RGB32, "video/x-raw,format=BGRx"},
        {"{32595559-0000-0010-8000-00AA00389B71}", MediaSubtype::YUY2, "video/x-raw,format=YUY2"},
        {"47504A4D-0000-0010-8000-00AA00389B71", MediaSubtype::MJPG, "image/jpeg"},
        {"{30323449-0000-0010-8000-00AA00389B71}", MediaSubtype::I420, "video/x-raw,format=I420"},
        {"{3231564E-0000-0010-8000-00AA00389B71}", MediaSubtype::NV12, "video/x-raw,format=NV12"},
        // Malformed: wrong length, bad digit, misplaced dash, stray text.
        {"{32595559-0000-0010-8000-00AA00389B7}", MediaSubtype::RGB24, "video/x-raw,format=BGR"},
        {"{3259555G-0000-0010-8000-00AA00389B71}", MediaSubtype::RGB24, "video/x-raw,format=BGR"},
        {"{325955590-000-0010-8000-00AA00389B71}", MediaSubtype::RGB24, "video/x-raw,format=BGR"},
        {"YUY2", MediaSubtype::RGB24, "video/x-raw,format=BGR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MediaSubtype::fromText(c.text), c.subtype);
        EXPECT_EQ(MediaSubtype::capsFor(c.text), c.caps);
    }
    // A well-formed subtype that is no known format is kept as text but asks for RGB24.
    EXPECT_EQ(MediaSubtype::fromText("{01234567-89AB-CDEF-0123-456789ABCDEF}"),
              "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(MediaSubtype::capsFor("{01234567-89AB-CDEF-0123-456789ABCDEF}"),
              "video/x-raw,format=BGR");
}

TEST(HasSSE2Test, EveryX86_64ProcessorHasSSE2) {
#if defined(__x86_64__)
    // SSE2 belongs to the base instruction set of x86-64, so the answer there does not depend on
    // the processor.
    EXPECT_TRUE(HasSSE2());
#else
    GTEST_SKIP() << "not an x86-64 build";
#endif
}

TEST(RoundedFrameRateTest, RatesRoundToTheNearestInteger) {
    // The first argument is divided by the second: 10 000 000 / 333 333 is just over 30, and 30000
    // / 1001 in the next line is about 29.97.
    EXPECT_EQ(roundedFrameRate(10'000'000, 333'333), 30); // 333 333 units per frame
    EXPECT_EQ(roundedFrameRate(30000, 1001), 30);
    EXPECT_EQ(roundedFrameRate(15, 2), 8);  // 7.5: ties to even
    EXPECT_EQ(roundedFrameRate(25, 2), 12); // 12.5: ties to even, as every stored value
    EXPECT_EQ(roundedFrameRate(25, 1), 25);
    EXPECT_EQ(roundedFrameRate(0, 1), 0);
    // A zero divisor gives 0 and not a division error.
    EXPECT_EQ(roundedFrameRate(30, 0), 0);
}

TEST_F(VideoManagerTest, MissingDemoFileStopsAgain) {
    REQUIRE_PLUGINS();
    // An application folder with the plugins but no demo.avi; the current folder has none.
    TempFolder app;
    for (const char* file : {"KelvaneFilterMMX.so", "KelvaneFilterSSE2.so"}) {
        if (fs::exists(kAppDir / file)) {
            // Links to the plugin files let the filter load from a folder that has no demo. The
            // failure can then come only from the missing clip.
            fs::create_symlink(kAppDir / file, app.path() / file);
        }
    }
    // The current folder is searched as well, so the test moves to an empty one.
    folder_.enter();
    VideoManagerOptions options;
    options.applicationFolder = app.path();
    auto manager = makeManager(options);
    manager->SelectDevice("Demo Video");
    ASSERT_TRUE(manager->demoFile().empty());
    // A try block is used because the test checks the text of the error as well as its type.
    try {
        manager->startClick();
        FAIL() << "no error raised";
    } catch (const VideoError& error) {
        EXPECT_STREQ(error.what(), "Missing demo.avi file");
    }
    EXPECT_EQ(manager->RunState(), TVideoManager::Stopped);
    EXPECT_EQ(host_.state.runState, VideoState::Stopped);
    EXPECT_TRUE(host_.state.sourceSelectable);
    // The failed start was not announced as started. The one notification is the stop that follows
    // it.
    EXPECT_EQ(notifications_, std::vector<bool>{false});
}

// An installation keeps the demo apart from the plugins: the demo folder is looked in after
// the current folder.
TEST_F(VideoManagerTest, DemoIsTakenFromTheCurrentFolderThenTheDemoFolder) {
    TempFolder data;
    // One byte is enough, as the test asks for the file's path and plays nothing.
    std::ofstream(data.path() / "demo.avi") << "x";
    folder_.enter();
    VideoManagerOptions options;
    // A folder that does not exist rules out the application's own demo, so the first answer has
    // to come from the demo folder.
    options.applicationFolder = "/nonexistent/kelvane";
    options.demoFolder = data.path();
    auto manager = makeManager(options);
    EXPECT_EQ(manager->demoFile(), data.path() / "demo.avi");
    std::ofstream(folder_.path() / "demo.avi") << "x";
    // demoFile looks again on each call, so the file just created is found and wins over the demo
    // folder.
    EXPECT_EQ(manager->demoFile(), fs::absolute(folder_.path() / "demo.avi"));
}

TEST_F(VideoManagerTest, FilterThatCannotBeLoadedIsReported) {
    auto manager = makeManager([] {
        VideoManagerOptions options;
        options.applicationFolder = "/nonexistent/kelvane";
        return options;
    }());
    // A plugin stays loaded for the life of the process. If an earlier test has loaded one, the
    // filter is available and the failure cannot be produced.
    if (GstElementFactory* factory = gst_element_factory_find("kelvanefilter")) {
        gst_object_unref(factory);
        GTEST_SKIP() << "a filter plugin is already loaded in this process";
    }
    bool notified = false;
    // Replaces the callback set by makeManager, so a late call would show in this flag.
    manager->setStateNotification([&](TVideoManager&, bool) { notified = true; });
    try {
        manager->SelectDevice("Demo Video");
        FAIL() << "no error raised";
    } catch (const FilterRegistrationError& error) {
        const std::string expected =
            "Failed to register \"" + manager->filterPath(TVideoManager::BuildMMX).string() + "\"";
        const std::string expectedSse2 =
            "Failed to register \"" + manager->filterPath(TVideoManager::BuildSSE2).string() + "\"";
        const std::string text = error.what();
        // The processor decides which build is tried first, and the message has to begin with that
        // one's path.
        EXPECT_TRUE(text.starts_with(HasSSE2() ? expectedSse2 : expected)) << text;
        EXPECT_NE(text.find("application's folder"), std::string::npos);
    }
    // The state notification was cleared with the frame routine.
    manager->Stop();
    EXPECT_FALSE(notified);
}

// Frames of the generated three-spot clip reach the routine with three points; the preroll
// frame has no clock, the others do.
TEST_F(VideoManagerTest, DemoGraphDeliversThreePointFrames) {
    REQUIRE_PLUGINS();
    // At 30 frames per second 90 frames last three seconds, well over the ten frames waited for.
    writeThreeSpotVideo(folder_.path() / "demo.avi", 90);
    folder_.enter();
    auto manager = makeManager();
    manager->SelectDevice("Demo Video");
    ASSERT_EQ(manager->demoFile(), fs::absolute(folder_.path() / "demo.avi"));
    // Atomic because the notification may come from a streaming thread while the test reads the
    // count.
    std::atomic<int> framesReady{0};
    manager->setFrameReadyNotify([&] { ++framesReady; });
    manager->startClick();
    EXPECT_EQ(manager->RunState(), TVideoManager::Running);
    EXPECT_EQ(host_.state.runState, VideoState::Running);
    EXPECT_FALSE(host_.state.sourceSelectable);
    EXPECT_EQ(host_.threePointClip, 1);
    EXPECT_EQ(host_.lastCountdown, 10);
    EXPECT_EQ(host_.skipSmoothing, 1);
    EXPECT_EQ(notifications_, std::vector<bool>{true});
    ASSERT_TRUE(pollUntil(*manager, [&] { return sink_.framesSeen() >= 10; }));
    {
        std::lock_guard lock(sink_.mutex);
        // One frame may fall short in each count, which leaves room for the preroll frame.
        EXPECT_GE(sink_.threePointFrames, sink_.frames - 1);
        EXPECT_GE(sink_.framesWithClock, sink_.frames - 1);
    }
    EXPECT_NE(manager->latestFrame(), nullptr);
    EXPECT_GT(framesReady.load(), 0);

    // A threshold above every pixel leaves no points.
    manager->SetThreshold(255);
    // The predicate drops the mutex before pollBus runs, so the frame routine is not held up while
    // the test waits.
    ASSERT_TRUE(pollUntil(*manager, [&] {
        std::lock_guard lock(sink_.mutex);
        return sink_.lastCount == 0;
    }));

    manager->startClick();
    EXPECT_EQ(manager->RunState(), TVideoManager::Stopped);
    EXPECT_EQ(host_.state.runState, VideoState::Stopped);
    EXPECT_EQ(notifications_, (std::vector<bool>{true, false}));
    // The count is read after the stop, then some time passes in pollBus. The same count
    // afterwards shows that the graph no longer delivers.
    const int frames = sink_.framesSeen();
    manager->pollBus(100);
    EXPECT_EQ(sink_.framesSeen(), frames); // no frame after the stop
}

// Demo files of every kind are tracked: MJPEG through the luma decoder (GRAY8), raw video
// straight to the filter, other codecs through a decoder.
TEST_F(VideoManagerTest, DemoFilesOfEachKindAreDecodedForTheFilter) {
    REQUIRE_PLUGINS();
    struct Case {
        const char* encoder;
        const char* sinkFormat; // what reaches the video sink
    };
    folder_.enter();
    // The PNG case has no expected format, so what its decoder puts out is not checked. It still
    // has to give three points.
    for (const Case& c : {Case{"jpegenc", "GRAY8"}, Case{"video/x-raw,format=I420", "I420"},
                          Case{"pngenc", nullptr}}) {
        SCOPED_TRACE(c.encoder);
        // The same file is written again for each case. The manager of the previous case was
        // destroyed at the end of its pass, so nothing is playing it.
        writeThreeSpotVideo(folder_.path() / "demo.avi", 30, c.encoder);
        auto manager = makeManager();
        manager->SelectDevice("Demo Video");
        {
            std::lock_guard lock(sink_.mutex);
            // The sink belongs to the fixture and outlives the managers, so without this reset the
            // frames of an earlier case would satisfy the wait.
            sink_.frames = 0;
            sink_.threePointFrames = 0;
        }
        manager->startClick();
        ASSERT_TRUE(pollUntil(*manager, [&] {
            std::lock_guard lock(sink_.mutex);
            return sink_.threePointFrames >= 5;
        }));
        GstSamplePtr frame;
        ASSERT_TRUE(
            pollUntil(*manager, [&] { return (frame = manager->latestFrame()) != nullptr; }));
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(frame.get())));
        if (c.sinkFormat != nullptr) {
            EXPECT_STREQ(GST_VIDEO_INFO_NAME(&info), c.sinkFormat);
        }
        manager->startClick();
        EXPECT_EQ(manager->RunState(), TVideoManager::Stopped);
    }
}

TEST_F(VideoManagerTest, PauseAndResume) {
    REQUIRE_PLUGINS();
    // 300 frames make ten seconds, so the clip's end and its loop stay out of the way of these
    // short steps.
    writeThreeSpotVideo(folder_.path() / "demo.avi", 300);
    folder_.enter();
    auto manager = makeManager();
    manager->SelectDevice("Demo Video");
    manager->pauseHotkey(); // stopped: as the start button
    ASSERT_EQ(manager->RunState(), TVideoManager::Running);
    ASSERT_TRUE(pollUntil(*manager, [&] { return sink_.framesSeen() >= 3; }));

    manager->pauseHotkey();
    EXPECT_EQ(manager->RunState(), TVideoManager::Paused);
    EXPECT_EQ(host_.state.runState, VideoState::Paused);
    EXPECT_FALSE(host_.trackingShown);
    EXPECT_EQ(notifications_, (std::vector<bool>{true, false}));

    // The count is taken while paused, so the three further frames below have to come from the
    // resumed graph.
    const int before = sink_.framesSeen();
    manager->pauseHotkey(); // paused: resume
    EXPECT_EQ(manager->RunState(), TVideoManager::Running);
    EXPECT_EQ(host_.state.runState, VideoState::Running);
    EXPECT_TRUE(host_.trackingShown);
    EXPECT_EQ(host_.skipSmoothing, 2);   // start and resume
    EXPECT_EQ(host_.exposureForcing, 5); // once at start, four times at resume
    EXPECT_EQ(notifications_, (std::vector<bool>{true, false, true}));
    ASSERT_TRUE(pollUntil(*manager, [&] { return sink_.framesSeen() >= before + 3; }));

    manager->pauseHotkey();
    manager->startClick(); // paused: the start button resumes too
    EXPECT_EQ(manager->RunState(), TVideoManager::Running);
    manager->startClick();
    EXPECT_EQ(manager->RunState(), TVideoManager::Stopped);
}

// The owner sees each command's result once, never a state half way through it (a start that
// stops again, the stop inside a start), and nothing for a command that changes nothing.
TEST_F(VideoManagerTest, EachCommandReportsItsFinalStateOnce) {
    REQUIRE_PLUGINS();
    writeThreeSpotVideo(folder_.path() / "demo.avi", 300);
    folder_.enter();
    auto manager = makeManager();
    ASSERT_EQ(host_.stateReports, 1); // the source list
    manager->SelectDevice("Demo Video");
    EXPECT_EQ(host_.stateReports, 2);
    EXPECT_EQ(host_.state.sourceIndex, 0);
    EXPECT_EQ(host_.state.mouseOutputWithdrawals, 1u);
    struct Step {
        // A pointer to a member function lets the commands stand in a table. The steps share one
        // manager and build on each other: stopped, running, paused, running, stopped. startClick
        // starts, resumes or stops depending on where it finds the manager.
        void (TVideoManager::*command)();
        std::uint8_t runState;
        bool sourceSelectable;
    };
    for (const Step& step : {Step{&TVideoManager::startClick, VideoState::Running, false},
                             Step{&TVideoManager::pauseHotkey, VideoState::Paused, false},
                             Step{&TVideoManager::startClick, VideoState::Running, false},
                             Step{&TVideoManager::startClick, VideoState::Stopped, true}}) {
        const int before = host_.stateReports;
        (manager.get()->*step.command)();
        EXPECT_EQ(host_.stateReports, before + 1);
        EXPECT_EQ(host_.state.runState, step.runState);
        EXPECT_EQ(host_.state.sourceSelectable, step.sourceSelectable);
        // The reported copy must equal the manager's own state as a whole, so no change is left
        // unreported after the command.
        EXPECT_EQ(host_.state, manager->State());
    }
    const int before = host_.stateReports;
    // Neither a new threshold nor an empty poll changes the state, so the report count must stand
    // still.
    manager->SetThreshold(120); // not part of the state
    manager->pollBus(0);
    EXPECT_EQ(host_.stateReports, before);
}

TEST_F(VideoManagerTest, DemoLoopsAtItsEndWithACentringCountdown) {
    REQUIRE_PLUGINS();
    // Eight frames last about 0.27 seconds, so the end comes round several times within the wait.
    writeThreeSpotVideo(folder_.path() / "demo.avi", 8);
    folder_.enter();
    auto manager = makeManager();
    manager->SelectDevice("Demo Video");
    manager->startClick();
    // The start itself sets the first countdown, so a count of 3 means that the end has been
    // reached twice.
    EXPECT_EQ(host_.countdowns, 1);
    // Two loops: the countdown is set at each end, and frames keep coming past the clip's 8.
    ASSERT_TRUE(pollUntil(*manager, [&] { return host_.countdowns >= 3; }));
    EXPECT_EQ(host_.lastCountdown, 10);
    ASSERT_TRUE(pollUntil(*manager, [&] { return sink_.framesSeen() > 16; }));
    EXPECT_EQ(manager->RunState(), TVideoManager::Running);
    manager->startClick();
}

// The demo video of the build, when the tool has made it.
TEST_F(VideoManagerTest, BuiltDemoVideoPlaysWithThreePoints) {
    REQUIRE_PLUGINS();
    if (!fs::exists(kAppDir / "demo.avi")) {
        GTEST_SKIP() << "demo.avi is not built";
    }
    folder_.enter(); // no demo.avi here: the application's folder's is used
    auto manager = makeManager();
    manager->SelectDevice("Demo Video");
    EXPECT_EQ(manager->demoFile(), kAppDir / "demo.avi");
    manager->startClick();
    // Ten frames with exactly three points are asked for, so frames with more or fewer points do
    // not help to end the wait.
    ASSERT_TRUE(pollUntil(*manager, [&] {
        std::lock_guard lock(sink_.mutex);
        return sink_.threePointFrames >= 10;
    }));
    manager->startClick();
}

// The camera graph, with a test pattern in place of v4l2src, for each kind of subtype.
TEST_F(VideoManagerTest, CameraGraphRunsWithATestSource) {
    REQUIRE_PLUGINS();
    struct Case {
        std::string_view subtype;
        const char* source;
        const char* sinkFormat; // what reaches the video sink
    };
    for (const Case& c :
         {Case{MediaSubtype::RGB24, "videotestsrc is-live=true", "BGR"},
          Case{MediaSubtype::YUY2, "videotestsrc is-live=true", "YUY2"},
          // MJPEG: only the brightness is decoded.
          Case{MediaSubtype::MJPG, "videotestsrc is-live=true ! jpegenc", "GRAY8"}}) {
        SCOPED_TRACE(std::string(c.subtype));
        // Removes what the previous case saved, so size and subtype start from the same point each
        // time.
        fs::remove(iniPath_);
        IniFile ini(iniPath_);
        ini.writeString("Camera", "Name", "Test Camera");
        ini.writeInteger("Camera", "Fps", 25);
        ini.writeString("Camera", "Compressor", c.subtype);
        auto manager = makeManager(testCamera(c.source));
        manager->LoadSettings(ini);
        // No graph runs between two cases, so the counters are reset here without the mutex.
        sink_.frames = 0;
        sink_.framesWithClock = 0;
        host_.exposureForcing = 0;
        manager->startClick();
        ASSERT_EQ(manager->RunState(), TVideoManager::Running);
        ASSERT_TRUE(pollUntil(*manager, [&] {
            std::lock_guard lock(sink_.mutex);
            // Only frames that carry a clock count, so the preroll frame alone cannot end the
            // wait.
            return sink_.framesWithClock >= 5;
        }));
        // The graph's pause on the way to playing forces the exposure again.
        EXPECT_GE(host_.exposureForcing, 2);
        GstSamplePtr frame;
        ASSERT_TRUE(
            pollUntil(*manager, [&] { return (frame = manager->latestFrame()) != nullptr; }));
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(frame.get())));
        // The ini file holds no size, so these are the manager's defaults, which the test pattern
        // is able to follow.
        EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), 320);
        EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 240);
        if (*c.sinkFormat != 0) {
            EXPECT_STREQ(GST_VIDEO_INFO_NAME(&info), c.sinkFormat);
        }
        manager->startClick();
        EXPECT_TRUE(host_.state.streamFormats);
        // The stored rate is overwritten with 1, so reading 25 after the save proves that it came
        // from the graph that ran.
        ini.writeInteger("Camera", "Fps", 1);
        manager->SaveSettings(ini); // the negotiated rate, not the stored one
        EXPECT_EQ(ini.readInteger("Camera", "Fps", 0), 25);
        EXPECT_EQ(ini.readString("Camera", "Compressor", ""), c.subtype);
    }
}

// A camera whose rate is not a whole number (NTSC's 30000/1001, stored rounded as 30) gets
// the stored size and subtype all the same.
TEST_F(VideoManagerTest, CameraAtAFractionalRateGetsTheStoredFormat) {
    REQUIRE_PLUGINS();
    IniFile ini(iniPath_);
    ini.writeString("Camera", "Name", "Test Camera");
    // The stored rate is whole, while the source below gives about 29.97. A demand for exactly
    // 30/1 would not match it, and the size and subtype would be lost with it.
    ini.writeInteger("Camera", "Fps", 30);
    ini.writeInteger("Camera", "Width", 640);
    ini.writeInteger("Camera", "Height", 480);
    ini.writeString("Camera", "Compressor", MediaSubtype::YUY2);
    auto manager = makeManager(
        testCamera("videotestsrc is-live=true ! capsfilter caps=video/x-raw,framerate=30000/1001"));
    manager->LoadSettings(ini);
    manager->startClick();
    GstSamplePtr frame;
    ASSERT_TRUE(pollUntil(*manager, [&] { return (frame = manager->latestFrame()) != nullptr; }));
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(frame.get())));
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), 640);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 480);
    EXPECT_STREQ(GST_VIDEO_INFO_NAME(&info), "YUY2");
    // The frames keep the camera's exact fraction. Rounding applies just to the stored number, as
    // the last check shows.
    EXPECT_EQ(GST_VIDEO_INFO_FPS_N(&info), 30000);
    EXPECT_EQ(GST_VIDEO_INFO_FPS_D(&info), 1001);
    manager->startClick();
    manager->SaveSettings(ini);
    EXPECT_EQ(ini.readInteger("Camera", "Fps", 0), 30);
}

// A camera that cannot give the stored size keeps its own; the window keeps its size.
TEST_F(VideoManagerTest, CameraThatRefusesTheFormatKeepsItsOwn) {
    REQUIRE_PLUGINS();
    auto manager = makeManager(
        testCamera("videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=160,height=120"));
    manager->SelectDevice("Test Camera");
    // Asks for 320 by 240 from a source that its caps filter pins to 160 by 120, so the request
    // cannot be met.
    manager->setStreamFormat(manager->subtype(), 320, 240);
    manager->startClick();
    GstSamplePtr frame;
    ASSERT_TRUE(pollUntil(*manager, [&] { return (frame = manager->latestFrame()) != nullptr; }));
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(frame.get())));
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), 160);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 120);
    // The window takes the size the frames have: the frame routine centres points on it.
    EXPECT_EQ(host_.state.width, 160);
    EXPECT_EQ(host_.state.height, 120);
    manager->startClick();
}

TEST_F(VideoManagerTest, CameraGraphErrorStopsCaptureAndIsRaised) {
    REQUIRE_PLUGINS();
    // A source that fails as soon as it starts streaming.
    auto manager = makeManager(testCamera("filesrc location=/nonexistent/kelvane.raw"));
    manager->SelectDevice("Test Camera");
    bool raised = false;
    // The failure may be raised by the start itself or later by a poll, so both stand in the try
    // block.
    try {
        manager->startClick();
        // The predicate is never true, so this polls until the error is thrown or 10 seconds have
        // passed. In the second case raised stays false and the test fails.
        pollUntil(*manager, [] { return false; });
    } catch (const VideoError& error) {
        raised = true;
        EXPECT_NE(std::string(error.what()).find(" ($"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(raised);
    // By the time the caller catches the error the manager has already stopped and told the host.
    EXPECT_EQ(manager->RunState(), TVideoManager::Stopped);
    EXPECT_EQ(host_.state.runState, VideoState::Stopped);
}

// Only one plugin file can be loaded per process: a change of build is kept for the next
// run while the loaded one goes on working.
TEST_F(VideoManagerTest, BuildSwitchTakesEffectAtTheNextRun) {
    REQUIRE_PLUGINS();
    if (!fs::exists(kAppDir / "KelvaneFilterMMX.so") ||
        !fs::exists(kAppDir / "KelvaneFilterSSE2.so")) {
        GTEST_SKIP() << "needs both builds";
    }
    auto manager = makeManager();
    manager->SelectDevice("Demo Video");
    // Which build is loaded depends on the processor and on earlier tests in the same process, so
    // the test asks for it and then stores the other one.
    const std::string loaded = manager->loadedFilterBuildName();
    ASSERT_FALSE(loaded.empty());
    IniFile ini(iniPath_);
    ini.writeString("Camera", "KelvaneFilter", loaded == "MMX" ? "SSE2" : "MMX");
    manager->LoadSettings(ini);
    EXPECT_NE(manager->FilterBuildName(), loaded);
    EXPECT_EQ(manager->loadedFilterBuildName(), loaded);
    // The wanted and the loaded build now differ, which is what a pending switch means. Starting
    // stays possible with the loaded one.
    EXPECT_TRUE(manager->filterSwitchPending());
    EXPECT_TRUE(host_.state.startAvailable);
    manager->SaveSettings(ini);
    // The save writes the wanted build and not the loaded one, otherwise the switch would be lost
    // before the next run.
    EXPECT_EQ(ini.readString("Camera", "KelvaneFilter", ""), manager->FilterBuildName());
}

} // namespace
