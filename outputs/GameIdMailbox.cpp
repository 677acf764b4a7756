/*
 * Receives a game's identity through shared memory: create() maps the object and remembers its
 * current sequence word, and poll() reads the identity only when that word differs from the
 * remembered one.
 */
#include "outputs/GameIdMailbox.h"

#include <atomic>
#include <cstdlib>

static_assert(KV_MAILBOX_OFFSET_SEQUENCE % 4 == 0 && KV_MAILBOX_OFFSET_GAME_ID % 4 == 0);
static_assert(KV_MAILBOX_OFFSET_GAME_ID + 4 <= KV_MAILBOX_SIZE);

std::string GameIdMailbox::nameFromEnvironment() {
    const char* name = std::getenv(KV_MAILBOX_NAME_ENV);
    return name != nullptr && name[0] != '\0' ? name : KV_MAILBOX_NAME;
}

bool GameIdMailbox::create() {
    if (memory_.isOpen()) {
        return true;
    }
    if (!memory_.open(name_, KV_MAILBOX_SIZE)) {
        return false;
    }
    lastSequence_ = sequence();
    return true;
}

std::uint32_t GameIdMailbox::sequence() const {
    auto* word = static_cast<std::uint32_t*>(memory_.data()) + KV_MAILBOX_OFFSET_SEQUENCE / 4;
    // The acquire load keeps poll()'s later relaxed read of the identity from moving ahead of it.
    return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
}

std::optional<std::int32_t> GameIdMailbox::poll() {
    if (!memory_.isOpen()) {
        return std::nullopt;
    }
    const std::uint32_t now = sequence();
    // Only inequality counts, so a jump from 5 to 8 yields one identity and a wrap to 0 still
    // registers.
    if (now == lastSequence_) {
        return std::nullopt;
    }
    lastSequence_ = now;
    // The writer stored the identity before it moved the sequence.
    auto* id = static_cast<std::int32_t*>(memory_.data()) + KV_MAILBOX_OFFSET_GAME_ID / 4;
    return std::atomic_ref<std::int32_t>(*id).load(std::memory_order_relaxed);
}

void GameIdMailbox::close() {
    if (memory_.isOpen()) {
        memory_.close();
        memory_.unlinkIfCreated(name_);
    }
}
