/*
 * Exercises platform::SharedMemory against the real POSIX shared memory of the machine, seen
 * through the class and through the object's file under /dev/shm. Each test takes a fresh name
 * from uniqueName and hands it to an Unlinker, then opens one or more instances on that name and
 * compares what they report and which bytes they see. The racing test also forks, and its children
 * answer only through their exit status and a counter in the shared object. The last two tests
 * cover who may use an object and who may remove it.
 */
#include "platform/SharedMemory.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pid keeps two test programs running at once apart, and the serial keeps calls within one
// process apart. The third call in process 1234 with "small" gives "KelvaneTest-1234-2-small".
std::string uniqueName(const char* what) {
    static std::atomic<int> serial{0};
    return "KelvaneTest-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + what;
}

// Being a destructor, the removal also happens when an ASSERT leaves the test early.
struct Unlinker {
    std::string name;
    ~Unlinker() { platform::SharedMemory::unlink(name); }
};

TEST(SharedMemory, CreatesWithMode0600WhateverTheUmaskThenOpensTheSameObject) {
    const Unlinker name{uniqueName("mem")};
    // A mask of 0 removes no bits, so the 0600 found below has to come from the class and not from
    // the user's umask.
    const mode_t oldMask = umask(0);
    platform::SharedMemory first;
    ASSERT_TRUE(first.open(name.name, 68));
    umask(oldMask);
    EXPECT_TRUE(first.created());
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/" + name.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 68);

    // The filler is not zero because a fresh object reads as zeros: equal bytes then show that
    // both instances map the same memory.
    std::memset(first.data(), 0x5A, 68);
    platform::SharedMemory second;
    ASSERT_TRUE(second.open("/" + name.name, 68)); // with or without the slash
    EXPECT_FALSE(second.created());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), 68), 0);
}

TEST(SharedMemory, GrowsAnObjectThatIsStillTooSmall) {
    const Unlinker name{uniqueName("small")};
    platform::SharedMemory small;
    ASSERT_TRUE(small.open(name.name, 8));
    std::memset(small.data(), 0x11, 8);
    platform::SharedMemory full;
    // Asks for 68 bytes of an 8-byte object. Byte 7 is the last old one and must survive the
    // growth, byte 67 is the last new one.
    ASSERT_TRUE(full.open(name.name, 68));
    const auto* bytes = static_cast<const unsigned char*>(full.data());
    EXPECT_EQ(bytes[7], 0x11);
    EXPECT_EQ(bytes[67], 0); // new bytes read as zero
}

TEST(SharedMemory, OpenExistingNeverCreatesAndRefusesAnObjectTooSmall) {
    const Unlinker name{uniqueName("existing")};
    platform::SharedMemory view;
    EXPECT_FALSE(view.openExisting(name.name, 68, platform::SharedMemory::Access::ReadOnly));
    EXPECT_FALSE(view.isOpen());
    platform::SharedMemory creator;
    ASSERT_TRUE(creator.open(name.name, 16));
    // The object has 16 of the 68 bytes asked for. The next call succeeds with 16, so the size
    // alone was the reason for the refusal.
    EXPECT_FALSE(view.openExisting(name.name, 68, platform::SharedMemory::Access::ReadOnly));
    EXPECT_TRUE(view.openExisting(name.name, 16, platform::SharedMemory::Access::ReadOnly));
}

TEST(SharedMemory, CloseAndMoveReleaseTheMappingOnce) {
    const Unlinker name{uniqueName("move")};
    platform::SharedMemory a;
    ASSERT_TRUE(a.open(name.name, 68));
    // The mapping has one owner at a time: b takes it over and a must report closed, or both would
    // release it.
    platform::SharedMemory b(std::move(a));
    EXPECT_FALSE(a.isOpen()); // NOLINT: moved-from state is specified
    EXPECT_TRUE(b.isOpen());
    b.close();
    EXPECT_FALSE(b.isOpen());
    // Closing an instance that is already closed must do nothing.
    b.close();
    platform::SharedMemory::unlink(name.name);
    platform::SharedMemory c;
    EXPECT_FALSE(c.openExisting(name.name, 68, platform::SharedMemory::Access::ReadOnly));
}

