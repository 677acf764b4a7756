// The spot finder: centres, half-pixel rounding, limits, formats, odd sizes, and every kernel
// agreeing exactly with an independent flood-fill reference on random frames.

#include "capture/filter/KelvaneSpots.h"
#include "tests/support/FilterFrames.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kelvane::test::Frame;
using kelvane::test::kLayouts;

// The finder comes from kelvane_spot_finder_new, so it must go back through
// kelvane_spot_finder_free, not through delete. unique_ptr skips the deleter for a null pointer,
// so a refused creation needs no special case here.
struct FinderDeleter {
    void operator()(KelvaneSpotFinder* f) const { kelvane_spot_finder_free(f); }
};
using FinderPtr = std::unique_ptr<KelvaneSpotFinder, FinderDeleter>;

// Every kernel the looping tests may run. A kernel missing from this list is compared with
// nothing, however well the rest of the tests pass.
constexpr KelvaneKernel kKernels[] = {KELVANE_KERNEL_SCALAR, KELVANE_KERNEL_SSE2,
                                      KELVANE_KERNEL_AVX2};

// Narrows kKernels to what this machine can run, so the same tests pass on a CPU without AVX2 by
// leaving that kernel out. An empty list would make every kernel loop pass without checking
// anything; the next test but one on availability rules that out for the scalar kernel.
std::vector<KelvaneKernel> availableKernels() {
    std::vector<KelvaneKernel> out;
    for (KelvaneKernel k : kKernels) {
        if (kelvane_kernel_available(k)) {
            out.push_back(k);
        }
    }
    return out;
}

// The common shape of find and referenceFind, so that expectSame can compare them field by field.
// The reference ORs its bits into flags, which therefore has to start at 0.
struct Result {
    std::vector<KelvaneSpot> spots;
    std::uint32_t flags = 0;
};

// Runs one kernel on one frame. The finder is made anew for each call and exactly as wide as the
// frame, so nothing can carry over from an earlier frame or kernel.
Result find(const Frame& f, KelvaneKernel kernel, std::uint8_t threshold,
            int capacity = KELVANE_MAX_SPOTS) {
    FinderPtr finder(kelvane_spot_finder_new(f.width()));
    Result r;
    // At least one element, so that data() points at real storage even for a capacity of 0. The
    // finder is still told the caller's own capacity.
    r.spots.resize(static_cast<std::size_t>(std::max(capacity, 1)));
    int n = kelvane_find_spots(finder.get(), kernel, f.layout(), f.data(), f.stride(), f.width(),
                               f.height(), threshold, r.spots.data(), capacity, &r.flags);
    // A negative count means the call was refused. The expectation records the failure but lets
    // the function go on, so the resize below clamps to 0: a -1 cast to size_t would ask for a
    // gigantic vector.
    EXPECT_GE(n, 0);
    r.spots.resize(static_cast<std::size_t>(std::max(n, 0)));
    return r;
}

