// The headless engine on the demo video, end to end: demo file -> filter -> frame routine ->
// output worker -> shared-memory block read by the client library, with the tracked motion
// following the demo's true pose.

#include "engine/Engine.h"

#include "client/NPClient.h"
#include "settings/IniFile.h"
#include "tests/outputs/SharedMemTestSupport.h"
#include "tests/support/Correlation.h"
#include "tests/support/Csv.h"
#include "tests/support/TempFolder.h"
#include "tracking/Models.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::filesystem::path kAppDir = KELVANE_TEST_APP_DIR;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kelvane-engine-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        temp = folder;
        setenv("KELVANE_SHM_NAME", names.block.c_str(), 1);
        setenv("KELVANE_MUTEX_NAME", names.mutex.c_str(), 1);
        setenv("GST_REGISTRY", (temp / "registry.bin").c_str(), 1);
        options.applicationFolder = temp / "app";
        options.executableFolder = kAppDir;
        options.sharedMemName = names.block;
        options.sharedMutexName = names.mutex;
        options.gameIdSocket = temp / "run" / "KV_GameID";
        options.registryFile = temp / "registry.ini";
        options.instanceLockFolder = temp / "lock";
    }
    void TearDown() override { std::filesystem::remove_all(temp); }

    shmtest::UniqueNames names;
    std::filesystem::path temp;
    EngineOptions options;
};

struct Recorder {
    Engine* engine = nullptr;
    std::mutex mutex;
    std::vector<std::array<float, kAxisCount>> outputs; // one per frame, from the first

    static void onFrame(void* context, FramePoints* frame) {
        auto* self = static_cast<Recorder*>(context);
        self->engine->pipeline().onFrame(*frame);
        std::array<float, kAxisCount> v{};
        for (int a = 0; a < kAxisCount; ++a) {
            v[a] = self->engine->pipeline().axisValue[a];
        }
        std::lock_guard lock(self->mutex);
        self->outputs.push_back(v);
    }
};

TEST_F(EngineTest, TracksTheDemoAndPublishesWhatTheTruthSays) {
    Engine engine(options);
    engine.start();
    EXPECT_EQ(engine.video().cameraName(), "Demo Video");
    Recorder recorder;
    recorder.engine = &engine;
    engine.videoManager().setFrameRoutine(&Recorder::onFrame, &recorder);
    engine.startCapture();
    ASSERT_EQ(engine.video().RunState(), TVideoManager::Running);
    // The demo switches the model to the three-point clip.
    EXPECT_EQ(engine.config().Tracking_Method, TrackingMethod::Method3PClip);

    // Through the yaw and pitch parts of the script, reading the block as a game does.
    std::vector<float> gameYaw;
    auto framesSeen = [&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.outputs.size();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (framesSeen() < 270 && std::chrono::steady_clock::now() < deadline) {
        engine.runOnce(50);
        KV_Data data{};
        if (KV_ReadData(&data) == KV_OK) {
            gameYaw.push_back(data.yaw);
        }
    }
    engine.close();

    const auto truth = readCsv(kAppDir / "demo.csv").rows; // frame, time, yaw, pitch, ...
    ASSERT_GE(truth.size(), 900u);
    std::vector<std::array<float, kAxisCount>> outputs;
    {
        std::lock_guard lock(recorder.mutex);
        outputs = recorder.outputs;
    }
    ASSERT_GE(outputs.size(), 260u) << "frames reached the frame routine";

    // Yaw moves in frames 30..135, pitch in 135..240 (1 s rest, then 3.5 s per axis). Frames
    // are counted from the first that reached the frame routine; a slow machine may drop one
    // now and then, and the default smoothing follows the demo's slow motion several frames
    // late, so the best of small shifts either way against the truth counts.
    struct Segment {
        int axis;
        std::size_t first, last;
    };
    for (const Segment& s :
         {Segment{AxisIndex::Yaw, 30, 135}, Segment{AxisIndex::Pitch, 135, 240}}) {
        double best = -1;
        for (int shift = -15; shift <= 15; ++shift) {
            std::vector<double> tracked, real;
            for (std::size_t f = s.first; f < s.last; ++f) {
                tracked.push_back(outputs[f][s.axis]);
                real.push_back(
                    truth[static_cast<std::size_t>(static_cast<int>(f) + shift)][2 + s.axis]);
            }
            best = std::max(best, correlation(tracked, real));
        }
        EXPECT_GT(best, 0.9) << kAxisNames[s.axis];
    }
    // The game saw the head turn: yaw is published negated, and it moved.
    ASSERT_FALSE(gameYaw.empty());
    const auto [lo, hi] = std::minmax_element(gameYaw.begin(), gameYaw.end());
    EXPECT_GT(*hi - *lo, 1000);

    // The close sequence wrote the camera settings with the build that ran.
    IniFile ini(options.applicationFolder / "Kelvane.ini");
    const std::string build = ini.readString("Camera", "KelvaneFilter", "");
    EXPECT_TRUE(build == "MMX" || build == "SSE2") << build;
    EXPECT_EQ(ini.readInteger("Defaults", "Tracking_Method", -1), 1);
}

TEST_F(EngineTest, AMissingDemoFileIsAClearError) {
    const auto empty = temp / "bin";
    std::filesystem::create_directories(empty);
    for (const char* file : {"KelvaneFilterMMX.so", "KelvaneFilterSSE2.so", "NPClient.so"}) {
        std::filesystem::copy_file(kAppDir / file, empty / file);
    }
    options.executableFolder = empty;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(temp); // no demo.avi here either
    Engine engine(options);
    engine.start();
    try {
        engine.startCapture();
        ADD_FAILURE() << "capture started without a demo file";
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "Missing demo.avi file");
    }
    std::filesystem::current_path(cwd);
    engine.close();
}

