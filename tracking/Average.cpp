#include "tracking/Average.h"

Point2D32f TAverage::Add(Point2D32f p) {
    const auto length = static_cast<std::int32_t>(samples_.size());
    const std::int32_t window = window_;
    if (length < window) {
        // Filling, or the window was raised: append.
        position_ = length;
        samples_.push_back(p);
    } else if (length > window) {
        // The window was lowered: drop two old samples, keep the new one, one shorter.
        position_ = (position_ + 1) % length;
        const std::int32_t j = (position_ + 1) % length;
        const Point2D32f& a = samples_[static_cast<std::size_t>(position_)];
        const Point2D32f& b = samples_[static_cast<std::size_t>(j)];
        sumX_ -= a.x;
        sumY_ -= a.y;
        sumX_ -= b.x;
        sumY_ -= b.y;
        samples_.erase(samples_.begin() + j);
        // Removing sample 0 moved the last sample down one place; position stays unchanged
        // (one past the end until the next Add takes it modulo the new length).
        const std::int32_t at = position_ == length - 1 ? position_ - 1 : position_;
        samples_[static_cast<std::size_t>(at)] = p;
    } else {
        position_ = (position_ + 1) % length;
        Point2D32f& old = samples_[static_cast<std::size_t>(position_)];
        sumX_ -= old.x;
        sumY_ -= old.y;
        old = p;
    }
    sumX_ += p.x;
    sumY_ += p.y;
    const auto held = static_cast<float>(samples_.size());
    averageX_ = sumX_ / held;
    averageY_ = sumY_ / held;
    return {averageX_, averageY_};
}
