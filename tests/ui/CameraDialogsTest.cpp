// The "Force Exposure" window, the camera dialog and the stream dialog against a fake camera.
#include "capture/ForceCamProp.h"
#include "capture/VideoManager.h"
#include "settings/IniFile.h"
#include "tests/support/FakeCameraControls.h"
#include "tests/support/TempFolder.h"
#include "ui/CameraDialog.h"
#include "ui/ForceCamProp_fm.h"
#include "ui/StreamDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;

// Finds a widget by type and object name. A helper that returns a value cannot use a fatal
// assertion, so a failed lookup records the name as a test failure and still returns null; that
// message is the first thing to look for when a widget has been renamed.
template <typename T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Clicks a check box on its indicator (a click beyond its text misses it).
void clickBox(QCheckBox* box) {
    // The style works out the indicator's place from the option's rectangle, state and direction,
    // so the option has to be filled from the box before the question is asked.
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    // The empty braces mean that no modifier key is held.
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

// Replaces an edit's text the way a user does: select all, type.
void typeInto(QLineEdit* edit, const QString& text) {
    // With everything selected, the first key replaces the old text in one change, so the edit
    // does not pass through an empty state. That matters here because the form puts the stored
    // number back into an emptied number edit.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// ---------------------------------------------------------------------------------------
// Force Exposure

class ForceCamPropFormTest : public testing::Test {
protected:
    // The order of these three members matters. The form works on prop, and prop asks the lambda
    // for the camera, so they are built in that order and destroyed in reverse, with the form
    // going first.
    std::shared_ptr<FakeCameraControls> camera = std::make_shared<FakeCameraControls>(fakeWebcam());
    // The lambda looks up the fixture's camera member at each call, so prop gets the same fake
    // whose writes the tests read.
    TForceCamProp prop{[this] { return camera; }};
    ui::ForceCamPropForm form{prop};

    QCheckBox* cameraBox() { return child<QCheckBox>(form, "cbCameraControlInterface"); }
    QCheckBox* pageBox() { return child<QCheckBox>(form, "cbPropertyPageInterface"); }
    QSlider* exposure() { return child<QSlider>(form, "tbExposure"); }
    // Widget names count panels from 1, while prop.panel() and the settings keys count from 0:
    // state(2) is "cbPanelState2" and belongs to prop.panel(1).
    QCheckBox* state(int n) {
        return child<QCheckBox>(form, ("cbPanelState" + std::to_string(n)).c_str());
    }
    QFrame* panel(int n) { return child<QFrame>(form, ("paControl" + std::to_string(n)).c_str()); }
    // Joins the kind and the panel number, so edit("edPageNum", 1) looks for "edPageNum1". The
    // temporary string lives until child() has returned, which is as long as its pointer is
    // needed.
    QLineEdit* edit(const char* kind, int n) {
        return child<QLineEdit>(form, (std::string(kind) + std::to_string(n)).c_str());
    }
    QString text(const char* name) { return child<QLabel>(form, name)->text(); }
    // Clicks reach a check box only once the window is laid out.
    void show() {
        // A failed assertion in here leaves only this helper and not the calling test, so clicks
        // that miss later on may be a result of this failure.
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
};

// Reads the form as it was constructed, without show(), so the values are the ones a fresh prop
// and the form's own layout give.
TEST_F(ForceCamPropFormTest, AHiddenStayOnTopWindowWithTheTextsAndRanges) {
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), "Force Exposure");
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(text("laIntro"),
              "Force camera's exposure setting if it keeps reseting to default on start.");
    EXPECT_EQ(cameraBox()->text(), "Camera Control Interface");
    EXPECT_EQ(cameraBox()->toolTip(), "Not all devices support this interface");
    EXPECT_EQ(pageBox()->text(), "Property Page Interface (using GUI)  ");
    EXPECT_EQ(pageBox()->toolTip(), "For devices that don't support the camera control interface");
    EXPECT_EQ(text("laInstruction"),
              "Locate the desired control in the camera property dialog, enter the 'location' "
              "below and set the value. Note there can be hidden pages and controls so some trial "
              "and error may be required. ");
    EXPECT_EQ(text("laExposure"), "Exposure");
    EXPECT_EQ(exposure()->minimum(), -20);
    EXPECT_EQ(exposure()->maximum(), 20);
    EXPECT_EQ(exposure()->pageStep(), 10);
    EXPECT_EQ(exposure()->value(), -7);
    EXPECT_EQ(text("laExposureSetting"), "-7");
    EXPECT_EQ(child<QCheckBox>(form, "cbForce1")->text(), "Checkbox");
    EXPECT_EQ(text("laControlNum1"), "Checkbox #");
    // Panel 1 forces a check box and has no percentage; panels 2 and 3 are the ones with a track
    // bar, so only their numbers are looped over.
    for (int n : {2, 3}) {
        SCOPED_TRACE(n);
        auto* bar = child<QSlider>(form, ("tbForce" + std::to_string(n)).c_str());
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->pageStep(), 10);
        EXPECT_EQ(text(("laControlNum" + std::to_string(n)).c_str()), "TrackBar #");
        EXPECT_EQ(text(("laPercent" + std::to_string(n)).c_str()), "Percent");
    }
    // isHidden() is used because isVisible() is false for every child of a window that has not
    // been shown, and so could not tell whether the notes were hidden on purpose.
    EXPECT_TRUE(child<QLabel>(form, "laApplyNotes")->isHidden());
}

