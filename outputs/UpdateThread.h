#pragma once

// TUpdateThread, the output worker: one output pass per "UpdateOutput" signal, and one at
// least every 100 ms when no signal comes, so outputs keep being refreshed without frames.
// The worker keeps the schedule of "UpdateOutput": the reference clock hands it the due times
// of the samples and the worker sleeps to each one itself, so a sample costs one wake-up.

#include "capture/AdviseSchedule.h"
#include "platform/Priority.h"
#include "tracking/LatencyStats.h"
#include "tracking/OutputSamples.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {
class Event;
}

inline constexpr unsigned kUpdateOutputWaitMs = 100;

class TUpdateThread {
public:
    // Starts the thread suspended at the highest priority allowed; no pass runs before
    // resume(). `pass` is the output pass (SendOutputs); it runs on this thread only.
    TUpdateThread(platform::Event& updateOutput, std::function<void()> pass);
    // Stops the thread (see Terminate).
    ~TUpdateThread();
    TUpdateThread(const TUpdateThread&) = delete;
    TUpdateThread& operator=(const TUpdateThread&) = delete;

    // Lets the suspended thread start its passes. Later calls do nothing.
    void resume();
    // Asks the thread to stop and waits for it: a pass that is running is finished, no new
    // one starts. Safe to call more than once and on a thread that was never resumed.
    void terminate();

    platform::ThreadPriority priority() const { return priority_; }

    // Measures, after each pass, the capture-to-block latency of the runs in `samples`
    // (see LatencyStats). Call before resume(); both outlive the thread.
    void measureLatency(const OutputSamples& samples, LatencyStats& latency);
    // How late the passes for scheduled samples ran, the last second.
    const platform::RollingPercentiles& adviseLateness() const { return schedule_.lateness(); }

private:
    void run();

    platform::Event& updateOutput_;
    AdviseSchedule schedule_; // of updateOutput_; this thread waits on it
    std::function<void()> pass_;
    const OutputSamples* measuredSamples_ = nullptr; // set before Resume
    LatencyStats* latency_ = nullptr;

    std::mutex mutex_; // guards the three flags below
    std::condition_variable changed_;
    bool resumed_ = false;
    bool stopRequested_ = false;
    pid_t threadId_ = 0; // set by the thread as it starts

    platform::ThreadPriority priority_ = platform::ThreadPriority::Unchanged;
    std::thread thread_;
};
