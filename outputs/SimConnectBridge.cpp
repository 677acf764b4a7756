// SimConnect.so, Kelvane's own: the two calls of outputs/SimConnectApi.h carried through the
// simulator bridge's channel (client/SimBridge.h) to kelvane-simbridge.exe, which makes them
// on the real SimConnect.dll inside the simulator's Wine prefix.
//
// SimConnect_Open posts the opening and waits for the bridge's answer (it runs on the
// connection timer's thread); without a channel or a bridge, or without an answer in time, it
// fails like a missing simulator, and the timer tries again a second later. A successful
// opening's handle is its token in the channel. SimConnect_CameraSetRelative6DOF runs on the
// output worker: it writes one entry of the camera ring, rings the bridge (a write() of one
// byte that never blocks) and returns, without waiting, locking or allocating.

#include "client/SimBridge.h"
#include "outputs/SimConnectApi.h"
#include "platform/SimBridgeChannel.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Long enough for a bridge polling at its idle period and a simulator that takes its time
// to accept; shorter than two ticks of the connection timer.
constexpr auto kOpenWait = 1500ms;

struct Bridge {
    std::mutex openMutex; // openings, and the attaching they do
    platform::SimBridgeChannel channel;
    // Set once attached (never cleared while the library is loaded): the worker's view.
    std::atomic<platform::SimBridgeChannel*> attached{nullptr};
    std::uint32_t cameraHead = 0; // the worker's, taken from the channel when attaching
};

Bridge& bridge() {
    static Bridge instance;
    return instance;
}

platform::SimBridgeChannel* attach(Bridge& b) {
    if (b.attached.load() == nullptr && b.channel.attach()) {
        b.cameraHead = b.channel.word(KV_SB_CAMERA_HEAD).load(std::memory_order_relaxed);
        b.attached.store(&b.channel);
    }
    return b.attached.load();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) SimConnectResult
SimConnect_Open(SimConnectHandle* connection, const char* name, void* window, uint32_t userEvent,
                void* eventHandle, uint32_t configIndex) {
    // The bridge has no window, event or event handle to give the simulator; the stage passes
    // none.
    if (connection == nullptr || name == nullptr || window != nullptr || userEvent != 0 ||
        eventHandle != nullptr) {
        return KV_SB_E_FAIL;
    }
    Bridge& b = bridge();
    std::lock_guard lock(b.openMutex);
    platform::SimBridgeChannel* c = attach(b);
    if (c == nullptr || c->word(KV_SB_OFFSET_OWNER).load() == 0 ||
        !c->putText(KV_SB_OPEN_NAME, KV_SB_OPEN_NAME_SIZE, name)) {
        return KV_SB_E_FAIL;
    }
    // An opening that went unanswered (its bridge died) is replaced: a bridge answers the
    // latest one.
    std::uint32_t serial = c->word(KV_SB_OPEN_REQUEST).load(std::memory_order_relaxed) + 1;
    if (serial == 0) {
        serial = 1;
    }
    c->word(KV_SB_OPEN_CONFIG).store(configIndex, std::memory_order_relaxed);
    c->word(KV_SB_OPEN_REQUEST).store(serial, std::memory_order_release);
    c->ring();
    const std::atomic<bool> never{false};
    if (!c->waitFor(KV_SB_OPEN_ANSWER, serial, std::chrono::steady_clock::now() + kOpenWait,
                    never)) {
        return KV_SB_E_FAIL;
    }
    const auto result =
        static_cast<SimConnectResult>(c->word(KV_SB_OPEN_RESULT).load(std::memory_order_relaxed));
    if (result >= 0) {
        *connection = reinterpret_cast<SimConnectHandle>(static_cast<std::uintptr_t>(serial));
    }
    return result;
}

__attribute__((visibility("default"))) SimConnectResult
SimConnect_CameraSetRelative6DOF(SimConnectHandle connection, float deltaX, float deltaY,
                                 float deltaZ, float pitchDeg, float bankDeg, float headingDeg) {
    Bridge& b = bridge();
    platform::SimBridgeChannel* c = b.attached.load(std::memory_order_acquire);
    const auto token = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(connection));
    if (c == nullptr || token == 0) {
        return KV_SB_E_FAIL; // no connection was ever opened
    }
    const std::uint32_t n = b.cameraHead;
    const std::size_t entry = KV_SB_CAMERA_ENTRY(n);
    // The entry's odd sequence before its content: each content store is a release store,
    // which orders the sequence store before it (a fence would do the same, but
    // ThreadSanitizer does not take fences).
    c->word(entry + KV_SB_CAMERA_SEQUENCE).store(2 * n + 1, std::memory_order_relaxed);
    c->word(entry + KV_SB_CAMERA_TOKEN).store(token, std::memory_order_release);
    const float values[6] = {deltaX, deltaY, deltaZ, pitchDeg, bankDeg, headingDeg};
    for (int i = 0; i < 6; ++i) {
        c->word(entry + KV_SB_CAMERA_VALUES + 4 * static_cast<std::size_t>(i))
            .store(std::bit_cast<std::uint32_t>(values[i]), std::memory_order_release);
    }
    c->word(entry + KV_SB_CAMERA_SEQUENCE).store(2 * n + 2, std::memory_order_release);
    b.cameraHead = n + 1;
    c->word(KV_SB_CAMERA_HEAD).store(n + 1, std::memory_order_release);
    c->ring();
    return 0;
}

} // extern "C"
