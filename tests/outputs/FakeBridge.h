/*
 * Serves a shared-memory channel by polling: one thread raises the beat, then under the mutex
 * takes a waiting FSUIPC request, a waiting opening and the new camera entries, and then wakes the
 * test. A request waits as long as its request word differs from its answer word; the thread
 * writes the results first and the answer word last. What the thread sees goes into lists that the
 * test reads under the same mutex, for example through waitUntil().
 */
#pragma once

// A fake simulator bridge of the tests' own: a thread that serves the bridge's channel as
// kelvane-simbridge.exe does (claims it, beats, answers window look-ups, serves FSUIPC request
// areas from a fake simulator memory, answers SimConnect openings and records camera calls),
// written from the channel's layout in client/SimBridge.h, independent of Kelvane's side.

#include "client/SimBridge.h"
#include "tests/outputs/FakeFsuipc.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fakebridge {

struct CameraCall {
    std::uint32_t token = 0;
    float values[6] = {};
};

class FakeBridge {
public:
    // Silent leaves FSUIPC and opening requests pending while the beat and the camera log go on.
    // WindowGone fails sends, yet look-ups are still answered from `windows`.
    enum class Mode { Answer, Silent, WindowGone };

    // Maps the channel "/name" (which must exist) and starts serving it.
    // `windows`: the window classes the simulator has, fixed before the bridge's thread runs
    // (the test's and the bridge's views of the channel are two mappings, which
    // ThreadSanitizer cannot see synchronise).
    explicit FakeBridge(const std::string& name, std::uint32_t claim = 0x5EED,
                        std::set<std::string> windowClasses = {"UIPCMAIN"})
        : windows(std::move(windowClasses)), claim_(claim) {
        const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            throw std::runtime_error("no channel " + name);
        }
        // The mapping outlives its descriptor, so closing before the check leaks nothing on the
        // failure path.
        void* view = ::mmap(nullptr, KV_SB_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (view == MAP_FAILED) {
            throw std::runtime_error("cannot map " + name);
        }
        view_ = static_cast<std::uint8_t*>(view);
        memory.setU32(0x3304, 0x19980005);
        memory.setU32(0x3308, 0xFADE0007);
        word(KV_SB_OFFSET_OWNER).store(claim_);
        thread_ = std::thread(&FakeBridge::serve, this);
    }
    ~FakeBridge() {
        // The thread works through view_, so it must be joined before the unmapping.
        stop();
        ::munmap(view_, KV_SB_SIZE);
    }

    // Killed: stops beating and answering, keeps its claim.
    void stop() {
        // Makes a second call harmless, as when the destructor follows a test's own stop(). Do not
        // call it with the mutex held: the thread takes that mutex on each pass, and the join
        // could wait forever.
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
    }

    std::atomic_ref<std::uint32_t> word(std::size_t offset) {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(view_ + offset));
    }

    const std::set<std::string> windows;
    std::atomic<Mode> mode{Mode::Answer};
    std::atomic<std::int32_t> openResult{0};

    std::mutex mutex; // guards everything below while the bridge runs
    fakefs::SimulatorMemory memory;
    std::vector<std::string> lookups;  // window classes looked for
    std::vector<std::string> messages; // "message-name atom-name lParam timeout"
    std::vector<std::string> openings; // "name config"
    std::vector<CameraCall> cameraCalls;
    std::vector<std::string> faults;

    // `done` runs with the mutex held: it may read the guarded lists but must not lock the mutex
    // again. It is tried at once, after each pass and at the timeout, whose last outcome is
    // returned.
    template <typename Predicate>
    bool waitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        return changed_.wait_for(lock, timeout, [&] { return done(); });
    }

