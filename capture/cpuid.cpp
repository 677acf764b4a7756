#include "capture/cpuid.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

bool HasSSE2() {
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_max checks the ID flag (bit 21 of EFLAGS) on 32-bit processors before
    // executing the instruction, and returns 0 when it cannot be changed.
    if (__get_cpuid_max(0, nullptr) < 1) {
        return false;
    }
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (edx & bit_SSE2) != 0;
#else
    return false;
#endif
}
