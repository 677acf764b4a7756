// kelvane --headless: the tracker without a window. It tracks the configured source (the demo
// video on a fresh installation), publishes to games through the shared-memory block and
// prints one status line a second (or one JSON object a second with --json).

#include "engine/HeadlessProgram.h"

#include "engine/Engine.h"
#include "settings/AppFolder.h"
#include "settings/IniFile.h"
#include "settings/UsrFilesList.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Set by onSignal and polled by the loop in runHeadless; a flag raised before the loop starts is
// kept and seen on its first pass.
std::atomic<bool> stopRequested{false};
std::atomic<bool> centreRequested{false};
// The engine's wake-up, so that Ctrl+C ends the wait at once (write is async-signal-safe).
std::atomic<int> wakeFdForSignals{-1};

// Only sets a flag and wakes the loop, since very little may run inside a signal handler; stopping
// and centring themselves happen in runHeadless. SIGUSR1 asks for a centring, the other installed
// signals for a stop. The flag is stored before the write, so a loop woken by it already finds the
// flag set.
extern "C" void onSignal(int signal) {
    (signal == SIGUSR1 ? centreRequested : stopRequested).store(true);
    // The value is -1 outside the loop; then the flag alone has to do.
    if (const int fd = wakeFdForSignals.load(); fd >= 0) {
        const std::uint64_t one = 1;
        // The result is dropped on purpose: a handler has no way to report a failed write, and the
        // flag is already set.
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
}

// The caller picks the stream: stdout when help was asked for, stderr when an argument was wrong.
void usage(std::FILE* out) {
    std::fputs("Usage: kelvane --headless [--seconds N] [--json] [--profile NAME] [--precise]\n"
               "                         [--source NAME]\n"
               "       kelvane --list-sources\n"
               "  --headless      track without a window\n"
               "  --seconds N     stop after N seconds (a number >= 0; default: until Ctrl+C)\n"
               "  --json          one JSON object a second instead of the status line\n"
               "  --profile NAME  use the profile Profiles/NAME.kvx\n"
               "  --precise       precise pose for this run (full-perspective solves)\n"
               "  --source NAME   track this source (a name --list-sources prints); it is saved\n"
               "                  as the chosen source, as on the Cam page\n"
               "  --list-sources  print the video sources, one a line, and end\n"
               "The view is centred when a camera first tracks, and at each SIGUSR1 (the\n"
               "Center button of the window).\n"
               "Settings: Kelvane.ini in the application's folder (KELVANE_APP_DIR overrides).\n"
               "Exit codes: 0 done, 1 error, 2 bad arguments, 3 another copy is running.\n",
               out);
}

const char* trackingText(std::uint8_t status) {
    switch (status) {
    case TrackingStatus::Tracking:
        return "tracking";
    case TrackingStatus::Searching:
        return "searching";
    default:
        return "stopped";
    }
}

// Rotations leave the curves with 180 degrees = 16383; translations stay in output units.
constexpr double kDegreesPerUnit = 180.0 / 16383.0;

// Only the three rotations are scaled to degrees: 16383 units print as 180.00 and 8191.5 as 90.00.
// The fixed field widths keep the columns in place from line to line.
void printStatus(const Engine::Status& s) {
    std::printf("fps %3d  jitter %3d  points %d %-9s  yaw %7.2f°  pitch %7.2f°  roll %7.2f°  "
                "x %8.1f  y %8.1f  z %8.1f (output units)\n",
                s.framesPerSecond, s.jitterPerSecond, s.pointCount, trackingText(s.trackingStatus),
                s.axisValue[AxisIndex::Yaw] * kDegreesPerUnit,
                s.axisValue[AxisIndex::Pitch] * kDegreesPerUnit,
                s.axisValue[AxisIndex::Roll] * kDegreesPerUnit, s.axisValue[AxisIndex::X],
                s.axisValue[AxisIndex::Y], s.axisValue[AxisIndex::Z]);
    // Into a pipe or a file stdout is usually buffered in blocks, so without the flush the lines
    // would arrive late and in bunches.
    std::fflush(stdout);
}

// A JSON string literal of UTF-8 text.
std::string jsonString(const std::string& text) {
    // The surrounding quotes are part of the result, so callers insert it without adding their
    // own.
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed: the UTF-8 byte 0xC3 would then be negative, pass the test
        // below 0x20 and be escaped as a control character.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            // Bytes from 0x80 up go through unchanged, which keeps multi-byte UTF-8 characters
            // whole.
            out.push_back(c);
        }
    }
    return out + "\"";
}

