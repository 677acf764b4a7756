#pragma once

#include <cstddef>
#include <string>

namespace platform {

// A named block of memory shared between processes (POSIX shared memory, "/<name>").
//
// open() attaches to an existing object of that name, or creates it when there is none; a
// created object gets mode 0600 whatever the umask, so only the same user can reach it. An
// existing object is trusted only when it belongs to this user and allows no group or other
// access: another user could otherwise read or forge what it holds, or truncate it under
// us. The object's space is reserved (posix_fallocate) up to the requested size, so a full
// /dev/shm fails the open instead of raising SIGBUS at the first store; new bytes read as
// zero. The mapping and the descriptor are released by close() or the destructor; the name
// itself stays until unlink(), like a file.
class SharedMemory {
public:
    enum class Access { ReadWrite, ReadOnly };

    SharedMemory() = default;
    ~SharedMemory() { close(); }
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens or creates the object "name" (a leading '/' is added when missing) with at least
    // `size` bytes and maps `size` bytes. Returns false, and leaves nothing open, on failure.
    bool open(const std::string& name, std::size_t size);
    // Attaches to an existing object only; fails when there is none, it is too small or it is
    // not trusted (as above).
    bool openExisting(const std::string& name, std::size_t size, Access access);
    void close();
    // Why the last open failed, for the user.
    const std::string& errorText() const { return error_; }

    bool isOpen() const { return data_ != nullptr; }
    // True when the last successful open() created the object rather than finding it.
    bool created() const { return created_; }
    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The open object's descriptor (-1 when closed), for a lock on the object itself.
    int descriptor() const { return fd_; }

    // Removes the name; processes that have it mapped keep their mapping.
    static void unlink(const std::string& name);
    // Removes the name only when it still names the object that this instance created (the
    // last successful open() created it); anything else under that name is left alone.
    void unlinkIfCreated(const std::string& name) const;
    // "/name" for "name"; names already starting with '/' are kept.
    static std::string objectName(const std::string& name);

private:
    bool map(int fd, std::size_t size, Access access);
    bool trusted(int fd, const std::string& objectName);

    void* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    bool created_ = false;
    // Identity of the object created by the last open(), kept after close for unlinking.
    bool createdIdentity_ = false;
    unsigned long device_ = 0;
    unsigned long inode_ = 0;
    std::string error_;
};

} // namespace platform