// Independent reference: flood fill with 8-connectivity, the same weights, limits and rounding.
Result referenceFind(const Frame& f, std::uint8_t t, int capacity = KELVANE_MAX_SPOTS) {
    const int w = f.width();
    const int h = f.height();
    // One entry per pixel at y * w + x: -1 while unvisited, then the index of its region in
    // regions.
    std::vector<int> label(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), -1);
    struct Sums {
        std::uint64_t area = 0, sw = 0, swx = 0, swy = 0;
    };
    // Regions are numbered in the order a row-by-row scan meets their first pixel. The final sort
    // by index relies on this to give the spots from top to bottom.
    std::vector<Sums> regions;
    std::vector<int> stack;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The threshold itself counts as dark: a pixel belongs to a region only when its value
            // is above t.
            if (f.value(x, y) <= t || label[static_cast<std::size_t>(y * w + x)] >= 0) {
                continue;
            }
            const int id = static_cast<int>(regions.size());
            regions.emplace_back();
            // A pixel is labelled when it is pushed, not when it is popped. Otherwise several
            // neighbours could push the same pixel, and its weight would be summed more than once.
            stack.assign(1, y * w + x);
            label[static_cast<std::size_t>(y * w + x)] = id;
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                const int px = p % w;
                const int py = p / w;
                // At least 1, because only pixels above t are ever pushed. A region's sw is
                // therefore never 0 when the centre is divided by it.
                const std::uint64_t wt = f.value(px, py) - t;
                // The reference stays valid through the neighbour loops, since regions grows only
                // when a new seed is found.
                Sums& s = regions[static_cast<std::size_t>(id)];
                s.area += 1;
                s.sw += wt;
                s.swx += wt * static_cast<std::uint64_t>(px);
                s.swy += wt * static_cast<std::uint64_t>(py);
                // All eight neighbours, diagonals included. The pixel itself is visited too, at dx
                // = dy = 0, but already has its label and is passed over.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx;
                        const int ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
                            continue;
                        }
                        int& l = label[static_cast<std::size_t>(ny * w + nx)];
                        if (l < 0 && f.value(nx, ny) > t) {
                            l = id;
                            stack.push_back(ny * w + nx);
                        }
                    }
                }
            }
        }
    }
    Result r;
    // Counts every region, also those too small or too large to be spots. Past the limit the
    // result is empty and carries this flag alone.
    if (regions.size() > KELVANE_MAX_REGIONS) {
        r.flags = KELVANE_SPOTS_TOO_MANY_REGIONS;
        return r;
    }
    std::vector<int> candidates;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Sums& s = regions[i];
        // The upper limit is written as a product so that no division rounds it. In a 320 x 240
        // frame with divisor 32, a region may have up to 2400 pixels: 2400 * 32 = 76800 still
        // passes.
        if (s.area >= KELVANE_MIN_SPOT_AREA &&
            s.area * KELVANE_MAX_SPOT_AREA_DIVISOR <= static_cast<std::uint64_t>(w) * h) {
            candidates.push_back(static_cast<int>(i));
        }
    }
    // Heaviest first, to decide who stays under the cap. The sort is stable, so of two equal
    // weights at the cut the one met first in the scan is kept.
    std::vector<int> picked = candidates;
    std::stable_sort(picked.begin(), picked.end(), [&](int a, int b) {
        return regions[static_cast<std::size_t>(a)].sw > regions[static_cast<std::size_t>(b)].sw;
    });
    // The smallest of the caller's capacity, the fixed maximum and the number found. Twenty
    // candidates with the default capacity leave 16 and set the capped flag; exactly 16 leave the
    // flag clear.
    const std::size_t keep = std::min<std::size_t>(
        static_cast<std::size_t>(std::min<int>(capacity, KELVANE_MAX_SPOTS)), picked.size());
    if (picked.size() > keep) {
        r.flags |= KELVANE_SPOTS_CAPPED;
    }
    picked.resize(keep);
    // Choosing by weight mixed up the order. Sorting the region numbers brings back the scan
    // order, which the kernels have to match as well.
    std::sort(picked.begin(), picked.end());
    for (int i : picked) {
        const Sums& s = regions[static_cast<std::size_t>(i)];
        KelvaneSpot spot{};
        // The weighted mean of the pixel indices, plus 0.5 because pixel i has its centre at i +
        // 0.5. Columns 10 and 11 with weight 50 each: 1050 / 100 + 0.5 = 11.0.
        spot.x = static_cast<double>(s.swx) / static_cast<double>(s.sw) + 0.5;
        spot.y = static_cast<double>(s.swy) / static_cast<double>(s.sw) + 0.5;
        // floor(v + 0.5) sends halves upwards: a centre of 11.25 doubles to 22.5 and becomes 23,
        // where rounding half to even would give 22.
        spot.halfX = static_cast<std::int32_t>(std::floor(2 * spot.x + 0.5));
        spot.halfY = static_cast<std::int32_t>(std::floor(2 * spot.y + 0.5));
        spot.area = static_cast<std::uint32_t>(s.area);
        spot.weight = s.sw;
        r.spots.push_back(spot);
    }
    return r;
}

