// The simulator bridge under Wine: kelvane-simbridge.exe (64-bit) and kelvane-simbridge32.exe
// in a prefix of each test's own, on a private Xvfb, with a stand-in simulator (kvsim.exe: an
// "FS98MAIN" window serving "FsasmLib:IPC" as FS2004's FSUIPC does) and a stand-in
// SimConnect.dll recording its calls, in the simulator's folder given to the bridge. The
// Linux stages compute; the stand-ins get exactly their values, and the link comes back after
// the simulator or the bridge restarts, while no pass ever waits.

#include "client/KelvaneBlock.h"
#include "client/NPClient.h"
#include "outputs/FsuipcOutput.h"
#include "outputs/OutputPass.h"
#include "outputs/SimConnectOutput.h"
#include "outputs/SimConnect_dm.h"
#include "platform/FsuipcTransport.h"
#include "platform/SharedMemory.h"
#include "platform/SimBridgeChannel.h"
#include "settings/Parameters.h"
#include "tests/support/WineTestSupport.h"
#include "tracking/OutputSamples.h"
#include "tracking/Response.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>

namespace {

using namespace winetest;

struct BridgeSetup {
    const char* name;
    int bits;            // the bridge's and the stand-ins'
    const char* bridge;  // file name in the application's folder
    const char* winArch; // the stand-ins' build folder
    PrefixArch prefix;
};

const BridgeSetup kSetups[] = {
    {"bridge64", 64, "kelvane-simbridge.exe", "x86_64", PrefixArch::Win64},
    {"bridge32", 32, "kelvane-simbridge32.exe", "i686", PrefixArch::Win64},
    {"bridge32InWin32Prefix", 32, "kelvane-simbridge32.exe", "i686", PrefixArch::Win32}};

// One pass's values as the stand-ins report them.
struct FsWrites {
    std::int32_t yaw = 0, pitch = 0, roll = 0;
    std::uint16_t zoom = 0;
    auto operator<=>(const FsWrites&) const = default;
};

std::uint32_t hexWord(const std::string& hex, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr(at + 2 * i, 2), nullptr, 16));
    }
    return v;
}

// kvsim's "write OFFSET HEX" lines, taken in groups of a pass: three controls, then the zoom.
std::vector<FsWrites> passWrites(const std::vector<std::string>& lines) {
    std::vector<FsWrites> out;
    FsWrites w;
    int controls = 0;
    for (const std::string& l : lines) {
        char offset[8] = "", hex[80] = "";
        if (std::sscanf(l.c_str(), "write %7s %79s", offset, hex) != 2) {
            continue;
        }
        const std::string h = hex;
        if (std::string(offset) == "3110" && h.size() == 16) {
            const std::uint32_t control = hexWord(h, 0);
            const auto param = static_cast<std::int32_t>(hexWord(h, 8));
            const int expected[] = {66504, 66503, 66505};
            controls =
                control == static_cast<std::uint32_t>(expected[controls % 3]) ? controls + 1 : 0;
            (control == 66504 ? w.yaw : control == 66503 ? w.pitch : w.roll) = param;
        } else if (std::string(offset) == "832E" && h.size() == 4 && controls == 3) {
            w.zoom = static_cast<std::uint16_t>(hexWord(h + "0000", 0));
            out.push_back(w);
            controls = 0;
        }
    }
    return out;
}

struct CameraLine {
    long handle = 0;
    std::uint32_t bits[6] = {};
    std::uint32_t result = 0;
};

std::vector<CameraLine> cameraLines(const std::string& log) {
    std::vector<CameraLine> out;
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        CameraLine c;
        unsigned b[7];
        if (std::sscanf(line.c_str(), "camera %ld %x %x %x %x %x %x %x", &c.handle, &b[0], &b[1],
                        &b[2], &b[3], &b[4], &b[5], &b[6]) == 8) {
            for (int i = 0; i < 6; ++i) {
                c.bits[i] = b[i];
            }
            c.result = b[6];
            out.push_back(c);
        }
    }
    return out;
}

std::array<std::uint32_t, 6> bitsOf(const SimConnectCamera& c) {
    return {std::bit_cast<std::uint32_t>(c.deltaX),  std::bit_cast<std::uint32_t>(c.deltaY),
            std::bit_cast<std::uint32_t>(c.deltaZ),  std::bit_cast<std::uint32_t>(c.pitchDeg),
            std::bit_cast<std::uint32_t>(c.bankDeg), std::bit_cast<std::uint32_t>(c.headingDeg)};
}

