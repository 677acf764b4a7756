#pragma once

// The mouse stage: up to three axes steer the pointer's horizontal and vertical movement and
// the wheel, in one of three modes (profile "MouseAutopan", "MouseAbsolute"):
// - relative: the pointer follows the change of each source from the previous sample;
// - absolute: the pointer's position follows the source's value (screen centre at 0);
// - autopan: the pointer moves at a speed that follows the source's value.
// Every pass sends exactly one mouse record. The pass runs it only while tracking.
//
// Threads: run on the output worker; the settings are the pass's snapshot; the demo
// flag is set by the user-interface thread.

#include "outputs/OutputPass.h"
#include "platform/InputInjector.h"

#include <atomic>

class MouseOutput final : public OutputStage {
public:
    explicit MouseOutput(platform::InputInjector& injector) : injector_(injector) {}

    // While the demo video is the source, the stage sends nothing.
    void setDemoActive(bool active) { demoActive_.store(active, std::memory_order_relaxed); }
    bool demoActive() const { return demoActive_.load(std::memory_order_relaxed); }

    void run(const OutputPassContext& context) override;

    // The record of one pass.
    static platform::MouseInput buildRecord(const OutputPassContext& context);

private:
    platform::InputInjector& injector_;
    std::atomic<bool> demoActive_{false};
};
