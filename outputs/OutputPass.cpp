/*
 * Runs the outputs in a fixed order on one settings copy, then advances the sample index. Each
 * stage gets exactly one call per pass, run or idle, so it can let go of what it holds as soon as
 * its conditions fail. The stages share the context, which reads samples and tracking status live,
 * while settings and counter stay fixed for the pass.
 */
#include "outputs/OutputPass.h"

#include "outputs/SharedMem.h"
#include "platform/Clock.h"
#include "settings/Parameters.h"

// settings_ is filled from settingsCell_, which works because the cell is declared, and so
// initialised, first. The first pass thus has valid settings even if publishSettings was never
// called.
OutputPass::OutputPass(OutputSamples& samples, const TProfile& profile, SharedMem* sharedMem,
                       OutputStages stages, CounterSource counterSource)
    : samples_(samples), profile_(profile), settingsCell_(OutputSettings::from(profile)),
      settings_(settingsCell_.read()), sharedMem_(sharedMem), stages_(stages),
      counterSource_(counterSource != nullptr ? counterSource
                                              : &platform::Clock::performanceCounter) {}

void OutputPass::SendOutputs() {
    // One set of settings for the whole pass; a publication under way is taken next pass.
    settingsCell_.tryRead(settings_);
    const OutputSamples::PassStart start = samples_.beginPass();
    const OutputPassContext context{samples_, settings_,
                                    static_cast<std::uint16_t>(counterSource_() & 0xFFFFu)};
    // Read when each stage's turn comes: the frame routine may change it during the pass.
    const auto tracking = [&] { return context.trackingStatus() == TrackingStatus::Tracking; };

    // Neither this block nor the joystick and SimConnect stages test the tracking status, so they
    // go on publishing samples when tracking is lost.
    if (sharedMem_ != nullptr && sharedMem_->SharedMemMapped() &&
        settings_.output(OutputSwitch::TIR)) {
        const int k = context.index();
        const auto s = [&](int axis) { return samples_.sampleBuffers[axis][k].load(); };
        // The block's signs and factors (client/KelvaneBlock.h); each product is rounded once.
        sharedMem_->WriteSharedMem(
            context.counter, KV_SIGN_YAW * s(AxisIndex::Yaw), KV_SIGN_PITCH * s(AxisIndex::Pitch),
            KV_SIGN_ROLL * s(AxisIndex::Roll), KV_FACTOR_XY * s(AxisIndex::X),
            KV_FACTOR_XY * s(AxisIndex::Y), KV_FACTOR_Z * s(AxisIndex::Z));
    }
    // The device can be closed between this check and run, which is why run loads the pointer
    // again and tests it for null.
    if (stages_.joystick != nullptr && stages_.joystick->isDeviceOpen() &&
        settings_.output(OutputSwitch::PPJoy)) {
        stages_.joystick->run(context);
    } else if (stages_.joystick != nullptr) {
        stages_.joystick->idle(context);
    }
    if (stages_.mouse != nullptr && settings_.output(OutputSwitch::Mouse) && tracking()) {
        stages_.mouse->run(context);
    } else if (stages_.mouse != nullptr) {
        stages_.mouse->idle(context);
    }
    if (stages_.fsuipc != nullptr && settings_.output(OutputSwitch::FS) && tracking()) {
        stages_.fsuipc->run(context);
    } else if (stages_.fsuipc != nullptr) {
        stages_.fsuipc->idle(context);
    }
    if (stages_.simConnect != nullptr && settings_.output(OutputSwitch::SimConnect)) {
        stages_.simConnect->run(context);
    } else if (stages_.simConnect != nullptr) {
        stages_.simConnect->idle(context);
    }
    // Only entry 0 of a run reaches run, giving one key step per camera frame; the passes for
    // later entries go to idle.
    if (stages_.keys != nullptr && settings_.output(OutputSwitch::Keys) && tracking() &&
        context.index() == 0) {
        stages_.keys->run(context);
    } else if (stages_.keys != nullptr) {
        stages_.keys->idle(context);
    }
    samples_.advance(start);
}