// Walks through the interface states in one sequence, each step starting from what the last one
// left. The slider needs the camera control interface, the panel boxes need the page interface,
// and a panel's controls need both the page interface and their own box.
TEST_F(ForceCamPropFormTest, EnablingFollowsTheInterfacesAndThePanelBoxes) {
    show();
    // Checks all the dependent widgets at once, so that a step which enables one group and forgets
    // to disable another is noticed. panelsOn is indexed from 0, hence n - 1.
    auto expectEnabled = [&](bool exposureOn, bool statesOn, std::array<bool, 3> panelsOn) {
        EXPECT_EQ(exposure()->isEnabled(), exposureOn);
        EXPECT_EQ(child<QLabel>(form, "laExposureSetting")->isEnabled(), exposureOn);
        for (int n = 1; n <= 3; ++n) {
            EXPECT_EQ(state(n)->isEnabled(), statesOn) << n;
            EXPECT_EQ(panel(n)->isEnabled(), panelsOn[n - 1]) << n;
        }
    };
    SCOPED_TRACE("both off");
    expectEnabled(false, false, {false, false, false});

    clickBox(cameraBox());
    EXPECT_TRUE(prop.cameraControlInterface());
    expectEnabled(true, false, {false, false, false});

    // Checking the page interface clears the camera-control box.
    clickBox(pageBox());
    // The two boxes exclude each other, and both the widget and the model have to follow: the
    // click on one box must also switch off the other one's setting in prop.
    EXPECT_FALSE(cameraBox()->isChecked());
    EXPECT_FALSE(prop.cameraControlInterface());
    expectEnabled(false, true, {false, false, false});

    clickBox(state(2));
    EXPECT_TRUE(prop.panel(1).state);
    expectEnabled(false, true, {false, true, false});

    // Back to the camera control: the panel keeps its box but not its controls.
    clickBox(cameraBox());
    EXPECT_FALSE(pageBox()->isChecked());
    // The box keeps its mark while it is disabled, so the choice of panels survives a change to
    // the other interface and back.
    EXPECT_TRUE(state(2)->isChecked());
    expectEnabled(true, false, {false, false, false});
    EXPECT_THAT(camera->writes, IsEmpty()); // switching interfaces forces nothing
}

