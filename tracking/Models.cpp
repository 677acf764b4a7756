/*
 * Orders a frame's image points for the solver and keeps the LED model's dimensions in step
 * between the configuration and the pose object. Choosing a method stores it, clears the image
 * points and then passes the configured dimensions to the pose object. Typed dimensions are parsed
 * as a group first, so a refused field leaves the stored dimensions as they were. The clip and cap
 * changes reach the pose object at once, while the four-point ones wait in the configuration for
 * the next applyModelOfMethod.
 */
#include "tracking/Models.h"

#include "settings/Parameters.h"
#include "settings/Rounding.h"
#include "tracking/Pose.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Differences are taken in 64 bits so that no coordinate pair can overflow.
std::int64_t compareX(const ImagePoint* a, const ImagePoint* b) {
    // Negative when a has the smaller x. The sort tests this with < 0 because std::sort needs a
    // strict order; <= would break that for equal coordinates.
    return std::int64_t{a->x} - std::int64_t{b->x};
}
std::int64_t compareY(const ImagePoint* a, const ImagePoint* b) {
    return std::int64_t{a->y} - std::int64_t{b->y};
}

// Walks the fields in check order, which can differ from their index order, and stops at the first
// text that fails. By then values may be partly filled, so callers must test accepted before
// storing anything from it.
template <std::size_t N>
DimensionCheck checkDimensions(const std::array<std::string_view, N>& texts,
                               const std::array<int, N>& order, const std::array<float, N>& stored,
                               std::array<std::int32_t, N>& values) {
    for (int field : order) {
        const auto index = static_cast<std::size_t>(field);
        const auto value = parseDimension(texts[index]);
        if (!value) {
            return {false, field, roundHalfEven(stored[index])};
        }
        values[index] = *value;
    }
    // The defaults of DimensionCheck mean success: accepted is true and failedField is -1.
    return {};
}

} // namespace

bool SortClipPoints(FramePoints& frame) {
    if (frame.count != 3) {
        return false;
    }
    // Sorts the pointers, so the points themselves stay where they are in memory.
    std::sort(frame.points, frame.points + 3,
              [](const ImagePoint* a, const ImagePoint* b) { return compareY(a, b) < 0; });
    return true;
}

bool SortCapPoints(FramePoints& frame) {
    if (frame.count != 3 && frame.count != 4) {
        return false;
    }
    ImagePoint** first = frame.points;
    ImagePoint** last = frame.points + frame.count;
    std::sort(first, last,
              [](const ImagePoint* a, const ImagePoint* b) { return compareX(a, b) < 0; });
    // The first point (in x order) with the smallest y goes to the front.
    ImagePoint** top = first;
    for (ImagePoint** p = first + 1; p != last; ++p) {
        // The strict comparison keeps the earlier point, the one further left, when two share the
        // smallest y.
        if (compareY(*p, *top) < 0) {
            top = p;
        }
    }
    // Rotating instead of swapping keeps the others in x order: with A, B, C, D sorted by x and C
    // on top, the result is C, A, B, D, where a swap would give C, B, A, D.
    std::rotate(first, top, top + 1);
    return true;
}

void applyModelOfMethod(const TConfig& config, TPoseObject& pose) {
    switch (config.Tracking_Method.load()) {
    case TrackingMethod::Method3PClip:
        pose.setClipModel(config.ThreePointClip.at(0), config.ThreePointClip.at(1));
        break;
    case TrackingMethod::Method3PCap: {
        const Point3D32f& cap = config.ThreePointCap.at(0);
        pose.setCapModel(cap.x, cap.y, cap.z);
        break;
    }
    case TrackingMethod::Method4P: {
        // The solver takes five numbers here; the x of point 2 and the whole of points 0 and 3 are
        // not passed.
        const Point3D32f& p1 = config.FourPoint.at(1);
        const Point3D32f& p2 = config.FourPoint.at(2);
        pose.setFourPointModel(p1.x, p1.y, p1.z, p2.y, p2.z);
        break;
    }
    default:
        break;
    }
}

void applyTrackingMethod(std::uint8_t method, TConfig& config, TPoseObject& pose,
                         std::span<Point2D32f, 4> imagePoints) {
    // Must come before applyModelOfMethod, which picks the model from this stored value rather
    // than from the parameter.
    config.Tracking_Method = method;
    std::fill(imagePoints.begin(), imagePoints.end(), Point2D32f{0, 0});
    if (method == TrackingMethod::Method1P) {
        for (int axis = 0; axis < kAxisCount; ++axis) {
            config.setCenter(axis, 0);
        }
        return;
    }
    applyModelOfMethod(config, pose);
}

