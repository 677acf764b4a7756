#pragma once

// SnapshotCell<T>: one writer publishes a whole value, any number of readers take consistent
// copies of it, without a lock and without allocating (a sequence lock over relaxed atomic
// words). A reader never sees a mix of two publications: it copies, then checks that no
// publication started or ended meanwhile, and copies again when one did. The writer never
// waits. T must be trivially copyable; keep it small (it is copied on every read).
//
// Threads: publish() from one thread at a time (the user-interface thread); read() and
// tryRead() from any. A reader of high priority uses tryRead(): a writer preempted in the
// middle of a publication must not make it spin, so after a few attempts it keeps the copy
// it already has and takes the new one at its next read.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace platform {

template <typename T>
class SnapshotCell {
    static_assert(std::is_trivially_copyable_v<T>, "snapshots are copied as bytes");
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

public:
    SnapshotCell() { publish(T{}); }
    explicit SnapshotCell(const T& value) { publish(value); }
    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    void publish(const T& value) noexcept {
        std::array<std::uint64_t, kWords> words{};
        std::memcpy(words.data(), static_cast<const void*>(&value), sizeof(T));
        // Odd while a publication is under way. The words are stored with release and loaded
        // with acquire: a reader that sees any new word then sees the odd count (or a later
        // one) when it checks again, and retries. No fences: ThreadSanitizer follows this.
        const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i) {
            words_[i].store(words[i], std::memory_order_release);
        }
        sequence_.store(s + 2, std::memory_order_release);
    }

    // A consistent copy into `out` within `attempts` tries; false leaves `out` as it was.
    bool tryRead(T& out, int attempts = 64) const noexcept {
        std::array<std::uint64_t, kWords> words{};
        for (int n = 0; n < attempts; ++n) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1u) != 0) {
                continue;
            }
            for (std::size_t i = 0; i < kWords; ++i) {
                words[i] = words_[i].load(std::memory_order_acquire);
            }
            if (sequence_.load(std::memory_order_relaxed) == before) {
                std::memcpy(static_cast<void*>(&out), words.data(), sizeof(T));
                return true;
            }
        }
        return false;
    }

    // A consistent copy, waiting for a publication under way to end.
    T read() const noexcept {
        T value{};
        while (!tryRead(value)) {
        }
        return value;
    }

    // Publications so far (each publication adds one).
    std::uint32_t version() const noexcept { return sequence_.load(std::memory_order_acquire) / 2; }

private:
    std::atomic<std::uint32_t> sequence_{0};
    std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

} // namespace platform
