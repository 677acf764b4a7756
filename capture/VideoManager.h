#pragma once

// The video side of the application: the source list, the demo and camera graphs on
// GStreamer, the point-detection filter's plugin file, the capture format, and the start,
// pause and stop of capture. All methods run on the user-interface thread; the filter calls
// the frame routine on its streaming thread.

#include "capture/FramePoints.h"
#include "capture/VideoState.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class IniFile;
class GstReferenceClock;

// A failure of the capture layer that the user must see; the caller shows the text.
class VideoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The filter's plugin file could not be loaded: the application cannot work and ends.
class FilterRegistrationError : public VideoError {
public:
    using VideoError::VideoError;
};

// The cameras the device monitor finds now ("Video/Source"), in its order. Initialises
// GStreamer when needed.
std::vector<CameraDevice> listCameras();
// The source list as the source combo shows it: "Demo Video", then each camera's name.
std::vector<std::string> sourceNames(const std::vector<CameraDevice>& cameras);

// What the owner of the frame routine (the main window) does when capture changes.
class VideoHost {
public:
    virtual ~VideoHost() = default;
    // The frame routine's `centringCountdown` (10 at a demo start and at each loop).
    virtual void setCentringCountdown(std::int32_t frames) = 0;
    // The frame routine's `skipSmoothingOnce` (start and resume).
    virtual void setSkipSmoothingOnce() = 0;
    // The demo shows a three-point clip: press the tracking-model button `sbTrack3PClip`.
    virtual void selectThreePointClip() = 0;
    // Force the camera's exposure again (the exposure window's Apply).
    virtual void applyExposureForcing() = 0;
    // Before a start or resume: derive `sampleCount` again when it follows the camera rate.
    virtual void prepareStart() {}
    // Show or hide the head display; hiding also hides the point-count warning and resets
    // the jitter and rate labels.
    virtual void showTracking(bool /*shown*/) {}
    // The state after a command that changed it (once per command, at its end, also when
    // the command throws).
    virtual void videoStateChanged(const VideoState& /*state*/) {}
    // butCamera and butStream with a camera selected: its controls or its stream formats.
    virtual void openCameraPage(const CameraDevice& /*camera*/) {}
    virtual void openStreamPage(const CameraDevice& /*camera*/) {}
};

// Media subtypes of the "Compressor" key, as GUID text in braces, upper case.
namespace MediaSubtype {
inline constexpr std::string_view RGB24 = "{E436EB7D-524F-11CE-9F53-0020AF0BA770}";
inline constexpr std::string_view RGB32 = "{E436EB7E-524F-11CE-9F53-0020AF0BA770}";
inline constexpr std::string_view YUY2 = "{32595559-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view MJPG = "{47504A4D-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view I420 = "{30323449-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view NV12 = "{3231564E-0000-0010-8000-00AA00389B71}";

// The subtype for a "Compressor" value: well-formed GUID text (braces optional, any case)
// gives it in canonical form; empty or malformed text gives RGB24.
std::string fromText(std::string_view text);
// The caps asked of the camera for a subtype, without size and rate: "video/x-raw,
// format=BGR" for RGB24 (the bottom-up B, G, R byte order of the Windows type maps to BGR),
// "image/jpeg" for MJPG, a raw format by its FOURCC for the FOURCC subtypes GStreamer
// knows; RGB24's caps for anything else.
std::string capsFor(std::string_view subtype);
} // namespace MediaSubtype

// Frames per second from a negotiated rate, rounded to the nearest integer; 0 for 0/x.
std::int32_t roundedFrameRate(std::int32_t numerator, std::int32_t denominator);

// A frame kept for the video window: only the newest is kept ("latest wins").
struct GstSampleDeleter {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using GstSamplePtr = std::unique_ptr<GstSample, GstSampleDeleter>;

// A sample's frame as a picture (copied; the sample can be released): layouts a picture
// holds as they are, others converted to Xrgb32. Empty for a sample without a usable video
// format.
std::optional<VideoPicture> pictureOfSample(GstSample* sample);

struct VideoManagerOptions {
    // The application's folder: the filter's plugin files.
    std::filesystem::path applicationFolder;
    // Where "demo.avi" is looked for after the current folder; empty: the application's folder.
    std::filesystem::path demoFolder;
    // The camera list, taken once at creation. Default: listCameras.
    std::function<std::vector<CameraDevice>()> enumerateDevices;
    // The camera's source element (floating reference). Default: v4l2src device=<path>.
    // Tests put videotestsrc in its place.
    std::function<GstElement*(const CameraDevice&)> makeCameraSource;
};

class TVideoManager {
public:
    static constexpr const char* kDemoName = "Demo Video";
    static constexpr const char* kBuildNames[3] = {"auto", "MMX", "SSE2"};
    enum Build : std::uint8_t { BuildAuto = 0, BuildMMX = 1, BuildSSE2 = 2 };
    enum : std::uint8_t { Stopped = 0, Running = 1, Paused = 2 };

