#include "outputs/OutputSettings.h"

OutputSettings OutputSettings::From(const TProfile& profile) {
    OutputSettings s;
    for (int i = 0; i < kOutputCount; ++i) {
        s.outputs[static_cast<std::size_t>(i)] = profile.GetOutput(i);
    }
    for (int c = 0; c < kMouseChannelCount; ++c) {
        const auto i = static_cast<std::size_t>(c);
        s.mouseSource[i] = profile.GetMouseSource(c);
        s.mouseSourceEnabled[i] = profile.GetMouseSourceEnabled(c);
    }
    s.mouseAutoPan = profile.MouseAutoPan;
    s.mouseAbsolute = profile.MouseAbsolute;
    s.mouseWheelScale = profile.MouseWheelScale;
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        s.keyThreshold[i] = profile.GetOutputKeyThreshold(a);
        s.keyAutoPress[i] = profile.GetOutputKeyAutoPress(a);
    }
    return s;
}
