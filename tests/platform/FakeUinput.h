/*
 * Replaces the kernel side of a uinput device with a plain record that the test owns. The device
 * under test declares its keys and axes, is created and writes events through the channel, and
 * each step lands in the record for later comparison. Error codes given at construction make
 * creation or writing fail.
 */
#pragma once

// A uinput channel that records what a device declares and writes, for the tests of the
// devices built on uinput (there is no /dev/uinput on the build machines).

#include "platform/Uinput.h"

#include <string>
#include <utility>
#include <vector>

namespace uinputtest {

// Leaves out the time stamp of input_event, so expected lists compare equal whenever the events
// were written.
struct Event {
    int type;
    int code;
    int value;
    friend bool operator==(const Event&, const Event&) = default;
};

struct Record {
    std::vector<std::pair<unsigned long, int>> enabled; // (request, code)
    std::vector<uinput_abs_setup> axes;
    uinput_setup setup{};
    bool created = false;
    bool destroyed = false;
    std::vector<Event> events;
    // The events list runs all writes together; these sizes keep where one write ended and the
    // next began.
    std::vector<std::size_t> writeSizes; // events per write call

    bool has(unsigned long request, int code) const {
        for (const auto& e : enabled) {
            if (e.first == request && e.second == code) {
                return true;
            }
        }
        return false;
    }
};

class FakeUinput final : public platform::UinputChannel {
public:
    explicit FakeUinput(Record& record, int createError = 0, int writeError = 0)
        : record_(record), createError_(createError), writeError_(writeError) {}
    // Writes into the record, which therefore has to outlive the channel.
    ~FakeUinput() override { record_.destroyed = true; }

    int enable(unsigned long request, int code) override {
        record_.enabled.emplace_back(request, code);
        return 0;
    }
    int setupAbs(const uinput_abs_setup& abs) override {
        record_.axes.push_back(abs);
        return 0;
    }
    int create(const uinput_setup& setup) override {
        record_.setup = setup;
        // The setup is kept even when creation fails, but created turns true only for error 0.
        record_.created = createError_ == 0;
        return createError_;
    }
    int write(const input_event* events, std::size_t count) override {
        // A failing write leaves no trace in events or writeSizes.
        if (writeError_ != 0) {
            return writeError_;
        }
        record_.writeSizes.push_back(count);
        for (std::size_t i = 0; i < count; ++i) {
            record_.events.push_back({events[i].type, events[i].code, events[i].value});
        }
        return 0;
    }

private:
    Record& record_;
    int createError_;
    int writeError_;
};

} // namespace uinputtest
