#pragma once

// TAverage: the moving average of one image point over the last few frames.
//
// Threads: Add and the results belong to the frame routine (capture thread); SetWindow is
// called by the user-interface thread's handlers at any time, so the window is a relaxed
// atomic and takes effect at the next Add. The samples themselves are touched by Add only.

#include "platform/Relaxed.h"
#include "settings/Types.h"

#include <cstdint>

class TAverage {
public:
    static constexpr std::int32_t kDefaultWindow = 5;

    TAverage() = default;

    // window := n when n > 0; otherwise nothing changes. The samples held are not touched:
    // a smaller window sheds one sample per Add, a larger one fills one per Add.
    void SetWindow(std::int32_t n) {
        if (n > 0) {
            window_ = n;
        }
    }
    std::int32_t Window() const { return window_; }

    // Adds one sample and returns the new average. Allocates only while the array grows.
    Point2D32f Add(Point2D32f p);

    Point2D32f Average() const { return {averageX_, averageY_}; }
    std::int32_t count() const { return static_cast<std::int32_t>(samples_.size()); }
    std::int32_t position() const { return position_; }
    Point2D32f Sums() const { return {sumX_, sumY_}; }
    const TArrayOfPoint2D32f& samples() const { return samples_; }

private:
    // The running sums are updated incrementally in float32 and never recomputed.
    float sumX_ = 0;
    float sumY_ = 0;
    platform::Relaxed<std::int32_t> window_{kDefaultWindow};
    float averageX_ = 0;
    float averageY_ = 0;
    std::int32_t position_ = 0; // index of the most recently written sample
    TArrayOfPoint2D32f samples_;
};
