/*
 * Checks a reference clock built on a GStreamer clock, which sets a platform event when an advised
 * time comes. The fixture runs a live pipeline and wraps its clock, and the tests give times in
 * 100-ns units as a base plus an offset. In the first group the clock itself fires the events. In
 * the second an AdviseSchedule is registered on the event beforehand, and the same AdviseTime call
 * then goes to whoever waits on that schedule. To show that something did not fire, a test waits
 * for a later event and then polls the earlier one.
 */
#include "capture/GstReferenceClock.h"

#include "capture/AdviseSchedule.h"
#include "platform/Event.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

// GStreamer with a registry file of the tests' own, set before GStreamer starts.
void initGstForTests() {
    // The last argument 0 keeps a value that is already in the environment. GStreamer reads the
    // variable during gst_init, so the order of these steps matters.
    setenv("GST_REGISTRY", KELVANE_TEST_GST_REGISTRY, 0);
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
}

constexpr std::int64_t kMs = 10'000; // 100-ns units per millisecond

// A live pipeline in PLAYING, for its clock.
class GstReferenceClockTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, which is why it checks
    // pipeline_ for null.
    void SetUp() override {
        initGstForTests();
        GError* error = nullptr;
        pipeline_ = gst_parse_launch("videotestsrc is-live=true ! fakesink", &error);
        ASSERT_NE(pipeline_, nullptr);
        ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // The state change may finish on other threads, so this waits for it, for 5 seconds at the
        // longest, before the clock is asked for.
        gst_element_get_state(pipeline_, nullptr, nullptr, 5 * GST_SECOND);
        GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(pipeline_));
        ASSERT_NE(clock, nullptr);
        clock_ = std::make_unique<GstReferenceClock>(clock);
        // gst_pipeline_get_clock hands its caller a reference, which is given back here. The
        // pipeline still holds the clock.
        gst_object_unref(clock);
    }
    void TearDown() override {
        // The wrapper goes first, while the pipeline and its clock are still running.
        clock_.reset();
        if (pipeline_ != nullptr) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }

    GstElement* pipeline_ = nullptr;
    std::unique_ptr<GstReferenceClock> clock_;
};

TEST_F(GstReferenceClockTest, GetTimeIsThePipelineClockIn100nsUnits) {
    // Reading the same clock before and after GetTime brackets its result, so no tolerance is
    // needed. The division truncates as the units require: 1 234 567 ns becomes 12 345.
    const auto before = static_cast<std::int64_t>(gst_clock_get_time(clock_->gstClock()) / 100);
    const std::int64_t t = clock_->GetTime();
    const auto after = static_cast<std::int64_t>(gst_clock_get_time(clock_->gstClock()) / 100);
    EXPECT_LE(before, t);
    EXPECT_LE(t, after);
}

