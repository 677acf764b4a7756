/*
 * Turns the numbers of one frame notice into texts, colours and image states for the status
 * display. refresh builds a new RefreshView on each call, using the small formatting functions for
 * its texts. The point images also depend on lastPointCount_ and lastMethod_, which refresh
 * compares with the new input and then updates, so calls must follow the order of the frames.
 */
#include "ui/StatusRefresh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace ui {

namespace {

// snprintf returns the length the full text would have had, or a negative number on failure.
// Clamping keeps the copy inside the buffer: 80 gives the first 63 characters, -1 an empty string.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    return std::string(buffer, static_cast<std::size_t>(std::clamp(n, 0, 63)));
}

// Nearest integer, ties to even (the rounding of the rest of the pipeline).
int rounded(float value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    // The clamp keeps the result within the range of int. In the default rounding mode 2.5 gives 2
    // and 3.5 gives 4.
    return static_cast<int>(std::lrint(std::clamp(value, -1e9f, 1e9f)));
}

} // namespace

std::string imagePointText(int index, Point2D32f point) {
    return format("%d: (%4d, %4d)", index, rounded(point.x), rounded(point.y));
}

// The precision pads with zeros, so 7 becomes "007".
std::string frameRateText(std::int32_t framesPerSecond) {
    return format("%.3d", framesPerSecond);
}

std::string jitterText(std::int32_t jitterPerSecond) {
    return format("%.2d", jitterPerSecond);
}

std::optional<Rgb> colourOf(StatusColour colour) {
    switch (colour) {
    case StatusColour::Yellow:
        return Rgb{255, 255, 0};
    case StatusColour::Aqua:
        return Rgb{0, 255, 255};
    case StatusColour::LightGreen:
        return Rgb{103, 244, 100};
    case StatusColour::LightRed:
        return Rgb{252, 114, 114};
    case StatusColour::ButtonFace:
        break;
    }
    return std::nullopt;
}

RefreshView StatusRefresh::refresh(const RefreshInput& in) {
    RefreshView view;
    for (int i = 0; i < 4; ++i) {
        view.imagePointTexts[i] = imagePointText(i, in.imagePoints[i]);
    }

    constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
    for (int a = 0; a < kAxisCount; ++a) {
        // A scale of zero is replaced by 1 to avoid dividing by zero. An axis value of 0.5 with
        // scale 2 gives 0.25 radians, shown as "14.32".
        const float scale = in.curveScale[a] != 0 ? in.curveScale[a] : 1.0f;
        const double degrees = static_cast<double>(in.axisValue[a] / scale) * kDegreesPerRadian;
        view.poseTexts[a] = format("%.2f", degrees);
        view.smoothingTexts[a] = format("%.1f", static_cast<double>(in.smoothingWeight[a]));
        const std::string& key = in.pressedKeyNames[a];
        view.keyOutputText += key.substr(0, std::min(key.size(), kKeyNameChars));
    }

    const float product = in.modesProduct;
    view.multiplierText = format("%.1f", static_cast<double>(product));
    // The colour follows the exact product, not the rounded text: 0.99 reads "1.0" but is Aqua,
    // while 1.03 reads "1.0" in the normal colour.
    view.multiplierColour = product > 1.05f    ? StatusColour::Yellow
                            : product < 0.999f ? StatusColour::Aqua
                                               : StatusColour::ButtonFace;

    view.stableEnabled = in.stableActive;
    view.rawEnabled = in.rawActive;
    view.centerEnabled = in.centringCountdown > 0;

    if (in.framesPerSecond >= 0) {
        view.fpsText = frameRateText(in.framesPerSecond);
        view.fpsColour =
            in.framesPerSecond > 24 ? StatusColour::LightGreen : StatusColour::LightRed;
    }
    if (in.jitterPerSecond >= 0) {
        view.jitterText = jitterText(in.jitterPerSecond);
        view.jitterColour =
            in.jitterPerSecond < 10 ? StatusColour::LightGreen : StatusColour::LightRed;
    }

    // lastMethod_ starts empty and so differs from any method, which makes the first refresh set
    // the images.
    if (in.pointCount != lastPointCount_ || lastMethod_ != in.trackingMethod) {
        const int count = std::clamp(in.pointCount, 0, kPointImageCount);
        const PointImage shown = in.pointCount == requiredPointCount(in.trackingMethod)
                                     ? PointImage::Green
                                     : PointImage::Red;
        for (int i = 0; i < count; ++i) {
            view.pointImages[i] = shown;
        }
        // Images of points no longer seen turn grey. A previous count above five greys all
        // five images beyond the new count (only five images exist).
        const int previous = std::clamp(lastPointCount_, 0, kPointImageCount);
        // Going from 4 points to 3 colours images 0 to 2, greys image 3 and leaves image 4 without
        // a value.
        for (int i = count; i < previous; ++i) {
            view.pointImages[i] = PointImage::Grey;
        }
        // Stored unclamped and only after the loop above, which still needs the previous count.
        lastPointCount_ = in.pointCount;
        lastMethod_ = in.trackingMethod;
    }
    view.pointWarningVisible = in.pointCount > 4;
    return view;
}

// Leaves the remembered count alone; captureStarted resets it, so points seen after a restart
// count as a change and replace the grey images.
std::array<PointImage, kPointImageCount> StatusRefresh::captureStopped() {
    std::array<PointImage, kPointImageCount> images{};
    images.fill(PointImage::Grey);
    return images;
}

} // namespace ui
