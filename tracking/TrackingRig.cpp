/*
 * Gives every axis its own default response curve and lends the curves out as plain pointers that
 * the rig still owns.
 */
#include "tracking/TrackingRig.h"

TrackingRig::TrackingRig() {
    for (auto& curve : curves) {
        curve = std::make_unique<ResponseCurve>();
    }
}

std::array<const ResponseCurve*, kAxisCount> TrackingRig::curveArray() const {
    std::array<const ResponseCurve*, kAxisCount> array{};
    for (std::size_t a = 0; a < array.size(); ++a) {
        array[a] = curves[a].get();
    }
    return array;
}
