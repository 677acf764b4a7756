/*
 * Publishes output samples to other processes through a named block of shared memory. MapSharedMem
 * has to succeed before WriteSharedMem stores anything; until then a write returns at once. An
 * open block_ stands for both objects being ready, because a failed mutex opening closes the block
 * again.
 */
#include "outputs/SharedMem.h"

#include <utility>

SharedMem::SharedMem(std::string blockName, std::string mutexName)
    : blockName_(std::move(blockName)), mutexName_(std::move(mutexName)) {}

bool SharedMem::MapSharedMem() {
    if (block_.isOpen()) {
        return true;
    }
    if (!block_.open(blockName_, sizeof(SharedMemBlock))) {
        error_ = block_.errorText();
        return false;
    }
    if (!mutex_.open(mutexName_)) {
        error_ =
            mutex_.errorText().empty() ? "Cannot open the mutex " + mutexName_ : mutex_.errorText();
        // If the block stayed open, SharedMemMapped() would report true and the next MapSharedMem
        // would return early without trying the mutex again.
        block_.close();
        block_.unlinkIfCreated(blockName_);
        return false;
    }
    return true;
}

void SharedMem::WriteSharedMem(std::uint16_t counter, float yaw, float pitch, float roll, float x,
                               float y, float z) {
    if (!block_.isOpen()) {
        return;
    }
    const auto result = mutex_.lock(kSharedMutexWaitMs);
    // Abandoned is accepted because every field is stored anew below, so nothing half-written by a
    // dead holder remains.
    if (result != platform::NamedMutex::LockResult::Obtained &&
        result != platform::NamedMutex::LockResult::Abandoned) {
        return;
    }
    // Memory from mmap has no declared type: the block is created here by the stores.
    auto* block = static_cast<SharedMemBlock*>(block_.data());
    block->reserved0 = 0;
    block->counter = counter;
    block->reserved4 = 0;
    block->roll = roll;
    block->pitch = pitch;
    block->yaw = yaw;
    block->x = x;
    block->y = y;
    block->z = z;
    for (auto& copy : block->copies) {
        copy[0] = x;
        copy[1] = y;
        copy[2] = z;
    }
    mutex_.unlock();
}

void SharedMem::UnmapSharedMem() {
    block_.close();
    mutex_.close();
    block_.unlinkIfCreated(blockName_);
    mutex_.unlinkIfCreated(mutexName_);
}