// Spots are compared by position, so their order is part of the agreement. Flags and counts are
// asserted first, which keeps the indexing of b within its range; a failed assertion leaves this
// helper only, and the calling test goes on with its next comparison.
void expectSame(const Result& a, const Result& b, const std::string& what) {
    ASSERT_EQ(a.flags, b.flags) << what;
    ASSERT_EQ(a.spots.size(), b.spots.size()) << what;
    for (std::size_t i = 0; i < a.spots.size(); ++i) {
        EXPECT_EQ(a.spots[i].halfX, b.spots[i].halfX) << what << " spot " << i;
        EXPECT_EQ(a.spots[i].halfY, b.spots[i].halfY) << what << " spot " << i;
        EXPECT_EQ(a.spots[i].area, b.spots[i].area) << what << " spot " << i;
        EXPECT_EQ(a.spots[i].weight, b.spots[i].weight) << what << " spot " << i;
        // Compared within a few units in the last place, while the integer fields above must be
        // identical.
        EXPECT_DOUBLE_EQ(a.spots[i].x, b.spots[i].x) << what << " spot " << i;
        EXPECT_DOUBLE_EQ(a.spots[i].y, b.spots[i].y) << what << " spot " << i;
    }
}

// Names the kernel and pixel layout in failure messages, because one test body runs through many
// combinations of the two.
std::string label(KelvaneKernel k, KelvaneLayout l) {
    return std::string(kelvane_kernel_name(k)) + "/" + kelvane::test::layoutInfo(l).name;
}

// The other tests loop over the available kernels, so they need at least one. The kernel reported
// as best must also be one that this machine can run.
TEST(FilterSpots, ScalarIsAlwaysAvailableAndBestIsAvailable) {
    EXPECT_TRUE(kelvane_kernel_available(KELVANE_KERNEL_SCALAR));
    EXPECT_TRUE(kelvane_kernel_available(kelvane_kernel_best()));
}

// Pixel (i, j) is centred at half pixel (2i + 1, 2j + 1); weights are value - threshold;
// halves round upwards.
TEST(FilterSpots, HalfPixelConvention) {
    struct Pixel {
        int x, y;
        std::uint8_t v;
    };
    struct Case {
        std::vector<Pixel> pixels;
        std::int32_t halfX, halfY;
    };
    const std::uint8_t t = 100;
    // The fourth case proves that the threshold is subtracted. Weights 1 and 3 give (10 + 33) / 4
    // + 0.5 = 11.25, so 23 half pixels; with the raw values 101 and 103 the centre would be about
    // 11.005 and the result 22.
    const std::vector<Case> cases = {
        {{{10, 20, 150}, {11, 20, 150}}, 22, 41},                       // between two pixels
        {{{4, 6, 200}, {5, 6, 200}, {4, 7, 200}, {5, 7, 200}}, 10, 14}, // 2 x 2 square
        {{{3, 3, 110}, {3, 4, 110}}, 7, 8},                             // vertical pair
        {{{10, 5, 101}, {11, 5, 103}}, 23, 11}, // centre 11.25 px: 22.5 half pixels, rounded up
        {{{0, 0, 255}, {1, 1, 255}}, 2, 2},     // diagonal neighbours at the corner
    };
    for (KelvaneKernel k : availableKernels()) {
        for (const auto& layout : kLayouts) {
            for (const Case& c : cases) {
                // A new frame for each case, so that pixels of the case before cannot join the
                // region. The three padding bytes make the stride differ from the row length.
                Frame f(layout.layout, 40, 30, 3);
                for (const Pixel& p : c.pixels) {
                    f.setValue(p.x, p.y, p.v);
                }
                Result r = find(f, k, t);
                ASSERT_EQ(r.spots.size(), 1u) << label(k, layout.layout);
                EXPECT_EQ(r.spots[0].halfX, c.halfX) << label(k, layout.layout);
                EXPECT_EQ(r.spots[0].halfY, c.halfY) << label(k, layout.layout);
                EXPECT_EQ(r.spots[0].area, c.pixels.size());
            }
        }
    }
}

