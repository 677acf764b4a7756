#pragma once

// Heap allocations per thread, counted by replacing malloc and its relatives in the program
// that links kelvane_test_malloc_counter (GLib and GStreamer allocate through malloc, C++
// through operator new, which ends in malloc). Not available under AddressSanitizer or
// ThreadSanitizer, which replace malloc themselves: mallocCountingAvailable() is then false.
//
// GLib 2.74's slice allocator keeps its own magazines: set G_SLICE=always-malloc before GLib
// starts (countAllSliceAllocations does) so that every slice is a malloc too.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace malloccounter {

bool mallocCountingAvailable();

// Makes GLib's slice allocator use malloc. Call before any GLib function.
void countAllSliceAllocations();

struct ThreadCount {
    pid_t tid;
    std::string name; // the thread's name from /proc (empty once it has exited)
    long allocations;
};

// Allocations so far of every thread that has allocated since the program started.
std::vector<ThreadCount> snapshot();

// Allocations of the threads whose name starts with one of `prefixes`, between two snapshots.
long allocationsBetween(const std::vector<ThreadCount>& before,
                        const std::vector<ThreadCount>& after,
                        const std::vector<std::string>& prefixes);

} // namespace malloccounter
