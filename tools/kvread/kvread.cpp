// kvread: reads Kelvane's shared-memory block through NPClient.so, the way a game does, and
// shows it live on one line, once, or as JSON lines.

#include "client/NPClient.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// A stored angle of KV_UNITS_PER_PI comes out as 180 degrees.
constexpr double kDegreesPerUnit = 180.0 / KV_UNITS_PER_PI;
// Also bounds the measured rate: several changes between two polls count as one, so at most 500 a
// second can be seen.
constexpr auto kPollInterval = std::chrono::milliseconds(2);
// Kelvane rewrites the block at least every KV_IDLE_REWRITE_MS while it runs: a counter that
// has not moved for three of those periods belongs to a block nobody updates any more.
constexpr auto kStaleAfter = std::chrono::milliseconds(3 * KV_IDLE_REWRITE_MS);
constexpr auto kRefreshInterval = std::chrono::milliseconds(200);
constexpr auto kBusyPatience = std::chrono::seconds(1);

// The type the language lets a signal handler write; volatile makes the loop in runLive read it
// anew each time.
volatile std::sig_atomic_t interrupted = 0;

// Does nothing but set the flag. runLive notices it at its next pass, ends the line and returns 0.
void onSignal(int) {
    interrupted = 1;
}

void printUsage(std::FILE* out) {
    std::fputs("Usage: kvread [--once] [--json] [--help]\n"
               "Shows what a game reads from Kelvane through NPClient.so.\n"
               "  --once   print one reading and exit\n"
               "  --json   one JSON object per line instead of the live line\n"
               "  --help   this text\n"
               "Yaw, pitch and roll are shown in degrees as stored in the block (yaw and pitch\n"
               "are negated there); X, Y, Z are the stored values (X, Y x 1.5, Z x 2.5).\n"
               "The rate is how many times per second the block's counter changed; a block\n"
               "whose counter stands still is shown as not updated (live false).\n"
               "KELVANE_SHM_NAME and KELVANE_MUTEX_NAME select other object names.\n"
               "Exit status: 0 ok, 1 no block (Kelvane is not running), 2 busy or bad usage,\n"
               "3 (--once) the block is not being updated (Kelvane has stopped),\n"
               "4 the block belongs to another user and is not read.\n",
               out);
}

// Without withRate the rate argument is ignored. In live text mode the output stays on one line;
// in the other modes each reading ends in a newline.
void printReading(const KV_Data& d, bool json, bool withRate, double rate, bool live) {
    const double yaw = d.yaw * kDegreesPerUnit;
    const double pitch = d.pitch * kDegreesPerUnit;
    const double roll = d.roll * kDegreesPerUnit;
    if (json) {
        std::printf("{\"yaw\":%.3f,\"pitch\":%.3f,\"roll\":%.3f,\"x\":%.3f,\"y\":%.3f,"
                    "\"z\":%.3f,\"counter\":%u",
                    yaw, pitch, roll, static_cast<double>(d.x), static_cast<double>(d.y),
                    static_cast<double>(d.z), static_cast<unsigned>(d.counter));
        if (withRate) {
            std::printf(",\"rate\":%.1f", rate);
        }
        std::printf(",\"live\":%s}\n", live ? "true" : "false");
    } else {
        std::printf("yaw %8.2f  pitch %8.2f  roll %8.2f  x %9.2f  y %9.2f  z %9.2f  "
                    "counter %5u",
                    yaw, pitch, roll, static_cast<double>(d.x), static_cast<double>(d.y),
                    static_cast<double>(d.z), static_cast<unsigned>(d.counter));
        const char* state = live ? "" : "  (not updated: Kelvane is not running)";
        if (withRate) {
            // \r puts the cursor back at the start so the next reading overwrites this one, and
            // \x1b[K clears what a longer earlier line left behind.
            std::printf("  rate %6.1f/s%s\x1b[K\r", rate, state);
        } else {
            std::printf("%s\n", state);
        }
    }
    // The live line has no newline, and a pipe is buffered in blocks; without the flush readings
    // would show up late.
    std::fflush(stdout);
}

// Returns the exit status as well, so callers can pass it straight on.
int noBlock() {
    std::fprintf(stderr, "kvread: Kelvane's shared-memory block does not exist "
                         "(is Kelvane running?)\n");
    return 1;
}

