#pragma once

// The Curves page (form KelvaneCurves): the six response-curve panels (TResponseCfg) in
// AxisIndex order and PopCurve, the menu they share. A panel's change goes into the profile
// and marks it modified; the head display follows the curves' limits.

#include "settings/Types.h"
#include "ui/PageContext.h"

#include <array>
#include <memory>

class TProfile;
class TResponseCfg;
class CurvePopupMenu;

namespace Ui {
class KelvaneCurves;
} // namespace Ui

namespace ui {

class CurvesPage final : public WindowPage {
    Q_OBJECT

public:
    CurvesPage(PageContext& context, QWidget* page);
    ~CurvesPage() override;

    // Start-up, the engine started: the panels edit the engine's curves.
    void start();
    // Its part of applying a profile: the panels take the profile's points.
    void applyProfile(const TProfile& profile);
    // A curve changed (its points are in the profile): the profile modified, the limits.
    void curveChanged();

    const std::array<TResponseCfg*, kAxisCount>& panels() const { return curvePanels_; }
    CurvePopupMenu* PopCurve() const { return popCurve_; }

signals:
    void curveLimitsChanged();

private:
    // A panel changed: its points go into the profile first.
    void curvePanelChanged(TResponseCfg* sender);

    std::unique_ptr<Ui::KelvaneCurves> form_;
    std::array<TResponseCfg*, kAxisCount> curvePanels_{};
    CurvePopupMenu* popCurve_ = nullptr;
};

} // namespace ui
