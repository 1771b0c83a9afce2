#pragma once
// The control channel's server with a client table of its own, not started:
// tests run its dispatcher on the main thread and read what it posted.

#include <gtest/gtest.h>

#include <map>

#include "BusHarness.h"
#include "ChannelFixture.h"
#include "DirectoryClient.h"
#include "FakeApplication.h"
#include "PinnedTimeZone.h"
#include "PosixIPCServer.h"
#include "TempDir.h"

namespace ipctest {

class TableClient : public controltest::DirectoryClient {
public:
    // The directory holds the test's table as it is when the control side looks.
    const ServerDirectory& servers() override {
        directory.change([&](ServerDirectory::Table& held) { held = table; });
        return directory;
    }

    // What the test fills in; the main thread only.
    ServerDirectory::Table table;
};

// Peer addresses and certificate texts for the connections it knows.
class PeerApplication : public FakeApplication {
public:
    wxString getConnectionIPAsString(uint16_t id) override { return ips.count(id) ? ips[id] : wxString(); }
    wxString getSSLPeerInfoString(uint16_t id) override { return certificates.count(id) ? certificates[id] : wxString(); }
    std::map<uint16_t, wxString> ips, certificates;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<PosixIPCServer>(app, true, ipcpaths::underRoot(IPCPathsRecord(), dir.path));
        server->client = &client;
    }
    void TearDown() override {
        server->stop();
        server.reset();
        testbus::pump();
    }

    // Runs one request as the given caller; the events it posted are in `recorder`.
    wxString run(const wxString& text, bool privileged = true) {
        ControlRequest request = ControlRequest::parse(text, privileged);
        const wxString reply = server->dispatch(request);
        lastWait = request.wait;
        testbus::pump();
        return reply;
    }

    // A server as the simulated one reports itself, with two devices and a hub.
    ServerConnectionState& addServer(uint16_t id, const wxString& hostname = "simhost") {
        ServerConnectionState& s = client.table[id];
        s.connection.connectionId = id;
        s.connection.serverName = "Simulated Server";
        s.connection.serverSerial = "SIM-0001";
        s.connection.hostname = hostname;
        s.connection.host = "127.0.0.1";
        s.connection.port = 7575;
        s.connection.state = ConnectionEvent::kHelloAccepted;
        s.connection.serverMajor = 4;
        s.connection.serverMinor = 9;
        s.connection.interfaceName = "lo";
        s.connection.uuid.fill(0x11);
        return s;
    }
    static DeviceEvent device(uint16_t connectionId, uint32_t address, const wxString& product) {
        DeviceEvent d;
        d.connectionId = connectionId;
        d.address = address;
        d.product = product;
        d.vendor = "Sim Vendor";
        d.idVendor = 0x1209;
        d.idProduct = 0x0001;
        d.state = DeviceState::Free;
        d.serverSerial = "SIM-0001";
        d.serverName = "Simulated Server";
        d.connectionUUID.fill(0x11);
        d.firstInterfaceClass = 0xFF;
        return d;
    }

    TempDir dir{"orv-ipc-commands"};
    PeerApplication app;
    TableClient client;
    std::unique_ptr<PosixIPCServer> server;
    Recorder recorder;
    std::shared_ptr<ListenFor> lastWait;
};

}  // namespace ipctest
