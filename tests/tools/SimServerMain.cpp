// A simulated USB server on the loopback interface, for trying the client by
// hand: one device (a modelled USB loopback device at address 65537) that the
// client can list, use and release, and the test suite's administration page
// (its password is printed) answering the page's commands. Prints the port the
// kernel chose, then runs until SIGINT or SIGTERM.
//
//     orvsimserver

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "AdminCipher.h"
#include "FakeUsbDevice.h"
#include "SimulatedAdminPages.h"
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
    std::ifstream pageFile(ORV_ADMIN_PAGE, std::ios::binary);
    sim::SimulatedAdminPages pages(
        server, std::vector<uint8_t>(std::istreambuf_iterator<char>(pageFile), std::istreambuf_iterator<char>()),
        ORV_ADMIN_PAGE_PASSWORD, admin::kCipherIv);
    pages.onCommand([](const sim::SimulatedAdminPages::Command& c) -> std::string {
        std::printf("page command: %s\n", c.command.substr(0, 200).c_str());
        std::fflush(stdout);
        if (c.command == "uci get wireless.radio0.ssid") return "HomeNet\n";
        if (c.command.rfind("df -k", 0) == 0) return "3000000\n";
        if (c.command.rfind("iwinfo", 0) == 0) return "HomeNet\nOffice\nGuest\n";
        if (c.command.rfind("hexdump", 0) == 0) return "6c6f67206c696e650a";
        return "ok";
    });
    if (!server.start()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("simulated server \"%s\" listening on 127.0.0.1:%u\n", options.name.c_str(), server.port());
    std::printf("administration page password: %s\n", ORV_ADMIN_PAGE_PASSWORD);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
