#pragma once

// A fake FSUIPC of the tests' own: a simulator memory that serves request areas (reads
// answered from it, writes stored into it and logged), and an in-process transport in front
// of it that plays the system's part (server windows, registered message, atoms, the
// mapping) and checks every message the client sends. The record parser here is the tests'
// own, independent of the client's.

#include "platform/FsuipcTransport.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace fakefs {

using Bytes = std::vector<std::uint8_t>;

inline void appendU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Builders for the bytes the tests expect, written from the record layout.
inline Bytes readRecord(std::uint32_t offset, std::uint32_t size, std::uint32_t destination) {
    Bytes out;
    appendU32(out, 1);
    appendU32(out, offset);
    appendU32(out, size);
    appendU32(out, destination);
    out.resize(out.size() + size, 0);
    return out;
}
inline Bytes writeRecord(std::uint32_t offset, const Bytes& data) {
    Bytes out;
    appendU32(out, 2);
    appendU32(out, offset);
    appendU32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
inline Bytes le32(std::uint32_t v) {
    Bytes out;
    appendU32(out, v);
    return out;
}
inline Bytes le16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
inline const Bytes kEnd = le32(0);

// The simulator's side: 64 KB of offsets.
class SimulatorMemory {
public:
    struct Write {
        std::uint32_t offset;
        Bytes data;
        bool operator==(const Write&) const = default;
    };

    void setU32(std::uint32_t offset, std::uint32_t value) {
        std::memcpy(memory_.data() + offset, &value, sizeof(value));
    }
    std::uint32_t u32(std::uint32_t offset) const {
        std::uint32_t v = 0;
        std::memcpy(&v, memory_.data() + offset, sizeof(v));
        return v;
    }

    // Serves one request area: copies the queue (up to and with its end marker) into
    // requests(), answers each read from memory and applies each write. False when the area
    // holds something other than well-formed records ending in the marker.
    bool serve(std::uint8_t* area, std::size_t size) {
        std::size_t at = 0;
        Bytes request;
        for (;;) {
            if (at + 4 > size) {
                return false;
            }
            std::uint32_t type = 0;
            std::memcpy(&type, area + at, 4);
            if (type == 0) {
                request.insert(request.end(), area, area + at + 4);
                break;
            }
            if (at + 12 > size) {
                return false;
            }
            std::uint32_t offset = 0;
            std::uint32_t n = 0;
            std::memcpy(&offset, area + at + 4, 4);
            std::memcpy(&n, area + at + 8, 4);
            const std::size_t header = type == 1 ? 16 : 12;
            if ((type != 1 && type != 2) || at + header + n > size || offset + n > memory_.size()) {
                return false;
            }
            if (type == 1) {
                std::memcpy(area + at + header, memory_.data() + offset, n);
            } else {
                // 0x330A takes the client's version, yet reads back as the 0xFADE tag.
                if (offset != 0x330A) {
                    std::memcpy(memory_.data() + offset, area + at + header, n);
                }
                writes.push_back({offset, Bytes(area + at + header, area + at + header + n)});
            }
            at += header + n;
        }
        // The request as the client sent it: read answers zeroed again.
        requests.push_back(std::move(request));
        zeroAnswers(requests.back());
        return true;
    }

    std::vector<Bytes> requests; // each queue as sent, answers zeroed
    std::vector<Write> writes;   // every write, in order

private:
    static void zeroAnswers(Bytes& request) {
        std::size_t at = 0;
        while (at + 4 <= request.size()) {
            std::uint32_t type = 0;
            std::memcpy(&type, request.data() + at, 4);
            if (type == 0) {
                return;
            }
            std::uint32_t n = 0;
            std::memcpy(&n, request.data() + at + 8, 4);
            const std::size_t header = type == 1 ? 16 : 12;
            if (type == 1) {
                std::memset(request.data() + at + header, 0, n);
            }
            at += header + n;
        }
    }

    std::array<std::uint8_t, 0x10000> memory_{};
};

// The in-process transport. Thread-safe towards the test: the client's thread calls the
// transport, the test inspects and steers it under the same lock.
class FakeTransport final : public platform::FsuipcTransport {
public:
    static constexpr std::uint32_t kProcessId = 0x1A2B;
    static constexpr std::uint32_t kMessage = 0xC123;
    static constexpr std::uint16_t kAtom = 0xC042;
    static constexpr const char* kAreaName = "FsasmLib:IPC:1A2B:1";

    // What the test steers.
    struct Script {
        std::set<std::string> windows{platform::fsuipc::kWindowClass};
        bool registerFails = false;
        bool atomFails = false;
        MappingResult mapping = MappingResult::Created;
        bool viewFails = false;
        std::uint32_t answer = 1;
        int failingSends = 0;   // this many sends fail before they succeed again
        bool sendsFail = false; // every send fails
        int failureError = 0;   // errno given with a failed send
        bool holdSends = false; // a send waits until released or cancelled
        // Called under the lock before each served message (messages served so far), and
        // after it with the area as the server left it.
        std::function<void(SimulatorMemory&, int)> beforeServe;
        std::function<void(std::span<std::byte>)> afterServe;
        std::string refusal; // what refusal() reports
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    Script script;
    SimulatorMemory memory;

    // What the client did.
    std::vector<std::string> windowLookups;
    std::vector<unsigned> sleeps;
    std::vector<unsigned> sendTimeouts;
    std::vector<std::string> faults; // anything the client did wrong
    int served = 0;
    int sends = 0;
    bool windowKept = false;
    int atomReferences = 0;
    bool mappingExists = false;
    bool viewMapped = false;
    bool cancelled = false;

    // Waits until `served` reaches n (or a send is held); false after 30 s.
    bool waitServed(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return served >= n; });
    }
    bool waitSends(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return sends >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        script.holdSends = false;
        changed.notify_all();
    }

    bool findWindow(const char* windowClass) override {
        std::lock_guard lock(mutex);
        windowLookups.emplace_back(windowClass);
        windowKept = script.windows.count(windowClass) > 0;
        return windowKept;
    }
    void forgetWindow() override {
        std::lock_guard lock(mutex);
        windowKept = false;
    }
    std::uint32_t registerMessage(const char* name) override {
        std::lock_guard lock(mutex);
        if (std::string(name) != platform::fsuipc::kMessageName) {
            faults.push_back(std::string("registered message ") + name);
        }
        return script.registerFails ? 0 : kMessage;
    }
    std::uint16_t addAtom(const char* name) override {
        std::lock_guard lock(mutex);
        if (std::string(name) != kAreaName) {
            faults.push_back(std::string("atom ") + name);
        }
        if (script.atomFails) {
            return 0;
        }
        ++atomReferences;
        return kAtom;
    }
    void deleteAtom(std::uint16_t atom) override {
        std::lock_guard lock(mutex);
        if (atom != kAtom || atomReferences == 0) {
            faults.push_back("deleted an atom it does not hold");
            return;
        }
        --atomReferences;
    }
    MappingResult createMapping(const char* name, std::size_t size) override {
        std::lock_guard lock(mutex);
        if (std::string(name) != kAreaName || size != 0x8000) {
            faults.push_back("mapping " + std::string(name) + " of " + std::to_string(size));
        }
        mappingExists = script.mapping == MappingResult::Created;
        if (mappingExists) {
            area_.assign(size, std::byte{0xCD}); // not zeroed: the client must not rely on it
        }
        return script.mapping;
    }
    std::span<std::byte> mapView() override {
        std::lock_guard lock(mutex);
        if (!mappingExists || script.viewFails) {
            return {};
        }
        viewMapped = true;
        return area_;
    }
    void unmapView() override {
        std::lock_guard lock(mutex);
        viewMapped = false;
    }
    void closeMapping() override {
        std::lock_guard lock(mutex);
        if (viewMapped) {
            faults.push_back("mapping closed while its view is mapped");
        }
        mappingExists = false;
    }
    SendResult sendMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                           unsigned timeoutMs) override {
        std::unique_lock lock(mutex);
        ++sends;
        sendTimeouts.push_back(timeoutMs);
        changed.notify_all();
        if (message != kMessage || wParam != kAtom || lParam != 0) {
            faults.push_back("message " + std::to_string(message) + " " + std::to_string(wParam) +
                             " " + std::to_string(lParam));
        }
        if (!windowKept || !viewMapped || atomReferences != 1) {
            faults.push_back("sent without an open link");
        }
        changed.wait(lock, [&] { return !script.holdSends || cancelled; });
        if (cancelled) {
            return {false, 0, ECANCELED};
        }
        if (script.sendsFail || script.failingSends > 0) {
            if (script.failingSends > 0) {
                --script.failingSends;
            }
            return {false, 0, script.failureError};
        }
        if (script.beforeServe) {
            script.beforeServe(memory, served);
        }
        if (!memory.serve(reinterpret_cast<std::uint8_t*>(area_.data()), area_.size())) {
            faults.push_back("malformed request area");
        }
        if (script.afterServe) {
            script.afterServe(area_);
        }
        ++served;
        changed.notify_all();
        return {true, script.answer, 0};
    }
    void sleepMs(unsigned ms) override {
        std::lock_guard lock(mutex);
        sleeps.push_back(ms); // recorded, not slept
    }
    std::uint32_t processId() const override { return kProcessId; }
    void cancel() override {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }

    std::string refusal() const override {
        std::lock_guard lock(mutex);
        return script.refusal;
    }

    // Each queue served so far, as sent (answers zeroed).
    std::vector<Bytes> requests() {
        std::lock_guard lock(mutex);
        return memory.requests;
    }

    // A healthy FS2004 behind FSUIPC.
    void serveFs2004() {
        std::lock_guard lock(mutex);
        memory.setU32(0x3304, 0x19980005);
        memory.setU32(0x3308, 0xFADE0007);
    }

private:
    std::vector<std::byte> area_;
};

} // namespace fakefs
