/*
 * Resolves two functions of a shared library at run time, keeps them as atomic pointers and
 * forwards calls to them. Loading publishes the pointers only once both were found; unloading
 * clears them, waits for the call count to reach zero and closes the library. Forwarded calls may
 * overlap with unloading, but loading and unloading share library_ without a lock and must not
 * overlap each other.
 */
#include "outputs/SimConnect.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace {

// Counts a call in for its whole duration. Sequentially consistent with the unloader's
// clearing of the entry points: either the call is counted before the entry point is
// cleared (the unloader then waits for it) or it finds the entry point cleared.
class CallGuard {
public:
    explicit CallGuard(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
    ~CallGuard() { count_.fetch_sub(1); }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    std::atomic<int>& count_;
};

} // namespace

SimConnectLibrary::SimConnectLibrary(std::filesystem::path applicationFolder)
    : applicationFolder_(std::move(applicationFolder)) {}

SimConnectLibrary::~SimConnectLibrary() {
    UnloadSimConnectLibrary();
}

bool SimConnectLibrary::LoadSimConnectLibrary() {
    if (SimConnectLoaded()) {
        return true;
    }
    UnloadSimConnectLibrary();
    std::error_code ec;
    const std::filesystem::path local = applicationFolder_ / kSimConnectFileName;
    // An empty folder would leave a bare relative name, checked against the current directory, so
    // it is skipped. With ec, a failed check counts as false instead of throwing.
    if (!applicationFolder_.empty() && std::filesystem::exists(local, ec)) {
        library_ = platform::DynamicLibrary(local);
    }
    // Also reached when the local file exists but does not load. One that loads but lacks an entry
    // point gets no second search.
    if (!library_.isLoaded()) {
        library_ = platform::DynamicLibrary(kSimConnectFileName);
    }
    if (!library_.isLoaded()) {
        return false;
    }
    const auto open = library_.function<SimConnectOpenFunction>(KV_SIMCONNECT_OPEN);
    const auto camera = library_.function<SimConnectCameraFunction>(KV_SIMCONNECT_CAMERA);
    if (open == nullptr || camera == nullptr) {
        // No wait is needed: both pointers are still null, so no call is inside.
        library_.close();
        return false;
    }
    // camera_ is stored last because SimConnectLoaded tests it alone.
    open_.store(open);
    camera_.store(camera);
    return true;
}

void SimConnectLibrary::UnloadSimConnectLibrary() {
    open_.store(nullptr);
    camera_.store(nullptr);
    while (callsInProgress_.load() != 0) {
        // A camera call takes microseconds; an opening may take longer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    library_.close();
}

bool SimConnectLibrary::SimConnectLoaded() const {
    return camera_.load() != nullptr;
}

std::optional<SimConnectResult> SimConnectLibrary::Open(SimConnectHandle* connection,
                                                        const char* name, void* window,
                                                        std::uint32_t userEvent, void* eventHandle,
                                                        std::uint32_t configIndex) {
    // Must come before the pointer is read; otherwise the library could be closed between the read
    // and the count. The count drops only after the library's function has returned.
    const CallGuard guard(callsInProgress_);
    const SimConnectOpenFunction open = open_.load();
    if (open == nullptr) {
        return std::nullopt;
    }
    return open(connection, name, window, userEvent, eventHandle, configIndex);
}

std::optional<SimConnectResult>
SimConnectLibrary::cameraSetRelative6DOF(SimConnectHandle connection, float deltaX, float deltaY,
                                         float deltaZ, float pitchDeg, float bankDeg,
                                         float headingDeg) {
    const CallGuard guard(callsInProgress_);
    const SimConnectCameraFunction camera = camera_.load();
    if (camera == nullptr) {
        return std::nullopt;
    }
    return camera(connection, deltaX, deltaY, deltaZ, pitchDeg, bankDeg, headingDeg);
}
