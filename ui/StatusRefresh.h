#pragma once

// The status refresh of the main window as plain data: what one frame notice shows in the
// status panel and the bottom bar (texts, colours, indicator and point-image states), computed
// without widgets so that the rules can be checked on their own. TfmKelvane applies the result
// to its labels and images.

#include "engine/EngineControl.h"
#include "settings/Types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ui {

inline constexpr int kPointImageCount = 5;

// The images of `imlistPointState`, by item index.
enum class PointImage : std::uint8_t { Grey = 0, Red = 1, Green = 2 };

// Colours of the refreshed labels.
enum class StatusColour : std::uint8_t {
    ButtonFace, // the label's normal colour
    Yellow,     // smoothing multiplier above 1.05
    Aqua,       // smoothing multiplier below 0.999
    LightGreen, // rate above 24, jitter below 10: red 103, green 244, blue 100
    LightRed    // otherwise: red 252, green 114, blue 114
};

// What the frame routine left for the refresh, read after its notice (the engine's).
using ::RefreshInput;

struct RefreshView {
    std::array<std::string, 4> imagePointTexts;         // laImg1..laImg4
    std::array<std::string, kAxisCount> poseTexts;      // laYaw..laPanZ
    std::array<std::string, kAxisCount> smoothingTexts; // laYawDZ..laPanZDZ
    std::string keyOutputText;                          // laKeyOutput
    std::string multiplierText;                         // laZoomingDeadzoneMultiplier
    StatusColour multiplierColour = StatusColour::ButtonFace;
    bool stableEnabled = false; // laSmoothStable
    bool rawEnabled = false;    // laSmoothRaw
    bool centerEnabled = false; // laCenter
    // laFPS and laJitter; no value: left as they are (a negative count).
    std::optional<std::string> fpsText;
    StatusColour fpsColour = StatusColour::LightRed;
    std::optional<std::string> jitterText;
    StatusColour jitterColour = StatusColour::LightRed;
    // imPoint1..imPoint5; no value: the image keeps what it shows.
    std::array<std::optional<PointImage>, kPointImageCount> pointImages{};
    bool pointWarningVisible = false; // paNumPointsWarning ("CPU")
};

// Key names are kept in a buffer of 25 characters: at most 24 of each name are shown.
inline constexpr std::size_t kKeyNameChars = 24;

// The refresh with its memory of the point count and tracking method it showed last, so that
// the point images change only when either changes. Used on the user-interface thread only.
class StatusRefresh {
public:
    RefreshView refresh(const RefreshInput& input);

    // The run-state handler: capture started (the next refresh redraws the point images).
    void captureStarted() { lastPointCount_ = 0; }
    // Capture stopped or paused: every point image turns grey.
    std::array<PointImage, kPointImageCount> captureStopped();

private:
    std::int32_t lastPointCount_ = 0;
    std::optional<std::uint8_t> lastMethod_;
};

// The colour of a status label as red, green, blue; ButtonFace has none (the palette's).
struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};
std::optional<Rgb> colourOf(StatusColour colour);

// The single formats, also used by the handlers that reset the labels.
std::string imagePointText(int index, Point2D32f point); // "%d: (%4d, %4d)"
std::string frameRateText(std::int32_t framesPerSecond); // "%.3d"
std::string jitterText(std::int32_t jitterPerSecond);    // "%.2d"

} // namespace ui