TEST(FilterSpots, GaussianBlobsFoundToATenthOfAPixel) {
    struct Blob {
        double x, y, sigma, peak;
    };
    const std::vector<Blob> blobs = {{50.3, 40.7, 1.6, 240},    {120.85, 30.15, 2.0, 250},
                                     {200.5, 200.5, 1.3, 230},  {12.42, 220.91, 2.5, 255},
                                     {317.6, 120.25, 1.5, 245}, {160.01, 120.99, 1.8, 200}};
    // The fixed seed makes a failure repeatable. The generator runs on through the loops, so each
    // kernel and layout gets noise of its own.
    std::mt19937 rng(11);
    for (KelvaneKernel k : availableKernels()) {
        for (const auto& layout : kLayouts) {
            Frame f(layout.layout, 321, 241, 5);
            // Noise up to 30 stays well below the threshold of 80 used here, so it cannot form
            // spots by itself.
            f.fillNoise(rng, 30);
            for (const Blob& b : blobs) {
                f.addGaussian(b.x, b.y, b.sigma, b.peak);
            }
            Result r = find(f, k, 80);
            ASSERT_EQ(r.spots.size(), blobs.size()) << label(k, layout.layout);
            // Checked both ways: every spot lies near some blob, and every blob is near some spot.
            // With equal counts this rules out one blob reported twice while another is missed.
            std::vector<bool> matched(blobs.size(), false);
            for (const KelvaneSpot& s : r.spots) {
                bool found = false;
                for (std::size_t i = 0; i < blobs.size(); ++i) {
                    if (std::abs(s.x - blobs[i].x) < 0.1 && std::abs(s.y - blobs[i].y) < 0.1) {
                        matched[i] = found = true;
                    }
                }
                EXPECT_TRUE(found) << label(k, layout.layout) << " at " << s.x << ", " << s.y;
                // The half-pixel fields must follow from the unrounded centre in the same spot,
                // whatever small error that centre has.
                EXPECT_EQ(s.halfX, static_cast<std::int32_t>(std::floor(2 * s.x + 0.5)));
                EXPECT_EQ(s.halfY, static_cast<std::int32_t>(std::floor(2 * s.y + 0.5)));
            }
            EXPECT_EQ(std::count(matched.begin(), matched.end(), true),
                      static_cast<long>(blobs.size()));
            // Met top to bottom.
            for (std::size_t i = 1; i < r.spots.size(); ++i) {
                // The order follows the topmost pixel of each spot, not its centre, so a larger
                // blob may come before one centred slightly higher. Four rows of slack allow for
                // that, as with the blobs centred at y 120.25 and 120.99.
                EXPECT_LT(r.spots[i - 1].y - 4, r.spots[i].y);
            }
        }
    }
}

TEST(FilterSpots, NothingBrightMeansNoSpots) {
    std::mt19937 rng(3);
    for (KelvaneKernel k : availableKernels()) {
        for (const auto& layout : kLayouts) {
            Frame dark(layout.layout, 320, 240);
            dark.fillNoise(rng, 100); // up to the threshold: not above it
            EXPECT_TRUE(find(dark, k, 100).spots.empty()) << label(k, layout.layout);

            // These pixels are far above the threshold, so only the minimum area can keep them
            // from being spots.
            Frame specks(layout.layout, 320, 240);
            for (int i = 0; i < 50; ++i) {
                specks.setValue((i * 37) % 320, (i * 53) % 240, 255); // isolated single pixels
            }
            EXPECT_TRUE(find(specks, k, 100).spots.empty()) << label(k, layout.layout);

            Frame white(layout.layout, 64, 48);
            white.addGaussian(30, 20, 3, 255);
            EXPECT_TRUE(find(white, k, 255).spots.empty()) << "nothing is above 255";
        }
    }
}

