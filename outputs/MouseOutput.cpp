#include "outputs/MouseOutput.h"

#include "settings/Parameters.h"

#include <cmath>
#include <cstdint>

namespace {

namespace MouseChannel {
enum : int { X = 0, Y = 1, Wheel = 2 };
} // namespace MouseChannel

// Round to the nearest integer, ties to even, in 64 bits.
std::int64_t round64(long double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 9.2233720368547758e18L) {
        return INT64_MAX;
    }
    if (value <= -9.2233720368547758e18L) {
        return INT64_MIN;
    }
    return std::llrint(value);
}

// rounded x factor (factor -1, 0 or 1), of which the low 32 bits are stored.
std::int32_t low32(std::int64_t rounded, int factor) {
    std::uint64_t bits = factor == 0 ? 0 : static_cast<std::uint64_t>(rounded);
    if (factor < 0) {
        bits = 0 - bits;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

struct Source {
    int axis = 0;
    int enabled = 0; // 1 or 0: a disabled source's value is multiplied by 0
};

Source sourceOf(const OutputSettings& settings, int channel) {
    const auto c = static_cast<std::size_t>(channel);
    const int axis = settings.mouseSource[c];
    // A stored axis beyond Z (the profile keeps 8 bits of any number) is no source.
    if (!settings.mouseSourceEnabled[c] || axis >= kAxisCount) {
        return {};
    }
    return {axis, 1};
}

// The change of an axis from the previous sample: within a run from the entry before, on
// its first entry from the last entry of the run before.
long double change(const OutputPassContext& context, int axis, int k) {
    const long double now = context.sampleAt(axis, k);
    const long double before =
        k == 0 ? context.samples.previousLastSample[axis].load() : context.sampleAt(axis, k - 1);
    return now - before;
}

} // namespace

// The factors 0.001, 0.1 and 0.002 are applied as divisions by 1000, 10 and 500: 0.001 has
// no exact binary form, and a product with it can fall just short of a decimal tie (-3.5)
// that the division keeps exact, to be rounded to even.
platform::MouseInput MouseOutput::buildRecord(const OutputPassContext& context) {
    const OutputSettings& settings = context.settings;
    const Source h = sourceOf(settings, MouseChannel::X);
    const Source v = sourceOf(settings, MouseChannel::Y);
    const Source w = sourceOf(settings, MouseChannel::Wheel);
    const int k = context.index();
    const long double sH = context.sampleAt(h.axis, k);
    const long double sV = context.sampleAt(v.axis, k);
    const bool hIsX = h.axis == AxisIndex::X;

    platform::MouseInput record;
    long double wheel = 0;
    if (settings.mouseAutoPan) {
        const int sign = (h.axis == AxisIndex::Yaw ? -1 : 1) * (hIsX ? -1 : 1);
        record.dx = low32(round64(sH / 1000.0L), h.enabled * sign);
        record.dy = low32(round64(sV / 1000.0L), -v.enabled);
        wheel = context.sampleAt(w.axis, k);
        record.flags = platform::kMouseMove | platform::kMouseWheel;
    } else if (settings.mouseAbsolute) {
        // 32767 is the screen centre of the normalised 0..65535; the X axis runs the other
        // way, as in the other modes.
        record.dx = low32(round64(hIsX ? 32767.0L - 5.0L * sH : 5.0L * sH + 32767.0L), h.enabled);
        record.dy = low32(round64(32767.0L - 5.0L * sV), v.enabled);
        wheel = change(context, w.axis, k);
        record.flags = platform::kMouseMove | platform::kMouseWheel | platform::kMouseAbsolute;
    } else {
        const long double ddx = change(context, h.axis, k) / 10.0L;
        const long double ddy = change(context, v.axis, k) / 10.0L;
        record.dx = low32(round64(ddx), h.enabled * (hIsX ? -1 : 1));
        record.dy = low32(round64(ddy), -v.enabled);
        wheel = change(context, w.axis, k);
        record.flags = platform::kMouseMove | platform::kMouseWheel;
    }
    record.wheelData = low32(round64(settings.mouseWheelScale * wheel / 500.0L), -w.enabled);
    return record;
}

void MouseOutput::run(const OutputPassContext& context) {
    if (demoActive()) {
        return;
    }
    injector_.sendMouse(buildRecord(context));
}
