#pragma once

// The record the point-detection filter hands to the frame routine, once per frame.

#include <cstdint>

class ReferenceClock;

// A spot centre in half pixels from the frame's top-left corner; (x/2 - W/2, y/2 - H/2) is
// its offset in pixels from the frame centre for a W x H capture.
struct ImagePoint {
    std::int32_t x;
    std::int32_t y;
};

// Valid only during the callback. The frame routine may reorder the entries of `points` in
// place; the count stays.
struct FramePoints {
    std::uint32_t filterWord = 0;  // the filter's own; not read
    ImagePoint** points = nullptr; // `count` pointers to the frame's points
    std::int32_t count = 0;
    std::int32_t capacity = 0;       // entries of `points`, at least `count`
    ReferenceClock* clock = nullptr; // the graph's clock; null before the graph has one
    std::int32_t width = 0;          // the frame's size in pixels, as captured
    std::int32_t height = 0;
    std::int64_t captureTime100ns = -1; // when it was captured, on the clock; -1: unknown
};

// The filter's frame callback: the routine and the context it was registered with.
using FrameCallback = void (*)(void* context, FramePoints* frame);
