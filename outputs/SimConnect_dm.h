#pragma once

// TdmSimConnect: the SimConnect connection module, one per application, created before the
// main window. It owns SimConnect.so (SimConnectLibrary), the connection handle and the
// connection timer TimerCnx, which tries to open a connection once per second while the
// output is enabled and stops at the first success.
//
// TimerCnx runs on a thread of its own, so that an opening that takes long never holds up
// the user-interface thread; its ticks call TimerCnxTimer. Everything else runs on the
// user-interface thread, except connection(), which the output worker reads.
//
// A connection that breaks (the simulator ended) is not noticed; enabling again starts a new
// attempt, whose success replaces the handle. Nothing here closes a connection; unloading the
// library abandons it.

#include "outputs/SimConnect.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

class TdmSimConnect {
public:
    static constexpr const char* kApplicationName = "Set Data";
    static constexpr std::chrono::milliseconds kTimerCnxPeriod{1000};

    // SimConnect.so is looked for in applicationFolder first. timerPeriod: the connection
    // timer's period (tests give a long one and tick by hand).
    explicit TdmSimConnect(std::filesystem::path applicationFolder,
                           std::chrono::milliseconds timerPeriod = kTimerCnxPeriod);
    ~TdmSimConnect(); // DataModuleDestroy: stops the timer, unloads the library
    TdmSimConnect(const TdmSimConnect&) = delete;
    TdmSimConnect& operator=(const TdmSimConnect&) = delete;

    // The start-up check (first call): loads SimConnect.so, which then stays loaded, and
    // tells whether the output can be used at all. Later calls repeat the first answer.
    // Without the library the window disables cbSimConnectOutput and switches the output
    // off in the profile; nothing is reported.
    bool available();

    // The connect request: stores the enabled flag; if the library loads, enables TimerCnx
    // (its first tick one period later).
    void EnableSimConnect();
    // The disconnect request: disables TimerCnx, then unloads the library; the connection is
    // abandoned with it (the handle becomes null).
    void DisableSimConnect();

    // One tick of TimerCnx: opens a connection named "Set Data" (no window, user event 0, no
    // event handle, configuration index 0); a result that is not negative stores the new
    // handle and disables TimerCnx.
    void TimerCnxTimer();

    bool enabled() const { return enabled_; }
    bool timerEnabled() const;
    // The handle of the last connection opened; null until one has been opened.
    SimConnectHandle connection() const { return connection_.load(); }
    SimConnectLibrary& library() { return library_; }

private:
    void timerLoop();
    void setTimerEnabled(bool on);

    SimConnectLibrary library_;
    const std::chrono::milliseconds timerPeriod_;
    bool enabled_ = false; // the last connect or disconnect request
    int available_ = -1;   // answer of the start-up check; -1 before it
    std::atomic<SimConnectHandle> connection_{nullptr};
    // Held by an opening and by the unloading, so that an opening that ends after the
    // library went cannot leave its handle behind.
    std::mutex connectMutex_;

    mutable std::mutex timerMutex_; // guards the timer's fields below
    std::condition_variable timerWake_;
    bool timerOn_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point nextTick_;
    std::thread timer_;
};
