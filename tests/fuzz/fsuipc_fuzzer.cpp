// Whatever a server leaves in the request area after answering, the FSUIPC client's walk
// over the answers stays inside the area and writes only into the destinations it queued,
// with the sizes it queued.

#include "outputs/FPCuser.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A server that answers 1 and leaves the fuzz input at the start of the area.
class ScribblingTransport final : public platform::FsuipcTransport {
public:
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool scribble = false;

    bool findWindow(const char*) override { return true; }
    void forgetWindow() override {}
    std::uint32_t registerMessage(const char*) override { return 0xC000; }
    std::uint16_t addAtom(const char*) override { return 0xC001; }
    void deleteAtom(std::uint16_t) override {}
    MappingResult createMapping(const char*, std::size_t bytes) override {
        area_.assign(bytes, std::byte{0});
        return MappingResult::Created;
    }
    std::span<std::byte> mapView() override { return area_; }
    void unmapView() override {}
    void closeMapping() override {}
    SendResult sendMessage(std::uint32_t, std::uint32_t, std::uint32_t, unsigned) override {
        if (scribble) {
            std::memcpy(area_.data(), data, std::min(size, area_.size()));
        } else {
            // The handshake: a valid server and simulator version in the two reads.
            const std::uint32_t server = 0x19980005;
            const std::uint32_t simulator = 0xFADE0007;
            std::memcpy(area_.data() + 16, &server, 4);
            std::memcpy(area_.data() + 36, &simulator, 4);
        }
        return {true, 1, 0};
    }
    void sleepMs(unsigned) override {}
    std::uint32_t processId() const override { return 1; }
    void cancel() override {}

private:
    std::vector<std::byte> area_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScribblingTransport transport;
    FsuipcClient client(transport);
    FsResult result{};
    if (!client.OpenFsLink(0, result)) {
        std::abort(); // the handshake above always opens
    }
    transport.data = data;
    transport.size = size;
    transport.scribble = true;
    // Guards around each destination catch a write beyond its size.
    std::array<std::uint32_t, 3> first{0x5A5A5A5A, 0, 0x5A5A5A5A};
    std::array<std::uint16_t, 3> second{0x5A5A, 0, 0x5A5A};
    client.QueueFsRead(0x3304, 4, &first[1], result);
    const std::uint32_t value = 7;
    client.QueueFsWrite(0x3110, 4, &value, result);
    client.QueueFsRead(0x832E, 2, &second[1], result);
    client.ProcessFsRequests(result);
    if (first[0] != 0x5A5A5A5A || first[2] != 0x5A5A5A5A || second[0] != 0x5A5A ||
        second[2] != 0x5A5A) {
        std::abort();
    }
    return 0;
}
