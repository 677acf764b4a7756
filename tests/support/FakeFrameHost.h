#pragma once

// A frame routine owner for tests and benchmarks: the video state, capture size and tray
// state are plain fields; tracking statuses and frame notices are recorded. The tick count
// is `tick`, advanced by `tickStep` on every read.

#include "tracking/FramePipeline.h"

#include <cstdint>
#include <vector>

class FakeFrameHost final : public FrameHost {
public:
    bool running = true;
    bool tray = false;
    int width = 320;
    int height = 240;
    std::uint32_t tick = 5000;
    std::uint32_t tickStep = 0;
    bool recordStatuses = true;
    std::vector<std::uint8_t> statuses;
    int notices = 0;

    bool videoRunning() override { return running; }
    int videoWidth() override { return width; }
    int videoHeight() override { return height; }
    bool trayIconShown() override { return tray; }
    void setTrackingStatus(std::uint8_t status) override {
        if (recordStatuses) {
            statuses.push_back(status);
        }
    }
    void postFrameNotice() override { ++notices; }
    std::uint32_t tickCount() override { return tick += tickStep; }
};
