#pragma once

// The shared-memory block "KelvaneSharedMem" that the game-side client library (NPClient.so)
// reads, and the mutex "KelvaneMutex" that guards it.

#include "client/KelvaneBlock.h"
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
static_assert(offsetof(SharedMemBlock, reserved0) == KV_OFFSET_RESERVED0);
static_assert(offsetof(SharedMemBlock, counter) == KV_OFFSET_COUNTER);
static_assert(offsetof(SharedMemBlock, reserved4) == KV_OFFSET_RESERVED4);
static_assert(offsetof(SharedMemBlock, roll) == KV_OFFSET_ROLL);
static_assert(offsetof(SharedMemBlock, pitch) == KV_OFFSET_PITCH);
static_assert(offsetof(SharedMemBlock, yaw) == KV_OFFSET_YAW);
static_assert(offsetof(SharedMemBlock, x) == KV_OFFSET_X);
static_assert(offsetof(SharedMemBlock, y) == KV_OFFSET_Y);
static_assert(offsetof(SharedMemBlock, z) == KV_OFFSET_Z);
static_assert(offsetof(SharedMemBlock, copies) == KV_OFFSET_COPIES);
static_assert(sizeof(SharedMemBlock) == KV_BLOCK_SIZE);
static_assert(platform::NamedMutex::kMutexOffset == KV_MUTEX_OFFSET);
static_assert(platform::NamedMutex::kObjectSize == KV_MUTEX_OBJECT_SIZE);

inline constexpr const char* kSharedMemName = KV_BLOCK_NAME;
inline constexpr const char* kSharedMutexName = KV_MUTEX_NAME;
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

    // Creates or opens the block and maps it, then creates or opens the mutex. Does nothing
    // when already mapped. False, with errorText(), when either cannot be had (among others
    // when an object of that name belongs to another user or is open to others): the block
    // is then never written.
    bool MapSharedMem();
    const std::string& errorText() const { return error_; }
    bool SharedMemMapped() const { return block_.isOpen(); }
    // Stores one sample under the mutex, waiting for it at most 100 ms; on a time-out the
    // block is left as it was. A mutex abandoned by a dead holder counts as obtained.
    void WriteSharedMem(std::uint16_t counter, float yaw, float pitch, float roll, float x, float y,
                        float z);
    // Unmaps the block and closes the mutex, then removes the names of the objects this
    // process created, so that readers starting later see no block; readers that still have
    // them mapped keep the last values. Objects found already there are left in place.
    void UnmapSharedMem();

    const std::string& blockName() const { return blockName_; }
    const std::string& mutexName() const { return mutexName_; }

private:
    std::string blockName_;
    std::string mutexName_;
    platform::SharedMemory block_;
    platform::NamedMutex mutex_;
    std::string error_;
};
