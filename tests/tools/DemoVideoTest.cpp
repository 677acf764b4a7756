// The demo video as the application will read it: decoded by GStreamer (filesrc ! decodebin)
// and checked against the ground truth written beside it.

#include "tests/support/Csv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreshold = 100; // the point filter's default threshold

// `pixels` counts only the region above the threshold, while `x` and `y` come from a wider window
// that also takes in dimmer pixels.
struct Blob {
    double x = 0, y = 0; // intensity centroid, pixel-index coordinates
    int pixels = 0;
};

// Pixels are three bytes each and rows follow one another without padding. At 320 pixels a row
// takes 960 bytes, a multiple of four, so GStreamer's default RGB row alignment adds nothing.
struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // Takes the first byte of the pixel, red, as its grey level. The caller keeps `x` and `y`
    // inside the frame.
    int grey(int x, int y) const { return rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

// Connected regions (8-neighbours) brighter than the threshold, largest first, each centred on
// its light above the background within 5 px of the region's centre.
std::vector<Blob> findBlobs(const Frame& f) {
    // -1 marks a pixel not yet claimed by a region; otherwise the entry holds the region's index
    // in `blobs` as it is before sorting.
    std::vector<int> label(static_cast<std::size_t>(f.width) * f.height, -1);
    std::vector<Blob> blobs;
    for (int y0 = 0; y0 < f.height; ++y0) {
        for (int x0 = 0; x0 < f.width; ++x0) {
            if (f.grey(x0, y0) <= kThreshold || label[y0 * f.width + x0] >= 0) {
                continue;
            }
            const int id = static_cast<int>(blobs.size());
            Blob blob;
            double sx = 0, sy = 0;
            std::vector<std::pair<int, int>> stack{{x0, y0}};
            // Pixels are labelled when pushed, not when popped. Otherwise several neighbours could
            // push the same pixel, which would count twice in `pixels` and in the sums.
            label[y0 * f.width + x0] = id;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++blob.pixels;
                sx += x;
                sy += y;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < f.width && ny < f.height &&
                            label[ny * f.width + nx] < 0 && f.grey(nx, ny) > kThreshold) {
                            label[ny * f.width + nx] = id;
                            stack.emplace_back(nx, ny);
                        }
                    }
                }
            }
            // The plain mean of the region only places the 11 by 11 window. The seed pixel is
            // always counted, so the divisor is at least 1.
            const int cx = static_cast<int>(std::lround(sx / blob.pixels));
            const int cy = static_cast<int>(std::lround(sy / blob.pixels));
            double weight = 0, wx = 0, wy = 0;
            for (int y = std::max(0, cy - 5); y <= std::min(f.height - 1, cy + 5); ++y) {
                for (int x = std::max(0, cx - 5); x <= std::min(f.width - 1, cx + 5); ++x) {
                    // Levels up to 32 weigh nothing, so the background does not pull the centroid
                    // towards the window's centre. A pixel just over the threshold, at 101, weighs
                    // 69.
                    const double w = std::max(0, f.grey(x, y) - 32);
                    weight += w;
                    wx += w * x;
                    wy += w * y;
                }
            }
            blob.x = wx / weight;
            blob.y = wy / weight;
            blobs.push_back(blob);
        }
    }
    std::sort(blobs.begin(), blobs.end(),
              [](const Blob& a, const Blob& b) { return a.pixels > b.pixels; });
    return blobs;
}

