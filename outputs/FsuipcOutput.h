#pragma once

// The FSUIPC stage of the output pass: FS2002/FS2004 views pan with yaw, pitch and roll and
// zoom with Z.
//
// The pass only hands over: run() computes the pass's control parameters and zoom value and
// publishes them to the exchange thread, without waiting, locking or allocating. The
// exchange thread does what each pass would otherwise do itself: open the link when it is
// closed (handshake rounds and version checks included), queue the three control writes and
// the zoom write when the simulator is FS2002 (6) or FS2004 (7), and process the queue with
// its 10 tries of up to 2 s. A simulator that ends or hangs therefore delays only this
// output; passes that come meanwhile merge, and the latest values go out next.
//
// When the server stops answering (10 tries without an answer) the link is closed, so that
// the next exchange finds the server again once it is back (a restarted simulator has a new
// window); until then each exchange fails at once for want of a window.

#include "outputs/FPCuser.h"
#include "outputs/OutputPass.h"
#include "platform/FsuipcTransport.h"
#include "platform/SnapshotCell.h"
#include "platform/WakeEvent.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class ResponseCurve;

class FsuipcOutput final : public OutputStage {
public:
    // A failure the user must see, called on the exchange thread (the owner posts it to the
    // user-interface thread as an error box). Only endpoints that someone else controls are
    // reported, once each; the output's other failures only leave it without effect.
    using FailureReport = std::function<void(const std::string& text)>;

    // zCurve gives T, the Z curve's full-scale output. Starts the exchange thread.
    FsuipcOutput(platform::FsuipcTransport& transport, const ResponseCurve& zCurve,
                 FailureReport report = {});
    ~FsuipcOutput() override; // Close
    FsuipcOutput(const FsuipcOutput&) = delete;
    FsuipcOutput& operator=(const FsuipcOutput&) = delete;

    // Output worker, on passes with the "FS" switch on while tracking.
    void run(const OutputPassContext& context) override;

    // The close at shut-down, once the worker has stopped: cancels an exchange in progress,
    // stops the exchange thread, then closes the FSUIPC link. Safe to call twice.
    void close();

    // The link, for the owner's status after Close or in tests while nothing runs.
    const FsuipcClient& client() const { return client_; }
    // Exchanges completed so far (any thread).
    std::uint32_t exchanges() const { return exchanges_.load(); }

private:
    void exchangeLoop();
    // Opens the link when needed, then sends the latest values.
    void exchange();

    platform::FsuipcTransport& transport_;
    const ResponseCurve& zCurve_;
    FailureReport report_;
    FsuipcClient client_; // exchange thread only while it runs
    // Worker -> exchange thread: the latest values, and a wake-up after each publication.
    platform::SnapshotCell<FsViewValues> latest_;
    const std::uint32_t initialVersion_ = latest_.version(); // before any pass
    platform::WakeEvent wake_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> exchanges_{0};
    std::string lastRefusal_; // exchange thread only
    std::thread thread_;
};