// One key press takes the slider from -7 to -8. The setting is a power of two in seconds: 2^-8 s
// is 0.00390625 s, or 39.06 units of 100 µs, which is written as 39.
TEST_F(ForceCamPropFormTest, MovingTheExposureForcesIt) {
    show();
    clickBox(cameraBox());
    exposure()->setFocus();
    QTest::keyClick(exposure(), Qt::Key_Left);
    EXPECT_EQ(text("laExposureSetting"), "-8");
    EXPECT_EQ(prop.exposure(), -8);
    // ElementsAre also checks the order. Manual mode has to be written first, because the exposure
    // time is inactive while the camera chooses the exposure itself.
    EXPECT_THAT(camera->writes, ElementsAre(Pair(kExposureAutoId, kExposureManual),
                                            Pair(kExposureAbsoluteId, 39))); // 39.06
}

// A panel addresses a control by page and by number within its own kind. Number 0 on page 0 is the
// white balance box for panel 1 but the brightness slider for a track bar panel, so check boxes
// and track bars are counted separately.
TEST_F(ForceCamPropFormTest, PanelNumbersNameTheirControlAndForceClicksApply) {
    show();
    clickBox(pageBox());
    clickBox(state(1));
    EXPECT_EQ(text("laPageName1"), "User Controls");
    EXPECT_EQ(text("laControlName1"), "White Balance Temperature");

    typeInto(edit("edPageNum", 1), "1");
    EXPECT_EQ(prop.panel(0).page, 1);
    EXPECT_EQ(text("laPageName1"), "Camera Controls");
    typeInto(edit("edControlNum", 1), "1");
    EXPECT_EQ(text("laControlName1"), "Focus, Automatic Continuo"); // 25 characters
    // Number 7 lies beyond the check boxes of this page. The label falls back to "No Name" and the
    // number is still accepted in the edit.
    typeInto(edit("edControlNum", 1), "7");
    EXPECT_EQ(text("laControlName1"), "No Name");
    // Puts the valid number back, since the force click below acts on whichever control the panel
    // names at that moment.
    typeInto(edit("edControlNum", 1), "1");
    EXPECT_THAT(camera->writes, IsEmpty()); // numbers alone force nothing

    // The click checks the box, so 1 is written, and to the named control alone.
    clickBox(child<QCheckBox>(form, "cbForce1"));
    EXPECT_THAT(camera->writes, ElementsAre(Pair(fakeid::kFocusAuto, 1)));

    // The fake camera has pages 0 and 1, which makes 2 the first number past the end and the place
    // where an off-by-one error would show.
    typeInto(edit("edPageNum", 1), "2");
    EXPECT_EQ(text("laPageName1"), "No Name"); // the page count
}

TEST_F(ForceCamPropFormTest, NumberEditsTakeDigitsOnlyAndRefuseToBeEmpty) {
    show();
    clickBox(pageBox());
    clickBox(state(2));
    QLineEdit* page = edit("edPageNum", 2);
    // The camera has no page 3, yet the number is stored: the edits check for digits and not for
    // what the camera offers.
    typeInto(page, "3");
    QTest::keyClicks(page, "a-");
    EXPECT_EQ(page->text(), "3");
    // Selecting all and deleting is the one way in this test to reach an empty edit. The form
    // answers by showing the stored 3 again, and the model must not have changed to 0 on the way.
    page->selectAll();
    QTest::keyClick(page, Qt::Key_Backspace);
    EXPECT_EQ(page->text(), "3"); // the stored number comes back
    EXPECT_EQ(prop.panel(1).page, 3);
}