    using StateNotification = std::function<void(TVideoManager&, bool started)>;

    // Initialises GStreamer when needed and fills the source list: "Demo Video", then each
    // camera (item i + 1 is camera i).
    explicit TVideoManager(VideoHost& host, VideoManagerOptions options = {});
    // Stops and clears both graphs.
    ~TVideoManager();
    TVideoManager(const TVideoManager&) = delete;
    TVideoManager& operator=(const TVideoManager&) = delete;

    // The cameras found at creation (without "Demo Video").
    const std::vector<CameraDevice>& cameras() const { return cameras_; }

    // The owner's frame routine: handed to the filter by the handlers below (and emptied
    // while stopped) through SetFrameCallback.
    void setFrameRoutine(FrameCallback routine, void* context);
    // The pair the filter's frames go to; nullptr: frames are dropped. Takes effect at once;
    // when it returns, a frame that was being delivered to the previous pair has finished.
    void SetFrameCallback(FrameCallback routine, void* context);
    void setStateNotification(StateNotification notification);

    void LoadSettings(IniFile& ini);
    void SaveSettings(IniFile& ini);

    void SelectDevice(const std::string& name);
    void ApplyDevice();
    void Start();
    void Stop();
    void SetThreshold(std::uint8_t threshold);
    // What a stream-format page chose: the subtype (GUID text) and the capture size.
    void setStreamFormat(std::string_view subtype, int width, int height);

    // The build that is wanted: "auto" before the first ApplyDevice, then "MMX" or "SSE2".
    std::string FilterBuildName() const;
    // The build whose plugin file this process has loaded ("" when none). Only one plugin
    // file can be loaded per process (both register the element "kelvanefilter"); after a
    // switch of build it differs from FilterBuildName until the application is restarted.
    std::string loadedFilterBuildName() const;
    bool filterSwitchPending() const;
    // The version of the loaded build's plugin file (empty when it cannot be read); nothing
    // when no build is loaded or its file is gone.
    std::optional<std::string> loadedFilterVersion() const;

    std::uint8_t RunState() const { return runState_.load(std::memory_order_relaxed); }
    bool DemoMode() const { return demoMode_.load(std::memory_order_relaxed); }
    const std::string& cameraName() const { return cameraName_; }
    std::int32_t framesPerSecond() const { return fps_; }
    const std::string& subtype() const { return state_.subtype; }
    // What the owner shows of capture (reported through VideoHost::videoStateChanged).
    const VideoState& State() const { return state_; }
    std::uint8_t Threshold() const { return threshold_; }
    // The threshold the running graph's filter element holds; -1 without a graph.
    int filterThreshold() const;

    // Main-window handlers.
    void startClick();             // butStartClick
    void pauseHotkey();            // the pause hotkey
    void devicesChange(int index); // combDevicesChange: 0 the demo, i camera i - 1
    void ShowCameraPage();         // butCamera
    void ShowStreamPage();         // butStream

    // Handles the messages of the running graph (GraphDSEvent): the end of the demo loops
    // it (seek to 0, centring countdown), a pause of the camera graph forces the exposure,
    // an error stops capture and is raised as VideoError. Waits up to timeoutMs for the
    // first message. The owner calls it periodically (a timer of the UI thread).
    void pollBus(unsigned timeoutMs = 0);

