#include "outputs/OutputPass.h"

#include "outputs/SharedMem.h"
#include "platform/Clock.h"
#include "settings/Parameters.h"

OutputPass::OutputPass(OutputSamples& samples, const TProfile& profile, SharedMem* sharedMem,
                       OutputStages stages, CounterSource counterSource)
    : samples_(samples), profile_(profile), sharedMem_(sharedMem), stages_(stages),
      counterSource_(counterSource != nullptr ? counterSource
                                              : &platform::Clock::performanceCounter) {}

void OutputPass::SendOutputs() {
    const OutputSamples::PassStart start = samples_.beginPass();
    const OutputPassContext context{samples_, profile_,
                                    static_cast<std::uint16_t>(counterSource_() & 0xFFFFu)};
    // Read when each stage's turn comes: the frame routine may change it during the pass.
    const auto tracking = [&] { return context.trackingStatus() == TrackingStatus::Tracking; };

    if (sharedMem_ != nullptr && sharedMem_->SharedMemMapped() &&
        profile_.GetOutput(OutputSwitch::TIR)) {
        const int k = context.index();
        const auto s = [&](int axis) { return samples_.sampleBuffers[axis][k].load(); };
        // Products in extended precision, rounded once to float32.
        sharedMem_->WriteSharedMem(context.counter, -s(AxisIndex::Yaw), -s(AxisIndex::Pitch),
                                   s(AxisIndex::Roll), static_cast<float>(1.5L * s(AxisIndex::X)),
                                   static_cast<float>(1.5L * s(AxisIndex::Y)),
                                   static_cast<float>(2.5L * s(AxisIndex::Z)));
    }
    if (stages_.joystick != nullptr && stages_.joystick->isDeviceOpen() &&
        profile_.GetOutput(OutputSwitch::PPJoy)) {
        stages_.joystick->run(context);
    }
    if (stages_.mouse != nullptr && profile_.GetOutput(OutputSwitch::Mouse) && tracking()) {
        stages_.mouse->run(context);
    }
    if (stages_.fsuipc != nullptr && profile_.GetOutput(OutputSwitch::FS) && tracking()) {
        stages_.fsuipc->run(context);
    }
    if (stages_.simConnect != nullptr && profile_.GetOutput(OutputSwitch::SimConnect)) {
        stages_.simConnect->run(context);
    }
    if (stages_.keys != nullptr && profile_.GetOutput(OutputSwitch::Keys) && tracking() &&
        context.index() == 0) {
        stages_.keys->run(context);
    }
    samples_.advance(start);
}