// The track bar starts at 100, so one page step of 10 gives 90 %. Ninety per cent of 255 is 229.5,
// and a half is rounded to the even neighbour, 230.
TEST_F(ForceCamPropFormTest, APercentageForcesTheTrackBarAndRefusalsAreShown) {
    show();
    clickBox(pageBox());
    clickBox(state(2));
    typeInto(edit("edControlNum", 2), "1");
    EXPECT_EQ(text("laControlName2"), "Contrast");
    auto* bar = child<QSlider>(form, "tbForce2");
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_PageDown);
    EXPECT_EQ(text("laForce2"), "90");
    EXPECT_THAT(camera->writes, ElementsAre(Pair(fakeid::kContrast, 230))); // 229.5 to even

    // Only the number changes here and the bar stays at 90, so the next page step asks for 80.
    typeInto(edit("edControlNum", 2), "2"); // gain, which this camera refuses
    QTest::keyClick(bar, Qt::Key_PageDown);
    auto* notes = child<QLabel>(form, "laApplyNotes");
    EXPECT_FALSE(notes->isHidden());
    EXPECT_THAT(notes->text().toStdString(), HasSubstr("refused \"Gain\" = 80"));
    // A second refusal has to replace the text of the first one, so the notes describe the latest
    // attempt.
    QTest::keyClick(bar, Qt::Key_PageUp);
    EXPECT_THAT(notes->text().toStdString(), HasSubstr("= 90"));
}

// The digit in front of a key is the panel counted from 0, so "0Page" belongs to panel 1 and
// "2Force" to panel 3. Keys that are absent keep their defaults: panel 2 stays off, and panel 3
// uses page 0 and control 0.
TEST_F(ForceCamPropFormTest, LoadingShowsTheSettingsAndForcesThemOnce) {
    TempFolder folder;
    writeFile(folder / "Kelvane.ini", "[ForceCamProp]\nPropertyPage=1\n0PanelState=1\n0Page=1\n"
                                      "0Control=1\n0Force=1\n2PanelState=1\n2Force=40\n");
    IniFile ini(folder / "Kelvane.ini");
    // Loading also moves the widgets. The exact list of writes further down shows that these moves
    // do not force the same controls a second time. For panel 3 the value is -64 + 0.40 × 128 =
    // -12.8, rounded to -13.
    form.LoadSettings(ini);
    EXPECT_TRUE(pageBox()->isChecked());
    EXPECT_FALSE(cameraBox()->isChecked());
    EXPECT_TRUE(state(1)->isChecked());
    EXPECT_TRUE(panel(1)->isEnabled());
    EXPECT_FALSE(panel(2)->isEnabled());
    EXPECT_TRUE(panel(3)->isEnabled());
    EXPECT_EQ(edit("edPageNum", 1)->text(), "1");
    EXPECT_EQ(text("laPageName1"), "Camera Controls");
    EXPECT_TRUE(child<QCheckBox>(form, "cbForce1")->isChecked());
    EXPECT_EQ(child<QSlider>(form, "tbForce3")->value(), 40);
    EXPECT_EQ(text("laForce3"), "40");
    // Panel 3: page 0, track bar 0 is brightness -64..64 at 40 %.
    EXPECT_THAT(camera->writes,
                ElementsAre(Pair(fakeid::kFocusAuto, 1), Pair(fakeid::kBrightness, -13)));

    // "CameraControl" was not in the file that was loaded, so the "0" read back can only come from
    // saving. The empty default makes a key that was not written fail the comparison.
    form.SaveSettings(ini);
    EXPECT_EQ(ini.readString("ForceCamProp", "2Force", ""), "40");
    EXPECT_EQ(ini.readString("ForceCamProp", "CameraControl", ""), "0");
}

// ---------------------------------------------------------------------------------------
// Camera dialog

class CameraDialogTest : public testing::Test {
protected:
    // Each test gets its own fake, so values and writes do not carry over from one test to the
    // next.
    std::shared_ptr<FakeCameraControls> camera = std::make_shared<FakeCameraControls>(fakeWebcam());

    // The cast gives null both when the dialog has no editor for the id and when the editor is
    // another kind of widget, so one call checks presence and kind. The id is printed in
    // hexadecimal, as control ids are usually written.
    template <typename T>
    static T* editor(ui::CameraDialog& dialog, std::uint32_t id) {
        auto* found = qobject_cast<T*>(dialog.editorFor(id));
        EXPECT_NE(found, nullptr) << std::hex << id;
        return found;
    }
};