    // Called on a streaming thread whenever the running graph posts a message that pollBus
    // acts on (the others are dropped as they are posted): it should only wake the
    // user-interface thread, which then calls pollBus(0). Set before Start.
    using BusNotify = void (*)(void* context);
    void setBusNotify(BusNotify notify, void* context);
    void notifyBus() const; // the sync handler's call (streaming threads)
    // Frames the filter has delivered since the manager was created (any thread).
    std::uint32_t framesDelivered() const {
        return framesDelivered_.load(std::memory_order_relaxed);
    }
    // What the running graph plays, for messages: the demo file or the camera's name.
    const std::string& sourceDescription() const { return sourceDescription_; }

    // The newest frame that reached the video sink since the last call, or null.
    GstSamplePtr latestFrame();
    // The same frame as a picture; empty when none came.
    std::optional<VideoPicture> latestPicture();
    // Called on the streaming thread when a new frame is kept; it should only wake the UI
    // (post a queued repaint). Set before Start.
    void setFrameReadyNotify(std::function<void()> notify);

    // The demo file that Start would play: "demo.avi" in the current folder, else in the
    // application's folder; empty when neither exists.
    std::filesystem::path demoFile() const;
    // The plugin file of a build in the application's folder.
    std::filesystem::path filterPath(Build build) const;

private:
    struct Graph;
    // Reports the state at the end of the outermost command, when it changed.
    class StateReport;

    friend struct FilterAccess;
    void deliverFrame(void* record); // a KelvaneFilterFrame, on the streaming thread

    void registerFilter();
    GstElement* makeFilter();
    void buildDemoGraph(const std::filesystem::path& file);
    // Stops the demo for good and throws VideoError(why).
    [[noreturn]] void stopDemo(const std::string& why);
    void buildCameraGraph();
    void playGraph();
    void installBusNotify();
    void clearGraph();
    void setRunState(std::uint8_t state);
    void setCameraButtons(bool apply);
    void cacheNegotiatedRate();
    void adoptNegotiatedSize();
    bool sendThreshold();
    [[noreturn]] void raiseGraphError(GstMessage* error);

    VideoHost& host_;
    VideoState state_;
    VideoState reported_;
    int commandDepth_ = 0; // StateReport nesting
    VideoManagerOptions options_;
    std::vector<CameraDevice> cameras_;
    CameraDevice camera_; // the camera of the camera graph

    std::string cameraName_;
    std::int32_t fps_ = 30;
    std::uint8_t threshold_ = 100;
    Build build_ = BuildAuto;
    Build loadedBuild_ = BuildAuto; // BuildAuto: no plugin file loaded by this manager
    bool graphsActive_ = false;
    std::int32_t negotiatedFps_ = 0; // the camera graph's last negotiated rate, 0: none

    // Written by the UI thread, read by the streaming thread (frame routine) and the UI.
    std::atomic<std::uint8_t> runState_{Stopped};
    std::atomic<bool> demoMode_{false};

    FrameCallback ownerRoutine_ = nullptr;
    void* ownerContext_ = nullptr;
    StateNotification stateNotification_;

    // --- Guarded by frameMutex_: the pair frames go to and the clock wrapper, used by the
    // streaming thread for each frame and by the UI thread to change the pair.
    std::mutex frameMutex_;
    FrameCallback frameRoutine_ = nullptr;
    void* frameContext_ = nullptr;
    std::unique_ptr<GstReferenceClock> clock_;

    std::function<void()> frameReadyNotify_;
    BusNotify busNotify_ = nullptr;
    void* busNotifyContext_ = nullptr;
    std::atomic<std::uint32_t> framesDelivered_{0};
    std::uint32_t framesAtLoopStart_ = 0; // framesDelivered when the demo last (re)started
    std::int64_t declaredDemoUs_ = 0;     // the demo file's length by its header; 0 unknown
    // A pass may end this much before the declared length: its last frame starts a frame
    // period before the end, and a header rounds its frame period.
    static constexpr std::int64_t kDemoEndSlackUs = 200000;
    std::string sourceDescription_;
    std::unique_ptr<Graph> graph_; // the running graph (demo or camera), null when cleared
};
