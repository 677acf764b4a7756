#pragma once

// A frame routine owner for tests and benchmarks: frame notices are counted; the tick count
// is `tick`, advanced by `tickStep` on every read.

#include "tracking/FramePipeline.h"

#include <cstdint>

class FakeFrameHost final : public FrameHost {
public:
    std::uint32_t tick = 5000;
    std::uint32_t tickStep = 0;
    int notices = 0;

    void postFrameNotice() override { ++notices; }
    std::uint32_t tickCount() override { return tick += tickStep; }
};
