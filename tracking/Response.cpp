#include "tracking/Response.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Pixel centres of P0..P3 for the 361 x 104 plot; P0 and P3 are the same in all seven.
constexpr std::array<CurvePoints, ResponseCurve::kPresetCount> kPresets{{
    {{{0, 102}, {80, 76}, {202, 38}, {315, 2}}}, // Linear
    {{{0, 102}, {2, 92}, {2, 85}, {315, 2}}},    // Small deadzone
    {{{0, 102}, {2, 69}, {2, 77}, {315, 2}}},    // Medium deadzone
    {{{0, 102}, {2, 53}, {2, 54}, {315, 2}}},    // Large deadzone
    {{{0, 102}, {33, 66}, {146, 29}, {315, 2}}}, // Small soft
    {{{0, 102}, {27, 52}, {137, 21}, {315, 2}}}, // Medium soft
    {{{0, 102}, {9, 41}, {95, 16}, {315, 2}}},   // Large soft
}};

constexpr std::array<std::string_view, ResponseCurve::kPresetCount> kPresetCaptions{
    "Linear",     "Small deadzone", "Medium deadzone", "Large deadzone",
    "Small soft", "Medium soft",    "Large soft"};

// One coordinate of the Bezier segment at t, in extended precision, stored as float32.
float bezier(const std::array<float, 4>& c, float t) {
    const long double s = t;
    const long double u = 1.0L - s;
    return static_cast<float>(c[0] * u * u * u + 3.0L * c[1] * s * u * u + 3.0L * c[2] * s * s * u +
                              c[3] * s * s * s);
}

// in x 1000 truncated toward zero. The product of a float32 and 1000 is exact in double.
// Far-off points (unvalidated profile values) are limited so the conversion stays defined;
// any such index lies outside the table anyway.
std::int64_t inputIndex(float in) {
    const double d = std::trunc(static_cast<double>(in) * 1000.0);
    return static_cast<std::int64_t>(std::clamp(d, -1e12, 1e12));
}

} // namespace

ResponseCurve::ResponseCurve()
    : points_(kPresets[kDefaultPreset]), buffers_(std::make_unique<std::array<Tables, 3>>()) {
    RebuildTables();
}

ResponseCurve::Tables& ResponseCurve::spareTables() {
    // The oldest buffer first, then any other that is not published and has no reader.
    for (;;) {
        for (int i : {3 - published_ - publishedBefore_, publishedBefore_}) {
            if (i != published_ && readers_[static_cast<std::size_t>(i)].load() == 0) {
                return (*buffers_)[static_cast<std::size_t>(i)];
            }
        }
        std::this_thread::yield();
    }
}

float ResponseCurve::read(bool angle, std::int32_t index) const noexcept {
    for (;;) {
        const Tables* t = tables_.load();
        const auto i = static_cast<std::size_t>(t - buffers_->data());
        readers_[i].fetch_add(1);
        if (tables_.load() == t) {
            const auto entry = static_cast<std::size_t>(index + kTableHalf);
            const float v = angle ? t->angle[entry].load() : t->output[entry].load();
            readers_[i].fetch_sub(1);
            return v;
        }
        readers_[i].fetch_sub(1);
    }
}

void ResponseCurve::publish(Tables& built) {
    publishedBefore_ = published_;
    published_ = static_cast<int>(&built - buffers_->data());
    tables_.store(&built);
}

