/*
 * Exercises a channel that receives 32-bit identities as datagrams on a Unix socket and hands them
 * to hooks and a default handler. For each accepted datagram the channel posts a callable through
 * its dispatcher, and the handlers run when the test thread takes that callable from UiLoop and
 * calls it. Tests therefore send, run one callable per accepted message, and then look at what was
 * recorded. Others cover the rights of the folder, leftover and live sockets, closing, and the
 * default path.
 */
#include "platform/MessageChannel.h"

#include "tests/support/TempFolder.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Stands in for the user-interface thread: the dispatcher queues callables, the test thread
// runs them.
class UiLoop {
public:
    void post(std::function<void()> callable) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(callable));
        }
        // Notifies after the inner scope has released the mutex, so the woken thread can lock it
        // at once.
        cv_.notify_one();
    }
    // The returned function keeps a pointer to this loop, so the loop must outlive the channels
    // using it. In the fixture it is a member, while the channels are locals of the test bodies.
    platform::MessageChannel::Dispatcher dispatcher() {
        return [this](std::function<void()> callable) { post(std::move(callable)); };
    }
    // Waits for the next posted callable (the limit only keeps a broken build from hanging).
    std::function<void()> take() {
        std::unique_lock lock(mutex_);
        // The condition covers a callable posted before the wait began as well as spurious
        // wake-ups. On a timeout the result is an empty function, which callers must check before
        // calling.
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !queue_.empty(); })) {
            return {};
        }
        auto callable = std::move(queue_.front());
        queue_.pop_front();
        return callable;
    }
    // Runs the callable after take() has released the mutex, so the callable may post another one
    // without a deadlock. False means that nothing arrived in time.
    bool runOne() {
        auto callable = take();
        if (!callable) {
            return false;
        }
        callable();
        return true;
    }
    // A count for this moment only. It says something about dropped datagrams only after a later,
    // valid one has been taken.
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// Goes round MessageChannel::send in order to deliver datagrams of any size, including an empty
// one.
bool sendRaw(const std::filesystem::path& path, const void* data, std::size_t size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts out zeroed and the copy leaves its last byte alone, so sun_path is always
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const ssize_t sent =
        ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    return sent == static_cast<ssize_t>(size);
}

class MessageChannelTest : public ::testing::Test {
protected:
    // The order of these members matters: folder is built from temp, and socketPath from folder.
    // Neither exists on disk yet; open() makes the folder unless a test has created it first.
    TempFolder temp;
    std::filesystem::path folder = temp.path() / "kelvane";
    std::filesystem::path socketPath = folder / "KV_GameID";
    UiLoop loop;
    std::vector<std::string> calls; // written and read on the test thread only
};

TEST_F(MessageChannelTest, HooksSeeEachIdentityBeforeTheDefaultHandler) {
    platform::MessageChannel channel(loop.dispatcher(), socketPath);
    const auto first =
        channel.addHook([&](std::int32_t id) { calls.push_back("hook1 " + std::to_string(id)); });
    // The returned handle is not kept, so this hook stays for the life of the channel.
    channel.addHook([&](std::int32_t id) { calls.push_back("hook2 " + std::to_string(id)); });
    channel.setDefaultHandler(
        [&](std::int32_t id) { calls.push_back("default " + std::to_string(id)); });
    ASSERT_TRUE(channel.open()) << channel.errorText();

    std::string error;
    ASSERT_TRUE(platform::MessageChannel::send(-1234567, socketPath, &error)) << error;
    // The lowest 32-bit value shows that the sign and all bits survive the trip.
    ASSERT_TRUE(platform::MessageChannel::send(INT32_MIN, socketPath));
    // One callable stands for one datagram, so two sends need two runs, each adding three entries
    // to calls.
    ASSERT_TRUE(loop.runOne());
    ASSERT_TRUE(loop.runOne());
    EXPECT_EQ(calls, (std::vector<std::string>{"hook1 -1234567", "hook2 -1234567",
                                               "default -1234567", "hook1 -2147483648",
                                               "hook2 -2147483648", "default -2147483648"}));

    calls.clear();
    channel.removeHook(first);
    ASSERT_TRUE(platform::MessageChannel::send(2001, socketPath));
    ASSERT_TRUE(loop.runOne());
    EXPECT_EQ(calls, (std::vector<std::string>{"hook2 2001", "default 2001"}));
}

TEST_F(MessageChannelTest, DatagramsOfAnotherSizeAreIgnored) {
    platform::MessageChannel channel(loop.dispatcher(), socketPath);
    channel.setDefaultHandler([&](std::int32_t id) { calls.push_back(std::to_string(id)); });
    ASSERT_TRUE(channel.open()) << channel.errorText();

    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // An identity has 4 bytes. Sizes 3 and 5 lie just beside that, and 8 would hold two identities
    // but is still dropped whole.
    for (std::size_t size : {0u, 1u, 3u, 5u, 8u}) {
        ASSERT_TRUE(sendRaw(socketPath, bytes, size)) << size;
    }
    const std::int32_t id = 77;
    ASSERT_TRUE(sendRaw(socketPath, &id, sizeof(id))); // what the client library sends
    // Datagrams arrive in order, so every bad one was dropped before 77 was posted.
    ASSERT_TRUE(loop.runOne());
    EXPECT_EQ(calls, std::vector<std::string>{"77"});
    EXPECT_EQ(loop.pending(), 0u);
}