TEST(FilterSpots, ReflectionIsNotASpotButLedsBesideItAre) {
    for (KelvaneKernel k : availableKernels()) {
        Frame f(KELVANE_LAYOUT_RGB24, 320, 240);
        // 60 rows of 50 columns. The region is bright enough, but 3000 * 32 = 96000 exceeds the
        // 76800 pixels of the frame, so the upper area limit drops it.
        for (int y = 100; y < 160; ++y) {
            for (int x = 10; x < 60; ++x) { // 3000 pixels > 320 * 240 / 32
                f.setValue(x, y, 250);
            }
        }
        f.addGaussian(200.5, 50.5, 2, 250);
        Result r = find(f, k, 100);
        ASSERT_EQ(r.spots.size(), 1u) << kelvane_kernel_name(k);
        // Twice the blob's centre: 2 * 200.5 = 401 and 2 * 50.5 = 101. The dropped region must not
        // pull the centre.
        EXPECT_EQ(r.spots[0].halfX, 401);
        EXPECT_EQ(r.spots[0].halfY, 101);
    }
}

TEST(FilterSpots, ManySpotsUpToTheCapKeepingTheHeaviest) {
    for (KelvaneKernel k : availableKernels()) {
        Frame seven(KELVANE_LAYOUT_GRAY8, 320, 240);
        for (int i = 0; i < 7; ++i) {
            // Each blob is 40 columns and 30 rows from the next, so none merge, and scan order
            // equals the order of i. The expected halfX is 2 * (20.5 + 40 * i) = 41 + 80 * i.
            seven.addGaussian(20.5 + 40 * i, 20.5 + 30 * i, 1.5, 250);
        }
        Result r7 = find(seven, k, 100);
        ASSERT_EQ(r7.spots.size(), 7u);
        EXPECT_EQ(r7.flags, 0u);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(r7.spots[static_cast<std::size_t>(i)].halfX, 41 + 80 * i);
        }

        // Twenty blobs, growing peaks: the sixteen heaviest remain, still top to bottom.
        Frame twenty(KELVANE_LAYOUT_GRAY8, 320, 240);
        // Peaks run from 160 to 236, so the four lightest blobs are also the topmost. A finder
        // that simply kept the first sixteen it met would fail the check below, which expects
        // blobs 4 to 19.
        for (int i = 0; i < 20; ++i) {
            twenty.addGaussian(10.5 + 15 * i, 10.5 + 11 * i, 1.5, 160 + 4 * i);
        }
        Result r20 = find(twenty, k, 100);
        ASSERT_EQ(r20.spots.size(), 16u);
        EXPECT_EQ(r20.flags, static_cast<std::uint32_t>(KELVANE_SPOTS_CAPPED));
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(r20.spots[static_cast<std::size_t>(i)].halfX, 21 + 30 * (i + 4));
        }
        // The caller's capacity of 4 is the tighter limit here. Blobs 16 to 19 remain, and the
        // first has halfX 21 + 30 * 16 = 501.
        Result r4 = find(twenty, k, 100, 4);
        ASSERT_EQ(r4.spots.size(), 4u);
        EXPECT_EQ(r4.spots[0].halfX, 21 + 30 * 16);
    }
}

TEST(FilterSpots, ThresholdMovesTheEdgeOfTheSpot) {
    struct Case {
        std::uint8_t threshold;
        std::size_t spots;
    };
    // A blob of peak 200 with sigma 2: its area shrinks as the threshold rises, until only the
    // single top pixel is left (noise) and then nothing.
    const Case cases[] = {{0, 0}, {50, 1}, {100, 1}, {150, 1}, {170, 1}, {180, 0}, {200, 0}};
    for (KelvaneKernel k : availableKernels()) {
        Frame f(KELVANE_LAYOUT_RGB32_X_LAST, 160, 120);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                f.setValue(x, y, 10);
            }
        }
        f.addGaussian(80.5, 60.5, 2, 200);
        // The largest unsigned value, so that the first spot found passes the comparison whatever
        // its area.
        std::uint32_t lastArea = ~0u;
        for (const Case& c : cases) {
            Result r = find(f, k, c.threshold);
            ASSERT_EQ(r.spots.size(), c.spots) << "threshold " << int(c.threshold);
            if (!r.spots.empty()) {
                EXPECT_LT(r.spots[0].area, lastArea);
                lastArea = r.spots[0].area;
                // The blob is symmetric about (80.5, 60.5), so a rising threshold shrinks the spot
                // without moving its centre.
                EXPECT_EQ(r.spots[0].halfX, 161);
                EXPECT_EQ(r.spots[0].halfY, 121);
            }
        }
    }
}

