#pragma once
// Pieces of the tests that run the whole client in this process: its real
// driver on the fake kernel side, the simulated server's devices answering as
// a modelled USB device, and the client's own shutdown chain at the end.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "AppStandIns.h"
#include "FakeKernel.h"
#include "FakeKernelDriver.h"
#include "FakeUsbDevice.h"
#include "ProgramServices.h"
#include "SimUsbModel.h"
#include "SimulatedServer.h"

namespace wholeclient {

using fakekernel::uniqueDriverLock;

// The application makes its real driver, writing to `kernel` in place of sysfs;
// each driver locks a file of its own unless `lockPath` names one.
inline void useFakeKernelDriver(LocalApplication& app, std::shared_ptr<FakeKernel> kernel,
                                const std::string& lockPath = "") {
    fakekernel::useDriver(app, std::move(kernel), lockPath);
}

// The simulated server as a real one behaves towards a whole client: devices
// of a closed session are free again, control requests are answered as
// `model` answers them, and interrupt IN requests on `interruptIn` wait until
// they are unlinked, like an idle device's. Before the server starts.
inline void serveAsModelledDevices(sim::SimulatedServer& sim, FakeUsbDevice& model, uint8_t interruptIn) {
    sim::SimulatedServer::Options options;
    options.releaseDevicesOfClosedSession = true;
    sim.setOptions(options);
    answerControlWith(sim, model);
    sim.onMessage(18, [&sim, interruptIn](sim::SimSession& s, const sim::SimMessage& m) {
        if (m.u32(33) != interruptIn) sim.defaultReply(s, m);
    });
}

// A device of the simulated server that enumerates as `model`.
inline sim::SimulatedServer::Device modelledDevice(const FakeUsbDevice& model, uint32_t address) {
    sim::SimulatedServer::Device d = sim::SimulatedServer::Device::make(address, model.idVendor, model.idProduct);
    d.descriptors = model.descriptorBlock();
    return d;
}

// The client's own shutdown chain: the driver releases its devices, the
// connections close, everything goes.
inline void shutDown(standins::TestApplication& app) {
    if (!app.hasConnectionManager()) return;
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    EXPECT_TRUE(testbus::pumpUntil([&] { return !app.hasConnectionManager(); })) << "shutdown did not end";
}

}  // namespace wholeclient
