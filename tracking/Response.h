#pragma once

// ResponseCurve: one axis's response curve, a cubic Bezier segment given by four control
// points in pixels of the curve editor's plot, and the lookup tables built from it.
//
// Plot units are half pixels from the plot's bottom-left corner: output = x / 2 (0..180,
// degrees of output) on the horizontal axis, input = (H - 2 - y) / 2 (0..50, degrees of head
// rotation or translation units) on the vertical axis.
//
// Tables: angleTable (output in radians) and outputTable (angleTable x Scale), 102001 float32
// entries each, indexed -51000..51000 by input x 1000. The frame routine reads outputTable
// through Lookup (-50000..50000); index 50000 of each table is the curve's full-scale output.
//
// Threads: the control points, the plot size, the presets and every rebuild belong to the
// user-interface thread. Lookup, outputAt, angleAt and the full-scale getters may be called
// from any thread at any time, also while a rebuild runs (see the comment on buffers_ below).

#include "platform/Relaxed.h"
#include "settings/Types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class ResponseCurve {
public:
    static constexpr std::int32_t kTableHalf = 51000;
    static constexpr std::int32_t kTableSize = 2 * kTableHalf + 1; // 102001
    static constexpr std::int32_t kLookupLimit = 50000;
    static constexpr std::int32_t kFullScaleIndex = 50000;
    static constexpr int kPlotWidth = kCurvePlotWidth; // the main window's plot, in pixels
    static constexpr int kPlotHeight = kCurvePlotHeight;
    // 16383 / pi as float32: rotations leave the curve in units where 180 degrees is 16383.
    static constexpr float kDefaultScale = 5214.87109375f;
    static constexpr int kPresetCount = 7;
    static constexpr int kDefaultPreset = 2; // "Medium deadzone", applied at creation

    // Raised after a handle drag has ended (after the rebuild) and after a preset.
    using ChangedHandler = std::function<void(ResponseCurve& sender)>;

    // Builds the tables from preset 2; raises no notification.
    ResponseCurve();
    ResponseCurve(const ResponseCurve&) = delete;
    ResponseCurve& operator=(const ResponseCurve&) = delete;

    // Builds both tables from the current control points into a spare buffer and switches
    // readers to it in one step. Sets Scale to 16383/pi.
    void RebuildTables();

    // Places the four handles and rebuilds once. No change notification.
    void SetControlPoints(const CurvePoints& points);
    void GetControlPoints(CurvePoints& points) const { points = points_; }
    const CurvePoints& controlPoints() const { return points_; }

    // One handle (0..3) moved by the editor: rebuilds, no notification. Ignores k outside 0..3.
    void setControlPoint(int k, CurvePoint centre);
    // The editor's end of a handle drag: sets the handle, rebuilds, raises OnCurveChanged.
    void endHandleDrag(int k, CurvePoint centre);

    // Preset 0..6 (table below): sets the handles, rebuilds, raises OnCurveChanged.
    // An index outside 0..6 changes nothing.
    void ApplyPreset(int index);
    static const CurvePoints& presetPoints(int index); // index 0..6
    static std::string_view presetCaption(int index);  // the menu caption, index 0..6

    // The plot size in pixels, which the input scale depends on (in = (H - 2 - y) / 2).
    // Takes effect at the next rebuild; the editor pins its end handles and rebuilds.
    void setPlotSize(int width, int height);
    int plotWidth() const { return plotWidth_; }
    int plotHeight() const { return plotHeight_; }

    // The frame routine's read: outputTable[index], index limited to -50000..50000.
    // Never blocks (see the comment on buffers_ below).
    float lookup(std::int32_t index) const noexcept {
        index =
            index < -kLookupLimit ? -kLookupLimit : (index > kLookupLimit ? kLookupLimit : index);
        return read(false, index);
    }
    // Entries of the whole tables, index limited to -51000..51000.
    float angleAt(std::int32_t index) const noexcept;
    float outputAt(std::int32_t index) const noexcept;
    // The output at full input: angleTable[50000] in radians, outputTable[50000] in output units.
    float fullScaleAngle() const noexcept { return angleAt(kFullScaleIndex); }
    float fullScaleOutput() const noexcept { return outputAt(kFullScaleIndex); }

    // Assigning Scale recomputes outputTable from the current angleTable (switched in whole
    // like a rebuild); the next rebuild sets it back to 16383/pi.
    float getScale() const noexcept { return scale_.load(); }
    void setScale(float scale);

    ChangedHandler OnCurveChanged;

private:
    // One complete pair of tables. Entries are relaxed atomics so that a reader's load and
    // the builder's store of a recycled buffer are never a data race in the language's sense;
    // on x86-64 they compile to plain moves.
    struct Tables {
        std::array<platform::Relaxed<float>, kTableSize> angle;
        std::array<platform::Relaxed<float>, kTableSize> output;
    };

    Tables& spareTables();
    void publish(Tables& built);
    void notifyChanged();
    float read(bool angle, std::int32_t index) const noexcept;

    CurvePoints points_{};
    int plotWidth_ = kPlotWidth;
    int plotHeight_ = kPlotHeight;
    platform::Relaxed<float> scale_{kDefaultScale};

    // Three buffers, allocated once with the object (2.4 MB) and reused for its whole life.
    // Each build writes into a buffer that is not the published one, then publishes it. A
    // reader announces the buffer it reads (its count in readers_) and reads only when that
    // buffer is still the published one after the announcement; the builder writes a spare
    // buffer only while no reader announces it, yielding briefly otherwise (readers hold a
    // buffer for one entry). Readers never wait: a publication in between makes them take the
    // new buffer. All of it is sequentially consistent atomics, so no reader can see a buffer
    // being rewritten however long it is held up.
    std::unique_ptr<std::array<Tables, 3>> buffers_;
    std::atomic<const Tables*> tables_{nullptr};
    mutable std::array<std::atomic<std::int32_t>, 3> readers_{};
    int published_ = 0; // user-interface thread only; nothing is published before the first build
    int publishedBefore_ = 1;
};
