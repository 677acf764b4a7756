#pragma once

// Draws the camera's view of the three LEDs: round spots slightly blurred by the optics,
// white-ish on a dark background, with a little sensor noise. Everything is computed with our
// own generator and formulas so that the same frame comes out byte for byte on every run.

#include "tools/mkdemo/DemoScene.h"

#include <cstdint>
#include <vector>

namespace kelvane::mkdemo {

// xorshift64* generator with a normal deviate of our own (the standard library's distributions
// differ between library implementations).
class NoiseSource {
public:
    explicit NoiseSource(std::uint64_t seed);
    std::uint64_t nextBits();
    // Mean 0, standard deviation 1, in steps of 1/4: a close approximation of a normal.
    double nextNormal();

private:
    std::uint64_t state_;
};

inline constexpr std::uint64_t kNoiseSeed = 0x4B454C56414E4501ULL;

inline constexpr double kBackgroundLevel = 16.0; // dark background, grey level
inline constexpr double kSpotLevel = 240.0;      // grey level of a spot's core
inline constexpr double kNoiseSigma = 2.0;       // sensor noise, grey levels
inline constexpr double kSpotRadiusPx = 2.0;     // radius of the LED's disc
inline constexpr double kBlurSigmaPx = 1.0;      // Gaussian blur of the optics

// Renders one frame of kWidth x kHeight pixels, RGB, 3 bytes per pixel, rows top to bottom.
// The noise is drawn from the source, so frames must be rendered in order.
void renderFrame(const FrameSpots& spots, NoiseSource& noise, std::vector<std::uint8_t>& rgb);

} // namespace kelvane::mkdemo