// Prints the whole object on one line, so a reader can parse the output line by line. The
// arguments profile and source come in as raw text and are escaped here; precise is the setting in
// force at the time of the call.
void printJson(const Engine::Status& s, const std::string& profile, const std::string& source,
               bool precise) {
    // Capture to block over the last second; null while nothing was measured.
    char latency[64] = "null";
    if (s.latencyCount > 0) {
        // With two ten-digit values the text is 41 characters long, well within the 64 bytes.
        std::snprintf(latency, sizeof latency, "{\"median\": %u, \"p99\": %u}", s.latencyMedianUs,
                      s.latencyP99Us);
    }
    // The strings made by jsonString are temporaries that live until the end of this statement, so
    // their c_str() pointers hold for the call. The profile, source and latency fields have no
    // quotes in the format because their text is already complete JSON.
    std::printf("{\"fps\": %d, \"jitter\": %d, \"points\": %d, \"tracking\": \"%s\", "
                "\"yaw_deg\": %.3f, \"pitch_deg\": %.3f, \"roll_deg\": %.3f, "
                "\"x\": %.3f, \"y\": %.3f, \"z\": %.3f, \"profile\": %s, \"source\": %s, "
                "\"latency_us\": %s, \"precise\": %s}\n",
                s.framesPerSecond, s.jitterPerSecond, s.pointCount, trackingText(s.trackingStatus),
                s.axisValue[AxisIndex::Yaw] * kDegreesPerUnit,
                s.axisValue[AxisIndex::Pitch] * kDegreesPerUnit,
                s.axisValue[AxisIndex::Roll] * kDegreesPerUnit, s.axisValue[AxisIndex::X],
                s.axisValue[AxisIndex::Y], s.axisValue[AxisIndex::Z], jsonString(profile).c_str(),
                jsonString(source).c_str(), latency, precise ? "true" : "false");
    std::fflush(stdout);
}

// What the headless program shows of the engine's notifications.
class HeadlessListener final : public EngineListener {
public:
    // A game that announces itself gets the profile it is assigned to, when the option says
    // so, as in the window.
    void gameAnnounced(std::int32_t id) override {
        // Messages go to stderr so that stdout carries nothing but status lines, which matters to
        // a program reading the JSON.
        std::fprintf(stderr, "game announced: %d\n", id);
        // The pointer is null until runHeadless has constructed the engine, so an announcement
        // during construction is only printed.
        if (engine == nullptr ||
            !engine->config().getBinaryOptions(BinaryOption::AutoLoadProfile)) {
            return;
        }
        if (const auto file = findProfileForGame(applicationFolder, id)) {
            // A profile that fails to load with an EngineError is reported here and tracking goes
            // on; the error does not reach runHeadless, where it would end the program.
            try {
                engine->loadProfile(*file);
                std::fprintf(stderr, "profile %s\n", engine->profileName().c_str());
            } catch (const EngineError& e) {
                std::fprintf(stderr, "kelvane: %s\n", e.what());
            }
        }
    }
    void outputFailed(OutputFailure, const std::string& text) override {
        std::fprintf(stderr, "kelvane: %s\n", text.c_str());
    }
    void captureFailed(const std::string& text) override {
        std::fprintf(stderr, "kelvane: %s\n", text.c_str());
        // The loop in runHeadless checks this on each pass, ends and returns exit code 1. A failed
        // output, by contrast, is only reported and the run continues.
        failed = true;
    }
    void settingsRefused(const std::string& text) override {
        std::fprintf(stderr, "kelvane: %s\n", text.c_str());
    }
    bool failed = false;
    // Not owned. The listener is created before the engine and outlives it.
    Engine* engine = nullptr;
    std::filesystem::path applicationFolder;
};

// The source names as a list for a message: "Demo Video", "Camera A".
std::string quotedList(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        // The separator goes in front of each name but the first, so no comma trails and an empty
        // list gives an empty text.
        text += (text.empty() ? "\"" : ", \"") + name + "\"";
    }
    return text;
}

} // namespace

