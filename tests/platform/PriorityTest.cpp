/*
 * Starts a thread that publishes its kernel id and then waits, raises its priority from outside,
 * and checks that the scheduler agrees with the returned result. Each of the three results is
 * accepted, since the rights of the process decide how far it can go.
 */
#include "platform/Priority.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

namespace {

TEST(Priority, RaisesAThreadAsFarAsAllowedAndNeverFails) {
    pid_t id = 0;
    std::thread t;
    {
        std::mutex m;
        std::condition_variable cv;
        bool stop = false;
        t = std::thread([&] {
            std::unique_lock lock(m);
            id = platform::currentThreadId();
            cv.notify_all();
            // Keeps the thread alive, so that its handle and id stay valid while they are
            // examined.
            cv.wait(lock, [&] { return stop; });
        });
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return id != 0; });
        }
        // On Linux the nice value belongs to a thread, so a thread id works here.
        const int niceBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
        const auto result = platform::raiseThreadPriority(t.native_handle(), id);
        int policy = -1;
        sched_param param{};
        ASSERT_EQ(pthread_getschedparam(t.native_handle(), &policy, &param), 0);
        switch (result) {
        case platform::ThreadPriority::RealTime:
            EXPECT_EQ(policy, SCHED_FIFO);
            EXPECT_GT(param.sched_priority, 0);
            break;
        case platform::ThreadPriority::Raised:
            EXPECT_EQ(policy, SCHED_OTHER);
            // A lower nice value means a higher priority.
            EXPECT_LT(getpriority(PRIO_PROCESS, static_cast<id_t>(id)), niceBefore);
            break;
        case platform::ThreadPriority::Unchanged:
            EXPECT_EQ(policy, SCHED_OTHER);
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(id)), niceBefore);
            break;
        }
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_all();
    }
    t.join();
}

} // namespace
