#include "outputs/SimConnect_dm.h"

TdmSimConnect::TdmSimConnect(std::filesystem::path applicationFolder,
                             std::chrono::milliseconds timerPeriod)
    : library_(std::move(applicationFolder)), timerPeriod_(timerPeriod),
      timer_(&TdmSimConnect::timerLoop, this) {}

TdmSimConnect::~TdmSimConnect() {
    {
        std::lock_guard lock(timerMutex_);
        stopping_ = true;
    }
    timerWake_.notify_all();
    timer_.join();
    library_.UnloadSimConnectLibrary();
}

bool TdmSimConnect::available() {
    if (available_ < 0) {
        available_ = library_.LoadSimConnectLibrary() ? 1 : 0;
    }
    return available_ == 1;
}

void TdmSimConnect::EnableSimConnect() {
    enabled_ = true;
    if (library_.LoadSimConnectLibrary()) {
        setTimerEnabled(true);
    }
}

void TdmSimConnect::DisableSimConnect() {
    enabled_ = false;
    setTimerEnabled(false);
    // Waits for an opening in progress on the timer thread before the library goes.
    std::lock_guard connecting(connectMutex_);
    library_.UnloadSimConnectLibrary();
    // The connection went with the library that made it: a library loaded later must not be
    // handed a handle of the one before.
    connection_.store(nullptr);
}

void TdmSimConnect::TimerCnxTimer() {
    // The library writes the handle into a variable of this call; the output worker sees
    // only whole handles, and only successful openings replace the one it uses.
    bool opened = false;
    {
        std::lock_guard connecting(connectMutex_);
        SimConnectHandle handle = nullptr;
        const auto result = library_.Open(&handle, kApplicationName, nullptr, 0, nullptr, 0);
        if (result && *result >= 0) {
            connection_.store(handle);
            opened = true;
        }
    }
    if (opened) {
        setTimerEnabled(false);
    }
}

bool TdmSimConnect::timerEnabled() const {
    std::lock_guard lock(timerMutex_);
    return timerOn_;
}

void TdmSimConnect::setTimerEnabled(bool on) {
    {
        std::lock_guard lock(timerMutex_);
        if (on == timerOn_) {
            return; // enabling a running timer does not restart its period
        }
        timerOn_ = on;
        nextTick_ = std::chrono::steady_clock::now() + timerPeriod_;
    }
    timerWake_.notify_all();
}

void TdmSimConnect::timerLoop() {
    std::unique_lock lock(timerMutex_);
    for (;;) {
        if (stopping_) {
            return;
        }
        if (!timerOn_) {
            timerWake_.wait(lock);
            continue;
        }
        if (timerWake_.wait_until(lock, nextTick_) == std::cv_status::no_timeout || !timerOn_ ||
            stopping_ || std::chrono::steady_clock::now() < nextTick_) {
            continue; // woken early, switched or re-armed: look again
        }
        nextTick_ = std::chrono::steady_clock::now() + timerPeriod_;
        lock.unlock();
        TimerCnxTimer(); // without the lock: the opening may take its time
        lock.lock();
    }
}
