#include "capture/GstReferenceClock.h"

#include "capture/AdviseSchedule.h"
#include "platform/Event.h"

#include <atomic>
#include <mutex>
#include <sys/prctl.h>
#include <unordered_map>

namespace {

std::atomic<GstReferenceClock::TimerSlack> wantedSlack{GstReferenceClock::TimerSlack::Minimal};

// Applied on the clock thread itself, since the timer slack is a per-thread setting; redone
// only when the wanted value changes.
void applyTimerSlackOnThisThread() {
    thread_local int applied = -1;
    const auto wanted = wantedSlack.load(std::memory_order_relaxed);
    const int value = static_cast<int>(wanted);
    if (applied == value) {
        return;
    }
    applied = value;
    // 0 restores the thread's default slack.
    prctl(PR_SET_TIMERSLACK, wanted == GstReferenceClock::TimerSlack::Minimal ? 1UL : 0UL, 0UL, 0UL,
          0UL);
}

} // namespace

struct GstReferenceClock::Shared {
    struct Pending {
        GstClockID id;
        platform::Event* event;
    };

    // What the clock holds for one advise: the shared record (kept alive by this ticket even
    // after the wrapper is destroyed) and the cookie. Freed by the clock with the id.
    struct Ticket {
        std::shared_ptr<Shared> shared;
        std::uint32_t cookie;
    };

    mutable std::mutex mutex; // guards everything below
    std::unordered_map<std::uint32_t, Pending> pending;
    std::uint32_t lastCookie = 0;
};

GstReferenceClock::GstReferenceClock(GstClock* clock)
    : clock_(GST_CLOCK(gst_object_ref(clock))), shared_(std::make_shared<Shared>()) {}

GstReferenceClock::~GstReferenceClock() {
    std::unordered_map<std::uint32_t, Shared::Pending> pending;
    {
        std::lock_guard lock(shared_->mutex);
        pending.swap(shared_->pending);
    }
    // A callback already running finds its entry gone and does nothing.
    for (auto& [cookie, p] : pending) {
        gst_clock_id_unschedule(p.id);
        gst_clock_id_unref(p.id);
    }
    gst_object_unref(clock_);
}

std::int64_t GstReferenceClock::GetTime() {
    const auto nowNs = static_cast<std::int64_t>(gst_clock_get_time(clock_));
    monotonicMinusClockNs_ = AdviseSchedule::monotonicNs() - nowNs;
    return nowNs / 100;
}

bool GstReferenceClock::AdviseTime(std::int64_t base100ns, std::int64_t offset100ns,
                                   platform::Event& event, std::uint32_t& cookie) {
    cookie = 0;
    std::int64_t due100ns = base100ns + offset100ns;
    if (due100ns < 0) {
        due100ns = 0;
    }
    // An event whose waiter keeps a schedule: it sleeps to the due time itself, on the
    // monotonic clock that is this clock's time base. Nothing is allocated, and no clock
    // thread wakes up to wake the waiter.
    // The frame routine reads GetTime just before it advises; the offset between the two
    // clocks taken there serves the whole run.
    if (monotonicMinusClockNs_ == kNoOffset) {
        GetTime();
    }
    if (AdviseSchedule::add(event, due100ns * 100 + monotonicMinusClockNs_, cookie)) {
        return true;
    }
    if (GST_CLOCK_GET_CLASS(clock_)->wait_async == nullptr) {
        return false; // a clock without asynchronous waits
    }
    GstClockID id = gst_clock_new_single_shot_id(clock_, static_cast<GstClockTime>(due100ns) * 100);
    if (id == nullptr) {
        return false;
    }

    std::uint32_t newCookie = 0;
    {
        std::lock_guard lock(shared_->mutex);
        do {
            // The schedules' cookies have the top bit set; these never do.
            newCookie = ++shared_->lastCookie & ~AdviseSchedule::kCookieBit;
        } while (newCookie == 0 || shared_->pending.contains(newCookie));
        // Registered before the wait starts, so that a callback firing at once finds it.
        shared_->pending.emplace(newCookie, Shared::Pending{id, &event});
    }

    auto callback = [](GstClock*, GstClockTime, GstClockID, gpointer userData) -> gboolean {
        applyTimerSlackOnThisThread();
        auto* ticket = static_cast<Shared::Ticket*>(userData);
        Shared& shared = *ticket->shared;
        std::lock_guard lock(shared.mutex);
        auto it = shared.pending.find(ticket->cookie);
        if (it == shared.pending.end()) {
            return TRUE; // cancelled, or the wrapper is gone
        }
        // The clock keeps its own reference on the id while the callback runs.
        gst_clock_id_unref(it->second.id);
        platform::Event* target = it->second.event;
        shared.pending.erase(it);
        target->set(); // under the lock: a concurrent Unadvise or destructor waits for it
        return TRUE;
    };
    auto destroy = [](gpointer userData) { delete static_cast<Shared::Ticket*>(userData); };
    auto* ticket = new Shared::Ticket{shared_, newCookie};
    if (gst_clock_id_wait_async(id, callback, ticket, destroy) != GST_CLOCK_OK) {
        // Not scheduled. The id already owns the ticket and frees it with its last reference.
        std::lock_guard lock(shared_->mutex);
        shared_->pending.erase(newCookie);
        gst_clock_id_unref(id);
        return false;
    }
    cookie = newCookie;
    return true;
}

void GstReferenceClock::unadvise(std::uint32_t cookie) {
    if ((cookie & AdviseSchedule::kCookieBit) != 0) {
        AdviseSchedule::cancel(cookie);
        return;
    }
    GstClockID id = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->pending.find(cookie);
        if (it == shared_->pending.end()) {
            return;
        }
        id = it->second.id;
        shared_->pending.erase(it);
    }
    gst_clock_id_unschedule(id);
    gst_clock_id_unref(id);
}

std::size_t GstReferenceClock::pendingCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pending.size();
}

void GstReferenceClock::setClockThreadTimerSlack(TimerSlack slack) {
    wantedSlack.store(slack, std::memory_order_relaxed);
}