private:
    std::string text(std::size_t offset, std::size_t size) {
        const char* p = reinterpret_cast<const char*>(view_ + offset);
        const void* end = std::memchr(p, 0, size);
        if (end == nullptr) {
            faults.push_back("unterminated text");
            return {};
        }
        return std::string(p, static_cast<const char*>(end));
    }

    void serve() {
        // Camera entries published before this load are not recorded.
        std::uint32_t nextCamera = word(KV_SB_CAMERA_HEAD).load();
        while (!stop_) {
            word(KV_SB_OFFSET_BEAT).fetch_add(1);
            {
                std::lock_guard lock(mutex);
                serveFsuipc();
                serveOpening();
                serveCamera(nextCamera);
            }
            changed_.notify_all();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void serveFsuipc() {
        // The acquire makes the command, texts and area read below those the client wrote before
        // raising this word.
        const std::uint32_t request = word(KV_SB_FS_REQUEST).load(std::memory_order_acquire);
        if (request == word(KV_SB_FS_ANSWER).load() || mode == Mode::Silent) {
            return;
        }
        const std::uint32_t command = word(KV_SB_FS_COMMAND).load();
        std::uint32_t found = 0;
        if (command == KV_SB_FS_FIND) {
            const std::string windowClass = text(KV_SB_FS_TEXT, KV_SB_FS_TEXT_SIZE);
            lookups.push_back(windowClass);
            found = windows.count(windowClass);
        } else if (command == KV_SB_FS_SEND) {
            messages.push_back(text(KV_SB_FS_TEXT, KV_SB_FS_TEXT_SIZE) + " " +
                               text(KV_SB_FS_ATOM, KV_SB_FS_TEXT_SIZE) + " " +
                               std::to_string(word(KV_SB_FS_LPARAM).load()) + " " +
                               std::to_string(word(KV_SB_FS_TIMEOUT).load()));
            // The message is logged in either case, but with the window gone the area stays
            // unserved. After a malformed area, `found` stays 0, though records ahead of the bad
            // one have already been applied.
            if (mode == Mode::WindowGone) {
                word(KV_SB_FS_ERROR).store(1400); // an invalid window
            } else if (memory.serve(view_ + KV_SB_FS_AREA, KV_SB_FS_AREA_SIZE)) {
                found = 1;
                word(KV_SB_FS_RESULT).store(1);
            } else {
                faults.push_back("malformed area");
            }
        } else {
            faults.push_back("unknown command " + std::to_string(command));
        }
        word(KV_SB_FS_FOUND).store(found);
        // Failures are answered too, so the client need not wait for its timeout.
        word(KV_SB_FS_ANSWER).store(request, std::memory_order_release);
    }

    void serveOpening() {
        const std::uint32_t request = word(KV_SB_OPEN_REQUEST).load(std::memory_order_acquire);
        if (request == word(KV_SB_OPEN_ANSWER).load() || mode == Mode::Silent) {
            return;
        }
        openings.push_back(text(KV_SB_OPEN_NAME, KV_SB_OPEN_NAME_SIZE) + " " +
                           std::to_string(word(KV_SB_OPEN_CONFIG).load()));
        // The cast keeps the bits: -1 travels as 0xFFFFFFFF.
        word(KV_SB_OPEN_RESULT).store(static_cast<std::uint32_t>(openResult.load()));
        word(KV_SB_OPEN_ANSWER).store(request, std::memory_order_release);
    }

    void serveCamera(std::uint32_t& next) {
        const std::uint32_t head = word(KV_SB_CAMERA_HEAD).load(std::memory_order_acquire);
        // The unsigned difference stays right when the counter wraps: head 2 and next 0xFFFFFFFE
        // give 4. A reader more than a ring behind jumps to the oldest entry still held; with 16
        // entries, head 40 and next 10 would move next to 24.
        if (head - next > KV_SB_CAMERA_ENTRIES) {
            next = head - KV_SB_CAMERA_ENTRIES;
        }
        for (; next != head; ++next) {
            const std::size_t entry = KV_SB_CAMERA_ENTRY(next);
            // A finished entry n carries 2n + 2, so entry 5 carries 12. Another number means the
            // slot is unfinished or reused; it is reported and skipped, not retried.
            if (word(entry + KV_SB_CAMERA_SEQUENCE).load(std::memory_order_acquire) !=
                2 * next + 2) {
                faults.push_back("camera entry " + std::to_string(next) + " incomplete");
                continue;
            }
            CameraCall call;
            call.token = word(entry + KV_SB_CAMERA_TOKEN).load();
            std::memcpy(call.values, view_ + entry + KV_SB_CAMERA_VALUES, sizeof(call.values));
            cameraCalls.push_back(call);
        }
    }

    std::uint32_t claim_;
    std::uint8_t* view_ = nullptr;
    std::atomic<bool> stop_{false};
    std::condition_variable changed_;
    std::thread thread_;
};

} // namespace fakebridge
