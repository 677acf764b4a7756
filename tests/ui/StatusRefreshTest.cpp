// The status refresh's texts, colours and point-image rules.

#include "ui/StatusRefresh.h"

#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <vector>

using ui::PointImage;
using ui::RefreshInput;
using ui::RefreshView;
using ui::StatusColour;
using ui::StatusRefresh;

namespace {

constexpr float kScale = 5214.87109375f; // 16383 / pi, the curves' Scale
constexpr auto G = PointImage::Green;
constexpr auto R = PointImage::Red;
constexpr auto Y = PointImage::Grey;
constexpr std::nullopt_t _ = std::nullopt;

RefreshInput input() {
    RefreshInput in;
    in.curveScale.fill(kScale);
    return in;
}

TEST(statusRefresh, TextsUseTheirFormats) {
    RefreshInput in = input();
    in.imagePoints = {{{12.4f, -2.6f}, {2.5f, 3.5f}, {-1234.0f, 5.0f}, {0.0f, 0.0f}}};
    const float tenDegrees = kScale * static_cast<float>(std::numbers::pi / 18.0);
    in.axisValue = {tenDegrees, -tenDegrees / 2, 0, kScale, 0, 0};
    in.smoothingWeight = {0.5f, 4.0f, 0.04f, 12.25f, 0, 0};
    in.framesPerSecond = 7;
    in.jitterPerSecond = 3;

    const RefreshView v = StatusRefresh().refresh(in);
    EXPECT_EQ(v.imagePointTexts[0], "0: (  12,   -3)");
    EXPECT_EQ(v.imagePointTexts[1], "1: (   2,    4)"); // nearest, ties to even
    EXPECT_EQ(v.imagePointTexts[2], "2: (-1234,    5)");
    EXPECT_EQ(v.poseTexts[0], "10.00");
    EXPECT_EQ(v.poseTexts[1], "-5.00");
    EXPECT_EQ(v.poseTexts[3], "57.30"); // translations go through the same conversion
    EXPECT_EQ(v.smoothingTexts[0], "0.5");
    EXPECT_EQ(v.smoothingTexts[3], "12.2");
    EXPECT_EQ(v.fpsText, "007");
    EXPECT_EQ(v.jitterText, "03");
}

TEST(statusRefresh, RateAndJitterColoursChangeAtTheirThresholds) {
    struct Case {
        int fps, jitter;
        std::optional<std::string> fpsText, jitterText;
        StatusColour fpsColour, jitterColour;
    };
    const Case cases[] = {
        {24, 9, "024", "09", StatusColour::LightRed, StatusColour::LightGreen},
        {25, 10, "025", "10", StatusColour::LightGreen, StatusColour::LightRed},
        {120, 0, "120", "00", StatusColour::LightGreen, StatusColour::LightGreen},
        {-1, -1, std::nullopt, std::nullopt, StatusColour::LightRed, StatusColour::LightRed},
    };
    for (const Case& c : cases) {
        RefreshInput in = input();
        in.framesPerSecond = c.fps;
        in.jitterPerSecond = c.jitter;
        const RefreshView v = StatusRefresh().refresh(in);
        EXPECT_EQ(v.fpsText, c.fpsText) << c.fps;
        EXPECT_EQ(v.jitterText, c.jitterText) << c.jitter;
        if (c.fpsText) {
            EXPECT_EQ(v.fpsColour, c.fpsColour) << c.fps;
            EXPECT_EQ(v.jitterColour, c.jitterColour) << c.jitter;
        }
    }
    EXPECT_EQ(ui::colourOf(StatusColour::LightGreen)->green, 244);
    EXPECT_EQ(ui::colourOf(StatusColour::LightRed)->red, 252);
    EXPECT_FALSE(ui::colourOf(StatusColour::ButtonFace));
}

TEST(statusRefresh, MultiplierIsYellowAboveAndAquaBelowItsBand) {
    const std::pair<float, StatusColour> cases[] = {
        {1.06f, StatusColour::Yellow},    {1.05f, StatusColour::ButtonFace},
        {1.0f, StatusColour::ButtonFace}, {0.999f, StatusColour::ButtonFace},
        {0.998f, StatusColour::Aqua},     {25.0f, StatusColour::Yellow},
    };
    for (const auto& [product, colour] : cases) {
        RefreshInput in = input();
        in.modesProduct = product;
        EXPECT_EQ(StatusRefresh().refresh(in).multiplierColour, colour) << product;
    }
    RefreshInput in = input();
    in.modesProduct = 0.75f;
    EXPECT_EQ(StatusRefresh().refresh(in).multiplierText, "0.8");
}

TEST(statusRefresh, IndicatorsAndKeyNamesFollowTheFrame) {
    RefreshInput in = input();
    in.stableActive = true;
    in.centringCountdown = 2;
    in.pressedKeyNames = {"Left", "", "", "", "", "AVeryLongKeyNameThatDoesNotFit"};
    const RefreshView v = StatusRefresh().refresh(in);
    EXPECT_TRUE(v.stableEnabled);
    EXPECT_FALSE(v.rawEnabled);
    EXPECT_TRUE(v.centerEnabled);
    EXPECT_EQ(v.keyOutputText, "LeftAVeryLongKeyNameThatDoes"); // 24 characters of a name
}

// One refresh after another, as frames come: the images change only when the count or the
// method changes; no value means the image keeps what it shows.
TEST(statusRefresh, PointImagesFollowTheCountAndTheMethod) {
    using Images = std::array<std::optional<PointImage>, 5>;
    struct Step {
        std::uint8_t method;
        int count;
        Images images;
        bool warning;
    };
    const std::vector<Step> steps = {
        {3, 1, {R, _, _, _, _}, false}, // one point in four-point mode
        {3, 1, {_, _, _, _, _}, false}, // same count: nothing redrawn
        {3, 4, {G, G, G, G, _}, false}, // all four found
        {3, 6, {R, R, R, R, R}, true},  // six points: every image red, the warning
        {3, 1, {R, Y, Y, Y, Y}, false}, // back to one: the others turn grey
        {1, 1, {R, _, _, _, _}, false}, // method changed, same count
        {1, 3, {G, G, G, _, _}, false}, // the clip's three points
        {0, 3, {R, R, R, _, _}, false}, // one-point mode with three points
        {0, 0, {Y, Y, Y, _, _}, false}, // no point: the three shown turn grey
    };
    StatusRefresh refresh;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        RefreshInput in = input();
        in.trackingMethod = steps[i].method;
        in.pointCount = steps[i].count;
        const RefreshView v = refresh.refresh(in);
        EXPECT_EQ(v.pointImages, steps[i].images) << "step " << i;
        EXPECT_EQ(v.pointWarningVisible, steps[i].warning) << "step " << i;
    }
}

TEST(statusRefresh, CaptureStartRedrawsAndStopGreysEveryImage) {
    StatusRefresh refresh;
    RefreshInput in = input();
    in.trackingMethod = 1;
    in.pointCount = 3;
    refresh.refresh(in);
    EXPECT_EQ(refresh.captureStopped(), (std::array<PointImage, 5>{Y, Y, Y, Y, Y}));
    refresh.captureStarted();
    const auto images = refresh.refresh(in).pointImages;
    EXPECT_EQ(images[0], G); // the same count is drawn again after a start
}

} // namespace
