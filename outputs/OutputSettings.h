#pragma once

// What the output worker reads of the profile, as one plain record. The owner publishes a new
// record after every change of the profile (OutputPass::publishSettings) and each pass takes
// one copy, so a pass never mixes two profiles: a profile switch takes effect between two
// passes.

#include "settings/Parameters.h"

#include <array>
#include <cstdint>

struct OutputSettings {
    std::array<bool, kOutputCount> outputs{}; // the output switches, by OutputSwitch index
    // Mouse stage.
    std::array<std::uint8_t, kMouseChannelCount> mouseSource{}; // as stored (8 bits)
    std::array<bool, kMouseChannelCount> mouseSourceEnabled{};
    bool mouseAutoPan = false;
    bool mouseAbsolute = false;
    std::int32_t mouseWheelScale = 0;
    // Key stage.
    std::array<std::int32_t, kAxisCount> keyThreshold{}; // percent of the full-scale output
    std::array<bool, kAxisCount> keyAutoPress{};

    bool output(int index) const { return outputs[static_cast<std::size_t>(index)]; }

    static OutputSettings from(const TProfile& profile);
};