TEST(FilterSpots, EightConnectedShapesAreOneSpot) {
    const std::vector<std::vector<std::string>> shapes = {
        {"#....", ".#...", "..#..", "...#.", "....#"}, // diagonal
        {"....#", "...#.", "..#..", ".#...", "#...."}, // anti-diagonal
        {"#...#", "#...#", "#...#", "#####"},          // U: two regions merged below
        {"#.#.#.#", "#.#.#.#", "#######"},             // comb: four regions merged in one row
        {"###.", "...#", "###."},                      // joined only through corners
    };
    for (KelvaneKernel k : availableKernels()) {
        for (const auto& shape : shapes) {
            // The shapes have 5 to 15 pixels. The upper limit for 40 x 20 is 800 / 32 = 25, so the
            // frame cannot be made much smaller without shapes being dropped for their size.
            Frame f(KELVANE_LAYOUT_GRAY8, 40, 20);
            int area = 0;
            for (std::size_t y = 0; y < shape.size(); ++y) {
                for (std::size_t x = 0; x < shape[y].size(); ++x) {
                    if (shape[y][x] == '#') {
                        // Starting at column 30 puts every shape across column 32. With one byte
                        // per pixel that is a multiple of both the 16-byte SSE2 and the 32-byte
                        // AVX2 register, so shapes crossing such a border are covered.
                        f.setValue(static_cast<int>(x) + 30, static_cast<int>(y) + 5, 200);
                        ++area;
                    }
                }
            }
            Result r = find(f, k, 100);
            ASSERT_EQ(r.spots.size(), 1u) << shape[0];
            // The full pixel count shows that merging adds up the parts, with none lost or counted
            // twice. The U has 3 * 2 + 5 = 11 pixels, the comb 4 + 4 + 7 = 15.
            EXPECT_EQ(r.spots[0].area, static_cast<std::uint32_t>(area)) << shape[0];
        }
    }
}

TEST(FilterSpots, TooManyRegionsReportsNothing) {
    for (KelvaneKernel k : availableKernels()) {
        Frame f(KELVANE_LAYOUT_GRAY8, 321, 241);
        // Steps of two leave a dark row and column between the pixels, so they do not touch even
        // diagonally and each is a region of its own: 19481 before the blob joins a few.
        for (int y = 0; y < 241; y += 2) {
            for (int x = 0; x < 321; x += 2) { // 161 * 121 isolated pixels
                f.setValue(x, y, 200);
            }
        }
        // This blob would be a spot in an ordinary frame. It must go unreported here, because past
        // the region limit no partial result is given.
        f.addGaussian(100, 100, 2, 250);
        Result r = find(f, k, 100);
        EXPECT_TRUE(r.spots.empty());
        EXPECT_EQ(r.flags, static_cast<std::uint32_t>(KELVANE_SPOTS_TOO_MANY_REGIONS));
    }
}