TEST_F(GstReferenceClockTest, AdviseSetsTheEventNotBeforeItsTime) {
    platform::Event event;
    std::uint32_t cookie = 0;
    const std::int64_t base = clock_->GetTime();
    ASSERT_TRUE(clock_->AdviseTime(base, 20 * kMs, event, cookie));
    EXPECT_NE(cookie, 0u);
    ASSERT_TRUE(event.wait(5000));
    const std::int64_t firedBy = clock_->GetTime();
    EXPECT_GE(firedBy, base + 20 * kMs);
    EXPECT_LT(firedBy, base + 20 * kMs + 1000 * kMs); // generous: a loaded machine
    EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(GstReferenceClockTest, AdviseInThePastFiresAtOnce) {
    platform::Event event;
    std::uint32_t cookie = 0;
    // The due time is base plus offset, so -50 * kMs lies 500 000 units, or 50 ms, behind the
    // present.
    ASSERT_TRUE(clock_->AdviseTime(clock_->GetTime(), -50 * kMs, event, cookie));
    EXPECT_TRUE(event.wait(5000));
}

TEST_F(GstReferenceClockTest, AdvisesFireInTimeOrderWithDistinctCookies) {
    platform::Event first;
    platform::Event second;
    std::uint32_t c1 = 0;
    std::uint32_t c2 = 0;
    const std::int64_t base = clock_->GetTime();
    // The later advise is made first, so the order of the calls is the reverse of the order of the
    // due times.
    ASSERT_TRUE(clock_->AdviseTime(base, 40 * kMs, second, c2));
    ASSERT_TRUE(clock_->AdviseTime(base, 10 * kMs, first, c1));
    EXPECT_NE(c1, c2);
    ASSERT_TRUE(first.wait(5000));
    ASSERT_TRUE(second.wait(5000));
}

TEST_F(GstReferenceClockTest, UnadviseCancelsAPendingAdvise) {
    platform::Event cancelled;
    platform::Event later;
    std::uint32_t cancelledCookie = 0;
    std::uint32_t laterCookie = 0;
    const std::int64_t base = clock_->GetTime();
    ASSERT_TRUE(clock_->AdviseTime(base, 30 * kMs, cancelled, cancelledCookie));
    ASSERT_TRUE(clock_->AdviseTime(base, 60 * kMs, later, laterCookie));
    clock_->unadvise(cancelledCookie);
    EXPECT_EQ(clock_->pendingCount(), 1u);
    // The clock fires in time order: once the later advise has fired, the cancelled one
    // would have fired before it.
    ASSERT_TRUE(later.wait(5000));
    EXPECT_FALSE(cancelled.wait(0));
}

TEST_F(GstReferenceClockTest, UnknownAndFiredCookiesAreIgnored) {
    platform::Event event;
    std::uint32_t cookie = 0;
    ASSERT_TRUE(clock_->AdviseTime(clock_->GetTime(), 0, event, cookie));
    ASSERT_TRUE(event.wait(5000));
    clock_->unadvise(cookie);
    // A successful advise gives a nonzero cookie, so 0 names none. The next call uses a number
    // that this test was not given.
    clock_->unadvise(0);
    clock_->unadvise(cookie + 1000);
    EXPECT_EQ(clock_->pendingCount(), 0u);
}

// The wrapper goes while advises are pending: they are cancelled, and a callback that races
// with the destruction touches no freed memory (AddressSanitizer checks this).
TEST_F(GstReferenceClockTest, DestroyingTheWrapperCancelsPendingAdvises) {
    platform::Event soon;
    platform::Event late;
    platform::Event control;
    std::uint32_t cookie = 0;
    for (int i = 0; i < 50; ++i) {
        // The offsets grow by 100 units, or 10 microseconds, up to 490 microseconds for the last.
        // Some advises may thus come due just as the wrapper is destroyed below. The cookie is
        // overwritten because none of them is cancelled by hand.
        ASSERT_TRUE(clock_->AdviseTime(clock_->GetTime(), i * 100, soon, cookie));
    }
    ASSERT_TRUE(clock_->AdviseTime(clock_->GetTime(), 30 * kMs, late, cookie));
    clock_.reset();

    // A second wrapper on the same clock supplies the control event. It is due about 30 ms after
    // the late one, so once it has fired the late advise would have fired too.
    GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(pipeline_));
    GstReferenceClock other(clock);
    gst_object_unref(clock);
    ASSERT_TRUE(other.AdviseTime(other.GetTime(), 60 * kMs, control, cookie));
    ASSERT_TRUE(control.wait(5000));
    EXPECT_FALSE(late.wait(0));
}

} // namespace

// --- Events whose waiter keeps an AdviseSchedule (the worker's "UpdateOutput").

