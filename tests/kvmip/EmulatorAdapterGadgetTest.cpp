// The simulated server's emulator-adapter gadget, seen from the USB host's
// side: what its serial data carries before and after the host opens the
// port (DTR), and that it greets only once the host has spoken.

#include <gtest/gtest.h>

#include "SimKvmGadgets.h"

namespace {

using Frames = std::vector<simmin::Frame>;

struct Host {
    sim::EmulatorAdapterGadget gadget;
    simmin::Decoder decoder;
    uint8_t seq = 0;

    void setDtr(bool on) {
        const uint8_t setup[8] = {0x21, 0x22, uint8_t(on ? 3 : 0), 0, 0, 0, 0, 0};
        EXPECT_EQ(gadget.control(setup, {}).status, 0);
    }
    void send(uint8_t minId, std::vector<uint8_t> payload = {}) {
        gadget.out(0x02, simmin::encode({uint8_t(minId | 0x80), true, seq++, std::move(payload)}));
    }
    // Application frames (not ACKs) the gadget has for the host now.
    std::vector<uint8_t> receivedIds() {
        std::vector<uint8_t> ids;
        while (auto bytes = gadget.in(0x81, 1024))
            for (const auto& f : decoder.feed(bytes->data(), bytes->size()))
                if (f.idControl != 0xFF) ids.push_back(f.idControl & 0x3F);
        return ids;
    }
};

TEST(EmulatorAdapterGadget, TalksOnlyWhileThePortIsOpenAndGreetsWhenTheHostFirstSpeaks) {
    Host host;
    host.send(2);  // KEEPALIVE to a closed port: lost
    EXPECT_TRUE(host.receivedIds().empty());

    // The host numbers its frames from 0 after each open of the port.
    host.setDtr(true);
    host.seq = 0;
    EXPECT_TRUE(host.receivedIds().empty()) << "nothing before the host speaks";
    host.send(2);
    EXPECT_EQ(host.receivedIds(), (std::vector<uint8_t>{1, 3, 3})) << "version, state, keep-alive answer";
    host.send(0);  // INIT
    EXPECT_EQ(host.receivedIds(), (std::vector<uint8_t>{9}));

    // Closed and opened again, the link starts afresh from sequence 0.
    host.setDtr(false);
    host.send(2);
    EXPECT_TRUE(host.receivedIds().empty());
    host.setDtr(true);
    host.seq = 0;
    host.send(4);  // ATTACH: the first descriptor request follows the greeting
    EXPECT_EQ(host.receivedIds(), (std::vector<uint8_t>{1, 3, 15}));
}

}  // namespace
