#pragma once

// Processor identification, for choosing the point-detection filter's build.

// True when the processor reports SSE2: the identification instruction exists, its highest
// standard leaf is at least 1, and bit 26 of leaf 1's EDX feature flags is set. False on a
// processor without the instruction and on other architectures.
bool HasSSE2();
