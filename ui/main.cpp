// kelvane: the tracker. Until the main window exists it runs headless: it tracks the
// configured source (the demo video on a fresh installation), publishes to games through the
// shared-memory block and prints one status line a second.

#include "engine/Engine.h"
#include "settings/AppFolder.h"
#include "settings/IniFile.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void onStopSignal(int) {
    stopRequested.store(true);
}

void usage(std::FILE* out) {
    std::fputs("Usage: kelvane [--headless] [--seconds N]\n"
               "  --headless   track without a window (the only mode for now)\n"
               "  --seconds N  stop after N seconds (default: run until Ctrl+C)\n"
               "Settings: Kelvane.ini in the application's folder (KELVANE_APP_DIR overrides).\n",
               out);
}

const char* statusText(std::uint8_t status) {
    switch (status) {
    case TrackingStatus::Tracking:
        return "tracking";
    case TrackingStatus::Searching:
        return "searching";
    default:
        return "stopped";
    }
}

void printStatus(const TEngine::Status& s) {
    // Rotations leave the curves with 180 degrees = 16383.
    constexpr double kDegreesPerUnit = 180.0 / 16383.0;
    std::printf("fps %3d  jitter %3d  points %d %-9s  yaw %7.2f  pitch %7.2f  roll %7.2f  "
                "x %8.1f  y %8.1f  z %8.1f\n",
                s.framesPerSecond, s.jitterPerSecond, s.pointCount, statusText(s.trackingStatus),
                s.axisValue[AxisIndex::Yaw] * kDegreesPerUnit,
                s.axisValue[AxisIndex::Pitch] * kDegreesPerUnit,
                s.axisValue[AxisIndex::Roll] * kDegreesPerUnit, s.axisValue[AxisIndex::X],
                s.axisValue[AxisIndex::Y], s.axisValue[AxisIndex::Z]);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            continue;
        }
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || seconds < 0) {
                std::fprintf(stderr, "kelvane: --seconds needs a number of seconds\n");
                return 2;
            }
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        std::fprintf(stderr, "kelvane: unknown argument '%s'\n", arg.c_str());
        usage(stderr);
        return 2;
    }

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    EngineOptions options;
    options.applicationFolder = applicationFolder();
    options.executableFolder = executableFolder();
    if (options.applicationFolder.empty()) {
        std::fprintf(stderr, "kelvane: no folder for the settings could be found or created\n");
        return 1;
    }

    int exitCode = 0;
    try {
        TEngine engine(options);
        engine.setGameAnnouncedHandler(
            [](std::int32_t id) { std::printf("game announced: %d\n", id); });
        engine.Start();
        std::printf("Kelvane: settings %s, profile %s, source \"%s\"\n",
                    engine.settingsPath().c_str(), engine.profilePath().c_str(),
                    engine.video().CameraName().c_str());
        engine.StartCapture();

        using Clock = std::chrono::steady_clock;
        const auto begin = Clock::now();
        auto nextStatus = begin + std::chrono::seconds(1);
        try {
            while (!stopRequested.load()) {
                engine.Poll(50);
                const auto now = Clock::now();
                if (now >= nextStatus) {
                    printStatus(engine.status());
                    nextStatus += std::chrono::seconds(1);
                }
                if (seconds >= 0 && now - begin >= std::chrono::duration<double>(seconds)) {
                    break;
                }
            }
        } catch (const EngineError& e) {
            std::fprintf(stderr, "kelvane: %s\n", e.what());
            exitCode = 1;
        }
        engine.Close();
    } catch (const EngineError& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return 1;
    } catch (const IniWriteError& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return 1;
    }
    return exitCode;
}
