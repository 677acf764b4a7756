/*
 * Runs the device calls on one open descriptor of /dev/uinput and turns each outcome into 0 or an
 * errno value. openUinput hands the descriptor to a UinputFile, which owns it from then on. The
 * kernel fixes what a device can send when it is created, so event types, codes and axes must be
 * declared before create, and events written after it.
 */
#include "platform/Uinput.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

class UinputFile final : public UinputChannel {
public:
    explicit UinputFile(int fd) : fd_(fd) {}
    ~UinputFile() override {
        // Without a successful create there is no device to destroy, and closing the descriptor is
        // enough.
        if (created_) {
            ioctl(fd_, UI_DEV_DESTROY);
        }
        close(fd_);
    }
    UinputFile(const UinputFile&) = delete;
    UinputFile& operator=(const UinputFile&) = delete;

    int enable(unsigned long request, int code) override {
        return ioctl(fd_, request, code) < 0 ? errno : 0;
    }
    int setupAbs(const uinput_abs_setup& abs) override {
        return ioctl(fd_, UI_ABS_SETUP, &abs) < 0 ? errno : 0;
    }
    int create(const uinput_setup& setup) override {
        // The || stops at the first call that fails, so errno belongs to that call.
        if (ioctl(fd_, UI_DEV_SETUP, &setup) < 0 || ioctl(fd_, UI_DEV_CREATE) < 0) {
            return errno;
        }
        created_ = true;
        return 0;
    }
    int write(const input_event* events, std::size_t count) override {
        const std::size_t bytes = count * sizeof(input_event);
        ssize_t written;
        do {
            written = ::write(fd_, events, bytes);
        } while (written < 0 && errno == EINTR);
        if (written < 0) {
            return errno;
        }
        // A short write leaves errno unset, so EIO stands in for it: with 24-byte events, 7 events
        // must report 168 bytes.
        return static_cast<std::size_t>(written) == bytes ? 0 : EIO;
    }

private:
    int fd_;
    bool created_ = false;
};

} // namespace

std::unique_ptr<UinputChannel> openUinput(int& error) {
    const int fd = open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<UinputFile>(fd);
}

bool uinputWritable() {
    return access(kUinputPath, W_OK) == 0;
}

std::string uinputHelpText() {
    return "Kelvane needs write access to /dev/uinput for the virtual joystick and for uinput "
           "input. Load the module (sudo modprobe uinput; a line \"uinput\" in "
           "/etc/modules-load.d/uinput.conf loads it at every start), install the udev rule "
           "70-kelvane-uinput.rules into /etc/udev/rules.d/ (its line: KERNEL==\"uinput\", "
           "GROUP=\"input\", MODE=\"0660\", OPTIONS+=\"static_node=uinput\"), run \"sudo "
           "udevadm control --reload && sudo udevadm trigger\", add yourself to the group "
           "\"input\" (sudo usermod -aG input $USER) and log in again.";
}

} // namespace platform