// One reading, retrying while the mutex is busy.
int readPatiently(KV_Data& data) {
    const auto deadline = std::chrono::steady_clock::now() + kBusyPatience;
    for (;;) {
        const int result = KV_ReadData(&data);
        // The deadline is tested after a read, so at least one attempt is made. Only KV_BUSY is
        // retried, every 20 ms or so; after about a second it is returned as it is.
        if (result != KV_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Expects a result other than KV_OK and turns it into the exit status that printUsage lists.
int reportFailure(int result) {
    if (result == KV_NO_BLOCK) {
        return noBlock();
    }
    if (result == KV_NOT_TRUSTED) {
        std::fprintf(stderr, "kvread: the block or its mutex belongs to another user or is open "
                             "to other users; it is not read\n");
        return 4;
    }
    std::fprintf(stderr, result == KV_BUSY ? "kvread: the block stays locked\n"
                                           : "kvread: the block cannot be read\n");
    return 2;
}

// The first reading is patient, so a missing or refused block ends the program before anything is
// shown. After that each poll tries once, and a failed poll simply leaves the previous reading in
// place.
int runLive(bool json) {
    KV_Data data{};
    int result = readPatiently(data);
    if (result != KV_OK) {
        return reportFailure(result);
    }
    // Installed only now, so an interrupt during the first wait still ends the program at once.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    using Clock = std::chrono::steady_clock;
    auto windowStart = Clock::now();
    // Starts as if the counter had just moved: a block that stands still is shown as not updated
    // only once kStaleAfter has passed.
    auto lastChange = windowStart;
    unsigned changes = 0;
    std::uint16_t lastCounter = data.counter;
    while (interrupted == 0) {
        std::this_thread::sleep_for(kPollInterval);
        KV_Data next{};
        result = KV_ReadData(&next);
        if (result == KV_NO_BLOCK) {
            // Moves off the live line so that the message does not land on top of it.
            if (!json) {
                std::printf("\n");
            }
            return noBlock();
        }
        if (result == KV_OK) {
            // Tests for a difference, not an increase, so a counter that wraps round to 0 still
            // counts as a change.
            if (next.counter != lastCounter) {
                ++changes;
                lastCounter = next.counter;
                lastChange = Clock::now();
            }
            data = next;
        }
        const auto now = Clock::now();
        if (now - windowStart >= kRefreshInterval) {
            const double seconds = std::chrono::duration<double>(now - windowStart).count();
            // Divides by the time really elapsed, since sleeps overrun: 50 changes in 0.25 s print
            // as 200.0. The reading is printed even if the counter did not move.
            printReading(data, json, true, changes / seconds, now - lastChange < kStaleAfter);
            windowStart = now;
            changes = 0;
        }
    }
    if (!json) {
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool once = false;
    bool json = false;
    // Options take effect in order: --help or an unknown option ends the program at once, whatever
    // follows it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--once") == 0) {
            once = true;
        } else if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kvread: unknown option %s\n", argv[i]);
            printUsage(stderr);
            return 2;
        }
    }
    if (!once) {
        return runLive(json);
    }
    KV_Data data{};
    int result = readPatiently(data);
    if (result != KV_OK) {
        return reportFailure(result);
    }
    // Live only when the counter moves within a few rewrite periods.
    const auto deadline = std::chrono::steady_clock::now() + kStaleAfter;
    bool live = false;
    // Stops at the first change, so the full wait is spent only on a block that stands still.
    while (!live && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
        KV_Data next{};
        result = KV_ReadData(&next);
        if (result == KV_OK) {
            // Compares with the reading before it, then keeps the newer one, so the values printed
            // are the latest that were read. Results such as KV_BUSY are passed over until the
            // deadline.
            live = next.counter != data.counter;
            data = next;
        } else if (result == KV_NO_BLOCK) {
            return noBlock();
        }
    }
    printReading(data, json, false, 0.0, live);
    // The reading has already gone to stdout; the explanation goes to stderr, so JSON output stays
    // parseable.
    if (!live) {
        std::fprintf(stderr, "kvread: the block is not being updated (Kelvane is not running or "
                             "has stopped)\n");
        return 3;
    }
    return 0;
}
