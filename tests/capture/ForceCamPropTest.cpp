/*
 * Checks how camera settings become control values and which writes reach the camera, using a fake
 * webcam that records them. Choices enter through setters or an ini file; Apply then asks a
 * callback for the camera, writes the values and returns a list of notes about what it could not
 * do. Most tests compare both the notes and the recorded writes, since a skipped control has to
 * leave a note and no write. The camera is shared between fixture and callback, so a test can
 * change it between two calls of Apply, and must clear the recorded writes when it wants to see
 * the second call alone.
 */
#include "capture/ForceCamProp.h"

#include "settings/IniFile.h"
#include "tests/support/FakeCameraControls.h"
#include "tests/support/TempFolder.h"

#include <climits>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;
using Writes = std::vector<std::pair<std::uint32_t, std::int32_t>>;

TEST(ForceCamPropUnits, ExposureInLog2SecondsBecomes100MicrosecondUnits) {
    // The value is 2^n seconds times 10000: for -7, 10000 / 128 = 78.125 gives 78. At 17 the
    // result is still below the int32 maximum of 2147483647; at 18 it would be 2621440000.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {-7, 78},         // 7.8125 ms
        {-5, 312},        // 312.5 rounds to even
        {-1, 5000},       // 0.5 s
        {0, 10000},       // 1 s
        {-13, 1},         // 1.22
        {-15, 0},         // 0.305: below one unit
        {-20, 0},         //
        {17, 1310720000}, // 131072 s still fits
        {18, INT32_MAX},  // beyond int32: saturates, then the control's range clamps it
        {20, INT32_MAX},  //
    };
    for (auto [log2Seconds, units] : cases) {
        EXPECT_EQ(exposureUnits(log2Seconds), units) << log2Seconds;
    }
}

TEST(ForceCamPropUnits, PercentOfRangeRoundsTheWholeValueHalfToEven) {
    struct Case {
        std::int32_t minimum, maximum, percent, value;
    };
    // The value is minimum + (maximum - minimum) * percent / 100, rounded once at the end: 3 +
    // 2044 * 0.1 = 207.4 gives 207. In the last two cases the width of the range, 4294967295, does
    // not fit in an int32, so the calculation has to be done in a wider type.
    const Case cases[] = {
        {0, 255, 50, 128}, // 127.5 -> 128
        {0, 255, 0, 0},
        {0, 255, 100, 255},
        {0, 5, 50, 2},  // 2.5 -> 2
        {0, 7, 50, 4},  // 3.5 -> 4
        {-1, 2, 50, 0}, // -1 + 1.5 = 0.5 -> 0 (not -1 + round(1.5) = 1)
        {-64, 64, 50, 0},
        {3, 2047, 10, 207}, // 207.4
        {INT32_MIN, INT32_MAX, 0, INT32_MIN},
        {INT32_MIN, INT32_MAX, 100, INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percentOfRange(c.minimum, c.maximum, c.percent), c.value)
            << c.minimum << ".." << c.maximum << " at " << c.percent;
    }
}

// TForceCamProp against the fake webcam; `opens` counts how often it asked for the camera.
class ForceCamPropTest : public testing::Test {
protected:
    // Built anew for every test, because GoogleTest creates a new fixture object each time.
    // Controls erased or refused in one test do not affect another.
    std::shared_ptr<FakeCameraControls> camera = std::make_shared<FakeCameraControls>(fakeWebcam());
    int opens = 0;
    // Captures this, not the pointer, and so hands out whatever camera holds at the time of the
    // call. As prop is declared last, it is destroyed before the members its callback reads.
    TForceCamProp prop{[this]() -> std::shared_ptr<CameraControls> {
        ++opens;
        return camera;
    }};

    // Turns the page interface on, checks one panel and points it at a control. The panel's
    // percent and check state are left as they are.
    void usePanel(int index, std::int32_t page, std::int32_t control) {
        prop.setPropertyPageInterface(true);
        prop.setPanelState(index, true);
        prop.setPageNumber(index, page);
        prop.setControlNumber(index, control);
    }
};

// Checking a panel is not enough without its interface. Apply must not even ask for the camera,
// which opens and queries both show.
TEST_F(ForceCamPropTest, WithBothInterfacesOffApplyDoesNothingAtAll) {
    prop.setPanelState(0, true);
    EXPECT_THAT(prop.Apply(), IsEmpty());
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(camera->queries, 0);
    EXPECT_THAT(camera->writes, IsEmpty());
}

