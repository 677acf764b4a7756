// The game-identity mailbox on Kelvane's side: created owner-only, each announcement handed
// on once, nothing replayed from before, and a squatted name refused.

#include "outputs/GameIdMailbox.h"

#include "client/KelvaneBlock.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A writer and a reader share a small block of shared memory, and these tests play the writer
// against the real reader. The writer stores an identity and then raises a sequence count; poll()
// hands on the latest identity if something was announced since the last look, and otherwise
// nothing. create() has to succeed before announcements can be received. Each test takes its own
// object name, and a test that opens the object itself must also unlink it.
std::string uniqueName() {
    static int serial = 0;
    // The process id keeps parallel runs apart, and the serial keeps names within one run apart.
    return "KelvaneMailboxTest-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

// What the client DLL does: the identity, then one atomic add to the sequence.
void announce(const std::string& name, std::int32_t id) {
    platform::SharedMemory box;
    // A failed ASSERT leaves only this helper. The test is marked as failed, but its caller
    // carries on.
    ASSERT_TRUE(box.openExisting(name, KV_MAILBOX_SIZE, platform::SharedMemory::Access::ReadWrite));
    auto* bytes = static_cast<unsigned char*>(box.data());
    // The identity must be in place before the count rises. The release order of the add then lets
    // a reader that sees the new count with acquire order see this identity too.
    std::memcpy(bytes + KV_MAILBOX_OFFSET_GAME_ID, &id, sizeof id);
    std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(bytes + KV_MAILBOX_OFFSET_SEQUENCE))
        .fetch_add(1, std::memory_order_release);
}

TEST(GameIdMailbox, CreatesAnOwnerOnlyObjectAndRemovesItAtClose) {
    const std::string name = uniqueName();
    {
        GameIdMailbox mailbox(name);
        ASSERT_TRUE(mailbox.create()) << mailbox.errorText();
        struct stat st {};
        ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_GE(st.st_size, KV_MAILBOX_SIZE);
    }
    // The mailbox went out of scope above, and its destructor removed the name it had created.
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + name));
}

TEST(GameIdMailbox, HandsEachAnnouncementOnOnce) {
    const std::string name = uniqueName();
    GameIdMailbox mailbox(name);
    ASSERT_TRUE(mailbox.create());
    EXPECT_EQ(mailbox.poll(), std::nullopt);
    struct Case {
        std::vector<std::int32_t> announced;
        std::optional<std::int32_t> polled;
    };
    const Case cases[] = {
        {{4711}, 4711},           {{}, std::nullopt}, {{-5}, -5}, // identities are signed
        {{1, 2, 3}, 3}, // several between two polls: the last one
        {{4711}, 4711}, // the same game again is a new announcement
        {{INT32_MAX}, INT32_MAX},
    };
    // One mailbox serves all the cases, so the count carries over from each to the next. The
    // second poll proves that the first used the announcement up.
    for (const Case& c : cases) {
        for (const std::int32_t id : c.announced) {
            announce(name, id);
        }
        EXPECT_EQ(mailbox.poll(), c.polled);
        EXPECT_EQ(mailbox.poll(), std::nullopt);
    }
}

TEST(GameIdMailbox, DoesNotReplayWhatAPreviousRunLeft) {
    const std::string name = uniqueName();
    platform::SharedMemory left;
    ASSERT_TRUE(left.open(name, KV_MAILBOX_SIZE));
    // The object now holds an identity and a raised count before the mailbox exists. create() must
    // treat that count as already seen, so 99 is never reported but 100 is.
    announce(name, 99);
    {
        GameIdMailbox mailbox(name);
        ASSERT_TRUE(mailbox.create());
        EXPECT_EQ(mailbox.poll(), std::nullopt);
        announce(name, 100);
        EXPECT_EQ(mailbox.poll(), 100);
    }
    // Not created by that run: the name stays.
    EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + name));
    platform::SharedMemory::unlink(name);
}

TEST(GameIdMailbox, RefusesAnObjectOpenToOthers) {
    const std::string name = uniqueName();
    platform::SharedMemory squat;
    ASSERT_TRUE(squat.open(name, KV_MAILBOX_SIZE));
    // Mode 0622 lets group and others write, which is enough for create() to refuse the object
    // although its owner is the same user.
    ASSERT_EQ(::chmod(("/dev/shm/" + name).c_str(), 0622), 0);
    GameIdMailbox mailbox(name);
    EXPECT_FALSE(mailbox.create());
    EXPECT_NE(mailbox.errorText().find("another user"), std::string::npos) << mailbox.errorText();
    // Polling after a failed create() is allowed and yields nothing.
    EXPECT_EQ(mailbox.poll(), std::nullopt);
    platform::SharedMemory::unlink(name);
}

// The environment belongs to the whole process, so the variable is cleared at the start for a
// known state and at the end so that later tests do not inherit "Other".
TEST(GameIdMailbox, NameFromTheEnvironment) {
    ::unsetenv(KV_MAILBOX_NAME_ENV);
    EXPECT_EQ(GameIdMailbox::nameFromEnvironment(), "KelvaneGameID");
    ::setenv(KV_MAILBOX_NAME_ENV, "", 1);
    EXPECT_EQ(GameIdMailbox::nameFromEnvironment(), "KelvaneGameID");
    ::setenv(KV_MAILBOX_NAME_ENV, "Other", 1);
    EXPECT_EQ(GameIdMailbox::nameFromEnvironment(), "Other");
    ::unsetenv(KV_MAILBOX_NAME_ENV);
}

} // namespace