std::string windowsPath(const fs::path& linux) {
    std::string out = "Z:" + linux.string();
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

class SimBridgeTest : public ::testing::TestWithParam<BridgeSetup> {
protected:
    void SetUp() override {
        const BridgeSetup& s = GetParam();
        loader_ = s.bits == 64 ? wine().wine64 : wine().wine32;
        if (loader_.empty()) {
            GTEST_SKIP() << "Wine for " << s.bits << "-bit programs is not installed "
                         << "(scripts/install-deps.sh installs wine64 and wine32:i386)";
        }
        bridgeExe_ = fs::path(KV_DLL_DIR) / s.bridge;
        const fs::path standIns = fs::path(KV_WIN_TEST_ROOT) / s.winArch / "bin";
        simExe_ = standIns / "kvsim.exe";
        if (!fs::exists(bridgeExe_) || !fs::exists(simExe_)) {
            GTEST_SKIP() << s.winArch << "-w64-mingw32-gcc was not found when the build was "
                         << "configured, so there is no " << s.bridge;
        }
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            GTEST_SKIP() << "no X display for the simulator's window (the test runs under "
                            "tests/support/with-xvfb.sh, which needs Xvfb)";
        }
        display_ = display;
        channelName_ = "KelvaneBridgeTest-" + std::to_string(::getpid());
        ::setenv(KV_SB_NAME_ENV, channelName_.c_str(), 1);
        prefix_ = std::make_unique<TestPrefix>(temp_ / "pfx", s.prefix);
        ASSERT_EQ(readFile(prefix_->path() / "system.reg").find("#arch=win32") != std::string::npos,
                  s.prefix == PrefixArch::Win32)
            << "not the kind of prefix the test is for";
        const fs::path simFolder = prefix_->path() / "drive_c" / "Sim";
        fs::create_directories(simFolder);
        fs::copy_file(standIns / "simconnect" / "SimConnect.dll", simFolder / "SimConnect.dll");
        log_ = temp_ / "simconnect.log";
        // Installed as the README says.
        std::string output;
        ASSERT_EQ(run({KV_KELVANE_WINE_EXE, "register", "--prefix", prefix_->path().string()},
                      {{"HOME", (temp_ / "home").string()},
                       {"XDG_CONFIG_HOME", (temp_ / "config").string()}},
                      &output),
                  0)
            << output;
    }
    void TearDown() override {
        sim_.reset();
        bridge_.reset();
        kelvane_.reset();
        prefix_.reset();
        platform::SharedMemory::unlink(channelName_);
    }

    std::map<std::string, std::string> wineEnv() const {
        auto env = wineEnvironment(prefix_->path());
        env["DISPLAY"] = display_;
        env[KV_SB_NAME_ENV] = channelName_;
        env["KELVANE_TEST_SIMCONNECT_LOG"] = windowsPath(log_);
        return env;
    }

    void startSim() {
        sim_ = std::make_unique<Child>(std::vector<std::string>{loader_.string(), simExe_.string()},
                                       wineEnv());
        ASSERT_EQ(sim_->nextLine(60s).value_or("(none)"), "ready")
            << testing::PrintToString(sim_->lines(true));
    }

    // As the README says, with the simulator's folder on its command line.
    void startBridge() {
        bridge_ = std::make_unique<Child>(
            std::vector<std::string>{
                loader_.string(), std::string("C:\\Program Files\\Kelvane\\") + GetParam().bridge,
                "C:\\Sim"},
            wineEnv());
        ASSERT_TRUE(bridge_->waitFor(
            true, [](const std::string& l) { return l.find("kelvane-simbridge: waiting") == 0; },
            60s))
            << testing::PrintToString(bridge_->lines(true));
    }

    std::string readLog() const { return readFile(log_); }

    TempFolder temp_;
    fs::path loader_, bridgeExe_, simExe_, log_;
    std::string display_, channelName_;
    std::unique_ptr<TestPrefix> prefix_;
    std::unique_ptr<Child> sim_, bridge_, kelvane_;
};

