#include "platform/MessageChannel.h"

#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

// The handlers, shared with the callables posted to the user-interface thread so that a
// callable outliving the channel finds them gone instead of reaching a dead object.
struct MessageChannel::Handlers {
    std::mutex mutex; // guards the fields below (installed on the UI thread, read there too)
    std::vector<std::pair<HookId, Handler>> hooks;
    Handler defaultHandler;
    HookId nextId = 1;

    void deliver(std::int32_t id) {
        std::vector<std::pair<HookId, Handler>> hooksNow;
        Handler defaultNow;
        {
            std::lock_guard lock(mutex);
            hooksNow = hooks;
            defaultNow = defaultHandler;
        }
        // Called without the lock, so a handler may install or remove handlers.
        for (const auto& hook : hooksNow) {
            hook.second(id);
        }
        if (defaultNow) {
            defaultNow(id);
        }
    }
};

namespace {

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool makeAddress(const std::filesystem::path& path, sockaddr_un& address, socklen_t& length) {
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return true;
}

// True when a receiver is bound and listening at the address.
bool someoneListens(const sockaddr_un& address, socklen_t length) {
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return true; // cannot tell: do not take the address away
    }
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
        errno != ECONNREFUSED;
    ::close(probe);
    return connected;
}

} // namespace

std::filesystem::path MessageChannel::defaultPath() {
    // Only an absolute XDG_RUNTIME_DIR counts; a relative one is ignored.
    return runtimeFolder() / messageName;
}

bool MessageChannel::send(std::int32_t id, const std::filesystem::path& socketPath,
                          std::string* errorText) {
    auto fail = [&](std::string text) {
        if (errorText != nullptr) {
            *errorText = std::move(text);
        }
        return false;
    };
    sockaddr_un address{};
    socklen_t length = 0;
    if (!makeAddress(socketPath, address, length)) {
        return fail("socket path is empty or too long: " + socketPath.string());
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(systemError("socket", errno));
    }
    unsigned char message[sizeof(id)];
    std::memcpy(message, &id, sizeof(id)); // host byte order
    const ssize_t sent = ::sendto(fd, message, sizeof(message), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    const int sendError = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(sizeof(message))) {
        return fail(systemError("cannot send to " + socketPath.string(), sendError));
    }
    return true;
}

MessageChannel::MessageChannel(Dispatcher dispatcher, std::filesystem::path socketPath)
    : dispatcher_(std::move(dispatcher)), path_(std::move(socketPath)),
      handlers_(std::make_shared<Handlers>()) {}

MessageChannel::~MessageChannel() {
    close();
}

bool MessageChannel::open() {
    if (isOpen()) {
        return true;
    }
    error_.clear();
    if (!dispatcher_) {
        error_ = "no dispatcher";
        return false;
    }
    sockaddr_un address{};
    socklen_t length = 0;
    if (!makeAddress(path_, address, length)) {
        error_ = "socket path is empty or too long: " + path_.string();
        return false;
    }
    if (!preparePrivateFolder(path_.has_parent_path() ? path_.parent_path() : ".", error_)) {
        return false;
    }
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) {
        error_ = systemError("socket", errno);
        return false;
    }
    // The kernel then attaches the sender's pid, uid and gid to every datagram.
    const int on = 1;
    bool ok = ::setsockopt(socket_, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
    if (!ok) {
        error_ = systemError("SO_PASSCRED", errno);
    } else if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ok = false;
        if (errno != EADDRINUSE) {
            error_ = systemError("cannot bind " + path_.string(), errno);
        } else {
            struct stat st {};
            if (::lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
                error_ = path_.string() + " exists and is not a socket";
            } else if (someoneListens(address, length)) {
                error_ = "another receiver listens at " + path_.string();
            } else if (::unlink(path_.c_str()) != 0 ||
                       ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
                error_ = systemError("cannot replace " + path_.string(), errno);
            } else {
                ok = true; // the stale socket file of a run that crashed was replaced
            }
        }
    }
    if (ok) {
        struct stat bound {};
        ::lstat(path_.c_str(), &bound);
        socketDevice_ = bound.st_dev;
        socketInode_ = bound.st_ino;
        wakeup_ = ::eventfd(0, EFD_CLOEXEC);
        if (wakeup_ < 0) {
            error_ = systemError("eventfd", errno);
            ::unlink(path_.c_str());
            ok = false;
        }
    }
    if (!ok) {
        ::close(socket_);
        socket_ = -1;
        return false;
    }
    receiver_ = std::thread(&MessageChannel::receive, this);
    return true;
}

void MessageChannel::close() {
    if (!receiver_.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    while (::write(wakeup_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    receiver_.join();
    ::close(wakeup_);
    wakeup_ = -1;
    // Remove the socket file (only if it is still the one bound here), then close.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDevice_ &&
        st.st_ino == socketInode_) {
        ::unlink(path_.c_str());
    }
    ::close(socket_);
    socket_ = -1;
    // Callables already posted must find nothing to call: give later opens fresh handlers
    // that keep the installed ones.
    auto fresh = std::make_shared<Handlers>();
    {
        std::lock_guard lock(handlers_->mutex);
        fresh->hooks = handlers_->hooks;
        fresh->defaultHandler = handlers_->defaultHandler;
        fresh->nextId = handlers_->nextId;
    }
    handlers_ = std::move(fresh);
}

MessageChannel::HookId MessageChannel::addHook(Handler hook) {
    std::lock_guard lock(handlers_->mutex);
    const HookId id = handlers_->nextId++;
    handlers_->hooks.emplace_back(id, std::move(hook));
    return id;
}

void MessageChannel::removeHook(HookId id) {
    std::lock_guard lock(handlers_->mutex);
    std::erase_if(handlers_->hooks, [id](const auto& hook) { return hook.first == id; });
}

void MessageChannel::setDefaultHandler(Handler handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->defaultHandler = std::move(handler);
}

void MessageChannel::receive() {
    // This thread's own reference: close() replaces handlers_ only after joining it.
    const std::weak_ptr<Handlers> handlers = handlers_;
    const uid_t self = ::getuid();
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeup_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return; // close()
        }
        // Drain the queue; the socket is non-blocking.
        for (;;) {
            unsigned char data[8];
            alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))];
            iovec io{data, sizeof(data)};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t n = ::recvmsg(socket_, &message, MSG_CMSG_CLOEXEC);
            if (n < 0) {
                break; // EAGAIN: drained; anything else: wait for the next wake-up
            }
            bool fromSelf = false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                    c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                    ucred credentials{};
                    std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
                    fromSelf = credentials.uid == self;
                } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                    // Descriptors passed along are not wanted: close them, never keep them.
                    const auto count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (std::size_t i = 0; i < count; ++i) {
                        int fd = -1;
                        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                        ::close(fd);
                    }
                }
            }
            if (n != 4 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || !fromSelf) {
                continue; // not a game identity from this user
            }
            std::int32_t id = 0;
            std::memcpy(&id, data, sizeof(id));
            try {
                dispatcher_([handlers, id] {
                    if (const auto alive = handlers.lock()) {
                        alive->deliver(id);
                    }
                });
            } catch (...) {
                // A dispatcher that cannot post (out of memory) loses this announcement only.
            }
        }
    }
}

} // namespace platform
