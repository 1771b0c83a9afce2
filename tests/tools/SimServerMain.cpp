// A simulated USB server on the loopback interface, for trying the client by
// hand: one device (a modelled USB loopback device at address 65537) that the
// client can list, use and release. Prints the port the kernel chose, then runs
// until SIGINT or SIGTERM.
//
//     orvsimserver

#include <signal.h>

#include <cstdio>

#include "FakeUsbDevice.h"
#include "SimUsbModel.h"
#include "SimulatedServer.h"

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FakeUsbDevice model;
    sim::SimulatedServer server;
    sim::SimulatedServer::Options options = server.options();
    options.releaseDevicesOfClosedSession = true;
    server.setOptions(options);
    answerControlWith(server, model);
    sim::SimulatedServer::Device device = sim::SimulatedServer::Device::make(0x10001, model.idVendor, model.idProduct);
    device.descriptors = model.descriptorBlock();
    server.addDevice(device);
    if (!server.start()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("simulated server \"%s\" listening on 127.0.0.1:%u\n", options.name.c_str(), server.port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
