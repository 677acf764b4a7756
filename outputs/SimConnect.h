#pragma once

// SimConnect.so, bound at run time: the library is not needed to start the application.
//
// It is looked for as "SimConnect.so" in the application's folder first, then by the dynamic
// linker's search (LD_LIBRARY_PATH, the system's library folders). A library is usable only
// with both entry points, "SimConnect_Open" and "SimConnect_CameraSetRelative6DOF"; one that
// lacks either is released again and counts as missing.
//
// Threads: loading and unloading on the user-interface thread; the calls from any thread
// (the camera call from the output worker, the opening from the connection timer). The entry
// points are atomic, and every call counts itself in and out, so unloading first clears the
// entry points, then waits until no call is in progress, and only then releases the
// library: no call can reach code that is gone.

#include "outputs/SimConnectApi.h"
#include "platform/DynamicLibrary.h"

#include <atomic>
#include <filesystem>
#include <optional>

inline constexpr const char* kSimConnectFileName = "SimConnect.so";

class SimConnectLibrary {
public:
    explicit SimConnectLibrary(std::filesystem::path applicationFolder);
    ~SimConnectLibrary(); // UnloadSimConnectLibrary
    SimConnectLibrary(const SimConnectLibrary&) = delete;
    SimConnectLibrary& operator=(const SimConnectLibrary&) = delete;

    // True when loaded (already, or now with both entry points).
    bool LoadSimConnectLibrary();
    // Releases the library, once no call into it is in progress.
    void UnloadSimConnectLibrary();
    bool SimConnectLoaded() const;

    // "SimConnect_Open"; nullopt when the library is not loaded.
    std::optional<SimConnectResult> Open(SimConnectHandle* connection, const char* name,
                                         void* window, std::uint32_t userEvent, void* eventHandle,
                                         std::uint32_t configIndex);
    // "SimConnect_CameraSetRelative6DOF"; nullopt when the library is not loaded. Does not
    // wait, lock or allocate.
    std::optional<SimConnectResult> cameraSetRelative6DOF(SimConnectHandle connection, float deltaX,
                                                          float deltaY, float deltaZ,
                                                          float pitchDeg, float bankDeg,
                                                          float headingDeg);

private:
    std::filesystem::path applicationFolder_;
    platform::DynamicLibrary library_; // user-interface thread only
    std::atomic<SimConnectOpenFunction> open_{nullptr};
    std::atomic<SimConnectCameraFunction> camera_{nullptr};
    std::atomic<int> callsInProgress_{0};
};