TEST_F(MessageChannelTest, DatagramsOfAnotherUserAreIgnored) {
    // Only root may switch to another user id, which the child does below.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to send as another user";
    }
    platform::MessageChannel channel(loop.dispatcher(), socketPath);
    channel.setDefaultHandler([&](std::int32_t id) { calls.push_back(std::to_string(id)); });
    ASSERT_TRUE(channel.open()) << channel.errorText();

    // The child reaches the socket while still root (the folder admits only its owner), then
    // becomes another user and sends: the kernel stamps the datagram with that user's uid.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has to leave through _exit. Returning from here would run the fixture's cleanup
    // and the remaining tests a second time.
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        const std::int32_t id = 666;
        // The order counts: connecting comes first, while the folder can still be entered, and the
        // group changes before the user, because setgid is no longer permitted once root is given
        // up.
        const bool sent =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
            ::send(fd, &id, sizeof(id), 0) == static_cast<ssize_t>(sizeof(id));
        ::_exit(sent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without this check a child that failed to send would look just like a datagram that was
    // ignored.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Sent after the child has finished, so an accepted 666 would have been posted first and would
    // show up in calls instead of 1.
    ASSERT_TRUE(platform::MessageChannel::send(1, socketPath));
    ASSERT_TRUE(loop.runOne());
    EXPECT_EQ(calls, std::vector<std::string>{"1"});
    EXPECT_EQ(loop.pending(), 0u);
}

TEST_F(MessageChannelTest, FolderIsPrivateAndSocketFileGoesAtClose) {
    platform::MessageChannel channel(loop.dispatcher(), socketPath);
    ASSERT_TRUE(channel.open()) << channel.errorText();
    struct stat st {};
    // lstat does not follow links, so a link in place of the folder would fail the directory
    // check.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask includes the set-id and sticky bits, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(std::filesystem::is_socket(socketPath));

    channel.close();
    EXPECT_FALSE(channel.isOpen());
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    std::string error;
    EXPECT_FALSE(platform::MessageChannel::send(1, socketPath, &error));
    EXPECT_FALSE(error.empty());
    channel.close(); // idempotent
}

TEST_F(MessageChannelTest, RefusesAFolderOthersCouldWriteOrALink) {
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // The mode of a created directory is limited by the umask, so chmod sets it exactly. With 0755
    // others can read but not write, and that is already refused.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    platform::MessageChannel loose(loop.dispatcher(), socketPath);
    EXPECT_FALSE(loose.open());
    EXPECT_NE(loose.errorText().find("0700"), std::string::npos) << loose.errorText();

    const auto real = temp.path() / "real";
    ASSERT_TRUE(std::filesystem::create_directory(real));
    ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
    const auto link = temp.path() / "link";
    std::filesystem::create_directory_symlink(real, link);
    // The folder behind the link has the right owner and mode, which leaves the link itself as the
    // reason to refuse.
    platform::MessageChannel linked(loop.dispatcher(), link / "KV_GameID");
    EXPECT_FALSE(linked.open());
}

TEST_F(MessageChannelTest, StaleSocketIsReplacedButALiveReceiverIsNot) {
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    { // a run that crashed: the socket file stays behind
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        // bind creates the socket file, and closing the descriptor does not remove it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    platform::MessageChannel channel(loop.dispatcher(), socketPath);
    channel.setDefaultHandler([&](std::int32_t id) { calls.push_back(std::to_string(id)); });
    ASSERT_TRUE(channel.open()) << channel.errorText();

    // The first channel is still open here, so its socket must not be taken for a stale one.
    platform::MessageChannel second(loop.dispatcher(), socketPath);
    EXPECT_FALSE(second.open());
    EXPECT_NE(second.errorText().find("another receiver"), std::string::npos) << second.errorText();

    // The refused attempt must also leave the first channel's socket file in place, or this
    // message would not arrive.
    ASSERT_TRUE(platform::MessageChannel::send(5, socketPath));
    ASSERT_TRUE(loop.runOne());
    EXPECT_EQ(calls, std::vector<std::string>{"5"});
}

TEST_F(MessageChannelTest, CallableQueuedBeforeDestructionDoesNothing) {
    // Declared outside the block so that it outlives the channel.
    std::function<void()> late;
    {
        platform::MessageChannel channel(loop.dispatcher(), socketPath);
        channel.setDefaultHandler([&](std::int32_t id) { calls.push_back(std::to_string(id)); });
        ASSERT_TRUE(channel.open()) << channel.errorText();
        ASSERT_TRUE(platform::MessageChannel::send(9, socketPath));
        // Waits until the channel has posted, so the callable is sure to exist before the channel
        // is destroyed.
        late = loop.take();
        ASSERT_TRUE(late);
    }
    // The callable must find out that its channel is gone. If it reached the handler after all,
    // "9" would appear in calls, which still exists.
    late(); // the UI loop runs it after the channel is gone
    EXPECT_TRUE(calls.empty());
}

TEST(MessageChannelPath, FollowsXdgRuntimeDir) {
    {
        const ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1234");
        EXPECT_EQ(platform::MessageChannel::defaultPath(), "/run/user/1234/kelvane/KV_GameID");
    }
    const ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    // The fallback has the user id in the folder name, so users sharing /tmp get separate folders.
    EXPECT_EQ(platform::MessageChannel::defaultPath(),
              "/tmp/kelvane-" + std::to_string(::getuid()) + "/KV_GameID");
}

} // namespace