TEST_F(CameraDialogTest, EveryControlOnItsClassPageAsItsKind) {
    ui::CameraDialog dialog(camera, "Webcam");
    // The pointer and the page count are asserted fatally because the lines after them index into
    // the pages.
    auto* pages = dialog.findChild<QTabWidget*>("pcPages");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), "User Controls");
    EXPECT_EQ(pages->tabText(1), "Camera Controls");
    EXPECT_EQ(dialog.windowTitle(), "Webcam Properties");

    // Slider positions count steps from the control's minimum and are not the values themselves:
    // -64..64 becomes a span of 128, and the value 0 sits at position 64.
    auto* brightness = editor<QSlider>(dialog, fakeid::kBrightness);
    EXPECT_EQ(brightness->maximum() - brightness->minimum(), 128);
    EXPECT_EQ(brightness->value(), 64); // 0 in -64..64
    EXPECT_TRUE(editor<QCheckBox>(dialog, fakeid::kAutoWhiteBalance)->isChecked());
    auto* powerLine = editor<QComboBox>(dialog, fakeid::kPowerLine);
    EXPECT_EQ(powerLine->count(), 3);
    EXPECT_EQ(powerLine->currentText(), "50 Hz");
    auto* mode = editor<QComboBox>(dialog, kExposureAutoId);
    EXPECT_EQ(mode->currentText(), "Aperture Priority Mode");
    EXPECT_TRUE(editor<QPushButton>(dialog, fakeid::kPanReset)->isEnabled());
    EXPECT_FALSE(editor<QCheckBox>(dialog, fakeid::kHorizontalFlip)->isEnabled()); // read-only
    EXPECT_FALSE(editor<QSlider>(dialog, kExposureAbsoluteId)->isEnabled());       // inactive
    EXPECT_TRUE(dialog.statusText().isEmpty());
}

// Drives one editor of each kind and reads the result from the fake, not from the dialog, to prove
// that no OK or Apply step lies in between.
TEST_F(CameraDialogTest, ChangesGoToTheCameraAtOnce) {
    ui::CameraDialog dialog(camera, "Webcam");
    // The mouse clicks below need a window that is laid out; tests that send only keys do without
    // it.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* brightness = editor<QSlider>(dialog, fakeid::kBrightness);
    brightness->setFocus();
    QTest::keyClick(brightness, Qt::Key_Right);
    EXPECT_EQ(camera->find(fakeid::kBrightness)->value, 1);

    clickBox(editor<QCheckBox>(dialog, fakeid::kAutoWhiteBalance));
    EXPECT_EQ(camera->find(fakeid::kAutoWhiteBalance)->value, 0);

    // A push button control has no lasting value to compare, so the recorded write is checked
    // instead.
    QTest::mouseClick(editor<QPushButton>(dialog, fakeid::kPanReset), Qt::LeftButton);
    EXPECT_EQ(camera->lastWrite(fakeid::kPanReset), 1);

    // Manual exposure makes the exposure time active.
    auto* mode = editor<QComboBox>(dialog, kExposureAutoId);
    mode->setFocus();
    // Up selects the entry before "Aperture Priority Mode", which is the manual one. The exposure
    // slider was disabled when the dialog opened, so the dialog has to update other editors after
    // a write and not just the one that was used.
    QTest::keyClick(mode, Qt::Key_Up);
    EXPECT_EQ(camera->find(kExposureAutoId)->value, kExposureManual);
    EXPECT_TRUE(editor<QSlider>(dialog, kExposureAbsoluteId)->isEnabled());
    EXPECT_TRUE(dialog.statusText().isEmpty());
}

