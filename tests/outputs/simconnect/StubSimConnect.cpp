#include "tests/outputs/simconnect/StubSimConnect.h"

#include "outputs/SimConnectApi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex mutex; // guards the state below: calls come from the worker and the timer thread
std::vector<StubSimConnectCall> calls;
std::int32_t openResult = 0;
void* openHandle = reinterpret_cast<void*>(0x5EC0);

void record(const StubSimConnectCall& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) SimConnectResult
SimConnect_Open(SimConnectHandle* connection, const char* name, void* window, uint32_t userEvent,
                void* eventHandle, uint32_t configIndex) {
    StubSimConnectCall call;
    call.kind = StubSimConnectCall::Open;
    call.connectionGiven = connection != nullptr;
    // Copies at most 31 characters; the array starts zeroed, so a longer name is cut but stays
    // terminated.
    std::strncpy(call.name, name != nullptr ? name : "", sizeof(call.name) - 1);
    call.window = window;
    call.userEvent = userEvent;
    call.eventHandle = eventHandle;
    call.configIndex = configIndex;
    record(call);
    // Must come after record(), which locks the same non-recursive mutex and has released it by
    // now.
    std::lock_guard lock(mutex);
    // A negative result counts as failure and leaves the caller's handle untouched.
    if (openResult >= 0 && connection != nullptr) {
        *connection = openHandle;
    }
    return openResult;
}

#ifndef STUB_WITHOUT_CAMERA
__attribute__((visibility("default"))) SimConnectResult
SimConnect_CameraSetRelative6DOF(SimConnectHandle connection, float deltaX, float deltaY,
                                 float deltaZ, float pitchDeg, float bankDeg, float headingDeg) {
    StubSimConnectCall call;
    call.kind = StubSimConnectCall::Camera;
    call.connection = connection;
    // Keeps the argument order, so values[4] is bank and values[5] is heading.
    const float values[6] = {deltaX, deltaY, deltaZ, pitchDeg, bankDeg, headingDeg};
    std::memcpy(call.values, values, sizeof(values));
    record(call);
    return connection != nullptr ? 0 : static_cast<SimConnectResult>(0x80004005u);
}
#endif

__attribute__((visibility("default"))) int StubSimConnect_Take(StubSimConnectCall* out, int max) {
    std::lock_guard lock(mutex);
    // With five calls waiting and max 2, the two oldest are handed over and three stay for the
    // next take.
    const int n = std::min(max, static_cast<int>(calls.size()));
    std::copy(calls.begin(), calls.begin() + n, out);
    calls.erase(calls.begin(), calls.begin() + n);
    return n;
}

__attribute__((visibility("default"))) void StubSimConnect_Answer(std::int32_t result,
                                                                  void* handle) {
    std::lock_guard lock(mutex);
    openResult = result;
    openHandle = handle;
}
}
