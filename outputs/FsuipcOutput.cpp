/*
 * Hands view values from the output pass to a thread of its own, which does the slow talking to
 * the simulator. A pass publishes and signals; the thread wakes, compares versions and makes one
 * exchange for however many passes came meanwhile. The client has no lock, so the thread must be
 * joined before anyone else uses the link.
 */
#include "outputs/FsuipcOutput.h"

#include "settings/Types.h"
#include "tracking/Response.h"

#include <array>
#include <cstring>

// The thread starts inside the initialiser list, so thread_ must stay the last member:
// exchangeLoop uses the others at once.
FsuipcOutput::FsuipcOutput(platform::FsuipcTransport& transport, const ResponseCurve& zCurve,
                           FailureReport report)
    : transport_(transport), zCurve_(zCurve), report_(std::move(report)), client_(transport),
      thread_(&FsuipcOutput::exchangeLoop, this) {}

FsuipcOutput::~FsuipcOutput() {
    close();
}

void FsuipcOutput::run(const OutputPassContext& context) {
    // Publishing comes first; otherwise the thread could wake, find the old version and wait again
    // with these values unsent.
    latest_.publish(fsViewFromSamples(
        context.sample(AxisIndex::Yaw), context.sample(AxisIndex::Pitch),
        context.sample(AxisIndex::Roll), context.sample(AxisIndex::Z), zCurve_.fullScaleOutput()));
    wake_.signal();
}

void FsuipcOutput::close() {
    if (thread_.joinable()) {
        // The flag is set before the cancel and the signal, so the thread finds it set when either
        // one releases it.
        stop_.store(true);
        transport_.cancel();
        wake_.signal();
        thread_.join();
    }
    client_.CloseFsLink();
}

void FsuipcOutput::exchangeLoop() {
    std::uint32_t seen = initialVersion_;
    for (;;) {
        wake_.wait(-1);
        // Draining before the version is read means that a later publication leaves its signal
        // pending and causes another round.
        wake_.drain();
        if (stop_.load()) {
            return;
        }
        const std::uint32_t version = latest_.version();
        if (version == seen) {
            continue;
        }
        seen = version;
        exchange();
        exchanges_.fetch_add(1);
    }
}

void FsuipcOutput::exchange() {
    FsResult result = FsResult::Ok;
    // Once the link is open this only reports that it is.
    client_.OpenFsLink(0, result);

    const std::string refusal = transport_.refusal();
    // Comparing with the last text keeps a lasting refusal from being reported at each exchange.
    if (refusal != lastRefusal_) {
        lastRefusal_ = refusal;
        if (!refusal.empty() && report_) {
            report_("FSUIPC output: " + refusal);
        }
    }

    const std::uint32_t simulator = client_.simulatorVersion();
    // Without a server window the version is 0, so that case ends here too.
    if (simulator != 6 && simulator != 7) {
        return; // another simulator: the link stays open, nothing is sent
    }
    // The latest values, taken after the opening, which may have taken a while.
    const FsViewValues values = latest_.read();
    // Three control records {control number, parameter}, then the zoom value.
    const std::array<std::array<std::int32_t, 2>, 3> controls{{
        {static_cast<std::int32_t>(kFsControlYaw), values.yaw},
        {static_cast<std::int32_t>(kFsControlPitch), values.pitch},
        {static_cast<std::int32_t>(kFsControlRoll), values.roll},
    }};
    for (const auto& control : controls) {
        client_.QueueFsWrite(kFsControlsOffset, sizeof(control), control.data(), result);
    }
    client_.QueueFsWrite(kFsZoomOffset, sizeof(values.zoom), &values.zoom, result);
    client_.ProcessFsRequests(result);
    // After BadAnswer the link stays open, since the server did respond.
    if (result == FsResult::NoAnswer || result == FsResult::NoAnswerSystemError) {
        client_.CloseFsLink();
    }
}