// The gain starts at 10 and the key asks for 11. After the refusal the slider has to show the
// camera's value again, while the status line names the value that was turned down.
TEST_F(CameraDialogTest, ARefusedValueIsTakenBackAndExplained) {
    ui::CameraDialog dialog(camera, "Webcam");
    auto* gain = editor<QSlider>(dialog, fakeid::kGain);
    gain->setFocus();
    QTest::keyClick(gain, Qt::Key_Right);
    EXPECT_EQ(gain->value(), 10);
    EXPECT_EQ(camera->find(fakeid::kGain)->value, 10);
    EXPECT_EQ(dialog.statusText(), "Gain: the camera refused 11: Input/output error.");
    // The next accepted change clears the line.
    auto* brightness = editor<QSlider>(dialog, fakeid::kBrightness);
    brightness->setFocus();
    QTest::keyClick(brightness, Qt::Key_Left);
    EXPECT_TRUE(dialog.statusText().isEmpty());
}

// With a step of 10, the range 2800..6500 gives (6500 - 2800) / 10 = 370 positions, and 4600 sits
// at position 180. One key press moves to 181, which is written as 2800 + 181 × 10 = 4610.
TEST_F(CameraDialogTest, SteppedSlidersMoveInTheControlsSteps) {
    CameraControl temperature = fakeControl(0x0098091a, ControlKind::Integer,
                                            "White Balance Temperature", 2800, 6500, 4600);
    temperature.step = 10;
    // The control is added before the dialog is built, so that an editor exists for it.
    camera->controls.push_back(temperature);
    ui::CameraDialog dialog(camera, "Webcam");
    auto* slider = editor<QSlider>(dialog, 0x0098091a);
    EXPECT_EQ(slider->maximum(), 370);
    EXPECT_EQ(slider->value(), 180);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(camera->find(0x0098091a)->value, 4610);
}

// Covers three ways of having less to show: no camera at all, a camera without controls, and one
// value that cannot be read. Only the last still has pages, since one missing value must not cost
// the user the other controls.
TEST_F(CameraDialogTest, MissingControlsOrValuesAreSaid) {
    struct Case {
        std::shared_ptr<FakeCameraControls> camera;
        QString problem;
        QString status;
        int pages;
    };
    auto bare = std::make_shared<FakeCameraControls>();
    auto unreadable = std::make_shared<FakeCameraControls>(fakeWebcam());
    // Takes the value from exactly one control, which is where the 1 in the expected text comes
    // from.
    unreadable->find(fakeid::kContrast)->hasValue = false;
    const Case cases[] = {
        {nullptr, "Cannot open /dev/video0: Device or resource busy",
         "Cannot open /dev/video0: Device or resource busy", 0},
        {bare, {}, "This camera has no controls.", 0},
        {unreadable, {}, "The camera did not give the value of 1 control(s).", 2},
    };
    for (const Case& c : cases) {
        // Names the case by its expected status, since all cases fail on the same lines.
        SCOPED_TRACE(c.status.toStdString());
        ui::CameraDialog dialog(c.camera, "Webcam", c.problem);
        EXPECT_EQ(dialog.statusText(), c.status);
        EXPECT_EQ(dialog.findChild<QTabWidget*>("pcPages")->count(), c.pages);
    }
}

// ---------------------------------------------------------------------------------------
// Stream dialog

std::vector<StreamFormat> fakeFormats() {
    // A format code keeps its first letter in the lowest byte: 'Y' is 0x59, 'U' 0x55, 'Y' 0x59 and
    // 'V' 0x56, which reads 0x56595559 as a number.
    constexpr std::uint32_t yuyv = 0x56595559; // "YUYV"
    constexpr std::uint32_t mjpg = 0x47504a4d; // "MJPG"
    constexpr std::uint32_t h264 = 0x34363248; // "H264"
    // The tests address these lines by index, so new formats belong at the end. Rates are
    // fractions: {30000, 1001} is 29.97 frames per second.
    return {
        {yuyv, "YUYV 4:2:2", 640, 480, {{30, 1}, {15, 1}}},
        {yuyv, "YUYV 4:2:2", 320, 240, {{30, 1}}},
        {mjpg, "Motion-JPEG", 1280, 720, {{30000, 1001}}},
        {h264, "H.264", 1920, 1080, {{30, 1}}},
    };
}