TEST_F(EngineTest, ASavedCameraThatIsGoneIsAClearError) {
    std::filesystem::create_directories(options.applicationFolder);
    {
        IniFile ini(options.applicationFolder / "Kelvane.ini");
        ini.writeString("Camera", "Name", "Logitech C920");
    }
    Engine engine(options);
    engine.start();
    try {
        engine.startCapture();
        ADD_FAILURE() << "capture started without its camera";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("The camera \"Logitech C920\" is not connected"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(engine.video().RunState(), TVideoManager::Stopped);
    engine.close();
}

// A settings file or profile that is not a regular file stops the start with a clear message,
// without opening it (a FIFO would block) and without writing through it (a link once led a
// run as root to rewrite another user's file and /etc/passwd).
TEST_F(EngineTest, SettingsOrProfileThatIsNotARegularFileStopsTheStartUntouched) {
    const auto settings = options.applicationFolder / "Kelvane.ini";
    const auto profile = options.applicationFolder / "Profiles" / "Default.kvx";
    const auto victim = temp / "victim.ini";
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::function<void(const std::filesystem::path&)> make;
        const char* message;
    };
    const auto fifo = [](const std::filesystem::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); };
    const auto folder = [](const std::filesystem::path& f) {
        std::filesystem::create_directories(f);
    };
    const auto link = [&](const std::filesystem::path& f) {
        std::filesystem::create_symlink(victim, f);
    };
    const char* notRegular = " is not a regular file; move it away.";
    const char* aLink =
        " is a symbolic link; Kelvane does not write through links: put the file itself in its "
        "place.";
    const Case cases[] = {
        {"settings FIFO", settings, fifo, notRegular},
        {"settings folder", settings, folder, notRegular},
        {"settings link", settings, link, aLink},
        {"profile FIFO", profile, fifo, notRegular},
        {"profile link", profile, link, aLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(options.applicationFolder);
        std::filesystem::create_directories(options.applicationFolder / "Profiles");
        writeFile(victim, "[Someone]\nelse=1\n");
        c.make(c.file);
        {
            Engine engine(options);
            try {
                engine.start();
                ADD_FAILURE() << "started on a file it must not use";
            } catch (const EngineError& e) {
                EXPECT_EQ(std::string(e.what()), c.file.string() + c.message);
            }
        }
        EXPECT_EQ(readFile(victim), "[Someone]\nelse=1\n");
        // Still what it was: never replaced by a file.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.file)));
    }
}

TEST_F(EngineTest, WithoutTheGameClientLibraryStartUpEndsWithItsError) {
    options.executableFolder = temp / "nothing-here";
    std::filesystem::create_directories(options.executableFolder);
    Engine engine(options);
    try {
        engine.start();
        ADD_FAILURE() << "started without NPClient.so";
    } catch (const EngineError& e) {
        // The warning's two lines, then the error, as the window shows them one after another.
        EXPECT_EQ(std::string(e.what()), (options.executableFolder / "NPClient.so").string() +
                                             " is not compatible with Kelvane or is missing !\n"
                                             "Do you want to select the proper dll ?\n"
                                             "Error loading NPClient.so.");
    }
}

// A listener that asks gets the library's questions itself (the window's boxes): its answers
// decide, and the start-up's error is the plain one.
TEST_F(EngineTest, AnAskingListenerGetsTheGameClientQuestions) {
    options.executableFolder = temp / "nothing-here";
    std::filesystem::create_directories(options.executableFolder);
    struct Asking final : EngineListener {
        bool asksQuestions() const override { return true; }
        bool warn(const std::string& text) override {
            warnings.push_back(text);
            return warnings.size() == 1; // OK: choose the file; then Abort
        }
        std::optional<std::string> chooseFile(const std::string& description,
                                              const std::string& pattern) override {
            chosen.push_back(description + "|" + pattern);
            return std::nullopt; // cancelled
        }
        std::vector<std::string> warnings;
        std::vector<std::string> chosen;
    } asking;
    options.listener = &asking;
    Engine engine(options);
    EXPECT_THROW(engine.start(), EngineError);
    ASSERT_EQ(asking.warnings.size(), 2u);
    EXPECT_NE(asking.warnings[0].find("is not compatible with Kelvane"), std::string::npos);
    EXPECT_EQ(asking.chosen, std::vector<std::string>{"NPClient.so|NPClient.so"});
}

// Headless needs no view: the video manager's state goes to the listener (or nowhere), and
// the manager's own copy is what a window would show.
TEST_F(EngineTest, TheVideoStateGoesToTheListenerWithoutAView) {
    struct States final : EngineListener {
        void videoStateChanged(const VideoState& state) override { states.push_back(state); }
        std::vector<VideoState> states;
    } listener;
    {
        options.listener = &listener;
        Engine engine(options);
        engine.start();
        ASSERT_FALSE(listener.states.empty());
        EXPECT_EQ(listener.states.back().sources.at(0), "Demo Video");
        EXPECT_EQ(listener.states.back().sourceIndex, 0);
        EXPECT_TRUE(listener.states.back().startAvailable);
        EXPECT_FALSE(listener.states.back().mouseOutputAvailable);
        engine.startCapture();
        EXPECT_EQ(listener.states.back().runState, VideoState::Running);
        EXPECT_FALSE(listener.states.back().sourceSelectable);
        engine.startStop();
        EXPECT_EQ(listener.states.back().runState, VideoState::Stopped);
        EXPECT_EQ(listener.states.back(), engine.video().State());
        engine.showCameraPage(); // the demo: no page
        engine.close();
    }

    options.listener = nullptr; // nobody listens
    Engine headless(options);
    headless.start();
    EXPECT_EQ(headless.video().State().sourceIndex, 0);
    headless.close();
}

// Every stored setting that the engine uses reaches its consumer: a value other than its
// default is written into "Kelvane.ini" or the profile, the engine starts on the demo, and
// the effect is checked where it shows.
TEST_F(EngineTest, EveryStoredSettingReachesItsConsumer) {
    std::filesystem::create_directories(options.applicationFolder / "Profiles");
    {
        IniFile ini(options.applicationFolder / "Kelvane.ini");
        IniFile::Batch batch(ini);
        ini.writeString("Camera", "Name", "Demo Video");
        ini.writeInteger("Defaults", "Threshold", 150);
        ini.writeInteger("Defaults", "Tracking_Method", 2);
        ini.writeString("Defaults", "Profile", "Racing.kvx");
        ini.writeInteger("Defaults", "LeftClipMount", 1);
        ini.writeInteger("Defaults", "NumberInterpolationSamples", 3);
        ini.writeBool("Defaults", "AutoNumberInterpolationSamples", false);
        ini.writeBool("Defaults", "AutoCentering", true);
        ini.writeInteger("Defaults", "AutoCenteringSpeed", 40);
        ini.writeInteger("Defaults", "InterpWebcamFPS", 60);
        ini.writeInteger("Threepoint_cap_dimensions", "x", 55);
        ini.writeInteger("Offset3Pts", "XZ", 250);
        ini.writeInteger("Center", "Yaw", 1234);
        ini.writeInteger("Sensitivity", "Pitch", 150);
        ini.writeInteger("Deadzone", "Roll", 70);
        ini.writeInteger("Deadzone", "Zooming", 9);
        ini.writeBool("Inverted", "X", true);
        batch.commit();
    }
    {
        IniFile profile(options.applicationFolder / "Profiles" / "Racing.kvx");
        IniFile::Batch batch(profile);
        profile.writeInteger("Defaults", "Average", 7);
        profile.writeInteger("Sensitivity", "Yaw", 40);
        profile.writeInteger("Deadzone", "Z", 150);
        profile.writeBool("Inverted", "Y", true);
        profile.writeBool("AxisEnabled", "Roll", false);
        profile.writeInteger("Deadzone", "Zooming", 4);
        profile.writeInteger("Deadzone", "Dynamic", 30);
        profile.writeInteger("Deadzone", "SmoothStableMultiplier", 12);
        batch.commit();
    }
    Engine engine(options);
    engine.start();
    const PipelineSettings& s = engine.pipeline().publishedSettings();
    EXPECT_EQ(engine.profileName(), "Racing");
    EXPECT_EQ(s.trackingMethod, TrackingMethod::Method3PCap);
    EXPECT_EQ(engine.pipeline().centreOffset[AxisIndex::Yaw], 0.1234f);
    EXPECT_EQ(s.sampleCount, 3);
    EXPECT_TRUE(s.autoCentering);
    EXPECT_EQ(s.autoCenteringSpeed, 40);
    EXPECT_EQ(s.webcamFps, 60);
    EXPECT_EQ(s.globalSensitivity[AxisIndex::Pitch], 150);
    EXPECT_EQ(s.globalSmoothing[AxisIndex::Roll], 70);
    EXPECT_EQ(s.globalZooming, 9);
    EXPECT_TRUE(s.globalInverted[AxisIndex::X]);
    EXPECT_EQ(s.profileSensitivity[AxisIndex::Yaw], 40);
    EXPECT_EQ(s.profileSmoothing[AxisIndex::Z], 150);
    EXPECT_TRUE(s.profileInverted[AxisIndex::Y]);
    EXPECT_FALSE(s.axisEnabled[AxisIndex::Roll]);
    EXPECT_EQ(s.profileZooming, 4);
    EXPECT_EQ(engine.pipeline().pointFilters[0].Window(), 7);
    EXPECT_EQ(engine.pipeline().smoothing.dynamicScale, dynamicScaleFor(30));
    EXPECT_TRUE(engine.toggleSmoothStable());
    EXPECT_EQ(engine.pipeline().smoothing.stableFactor, 12);
    // The solver holds the stored model, mount and offsets.
    TPoseObject expected;
    TConfig stored;
    {
        IniFile ini(options.applicationFolder / "Kelvane.ini");
        stored.LoadSettings(ini);
    }
    EXPECT_EQ(stored.ThreePointCap[0].x, 55);
    applyClipMount(1, stored, expected);
    applyModelOfMethod(stored, expected);
    EXPECT_EQ(engine.pose().modelDistances(), expected.modelDistances());
    EXPECT_EQ(engine.pose().clipMount(), 1);
    EXPECT_EQ(engine.pose().rotationOffset(3), 250);
    EXPECT_EQ(engine.status().runState, 0);

    // The threshold reaches the filter element of the running graph.
    engine.startCapture();
    EXPECT_EQ(engine.video().filterThreshold(), 150);
    engine.close();
    IniFile ini(options.applicationFolder / "Kelvane.ini");
    EXPECT_EQ(ini.readInteger("Defaults", "Threshold", -1), 150);
    EXPECT_EQ(ini.readInteger("Offset3Pts", "XZ", -1), 250);
}

// A second copy is refused before it creates, reads or writes anything.
TEST_F(EngineTest, ASecondCopyIsRefusedAndWritesNothing) {
    Engine first(options);
    first.start();
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(temp)) {
            names.push_back(e.path().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = files();
    EngineOptions second = options;
    second.sharedMemName = names.block + "-second"; // a block it would create
    second.applicationFolder = temp / "second-app";
    Engine copy(second);
    EXPECT_THROW(copy.start(), AlreadyRunningError);
    EXPECT_EQ(files(), before);
    platform::SharedMemory probe;
    EXPECT_FALSE(
        probe.openExisting(second.sharedMemName, 1, platform::SharedMemory::Access::ReadOnly));
    first.close();
}

// A second copy with its lock folder elsewhere (another $XDG_RUNTIME_DIR) but the same block
// is refused as well, before it creates anything; the first copy's lock goes with it.
TEST_F(EngineTest, ASecondCopyOnTheSameBlockIsRefusedWhateverItsLockFolder) {
    const auto lockObject = std::filesystem::path("/dev/shm") / (names.block + ".lock");
    {
        Engine first(options);
        first.start();
        EXPECT_TRUE(std::filesystem::exists(lockObject));
        EngineOptions second = options;
        second.instanceLockFolder = temp / "other-lock";
        second.applicationFolder = temp / "second-app";
        Engine copy(second);
        EXPECT_THROW(copy.start(), AlreadyRunningError);
        EXPECT_FALSE(std::filesystem::exists(second.applicationFolder));
        EXPECT_FALSE(std::filesystem::exists(second.instanceLockFolder));
        first.close();
    }
    EXPECT_FALSE(std::filesystem::exists(lockObject));
    EngineOptions later = options;
    later.instanceLockFolder = temp / "other-lock";
    Engine next(later);
    EXPECT_NO_THROW(next.start());
    next.close();
}

// Temporary files of a save that was killed before its rename are removed at the next start;
// those of a running writer stay.
TEST_F(EngineTest, StaleTemporaryFilesOfAKilledSaveAreRemoved) {
    std::filesystem::create_directories(options.applicationFolder);
    const auto stale = options.applicationFolder / ".Kelvane.ini.tmp-999999-3";
    const auto live =
        options.applicationFolder / (".Kelvane.ini.tmp-" + std::to_string(getpid()) + "-9");
    for (const auto& f : {stale, live}) {
        std::FILE* out = std::fopen(f.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fclose(out);
    }
    Engine engine(options);
    engine.start();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    engine.close();
}

// Objects under the block's names that another user could reach stop the start with a clear
// message; the start removes nothing it did not create.
TEST_F(EngineTest, ABlockOpenToOthersStopsTheStartAndIsLeftInPlace) {
    const int fd = shm_open(("/" + names.block).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    {
        Engine engine(options);
        try {
            engine.start();
            ADD_FAILURE() << "started on a block others can write";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("belongs to another user or is open to other"),
                      std::string::npos)
                << e.what();
        }
    }
    struct stat st {};
    EXPECT_EQ(stat(("/dev/shm/" + names.block).c_str(), &st), 0);
    platform::SharedMemory::unlink(names.block);
}

// The frame rate shown is that of frames that really come: it falls to 0 once none arrive.
TEST_F(EngineTest, TheFrameRateFallsToZeroWhenFramesStop) {
    Engine engine(options);
    engine.start();
    engine.startCapture();
    const auto until = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            engine.runOnce(50);
        }
        return done();
    };
    EXPECT_TRUE(until([&] { return engine.status().framesPerSecond > 20; }));
    engine.startStop(); // stop
    EXPECT_EQ(engine.status().runState, TVideoManager::Stopped);
    EXPECT_TRUE(until([&] { return engine.status().framesPerSecond == 0; }));
    engine.close();
}

// Frame notices wake the owner at most at the rate it asks for (a window: its screen's), and
// never at 0 (headless, a hidden window); the frames themselves go on.
TEST_F(EngineTest, FrameNoticesComeAtMostAtTheAskedRateAndNoneAtZero) {
    struct Counter final : EngineListener {
        void frameProcessed() override { ++notices; }
        int notices = 0;
    } counter;
    options.listener = &counter;
    Engine engine(options);
    engine.start();
    engine.startCapture();
    // Runs the loop over `frames` frames; returns the notices and the seconds it took.
    const auto overFrames = [&](std::uint64_t frames) {
        engine.runOnce(0); // a notice from before is delivered first
        counter.notices = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto until = engine.status().frames + frames;
        const auto deadline = start + std::chrono::seconds(20);
        while (engine.status().frames < until && std::chrono::steady_clock::now() < deadline) {
            engine.runOnce(20);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return std::pair{counter.notices, took.count()};
    };
    const auto [everyFrame, s1] = overFrames(30);
    EXPECT_GE(everyFrame, 30 / 4) << "one notice per frame the loop has not caught up with";

    engine.setFrameNoticeRate(5);
    const auto [paced, seconds] = overFrames(60);
    EXPECT_GE(paced, 1);
    EXPECT_LE(paced, 5 * seconds + 2) << "in " << seconds << " s";

    engine.setFrameNoticeRate(0);
    const auto [none, s3] = overFrames(30);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(engine.status().runState, TVideoManager::Running);
    engine.close();
}

} // namespace

// A start that fails at any step leaves "Kelvane.ini" exactly as it was: the close writes
// nothing it did not read (a failed start once wrote zeros over every setting).
TEST_F(EngineTest, AFailedStartLeavesTheSettingsFileAsItWas) {
    struct Step {
        const char* name;
        std::function<void()> breakIt;
    };
    // Failures before the camera settings are read, before the configuration is, and after.
    const Step steps[] = {
        {"no game client library",
         [this] {
             options.executableFolder = temp / "nothing-here";
             std::filesystem::create_directories(options.executableFolder);
         }},
        {"a block open to others",
         [this] {
             const int fd = shm_open(("/" + names.block).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(fchmod(fd, 0666), 0);
             close(fd);
         }},
        {"no folder for the profiles",
         [this] {
             std::FILE* out = std::fopen((options.applicationFolder / "Profiles").c_str(), "w");
             ASSERT_NE(out, nullptr);
             std::fclose(out);
         }},
    };
    const std::string settings = "[Defaults]\nThreshold=150\nAutoCenteringSpeed=25\n"
                                 "Profile=Racing.kvx\n[Camera]\nName=Demo Video\n";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::filesystem::remove_all(options.applicationFolder);
        std::filesystem::create_directories(options.applicationFolder);
        const auto file = options.applicationFolder / "Kelvane.ini";
        writeFile(file, settings);
        const EngineOptions saved = options;
        step.breakIt();
        {
            Engine engine(options);
            EXPECT_THROW(engine.start(), EngineError);
            engine.close();
        } // and the destructor's close
        EXPECT_EQ(readFile(file), settings);
        options = saved;
        platform::SharedMemory::unlink(names.block);
    }
}

// A damaged or hostile settings file and profile start on values the controls accept: no
// overflow on the way (UndefinedBehaviorSanitizer), and no curve reaches past what a curve
// drawn in the editor can (a point at -2147483648 once gave a yaw of a billion degrees).
TEST_F(EngineTest, HostileValuesStartOnWhatTheControlsAccept) {
    std::filesystem::create_directories(options.applicationFolder / "Profiles");
    writeFile(options.applicationFolder / "Kelvane.ini",
              "[Defaults]\nNumberInterpolationSamples=-2147483648\nThreshold=-2147483648\n"
              "InterpWebcamFPS=2147483647\nAutoCenteringSpeed=-2147483648\n"
              "LeftClipMount=2147483647\nProfile=Hostile.kvx\n[Offset3Pts]\nXZ=2147483647\n");
    std::string profile;
    for (const char* axis : {"Yaw", "Pitch", "Roll", "X", "Y", "Z"}) {
        profile += std::string("[") + axis +
                   "Cfg]\nX0=0\nY0=102\nX1=-2147483648\nY1=2147483647\nX2=2147483647\n"
                   "Y2=-2147483648\nX3=-2147483648\nY3=2\n";
    }
    writeFile(options.applicationFolder / "Profiles" / "Hostile.kvx", profile);
    Engine engine(options);
    engine.start();
    EXPECT_EQ(engine.config().NumberInterpolationSamples, 1);
    EXPECT_EQ(engine.config().Threshold, 0);
    EXPECT_EQ(engine.config().InterpWebcamFPS, 120);
    EXPECT_EQ(engine.profileName(), "Hostile");
    // 180.5 degrees at most (the plot's right edge), in output units.
    const float limit = 361.0f / 2.0f * ResponseCurve::kDefaultScale * 3.14159265f / 180.0f;
    for (int a = 0; a < kAxisCount; ++a) {
        EXPECT_LE(std::fabs(engine.curve(a).fullScaleOutput()), limit * 1.001f) << a;
    }
    engine.close();
}
