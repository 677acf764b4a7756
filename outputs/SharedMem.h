#pragma once

// The shared-memory block "KelvaneSharedMem" that the game-side client library (NPClient.so)
// reads, and the mutex "KelvaneMutex" that guards it.

#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

// The 68-byte content of the block, little-endian, fields packed without gaps. Rotations
// are in output units (radians x 16383/pi); the writer's caller negates yaw and pitch and
// scales X, Y by 1.5 and Z by 2.5. Outside programs read this layout: never change it.
struct SharedMemBlock {
    std::uint16_t reserved0; // always 0
    std::uint16_t counter;   // low 16 bits of the performance counter of the writing pass
    std::uint32_t reserved4; // always 0
    float roll;              // 8
    float pitch;             // 12, negated
    float yaw;               // 16, negated
    float x;                 // 20, X x 1.5
    float y;                 // 24, Y x 1.5
    float z;                 // 28, Z x 2.5
    float copies[3][3];      // 32, 44, 56: three copies of x, y, z
};
static_assert(std::endian::native == std::endian::little, "the block is little-endian");
static_assert(offsetof(SharedMemBlock, reserved0) == 0);
static_assert(offsetof(SharedMemBlock, counter) == 2);
static_assert(offsetof(SharedMemBlock, reserved4) == 4);
static_assert(offsetof(SharedMemBlock, roll) == 8);
static_assert(offsetof(SharedMemBlock, pitch) == 12);
static_assert(offsetof(SharedMemBlock, yaw) == 16);
static_assert(offsetof(SharedMemBlock, x) == 20);
static_assert(offsetof(SharedMemBlock, y) == 24);
static_assert(offsetof(SharedMemBlock, z) == 28);
static_assert(offsetof(SharedMemBlock, copies) == 32);
static_assert(sizeof(SharedMemBlock) == 68);

inline constexpr const char* kSharedMemName = "KelvaneSharedMem";
inline constexpr const char* kSharedMutexName = "KelvaneMutex";
inline constexpr unsigned kSharedMutexWaitMs = 100;

// Owner of the mapping and its mutex (the main window holds one for the whole run). The
// names are the product's by default; tests give names of their own so that they never
// touch the block of a running Kelvane.
class SharedMem {
public:
    explicit SharedMem(std::string blockName = kSharedMemName,
                       std::string mutexName = kSharedMutexName);
    ~SharedMem() { UnmapSharedMem(); }
    SharedMem(const SharedMem&) = delete;
    SharedMem& operator=(const SharedMem&) = delete;

    // Creates or opens the block (a block that a reader created first is used as it is) and
    // maps it, then creates or opens the mutex. Does nothing when already mapped. When the
    // block cannot be mapped, no mutex is made either and the block is never written.
    void MapSharedMem();
    bool SharedMemMapped() const { return block_.isOpen(); }
    // Stores one sample under the mutex, waiting for it at most 100 ms; on a time-out the
    // block is left as it was. A mutex abandoned by a dead holder counts as obtained.
    void WriteSharedMem(std::uint16_t counter, float yaw, float pitch, float roll, float x, float y,
                        float z);
    // Unmaps the block and closes the mutex, then removes both names so that readers
    // starting later see no block; readers that still have them mapped keep the last values.
    void UnmapSharedMem();

    const std::string& blockName() const { return blockName_; }
    const std::string& mutexName() const { return mutexName_; }

private:
    std::string blockName_;
    std::string mutexName_;
    platform::SharedMemory block_;
    platform::NamedMutex mutex_;
    bool mapped_ = false; // MapSharedMem ran with success; UnmapSharedMem owes the unlinks
};
