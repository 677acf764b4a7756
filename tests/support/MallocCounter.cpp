/*
 * Counts heap allocations per thread by defining malloc and its relatives over glibc's own, which
 * still do the work under their __libc_ names. A thread takes a slot on its first allocation and
 * from then on bumps that slot's counter, so counting needs no lock. snapshot() copies the slots
 * in use and looks up the thread names; allocationsBetween() subtracts two such copies for chosen
 * threads. Under the sanitizers the wrappers are compiled out, no slot is taken and snapshots are
 * empty.
 */
#include "tests/support/MallocCounter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVANE_MALLOC_COUNTER 0
#else
#define KELVANE_MALLOC_COUNTER 1
#endif

namespace {

// One slot per thread that has allocated; a slot's owner is the only writer of its count.
constexpr int kSlots = 512;
struct Slot {
    std::atomic<pid_t> tid{0};
    std::atomic<long> allocations{0};
};
Slot slots[kSlots];
std::atomic<int> slotsUsed{0};
Slot overflow; // threads beyond kSlots share this one

// The calling thread's slot. Static TLS of the executable: reading it never allocates.
thread_local Slot* ownSlot = nullptr;

// Runs inside malloc, so it must not allocate: that would call malloc again and recurse.
[[maybe_unused]] void countOne() {
    if (ownSlot == nullptr) {
        // fetch_add gives each new thread its own index without a lock. Indexes 0 to 511 map to
        // slots; the 513th thread gets 512 and shares overflow.
        const int i = slotsUsed.fetch_add(1, std::memory_order_relaxed);
        ownSlot = i < kSlots ? &slots[i] : &overflow;
        ownSlot->tid.store(gettid(), std::memory_order_relaxed);
    }
    ownSlot->allocations.fetch_add(1, std::memory_order_relaxed);
}

std::string threadName(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return {};
    }
    char name[64] = {};
    if (std::fgets(name, sizeof name, file) == nullptr) {
        name[0] = '\0';
    }
    std::fclose(file);
    name[std::strcspn(name, "\n")] = '\0';
    return name;
}

} // namespace

#if KELVANE_MALLOC_COUNTER
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
    countOne();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    countOne();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    // One call counts as one allocation, whether the block grows, shrinks or stays in place.
    countOne();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    countOne();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    countOne();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    countOne();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        // The error is the return value; *out is left untouched on failure.
        return 12; // ENOMEM
    }
    *out = p;
    return 0;
}
void free(void* p) {
    __libc_free(p);
}
}
#endif

namespace malloccounter {

bool mallocCountingAvailable() {
    return KELVANE_MALLOC_COUNTER != 0;
}

void countAllSliceAllocations() {
    setenv("G_SLICE", "always-malloc", 1);
}

std::vector<ThreadCount> snapshot() {
    std::vector<ThreadCount> out;
    // slotsUsed keeps rising once the slots run out, so it is clamped before it serves as an array
    // bound.
    const int used = std::min(slotsUsed.load(std::memory_order_relaxed), kSlots);
    out.reserve(static_cast<std::size_t>(used));
    for (int i = 0; i < used; ++i) {
        const pid_t tid = slots[i].tid.load(std::memory_order_relaxed);
        out.push_back({tid, {}, slots[i].allocations.load(std::memory_order_relaxed)});
    }
    // Names come in a second pass because fopen allocates: the counts above are already copied, so
    // these lookups do not show up in them.
    for (auto& t : out) {
        t.name = threadName(t.tid);
    }
    return out;
}

long allocationsBetween(const std::vector<ThreadCount>& before,
                        const std::vector<ThreadCount>& after,
                        const std::vector<std::string>& prefixes) {
    long total = 0;
    for (const auto& a : after) {
        bool wanted = false;
        for (const auto& p : prefixes) {
            wanted = wanted || a.name.starts_with(p);
        }
        if (!wanted) {
            continue;
        }
        // A thread missing from `before` keeps base 0, so all its allocations count: 100 then 130
        // adds 30, a new thread with 12 adds 12.
        long base = 0;
        for (const auto& b : before) {
            if (b.tid == a.tid) {
                base = b.allocations;
            }
        }
        total += a.allocations - base;
    }
    return total;
}

} // namespace malloccounter