namespace {

TEST_F(GstReferenceClockTest, AScheduledEventsAdviseGoesToItsWaiterNotToAClockId) {
    platform::Event event;
    AdviseSchedule schedule(event);
    ASSERT_TRUE(schedule.registered());
    std::uint32_t cookie = 0;
    const std::int64_t base = clock_->GetTime();
    ASSERT_TRUE(clock_->AdviseTime(base, 20 * kMs, event, cookie));
    // This bit in the cookie marks an advise held by a schedule.
    // WithoutItsScheduleAnEventGetsAClockIdAgain checks that it is clear for one held by the
    // clock.
    EXPECT_NE(cookie & AdviseSchedule::kCookieBit, 0u);
    EXPECT_EQ(clock_->pendingCount(), 0u); // no clock id, no clock thread
    ASSERT_TRUE(schedule.wait(5000));
    EXPECT_GE(clock_->GetTime(), base + 20 * kMs); // never before its time on this clock
    EXPECT_FALSE(event.wait(0));                   // the waiter took it; nothing is left
}

TEST_F(GstReferenceClockTest, AScheduledAdviseDueNowIsTakenAtOnce) {
    platform::Event event;
    AdviseSchedule schedule(event);
    std::uint32_t cookie = 0;
    ASSERT_TRUE(clock_->AdviseTime(clock_->GetTime(), 0, event, cookie));
    EXPECT_TRUE(schedule.wait(0));
    // One advise gives one wake, so the second poll finds nothing.
    EXPECT_FALSE(schedule.wait(0));
}

TEST_F(GstReferenceClockTest, UnadviseCancelsAScheduledAdvise) {
    platform::Event event;
    AdviseSchedule schedule(event);
    std::uint32_t cancelled = 0;
    std::uint32_t kept = 0;
    const std::int64_t base = clock_->GetTime();
    ASSERT_TRUE(clock_->AdviseTime(base, 20 * kMs, event, cancelled));
    ASSERT_TRUE(clock_->AdviseTime(base, 60 * kMs, event, kept));
    clock_->unadvise(cancelled);
    ASSERT_TRUE(schedule.wait(5000));
    EXPECT_GE(clock_->GetTime(), base + 60 * kMs); // the cancelled one did not wake it
}

// Advises that came due while nobody waited leave one signal, as the auto-reset event would.
TEST_F(GstReferenceClockTest, ScheduledAdvisesNobodyWaitedForMergeIntoOneSignal) {
    platform::Event event;
    AdviseSchedule schedule(event);
    std::uint32_t cookie = 0;
    const std::int64_t base = clock_->GetTime();
    for (int i = 0; i < 40; ++i) { // more than the schedule holds
        // The offsets run from 0 to -39 ms, so each advise is already due when it is made. The
        // call has to succeed even after the schedule is full.
        ASSERT_TRUE(clock_->AdviseTime(base, -i * kMs, event, cookie));
    }
    EXPECT_TRUE(schedule.wait(0));
    EXPECT_FALSE(schedule.wait(0));
}

TEST_F(GstReferenceClockTest, ADirectSetWakesTheScheduleWaiter) {
    platform::Event event;
    AdviseSchedule schedule(event);
    event.set(); // as the Center hot key does while video is stopped
    EXPECT_TRUE(schedule.wait(5000));
}

TEST_F(GstReferenceClockTest, OneScheduleAtATimePerEvent) {
    platform::Event event;
    AdviseSchedule first(event);
    AdviseSchedule second(event);
    EXPECT_TRUE(first.registered());
    EXPECT_FALSE(second.registered());
    // The refused second schedule must leave the first one's registration in place.
    EXPECT_EQ(AdviseSchedule::registeredFor(event), &first);
}

TEST_F(GstReferenceClockTest, WithoutItsScheduleAnEventGetsAClockIdAgain) {
    // The schedule lives only inside the braces below, so its registration has to be gone before
    // AdviseTime looks for one.
    platform::Event event;
    { AdviseSchedule schedule(event); }
    std::uint32_t cookie = 0;
    // The 60 ms leave time to see the advise pending before it fires.
    ASSERT_TRUE(clock_->AdviseTime(clock_->GetTime(), 60 * kMs, event, cookie));
    EXPECT_EQ(cookie & AdviseSchedule::kCookieBit, 0u);
    EXPECT_EQ(clock_->pendingCount(), 1u);
    ASSERT_TRUE(event.wait(5000));
}

} // namespace
