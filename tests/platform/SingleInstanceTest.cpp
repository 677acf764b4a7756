/*
 * Checks that a program name can be held by one holder at a time within a folder, using real files
 * in a TempFolder. One instance acquires the name, then a contender in a forked child or a later
 * instance in the same process tries, and the result and the folder's contents are compared.
 */
#include "platform/SingleInstance.h"

#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Result = platform::SingleInstance::Result;

std::size_t entriesIn(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

TEST(SingleInstance, ASecondCopyIsRefusedAndChangesNothing) {
    TempFolder temp;
    const auto folder = temp / "run";
    platform::SingleInstance first("kelvane", folder);
    ASSERT_EQ(first.acquire(), Result::Acquired) << first.errorText();
    // Taken after the first acquire, so any later difference in time or entry count would come
    // from the refused copy.
    const auto before = std::filesystem::last_write_time(first.path());
    EXPECT_EQ(entriesIn(folder), 1u);

    // Another process, as a second copy is.
    const pid_t child = fork();
    if (child == 0) {
        platform::SingleInstance second("kelvane", folder);
        // Exit status 0 means refused as expected. _exit keeps the child from running its copy of
        // TempFolder's destructor, which would delete the folder under the parent.
        _exit(second.acquire() == Result::AlreadyRunning ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(entriesIn(folder), 1u);
    EXPECT_EQ(std::filesystem::last_write_time(first.path()), before);
}

TEST(SingleInstance, TheLockEndsWithItsHolder) {
    TempFolder temp;
    const auto folder = temp / "run";
    {
        // The inner scope destroys this holder before the next one tries.
        platform::SingleInstance first("kelvane", folder);
        ASSERT_EQ(first.acquire(), Result::Acquired);
    }
    platform::SingleInstance next("kelvane", folder);
    EXPECT_EQ(next.acquire(), Result::Acquired);
    // A different program name is a different lock.
    platform::SingleInstance other("kvtool", folder);
    EXPECT_EQ(other.acquire(), Result::Acquired);
}

TEST(SingleInstance, AFolderThatIsNotPrivateIsRefused) {
    TempFolder temp;
    const auto folder = temp / "shared";
    std::filesystem::create_directory(folder);
    // Set explicitly, since the umask would narrow the mode that create_directory gives.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    platform::SingleInstance instance("kelvane", folder);
    EXPECT_EQ(instance.acquire(), Result::Failed);
    EXPECT_NE(instance.errorText().find("is not a private folder"), std::string::npos)
        << instance.errorText();
}

} // namespace