int listSources(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Repeating the option itself is accepted; anything else ends with code 2 before the
        // cameras are enumerated.
        if (std::strcmp(argv[i], "--list-sources") != 0) {
            std::fprintf(stderr, "kelvane: --list-sources takes no other argument, not '%s'\n",
                         argv[i]);
            return 2;
        }
    }
    // The names are built by the same calls that runHeadless checks --source against, so a printed
    // name can be passed back as it stands.
    for (const std::string& name : sourceNames(listCameras())) {
        std::printf("%s\n", name.c_str());
    }
    return 0;
}

int runHeadless(int argc, char** argv) {
    // A negative value means no time limit. It cannot come from the command line, because the
    // parser refuses numbers below zero.
    double seconds = -1;
    bool json = false;
    bool precise = false;
    std::string profile;
    std::optional<std::string> source;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            continue;
        }
        if (arg == "--json") {
            json = true;
            continue;
        }
        if (arg == "--precise") {
            precise = true;
            continue;
        }
        if (arg == "--seconds") {
            char* end = nullptr;
            // Moves past the value as well, so the loop does not read it as an option of its own.
            const char* value = i + 1 < argc ? argv[++i] : nullptr;
            if (value != nullptr) {
                seconds = std::strtod(value, &end);
            }
            // The null test comes first because end is only set when there was a value to parse.
            // The other tests refuse text without a number ("abc"), trailing characters ("5s"),
            // "inf" and "nan", and negative numbers.
            if (value == nullptr || end == value || *end != '\0' || !std::isfinite(seconds) ||
                seconds < 0) {
                std::fprintf(stderr, "kelvane: --seconds needs a number of seconds >= 0%s%s\n",
                             value != nullptr ? ", not " : "", value != nullptr ? value : "");
                return 2;
            }
            continue;
        }
        if (arg == "--profile") {
            // The bounds test has to come first, as it guards the read of the next argument. Only
            // the form of the name is checked here; whether the profile exists is found out once
            // the engine has started.
            if (i + 1 >= argc || !isValidProfileName(argv[i + 1])) {
                std::fprintf(stderr, "kelvane: --profile needs a profile name (a file name in "
                                     "Profiles, without its folder)\n");
                return 2;
            }
            profile = argv[++i];
            continue;
        }
        if (arg == "--source") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kelvane: --source needs a source name (see "
                                     "--list-sources)\n");
                return 2;
            }
            // Taken as given here and compared with the real source list after parsing. If the
            // option is repeated, the last one counts.
            source = argv[++i];
            continue;
        }
        // Arguments are handled from left to right, so a bad one before --help still ends with
        // code 2.
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        std::fprintf(stderr, "kelvane: unknown argument '%s'\n", arg.c_str());
        usage(stderr);
        return 2;
    }

    // The empty braces zero sa_flags, so SA_RESTART is not set and a blocking wait may return
    // early when a signal arrives.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);

    EngineOptions options;
    options.applicationFolder = applicationFolder();
    options.executableFolder = executableFolder();
    options.namesFromEnvironment();
    // Has to be settled before the engine is built, since the settings and the profiles are looked
    // up under this folder.
    if (options.applicationFolder.empty()) {
        std::fprintf(stderr, "kelvane: no folder for the settings could be found or created\n");
        return 1;
    }
    HeadlessListener listener;
    listener.applicationFolder = options.applicationFolder;
    options.listener = &listener;

    // The chosen source is checked before anything starts; the engine takes the same list,
    // so the cameras are enumerated once.
    if (source) {
        const std::vector<CameraDevice> cameras = listCameras();
        const std::vector<std::string> names = sourceNames(cameras);
        // The name must match exactly, including upper and lower case.
        const auto it = std::find(names.begin(), names.end(), *source);
        if (it == names.end()) {
            std::fprintf(stderr, "kelvane: there is no source \"%s\"; the sources are: %s\n",
                         source->c_str(), quotedList(names).c_str());
            return 2;
        }
        // The list is captured by value because the local one ends with this block, while the
        // engine may call the function later.
        options.enumerateDevices = [cameras] { return cameras; };
    }

    int exitCode = 0;
    try {
        // What the exposure forcing could not apply, each time it changes (it runs at every
        // start and pause): a camera without such a control is told, not a failure.
        std::vector<std::string> shownNotes;
        // Declared after the listener and shownNotes, so it is destroyed before both; its
        // callbacks refer to them.
        Engine engine(options);
        listener.engine = &engine;
        engine.setFrameNoticeRate(0); // no frame is shown: the loop wakes for real events only
        engine.forceCamProp().setAppliedNotify([&] {
            const auto& notes = engine.forceCamProp().lastApplyNotes();
            // Printing only on a difference keeps repeated starts and pauses from repeating the
            // same notes. An empty list is remembered too, so a note that goes away and comes back
            // is printed again.
            if (notes != shownNotes) {
                for (const std::string& note : notes) {
                    std::fprintf(stderr, "kelvane: exposure forcing skipped: %s\n", note.c_str());
                }
                shownNotes = notes;
            }
        });
        engine.start();
        if (source) {
            engine.videoManager().SelectDevice(*source); // as the source combo does
        }
        if (!profile.empty()) {
            // Looked up by name in the folder rather than built as a path, so a missing profile is
            // noticed before loading.
            const auto file = findProfileByName(options.applicationFolder / "Profiles", profile);
            if (!file) {
                std::fprintf(stderr, "kelvane: there is no profile \"%s\" in %s\n", profile.c_str(),
                             (options.applicationFolder / "Profiles").c_str());
                return 2;
            }
            engine.loadProfile(*file);
        }
        // --precise holds for this run only: the stored setting is put back before the save.
        const bool storedPrecise = engine.config().PrecisePose;
        if (precise) {
            engine.updateConfig([](TConfig& c) { c.PrecisePose = true; });
        }
        std::fprintf(stderr, "Kelvane: settings %s, profile %s, source \"%s\"\n",
                     engine.settingsPath().c_str(), engine.profilePath().c_str(),
                     engine.video().cameraName().c_str());
        engine.startCapture();

        // The loop sleeps until the engine has something to deliver or the next status line is
        // due; the status line's second also runs the engine's periodic checks.
        wakeFdForSignals.store(engine.wakeFd());
        using Clock = std::chrono::steady_clock;
        // The time limit counts from here, after capture was started, so setting up does not use
        // any of it.
        const auto begin = Clock::now();
        // Without a limit the end is the largest time point: it is never reached, and the minimum
        // taken in the loop is then the next status time.
        const auto end = seconds >= 0 ? begin + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(seconds))
                                      : Clock::time_point::max();
        auto nextStatus = begin + std::chrono::seconds(1);
        // Without a window there is no Center button: a camera is centred on its first
        // tracked frame (the demo centres itself at every start).
        bool centred = engine.video().DemoMode();
        for (;;) {
            const auto now = Clock::now();
            // Tested before waiting, so --seconds 0 ends without printing a status line.
            if (stopRequested.load() || listener.failed || now >= end) {
                break;
            }
            const auto wakeAt = std::min(nextStatus, end);
            // Rounded up, because with 0.4 ms left a truncated wait would be 0 and the loop would
            // spin until the time came. The wait is cut at the end time too: with --seconds 2.5
            // the last one stops at 2.5 s, not 3 s.
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
            engine.runOnce(static_cast<int>(waitMs));
            // The exchange reads and clears the flag in one step, so a signal arriving just
            // afterwards is kept for the next pass. Several signals before one pass give a single
            // centring.
            if (centreRequested.exchange(false) ||
                (!centred && engine.status().trackingStatus == TrackingStatus::Tracking)) {
                engine.centre();
                centred = true;
            }
            // The clock is read again because runOnce may have slept or worked since the top of
            // the pass. An early wake-up for an engine event prints nothing.
            if (Clock::now() >= nextStatus) {
                engine.tick();
                if (json) {
                    printJson(engine.status(), engine.profileName(), engine.video().cameraName(),
                              engine.config().PrecisePose);
                } else {
                    printStatus(engine.status());
                }
                // Counted from the previous due time and not from now, so small delays do not add
                // up: lines are due 1 s, 2 s, 3 s after the beginning.
                nextStatus += std::chrono::seconds(1);
            }
        }
        // Done before close(), so that a late signal does not write to the descriptor while the
        // engine shuts down.
        wakeFdForSignals.store(-1);
        // A capture failure still goes through the orderly close below; only the exit code
        // differs.
        if (listener.failed) {
            exitCode = 1;
        }
        engine.updateConfig([&](TConfig& c) { c.PrecisePose = storedPrecise; });
        engine.close();
    } catch (const AlreadyRunningError& e) {
        // Handlers are tried in order, so the narrower types stand before std::exception. This
        // case has its own exit code so that a script can tell a second copy from a real error.
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return 3;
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
