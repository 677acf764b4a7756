#pragma once

// The frame routine's parts in one aggregate: the records it reads (the configuration and the
// profile), the six response curves in axis order, the pose, the sample buffers the output
// worker reads, and the two events of the sample schedule ("UpdateOutput", which the worker
// waits on, and "UpdateComplete"). The engine owns one for its whole life, tests and
// benchmarks make their own; FramePipeline takes the rig and its owner, and the rig outlives
// the pipeline. Which thread touches which part is stated in FramePipeline.h.

#include "platform/Event.h"
#include "settings/Parameters.h"
#include "settings/Types.h"
#include "tracking/OutputSamples.h"
#include "tracking/Pose.h"
#include "tracking/Response.h"

#include <array>
#include <memory>

struct TrackingRig {
    // Six default response curves; the records as their constructors leave them.
    TrackingRig();

    // The curves in axis order, as the frame routine and the output stages read them.
    std::array<const ResponseCurve*, kAxisCount> curveArray() const;

    TConfig config;
    TProfile profile;
    std::array<std::unique_ptr<ResponseCurve>, kAxisCount> curves;
    TPoseObject pose;
    OutputSamples samples;
    platform::Event updateOutput{"UpdateOutput"};
    platform::Event updateComplete{"UpdateComplete"};
};