class DemoVideo : public testing::Test {
protected:
    // Runs once for the suite, as decoding is the costly part. `wanted_` has to be complete before
    // decode(), which keeps the pixels of those frames only.
    static void SetUpTestSuite() {
        // A registry of our own, so the test neither reads nor rewrites the user's cache.
        registry_ = std::filesystem::temp_directory_path() /
                    ("kelvane-demo-test-registry-" + std::to_string(getpid()) + ".bin");
        // Must come before gst_init(), which loads the registry from the path given here.
        setenv("GST_REGISTRY", registry_.c_str(), 1);
        gst_init(nullptr, nullptr);

        auto poses = readCsv(KELVANE_DEMO_CSV);
        poses_ = std::move(poses.rows);
        poseHeader_ = std::move(poses.header);
        auto spots = readCsv(KELVANE_DEMO_SPOTS_CSV);
        spots_ = std::move(spots.rows);
        spotHeader_ = std::move(spots.header);
        // Every 15th frame, and the frame where two spots come closest.
        for (int n = 0; n < static_cast<int>(spots_.size()); n += 15) {
            // For 900 rows this gives 0, 15, ... 885, so 60 frames. Frame 0 is among them, which
            // the brightness test relies on.
            wanted_.insert(n);
        }
        double closest = 1e9;
        int closestFrame = 0;
        for (const auto& row : spots_) {
            for (int i = 0; i < 3; ++i) {
                for (int j = i + 1; j < 3; ++j) {
                    // Spot i has its x in column 1 + 2i and its y in column 2 + 2i, after the
                    // frame number in column 0; the third spot is in columns 5 and 6.
                    const double d = std::hypot(row[1 + 2 * i] - row[1 + 2 * j],
                                                row[2 + 2 * i] - row[2 + 2 * j]);
                    if (d < closest) {
                        closest = d;
                        closestFrame = static_cast<int>(row[0]);
                    }
                }
            }
        }
        // A set, so nothing changes if the closest frame is already a multiple of 15.
        wanted_.insert(closestFrame);
        decode();
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove(registry_, ignored);
    }

    // Plays the whole clip once, recording a timestamp for every frame but copying pixels only for
    // the wanted ones.
    static void decode() {
        GError* error = nullptr;
        // With sync=false the sink hands frames over as fast as they decode; at the clip's own
        // pace 900 frames would take 30 seconds.
        GstElement* pipeline = gst_parse_launch(
            "filesrc name=source ! decodebin ! videoconvert ! video/x-raw,format=RGB"
            " ! appsink name=sink sync=false",
            &error);
        ASSERT_NE(pipeline, nullptr);
        // gst_parse_launch() can return a pipeline and still report an error, so both are checked.
        ASSERT_EQ(error, nullptr) << error->message;
        GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
        // Set as a property rather than written into the launch text, so the path needs no quoting
        // there.
        g_object_set(source, "location", KELVANE_DEMO_AVI, nullptr);
        gst_object_unref(source);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // Blocks until a frame arrives and returns null once the stream ends. The caller owns each
        // sample; its caps and buffer are borrowed and last only until the unref below.
        while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
            GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            gst_structure_get_int(caps, "width", &width_);
            gst_structure_get_int(caps, "height", &height_);
            gst_structure_get_fraction(caps, "framerate", &rateNumerator_, &rateDenominator_);
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            timestamps_.push_back(GST_BUFFER_PTS(buffer));
            if (wanted_.contains(frameCount_)) {
                GstMapInfo map;
                gst_buffer_map(buffer, &map, GST_MAP_READ);
                // Copies the bytes, since the mapped memory may not be used after the unmap.
                Frame frame{width_, height_, {map.data, map.data + map.size}};
                gst_buffer_unmap(buffer, &map);
                frames_[frameCount_] = std::move(frame);
            }
            ++frameCount_;
            gst_sample_unref(sample);
        }
        GstBus* bus = gst_element_get_bus(pipeline);
        // The end of the loop does not tell success from failure, so the bus is asked for an
        // error. This call does not wait; null means none was posted.
        GstMessage* failure = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        EXPECT_EQ(failure, nullptr) << "decoding failed";
        if (failure != nullptr) {
            gst_message_unref(failure);
        }
        gst_object_unref(bus);
        // An element must be back in the NULL state before its last reference is dropped.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }

    static inline std::filesystem::path registry_;
    static inline std::vector<std::vector<double>> poses_, spots_;
    static inline std::string poseHeader_, spotHeader_;
    static inline std::set<int> wanted_;
    // Keyed by frame number, counted from 0 in decoding order.
    static inline std::map<int, Frame> frames_;
    static inline std::vector<GstClockTime> timestamps_;
    static inline int width_ = 0, height_ = 0, rateNumerator_ = 0, rateDenominator_ = 1;
    static inline int frameCount_ = 0;
};

