#pragma once

// The SimConnect stage of the output pass: the Flight Simulator X camera moves relative to
// its default position with all six values, on every pass with the "SimConnect" switch on,
// whatever the tracking status. Before a connection is open it passes a null handle and the
// call fails silently; with the library not loaded it does nothing.

#include "outputs/OutputPass.h"
#include "settings/Types.h"

class TdmSimConnect;
class ResponseCurve;

// The camera call's arguments, in its order.
struct SimConnectCamera {
    float deltaX = 0;
    float deltaY = 0;
    float deltaZ = 0;
    float pitchDeg = 0;
    float bankDeg = 0;
    float headingDeg = 0;
    friend bool operator==(const SimConnectCamera&, const SimConnectCamera&) = default;
};

// From the published samples s (output units) and the Scale of the yaw, pitch and roll
// curves: delta X = -s[X] / 20000, delta Y = s[Y] / 20000, delta Z = -s[Z] / 40, and the
// curves' output angles in degrees: pitch = -deg(s[Pitch] / Scale), bank = deg(s[Roll] /
// Scale), heading = deg(s[Yaw] / Scale).
SimConnectCamera simConnectCameraFromSamples(const float (&s)[kAxisCount], float yawScale,
                                             float pitchScale, float rollScale);

class SimConnectOutput final : public OutputStage {
public:
    SimConnectOutput(TdmSimConnect& module, const ResponseCurve& yawCurve,
                     const ResponseCurve& pitchCurve, const ResponseCurve& rollCurve);

    // Output worker. One call into the library; no wait, lock or allocation.
    void run(const OutputPassContext& context) override;

private:
    TdmSimConnect& module_;
    const ResponseCurve& yawCurve_;
    const ResponseCurve& pitchCurve_;
    const ResponseCurve& rollCurve_;
};
