#pragma once

// Tracking models: the choice of LED model, its dimensions and their validation, the clip's
// mount side and centre-of-rotation offsets, and the ordering of a frame's points into the
// order the model's solver expects. The main window's controls call these; the point
// ordering runs in the frame routine on the capture thread, the rest on the user-interface
// thread.

#include "capture/FramePoints.h"
#include "settings/Types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class TConfig;
class TPoseObject;

// --- Point ordering (capture thread). Both permute the frame's pointer entries in place and
// compare by subtracting integer coordinates; the order of equal keys is not defined.

// 3PClip: exactly 3 points, sorted by y ascending (top LED first, the reference in the
// middle). Returns false and changes nothing for another count.
bool SortClipPoints(FramePoints& frame);
// 3PCap and 4P: 3 or 4 points, sorted by x ascending, then the first point in that order
// with the smallest y moved to the front, the others keeping their x order. Returns false
// and changes nothing for another count.
bool SortCapPoints(FramePoints& frame);

// --- Choosing a method.

// Sets Tracking_Method, clears the four image points to (0, 0), and sets up the method's
// model from the configured dimensions; 1P instead sets the six centre offsets to 0.
// 4P may throw CoplanarModelError (after the method and points have changed). The model
// arrays of the configuration must hold their points (2 clip, 1 cap, 4 four-point).
void applyTrackingMethod(std::uint8_t method, TConfig& config, TPoseObject& pose,
                         std::span<Point2D32f, 4> imagePoints);
// Sets up the model of the configured method once more (start-up), without clearing anything.
void applyModelOfMethod(const TConfig& config, TPoseObject& pose);

// The configuration's model arrays filled with the default dimensions.
void setDefaultModelDimensions(TConfig& config);

// --- Dimensions.

inline constexpr int kDimensionMaxLength = 3;

// Fields of each model, in the order of their texts in the functions below.
namespace ClipField {
enum : int { Z1 = 0, Y1 = 1, Z2 = 2, Y2 = 3 };
} // namespace ClipField
namespace CapField {
enum : int { X = 0, Y = 1, Z = 2 };
} // namespace CapField
namespace FourPointField {
enum : int { X1 = 0, Y1 = 1, Z1 = 2, Y2 = 3, Z2 = 4 };
} // namespace FourPointField

// Outcome of entering a model's dimensions. On refusal, `failedField` is the first failing
// field in the model's check order and `restoredValue` the stored value it shows again (the
// caller beeps, shows the dimension error, restores that field and gives it the focus; the other
// fields keep what was typed).
struct DimensionCheck {
    bool accepted = true;
    int failedField = -1;
    std::int32_t restoredValue = 0;
};

// A dimension text is valid when it holds digits only and its value is not 0; "007" is 7.
std::optional<std::int32_t> parseDimension(std::string_view text);
// The text a dimension field shows for a stored value: its absolute value, rounded.
std::string dimensionText(float stored);

// Check order: z1, z2, y1, y2. When accepted, stores the values and sets the clip model.
DimensionCheck apply3PClipChanges(const std::array<std::string_view, 4>& texts, TConfig& config,
                                  TPoseObject& pose);
// Check order: x, y, z. When accepted, stores the values and sets the cap model.
DimensionCheck apply3PCapChanges(const std::array<std::string_view, 3>& texts, TConfig& config,
                                 TPoseObject& pose);
// Check order: x1, y1, z1, y2, z2. When accepted, only stores: the solver gets the new
// dimensions the next time the four-LED method is chosen or the configuration is applied.
DimensionCheck apply4PChanges(const std::array<std::string_view, 5>& texts, TConfig& config);

// --- Clip extras.

// LeftClipMount := side, and the solver's mount side.
void applyClipMount(std::int32_t side, TConfig& config, TPoseObject& pose);

inline constexpr int kRotationOffsetCount = 4;
// Index order YX, XX, XY, XZ, as the solver and the "Offset3Pts" keys use them.
inline constexpr std::array<std::int32_t, kRotationOffsetCount> kRotationOffsetDefaults{100, 53, 58,
                                                                                        190};
inline constexpr std::array<std::int32_t, kRotationOffsetCount> kRotationOffsetMaximum{200, 200,
                                                                                       200, 300};

// A track bar moved: stores the position, passes it to the solver and returns the label
// text ("%d").
std::string applyRotationOffset(int index, std::int32_t position, TConfig& config,
                                TPoseObject& pose);
// "Defaults": the four positions 100, 53, 58, 190, each through applyRotationOffset.
void applyRotationOffsetDefaults(TConfig& config, TPoseObject& pose);