void setDefaultModelDimensions(TConfig& config) {
    // In a clip point, x holds the z dimension and y the y dimension: {60, 60} is z1, y1 and {80,
    // 80} is z2, y2.
    config.ThreePointClip = {{60, 60}, {80, 80}};
    config.ThreePointCap = {{70, 80, 100}};
    config.FourPoint = {{0, 0, 0}, {70, 80, 100}, {0, 20, 40}, {0, 0, 0}};
}

std::optional<std::int32_t> parseDimension(std::string_view text) {
    // The fields take 3 characters; up to 9 digits still fit an int32.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Builds the number digit by digit: "120" goes 1, 12, 120. Signs, spaces and decimal
        // points have already been refused above.
        value = value * 10 + (c - '0');
    }
    // Tested on the value, so "000" is refused just like "0".
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

std::string dimensionText(float stored) {
    // Taking the absolute value drops the minus sign, which parseDimension would refuse: a stored
    // -80 shows as "80".
    return std::to_string(roundHalfEven(std::fabs(stored)));
}

DimensionCheck apply3PClipChanges(const std::array<std::string_view, 4>& texts, TConfig& config,
                                  TPoseObject& pose) {
    auto& clip = config.ThreePointClip;
    // Grows a short array so the indexing below is valid, and leaves a longer one alone. This
    // happens even if the texts are then refused.
    clip.resize(std::max<std::size_t>(clip.size(), 2));
    std::array<std::int32_t, 4> values{};
    // Both z fields are checked before the y fields, so if Y1 and Z2 are both invalid, Z2 is the
    // one reported.
    const DimensionCheck check =
        checkDimensions<4>(texts, {ClipField::Z1, ClipField::Z2, ClipField::Y1, ClipField::Y2},
                           {clip[0].x, clip[0].y, clip[1].x, clip[1].y}, values);
    if (!check.accepted) {
        return check;
    }
    clip[0] = {static_cast<float>(values[ClipField::Z1]),
               static_cast<float>(values[ClipField::Y1])};
    clip[1] = {static_cast<float>(values[ClipField::Z2]),
               static_cast<float>(values[ClipField::Y2])};
    pose.setClipModel(clip[0], clip[1]);
    return check;
}

DimensionCheck apply3PCapChanges(const std::array<std::string_view, 3>& texts, TConfig& config,
                                 TPoseObject& pose) {
    auto& cap = config.ThreePointCap;
    cap.resize(std::max<std::size_t>(cap.size(), 1));
    std::array<std::int32_t, 3> values{};
    const DimensionCheck check = checkDimensions<3>(texts, {CapField::X, CapField::Y, CapField::Z},
                                                    {cap[0].x, cap[0].y, cap[0].z}, values);
    if (!check.accepted) {
        return check;
    }
    cap[0] = {static_cast<float>(values[CapField::X]), static_cast<float>(values[CapField::Y]),
              static_cast<float>(values[CapField::Z])};
    pose.setCapModel(cap[0].x, cap[0].y, cap[0].z);
    return check;
}

DimensionCheck apply4PChanges(const std::array<std::string_view, 5>& texts, TConfig& config) {
    auto& fp = config.FourPoint;
    fp.resize(std::max<std::size_t>(fp.size(), 4));
    std::array<std::int32_t, 5> values{};
    const DimensionCheck check =
        checkDimensions<5>(texts,
                           {FourPointField::X1, FourPointField::Y1, FourPointField::Z1,
                            FourPointField::Y2, FourPointField::Z2},
                           {fp[1].x, fp[1].y, fp[1].z, fp[2].y, fp[2].z}, values);
    if (!check.accepted) {
        return check;
    }
    fp[1] = {static_cast<float>(values[FourPointField::X1]),
             static_cast<float>(values[FourPointField::Y1]),
             static_cast<float>(values[FourPointField::Z1])};
    // Set one by one so that the point's x, which has no text field, keeps its stored value.
    fp[2].y = static_cast<float>(values[FourPointField::Y2]);
    fp[2].z = static_cast<float>(values[FourPointField::Z2]);
    return check;
}

void applyClipMount(std::int32_t side, TConfig& config, TPoseObject& pose) {
    config.LeftClipMount = side;
    pose.setClipMount(side);
}

std::string applyRotationOffset(int index, std::int32_t position, TConfig& config,
                                TPoseObject& pose) {
    config.setOffset3Pts(index, position);
    pose.setRotationOffset(index, position);
    return std::to_string(position);
}

void applyRotationOffsetDefaults(TConfig& config, TPoseObject& pose) {
    for (int i = 0; i < kRotationOffsetCount; ++i) {
        // Going through applyRotationOffset updates configuration and solver together; the label
        // texts it returns are dropped here.
        applyRotationOffset(i, kRotationOffsetDefaults[static_cast<std::size_t>(i)], config, pose);
    }
}
