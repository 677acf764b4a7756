#pragma once

#include <pthread.h>
#include <sys/types.h>

namespace platform {

enum class ThreadPriority {
    RealTime, // SCHED_FIFO
    Raised,   // normal scheduling with a lower nice value
    Unchanged
};

// The kernel's id of the calling thread (what setpriority() takes for one thread).
pid_t currentThreadId();

// Gives a thread the highest priority this process may give: SCHED_FIFO at the highest
// permitted priority when allowed, otherwise the lowest nice value allowed (RLIMIT_NICE, or
// -20 with CAP_SYS_NICE). Linux keeps nice per kernel thread, hence the thread id beside the
// pthread handle. Never fails: without any permission the thread stays as it was.
ThreadPriority raiseThreadPriority(pthread_t thread, pid_t threadId);

} // namespace platform