TEST(FilterSpots, RefusesUnusableArguments) {
    FinderPtr finder(kelvane_spot_finder_new(100));
    ASSERT_NE(finder, nullptr);
    // Ten rows of 400 bytes, enough for the sizes named in these calls, so a refusal comes from
    // the argument under test and not from a short buffer.
    std::vector<std::uint8_t> data(400 * 10);
    KelvaneSpot out[4];
    EXPECT_EQ(kelvane_find_spots(finder.get(), KELVANE_KERNEL_SCALAR, KELVANE_LAYOUT_GRAY8,
                                 data.data(), 400, 101, 10, 100, out, 4, nullptr),
              -1); // wider than the finder
    EXPECT_EQ(kelvane_find_spots(finder.get(), KELVANE_KERNEL_SCALAR, KELVANE_LAYOUT_GRAY8,
                                 data.data(), 400, 100, 0, 100, out, 4, nullptr),
              -1);
    EXPECT_EQ(kelvane_find_spots(nullptr, KELVANE_KERNEL_SCALAR, KELVANE_LAYOUT_GRAY8, data.data(),
                                 400, 100, 10, 100, out, 4, nullptr),
              -1);
    // 100 pixels of 3 bytes need 300 bytes a row; 299 is the closest stride that is too short.
    EXPECT_EQ(kelvane_find_spots(finder.get(), KELVANE_KERNEL_SCALAR, KELVANE_LAYOUT_RGB24,
                                 data.data(), 299, 100, 10, 100, out, 4, nullptr),
              -1); // rows shorter than 100 RGB pixels
    EXPECT_EQ(kelvane_spot_finder_new(0), nullptr);
    // Asking for a kernel the CPU lacks must be refused rather than run. This can only be tried on
    // a machine without AVX2.
    if (!kelvane_kernel_available(KELVANE_KERNEL_AVX2)) {
        EXPECT_EQ(kelvane_find_spots(finder.get(), KELVANE_KERNEL_AVX2, KELVANE_LAYOUT_GRAY8,
                                     data.data(), 400, 100, 10, 100, out, 4, nullptr),
                  -1);
    }
}

// Random frames: dark noise, random specks and blobs, junk in padding and chroma bytes, odd
// sizes and padded strides. Every kernel matches the flood-fill reference exactly.
TEST(FilterSpots, KernelsAgreeWithReferenceOnRandomFrames) {
    struct Size {
        int w, h, padding;
    };
    // Includes a single pixel, frames only a few pixels wide or high, and widths on both sides of
    // a multiple of 32, such as 33 and 320, with and without padding.
    const Size sizes[] = {{321, 241, 7}, {320, 240, 0}, {33, 7, 1}, {1, 1, 0},   {2, 3, 5},
                          {64, 2, 13},   {97, 50, 3},   {5, 97, 2}, {130, 9, 0}, {43, 43, 64}};
    std::mt19937 rng(2026);
    for (const auto& layout : kLayouts) {
        for (const Size& size : sizes) {
            for (int rep = 0; rep < 6; ++rep) {
                Frame f(layout.layout, size.w, size.h, size.padding);
                std::uniform_int_distribution<int> noiseMax(0, 120);
                // The noise limit is itself random, up to 120, so some of the thresholds drawn
                // below cut through the noise and give many ragged regions.
                f.fillNoise(rng, static_cast<std::uint8_t>(noiseMax(rng)));
                std::uniform_int_distribution<int> px(0, size.w - 1);
                std::uniform_int_distribution<int> py(0, size.h - 1);
                std::uniform_int_distribution<int> bright(100, 255);
                const int specks = static_cast<int>(rng() % 60);
                for (int i = 0; i < specks; ++i) {
                    f.raise(px(rng), py(rng), static_cast<std::uint8_t>(bright(rng)));
                }
                // Up to 24 blobs, more than the 16 spots that can be kept, so the capped path can
                // come up as well.
                const int blobs = static_cast<int>(rng() % 25);
                std::uniform_real_distribution<double> sigma(0.5, 3.0);
                for (int i = 0; i < blobs; ++i) {
                    f.addGaussian(px(rng) + 0.37, py(rng) + 0.61, sigma(rng), bright(rng));
                }
                // The two ends first: at 0 every non-zero pixel counts, at 254 only the value 255.
                // Then one threshold from the whole range, and one from 100 to 199, where specks
                // and blobs stand out from the noise.
                const std::uint8_t thresholds[] = {0, 254, static_cast<std::uint8_t>(rng() % 256),
                                                   static_cast<std::uint8_t>(100 + rng() % 100)};
                for (std::uint8_t t : thresholds) {
                    // Computed once for each frame and threshold. All kernels are held against
                    // this same result, so they also agree with each other.
                    const Result expected = referenceFind(f, t);
                    for (KelvaneKernel k : availableKernels()) {
                        expectSame(find(f, k, t), expected,
                                   label(k, layout.layout) + " " + std::to_string(size.w) + "x" +
                                       std::to_string(size.h) + " t=" + std::to_string(t));
                    }
                }
            }
        }
    }
}

} // namespace
