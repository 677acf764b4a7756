#include "tracking/TrackingRig.h"

TrackingRig::TrackingRig() {
    for (auto& curve : curves) {
        curve = std::make_unique<TResponseCurve>();
    }
}

std::array<const TResponseCurve*, kAxisCount> TrackingRig::curveArray() const {
    std::array<const TResponseCurve*, kAxisCount> array{};
    for (std::size_t a = 0; a < array.size(); ++a) {
        array[a] = curves[a].get();
    }
    return array;
}