TEST(SharedMemory, ProcessesRacingToCreateShareOneObject) {
    const Unlinker name{uniqueName("race")};
    constexpr int kProcesses = 8;
    pid_t children[kProcesses];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) {
            platform::SharedMemory m;
            if (!m.open(name.name, 68)) {
                _exit(2);
            }
            // The children may add at the same moment, and a plain increment could lose counts.
            std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(m.data()))++;
            // Status 1 is a creator, 0 an opener and 2 a failed open. _exit skips the destructors
            // of the objects copied by fork, among them the Unlinker, which would remove the name
            // while other children still need it.
            _exit(m.created() ? 1 : 0);
        }
    }
    int creators = 0;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // Has to come before the sum, where a failed open would count as two creators.
        ASSERT_NE(WEXITSTATUS(status), 2);
        creators += WEXITSTATUS(status);
    }
    EXPECT_EQ(creators, 1);
    platform::SharedMemory m;
    ASSERT_TRUE(m.open(name.name, 68));
    // The counter reaches 8 only if every child mapped the same object and nobody cleared it after
    // the first increment.
    EXPECT_EQ(*static_cast<const std::uint32_t*>(m.data()), static_cast<std::uint32_t>(kProcesses));
}

} // namespace

namespace {

// An object that someone else can reach is not trusted: another user could read the pose,
// forge it or truncate the object under us. As root the test also hands the object to another
// user; without root only the mode can be changed.
TEST(SharedMemory, ObjectsOpenToOthersOrOfAnotherUserAreRefusedWithAReason) {
    const Unlinker name{uniqueName("trust")};
    const int fd = shm_open(("/" + name.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 68), 0);
    // Set with fchmod because the umask cuts the mode given to shm_open: under 022, 0660 would
    // become 0640.
    ASSERT_EQ(fchmod(fd, 0660), 0);
    platform::SharedMemory memory;
    EXPECT_FALSE(memory.open(name.name, 68));
    EXPECT_FALSE(memory.openExisting(name.name, 68, platform::SharedMemory::Access::ReadOnly));
    EXPECT_NE(memory.errorText().find("belongs to another user or is open to other users"),
              std::string::npos)
        << memory.errorText();
    // Only the mode changes here, so success now shows that the mode caused the refusals above.
    ASSERT_EQ(fchmod(fd, 0600), 0);
    EXPECT_TRUE(memory.open(name.name, 68));
    memory.close();
    if (geteuid() == 0) {
        // The mode is still 0600, which leaves the foreign owner as the only reason to refuse.
        ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        EXPECT_FALSE(memory.open(name.name, 68));
    }
    close(fd);
}

// Closing removes only what this instance created: an object that was already there (made by
// someone else) stays, and so does a newer object that took the name since.
TEST(SharedMemory, OnlyTheObjectThisInstanceCreatedIsRemoved) {
    const Unlinker name{uniqueName("own")};
    platform::SharedMemory creator;
    ASSERT_TRUE(creator.open(name.name, 68));
    platform::SharedMemory opener;
    ASSERT_TRUE(opener.open(name.name, 68));
    EXPECT_FALSE(opener.created());
    opener.close();
    opener.unlinkIfCreated(name.name);
    struct stat st {};
    EXPECT_EQ(stat(("/dev/shm/" + name.name).c_str(), &st), 0) << "the opener removed it";

    creator.close();
    platform::SharedMemory::unlink(name.name);
    platform::SharedMemory newcomer;
    ASSERT_TRUE(newcomer.open(name.name, 68)); // a new object under the old name
    // This instance did create an object under this name, so neither the name nor its created
    // state is enough to decide: the name now leads to the newcomer's object.
    creator.unlinkIfCreated(name.name);
    EXPECT_EQ(stat(("/dev/shm/" + name.name).c_str(), &st), 0) << "removed someone else's";
    newcomer.close();
    // Called after close(), so an instance must still know what it created once its mapping is
    // gone.
    newcomer.unlinkIfCreated(name.name);
    EXPECT_NE(stat(("/dev/shm/" + name.name).c_str(), &st), 0);
}

} // namespace
