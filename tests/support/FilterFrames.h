#pragma once

// Synthetic frames for the spot finder's tests and benchmarks: any layout, padded rows,
// Gaussian blobs at sub-pixel centres, noise, and junk in the bytes that carry no brightness.

#include "capture/filter/KelvaneSpots.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvane::test {

// The five brightness layouts, each with the first pixel format that uses it (the filter's
// own table, KelvaneSpots.h).
struct LayoutInfo {
    KelvaneLayout layout;
    int bytesPerPixel;
    int firstChannel;
    int channels;
    const char* name;
};

inline LayoutInfo layoutInfo(KelvaneLayout layout) {
    const KelvanePixelFormat& f = *kelvane_layout_format(layout);
    return {f.layout, f.bytesPerPixel, f.firstChannel, f.channels, f.format};
}

inline const LayoutInfo kLayouts[] = {
    layoutInfo(KELVANE_LAYOUT_GRAY8),         layoutInfo(KELVANE_LAYOUT_YUY2),
    layoutInfo(KELVANE_LAYOUT_RGB24),         layoutInfo(KELVANE_LAYOUT_RGB32_X_LAST),
    layoutInfo(KELVANE_LAYOUT_RGB32_X_FIRST),
};

class Frame {
public:
    // A black frame; rows padded by `paddingBytes`.
    Frame(KelvaneLayout layout, int width, int height, int paddingBytes = 0)
        : info_(layoutInfo(layout)), width_(width), height_(height),
          stride_(static_cast<std::ptrdiff_t>(width) * info_.bytesPerPixel + paddingBytes),
          bytes_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height), 0) {}

    // Grey pixels in RGB layouts (as a camera sees infrared LEDs).
    void setWhite(bool white) { white_ = white; }

    int width() const { return width_; }
    int height() const { return height_; }
    std::ptrdiff_t stride() const { return stride_; }
    KelvaneLayout layout() const { return info_.layout; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }

    // The brightness the filter sees: the luma byte, or the largest colour byte.
    std::uint32_t value(int x, int y) const {
        const std::uint8_t* p = pixel(x, y);
        std::uint32_t v = p[0];
        for (int c = 1; c < info_.channels; ++c) {
            v = std::max<std::uint32_t>(v, p[c]);
        }
        return v;
    }

    // Sets the brightness to v; in RGB layouts one channel (varying with the pixel) carries v
    // and the others less, so that the largest channel decides; white frames set all three.
    void setValue(int x, int y, std::uint8_t v) {
        std::uint8_t* p = pixel(x, y);
        if (info_.channels == 1 || white_) {
            for (int c = 0; c < info_.channels; ++c) {
                p[c] = v;
            }
            return;
        }
        const int top = (x + 2 * y) % 3;
        for (int c = 0; c < 3; ++c) {
            p[c] = c == top ? v : static_cast<std::uint8_t>(v / (2 + c));
        }
    }

    // Raises the brightness to at least v.
    void raise(int x, int y, std::uint8_t v) {
        if (value(x, y) < v) {
            setValue(x, y, v);
        }
    }

    // Dark noise of brightness 0..maxNoise everywhere, and random bytes where no brightness
    // is read (padding bytes, chroma, row padding).
    void fillNoise(std::mt19937& rng, std::uint8_t maxNoise) {
        std::uniform_int_distribution<int> any(0, 255);
        std::uniform_int_distribution<int> noise(0, maxNoise);
        for (std::uint8_t& b : bytes_) {
            b = static_cast<std::uint8_t>(any(rng));
        }
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                std::uint8_t* p = pixel(x, y);
                for (int c = 0; c < info_.channels; ++c) {
                    p[c] = static_cast<std::uint8_t>(noise(rng));
                }
            }
        }
    }

    // A Gaussian blob of the given peak centred at (cx, cy) in pixels from the top-left corner
    // (pixel centres at +0.5), drawn over what is there (maximum).
    void addGaussian(double cx, double cy, double sigma, double peak) {
        const int r = static_cast<int>(std::ceil(4 * sigma));
        for (int y = std::max(0, static_cast<int>(cy) - r);
             y <= std::min(height_ - 1, static_cast<int>(cy) + r); ++y) {
            for (int x = std::max(0, static_cast<int>(cx) - r);
                 x <= std::min(width_ - 1, static_cast<int>(cx) + r); ++x) {
                const double dx = x + 0.5 - cx;
                const double dy = y + 0.5 - cy;
                const double v = peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                raise(x, y, static_cast<std::uint8_t>(std::lround(std::min(v, 255.0))));
            }
        }
    }

private:
    const std::uint8_t* pixel(int x, int y) const {
        return bytes_.data() + stride_ * y + static_cast<std::ptrdiff_t>(x) * info_.bytesPerPixel +
               info_.firstChannel;
    }
    std::uint8_t* pixel(int x, int y) {
        return bytes_.data() + stride_ * y + static_cast<std::ptrdiff_t>(x) * info_.bytesPerPixel +
               info_.firstChannel;
    }

    LayoutInfo info_;
    int width_;
    int height_;
    std::ptrdiff_t stride_;
    std::vector<std::uint8_t> bytes_;
    bool white_ = false;
};

// The benchmark scene: a dark noisy background, four LED blobs and twenty one-pixel specks.
inline Frame makeLedScene(KelvaneLayout layout, int width, int height, unsigned seed = 7) {
    std::mt19937 rng(seed);
    Frame f(layout, width, height);
    f.setWhite(true);
    f.fillNoise(rng, 40);
    const double s = width / 320.0;
    f.addGaussian(80.3 * s, 60.6 * s, 2.0 * s, 250);
    f.addGaussian(240.7 * s, 62.2 * s, 2.0 * s, 245);
    f.addGaussian(160.5 * s, 150.1 * s, 2.2 * s, 240);
    f.addGaussian(100.2 * s, 190.8 * s, 1.8 * s, 235);
    std::uniform_int_distribution<int> px(0, width - 1);
    std::uniform_int_distribution<int> py(0, height - 1);
    for (int i = 0; i < 20; ++i) {
        f.raise(px(rng), py(rng), 230);
    }
    return f;
}

} // namespace kelvane::test