// Kelvane's two stages, run by a pass thread of the test's at 120 passes a second with the
// rows of a table, timing every pass.
class Passes {
public:
    static constexpr float kRows[][kAxisCount] = {{0, 0, 0, 0, 0, 0},
                                                  {8000, -300, 120.5f, 20000, -4000, 80},
                                                  {-16383, 4000.5f, -2, -5000, 300, -2500},
                                                  {1, -1, 3.5f, 7, -7, 900}};

    Passes() {
        channel.create();
        module.EnableSimConnect();
        thread_ = std::thread([this] { run(); });
    }
    ~Passes() {
        stop_ = true;
        thread_.join();
        fsuipc.close();
    }

    std::set<FsWrites> expectedFs() const {
        std::set<FsWrites> out;
        for (const auto& r : kRows) {
            const FsViewValues v =
                fsViewFromSamples(r[AxisIndex::Yaw], r[AxisIndex::Pitch], r[AxisIndex::Roll],
                                  r[AxisIndex::Z], zCurve.fullScaleOutput());
            out.insert({v.yaw, v.pitch, v.roll, v.zoom});
        }
        return out;
    }
    std::set<std::array<std::uint32_t, 6>> expectedCamera() const {
        std::set<std::array<std::uint32_t, 6>> out;
        for (const auto& r : kRows) {
            out.insert(bitsOf(
                simConnectCameraFromSamples(r, yaw.getScale(), pitch.getScale(), roll.getScale())));
        }
        return out;
    }
    std::chrono::microseconds longestPass() const {
        return std::chrono::microseconds(longestUs_.load());
    }