TEST_F(ForceCamPropTest, CameraControlSetsManualModeThenTheExposureTime) {
    prop.setCameraControlInterface(true);
    EXPECT_THAT(prop.Apply(), IsEmpty());
    // ElementsAre also checks the order: manual mode has to come before the time. The 78 comes
    // from the default exposure of -7, as the test sets none.
    EXPECT_THAT(camera->writes,
                ElementsAre(Pair(kExposureAutoId, kExposureManual), Pair(kExposureAbsoluteId, 78)));
    // After the switch to manual mode the exposure time is no longer inactive, so the value
    // written to it can take effect.
    EXPECT_FALSE(camera->find(kExposureAbsoluteId)->inactive());
}

TEST_F(ForceCamPropTest, ExposureTimeIsClampedToTheControlsRange) {
    prop.setCameraControlInterface(true);
    // -20 gives 0 units, raised to the control's minimum of 3. 0 gives 10000 and 20 saturates, and
    // both are cut to the maximum of 2047. -9 gives 10000 / 512 = 19.53, which is within the range
    // and rounds to 20.
    for (auto [log2Seconds, units] : {std::pair{-20, 3}, {0, 2047}, {20, 2047}, {-9, 20}}) {
        prop.setExposure(log2Seconds);
        EXPECT_THAT(prop.Apply(), IsEmpty());
        EXPECT_EQ(camera->lastWrite(kExposureAbsoluteId), units) << log2Seconds;
    }
}

TEST_F(ForceCamPropTest, ACameraWithoutExposureIsSkippedWithANote) {
    // Removes both exposure controls from the very object the callback returns, so the next Apply
    // sees a camera without them.
    std::erase_if(camera->controls, [](const CameraControl& c) {
        return c.id == kExposureAbsoluteId || c.id == kExposureAutoId;
    });
    prop.setCameraControlInterface(true);
    EXPECT_THAT(prop.Apply(), ElementsAre(HasSubstr("no exposure time control")));
    EXPECT_THAT(camera->writes, IsEmpty());
}

TEST_F(ForceCamPropTest, ExposureTimeWithoutAModeControlOrWithARefusedModeIsStillSet) {
    // A refused mode yields a note, but the time is written all the same. The refused attempt does
    // not appear among the recorded writes.
    camera->refused[kExposureAutoId] = "Input/output error";
    prop.setCameraControlInterface(true);
    EXPECT_THAT(prop.Apply(), ElementsAre(HasSubstr("refused manual exposure: Input/output")));
    EXPECT_THAT(camera->writes, ElementsAre(Pair(kExposureAbsoluteId, 78)));

    // A camera without a mode control is not a fault: the time is written and there is no note,
    // unlike the refusal above.
    std::erase_if(camera->controls, [](const CameraControl& c) { return c.id == kExposureAutoId; });
    camera->writes.clear();
    EXPECT_THAT(prop.Apply(), IsEmpty());
    EXPECT_THAT(camera->writes, ElementsAre(Pair(kExposureAbsoluteId, 78)));
}

TEST_F(ForceCamPropTest, PanelsFindTheirControlByPageAndPositionAmongItsKind) {
    // Controls are numbered within their page and kind, so check boxes and track bars count
    // separately. Page 0, control 0 is the automatic white balance for panel 0 but the brightness
    // for panel 1.
    struct Case {
        int panel;
        std::int32_t page, control;
        std::int32_t percent; // panel 0: the check state (0 or 1)
        std::uint32_t id;
        std::int32_t value;
    };
    // The last case reaches the exposure time through a panel. Exactly one write is expected, so
    // this way does not switch the camera to manual mode first.
    const Case cases[] = {
        {0, 0, 0, 0, fakeid::kAutoWhiteBalance, 0},
        {0, 1, 1, 1, fakeid::kFocusAuto, 1},
        {0, 1, 0, 1, fakeid::kExposureDynamicRate, 1},
        {1, 0, 1, 50, fakeid::kContrast, 128},
        {1, 0, 0, 25, fakeid::kBrightness, -32},
        {1, 0, 3, 50, fakeid::kSharpness, 4},
        {2, 1, 1, 25, fakeid::kZoom, 200},
        {2, 1, 0, 100, kExposureAbsoluteId, 2047},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "panel " << c.panel << " page " << c.page << " control " << c.control);
        // A new camera and a new object for each case: the writes start empty, and no panel stays
        // checked from the case before.
        camera = std::make_shared<FakeCameraControls>(fakeWebcam());
        TForceCamProp fresh([this] { return camera; });
        fresh.setPropertyPageInterface(true);
        fresh.setPanelState(c.panel, true);
        fresh.setPageNumber(c.panel, c.page);
        fresh.setControlNumber(c.panel, c.control);
        // Panel 0 drives check boxes and takes an on or off state; the other two drive track bars
        // and take a percentage of the range.
        if (c.panel == 0) {
            fresh.setForce(c.percent != 0);
        } else {
            fresh.setPercent(c.panel, c.percent);
        }
        EXPECT_THAT(fresh.Apply(), IsEmpty());
        EXPECT_THAT(camera->writes, ElementsAre(Pair(c.id, c.value)));
    }
}

