/*
 * Links six curve panels to the engine and the profile, with a panel's array index serving as its
 * axis number throughout. start() hands the panels the engine's curves, and applyProfile() loads
 * points into them. In the other direction, a panel's signal has its points copied into the
 * profile, then the profile marked modified and curveLimitsChanged emitted.
 */
#include "ui/CurvesPage.h"

#include "engine/EngineControl.h"
#include "settings/Parameters.h"
#include "ui/ResponseCfg.h"
#include "ui_KelvaneCurves.h"

namespace ui {

CurvesPage::CurvesPage(PageContext& context, QWidget* page)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneCurves>()) {
    form_->setupUi(page);
    auto* c = form_.get();
    curvePanels_ = {c->YawCfg, c->PitchCfg, c->RollCfg, c->PanXCfg, c->PanYCfg, c->PanZCfg};
    // PopCurve: presets and "Copy to" for the panel that was right-clicked.
    popCurve_ = new CurvePopupMenu(window_);
    popCurve_->setEditors(curvePanels_);
    for (TResponseCfg* panel : curvePanels_) {
        connect(panel, &TResponseCfg::OnCurveChanged, this, &CurvesPage::curvePanelChanged);
    }
}

// Defined here because the unique_ptr needs the complete form class to delete it.
CurvesPage::~CurvesPage() = default;

void CurvesPage::start() {
    for (int a = 0; a < kAxisCount; ++a) {
        curvePanels_[a]->setCurve(engine_->responseCurve(a));
    }
}

void CurvesPage::applyProfile(const TProfile& profile) {
    for (int a = 0; a < kAxisCount; ++a) {
        curvePanels_[a]->SetControlPoints(profile.curvePointsOf(a));
    }
}

void CurvesPage::curvePanelChanged(TResponseCfg* sender) {
    for (int a = 0; a < kAxisCount; ++a) {
        // The signal carries just the panel, so its axis is found by comparing pointers.
        if (curvePanels_[a] == sender) {
            CurvePoints points{};
            sender->GetControlPoints(points);
            engine_->updateProfile([&](TProfile& p) { p.curvePointsOf(a) = points; });
        }
    }
    curveChanged();
}

void CurvesPage::curveChanged() {
    markProfileModified();
    emit curveLimitsChanged();
}

} // namespace ui
