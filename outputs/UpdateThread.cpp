#include "outputs/UpdateThread.h"

#include "platform/Event.h"

#include <pthread.h>
#include <sys/prctl.h>

TUpdateThread::TUpdateThread(platform::Event& updateOutput, std::function<void()> pass)
    : updateOutput_(updateOutput), schedule_(updateOutput), pass_(std::move(pass)) {
    thread_ = std::thread([this] { run(); });
    // Nice values belong to a kernel thread id, which only the thread itself can tell.
    pid_t threadId = 0;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return threadId_ != 0; });
        threadId = threadId_;
    }
    priority_ = platform::raiseThreadPriority(thread_.native_handle(), threadId);
}

TUpdateThread::~TUpdateThread() {
    terminate();
}

void TUpdateThread::resume() {
    {
        std::lock_guard lock(mutex_);
        resumed_ = true;
    }
    changed_.notify_all();
}

void TUpdateThread::measureLatency(const OutputSamples& samples, LatencyStats& latency) {
    measuredSamples_ = &samples;
    latency_ = &latency;
}

void TUpdateThread::terminate() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
    schedule_.interrupt(); // cut the wait short
    updateOutput_.set();
    thread_.join();
}

void TUpdateThread::run() {
    // The kernel's default timer slack (50 us) would make every sample that late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    pthread_setname_np(pthread_self(), "UpdateThread");
    {
        std::unique_lock lock(mutex_);
        threadId_ = platform::currentThreadId();
        changed_.notify_all();
        changed_.wait(lock, [this] { return resumed_ || stopRequested_; });
    }
    for (;;) {
        // The result does not matter: a time-out runs a pass just as a signal does.
        schedule_.wait(kUpdateOutputWaitMs);
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                return;
            }
        }
        if (latency_ == nullptr) {
            pass_();
            continue;
        }
        const OutputSamples::PassStart start = measuredSamples_->beginPass();
        pass_();
        latency_->passDone(start.index, start.run, AdviseSchedule::monotonicNs());
    }
}
