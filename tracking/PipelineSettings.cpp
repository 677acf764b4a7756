/*
 * Flattens the global configuration and one profile into a plain record, passing values on as
 * their sources return them except the field of view, which becomes a focal length.
 */
#include "tracking/PipelineSettings.h"

#include "settings/Parameters.h"

#include <algorithm>
#include <cmath>

float focalPerWidth(std::int32_t fieldOfViewDegrees) {
    // A value out of range (from a file) is taken as the nearest the Setup page offers.
    const double fov = std::clamp(fieldOfViewDegrees, kFieldOfViewMinimum, kFieldOfViewMaximum);
    // Dividing by 360 both halves the angle and converts it to radians. An angle of 90 gives 0.5 /
    // tan(45°) = 0.5, so 320 pixels for an image 640 wide.
    return static_cast<float>(0.5 / std::tan(fov * 3.14159265358979323846 / 360));
}

PipelineSettings PipelineSettings::from(const TConfig& config, const TProfile& profile) {
    PipelineSettings s;
    s.trackingMethod = config.Tracking_Method;
    s.autoCentering = config.AutoCentering;
    s.autoCenteringSpeed = config.AutoCenteringSpeed;
    s.sampleCount = config.NumberInterpolationSamples;
    s.webcamFps = config.InterpWebcamFPS;
    s.globalZooming = config.Zooming;
    s.precisePose = config.PrecisePose;
    // The leading :: is needed: in this scope the plain name finds the data member, which hides
    // the free function.
    s.focalPerWidth = ::focalPerWidth(config.FieldOfView);
    s.profileZooming = profile.Zooming;
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        s.globalSensitivity[i] = config.getSensitivity(a);
        s.globalSmoothing[i] = config.getDeadzone(a);
        s.globalInverted[i] = config.getInverted(a);
        s.axisEnabled[i] = profile.getAxisEnabled(a);
        s.profileSensitivity[i] = profile.getSensitivity(a);
        s.profileSmoothing[i] = profile.getDeadzone(a);
        s.profileInverted[i] = profile.getInverted(a);
    }
    return s;
}