    platform::SimBridgeChannel channel;
    platform::BridgeFsuipcTransport transport{channel};
    ResponseCurve zCurve, yaw, pitch, roll;
    FsuipcOutput fsuipc{transport, zCurve};
    TdmSimConnect module{KV_DLL_DIR};
    SimConnectOutput simConnect{module, yaw, pitch, roll};

private:
    void run() {
        const OutputSettings settings;
        OutputSamples samples;
        for (std::size_t n = 0; !stop_; ++n) {
            const auto& row = kRows[n % std::size(kRows)];
            for (int axis = 0; axis < kAxisCount; ++axis) {
                samples.sampleBuffers[axis][0] = row[axis];
            }
            const OutputPassContext context{samples, settings, 0};
            const auto start = std::chrono::steady_clock::now();
            fsuipc.run(context);
            simConnect.run(context);
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            if (took.count() > longestUs_.load()) {
                longestUs_.store(took.count());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(1000000 / 120));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long long> longestUs_{0};
    std::thread thread_;
};

TEST_P(SimBridgeTest, CarriesBothOutputsAndComesBackAfterEveryRestart) {
    auto passes = std::make_unique<Passes>();
    ASSERT_TRUE(passes->module.available());
    startBridge();
    // The simulator starts after Kelvane and the bridge.
    startSim();
    const auto expectedFs = passes->expectedFs();
    const auto expectedCamera = passes->expectedCamera();

    // The link is there within the retry times (FSUIPC: the next exchange; SimConnect: the
    // next tick of the connection timer), and every value is one the stages computed.
    const auto linked = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto since = std::chrono::steady_clock::now();
        std::vector<FsWrites> fs;
        std::vector<CameraLine> camera;
        while (std::chrono::steady_clock::now() - since < 10s) {
            fs = passWrites(sim_->lines(false));
            camera = cameraLines(readLog());
            std::erase_if(camera, [](const CameraLine& c) { return c.result != 0; });
            if (fs.size() >= 20 && camera.size() >= 20) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_GE(fs.size(), 20u) << testing::PrintToString(sim_->lines(false));
        ASSERT_GE(camera.size(), 20u) << readLog();
        std::set<FsWrites> seenFs(fs.begin(), fs.end());
        for (const FsWrites& w : seenFs) {
            EXPECT_EQ(expectedFs.count(w), 1u)
                << w.yaw << " " << w.pitch << " " << w.roll << " " << w.zoom;
        }
        EXPECT_GE(seenFs.size(), 2u);
        std::set<std::array<std::uint32_t, 6>> seenCamera;
        for (const CameraLine& c : camera) {
            seenCamera.insert({c.bits[0], c.bits[1], c.bits[2], c.bits[3], c.bits[4], c.bits[5]});
        }
        for (const auto& b : seenCamera) {
            EXPECT_EQ(expectedCamera.count(b), 1u);
        }
        EXPECT_GE(seenCamera.size(), 2u);
    };
    linked("first start");
    // Woken by Kelvane's bell, not only by its own polls.
    const auto listening = [&] {
        return (passes->channel.word(KV_SB_OFFSET_INFO).load() & KV_SB_INFO_BELL) != 0;
    };
    EXPECT_TRUE(listening());
    // The link opens before any camera call; opens that failed while the stand-in simulator
    // was still coming up (the stage retries once a second) may go first.
    std::string firstLog = readLog();
    while (firstLog.rfind("open Set Data 0 ", 0) == 0 &&
           firstLog.rfind("open Set Data 0 00000000\n", 0) != 0) {
        firstLog.erase(0, firstLog.find('\n') + 1);
    }
    EXPECT_EQ(firstLog.rfind("open Set Data 0 00000000\n", 0), 0u) << readLog();

    // The simulator ends and starts again.
    sim_->stop();
    fs::remove(log_);
    startSim();
    linked("simulator restarted");

    // The bridge is killed and started again: the new one takes over its channel.
    bridge_->stop();
    fs::remove(log_);
    const std::size_t linesBefore = sim_->lines(false).size();
    startBridge();
    {
        const auto since = std::chrono::steady_clock::now();
        while (sim_->lines(false).size() < linesBefore + 80 &&
               std::chrono::steady_clock::now() - since < 10s) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_GE(sim_->lines(false).size(), linesBefore + 80) << "no FSUIPC writes after the "
                                                                  "bridge restarted";
        std::vector<CameraLine> camera;
        while (std::chrono::steady_clock::now() - since < 10s) {
            camera = cameraLines(readLog());
            std::erase_if(camera, [](const CameraLine& c) { return c.result != 0; });
            if (camera.size() >= 20) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_GE(camera.size(), 20u) << readLog();
        EXPECT_TRUE(listening());
    }
    // No pass waited for the bridge or the simulator.
    EXPECT_LT(passes->longestPass(), 5ms);
    std::printf("longest pass with both stages: %lld us\n",
                static_cast<long long>(passes->longestPass().count()));

    // Kelvane restarts, with a new channel and a new bell under the same names: the bridge
    // finds both within a second and the simulator gets its writes again.
    passes.reset();
    const std::size_t linesBeforeRestart = sim_->lines(false).size();
    passes = std::make_unique<Passes>();
    const auto since = std::chrono::steady_clock::now();
    while (sim_->lines(false).size() < linesBeforeRestart + 80 &&
           std::chrono::steady_clock::now() - since < 10s) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(sim_->lines(false).size(), linesBeforeRestart + 80)
        << "no FSUIPC writes after Kelvane restarted";
    EXPECT_TRUE(listening());
    const auto bridgeLines = bridge_->lines(true);
    EXPECT_EQ(std::count(bridgeLines.begin(), bridgeLines.end(),
                         "kelvane-simbridge: listening to Kelvane's bell"),
              2)
        << testing::PrintToString(bridgeLines);
}

// Every distinct block that NPClient.so reads while it runs, decoded.
class BlockHistory {
public:
    BlockHistory() : thread_([this] { record(); }) {}
    ~BlockHistory() {
        stop_ = true;
        thread_.join();
    }
    std::set<std::array<float, 6>> blocks() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void record() {
        while (!stop_) {
            unsigned char block[KV_BLOCK_SIZE];
            if (KV_ReadBlock(block) == KV_OK) {
                std::array<float, 6> v{};
                std::memcpy(v.data(), block + KV_OFFSET_ROLL, sizeof(v));
                std::lock_guard lock(mutex_);
                seen_.insert(v);
            }
            std::this_thread::sleep_for(100us);
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::set<std::array<float, 6>> seen_;
    std::thread thread_;
};

// Kelvane headless on the demo with both switches on: the simulator's view follows the pose
// that the block shows for the same passes.
TEST_P(SimBridgeTest, KelvaneOnTheDemoMovesTheSimulatorsView) {
    const std::string stem = "KelvaneBridgeTest-" + std::to_string(::getpid());
    ::setenv(KV_BLOCK_NAME_ENV, (stem + "-Mem").c_str(), 1);
    ::setenv(KV_MUTEX_NAME_ENV, (stem + "-Mutex").c_str(), 1);
    fs::create_directories(temp_ / "app" / "Profiles");
    fs::create_directories(temp_ / "run");
    fs::permissions(temp_ / "run", fs::perms::owner_all);
    // The default profile's linear rotation curves, with both outputs on.
    std::string profile = "[Output]\nFS=1\nSimConnect=1\n";
    for (const char* axis : {"Yaw", "Pitch", "Roll"}) {
        profile += "\n[" + std::string(axis) + "Cfg]\n";
        const CurvePoints& points = ResponseCurve::presetPoints(0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            profile += "X" + std::to_string(i) + "=" + std::to_string(points[i].x) + "\nY" +
                       std::to_string(i) + "=" + std::to_string(points[i].y) + "\n";
        }
    }
    writeFile(temp_ / "app" / "Profiles" / "Default.kvx", profile);
    auto env = wineEnv();
    env[KV_BLOCK_NAME_ENV] = stem + "-Mem";
    env[KV_MUTEX_NAME_ENV] = stem + "-Mutex";
    env[KV_MAILBOX_NAME_ENV] = stem + "-GameID";
    env["KELVANE_APP_DIR"] = (temp_ / "app").string();
    env["XDG_RUNTIME_DIR"] = (temp_ / "run").string();
    env["XDG_CONFIG_HOME"] = (temp_ / "config").string();
    env["GST_REGISTRY"] = (temp_ / "gst-registry.bin").string();
    kelvane_ = std::make_unique<Child>(std::vector<std::string>{KV_KELVANE_EXE, "--headless"}, env);
    BlockHistory history;
    startSim();
    startBridge();

    const auto since = std::chrono::steady_clock::now();
    std::vector<FsWrites> fs;
    std::vector<CameraLine> camera;
    std::set<std::array<std::int32_t, 3>> distinct;
    while (std::chrono::steady_clock::now() - since < 30s) {
        fs = passWrites(sim_->lines(false));
        camera = cameraLines(readLog());
        std::erase_if(camera, [](const CameraLine& c) { return c.result != 0; });
        distinct.clear();
        for (const FsWrites& w : fs) {
            distinct.insert({w.yaw, w.pitch, w.roll});
        }
        if (distinct.size() >= 10 && fs.size() >= 50 && camera.size() >= 50) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(fs.size(), 50u) << testing::PrintToString(kelvane_->lines(true));
    ASSERT_GE(camera.size(), 50u) << readLog();
    EXPECT_EQ(readLog().rfind("open Set Data 0 00000000\n", 0), 0u);

    // The block holds roll, -pitch, -yaw of the same samples: control 66504 gets
    // -round(yaw) = round(block yaw), 66503 round(block pitch), 66505 round(block roll); the
    // camera's heading is the yaw curve's output angle in degrees, -block yaw x 180 / 16383.
    const auto blocks = history.blocks();
    std::set<std::array<std::int32_t, 3>> fromBlocks;
    std::set<float> headings;
    for (const auto& b : blocks) {
        const float roll = b[0], pitch = b[1], yaw = b[2];
        fromBlocks.insert({static_cast<std::int32_t>(std::nearbyint(yaw)),
                           static_cast<std::int32_t>(std::nearbyint(pitch)),
                           static_cast<std::int32_t>(std::nearbyint(roll))});
        const float s[kAxisCount] = {-yaw, -pitch, roll, 0, 0, 0};
        const float scale = ResponseCurve().getScale();
        headings.insert(simConnectCameraFromSamples(s, scale, scale, scale).headingDeg);
    }
    int unmatched = 0;
    for (const FsWrites& w : fs) {
        unmatched += fromBlocks.count({w.yaw, w.pitch, w.roll}) == 0;
    }
    EXPECT_GE(distinct.size(), 10u) << "the view did not move";
    // The history may miss a block now and then on a loaded machine; a bridge that changed
    // values would miss nearly all.
    EXPECT_LE(unmatched, static_cast<int>(fs.size() / 10)) << unmatched << " of " << fs.size();
    int headingsUnmatched = 0;
    for (const CameraLine& c : camera) {
        headingsUnmatched += headings.count(std::bit_cast<float>(c.bits[5])) == 0;
    }
    EXPECT_LE(headingsUnmatched, static_cast<int>(camera.size() / 10))
        << headingsUnmatched << " of " << camera.size();
    EXPECT_EQ(kelvane_->stop(), 0) << testing::PrintToString(kelvane_->lines(true));
    platform::SharedMemory::unlink(stem + "-GameID");
}

INSTANTIATE_TEST_SUITE_P(Bridges, SimBridgeTest, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
