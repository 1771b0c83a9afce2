#pragma once
// Lets the simulated server's devices answer control requests as a modelled
// USB device does (descriptors, strings, configurations), so that the fake
// kernel side can enumerate them across the real link.

#include "FakeUsbDevice.h"
#include "SimulatedServer.h"

inline void answerControlWith(sim::SimulatedServer& server, FakeUsbDevice& model) {
    server.onMessage(13, [&model](sim::SimSession& s, const sim::SimMessage& m) {
        const std::vector<uint8_t> setup = m.slice(41, 8);
        FakeUsbDevice::Answer a = model.control(setup.data(), m.slice(49, m.payloadLength() - 16));
        sim::SimMessage ack = sim::SimMessage::make(14, 16 + uint32_t(a.data.size()), m.address());
        ack.setRequestId(m.requestId());
        ack.putBytes(33, setup);
        ack.put32(41, uint32_t(a.status));
        ack.put32(45, uint32_t(a.data.size()));
        ack.putBytes(49, a.data);
        s.send(ack);
    });
}