TEST(StreamDialog, ListsTheFormatsWithTheCurrentOneChosen) {
    ui::StreamDialog dialog(fakeFormats(), std::string(MediaSubtype::YUY2), 320, 240);
    QTreeWidget* list = dialog.formatList();
    ASSERT_EQ(list->topLevelItemCount(), 4);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "YUYV 4:2:2 (YUYV)");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "640 × 480");
    EXPECT_EQ(list->topLevelItem(0)->text(2), "30, 15");
    EXPECT_EQ(list->topLevelItem(2)->text(2), "29.97");
    EXPECT_FALSE(list->topLevelItem(3)->flags() & Qt::ItemIsEnabled); // H.264
    EXPECT_EQ(dialog.statusText(), "Greyed formats cannot be captured.");
    const auto choice = dialog.choice();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->subtype, MediaSubtype::YUY2);
    EXPECT_EQ(choice->width, 320);
    EXPECT_EQ(choice->height, 240);
}

// Follows a choice from the mouse click to the video manager's state. It starts from a subtype the
// camera does not offer, so that the click alone makes the choice.
TEST(StreamDialog, ChoosingALineGivesItsSubtypeAndSizeToTheVideoManager) {
    ui::StreamDialog dialog(fakeFormats(), std::string(MediaSubtype::RGB24), 320, 240);
    QTreeWidget* list = dialog.formatList();
    EXPECT_FALSE(dialog.choice()); // the camera has no RGB24: nothing chosen yet
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());

    // The rectangles of the lines are meaningful only after the list is laid out, and they are
    // relative to the viewport, which is why the clicks go there.
    dialog.show();
    const QRect mjpegLine = list->visualItemRect(list->topLevelItem(2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, mjpegLine.center());
    const QRect h264Line = list->visualItemRect(list->topLevelItem(3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, h264Line.center()); // cannot be chosen
    // The last click hit the greyed line, so a choice of MJPG shows that it left the earlier
    // selection in place.
    const auto choice = dialog.choice();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->subtype, MediaSubtype::MJPG);
    EXPECT_TRUE(ok->isEnabled());

    TempFolder folder;
    // GStreamer keeps its plugin cache in the file this variable names. Pointing it into the
    // temporary folder before the video manager is made keeps the test away from the user's own
    // cache.
    ScopedEnv registry("GST_REGISTRY", (folder / "registry.bin").c_str());
    // The manager needs a host to call back. Its calls are of no interest here, so they do
    // nothing.
    struct NoHost : VideoHost {
        void setCentringCountdown(std::int32_t) override {}
        void setSkipSmoothingOnce() override {}
        void selectThreePointClip() override {}
        void applyExposureForcing() override {}
    } host;
    VideoManagerOptions options;
    // An empty device list keeps the result independent of the cameras plugged into the machine.
    options.enumerateDevices = [] { return std::vector<CameraDevice>{}; };
    TVideoManager video(host, options);
    ui::applyStreamChoice(*choice, video);
    EXPECT_EQ(video.subtype(), MediaSubtype::MJPG);
    EXPECT_EQ(video.State().width, 1280);
    EXPECT_EQ(video.State().height, 720);
}

// With no formats the reason handed in becomes the status text, and choice() stays empty, so a
// caller has nothing to apply.
TEST(StreamDialog, NoFormatsSaysWhy) {
    ui::StreamDialog dialog({}, std::string(MediaSubtype::RGB24), 320, 240,
                            "The camera has no device node: its formats cannot be listed.");
    EXPECT_EQ(dialog.formatList()->topLevelItemCount(), 0);
    EXPECT_EQ(dialog.statusText(), "The camera has no device node: its formats cannot be listed.");
    EXPECT_FALSE(dialog.choice());
}

} // namespace
