#pragma once

// What the frame routine reads of the configuration and the profile, as one plain record.
// The owner publishes a new record after every change (platform::SnapshotCell) and the frame
// routine takes one copy per frame, so a frame never mixes two profiles or two
// configurations: a profile switch takes effect between two frames.

#include "settings/Types.h"

#include <array>
#include <cstdint>

class TConfig;
class TProfile;

struct PipelineSettings {
    // Global configuration.
    std::uint8_t trackingMethod = 0;
    bool autoCentering = false;
    std::int32_t autoCenteringSpeed = 25;
    std::int32_t sampleCount = 1; // NumberInterpolationSamples as stored (clamped by the reader)
    std::int32_t webcamFps = 30;  // InterpWebcamFPS
    std::int32_t globalZooming = 1;
    bool precisePose = false;
    float focalPerWidth = 0; // the focal length in pixels per pixel of image width
    std::array<std::int32_t, kAxisCount> globalSensitivity{};
    std::array<std::int32_t, kAxisCount> globalSmoothing{}; // "Deadzone"
    std::array<bool, kAxisCount> globalInverted{};
    // Current profile.
    std::int32_t profileZooming = 1;
    std::array<bool, kAxisCount> axisEnabled{};
    std::array<std::int32_t, kAxisCount> profileSensitivity{};
    std::array<std::int32_t, kAxisCount> profileSmoothing{}; // "Deadzone"
    std::array<bool, kAxisCount> profileInverted{};

    static PipelineSettings from(const TConfig& config, const TProfile& profile);
};

// The focal length of a pinhole camera in pixels per pixel of image width, for a horizontal
// field of view in degrees (limited to the range the Setup page offers).
float focalPerWidth(std::int32_t fieldOfViewDegrees);
