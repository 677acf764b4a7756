#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

namespace platform {

// The registered message "KV_GameID": a game's 32-bit identity sent by the game-side client
// library to the running application.
//
// Transport: a Unix datagram socket at $XDG_RUNTIME_DIR/kelvane/KV_GameID (without
// XDG_RUNTIME_DIR: /tmp/kelvane-<uid>/KV_GameID). A message is exactly one 4-byte int32 in
// host byte order; a datagram of any other size is ignored. Only the same user can send:
// the socket's folder must be a real folder owned by this user with mode 0700 (it is created
// so, and a folder that is not is refused), and each datagram's sender credentials
// (SCM_CREDENTIALS) must carry this user's uid, or the datagram is dropped.
//
// Delivery: a receiver thread reads the socket and hands each identity to the dispatcher,
// a function that posts a callable to the user-interface thread (the main window passes a
// queued invocation, the headless runner and the tests their own loop). On that thread the
// identity goes to every installed hook in installation order, then to the default handler.
// A callable still queued when the channel is closed or destroyed does nothing when it runs.
class MessageChannel {
public:
    static constexpr const char* messageName = "KV_GameID";

    using Handler = std::function<void(std::int32_t id)>;
    using Dispatcher = std::function<void(std::function<void()> onUiThread)>;
    using HookId = unsigned;

    // The socket's path for this user, as described above.
    static std::filesystem::path defaultPath();

    // Sends one identity, as the client library or a tool does. Never blocks: a receiver
    // that is absent or whose queue is full makes it return false (errorText says why when
    // given).
    static bool send(std::int32_t id, const std::filesystem::path& socketPath = defaultPath(),
                     std::string* errorText = nullptr);

    explicit MessageChannel(Dispatcher dispatcher,
                            std::filesystem::path socketPath = defaultPath());
    ~MessageChannel(); // closes
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Prepares the folder, binds the socket (replacing a stale socket file left by a crashed
    // run; refusing when another receiver is listening there) and starts the receiver
    // thread. False with errorText() on failure.
    bool open();
    bool isOpen() const { return receiver_.joinable(); }
    const std::string& errorText() const { return error_; }

    // Stops the receiver thread, closes the socket and removes its file. Idempotent.
    void close();

    // Hooks and the default handler are installed and removed on the user-interface thread.
    HookId addHook(Handler hook);
    void removeHook(HookId id);
    void setDefaultHandler(Handler handler);

private:
    struct Handlers;

    void receive();

    Dispatcher dispatcher_;
    std::filesystem::path path_;
    std::shared_ptr<Handlers> handlers_;
    std::string error_;
    int socket_ = -1;
    dev_t socketDevice_ = 0; // identity of the socket file bound, removed at close
    ino_t socketInode_ = 0;
    int wakeup_ = -1; // eventfd that stops the receiver
    std::thread receiver_;
};

} // namespace platform