TEST_F(ForceCamPropTest, AMissingOrRefusedControlSkipsItsPanelOnlyAndSaysWhy) {
    struct Case {
        int panel;
        std::int32_t page, control;
        std::string note;
    };
    // Panels are indexed from 0 but named from 1 in the notes, while pages and controls keep their
    // numbers from 0.
    const Case cases[] = {
        {0, 2, 0, "Panel 1: the camera has no page 2."}, // page number == page count
        {0, 0, 2, "Panel 1: page 0 has no check box 2."},
        {0, 0, 1, "Panel 1: \"Horizontal Flip\" is read-only."},
        {1, 1, 2, "Panel 2: page 1 has no track bar 2."},
        {1, 0, 2, "Panel 2: the camera refused \"Gain\" = 50: Input/output error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        camera = std::make_shared<FakeCameraControls>(fakeWebcam());
        TForceCamProp fresh([this] { return camera; });
        fresh.setPropertyPageInterface(true);
        fresh.setPanelState(c.panel, true);
        fresh.setPageNumber(c.panel, c.page);
        fresh.setControlNumber(c.panel, c.control);
        fresh.setPercent(c.panel, 50);
        // Panel 3 names a good control: it still runs after the failing panel.
        fresh.setPanelState(2, true);
        fresh.setPageNumber(2, 1);
        fresh.setControlNumber(2, 1);
        fresh.setPercent(2, 0);
        EXPECT_THAT(fresh.Apply(), ElementsAre(c.note));
        // The single write shows both halves of the rule: the failing panel wrote nothing, and
        // panel 3 still ran. At 0 percent it writes the zoom's minimum, 100.
        EXPECT_THAT(camera->writes, ElementsAre(Pair(fakeid::kZoom, 100)));
    }
}

TEST_F(ForceCamPropTest, OnlyCheckedPanelsOfAnActivePageInterfaceRun) {
    // The panel names a valid control and the interface is on, so only the cleared check mark
    // keeps it from running.
    usePanel(1, 0, 1);
    prop.setPanelState(1, false);
    EXPECT_THAT(prop.Apply(), IsEmpty());
    EXPECT_THAT(camera->writes, IsEmpty());

    prop.setPanelState(1, true);
    // The setters keep the two interfaces exclusive. The panel is checked now, yet the next Apply
    // writes only the exposure.
    prop.setCameraControlInterface(true); // turns the page interface off
    EXPECT_FALSE(prop.propertyPageInterface());
    prop.Apply();
    // No contrast value has been written at any point in this test; -1000000 is what lastWrite
    // gives in that case.
    EXPECT_EQ(camera->lastWrite(fakeid::kContrast), -1000000);
    EXPECT_EQ(camera->lastWrite(kExposureAbsoluteId), 78);
}

TEST_F(ForceCamPropTest, NoCameraOrOneThatCannotBeOpenedIsANoteNotAnError) {
    prop.setCameraControlInterface(true);
    // An empty pointer from the callback means that no camera is selected, and gets a note of its
    // own.
    prop.setCameraSource([] { return std::shared_ptr<CameraControls>(); });
    EXPECT_THAT(prop.Apply(), ElementsAre("No camera is selected."));
    // Apply catches the exception and returns its text as a note, so callers need no handler for a
    // busy device.
    prop.setCameraSource([]() -> std::shared_ptr<CameraControls> {
        throw CameraControlsError("Cannot open /dev/video0: Device or resource busy");
    });
    EXPECT_THAT(prop.Apply(), ElementsAre(HasSubstr("busy")));
    EXPECT_EQ(prop.PageName(0), "");
    // With the page interface on, a name is looked up on the camera, and the callback still
    // throws. The lookup has to absorb that and fall back to the placeholder.
    prop.setPropertyPageInterface(true);
    EXPECT_EQ(prop.PageName(0), "No Name");
    EXPECT_EQ(prop.ControlName(0, ControlKind::Boolean, 0), "No Name");
}

TEST_F(ForceCamPropTest, AppliedNotifyFollowsEveryApply) {
    int notified = 0;
    prop.setAppliedNotify([&] { ++notified; });
    // Both interfaces are still off here, so this call does nothing to the camera, yet it must
    // notify as well.
    prop.Apply();
    prop.setCameraControlInterface(true);
    prop.Apply();
    EXPECT_EQ(notified, 2);
}

TEST_F(ForceCamPropTest, NamesOfPagesAndControls) {
    EXPECT_EQ(prop.PageName(0), ""); // page interface off
    EXPECT_EQ(prop.ControlName(0, ControlKind::Boolean, 0), "No Name");
    // With the page interface off, asking for names must not open the camera.
    EXPECT_EQ(opens, 0);

    prop.setPropertyPageInterface(true);
    EXPECT_EQ(prop.PageName(0), "User Controls");
    EXPECT_EQ(prop.PageName(1), "Camera Controls");
    EXPECT_EQ(prop.PageName(2), "No Name"); // the page count
    EXPECT_EQ(prop.PageName(-1), "No Name");
    // At most 25 characters of "White Balance Temperature, Auto".
    EXPECT_EQ(prop.ControlName(0, ControlKind::Boolean, 0), "White Balance Temperature");
    // 23 characters, within the limit of 25, so the name comes back whole.
    EXPECT_EQ(prop.ControlName(1, ControlKind::Integer, 0), "Exposure Time, Absolute");
    EXPECT_EQ(prop.ControlName(0, ControlKind::Integer, 9), "No Name");
    EXPECT_EQ(prop.ControlName(5, ControlKind::Integer, 0), "No Name");
}

// The engine drives Apply from capture: once at a start, four times at a resume, on the
// camera graph's pause but not the demo's.
TEST_F(ForceCamPropTest, CaptureEventsApplyAsOftenAsTheyShould) {
    prop.setCameraControlInterface(true);
    struct Case {
        const char* event;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*drive)(TForceCamProp&);
        int applies;
    };
    const Case cases[] = {
        {"start", [](TForceCamProp& p) { p.applyOnStart(); }, 1},
        {"resume", [](TForceCamProp& p) { p.applyOnResume(); }, 4},
        {"camera pause", [](TForceCamProp& p) { p.applyOnPause(false); }, 1},
        {"demo pause", [](TForceCamProp& p) { p.applyOnPause(true); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // Both counters are reset so that each case sees only its own calls.
        camera->writes.clear();
        opens = 0;
        c.drive(prop);
        EXPECT_EQ(opens, c.applies);
        // Each Apply writes twice, the manual mode and then the time, so a resume with its four
        // calls gives 8 writes.
        EXPECT_EQ(camera->writes.size(), 2U * static_cast<std::size_t>(c.applies));
    }
}

// ---------------------------------------------------------------------------------------
// Settings

class ForceCamPropSettingsTest : public ForceCamPropTest {
protected:
    // Must stay ahead of ini, whose path is built from it. Members are destroyed in reverse, so
    // ini is gone before the folder is.
    TempFolder folder;
    IniFile ini{folder / "Kelvane.ini"};
};

TEST_F(ForceCamPropSettingsTest, AFileWithoutTheSectionGivesTheDefaultsAndForcesNothing) {
    prop.LoadSettings(ini);
    EXPECT_FALSE(prop.cameraControlInterface());
    EXPECT_FALSE(prop.propertyPageInterface());
    EXPECT_EQ(prop.exposure(), -7);
    for (int i = 0; i < TForceCamProp::kPanelCount; ++i) {
        EXPECT_FALSE(prop.panel(i).state);
        EXPECT_EQ(prop.panel(i).page, 0);
        EXPECT_EQ(prop.panel(i).control, 0);
        EXPECT_FALSE(prop.panel(i).force);
        EXPECT_EQ(prop.panel(i).percent, 100);
    }
    // Loading also applies the settings, but with both interfaces off by default that never asks
    // for the camera.
    EXPECT_EQ(opens, 0);
}

TEST_F(ForceCamPropSettingsTest, SaveWritesEveryKeyInOrderAndLoadReadsItBack) {
    prop.setPropertyPageInterface(true);
    prop.setExposure(-9);
    prop.setPanelState(0, true);
    prop.setPageNumber(0, 1);
    prop.setControlNumber(0, 2);
    prop.setForce(true);
    prop.setPanelState(2, true);
    // The fake webcam has only pages 0 and 1. Numbers are stored and read back as they are,
    // without a check against the camera.
    prop.setPageNumber(2, 3);
    prop.setControlNumber(2, 4);
    // Zero differs from the default of 100, so a value lost on the way would show up in the
    // comparison after loading.
    prop.setPercent(1, 0);
    prop.setPercent(2, 35);
    prop.SaveSettings(ini);

    // Three general keys, then four for each panel, in this order. The Force key holds two kinds
    // of value: the check state for panel 0, and the percentage for panels 1 and 2.
    EXPECT_THAT(ini.readSectionValues("ForceCamProp"),
                ElementsAre(Pair("CameraControl", "0"), Pair("CameraControlExposure", "-9"),
                            Pair("PropertyPage", "1"), Pair("0PanelState", "1"), Pair("0Page", "1"),
                            Pair("0Control", "2"), Pair("0Force", "1"), Pair("1PanelState", "0"),
                            Pair("1Page", "0"), Pair("1Control", "0"), Pair("1Force", "0"),
                            Pair("2PanelState", "1"), Pair("2Page", "3"), Pair("2Control", "4"),
                            Pair("2Force", "35")));

    // A second object that starts from its defaults, so whatever matches prop below beyond those
    // defaults came from the file.
    TForceCamProp loaded([this] { return camera; });
    loaded.LoadSettings(ini);
    EXPECT_FALSE(loaded.cameraControlInterface());
    EXPECT_TRUE(loaded.propertyPageInterface());
    EXPECT_EQ(loaded.exposure(), -9);
    for (int i = 0; i < TForceCamProp::kPanelCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded.panel(i).state, prop.panel(i).state);
        EXPECT_EQ(loaded.panel(i).page, prop.panel(i).page);
        EXPECT_EQ(loaded.panel(i).control, prop.panel(i).control);
        EXPECT_EQ(loaded.panel(i).force, prop.panel(i).force);
        EXPECT_EQ(loaded.panel(i).percent, prop.panel(i).percent);
    }
}

TEST_F(ForceCamPropSettingsTest, BadValuesReadAsWhatTheWindowCanShow) {
    // The ini object already exists when this text is written, so the test also relies on the file
    // being read no earlier than LoadSettings.
    writeFile(folder / "Kelvane.ini", "[ForceCamProp]\n"
                                      "CameraControl=-1\n"
                                      "CameraControlExposure=99\n"
                                      "PropertyPage=2\n"
                                      "0PanelState=5\n"
                                      "0Page=abc\n"
                                      "0Control=-3\n"
                                      "0Force=7\n"
                                      "1Page=$10\n"
                                      "1Force=250\n"
                                      "2Control=12x\n"
                                      "2Force=-5\n");
    prop.LoadSettings(ini);
    EXPECT_FALSE(prop.cameraControlInterface()); // on only above 0
    // 99 is cut to 20, the top of the exposure choices.
    EXPECT_EQ(prop.exposure(), 20);
    EXPECT_TRUE(prop.propertyPageInterface());
    EXPECT_TRUE(prop.panel(0).state);
    EXPECT_EQ(prop.panel(0).page, 0);
    EXPECT_EQ(prop.panel(0).control, 0);
    EXPECT_TRUE(prop.panel(0).force);
    EXPECT_EQ(prop.panel(1).page, 16); // hexadecimal, as the settings file reads integers
    EXPECT_EQ(prop.panel(1).percent, 100);
    // 12x is not a number as a whole, so it reads as the default 0 and not as 12.
    EXPECT_EQ(prop.panel(2).control, 0);
    EXPECT_EQ(prop.panel(2).percent, 0);
}

// Loading forces the choice at once; a file with both interfaces on forces both that once,
// then keeps only the camera-control interface.
TEST_F(ForceCamPropSettingsTest, LoadAppliesThenLeavesOnlyOneInterfaceOn) {
    writeFile(folder / "Kelvane.ini", "[ForceCamProp]\n"
                                      "CameraControl=1\n"
                                      "CameraControlExposure=-6\n"
                                      "PropertyPage=1\n"
                                      "1PanelState=1\n"
                                      "1Control=1\n"
                                      "1Force=50\n");
    prop.LoadSettings(ini);
    // The camera control's writes come first, then the panel's. 2^-6 s is 10000 / 64 = 156.25
    // units, written as 156. The file names no page for panel 1, so it takes page 0, where control
    // 1 is the contrast. Were the second interface switched off before applying, the contrast
    // write would be missing.
    EXPECT_THAT(camera->writes,
                ElementsAre(Pair(kExposureAutoId, kExposureManual), Pair(kExposureAbsoluteId, 156),
                            Pair(fakeid::kContrast, 128)));
    EXPECT_TRUE(prop.cameraControlInterface());
    EXPECT_FALSE(prop.propertyPageInterface());
}

} // namespace
