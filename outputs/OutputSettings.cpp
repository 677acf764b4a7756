/*
 * Copies the output part of the profile by value into a record that keeps no reference to it, so
 * the worker can use it while the profile changes.
 */
#include "outputs/OutputSettings.h"

OutputSettings OutputSettings::from(const TProfile& profile) {
    OutputSettings s;
    for (int i = 0; i < kOutputCount; ++i) {
        s.outputs[static_cast<std::size_t>(i)] = profile.getOutput(i);
    }
    for (int c = 0; c < kMouseChannelCount; ++c) {
        const auto i = static_cast<std::size_t>(c);
        // No range check here: sourceOf in MouseOutput.cpp rejects axis numbers of kAxisCount or
        // more.
        s.mouseSource[i] = profile.getMouseSource(c);
        s.mouseSourceEnabled[i] = profile.getMouseSourceEnabled(c);
    }
    s.mouseAutoPan = profile.MouseAutoPan;
    s.mouseAbsolute = profile.MouseAbsolute;
    s.mouseWheelScale = profile.MouseWheelScale;
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        s.keyThreshold[i] = profile.getOutputKeyThreshold(a);
        s.keyAutoPress[i] = profile.getOutputKeyAutoPress(a);
    }
    return s;
}
