#pragma once

// A stand-in SimConnect.so built by the tests: it records every call with its arguments and
// answers SimConnect_Open as told. The test reaches the recording through the same library
// (dlopen of the same file gives the same instance).

#include <cstdint>

struct StubSimConnectCall {
    enum Kind : std::int32_t { Open = 1, Camera = 2 };
    std::int32_t kind = 0;
    // SimConnect_Open
    bool connectionGiven = false; // a place for the handle was passed
    char name[32] = {};
    void* window = nullptr;
    std::uint32_t userEvent = 0;
    void* eventHandle = nullptr;
    std::uint32_t configIndex = 0;
    // SimConnect_CameraSetRelative6DOF
    void* connection = nullptr;
    float values[6] = {};
};

extern "C" {
// Moves up to `max` recorded calls into `out`; returns how many.
using StubSimConnectTakeFunction = int (*)(StubSimConnectCall* out, int max);
// What SimConnect_Open answers from now on, and the handle it gives on success.
using StubSimConnectAnswerFunction = void (*)(std::int32_t result, void* handle);
}

inline constexpr const char* kStubTake = "StubSimConnect_Take";
inline constexpr const char* kStubAnswer = "StubSimConnect_Answer";