void ResponseCurve::RebuildTables() {
    Tables& t = spareTables();
    auto angle = [&t](std::int64_t i) -> platform::Relaxed<float>& {
        return t.angle[static_cast<std::size_t>(i + kTableHalf)];
    };

    // The spare buffer holds an older curve: start from zero. outputTable needs no zeroing,
    // every entry of it is written from angleTable below.
    for (auto& e : t.angle) {
        e.store(0.0f);
    }

    std::array<float, 4> out{};
    std::array<float, 4> in{};
    for (std::size_t k = 0; k < 4; ++k) {
        out[k] = static_cast<float>(points_[k].x) / 2.0f;
        in[k] = static_cast<float>(std::int64_t{plotHeight_} - 2 - points_[k].y) / 2.0f;
    }

    // The walk: 10000 steps of t in float32 (the last t is about 1.00005, so the walk ends a
    // few indices past 50000). Each step fills the indices from the previous step's input up
    // to this one with this step's output; where the input falls back, later steps write the
    // same entries again and the last pass wins.
    // Indices outside -51000..51000, which only points far outside the plot produce, are
    // skipped: the run prev + 1 .. D is cut to the table and only its inside part is written.
    std::int64_t prev = 0;
    for (float s = 0.0001f; s < 1.0001L; s = static_cast<float>(s + 0.0001L)) {
        const float o = bezier(out, s);
        const std::int64_t d = inputIndex(bezier(in, s));
        if (d > prev) {
            const float radians = static_cast<float>(o * kPi / 180.0L);
            const std::int64_t first = std::max<std::int64_t>(prev + 1, -kTableHalf);
            const std::int64_t last = std::min<std::int64_t>(d, kTableHalf);
            for (std::int64_t i = first; i <= last; ++i) {
                angle(i).store(radians);
            }
        }
        prev = d;
    }

    // Odd symmetry: the negative inputs mirror the positive ones (entry 0 is left as walked).
    for (std::int64_t i = 1; i <= kTableHalf; ++i) {
        angle(-i).store(-angle(i).load());
    }

    const float scale = static_cast<float>(16383.0L / kPi);
    scale_.store(scale);
    for (std::size_t i = 0; i < t.output.size(); ++i) {
        t.output[i].store(t.angle[i].load() * scale);
    }
    publish(t);
}

void ResponseCurve::setScale(float scale) {
    const Tables& current = (*buffers_)[static_cast<std::size_t>(published_)];
    Tables& t = spareTables();
    scale_.store(scale);
    for (std::size_t i = 0; i < t.output.size(); ++i) {
        const float a = current.angle[i].load();
        t.angle[i].store(a);
        t.output[i].store(a * scale);
    }
    publish(t);
}

void ResponseCurve::SetControlPoints(const CurvePoints& points) {
    points_ = points;
    RebuildTables();
}

void ResponseCurve::setControlPoint(int k, CurvePoint centre) {
    if (k < 0 || k > 3) {
        return;
    }
    points_[static_cast<std::size_t>(k)] = centre;
    RebuildTables();
}

void ResponseCurve::endHandleDrag(int k, CurvePoint centre) {
    if (k < 0 || k > 3) {
        return;
    }
    setControlPoint(k, centre);
    notifyChanged();
}

void ResponseCurve::ApplyPreset(int index) {
    if (index < 0 || index >= kPresetCount) {
        return;
    }
    points_ = kPresets[static_cast<std::size_t>(index)];
    RebuildTables();
    notifyChanged();
}

const CurvePoints& ResponseCurve::presetPoints(int index) {
    return kPresets[static_cast<std::size_t>(std::clamp(index, 0, kPresetCount - 1))];
}

std::string_view ResponseCurve::presetCaption(int index) {
    return kPresetCaptions[static_cast<std::size_t>(std::clamp(index, 0, kPresetCount - 1))];
}

void ResponseCurve::setPlotSize(int width, int height) {
    plotWidth_ = width;
    plotHeight_ = height;
}

float ResponseCurve::angleAt(std::int32_t index) const noexcept {
    return read(true, std::clamp(index, -kTableHalf, kTableHalf));
}

float ResponseCurve::outputAt(std::int32_t index) const noexcept {
    return read(false, std::clamp(index, -kTableHalf, kTableHalf));
}

void ResponseCurve::notifyChanged() {
    if (OnCurveChanged) {
        OnCurveChanged(*this);
    }
}
