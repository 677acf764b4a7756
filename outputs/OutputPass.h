#pragma once

// One output pass (SendOutputs): the current sample of every axis handed to each enabled
// output in a fixed order. Runs on the output worker only; it reads the profile only through
// the snapshot that publishSettings takes.

#include "outputs/OutputSettings.h"
#include "platform/SnapshotCell.h"
#include "tracking/OutputSamples.h"

#include <cstdint>

class SharedMem;

// What a stage sees of the pass. Samples are read when the stage asks, so a new run written
// by the frame routine during the pass can show in the later stages; no stage relies on
// seeing the same run as the ones before it.
struct OutputPassContext {
    const OutputSamples& samples;
    const OutputSettings& settings; // this pass's copy of the profile's output part
    std::uint16_t counter;          // low 16 bits of the performance counter read at the pass start

    // k: the entry of the run this pass publishes, within 0..sampleCount - 1.
    int index() const { return samples.currentIndex(); }
    // s[axis]: entry k of the axis's buffer.
    float sample(int axis) const { return samples.sampleBuffers[axis][index()].load(); }
    // b[axis][i]: entry i (0..3) of the axis's buffer.
    float sampleAt(int axis, int i) const { return samples.sampleBuffers[axis][i].load(); }
    std::uint8_t trackingStatus() const { return samples.trackingStatus.load(); }
};

// An output stage of the pass. Stages never stop the pass: they handle and report their
// own failures, and must not allocate except to format an error report.
class OutputStage {
public:
    virtual ~OutputStage() = default;
    virtual void run(const OutputPassContext& context) = 0;
    // Called instead of run on the passes where the stage does not run (its switch off, its
    // device closed, not tracking, not the first pass of a run): a stage that holds
    // something in the system (a key down) lets go of it here.
    virtual void idle(const OutputPassContext& context) { static_cast<void>(context); }
};

// The virtual joystick stage runs only while its device is open.
class JoystickOutputStage : public OutputStage {
public:
    virtual bool isDeviceOpen() const = 0;
};

// Optional stages; a missing one (nullptr) is skipped. Set them before the worker starts
// and keep them alive until it has stopped.
struct OutputStages {
    JoystickOutputStage* joystick = nullptr;
    OutputStage* mouse = nullptr;
    OutputStage* fsuipc = nullptr;
    OutputStage* simConnect = nullptr;
    OutputStage* keys = nullptr;
};

class OutputPass {
public:
    // The performance counter; replaceable so that tests can give known values.
    using CounterSource = std::uint64_t (*)();

    // `profile` is the owner's record, read only by publishSettings (and at construction).
    OutputPass(OutputSamples& samples, const TProfile& profile, SharedMem* sharedMem,
               OutputStages stages = {}, CounterSource counterSource = nullptr);

    // User-interface thread: takes a new snapshot of what the pass reads of the profile; the
    // next pass uses it whole. Call after every change of the profile.
    void publishSettings() { settingsCell_.publish(OutputSettings::from(profile_)); }

    // One pass: counter, shared memory, joystick, mouse, FSUIPC, SimConnect, keys, then the
    // advance of sampleIndex. Called only from the output worker.
    void SendOutputs();

private:
    OutputSamples& samples_;
    const TProfile& profile_; // user-interface thread only
    platform::SnapshotCell<OutputSettings> settingsCell_;
    OutputSettings settings_; // output worker: this pass's copy
    SharedMem* sharedMem_;
    OutputStages stages_;
    CounterSource counterSource_;
};