TEST_F(DemoVideo, Is320x240At30FramesPerSecondFor900Frames) {
    EXPECT_EQ(width_, 320);
    EXPECT_EQ(height_, 240);
    EXPECT_EQ(rateNumerator_, 30);
    EXPECT_EQ(rateDenominator_, 1);
    EXPECT_EQ(frameCount_, 900);
    ASSERT_EQ(timestamps_.size(), 900u);
    for (std::size_t n = 0; n < timestamps_.size(); ++n) {
        // Timestamps are in nanoseconds: frame 30 belongs at 1e9. The tolerance of 1 ms is far
        // below the 33.3 ms frame period, so a dropped or repeated frame shows.
        ASSERT_NEAR(static_cast<double>(timestamps_[n]), n * 1e9 / 30.0, 1e6) << n;
    }
}

TEST_F(DemoVideo, GroundTruthHasOneLinePerFrameStartingAndEndingAtRest) {
    EXPECT_EQ(poseHeader_, "frame,time_s,yaw_deg,pitch_deg,roll_deg,x,y,z");
    EXPECT_EQ(spotHeader_, "frame,led1_x,led1_y,ref_x,ref_y,led2_x,led2_y");
    ASSERT_EQ(poses_.size(), 900u);
    ASSERT_EQ(spots_.size(), 900u);
    for (std::size_t n = 0; n < poses_.size(); ++n) {
        ASSERT_EQ(poses_[n].size(), 8u);
        ASSERT_EQ(poses_[n][0], static_cast<double>(n));
        ASSERT_NEAR(poses_[n][1], n / 30.0, 1e-6);
        ASSERT_EQ(spots_[n][0], static_cast<double>(n));
    }
    for (const auto* row : {&poses_.front(), &poses_.back()}) {
        for (int column = 2; column < 8; ++column) {
            EXPECT_EQ((*row)[column], 0.0);
        }
    }
}

TEST_F(DemoVideo, ThreeBlobsAboveTheThresholdSitWhereTheSpotsFileSays) {
    // Without this, a wanted frame that was never decoded would simply be skipped by the loop.
    ASSERT_EQ(frames_.size(), wanted_.size());
    for (const auto& [n, frame] : frames_) {
        SCOPED_TRACE("frame " + std::to_string(n));
        std::vector<Blob> blobs = findBlobs(frame);
        ASSERT_EQ(blobs.size(), 3u);
        // findBlobs() orders by size; the spots file lists the upper LED, the reference and the
        // lower LED, so top to bottom makes the indices match.
        std::sort(blobs.begin(), blobs.end(),
                  [](const Blob& a, const Blob& b) { return a.y < b.y; });
        const auto& truth = spots_[static_cast<std::size_t>(n)];
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(blobs[i].x, truth[1 + 2 * i], 1.0) << "spot " << i;
            EXPECT_NEAR(blobs[i].y, truth[2 + 2 * i], 1.0) << "spot " << i;
        }
    }
}

TEST_F(DemoVideo, SpotsAreBrightOnADarkBackground) {
    const Frame& rest = frames_.at(0);
    int peak = 0;
    std::vector<int> background;
    for (int y = 0; y < rest.height; ++y) {
        for (int x = 0; x < rest.width; ++x) {
            peak = std::max(peak, rest.grey(x, y));
            // At rest the spots lie on the column x = 160, so columns 140 to 180 are left out and
            // the remaining 279 count as background.
            if (std::abs(x - 160) > 20) {
                background.push_back(rest.grey(x, y));
            }
        }
    }
    std::sort(background.begin(), background.end());
    EXPECT_GE(peak, 200);
    // The median bounds the typical level, and the last sorted entry the brightest noise, which
    // stays well under the threshold of 100.
    EXPECT_LT(background[background.size() / 2], 32);
    EXPECT_LT(background.back(), 60);
}

} // namespace
