// mkdemo: renders the demo video "demo.avi" of a three-LED clip moving through a scripted head
// motion, with its ground truth beside it.
//
//   mkdemo <output folder>
//
// writes into the folder:
//   demo.avi        320 x 240, 30 frames per second, 900 frames, MJPEG in AVI;
//   demo.csv        frame,time_s,yaw_deg,pitch_deg,roll_deg,x,y,z: the true pose of each frame
//                   (conventions in DemoScene.h);
//   demo_spots.csv  frame,led1_x,led1_y,ref_x,ref_y,led2_x,led2_y: the true centres of the
//                   three spots in pixels (the centre of pixel column i at x = i, rows likewise,
//                   y down), in top-to-bottom order: LED 1, reference LED, LED 2.
// Before drawing anything it checks every frame of the script (spots inside the image, apart,
// in order, outer LEDs in front) and fails without writing when one breaks a limit. The output
// is the same, byte for byte, on every run.

#include "tools/mkdemo/AviWriter.h"
#include "tools/mkdemo/DemoScene.h"
#include "tools/mkdemo/SpotRenderer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kelvane::mkdemo;

// Fixed encoder quality, so that the file does not depend on the encoder's default.
constexpr int kJpegQuality = 90;

// Appends a number with a fixed count of decimals, independent of the locale.
void appendFixed(std::string& line, double value, int decimals) {
    std::array<char, 64> text{};
    if (value == 0.0) {
        value = 0.0; // no "-0.000"
    }
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, decimals);
    line.append(text.data(), result.ptr);
}

// Writes to a temporary name beside the target and renames it, so that a failed run never
// leaves a partial file under the final name.
void writeAtomically(const std::filesystem::path& path, const std::string& content) {
    const std::filesystem::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, path);
}

struct FrameTruth {
    HeadPose pose;
    FrameSpots spots;
};

} // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: mkdemo <output folder>\n"
                                   "Writes demo.avi and its true poses demo.csv into the folder.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // An option is never taken for a folder name ("--help" is not a folder to write into);
    // "--" ends the options for a folder whose name starts with "-".
    int first = 1;
    if (argc == 3 && std::strcmp(argv[1], "--") == 0) {
        first = 2;
    } else if (argc == 2 && argv[1][0] == '-') {
        std::fprintf(stderr, "mkdemo: unknown option %s\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc != first + 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[first];
    const std::filesystem::path video = folder / "demo.avi";
    const std::filesystem::path partial = video.string() + ".part";
    try {
        std::vector<FrameTruth> truth;
        truth.reserve(kFrameCount);
        double closest = 1e9;
        double nearestEdge = 1e9;
        for (int frame = 0; frame < kFrameCount; ++frame) {
            const HeadPose pose = scriptedPose(frameTime(frame));
            const LedPositions leds = ledPositions(pose);
            const FrameSpots spots = projectAll(leds);
            if (const auto breach = checkFrame(leds, spots)) {
                std::fprintf(stderr, "mkdemo: frame %d: %s\n", frame, breach->c_str());
                return 1;
            }
            closest = std::min(closest, minSeparation(spots));
            nearestEdge = std::min(nearestEdge, minEdgeMargin(spots));
            truth.push_back({pose, spots});
        }

        std::filesystem::create_directories(folder);
        std::string poses = "frame,time_s,yaw_deg,pitch_deg,roll_deg,x,y,z\n";
        std::string centres = "frame,led1_x,led1_y,ref_x,ref_y,led2_x,led2_y\n";
        for (int frame = 0; frame < kFrameCount; ++frame) {
            const FrameTruth& t = truth[static_cast<std::size_t>(frame)];
            poses += std::to_string(frame);
            for (const auto& [value, decimals] :
                 std::array<std::pair<double, int>, 7>{{{frameTime(frame), 6},
                                                        {t.pose.yawDeg, 4},
                                                        {t.pose.pitchDeg, 4},
                                                        {t.pose.rollDeg, 4},
                                                        {t.pose.xMm, 4},
                                                        {t.pose.yMm, 4},
                                                        {t.pose.zMm, 4}}}) {
                poses += ',';
                appendFixed(poses, value, decimals);
            }
            poses += '\n';
            centres += std::to_string(frame);
            for (const Spot& spot : t.spots) {
                centres += ',';
                appendFixed(centres, spot.x, 4);
                centres += ',';
                appendFixed(centres, spot.y, 4);
            }
            centres += '\n';
        }

        {
            AviWriter writer(partial, kWidth, kHeight, kFramesPerSecond, kJpegQuality);
            NoiseSource noise(kNoiseSeed);
            std::vector<std::uint8_t> rgb;
            for (int frame = 0; frame < kFrameCount; ++frame) {
                renderFrame(truth[static_cast<std::size_t>(frame)].spots, noise, rgb);
                writer.push(rgb, frame);
            }
            writer.finish();
        }
        writeAtomically(folder / "demo.csv", poses);
        writeAtomically(folder / "demo_spots.csv", centres);
        std::filesystem::rename(partial, video);
        std::printf("mkdemo: %d frames; closest spots %.1f px apart, %.1f px from the border\n",
                    kFrameCount, closest, nearestEdge);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkdemo: %s\n", e.what());
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return 1;
    }
}
