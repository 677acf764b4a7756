#include "tools/mkdemo/SpotRenderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace kelvane::mkdemo {

NoiseSource::NoiseSource(std::uint64_t seed) : state_(seed != 0 ? seed : 1) {}

std::uint64_t NoiseSource::nextBits() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
}

double NoiseSource::nextNormal() {
    // A centred binomial: the count of set bits among 64 random ones has mean 32 and standard
    // deviation 4. Integer arithmetic only, so it is the same on every machine and library.
    return (std::popcount(nextBits()) - 32) / 4.0;
}

namespace {

// Samples per pixel along each axis when integrating a spot over the pixel's area.
constexpr int kSubsamples = 4;
// Pixels around a spot centre that receive light (the profile is below 1e-4 beyond).
constexpr int kReachPx = 6;

// A disc of kSpotRadiusPx blurred by a Gaussian, as a function of the distance to its centre:
// the radial profile of the blurred edge. Symmetric about the centre, so the spot's centroid is
// its true centre.
double spotProfile(double distancePx) {
    return 0.5 * std::erfc((distancePx - kSpotRadiusPx) / (std::numbers::sqrt2 * kBlurSigmaPx));
}

} // namespace

void renderFrame(const FrameSpots& spots, NoiseSource& noise, std::vector<std::uint8_t>& rgb) {
    std::vector<double> light(static_cast<std::size_t>(kWidth) * kHeight, 0.0);
    for (const Spot& spot : spots) {
        const int cx = static_cast<int>(std::lround(spot.x));
        const int cy = static_cast<int>(std::lround(spot.y));
        for (int py = std::max(0, cy - kReachPx); py <= std::min(kHeight - 1, cy + kReachPx);
             ++py) {
            for (int px = std::max(0, cx - kReachPx); px <= std::min(kWidth - 1, cx + kReachPx);
                 ++px) {
                double sum = 0;
                for (int sy = 0; sy < kSubsamples; ++sy) {
                    for (int sx = 0; sx < kSubsamples; ++sx) {
                        // Pixel px covers [px - 0.5, px + 0.5).
                        const double x = px - 0.5 + (sx + 0.5) / kSubsamples;
                        const double y = py - 0.5 + (sy + 0.5) / kSubsamples;
                        sum += spotProfile(std::hypot(x - spot.x, y - spot.y));
                    }
                }
                light[static_cast<std::size_t>(py) * kWidth + px] +=
                    sum / (kSubsamples * kSubsamples);
            }
        }
    }
    rgb.resize(light.size() * 3);
    for (std::size_t i = 0; i < light.size(); ++i) {
        const double cover = std::min(light[i], 1.0);
        const double level = kBackgroundLevel + (kSpotLevel - kBackgroundLevel) * cover +
                             kNoiseSigma * noise.nextNormal();
        const auto grey = static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L));
        rgb[3 * i] = grey;
        rgb[3 * i + 1] = grey;
        rgb[3 * i + 2] = grey;
    }
}

} // namespace kelvane::mkdemo
