// The main window's side of the 3D head: THeadDisplay in paHead, fed by the window's head
// signals once per status refresh, shown only while tracking runs, freed in the tray and made
// anew when the window comes back. Where OpenGL cannot be had (Qt's offscreen platform) there
// is no display and paHead's caption says so.

#include "tracking/Response.h"
#include "ui/CurvesPage.h"
#include "ui/KelvaneTray.h"
#include "ui/Kelvane_fm.h"
#include "ui/ResponseCfg.h"
#include "ui_Kelvane_fm.h"

#include <QComboBox>

namespace ui {

void TfmKelvane::connectHeadDisplay() {
    connect(this, &TfmKelvane::headPose, this,
            [this](const std::array<float, kAxisCount>& v, bool zooming) {
                if (headDisplay_ != nullptr) {
                    // Yaw comes negated from the refresh.
                    headDisplay_->setZoom(zooming);
                    headDisplay_->UpdatePose(v[AxisIndex::Yaw], v[AxisIndex::Pitch],
                                             v[AxisIndex::Roll], v[AxisIndex::X], v[AxisIndex::Y],
                                             v[AxisIndex::Z]);
                }
            });
    connect(this, &TfmKelvane::headAidsChanged, this,
            [this](const std::array<bool, kHeadAidCount>& aids) {
                if (headDisplay_ != nullptr) {
                    for (int i = 0; i < kHeadAidCount; ++i) {
                        headDisplay_->SetAid(i, aids[i]);
                    }
                }
            });
    connect(this, &TfmKelvane::headViewChanged, this, [this](int view) {
        if (headDisplay_ != nullptr) {
            headDisplay_->SetViewMode(view);
        }
    });
    connect(this, &TfmKelvane::headCurveLimitsChanged, this, &TfmKelvane::passHeadLimits);
    connect(this, &TfmKelvane::headViewResized, this, [this] {
        if (headDisplay_ != nullptr) {
            headDisplay_->setResizePending();
        }
    });
    // Into the tray the display is freed (the QPointer reads null), and made anew after.
    connect(this, &TfmKelvane::headDisplayReleased, this, [this] { delete headDisplay_.data(); });
    connect(this, &TfmKelvane::headDisplayRestored, this, &TfmKelvane::createHeadDisplay);
}

void TfmKelvane::createHeadDisplay() {
    if (headDisplay_ == nullptr) {
        headDisplay_ = THeadDisplay::createIn(form_->paHead);
    }
    if (headDisplay_ == nullptr) {
        return; // no OpenGL: paHead's caption says so
    }
    // The state the display had: limits, view and aids, without marking anything modified.
    passHeadLimits();
    headDisplay_->SetViewMode(form_->combView->currentIndex());
    const std::array<bool, kHeadAidCount> aids = HeadAids();
    for (int i = 0; i < kHeadAidCount; ++i) {
        headDisplay_->SetAid(i, aids[i]);
    }
    showHeadDisplay(engine_ && engine_->runState() == VideoState::Running);
}

void TfmKelvane::passHeadLimits() {
    if (headDisplay_ == nullptr) {
        return;
    }
    // The six curves' full-scale angles, in AxisIndex order; nothing without curves.
    std::array<float, kAxisCount> limits{};
    for (int a = 0; a < kAxisCount; ++a) {
        const ResponseCurve* curve = curvesPage_->panels()[a]->curve();
        if (curve == nullptr) {
            return;
        }
        limits[a] = curve->fullScaleAngle();
    }
    headDisplay_->SetLimits(limits[AxisIndex::Yaw], limits[AxisIndex::Pitch],
                            limits[AxisIndex::Roll], limits[AxisIndex::X], limits[AxisIndex::Y],
                            limits[AxisIndex::Z]);
}

void TfmKelvane::showHeadDisplay(bool shown) {
    if (headDisplay_ != nullptr) {
        headDisplay_->setVisible(shown && !tray_->Visible());
    }
}

} // namespace ui
