/*
 * Raises one thread's scheduling priority by falling through two mechanisms, and reports which one
 * took effect. Real-time scheduling through the pthread handle comes first, then a lower nice
 * value through the kernel thread id. Both helpers ask for the strongest setting outright and
 * consult the process's resource limit only after a refusal.
 */
#include "platform/Priority.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

pid_t currentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

namespace {

bool trySchedFifo(pthread_t thread) {
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (highest < 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = highest;
    if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0) {
        return true;
    }
    // Unprivileged processes may still use real-time priorities up to RLIMIT_RTPRIO.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) {
        return false;
    }
    // With a limit of 10 and a maximum of 99 the retry asks for 10; an unlimited limit is clamped
    // to 99.
    param.sched_priority =
        static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(highest)));
    return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

bool tryNice(pid_t threadId) {
    // -1 is also a valid nice value, so only a cleared errno tells it from a failure.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    if (current == -1 && errno != 0) {
        return false;
    }
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), -20) == 0) {
        return true;
    }
    // RLIMIT_NICE n allows nice values down to 20 - n.
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) {
        return false;
    }
    // A limit of 30 gives -10. A limit of 0 gives 20, which is above any current value, so nothing
    // is set; the comparison also keeps a thread from losing a better nice value it already has.
    const int lowest = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
    return lowest < current && setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), lowest) == 0;
}

} // namespace

ThreadPriority raiseThreadPriority(pthread_t thread, pid_t threadId) {
    if (trySchedFifo(thread)) {
        return ThreadPriority::RealTime;
    }
    // An id of 0 would make setpriority() act on the caller instead of the given thread.
    if (threadId > 0 && tryNice(threadId)) {
        return ThreadPriority::Raised;
    }
    return ThreadPriority::Unchanged;
}

} // namespace platform
