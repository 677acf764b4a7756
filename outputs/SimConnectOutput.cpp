/*
 * Turns the samples of one output pass into camera offsets and angles and hands them to the
 * SimConnect library. Each pass fetches samples, curve scales and connection handle anew and keeps
 * nothing for the next. The conversion is a pure function, separate from the call.
 */
#include "outputs/SimConnectOutput.h"

#include "outputs/SimConnect_dm.h"
#include "settings/Types.h"
#include "tracking/Response.h"

#include <numbers>

namespace {

long double degrees(long double radians) {
    return radians * 180 / std::numbers::pi_v<long double>;
}

} // namespace

SimConnectCamera simConnectCameraFromSamples(const float (&s)[kAxisCount], float yawScale,
                                             float pitchScale, float rollScale) {
    using namespace AxisIndex;
    SimConnectCamera camera;
    // X, Z and pitch change sign, the others keep theirs. For example, a sample of 2000 gives -0.1
    // in X and 0.1 in Y, but -50 in Z.
    camera.deltaX = static_cast<float>(-static_cast<long double>(s[X]) / 20000);
    camera.deltaY = static_cast<float>(static_cast<long double>(s[Y]) / 20000);
    camera.deltaZ = static_cast<float>(-static_cast<long double>(s[Z]) / 40);
    camera.pitchDeg = static_cast<float>(-degrees(static_cast<long double>(s[Pitch]) / pitchScale));
    camera.bankDeg = static_cast<float>(degrees(static_cast<long double>(s[Roll]) / rollScale));
    // Dividing by the scale gives radians: sample 100 at scale 200 is 0.5, about 28.65 degrees.
    camera.headingDeg = static_cast<float>(degrees(static_cast<long double>(s[Yaw]) / yawScale));
    return camera;
}

SimConnectOutput::SimConnectOutput(TdmSimConnect& module, const ResponseCurve& yawCurve,
                                   const ResponseCurve& pitchCurve, const ResponseCurve& rollCurve)
    : module_(module), yawCurve_(yawCurve), pitchCurve_(pitchCurve), rollCurve_(rollCurve) {}

void SimConnectOutput::run(const OutputPassContext& context) {
    SimConnectLibrary& library = module_.library();
    // Only spares the work below; if the library is unloaded after this check, the camera call
    // itself returns nullopt.
    if (!library.SimConnectLoaded()) {
        return;
    }
    float s[kAxisCount];
    for (int axis = 0; axis < kAxisCount; ++axis) {
        s[axis] = context.sample(axis);
    }
    const SimConnectCamera c = simConnectCameraFromSamples(
        s, yawCurve_.getScale(), pitchCurve_.getScale(), rollCurve_.getScale());
    // The result is not looked at: a call without a connection fails and changes nothing.
    library.cameraSetRelative6DOF(module_.connection(), c.deltaX, c.deltaY, c.deltaZ, c.pitchDeg,
                                  c.bankDeg, c.headingDeg);
}
