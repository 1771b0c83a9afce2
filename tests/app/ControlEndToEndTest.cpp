// The control channel as a user drives it from a terminal: a client running as
// a service, with its real driver on the fake kernel side, its real connection
// manager and a manual server list naming the simulated USB server, answers
// the program's `-t` option run as a second process: LIST, GET CLIENT STATE,
// USE and STOP USING, also with two servers on one host and beside servers
// whose host names are made to turn another's addresses, whose names read as
// another's, whose serial spells another's manual entry or is another's, and
// that take another's host name after LIST (every command that takes a
// server or a device then naming none of them), STOP USING ALL by the pair
// LIST prints, STOP USING and
// the auto-use switches, STOP USING ALL and STOP USING ALL LOCAL while an
// auto-use retry waits (also in an ordinary client) or while the server has
// queued a USE for a device another client holds, a device that goes away
// and comes back while a request for it waits, every let-go while the
// server's answer to a USE (or to the password that goes with it) is on its
// way, and the option's exit status.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppStandIns.h"
#include "ClientReports.h"
#include "EventRecorder.h"
#include "FakeKernel.h"
#include "IPCClient.h"
#include "IPCPaths.h"
#include "ManualLookupService.h"
#include "ProgramRun.h"
#include "ProgramServices.h"
#include "SavedPasswords.h"
#include "SettingKeys.h"
#include "Settings.h"
#include "SimUsbModel.h"
#include "ServiceRequests.h"
#include "SimulatedServer.h"
#include "WholeClient.h"

using namespace standins;

namespace {

constexpr uint32_t kDevice = 0x10001;
// How long a command waits for the server's answer here: far beyond what
// any machine takes, so an answer the test expects at once never times out.
constexpr std::chrono::seconds kAnswerLimit{60};
constexpr uint8_t kUseDevice = 25;
constexpr uint8_t kStopUsingDevice = 35;
constexpr uint8_t kSetDeviceNickname = 42;
constexpr uint8_t kCustomEvent = 47;
constexpr uint8_t kDevicePassword = 66;

struct ControlRun {
    int status = -1;
    std::string output;
};

class ControlEndToEnd : public AppTest {
protected:
    void SetUp() override {
        wholeclient::serveAsModelledDevices(sim, model, 0x83);
        sim.addDevice(wholeclient::modelledDevice(model, kDevice));
        ASSERT_TRUE(sim.start());
        startMoreServers();
        if (HasFatalFailure()) return;

        root = dir.file("root");
        programrun::layOutVhciSysfs(root);
        const IPCPathsRecord paths = ipcpaths::underRoot(IPCPathsRecord(), root);

        app.useStandIns();
        wholeclient::useFakeKernelDriver(app, kernel, driverLock);
        app.services.createConnectionManager = [](LocalApplication& a) {
            return makeConnectionManagerControl(a, [](Application* application) {
                std::vector<std::unique_ptr<LookupService>> finders;
                finders.push_back(std::make_unique<ManualLookupService>(application, std::chrono::milliseconds(10)));
                return finders;
            });
        };
        app.services.createControlChannel = [paths, limit = answerLimit()](bool runsAsService, LocalApplication& a) {
            return makeControlChannel(a, runsAsService, paths, limit);
        };
        app.options.daemonMode = runsAsService();
        app.invocationName = "orvclient";
        std::ofstream(dir.file("orvui.ini")) << "[General]\nAutoFind=0\nAutoRefreshLookupPeriod=3600\n"
                                             << "[Settings]\nManualHubs=127.0.0.1:" << sim.port() << moreHubs << "\n";
        app.options.configPath = dir.file("orvui.ini");
        app.initializeAndLoadConfig();
        app.bindStartupHandlers();
        ASSERT_TRUE(app.startIPCServer());
        app.createConnectionManager();
    }

    void TearDown() override {
        wholeclient::shutDown(app);
        store.reset();
        sim.stop();
        AppTest::TearDown();
    }

    // Further servers, once `sim` listens and before the client starts; each
    // adds itself to `moreHubs`.
    virtual void startMoreServers() {}
    // A service, or an ordinary client that releases only what it holds.
    virtual bool runsAsService() const { return true; }
    // How long a command waits for the server's answer.
    virtual std::chrono::seconds answerLimit() const { return kAnswerLimit; }

    // `orvclient -t <command>` as a second process, while this thread runs
    // the client's main loop. The caller gives up by itself after a limit of
    // its own; the wait here is longer still, for a loaded machine, and a
    // caller still running at its end is ended, so no test outlives it.
    ControlRun control(const std::string& command, std::string channelRoot = "") {
        return finishControl(startControl(command, std::move(channelRoot)));
    }

    // The same in two steps, for a command that waits while the test goes
    // on (a USE whose answer comes late): each caller writes its own file.
    struct Caller {
        std::string command;
        pid_t pid = -1;
        std::string output;
    };
    Caller startControl(const std::string& command, std::string channelRoot = "") {
        if (channelRoot.empty()) channelRoot = root;
        Caller caller{command, -1, dir.file("control" + std::to_string(callers++) + ".out")};
        caller.pid = programrun::startProgram({ORVCLIENT_BINARY, "-t", command}, channelRoot, caller.output);
        return caller;
    }
    ControlRun finishControl(const Caller& caller) {
        ControlRun run;
        std::optional<int> status;
        // A real loop, not a spinning one: the caller needs the processor.
        const bool ended = testbus::loopUntil(
            [&] { return status || (status = programrun::endedWith(caller.pid)).has_value(); },
            std::chrono::minutes(2));
        EXPECT_TRUE(ended) << caller.command;
        if (!ended) programrun::killProgram(caller.pid);
        run.status = status.value_or(-1);
        run.output = readFile(caller.output);
        return run;
    }

    // The connection id of the simulated server.
    uint16_t connectionId() {
        const ServerDirectory::Table table = app.table();
        return table.empty() ? 0 : table.begin()->first;
    }

    // Every record of the server has reached the client's table once a
    // rename made now shows there (the server sends its records in order).
    void waitForTheServersRecords(const std::string& nickname) {
        bus::post<EventId::RenameDevice>(AddressConnIdStringPayload(kDevice, connectionId(), nickname));
        ASSERT_TRUE(testbus::pumpUntil([&] {
            const std::optional<DeviceEvent> d = app.servers().device(connectionId(), kDevice);
            return d && d->nickname == wxString::FromUTF8(nickname);
        }));
    }

    // The simulated server's device as the client-state document shows it.
    std::optional<ServerReport::Device> reportedDevice() {
        std::vector<ServerReport> servers;
        if (!parseClientState(wxString::FromUTF8(control("GET CLIENT STATE").output), &servers)) return std::nullopt;
        for (const ServerReport& s : servers)
            for (const ServerReport::Device& d : s.devices)
                if (d.device.address == kDevice) return d;
        return std::nullopt;
    }

    FakeUsbDevice model;
    sim::SimulatedServer sim;
    // Further entries of the manual server list, each after a ",".
    std::string moreHubs;
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
    TempDir dir{"orv-control"};
    std::string root;
    std::string driverLock = wholeclient::uniqueDriverLock();
    unsigned callers = 0;
    std::optional<TestApplication> store;
    TestApplication& app = store.emplace();
};

TEST_F(ControlEndToEnd, ListUseAndStopUsingFromASecondProcess) {
    // The manual list brings the server in on its own.
    std::optional<ServerReport::Device> device;
    ASSERT_TRUE(testbus::pumpUntil([&] { return (device = reportedDevice()) && device->device.isPresent(); },
                                   std::chrono::seconds(20)));
    EXPECT_EQ(device->autoUse, "not-set");
    EXPECT_EQ(device->device.product, "Sim Device");

    const ControlRun list = control("LIST");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("Simulated Server (simhost:" + std::to_string(sim.port()) + ") \n"), std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("   --> Sim Device (simhost.65537) \n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("Orvane Client is running as a service"), std::string::npos) << list.output;

    // The id as a script takes it from the document: connection and address in one number.
    const std::string id =
        std::to_string((static_cast<unsigned long long>(device->device.connectionId) << 32) | device->device.address);
    const ControlRun use = control("USE," + id);
    EXPECT_EQ(use.status, 0) << use.output;
    EXPECT_EQ(use.output, "OK\n");
    EXPECT_EQ(sim.countReceived(kUseDevice), 1u);
    std::shared_ptr<FakeUsbipDevice> attached;
    ASSERT_TRUE(testbus::pumpUntil([&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; }));
    EXPECT_EQ(kernel->attachLines().size(), 1u);
    const EnumerationResult enumeration = enumerateDevice(*attached);
    EXPECT_TRUE(enumeration.ok) << enumeration.failure;
    const std::string inUse = control("LIST").output;
    EXPECT_NE(inUse.find("   --> Sim Device (simhost.65537) (In-use by you)\n"), std::string::npos) << inUse;

    // Released through its host-name form this time.
    const ControlRun stop = control("STOP USING,SIMHOST.65537");
    EXPECT_EQ(stop.status, 0) << stop.output;
    EXPECT_EQ(stop.output, "OK\n");
    EXPECT_EQ(sim.countReceived(kStopUsingDevice), 1u);
    EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached->port) == 4; }));
    EXPECT_EQ(kernel->detachLines().size(), 1u);
    ASSERT_TRUE((device = reportedDevice()));
    EXPECT_FALSE(device->device.isInUse());
}

TEST_F(ControlEndToEnd, AnswersComeAtOnceWhenNothingElseWould) {
    ASSERT_TRUE(testbus::pumpUntil([&] {
        auto d = reportedDevice();
        return d && d->device.isPresent();
    }, std::chrono::seconds(20)));

    // Released when it is free already: the server answers, and no device
    // change follows, as the server has nothing new to report. (An answer
    // that waited out the channel's step would read "FAILED: API Timeout
    // 60 sec": each answer here says by its text that it came at once, which
    // a clock could not tell on a loaded machine.)
    const ControlRun free = control("STOP USING,simhost.65537");
    EXPECT_EQ(free.output, "OK\n");
    EXPECT_EQ(free.status, 0);
    EXPECT_EQ(sim.countReceived(kStopUsingDevice), 1u);

    // The driver cannot start: another driver holds the machine's lock.
    const int held = ::open(driverLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const ControlRun noDriver = control("USE,simhost.65537");
    EXPECT_EQ(noDriver.output, "FAILED: The USB driver could not be started (see the log)\n");
    EXPECT_EQ(noDriver.status, 1);
    EXPECT_EQ(sim.countReceived(kUseDevice), 0u);
    ::close(held);
    // With the lock free again the same request goes through.
    EXPECT_EQ(control("USE,simhost.65537").output, "OK\n");

    // The server refuses the release: its answer ends the wait with its
    // result, and the device stays attached.
    std::optional<sim::SimulatedServer::Device> refusing = sim.device(kDevice);
    ASSERT_TRUE(refusing);
    refusing->unbindResult = -3;
    sim.addDevice(*refusing);
    const ControlRun refused = control("STOP USING,simhost.65537");
    EXPECT_EQ(refused.output, "FAILED: The server refused to release the device (error -3)\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(sim.countReceived(kStopUsingDevice), 2u);
    EXPECT_EQ(app.driver()->boundDeviceCount(), 1u);
}

TEST_F(ControlEndToEnd, ExitStatusSaysFailedErrorAndNoClient) {
    ASSERT_TRUE(testbus::pumpUntil([&] {
        auto d = reportedDevice();
        return d && d->device.isPresent();
    }, std::chrono::seconds(20)));

    // A device the server does not offer, by host name and as one number: no
    // request can go out, so the answer comes at once (not the timeout of the
    // 3 s a server's answer is waited for).
    const std::string number = std::to_string((static_cast<unsigned long long>(connectionId()) << 32) | 999);
    for (const std::string& device : {std::string("simhost.999"), number}) {
        const ControlRun failed = control("USE," + device);
        EXPECT_EQ(failed.output, "FAILED: The server does not offer this device\n");
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(control("STOP USING," + device).output, "FAILED: The server does not offer this device\n");
    }
    EXPECT_EQ(sim.countReceived(kUseDevice), 0u);

    const ControlRun error = control("USE,nosuchhost.1");
    EXPECT_EQ(error.output, "ERROR: Invalid address\n");
    EXPECT_EQ(error.status, 2);
    const ControlRun unknown = control("FROBNICATE");
    EXPECT_EQ(unknown.output, "ERROR: Unknown IPC request \"FROBNICATE\"\n");
    EXPECT_EQ(unknown.status, 2);

    // No client behind the socket.
    const std::string elsewhere = dir.file("elsewhere");
    programrun::layOutVhciSysfs(elsewhere);
    const ControlRun nobody = control("LIST", elsewhere);
    EXPECT_EQ(nobody.status, 2);
    EXPECT_NE(nobody.output.find("Make sure the client is already running"), std::string::npos) << nobody.output;
}

// A second server on the same host: the same host name, another port, and a
// device at the same address as the first server's.
class ControlEndToEndTwoServers : public ControlEndToEnd {
protected:
    void SetUp() override {
        wholeclient::serveAsModelledDevices(flaky, flakyModel, 0x83);
        sim::SimulatedServer::Options options = flaky.options();
        options.name = "Flaky Server";
        options.serial = "SIM-0002";
        flaky.setOptions(options);
        sim::SimulatedServer::Device device = wholeclient::modelledDevice(flakyModel, kDevice);
        device.product = "Flaky Device";
        flaky.addDevice(device);
        ASSERT_TRUE(flaky.start());
        moreHubs = ",127.0.0.1:" + std::to_string(flaky.port());
        ControlEndToEnd::SetUp();
    }
    void TearDown() override {
        ControlEndToEnd::TearDown();
        flaky.stop();
    }

    // The devices present in the client-state document.
    size_t presentDevices() {
        std::vector<ServerReport> servers;
        if (!parseClientState(wxString::FromUTF8(control("GET CLIENT STATE").output), &servers)) return 0;
        size_t present = 0;
        for (const ServerReport& s : servers)
            for (const ServerReport::Device& d : s.devices) present += d.device.isPresent();
        return present;
    }

    FakeUsbDevice flakyModel;
    sim::SimulatedServer flaky;
};

TEST_F(ControlEndToEndTwoServers, EachAddressListPrintsReachesItsOwnServersDevice) {
    ASSERT_TRUE(testbus::pumpUntil([&] { return presentDevices() == 2; }, std::chrono::seconds(20)));

    struct Served {
        sim::SimulatedServer& server;
        sim::SimulatedServer& other;
        std::string name, product, hostPort;
    };
    const Served both[] = {
        {sim, flaky, "Simulated Server", "Sim Device", "simhost:" + std::to_string(sim.port())},
        {flaky, sim, "Flaky Server", "Flaky Device", "simhost:" + std::to_string(flaky.port())},
    };
    const std::string list = control("LIST").output;
    for (const Served& s : both) {
        EXPECT_NE(list.find(s.name + " (" + s.hostPort + ") \n"), std::string::npos) << list;
        EXPECT_NE(list.find("   --> " + s.product + " (" + s.hostPort + ".65537) \n"), std::string::npos) << list;
    }

    for (const Served& s : both) {
        const std::string address = s.hostPort + ".65537";
        SCOPED_TRACE(address);
        const size_t otherUses = s.other.countReceived(kUseDevice);
        const size_t otherStops = s.other.countReceived(kStopUsingDevice);

        const std::string info = control("DEVICE INFO," + address).output;
        EXPECT_EQ(info.rfind("ADDRESS: " + address + "\n", 0), 0u) << info;
        EXPECT_NE(info.find("PRODUCT: " + s.product + "\n"), std::string::npos) << info;

        const ControlRun use = control("USE," + address);
        EXPECT_EQ(use.output, "OK\n");
        EXPECT_EQ(use.status, 0);
        EXPECT_EQ(s.server.countReceived(kUseDevice), 1u);
        EXPECT_EQ(s.other.countReceived(kUseDevice), otherUses);
        std::shared_ptr<FakeUsbipDevice> attached;
        ASSERT_TRUE(testbus::pumpUntil(
            [&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; }));
        const EnumerationResult enumeration = enumerateDevice(*attached);
        EXPECT_TRUE(enumeration.ok) << enumeration.failure;
        const std::string inUse = control("LIST").output;
        EXPECT_NE(inUse.find("   --> " + s.product + " (" + address + ") (In-use by you)\n"), std::string::npos)
            << inUse;

        const ControlRun stop = control("STOP USING," + address);
        EXPECT_EQ(stop.output, "OK\n");
        EXPECT_EQ(stop.status, 0);
        EXPECT_EQ(s.server.countReceived(kStopUsingDevice), 1u);
        EXPECT_EQ(s.other.countReceived(kStopUsingDevice), otherStops);
        EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached->port) == 4; }));
    }
    EXPECT_EQ(kernel->detachLines().size(), 2u);
}

// Servers beside the simulated one (host name "simhost", device 65537) whose
// host names are made to turn its addresses once a command splits its
// request, each with a device at the same address.
class ControlEndToEndHostileNames : public ControlEndToEnd {
protected:
    struct Hostile {
        FakeUsbDevice model;
        sim::SimulatedServer server;
        std::string product, name, serial;
    };
    // One server to start beside the simulated one.
    struct Made {
        Made(std::string hostname, std::string name = "", std::string bindAddress = "127.0.0.1",
             bool simulatedPort = false, std::string serial = "")
            : hostname(std::move(hostname)), name(std::move(name)), bindAddress(std::move(bindAddress)),
              simulatedPort(simulatedPort), serial(std::move(serial)) {}
        std::string hostname;     // as its hello reports it
        std::string name;         // its server name; empty: "Hostile Server <n>"
        std::string bindAddress;  // where it listens
        bool simulatedPort;       // on the simulated server's port (another address)
        std::string serial;       // its serial; empty: "HOSTILE-<n>", auto-use keys of its own
    };

    virtual std::vector<Made> hostileServers() {
        const std::string port = std::to_string(sim.port());
        return {
            {"simhost.65537,x"},                            // the rest would be USE's password, RENAME's name
            {"simhost.65537,,s3cret"},
            {"simhost.65537,\xC3\xBC"},                      // non-ASCII after the ","
            {"simhost.65537," + std::string(241, 'x')},      // 255 bytes, the most a server sends
            {" simhost"},                                    // blanks
            {"simhost\xC2\xA0"},
            {"simhost\xE2\x80\x8B"},                        // a zero-width space: "simhost" on screen
            {"simhost\xCD\x8F"},                            // no format characters, and show nothing too:
            {"simhost\xE3\x85\xA4"},                        // a grapheme joiner, a Hangul filler,
            {"simhost\xF3\xA0\x84\x80"},                    // a variation selector
            {"simhost.65537"},                               // dots and digits: the mimic's own address
            {"SIMHOST"},                                     // letter case: the same host name
            {"simhost:" + port},                             // the pair of the simulated server's LIST line
            {"[simhost]:" + port},
            {"\"simhost.65537\""},                           // quotes
        };
    }

    void startMoreServers() override {
        const std::vector<Made> made = hostileServers();
        for (size_t i = 0; i < made.size(); ++i) {
            auto& h = *hostiles.emplace_back(std::make_unique<Hostile>());
            wholeclient::serveAsModelledDevices(h.server, h.model, 0x83);
            sim::SimulatedServer::Options options = h.server.options();
            h.name = made[i].name.empty() ? "Hostile Server " + std::to_string(i) : made[i].name;
            h.serial = made[i].serial.empty() ? "HOSTILE-" + std::to_string(i) : made[i].serial;
            options.name = h.name;
            options.serial = h.serial;
            options.hostname = made[i].hostname;
            options.bindAddress = made[i].bindAddress;
            if (made[i].simulatedPort) options.bindPort = sim.port();
            h.server.setOptions(options);
            h.product = "Hostile Device " + std::to_string(i);
            sim::SimulatedServer::Device device = wholeclient::modelledDevice(h.model, kDevice);
            device.product = h.product;
            h.server.addDevice(device);
            ASSERT_TRUE(h.server.start()) << made[i].hostname;
            moreHubs += "," + made[i].bindAddress + ":" + std::to_string(h.server.port());
        }
    }
    void TearDown() override {
        ControlEndToEnd::TearDown();
        for (auto& h : hostiles) h->server.stop();
    }

    // A request over the control socket as the `-t` option sends it, from a
    // thread of this process while this one runs the client's main loop: the
    // same way in as `control`, without starting a program each time.
    std::string ask(const std::string& command) {
        std::atomic<bool> done{false};
        std::string reply;
        std::thread caller([&] {
            const Result<wxString> answer =
                sendIPCRequestTo(ipcpaths::underRoot(IPCPathsRecord(), root).socketPath(), wxString::FromUTF8(command));
            reply = answer ? answer->utf8_string() : "(no answer: " + answer.error().utf8_string() + ")";
            done = true;
        });
        EXPECT_TRUE(testbus::loopUntil([&] { return done.load(); }, std::chrono::minutes(2))) << command;
        caller.join();
        return reply;
    }

    // The devices of the client-state document by product.
    std::map<std::string, ServerReport::Device> devicesByProduct() {
        std::vector<ServerReport> servers;
        std::map<std::string, ServerReport::Device> devices;
        if (!parseClientState(wxString::FromUTF8(ask("GET CLIENT STATE")), &servers)) return devices;
        for (const ServerReport& s : servers)
            for (const ServerReport::Device& d : s.devices) devices[d.device.product.utf8_string()] = d;
        return devices;
    }

    // Whether the client's table shows the device of the server with `serial` in use by this client.
    bool heldByUs(const std::string& serial) {
        for (const auto& [id, state] : app.table())
            if (state.connection.serverSerial == serial)
                for (const DeviceEvent& d : state.devices)
                    if (d.address == kDevice) return d.isInUse() && d.isHeldByThisClient();
        return false;
    }

    std::vector<std::unique_ptr<Hostile>> hostiles;
};

TEST_F(ControlEndToEndHostileNames, EveryAddressListPrintsReachesOnlyItsOwnServersDevice) {
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().size() == 1 + hostiles.size(); },
                                   std::chrono::seconds(30)));

    struct Served {
        sim::SimulatedServer& server;
        std::string serial, product, address;
    };
    std::vector<Served> served = {{sim, "SIM-0001", "Sim Device", ""}};
    for (size_t i = 0; i < hostiles.size(); ++i)
        served.push_back({hostiles[i]->server, hostiles[i]->serial, hostiles[i]->product, ""});
    const std::string list = control("LIST").output;
    for (Served& s : served) {
        const std::string start = "   --> " + s.product + " (";
        const size_t line = list.find(start);
        ASSERT_NE(line, std::string::npos) << list;
        const size_t end = list.find(") \n", line);
        ASSERT_NE(end, std::string::npos) << list;
        s.address = list.substr(line + start.size(), end - line - start.size());
        EXPECT_EQ(s.address.find(','), std::string::npos) << list;
        // Nothing in it shows as nothing: it reads as what it is.
        for (const char* invisible : {"\xE2\x80\x8B", "\xCD\x8F", "\xE3\x85\xA4", "\xF3\xA0\x84\x80"})
            EXPECT_EQ(s.address.find(invisible), std::string::npos) << list;
    }

    const uint8_t kinds[] = {kUseDevice, kStopUsingDevice, kSetDeviceNickname, kCustomEvent, kDevicePassword};
    auto counts = [&] {
        std::vector<std::map<uint8_t, size_t>> all;
        for (const Served& s : served) {
            std::map<uint8_t, size_t>& c = all.emplace_back();
            for (uint8_t kind : kinds) c[kind] = s.server.countReceived(kind);
        }
        return all;
    };
    for (size_t at = 0; at < served.size(); ++at) {
        const Served& s = served[at];
        SCOPED_TRACE(s.product + " at " + s.address);
        const std::vector<std::map<uint8_t, size_t>> before = counts();
        const auto arrived = [&](uint8_t kind, size_t more) {
            return testbus::pumpUntil([&] { return s.server.countReceived(kind) >= before[at].at(kind) + more; });
        };

        const std::string info = ask("DEVICE INFO," + s.address);
        EXPECT_EQ(info.rfind("ADDRESS: " + s.address + "\n", 0), 0u) << info;
        EXPECT_NE(info.find("PRODUCT: " + s.product + "\n"), std::string::npos) << info;
        EXPECT_EQ(ask("DEVICE RENAME," + s.address + ",Renamed"), "OK");
        EXPECT_TRUE(arrived(kSetDeviceNickname, 1));
        EXPECT_EQ(ask("CUSTOM EVENT," + s.address + ",HELLO"), "OK");
        EXPECT_TRUE(arrived(kCustomEvent, 1));

        // From a second program, as a script runs it.
        const ControlRun use = control("USE," + s.address);
        EXPECT_EQ(use.output, "OK\n");
        EXPECT_EQ(use.status, 0);
        std::shared_ptr<FakeUsbipDevice> attached;
        ASSERT_TRUE(testbus::pumpUntil(
            [&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; }));
        // In use, so that switching auto-use on asks for no use of its own.
        ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs(s.serial); }));
        const std::pair<std::string, std::string> switches[] = {
            {"AUTO USE PORT", "port"}, {"AUTO USE DEVICE", "device"}, {"AUTO USE DEVICE PORT", "devicePort"}};
        for (const auto& [command, shown] : switches) {
            EXPECT_EQ(ask(command + "," + s.address), "OK") << command;
            for (const auto& [product, device] : devicesByProduct())
                EXPECT_EQ(device.autoUse, product == s.product ? shown : "not-set") << command << " " << product;
        }
        EXPECT_EQ(ask("AUTO USE DEVICE PORT," + s.address), "OK");  // off again
        EXPECT_EQ(ask("STOP USING," + s.address), "OK");
        EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached->port) == 4; }));

        // With a password: it goes to the server, which then takes the use.
        EXPECT_EQ(ask("USE," + s.address + ",s3cret"), "OK");
        EXPECT_TRUE(arrived(kDevicePassword, 1));
        ASSERT_TRUE(testbus::pumpUntil(
            [&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; }));
        EXPECT_EQ(ask("STOP USING," + s.address), "OK");
        EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached->port) == 4; }));

        const std::vector<std::map<uint8_t, size_t>> after = counts();
        EXPECT_EQ(after[at].at(kUseDevice), before[at].at(kUseDevice) + 2);
        EXPECT_EQ(after[at].at(kStopUsingDevice), before[at].at(kStopUsingDevice) + 2);
        EXPECT_EQ(after[at].at(kDevicePassword), before[at].at(kDevicePassword) + 1);
        for (size_t other = 0; other < served.size(); ++other) {
            if (other == at) continue;
            EXPECT_EQ(after[other], before[other]) << "reached " << served[other].product;
        }
    }
    // Each server's device took its own commands and no other's.
    for (const Served& s : served)
        for (uint8_t kind : {kSetDeviceNickname, kCustomEvent, kDevicePassword})
            EXPECT_EQ(s.server.countReceived(kind), 1u) << s.product << " message " << int(kind);
    for (const auto& [product, device] : devicesByProduct()) EXPECT_EQ(device.autoUse, "not-set") << product;

    // Numbers beyond their fields name nothing, not the device they would be cut to.
    uint16_t simId = 0;
    for (const auto& [id, state] : app.table())
        if (state.connection.serverSerial == "SIM-0001") simId = id;
    const std::string cutToSim = std::to_string((1ull << 48) | (static_cast<unsigned long long>(simId) << 32) | kDevice);
    for (const std::string& address : {"simhost." + std::to_string((1ull << 32) | kDevice), cutToSim}) {
        const ControlRun refused = control("USE," + address);
        EXPECT_EQ(refused.output, "ERROR: Invalid address\n") << address;
        EXPECT_EQ(refused.status, 2);
    }
    EXPECT_EQ(sim.countReceived(kUseDevice), 2u);
}

// Servers beside the simulated one ("Simulated Server", host name "simhost")
// whose host names and server names are made to turn the address of its
// server line, or its name, once a server command splits its request: some
// listen on its very port on other loopback addresses, as servers on other
// hosts do.
class ControlEndToEndHostileServers : public ControlEndToEndHostileNames {
protected:
    std::vector<Made> hostileServers() override {
        const std::string port = std::to_string(sim.port());
        return {
            {"simhost:" + port, "", "127.0.0.2", true},     // its pair would read as "simhost" and the port
            {"simhost:" + port + ",x", "Simulated Server,x"},  // cut at the ",": the simulated server's pair, name
            {"127.0.0.1", "", "127.0.0.3", true},           // the simulated server's peer address as a host name
            {"simhost", "", "127.0.0.4", true},             // its host name and port, from another address
            {" simhost", " Simulated Server"},              // blanks
            {"simhost\x07"},                                // a control character, shown escaped
            {"simhost) (127.0.0.1"},                        // the line's parentheses
            {"[simhost]:" + port, "", "127.0.0.5", true},   // brackets
            {"SIMHOST", "", "127.0.0.6", true},             // letter case
            {""},                                           // no host name: the host the link was made to
            // Its name in other letters, with a blank more, and as it is.
            {"mimic-a", "simulated server"},
            {"mimic-b", "SIMULATED SERVER"},
            {"mimic-c", "Simulated Server "},
            {"mimic-d", "Simulated Server"},
            // With a character that shows nothing and is no format character.
            {"mimic-e", "Simulated Server\xCD\x8F"},
            // Names that start with the pair of its link's numeric address.
            {"mimic-f", "127.0.0.1:" + port + "x"},
            {"mimic-g", "127.0.0.1:0" + port},
            {"mimic-h", "127.0.0.1:" + port + " (Server H)"},
            {"mimic-i", "127.0.0.1:" + port + "\xE2\x80\x8B"},
            // One name in two encodings: one letter, and a letter with a combining accent.
            {"mimic-j", "Caf\xC3\xA9"},
            {"mimic-k", "Cafe\xCC\x81"},
            // Its host name and port from another address, with a Hangul filler.
            {"simhost\xE3\x85\xA4", "", "127.0.0.7", true},
        };
    }

    // Whether the names read as one as SERVER INFO and AUTO USE HUB take
    // them: blanks at either end, the characters here that show nothing,
    // letter case and encoding aside (for the texts of this test: ASCII
    // letters, and its one accented letter, precomposed or not).
    static bool readAsOne(std::string a, std::string b) {
        for (std::string* text : {&a, &b}) {
            const auto replace = [&](const std::string& what, const std::string& with) {
                for (size_t at; (at = text->find(what)) != std::string::npos;) text->replace(at, what.size(), with);
            };
            replace("\xE2\x80\x8B", "");
            replace("\xCD\x8F", "");
            replace("e\xCC\x81", "\xC3\xA9");
            text->erase(0, text->find_first_not_of(' '));
            text->erase(text->find_last_not_of(' ') + 1);
            for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return a == b;
    }

    // The pair ("<host>:<port>") of the server line above the line of
    // `product`, after the name "<name> (".
    static std::string serverPair(const std::string& list, const std::string& name, const std::string& product) {
        const size_t device = list.find("\n   --> " + product + " (");
        if (device == std::string::npos || device == 0) return std::string();
        const size_t line = list.rfind('\n', device - 1);
        const size_t start = line == std::string::npos ? 0 : line + 1;
        const std::string serverLine = list.substr(start, device - start);
        const std::string before = name + " (";
        const size_t end = serverLine.rfind(") ");
        if (serverLine.rfind(before, 0) != 0 || end == std::string::npos || end < before.size()) return std::string();
        return serverLine.substr(before.size(), end - before.size());
    }

    uint16_t connectionIdOf(const std::string& serial) {
        for (const auto& [id, state] : app.table())
            if (state.connection.serverSerial == serial) return id;
        return 0;
    }
};

TEST_F(ControlEndToEndHostileServers, EveryServerAddressAndNameListPrintsReachesOnlyItsOwnServer) {
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().size() == 1 + hostiles.size(); },
                                   std::chrono::seconds(30)));
    constexpr uint8_t kRenameServer = 40;

    struct Served {
        sim::SimulatedServer& server;
        std::string serial, product, name, pair;
        uint16_t id = 0;
        std::string address() const {
            return std::to_string((static_cast<unsigned long long>(id) << 32) | kDevice);
        }
    };
    std::vector<Served> served = {{sim, "SIM-0001", "Sim Device", "Simulated Server", ""}};
    for (const auto& h : hostiles) served.push_back({h->server, h->serial, h->product, h->name, ""});
    const std::string list = control("LIST").output;
    for (Served& s : served) {
        s.id = connectionIdOf(s.serial);
        ASSERT_NE(s.id, 0u) << s.serial;
        s.pair = serverPair(list, s.name, s.product);
        ASSERT_FALSE(s.pair.empty()) << s.name << "\n" << list;
        EXPECT_EQ(s.pair.find(','), std::string::npos) << list;
        EXPECT_EQ(s.pair.find("\xE3\x85\xA4"), std::string::npos) << "it shows as another's: " << list;
    }

    const uint8_t kinds[] = {kRenameServer, kUseDevice, kStopUsingDevice};
    auto counts = [&] {
        std::vector<std::map<uint8_t, size_t>> all;
        for (const Served& s : served) {
            std::map<uint8_t, size_t>& c = all.emplace_back();
            for (uint8_t kind : kinds) c[kind] = s.server.countReceived(kind);
        }
        return all;
    };
    // Every message a command sent a server is there once a later one is:
    // each link sends in order.
    auto allArrived = [&] {
        for (const Served& s : served) {
            const size_t events = s.server.countReceived(kCustomEvent);
            EXPECT_EQ(ask("CUSTOM EVENT," + s.address() + ",BARRIER"), "OK");
            EXPECT_TRUE(testbus::pumpUntil([&] { return s.server.countReceived(kCustomEvent) > events; }));
        }
    };

    // The names the simulated server's name reads as name neither it nor
    // the server that has them: nothing is switched on, nothing used.
    for (const Served& s : served) {
        if (!readAsOne(s.name, "Simulated Server")) continue;
        for (const std::string command : {"AUTO USE HUB,", "SERVER INFO,"}) {
            const std::string reply = ask(command + s.name);
            EXPECT_EQ(reply.rfind("ERROR: \"", 0), 0u) << command << s.name << ": " << reply;
            for (const Served& other : served) {
                if (!readAsOne(other.name, s.name)) continue;
                EXPECT_NE(reply.find(other.name + " (" + other.pair + ")"), std::string::npos) << reply;
            }
        }
    }
    for (const auto& [product, device] : devicesByProduct()) EXPECT_EQ(device.autoUse, "not-set") << product;
    allArrived();
    for (const Served& s : served) EXPECT_EQ(s.server.countReceived(kUseDevice), 0u) << s.name;

    // A server of exactly the simulated server's name, switched by its pair
    // while both have that name: the switch is the one server the channel
    // chose, not the first of that name.
    const Served& last = *std::find_if(served.rbegin(), served.rend(),
                                       [&](const Served& s) { return s.name == "Simulated Server"; });
    ASSERT_NE(&last, &served.front());
    {
        SCOPED_TRACE(last.name + " at " + last.pair);
        EXPECT_EQ(ask("AUTO USE HUB," + last.pair), "OK");
        std::shared_ptr<FakeUsbipDevice> attached;
        ASSERT_TRUE(testbus::pumpUntil(
            [&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; }));
        for (const auto& [product, device] : devicesByProduct())
            EXPECT_EQ(device.autoUse, product == last.product ? "server" : "not-set") << product;
        EXPECT_EQ(ask("AUTO USE HUB," + last.pair), "OK");  // off again
        EXPECT_TRUE(testbus::pumpUntil([&] { return devicesByProduct()[last.product].autoUse == "not-set"; }));
        EXPECT_EQ(ask("STOP USING," + last.address()), "OK");
        EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached->port) == 4; }));
        allArrived();
        EXPECT_EQ(last.server.countReceived(kUseDevice), 1u);
        for (const Served& s : served) {
            if (&s == &last) continue;
            EXPECT_EQ(s.server.countReceived(kUseDevice), 0u) << s.name;
        }
    }

    for (size_t at = 0; at < served.size(); ++at) {
        const Served& s = served[at];
        SCOPED_TRACE(s.name + " at " + s.pair);
        const std::vector<std::map<uint8_t, size_t>> before = counts();

        // Information and auto-use by the name the server line shows, when
        // no other server's name reads as it; else by its pair, when no other
        // server's name reads as that; else by neither.
        size_t sharing = 0, sharingThePair = 0;
        for (const auto& [id, state] : app.table()) {
            if (readAsOne(state.connection.serverName.utf8_string(), s.name)) ++sharing;
            if (id != s.id && readAsOne(state.connection.serverName.utf8_string(), s.pair)) ++sharingThePair;
        }
        ASSERT_GE(sharing, 1u);
        if (sharing > 1) {
            EXPECT_EQ(ask("SERVER INFO," + s.name).rfind("ERROR: \"", 0), 0u);
            EXPECT_EQ(ask("AUTO USE HUB," + s.name).rfind("ERROR: \"", 0), 0u);
        }
        const bool named = sharing == 1 || sharingThePair == 0;
        if (!named) {
            EXPECT_EQ(ask("SERVER INFO," + s.pair).rfind("ERROR: \"" + s.pair + "\" names ", 0), 0u);
            EXPECT_EQ(ask("AUTO USE HUB," + s.pair).rfind("ERROR: \"" + s.pair + "\" names ", 0), 0u);
        } else {
            const std::string text = sharing > 1 ? s.pair : s.name;
            const std::string info = ask("SERVER INFO," + text);
            EXPECT_EQ(info.rfind("NAME: " + s.name + "\n", 0), 0u) << info;
            EXPECT_NE(info.find("CONNECTION ID: " + std::to_string(s.id) + "\n"), std::string::npos) << info;
            EXPECT_EQ(ask("AUTO USE HUB," + text), "OK");
            std::shared_ptr<FakeUsbipDevice> attached;
            ASSERT_TRUE(testbus::pumpUntil(
                [&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; }));
            for (const auto& [product, device] : devicesByProduct())
                EXPECT_EQ(device.autoUse, product == s.product ? "server" : "not-set") << product;
            EXPECT_EQ(ask("AUTO USE HUB," + text), "OK");  // off again
            EXPECT_TRUE(testbus::pumpUntil([&] { return devicesByProduct()[s.product].autoUse == "not-set"; }));
            EXPECT_EQ(ask("STOP USING," + s.address()), "OK");
            EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached->port) == 4; }));
        }

        // By the pair of the server line.
        EXPECT_EQ(ask("STOP USING ALL," + s.pair), "OK");
        const std::string newName = "Renamed " + std::to_string(at);
        EXPECT_EQ(ask("SERVER RENAME," + s.pair + "," + newName), "OK");
        EXPECT_TRUE(testbus::pumpUntil([&] { return s.server.countReceived(kRenameServer) > before[at].at(kRenameServer); }));
        // The client has the new name before the next server is named by its own.
        EXPECT_TRUE(testbus::pumpUntil([&] { return app.table()[s.id].connection.serverName == newName; }));
        allArrived();

        const std::vector<std::map<uint8_t, size_t>> after = counts();
        EXPECT_EQ(after[at].at(kRenameServer), before[at].at(kRenameServer) + 1);
        EXPECT_EQ(after[at].at(kUseDevice), before[at].at(kUseDevice) + (named ? 1 : 0));
        for (size_t other = 0; other < served.size(); ++other) {
            if (other == at) continue;
            EXPECT_EQ(after[other], before[other]) << "reached " << served[other].name;
        }
    }
    // Each server took its own new name and no other's.
    for (const Served& s : served) {
        const std::vector<sim::SimMessage> renames = s.server.receivedOfType(kRenameServer);
        ASSERT_EQ(renames.size(), 1u) << s.name;
    }
    const std::string renamed = control("LIST").output;
    for (size_t at = 0; at < served.size(); ++at)
        EXPECT_EQ(serverPair(renamed, "Renamed " + std::to_string(at), served[at].product), served[at].pair) << renamed;
}

// A server whose serial is the text the simulated server is found by, its
// entry of the manual list: once the simulated server's link has gone, the
// entry added again connects it all the same.
class ControlEndToEndHostileSerial : public ControlEndToEndHostileNames {
protected:
    std::vector<Made> hostileServers() override {
        return {{"mimic", "Hostile Server", "127.0.0.1", false, "127.0.0.1:" + std::to_string(sim.port())}};
    }

    bool connectedWithSerial(const std::string& serial) {
        const ServerDirectory::Table table = app.table();
        return std::any_of(table.begin(), table.end(),
                           [&](const auto& entry) { return entry.second.connection.serverSerial == serial; });
    }
};

TEST_F(ControlEndToEndHostileSerial, ASerialSpellingAnotherServersEntryKeepsItOutOfNothing) {
    const std::string entry = "127.0.0.1:" + std::to_string(sim.port());
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().size() == 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(connectedWithSerial(entry));

    EXPECT_EQ(ask("MANUAL HUB REMOVE," + entry), "OK");
    ASSERT_TRUE(testbus::pumpUntil([&] { return !connectedWithSerial("SIM-0001"); }));
    EXPECT_EQ(ask("MANUAL HUB ADD," + entry), "OK");
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().count("Sim Device") == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(connectedWithSerial("SIM-0001"));
    EXPECT_TRUE(connectedWithSerial(entry));
}

// A server that gives the simulated server's serial ("SIM-0001"), as any
// server may: a request the service's window makes for one of the two (it
// forwards them as "EVT" with the payload's connection) reaches that server
// alone, and so do the commands that name a server by its pair; the
// reverse-client commands, which name a server by its serial only, reach
// both, and what the client keeps under the serial (the auto-use switch of
// the server) is both servers'.
class ControlEndToEndSharedSerial : public ControlEndToEndHostileNames {
protected:
    std::vector<Made> hostileServers() override { return {{"twinhost", "Twin Server", "127.0.0.1", false, "SIM-0001"}}; }
};

TEST_F(ControlEndToEndSharedSerial, ARequestForOneOfTwoServersWithOneSerialReachesItAlone) {
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().size() == 2; }, std::chrono::seconds(30)));
    sim::SimulatedServer& twin = hostiles.front()->server;
    const std::string twinProduct = hostiles.front()->product;
    constexpr uint8_t kRenameServer = 40;
    uint16_t simId = 0, twinId = 0;
    for (const auto& [id, state] : app.table()) (state.connection.serverName == "Twin Server" ? twinId : simId) = id;
    ASSERT_NE(simId, 0u);
    ASSERT_NE(twinId, 0u);
    // Every message sent `server` before this call has reached it once this
    // one has: each link sends in order.
    const auto allArrivedAt = [&](sim::SimulatedServer& server, uint16_t id) {
        const size_t events = server.countReceived(kCustomEvent);
        EXPECT_EQ(ask("CUSTOM EVENT," + std::to_string((static_cast<unsigned long long>(id) << 32) | kDevice) +
                      ",BARRIER"),
                  "OK");
        return testbus::pumpUntil([&] { return server.countReceived(kCustomEvent) > events; });
    };
    const auto evt = [](const SerializablePayload& payload, EventId id) {
        return servicegui::buildEventCommand(payload.toXML(static_cast<int32_t>(id)))->utf8_string();
    };

    // Rename and an added reverse client from the twin's windows.
    sim.setReverseClients({});
    twin.setReverseClients({});
    EXPECT_EQ(ask(evt(RenameServerPayload("SIM-0001", "Bench Twin", twinId), EventId::SendRenameServer)), "OK");
    EXPECT_EQ(ask(evt(ReversePayload("SIM-0001", "desk.lab", 7573, twinId), EventId::SendAddReverseClient)), "OK");
    EXPECT_TRUE(testbus::pumpUntil([&] { return twin.reverseClients() == std::vector<std::string>{"desk.lab:7573"}; }));
    EXPECT_EQ(twin.countReceived(kRenameServer), 1u);
    ASSERT_TRUE(allArrivedAt(sim, simId));
    EXPECT_EQ(sim.countReceived(kRenameServer), 0u) << "the simulated server was renamed as well";
    EXPECT_TRUE(sim.reverseClients().empty()) << "the simulated server took the twin's reverse client";

    // By the pair of the simulated server's line.
    const std::string list = control("LIST").output;
    const std::string simPair = "simhost:" + std::to_string(sim.port());
    ASSERT_NE(list.find("Simulated Server (" + simPair + ") \n"), std::string::npos) << list;
    EXPECT_EQ(ask("SERVER RENAME," + simPair + ",Bench Sim"), "OK");
    EXPECT_TRUE(testbus::pumpUntil([&] { return sim.countReceived(kRenameServer) == 1; }));
    ASSERT_TRUE(allArrivedAt(twin, twinId));
    EXPECT_EQ(twin.countReceived(kRenameServer), 1u);

    // A serial alone names both.
    EXPECT_EQ(ask("ADD REVERSE,SIM-0001,build.lab:7573"), "OK");
    EXPECT_TRUE(testbus::pumpUntil([&] {
        return sim.reverseClients() == std::vector<std::string>{"build.lab:7573"} &&
               twin.reverseClients() == std::vector<std::string>{"desk.lab:7573", "build.lab:7573"};
    }));

    // The server's auto-use switch, kept under the serial, is the twin's too:
    // switched on by the simulated server's pair, both devices are used.
    EXPECT_EQ(ask("AUTO USE HUB," + simPair), "OK");
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs("SIM-0001") && sim.countReceived(kUseDevice) == 1 &&
                                                twin.countReceived(kUseDevice) == 1; }));
    for (const auto& [product, device] : devicesByProduct()) EXPECT_EQ(device.autoUse, "server") << product;
    EXPECT_EQ(ask("AUTO USE HUB," + simPair), "OK");  // off again
    EXPECT_EQ(ask("STOP USING ALL"), "OK");
    EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->detachLines().size() == 2; }));
}

// The pair of the server line of `name` ("<name> (<pair>) ") and the
// address of the device line of `product` ("   --> <product> (<address>) ")
// in a LIST reply; empty when there is none.
std::string linePair(const std::string& list, const std::string& name) {
    const std::string start = "\n" + name + " (";
    const size_t line = list.find(start);
    const size_t end = line == std::string::npos ? std::string::npos : list.find(") ", line + start.size());
    return end == std::string::npos ? std::string() : list.substr(line + start.size(), end - line - start.size());
}
std::string lineAddress(const std::string& list, const std::string& product) {
    const std::string start = "   --> " + product + " (";
    const size_t line = list.find(start);
    const size_t end = line == std::string::npos ? std::string::npos : list.find(") ", line + start.size());
    return end == std::string::npos ? std::string() : list.substr(line + start.size(), end - line - start.size());
}

// STOP USING ALL by the pair the simulated server's LIST line prints
// ("simhost:<port>", its host name, while its link goes to 127.0.0.1)
// beside a server that gives its serial: that server's devices are let go
// and the other's kept; a text that names both servers (the host their
// links were made to) or none lets nothing go and says so.
TEST_F(ControlEndToEndSharedSerial, StopUsingAllByThePairListPrintsLetsGoOfThatServerAlone) {
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().size() == 2; }, std::chrono::seconds(30)));
    sim::SimulatedServer& twin = hostiles.front()->server;
    const std::string list = control("LIST").output;
    const std::string simPair = linePair(list, "Simulated Server");
    const std::string twinPair = linePair(list, "Twin Server");
    ASSERT_EQ(simPair, "simhost:" + std::to_string(sim.port())) << list;
    ASSERT_EQ(twinPair, "twinhost:" + std::to_string(twin.port())) << list;
    // The connection whose device this client holds, by the server's name.
    const auto held = [&](const std::string& name) {
        for (const auto& [id, state] : app.table())
            if (state.connection.serverName == name)
                for (const DeviceEvent& d : state.devices)
                    if (d.address == kDevice) return d.isInUse() && d.isHeldByThisClient();
        return false;
    };
    std::map<std::string, std::shared_ptr<FakeUsbipDevice>> attached;
    for (const auto& [name, product] : {std::pair<std::string, std::string>{"Simulated Server", "Sim Device"},
                                        {"Twin Server", hostiles.front()->product}}) {
        const std::string address = lineAddress(list, product);
        EXPECT_EQ(ask("USE," + address), "OK") << address;
        ASSERT_TRUE(testbus::pumpUntil(
            [&] { return (attached[name] = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; }));
        ASSERT_TRUE(testbus::pumpUntil([&] { return held(name); })) << name;
    }

    const ControlRun stop = control("STOP USING ALL," + simPair);
    EXPECT_EQ(stop.output, "OK\n");
    EXPECT_EQ(stop.status, 0);
    EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached["Simulated Server"]->port) == 4; }))
        << "the simulated server's device is still attached";
    EXPECT_TRUE(testbus::pumpUntil([&] { return !held("Simulated Server"); }));
    EXPECT_EQ(sim.countReceived(kStopUsingDevice), 1u);

    const std::string both = "ERROR: \"127.0.0.1\" names 2 servers; name one by the address LIST shows for it: "
                             "Simulated Server (" + simPair + "), Twin Server (" + twinPair + ")";
    EXPECT_EQ(ask("STOP USING ALL,127.0.0.1"), both);
    EXPECT_EQ(ask("STOP USING ALL,elsewhere:" + std::to_string(sim.port())),
              "ERROR: \"elsewhere:" + std::to_string(sim.port()) + "\" names no connected server");
    EXPECT_EQ(twin.countReceived(kStopUsingDevice), 0u);
    EXPECT_TRUE(held("Twin Server"));
    EXPECT_NE(kernel->portStatus(attached["Twin Server"]->port), 4);

    EXPECT_EQ(ask("STOP USING ALL," + twinPair), "OK");
    EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached["Twin Server"]->port) == 4; }));
    EXPECT_EQ(twin.countReceived(kStopUsingDevice), 1u);
}

// LIST REVERSE by the serial both servers give answers with the list of the
// first of them by connection id, the log naming both; a connection id after
// the serial (as the service's window sends it) names the other's link, and
// its wait takes that link's list alone.
TEST_F(ControlEndToEndSharedSerial, AReverseClientListComesFromTheLinkItNames) {
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().size() == 2; }, std::chrono::seconds(30)));
    sim::SimulatedServer& twin = hostiles.front()->server;
    sim.setReverseClients({"10.0.0.5:7573"});
    twin.setReverseClients({"build.lab:7573"});
    uint16_t simId = 0, twinId = 0;
    for (const auto& [id, state] : app.table()) (state.connection.serverName == "Twin Server" ? twinId : simId) = id;
    ASSERT_NE(simId, 0u);
    ASSERT_NE(twinId, 0u);
    const std::string simLine = "Simulated Server (simhost:" + std::to_string(sim.port()) + ")";
    const std::string twinLine = "Twin Server (twinhost:" + std::to_string(twin.port()) + ")";
    testbus::LogCapture log;
    EXPECT_EQ(control("LIST REVERSE,SIM-0001").output, simId < twinId ? "10.0.0.5:7573\n" : "build.lab:7573\n");
    EXPECT_TRUE(log.contains("Server serial \"SIM-0001\": 2 connected servers give it, and the first answers: " +
                             (simId < twinId ? simLine + ", " + twinLine : twinLine + ", " + simLine)));
    EXPECT_EQ(control("LIST REVERSE,SIM-0001," + std::to_string(twinId)).output, "build.lab:7573\n");
    EXPECT_EQ(control("LIST REVERSE,SIM-0001," + std::to_string(simId)).output, "10.0.0.5:7573\n");
    const ControlRun notAnId = control("LIST REVERSE,SIM-0001,twin");
    EXPECT_EQ(notAnId.output, "ERROR: Invalid connection id\n");
    EXPECT_NE(notAnId.status, 0);
}

// Servers that take the simulated server's host name ("simhost") after a
// script has read LIST: one on its port at another address (127.0.0.2),
// one on another port in other letters ("SIMHOST"); then the simulated
// server's link drops and comes back, later by connection id than theirs.
// Each command that takes a server or a device, given the text LIST printed
// before, names none of them and says which servers it names, each by the
// address LIST shows for it now; nothing reaches any server. Those addresses
// name one server each.
class ControlEndToEndHostNameTakenAfterList : public ControlEndToEndHostileNames {
protected:
    std::vector<Made> hostileServers() override {
        return {{"simhost", "Hostile Server 0", "127.0.0.2", true}, {"SIMHOST", "Hostile Server 1"}};
    }
    // Not in the manual list at the start: each is added after LIST.
    void startMoreServers() override {
        ControlEndToEndHostileNames::startMoreServers();
        later = moreHubs.substr(moreHubs.empty() ? 0 : 1);
        moreHubs.clear();
    }
    std::string later;  // their manual entries, joined by ","
};

TEST_F(ControlEndToEndHostNameTakenAfterList, EveryTextListPrintedThenNamesNoneOfTheServersThatShareIt) {
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().size() == 1; }, std::chrono::seconds(30)));
    const std::string port = std::to_string(sim.port());
    const std::string before = control("LIST").output;
    ASSERT_EQ(lineAddress(before, "Sim Device"), "simhost.65537") << before;
    ASSERT_EQ(linePair(before, "Simulated Server"), "simhost:" + port) << before;

    for (size_t from = 0; from < later.size();) {
        const size_t comma = std::min(later.find(',', from), later.size());
        EXPECT_EQ(ask("MANUAL HUB ADD," + later.substr(from, comma - from)), "OK");
        from = comma + 1;
    }
    ASSERT_TRUE(testbus::pumpUntil([&] { return devicesByProduct().size() == 3; }, std::chrono::seconds(30)));
    const auto simId = [&] {
        for (const auto& [id, state] : app.table())
            if (state.connection.serverSerial == "SIM-0001") return id;
        return uint16_t{0};
    };
    const uint16_t first = simId();
    sim.injectFault(0, sim::SimulatedServer::Fault::GracefulClose);
    ASSERT_TRUE(testbus::pumpUntil([&] { return simId() == 0; }, std::chrono::seconds(30)));
    // Found again, as the next look-up would find it.
    const std::string entry = "127.0.0.1:" + port;
    EXPECT_EQ(ask("MANUAL HUB REMOVE," + entry), "OK");
    EXPECT_EQ(ask("MANUAL HUB ADD," + entry), "OK");
    ASSERT_TRUE(testbus::pumpUntil([&] { return simId() != first && simId() != 0 && devicesByProduct().size() == 3; },
                                   std::chrono::seconds(30)))
        << "the simulated server's link came back";

    struct Served {
        sim::SimulatedServer* server;
        std::string name, product, serial;
        uint16_t id = 0;
        std::string pair, address;  // as LIST prints them now
    };
    std::vector<Served> served = {{&sim, "Simulated Server", "Sim Device", "SIM-0001", 0, {}, {}}};
    for (const auto& h : hostiles) served.push_back({&h->server, h->name, h->product, h->serial, 0, {}, {}});
    const std::string now = control("LIST").output;
    for (Served& s : served) {
        for (const auto& [id, state] : app.table())
            if (state.connection.serverSerial == s.serial) s.id = id;
        s.pair = linePair(now, s.name);
        s.address = lineAddress(now, s.product);
        ASSERT_FALSE(s.pair.empty() || s.address.empty()) << now;
    }
    // In the table's order, as the answers list them.
    std::sort(served.begin(), served.end(), [](const Served& a, const Served& b) { return a.id < b.id; });
    ASSERT_EQ(served.back().name, "Simulated Server");
    EXPECT_EQ(served.back().pair, "127.0.0.1:" + port) << now;

    // In use by this client, by the address it has now: texts that name
    // none of the servers let none of it go.
    std::shared_ptr<FakeUsbipDevice> attached;
    ASSERT_EQ(ask("USE," + served.back().address), "OK");
    ASSERT_TRUE(testbus::pumpUntil(
        [&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; }));
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByUs("SIM-0001"); }));

    constexpr uint8_t kRenameServer = 40;
    const uint8_t kinds[] = {kUseDevice, kStopUsingDevice, kSetDeviceNickname, kCustomEvent, kDevicePassword,
                             kRenameServer};
    const auto counts = [&] {
        std::vector<size_t> all;
        for (const Served& s : served)
            for (uint8_t kind : kinds) all.push_back(s.server->countReceived(kind));
        return all;
    };
    const std::vector<size_t> untouched = counts();

    // The text LIST printed, or the other form of it, and the servers it names now.
    const std::string deviceByName = "simhost.65537", deviceByPair = "simhost:" + port + ".65537";
    const std::string serverByPair = "simhost:" + port;
    const auto sharesTheName = [](const Served&) { return true; };
    const auto onThePort = [&](const Served& s) { return s.name != "Hostile Server 1"; };
    struct Row {
        std::string command;  // %s: the text
        const std::string* text;
        bool device;  // the answer lists device addresses, else server pairs
        std::function<bool(const Served&)> names;
    };
    const std::vector<Row> rows = {
        {"USE,%s", &deviceByName, true, sharesTheName},
        {"USE,%s,s3cret", &deviceByName, true, sharesTheName},
        {"STOP USING,%s", &deviceByName, true, sharesTheName},
        {"DEVICE INFO,%s", &deviceByName, true, sharesTheName},
        {"DEVICE RENAME,%s,Renamed", &deviceByName, true, sharesTheName},
        {"CUSTOM EVENT,%s,HELLO", &deviceByName, true, sharesTheName},
        {"AUTO USE PORT,%s", &deviceByName, true, sharesTheName},
        {"AUTO USE DEVICE,%s", &deviceByName, true, sharesTheName},
        {"AUTO USE DEVICE PORT,%s", &deviceByName, true, sharesTheName},
        {"USE,%s", &deviceByPair, true, onThePort},
        {"STOP USING,%s", &deviceByPair, true, onThePort},
        {"DEVICE INFO,%s", &deviceByPair, true, onThePort},
        {"DEVICE RENAME,%s,Renamed", &deviceByPair, true, onThePort},
        {"AUTO USE DEVICE,%s", &deviceByPair, true, onThePort},
        {"SERVER RENAME,%s,NewV", &serverByPair, false, onThePort},
        {"STOP USING ALL,%s", &serverByPair, false, onThePort},
        {"SERVER INFO,%s", &serverByPair, false, onThePort},
        {"AUTO USE HUB,%s", &serverByPair, false, onThePort},
    };
    for (const Row& row : rows) {
        std::string request = row.command;
        request.replace(request.find("%s"), 2, *row.text);
        SCOPED_TRACE(request);
        std::string each;
        size_t count = 0;
        for (const Served& s : served) {
            if (!row.names(s)) continue;
            each += (count++ ? ", " : "") + s.name + " (" + (row.device ? s.address : s.pair) + ")";
        }
        const std::string answer = "ERROR: \"" + *row.text + "\" names " + std::to_string(count) +
                                   " servers; name one by the address LIST shows for it: " + each;
        // From a second program, as a script runs it.
        const ControlRun run = control(request);
        EXPECT_EQ(run.output, answer + "\n");
        EXPECT_NE(run.status, 0);
    }
    // Nothing reached a server, nothing was switched on, the device is held still.
    for (const Served& s : served) {
        const size_t events = s.server->countReceived(kCustomEvent);
        EXPECT_EQ(ask("CUSTOM EVENT," + s.address + ",BARRIER"), "OK");
        EXPECT_TRUE(testbus::pumpUntil([&] { return s.server->countReceived(kCustomEvent) > events; }));
    }
    std::vector<size_t> after = counts();
    for (size_t i = 0; i < served.size(); ++i) after[i * std::size(kinds) + 3] -= 1;  // the barrier
    EXPECT_EQ(after, untouched);
    for (const auto& [product, device] : devicesByProduct()) EXPECT_EQ(device.autoUse, "not-set") << product;
    for (const Served& s : served) EXPECT_EQ(s.server->options().name, s.name);
    EXPECT_TRUE(heldByUs("SIM-0001"));
    EXPECT_NE(kernel->portStatus(attached->port), 4);

    // The pair LIST shows now names the simulated server alone.
    EXPECT_EQ(ask("STOP USING ALL," + served.back().pair), "OK");
    EXPECT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(attached->port) == 4; }));
    EXPECT_EQ(ask("SERVER RENAME," + served.back().pair + ",NewV"), "OK");
    EXPECT_TRUE(testbus::pumpUntil([&] { return sim.options().name == "NewV"; }));
    for (size_t i = 0; i + 1 < served.size(); ++i) EXPECT_EQ(served[i].server->options().name, served[i].name);
}

// Auto-use asks for the device as it appears and the server refuses the bind,
// so a retry waits (300 s here: it never comes by itself while the test
// runs). What the user does through the control channel meanwhile decides
// whether the retry, when the test brings its time, sends UseDevice.
struct WaitingRetryCase {
    // A command and the answer it gets.
    struct Step {
        Step(const char* command, const char* answer = "OK\n") : command(command), answer(answer) {}
        std::string command;
        std::string answer;
    };
    enum class Client { Service, Ordinary };
    // Whether the device goes away once the commands are done, and how it
    // comes back, before the waits end.
    enum class Away { No, BackHeldByAnother, BackFree };

    const char* name;
    // The auto-use switches on from the start.
    std::vector<settings::AutoUseKey settings::AutoUseKeys::*> switchedOn;
    // From here on the server binds the device.
    bool bindsAgain;
    // The user's commands while the retry waits.
    std::vector<Step> commands;
    // Automatic requests waiting when their time comes, and the UseDevice
    // messages sent from the device's return (if it goes away) to the end of
    // the waits.
    std::size_t waiting;
    std::size_t sent;
    Client client = Client::Service;
    // Once the waits have ended the server shows the device anew (and binds
    // it): the switches were left on, so it is asked for at once.
    bool appearsAgain = false;
    // A device that comes back free is bound: what the switches ask for then
    // is asked for once, and no request made before it went away goes out.
    Away away = Away::No;
};

void PrintTo(const WaitingRetryCase& c, std::ostream* out) { *out << c.name; }

class ControlEndToEndWaitingRetry : public ControlEndToEnd,
                                    public ::testing::WithParamInterface<WaitingRetryCase> {
protected:
    void SetUp() override {
        ControlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        // Nothing has reached the client's main loop yet: the first record of
        // the device finds these in place.
        std::optional<sim::SimulatedServer::Device> refusing = sim.device(kDevice);
        ASSERT_TRUE(refusing);
        refusing->bindResult = -1;
        sim.addDevice(*refusing);
        settings::write(&app, settings::RetryAutoUseDelaySec, "300");
        const settings::AutoUseKeys keys(app.getServerKey(sim.options().name, sim.options().serial, ""),
                                         model.idProduct, model.idVendor, kDevice);
        for (const auto key : GetParam().switchedOn) settings::write(&app, keys.*key, "1");
    }

    bool runsAsService() const override { return GetParam().client == WaitingRetryCase::Client::Service; }
};

TEST_P(ControlEndToEndWaitingRetry, SendsUseDeviceOnlyWhileTheDeviceIsStillAutoUsed) {
    const WaitingRetryCase& c = GetParam();
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.delayed.pending() == 1; }, std::chrono::seconds(20)))
        << "no retry waits after the refused bind";
    ASSERT_EQ(sim.countReceived(kUseDevice), 1u);

    if (c.bindsAgain) {
        std::optional<sim::SimulatedServer::Device> binding = sim.device(kDevice);
        ASSERT_TRUE(binding);
        binding->bindResult = 1;
        sim.addDevice(*binding);
    }
    for (const WaitingRetryCase::Step& step : c.commands) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(control(step.command).output, step.answer);
        // A device this client has just bound is let go as the desktop lets
        // it go: once its record shows it held.
        if (step.command.rfind("USE,", 0) == 0) {
            ASSERT_TRUE(testbus::pumpUntil([&] {
                const std::optional<DeviceEvent> d = app.servers().device(connectionId(), kDevice);
                return d && d->isInUse() && d->isHeldByThisClient();
            }));
        }
    }
    // STOP USING ALL answers before the release: the record that shows the
    // device free again has been acted on once the client's table shows it.
    ASSERT_TRUE(testbus::pumpUntil([&] {
        const std::optional<DeviceEvent> d = app.servers().device(connectionId(), kDevice);
        return d && d->isPresent() && !d->isInUse();
    }));
    // A request made by the commands has had its answer once its own retry waits.
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.delayed.pending() == c.waiting; }));
    const std::size_t before = sim.countReceived(kUseDevice);

    if (c.away != WaitingRetryCase::Away::No) {
        std::optional<sim::SimulatedServer::Device> back = sim.device(kDevice);
        ASSERT_TRUE(back);
        sim.removeDevice(kDevice);
        ASSERT_TRUE(testbus::pumpUntil([&] { return !app.servers().device(connectionId(), kDevice); }));
        if (c.away == WaitingRetryCase::Away::BackHeldByAnother) {
            back->state = 3;
            back->boundUuid.fill(0x77);
        }
        back->bindResult = 1;
        sim.addDevice(*back);
        // Whatever its record makes the client ask for is asked for as the
        // client's table takes the record in.
        ASSERT_TRUE(testbus::pumpUntil([&] { return app.servers().device(connectionId(), kDevice).has_value(); }));
    }

    app.delayed.runWithin(std::chrono::seconds(settings::kLongestAutoReuseWaitSec + 1));
    // A rename takes as many steps on the bus to its server as a use
    // request does: once the server has it, it has every UseDevice the
    // retries sent.
    bus::post<EventId::RenameDevice>(AddressConnIdStringPayload(kDevice, connectionId(), "after the retries"));
    ASSERT_TRUE(testbus::pumpUntil([&] { return sim.countReceived(kSetDeviceNickname) == 1; }));
    EXPECT_EQ(sim.countReceived(kUseDevice) - before, c.sent) << "UseDevice messages when the waits ended";

    if (c.away == WaitingRetryCase::Away::BackFree) {
        // A bind this client asked for shows in the server's record; none
        // asked for leaves the device free.
        std::optional<sim::SimulatedServer::Device> now = sim.device(kDevice);
        ASSERT_TRUE(now);
        EXPECT_EQ((now->state & 2) != 0, c.sent != 0);
    }
    if (!c.appearsAgain) return;
    // The server has shown the rename (its own record of the device is
    // written then): nothing of its own brings the device back.
    ASSERT_TRUE(testbus::pumpUntil([&] {
        const std::optional<DeviceEvent> d = app.servers().device(connectionId(), kDevice);
        return d && d->nickname == "after the retries";
    }));
    std::optional<sim::SimulatedServer::Device> shown = sim.device(kDevice);
    ASSERT_TRUE(shown);
    sim.removeDevice(kDevice);
    ASSERT_TRUE(testbus::pumpUntil([&] { return !app.servers().device(connectionId(), kDevice); }));
    shown->bindResult = 1;
    sim.addDevice(*shown);
    EXPECT_TRUE(testbus::pumpUntil([&] { return sim.countReceived(kUseDevice) == before + c.sent + 1; }))
        << "the device shown anew is not asked for";
}

using Keys = settings::AutoUseKeys;
using Client = WaitingRetryCase::Client;
using Away = WaitingRetryCase::Away;

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlEndToEndWaitingRetry,
    ::testing::Values(
        WaitingRetryCase{"NothingChanges", {&Keys::device}, false, {}, 1, 1},
        WaitingRetryCase{"StopUsing", {&Keys::device}, false, {"STOP USING,simhost.65537"}, 1, 0},
        WaitingRetryCase{"UsedByHandThenStopUsing", {&Keys::device}, true,
                         {"USE,simhost.65537", "STOP USING,simhost.65537"}, 1, 0},
        WaitingRetryCase{"DeviceSwitchOff", {&Keys::device}, false, {"AUTO USE DEVICE,simhost.65537"}, 1, 0},
        WaitingRetryCase{"PortSwitchOff", {&Keys::port}, false, {"AUTO USE PORT,simhost.65537"}, 1, 0},
        WaitingRetryCase{"HubSwitchOff", {&Keys::server}, false, {"AUTO USE HUB,Simulated Server"}, 1, 0},
        WaitingRetryCase{"AllSwitchOff", {&Keys::all}, false, {"AUTO USE ALL"}, 1, 0},
        WaitingRetryCase{"AllSwitchesCleared", {&Keys::devicePort}, false, {"AUTO USE CLEAR ALL"}, 1, 0},
        // Written by its key, as a script may, and not through a switch.
        WaitingRetryCase{"AllSwitchWrittenOff", {&Keys::all}, false, {"CONFIG_WRITE_STRING,/AutoShare/All,0"}, 1, 0},
        // Still wanted by the switch of every device.
        WaitingRetryCase{"DeviceSwitchOffWhileAllStaysOn", {&Keys::device, &Keys::all}, false,
                         {"AUTO USE DEVICE,simhost.65537"}, 1, 1},
        // Turning it on again asks at once, and that refusal's own retry is
        // the one that goes out.
        WaitingRetryCase{"DeviceSwitchOffAndOnAgain", {&Keys::device}, false,
                         {"AUTO USE DEVICE,simhost.65537", "AUTO USE DEVICE,simhost.65537"}, 2, 1},
        // The commands that stop using many devices let each of them go and
        // leave the switches on.
        WaitingRetryCase{"StopUsingAll", {&Keys::device}, false, {"STOP USING ALL"}, 1, 0, Client::Service, true},
        // A text that names no connected server lets nothing go, and says so.
        WaitingRetryCase{"StopUsingAllOfAnotherServer", {&Keys::device}, false,
                         {{"STOP USING ALL,otherhost", "ERROR: \"otherhost\" names no connected server\n"}}, 1, 1},
        WaitingRetryCase{"UsedByHandThenStopUsingAll", {&Keys::device}, true,
                         {"USE,simhost.65537", "STOP USING ALL"}, 1, 0},
        WaitingRetryCase{"StopUsingAllLocal", {&Keys::device}, false, {"STOP USING ALL LOCAL"}, 1, 0},
        // Its release was asked for: no reason to take it back.
        WaitingRetryCase{"UsedByHandThenStopUsingAllLocal", {&Keys::device}, true,
                         {"USE,simhost.65537", "STOP USING ALL LOCAL"}, 1, 0, Client::Service, true},
        // A client that releases only what it holds stops asking for the
        // device all the same; with nothing waiting any more it refuses as
        // ever.
        WaitingRetryCase{"NothingChangesInAnOrdinaryClient", {&Keys::device}, false, {}, 1, 1, Client::Ordinary},
        WaitingRetryCase{"StopUsingInAnOrdinaryClient", {&Keys::device}, false,
                         {"STOP USING,simhost.65537",
                          {"STOP USING,simhost.65537", "FAILED: The device is not in use by this client\n"}},
                         1, 0, Client::Ordinary},
        WaitingRetryCase{"UsedByHandThenStopUsingInAnOrdinaryClient", {&Keys::device}, true,
                         {"USE,simhost.65537", "STOP USING,simhost.65537"}, 1, 0, Client::Ordinary},
        // A request made for one appearance of the device never goes out for
        // the next: not to a device another client holds now, nor beside
        // the request the switches make for a device that comes back free.
        WaitingRetryCase{"GoesAndComesBackHeldByAnother", {&Keys::device}, false, {}, 1, 0, Client::Service, false,
                         Away::BackHeldByAnother},
        WaitingRetryCase{"GoesAndComesBackFree", {&Keys::device}, false, {}, 1, 1, Client::Service, false,
                         Away::BackFree},
        WaitingRetryCase{"StopUsingThenGoesAndComesBackHeldByAnother", {&Keys::device}, false,
                         {"STOP USING,simhost.65537"}, 1, 0, Client::Service, false, Away::BackHeldByAnother},
        WaitingRetryCase{"StopUsingAllThenGoesAndComesBackHeldByAnother", {&Keys::device}, false, {"STOP USING ALL"},
                         1, 0, Client::Service, false, Away::BackHeldByAnother},
        // The switches stay on: the device that comes back is asked for once.
        WaitingRetryCase{"StopUsingAllThenGoesAndComesBackFree", {&Keys::device}, false, {"STOP USING ALL"}, 1, 1,
                         Client::Service, false, Away::BackFree},
        // STOP USING of a device that only waits ends its auto-use as that
        // of a held device does: it is not asked for when it comes back.
        WaitingRetryCase{"StopUsingThenGoesAndComesBackFree", {&Keys::device}, false, {"STOP USING,simhost.65537"},
                         1, 0, Client::Service, false, Away::BackFree},
        WaitingRetryCase{"StopUsingInAnOrdinaryClientThenGoesAndComesBackFree", {&Keys::device}, false,
                         {"STOP USING,simhost.65537"}, 1, 0, Client::Ordinary, false, Away::BackFree}),
    [](const ::testing::TestParamInfo<WaitingRetryCase>& info) { return std::string(info.param.name); });

// Another client holds the device and the server answers a request for it
// "busy, queued" (-6): the client asks again once the device shows up free.
// The user's USE is queued so; what the user does meanwhile decides whether
// the client asks again when the device is free.
struct QueuedUseCase {
    const char* name;
    // The auto-use switches on from the start (a USE made while one is on
    // counts as auto-use's).
    std::vector<settings::AutoUseKey settings::AutoUseKeys::*> switchedOn;
    std::vector<WaitingRetryCase::Step> commands;
    // UseDevice messages sent once the device shows up free.
    std::size_t sent;
    Client client = Client::Service;
    // The commands have the server end the other client's hold; otherwise
    // the other client lets the device go by itself.
    bool releasedByTheCommands = false;
    // The device goes away before it is free, and comes back free.
    bool comesBack = false;
    // The user asks for the device (and the server queues the request)
    // before the commands.
    bool used = true;
};

void PrintTo(const QueuedUseCase& c, std::ostream* out) { *out << c.name; }

class ControlEndToEndQueuedUse : public ControlEndToEnd, public ::testing::WithParamInterface<QueuedUseCase> {
protected:
    void SetUp() override {
        ControlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        std::optional<sim::SimulatedServer::Device> held = sim.device(kDevice);
        ASSERT_TRUE(held);
        held->state = 3;
        held->boundUuid.fill(0x77);
        held->queuesWhileHeld = true;
        sim.addDevice(*held);
        const settings::AutoUseKeys keys(app.getServerKey(sim.options().name, sim.options().serial, ""),
                                         model.idProduct, model.idVendor, kDevice);
        for (const auto key : GetParam().switchedOn) settings::write(&app, keys.*key, "1");
    }

    bool runsAsService() const override { return GetParam().client == Client::Service; }

    bool heldByAnother() {
        const std::optional<DeviceEvent> d = app.servers().device(connectionId(), kDevice);
        return d && d->isInUse() && !d->isHeldByThisClient();
    }
};

TEST_P(ControlEndToEndQueuedUse, GoesOutWhenTheDeviceIsFreeOnlyIfTheUserHasNotLetItGo) {
    const QueuedUseCase& c = GetParam();
    ASSERT_TRUE(testbus::pumpUntil([&] { return heldByAnother(); }, std::chrono::seconds(20)));
    if (c.used) {
        // The user's USE, as the device tree's menu asks.
        bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(kDevice, connectionId()));
        ASSERT_TRUE(testbus::pumpUntil([&] { return app.busyQueue.size() == 1; })) << "the server queued no USE";
    }
    const std::size_t asked = sim.countReceived(kUseDevice);
    ASSERT_EQ(asked, c.used ? 1u : 0u);

    for (const WaitingRetryCase::Step& step : c.commands) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(control(step.command).output, step.answer);
    }
    if (c.comesBack) {
        sim.removeDevice(kDevice);
        ASSERT_TRUE(testbus::pumpUntil([&] { return !app.servers().device(connectionId(), kDevice); }));
    }
    if (c.comesBack) {
        sim.addDevice(wholeclient::modelledDevice(model, kDevice));
    } else if (!c.releasedByTheCommands) {
        std::optional<sim::SimulatedServer::Device> freed = sim.device(kDevice);
        ASSERT_TRUE(freed && (freed->state & 2)) << "the other client's hold ended before it let the device go";
        freed->state = 1;
        freed->boundUuid = {};
        sim.addDevice(*freed);
    }
    // Free, or already taken again by this client.
    ASSERT_TRUE(testbus::pumpUntil([&] {
        const std::optional<DeviceEvent> d = app.servers().device(connectionId(), kDevice);
        return d && d->isPresent() && !heldByAnother();
    }));
    // The record that shows the device free has been acted on: a rename
    // posted now reaches the server after any UseDevice that record made.
    bus::post<EventId::RenameDevice>(AddressConnIdStringPayload(kDevice, connectionId(), "after the release"));
    ASSERT_TRUE(testbus::pumpUntil([&] { return sim.countReceived(kSetDeviceNickname) == 1; }));
    EXPECT_EQ(sim.countReceived(kUseDevice) - asked, c.sent) << "UseDevice messages once the device was free";
    std::optional<sim::SimulatedServer::Device> now = sim.device(kDevice);
    ASSERT_TRUE(now);
    EXPECT_EQ((now->state & 2) != 0, c.sent != 0) << "held after the user let it go";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlEndToEndQueuedUse,
    ::testing::Values(
        // As queued: taken when the other client lets it go.
        QueuedUseCase{"NothingChanges", {}, {}, 1},
        // A daemon ends the other client's hold as asked, and does not take
        // the device it freed.
        QueuedUseCase{"StopUsing", {}, {"STOP USING,simhost.65537"}, 0, Client::Service, true},
        QueuedUseCase{"StopUsingWithTheDeviceSwitchOn", {&Keys::device}, {"STOP USING,simhost.65537"}, 0,
                      Client::Service, true},
        // Nothing asked for it yet, but the switch would take it once free.
        QueuedUseCase{"StopUsingOfADeviceOnlyItsSwitchWaitsFor", {&Keys::device}, {"STOP USING,simhost.65537"}, 0,
                      Client::Service, true, false, false},
        QueuedUseCase{"StopUsingInAnOrdinaryClient",
                      {},
                      {"STOP USING,simhost.65537",
                       {"STOP USING,simhost.65537", "FAILED: The device is not in use by this client\n"}},
                      0,
                      Client::Ordinary},
        QueuedUseCase{"StopUsingAll", {}, {"STOP USING ALL"}, 0, Client::Service, true},
        QueuedUseCase{"StopUsingAllWithTheDeviceSwitchOn", {&Keys::device}, {"STOP USING ALL"}, 0, Client::Service,
                      true},
        QueuedUseCase{"StopUsingAllLocal", {}, {"STOP USING ALL LOCAL"}, 0},
        QueuedUseCase{"DeviceSwitchOff", {&Keys::device}, {"AUTO USE DEVICE,simhost.65537"}, 0},
        QueuedUseCase{"AllSwitchWrittenOff", {&Keys::all}, {"CONFIG_WRITE_STRING,/AutoShare/All,0"}, 0},
        // A switch that never asked for the device leaves the user's USE queued.
        QueuedUseCase{"AnotherSwitchOnAndOff", {}, {"AUTO USE ALL", "AUTO USE ALL"}, 1},
        // A request made for one appearance of the device never goes out for the next.
        QueuedUseCase{"GoesAndComesBackFree", {}, {}, 0, Client::Service, false, true}),
    [](const ::testing::TestParamInfo<QueuedUseCase>& info) { return std::string(info.param.name); });

// The server answers a request to use the device late (the test lets the
// answer go), and the device is let go while the answer is on its way: by
// the user's STOP USING (from a second caller while the USE waits), STOP
// USING ALL, STOP USING ALL LOCAL, or the switch that asked for it turned off
// or cleared. A let-go covers what is in flight: the late answer queues
// nothing and, where it binds the device, the client lets the device go at
// once: the server shows it free (or still the other client's), the driver
// attaches nothing, and no record of the device held by this client reaches
// the client's table after the let-go (LIST never shows it "In-use by you").
// A USE made after the let-go works, also one made before the late answer
// comes. A device that asks for a password alike: the let-go comes while the
// password is on its way (given with the USE, or the saved one the client
// sends when the server asks for it, for the user's USE or for auto-use),
// and the server's acceptance of the password asks for nothing.
struct LateAnswerCase {
    // How the device's password goes: none is asked for, given with the
    // USE, or saved, and sent by the client as the server asks for it.
    enum class Password { None, GivenWithUse, Saved };

    const char* name;
    // How the answer is late: the server decides only when the test lets
    // it, or decides at once (binds the device, or queues the request) and
    // only its BindAck waits.
    sim::SimulatedServer::Late late;
    std::vector<WaitingRetryCase::Step> commands;
    // The auto-use switches on from the start.
    std::vector<settings::AutoUseKey settings::AutoUseKeys::*> switchedOn = {};
    // The user's USE asks for the device (counted as auto-use's while a
    // switch is on); otherwise auto-use asks as the device appears.
    bool userAsks = true;
    // What the user's USE answers.
    std::string useAnswer = "FAILED: The device was let go before the server's answer came\n";
    Client client = Client::Service;
    // Another client holds the device from the start, and the server queues
    // a request for it while it does.
    bool heldByAnother = false;
    // The user asks for the device again once the commands are done, before
    // the late answer comes: that request is not let go.
    bool usedAgainBeforeTheAnswer = false;
    // The commands leave the request as it was: the late answer binds the
    // device for this client.
    bool endsHeld = false;
    // The device's auto-use as the client-state document shows it after the
    // commands; not looked at when empty.
    std::string autoUseAfter = "";
    Password password = Password::None;
    // The message whose answer comes late: UseDevice, or (for a device with
    // a password) DevicePassword, whose acceptance brings the UseDevice.
    uint8_t lateAnswerTo = kUseDevice;
};

void PrintTo(const LateAnswerCase& c, std::ostream* out) { *out << c.name; }

class ControlEndToEndLateAnswer : public ControlEndToEnd, public ::testing::WithParamInterface<LateAnswerCase> {
protected:
    void SetUp() override {
        ControlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        // Nothing has reached the client's main loop yet: the first record of
        // the device, and the request auto-use makes on it, find these.
        const LateAnswerCase& c = GetParam();
        if (c.heldByAnother) {
            std::optional<sim::SimulatedServer::Device> held = sim.device(kDevice);
            ASSERT_TRUE(held);
            held->state = 3;
            held->boundUuid = kOtherClient;
            held->queuesWhileHeld = true;
            sim.addDevice(*held);
        }
        const wxString serverKey = app.getServerKey(sim.options().name, sim.options().serial, "");
        if (c.password != LateAnswerCase::Password::None) {
            std::optional<sim::SimulatedServer::Device> guarded = sim.device(kDevice);
            ASSERT_TRUE(guarded);
            guarded->passwordDigest = kSecretDigest;
            sim.addDevice(*guarded);
        }
        if (c.password == LateAnswerCase::Password::Saved)
            settings::write(&app, settings::PresavedPasswords,
                            savedpasswords::deviceName(serverKey, kDevice) + ",md5:" + kSecretDigest);
        const settings::AutoUseKeys keys(serverKey, model.idProduct, model.idVendor, kDevice);
        for (const auto key : c.switchedOn) settings::write(&app, keys.*key, "1");
        sim.holdAnswers(c.lateAnswerTo, c.late);
    }

    // The user's USE, with the password where the case gives it so.
    std::string useCommand() const {
        return GetParam().password == LateAnswerCase::Password::GivenWithUse ? "USE,simhost.65537,secret"
                                                                             : "USE,simhost.65537";
    }

    bool runsAsService() const override { return GetParam().client == Client::Service; }

    // Who the server shows holding the device: this client, another, or no one.
    enum class Holder { None, ThisClient, Another };
    Holder serverShows() {
        const std::optional<sim::SimulatedServer::Device> d = sim.device(kDevice);
        const std::shared_ptr<sim::SimSession> session = sim.session(0);
        if (!d || !(d->state & 2)) return Holder::None;
        return session && d->boundUuid == session->uuid() ? Holder::ThisClient : Holder::Another;
    }

    static constexpr sim::Uuid kOtherClient{0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                            0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    static constexpr const char* kSecretDigest = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // md5 of "secret"
};

TEST_P(ControlEndToEndLateAnswer, ALetGoCoversTheRequestWhoseAnswerIsOnItsWay) {
    const LateAnswerCase& c = GetParam();
    testbus::EventRecorder seen{EventId::DeviceChanged, EventId::BindAckReceived, EventId::DeviceBusyQueued};
    // Records of the device held by this client that reached the client.
    const auto heldRecords = [&] {
        const std::vector<DeviceEvent> records = seen.payloads<DeviceEvent>(EventId::DeviceChanged);
        return std::count_if(records.begin(), records.end(), [](const DeviceEvent& d) {
            return d.address == kDevice && d.isInUse() && d.isHeldByThisClient();
        });
    };
    // The answers that end a request (a password asked for goes on with it).
    const auto answers = [&] {
        const std::vector<BindAckEvent> acks = seen.payloads<BindAckEvent>(EventId::BindAckReceived);
        return seen.count(EventId::DeviceBusyQueued) +
               std::count_if(acks.begin(), acks.end(), [](const BindAckEvent& a) {
                   return a.result != BindAckEvent::kPasswordRequired && a.result != BindAckEvent::kPasswordWrong;
               });
    };
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.servers().device(connectionId(), kDevice).has_value(); },
                                   std::chrono::seconds(20)));
    std::vector<Caller> uses;
    if (c.userAsks) uses.push_back(startControl(useCommand()));
    // The request has reached the server, and its answer waits.
    ASSERT_TRUE(testbus::loopUntil([&] { return sim.heldAnswers(c.lateAnswerTo) == 1; }, std::chrono::seconds(30)))
        << "no request waits for its answer";
    ASSERT_EQ(answers(), 0u);

    for (const WaitingRetryCase::Step& step : c.commands) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(control(step.command).output, step.answer);
    }
    const auto heldBefore = heldRecords();
    if (!c.autoUseAfter.empty()) {
        const std::optional<ServerReport::Device> device = reportedDevice();
        ASSERT_TRUE(device);
        EXPECT_EQ(std::string(device->autoUse.utf8_str()), c.autoUseAfter);
    }
    if (c.usedAgainBeforeTheAnswer) {
        uses.push_back(startControl(useCommand()));
        ASSERT_TRUE(
            testbus::loopUntil([&] { return sim.heldAnswers(c.lateAnswerTo) == 2; }, std::chrono::seconds(30)));
    }
    const size_t usesSent = sim.countReceived(kUseDevice);

    // The late answers come; the client has acted on each once its core has
    // read it.
    const size_t late = sim.releaseAnswers(c.lateAnswerTo);
    ASSERT_TRUE(testbus::pumpUntil([&] { return answers() == late; })) << "the late answer never reached the client";
    if (!uses.empty()) {
        EXPECT_EQ(finishControl(uses.front()).output, c.useAnswer);
    }
    if (c.usedAgainBeforeTheAnswer) {
        EXPECT_EQ(finishControl(uses.back()).output, "OK\n");
    }
    const Holder expected = c.endsHeld ? Holder::ThisClient : c.heldByAnother ? Holder::Another : Holder::None;
    // What the server shows held by another client may have been freed by
    // the commands (a service's release ends another client's hold).
    ASSERT_TRUE(testbus::pumpUntil([&] {
        const Holder now = serverShows();
        return now == expected || (expected == Holder::Another && now == Holder::None);
    })) << "the server does not show the device as the let-go leaves it";
    waitForTheServersRecords("after the answer");
    if (!c.endsHeld) {
        EXPECT_EQ(heldRecords(), heldBefore) << "a record of the device held by this client reached the client";
        const std::string list = control("LIST").output;
        EXPECT_EQ(list.find("(In-use by you)"), std::string::npos) << list;
    }

    // The device shows free again (another client lets it go, or the server
    // repeats its record, as servers do): nothing that was let go asks for it.
    if (serverShows() != Holder::ThisClient) {
        std::optional<sim::SimulatedServer::Device> free = sim.device(kDevice);
        ASSERT_TRUE(free);
        free->state = 1;
        free->boundUuid = {};
        sim.addDevice(*free);
        waitForTheServersRecords("shown free");
        EXPECT_EQ(sim.countReceived(kUseDevice), usesSent) << "UseDevice sent for a request that was let go";
        // A USE made after the let-go works.
        EXPECT_EQ(control(useCommand()).output, "OK\n");
    }
    const std::string list = control("LIST").output;
    EXPECT_NE(list.find("(In-use by you)"), std::string::npos) << list;
    EXPECT_EQ(control("STOP USING,simhost.65537").output, "OK\n");
    // The driver acts on its messages in order: once it has detached the
    // device, it has acted on every bind answer that came before.
    ASSERT_TRUE(testbus::pumpUntil([&] { return !kernel->detachLines().empty(); }));
    EXPECT_EQ(kernel->attachLines().size(), 1u) << "the device was attached for an answer to a request let go";
}

using Late = sim::SimulatedServer::Late;
using Password = LateAnswerCase::Password;

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlEndToEndLateAnswer,
    ::testing::Values(
        // The user's USE, decided late: the late answer binds the device.
        LateAnswerCase{.name = "StopUsing", .late = Late::Decision, .commands = {"STOP USING,simhost.65537"}},
        // An ordinary client stops asking for the device it waits for, as it
        // does for a queued USE.
        LateAnswerCase{.name = "StopUsingInAnOrdinaryClient",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .client = Client::Ordinary},
        LateAnswerCase{.name = "StopUsingAll", .late = Late::Decision, .commands = {"STOP USING ALL"}},
        LateAnswerCase{.name = "StopUsingAllLocal", .late = Late::Decision, .commands = {"STOP USING ALL LOCAL"}},
        LateAnswerCase{.name = "StopUsingAllLocalInAnOrdinaryClient",
                       .late = Late::Decision,
                       .commands = {"STOP USING ALL LOCAL"},
                       .client = Client::Ordinary},
        // The server bound the device at once and showed it held (the USE
        // answers then), only its BindAck comes late: the let-go releases
        // the device, and the late BindAck attaches nothing.
        LateAnswerCase{.name = "StopUsingOfWhatTheServerBoundAtOnce",
                       .late = Late::Answer,
                       .commands = {"STOP USING,simhost.65537"},
                       .useAnswer = "OK\n"},
        LateAnswerCase{.name = "StopUsingOfWhatTheServerBoundAtOnceInAnOrdinaryClient",
                       .late = Late::Answer,
                       .commands = {"STOP USING,simhost.65537"},
                       .useAnswer = "OK\n",
                       .client = Client::Ordinary},
        LateAnswerCase{.name = "StopUsingAllOfWhatTheServerBoundAtOnce",
                       .late = Late::Answer,
                       .commands = {"STOP USING ALL"},
                       .useAnswer = "OK\n"},
        LateAnswerCase{.name = "StopUsingAllLocalOfWhatTheServerBoundAtOnce",
                       .late = Late::Answer,
                       .commands = {"STOP USING ALL LOCAL"},
                       .useAnswer = "OK\n"},
        // Only requests made before the let-go are let go: a USE made after
        // it, while the late answer is on its way, gets the device.
        LateAnswerCase{.name = "StopUsingThenUseAgainBeforeTheAnswer",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .usedAgainBeforeTheAnswer = true,
                       .endsHeld = true},
        // A switch that never asked for the device leaves the user's USE.
        LateAnswerCase{.name = "AnotherSwitchOnAndOffLeavesTheUsersUse",
                       .late = Late::Decision,
                       .commands = {"AUTO USE ALL", "AUTO USE ALL"},
                       .useAnswer = "OK\n",
                       .endsHeld = true},
        // Auto-use asks as the device appears, and the switch that asked
        // goes off, or every switch is cleared.
        LateAnswerCase{.name = "DeviceSwitchOff",
                       .late = Late::Decision,
                       .commands = {"AUTO USE DEVICE,simhost.65537"},
                       .switchedOn = {&Keys::device},
                       .userAsks = false},
        LateAnswerCase{.name = "PortSwitchOff",
                       .late = Late::Decision,
                       .commands = {"AUTO USE PORT,simhost.65537"},
                       .switchedOn = {&Keys::port},
                       .userAsks = false},
        LateAnswerCase{.name = "HubSwitchOff",
                       .late = Late::Decision,
                       .commands = {"AUTO USE HUB,Simulated Server"},
                       .switchedOn = {&Keys::server},
                       .userAsks = false},
        LateAnswerCase{.name = "AllSwitchOff",
                       .late = Late::Decision,
                       .commands = {"AUTO USE ALL"},
                       .switchedOn = {&Keys::all},
                       .userAsks = false},
        LateAnswerCase{.name = "AllSwitchesCleared",
                       .late = Late::Decision,
                       .commands = {"AUTO USE CLEAR ALL"},
                       .switchedOn = {&Keys::devicePort},
                       .userAsks = false},
        // Still asked for by the switch of every device.
        LateAnswerCase{.name = "DeviceSwitchOffWhileAllStaysOn",
                       .late = Late::Decision,
                       .commands = {"AUTO USE DEVICE,simhost.65537"},
                       .switchedOn = {&Keys::device, &Keys::all},
                       .userAsks = false,
                       .endsHeld = true},
        // The user stops using what auto-use asked for: STOP USING ends the
        // device's auto-use, the commands for many devices leave it on.
        LateAnswerCase{.name = "AutoUsedThenStopUsing",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .switchedOn = {&Keys::device},
                       .userAsks = false,
                       .autoUseAfter = "not-set"},
        LateAnswerCase{.name = "AutoUsedThenStopUsingInAnOrdinaryClient",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .switchedOn = {&Keys::device},
                       .userAsks = false,
                       .client = Client::Ordinary,
                       .autoUseAfter = "not-set"},
        LateAnswerCase{.name = "AutoUsedThenStopUsingAll",
                       .late = Late::Decision,
                       .commands = {"STOP USING ALL"},
                       .switchedOn = {&Keys::device},
                       .userAsks = false,
                       .autoUseAfter = "device"},
        LateAnswerCase{.name = "AutoUsedThenStopUsingAllLocal",
                       .late = Late::Decision,
                       .commands = {"STOP USING ALL LOCAL"},
                       .switchedOn = {&Keys::device},
                       .userAsks = false,
                       .autoUseAfter = "device"},
        // Another client holds the device. A service's STOP USING ends that
        // hold; the answer to the USE comes after it: a -6 (queued) decided
        // while the other held it, or a bind decided once it was free.
        LateAnswerCase{.name = "HeldByAnotherStopUsingThenQueued",
                       .late = Late::Answer,
                       .commands = {"STOP USING,simhost.65537"},
                       .heldByAnother = true},
        LateAnswerCase{.name = "HeldByAnotherStopUsingThenBound",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .heldByAnother = true},
        LateAnswerCase{.name = "HeldByAnotherStopUsingAllThenBound",
                       .late = Late::Decision,
                       .commands = {"STOP USING ALL"},
                       .heldByAnother = true},
        // The other client keeps its hold; the -6 comes after the let-go.
        LateAnswerCase{.name = "HeldByAnotherStopUsingInAnOrdinaryClientThenQueued",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .client = Client::Ordinary,
                       .heldByAnother = true},
        LateAnswerCase{.name = "HeldByAnotherStopUsingAllLocalThenQueued",
                       .late = Late::Answer,
                       .commands = {"STOP USING ALL LOCAL"},
                       .heldByAnother = true},
        LateAnswerCase{.name = "HeldByAnotherUsedWhileItsSwitchIsOnThenSwitchOffThenQueued",
                       .late = Late::Answer,
                       .commands = {"AUTO USE DEVICE,simhost.65537"},
                       .switchedOn = {&Keys::device},
                       .heldByAnother = true},
        // The device asks for a password. The USE gives it, and the let-go
        // comes before the server accepts it (deciding then, or having
        // taken it at once): its acceptance asks for nothing.
        LateAnswerCase{.name = "StopUsingWhileThePasswordGivenWithTheUseIsOnItsWay",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .password = Password::GivenWithUse,
                       .lateAnswerTo = kDevicePassword},
        LateAnswerCase{.name = "StopUsingInAnOrdinaryClientWhileThePasswordGivenWithTheUseIsOnItsWay",
                       .late = Late::Answer,
                       .commands = {"STOP USING,simhost.65537"},
                       .client = Client::Ordinary,
                       .password = Password::GivenWithUse,
                       .lateAnswerTo = kDevicePassword},
        LateAnswerCase{.name = "StopUsingAllWhileThePasswordGivenWithTheUseIsOnItsWay",
                       .late = Late::Decision,
                       .commands = {"STOP USING ALL"},
                       .password = Password::GivenWithUse,
                       .lateAnswerTo = kDevicePassword},
        LateAnswerCase{.name = "StopUsingAllLocalWhileThePasswordGivenWithTheUseIsOnItsWay",
                       .late = Late::Answer,
                       .commands = {"STOP USING ALL LOCAL"},
                       .password = Password::GivenWithUse,
                       .lateAnswerTo = kDevicePassword},
        // A USE with the password made after the let-go gets the device.
        LateAnswerCase{.name = "StopUsingThenUseAgainWithThePasswordBeforeItIsAccepted",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .usedAgainBeforeTheAnswer = true,
                       .endsHeld = true,
                       .password = Password::GivenWithUse,
                       .lateAnswerTo = kDevicePassword},
        // A switch that never asked for the device leaves the user's USE.
        LateAnswerCase{.name = "AnotherSwitchOnAndOffLeavesTheUsersUseWithItsPassword",
                       .late = Late::Decision,
                       .commands = {"AUTO USE ALL", "AUTO USE ALL"},
                       .useAnswer = "OK\n",
                       .endsHeld = true,
                       .password = Password::GivenWithUse,
                       .lateAnswerTo = kDevicePassword},
        // The server asks for the password, and the client sends the saved one.
        LateAnswerCase{.name = "StopUsingWhileTheSavedPasswordIsOnItsWay",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .password = Password::Saved,
                       .lateAnswerTo = kDevicePassword},
        LateAnswerCase{.name = "StopUsingAllWhileTheSavedPasswordIsOnItsWay",
                       .late = Late::Answer,
                       .commands = {"STOP USING ALL"},
                       .password = Password::Saved,
                       .lateAnswerTo = kDevicePassword},
        LateAnswerCase{.name = "StopUsingAllLocalInAnOrdinaryClientWhileTheSavedPasswordIsOnItsWay",
                       .late = Late::Decision,
                       .commands = {"STOP USING ALL LOCAL"},
                       .client = Client::Ordinary,
                       .password = Password::Saved,
                       .lateAnswerTo = kDevicePassword},
        // Auto-use goes on with the saved password, and its switch goes off,
        // or every switch is cleared, or the user stops using the device.
        LateAnswerCase{.name = "DeviceSwitchOffWhileTheSavedPasswordIsOnItsWay",
                       .late = Late::Decision,
                       .commands = {"AUTO USE DEVICE,simhost.65537"},
                       .switchedOn = {&Keys::device},
                       .userAsks = false,
                       .password = Password::Saved,
                       .lateAnswerTo = kDevicePassword},
        LateAnswerCase{.name = "AllSwitchesClearedWhileTheSavedPasswordIsOnItsWay",
                       .late = Late::Answer,
                       .commands = {"AUTO USE CLEAR ALL"},
                       .switchedOn = {&Keys::server},
                       .userAsks = false,
                       .password = Password::Saved,
                       .lateAnswerTo = kDevicePassword},
        LateAnswerCase{.name = "AutoUsedThenStopUsingWhileTheSavedPasswordIsOnItsWay",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .switchedOn = {&Keys::port},
                       .userAsks = false,
                       .autoUseAfter = "not-set",
                       .password = Password::Saved,
                       .lateAnswerTo = kDevicePassword},
        // The server has accepted the password; the UseDevice it brought waits.
        LateAnswerCase{.name = "StopUsingWhileTheUseAfterThePasswordIsOnItsWay",
                       .late = Late::Decision,
                       .commands = {"STOP USING,simhost.65537"},
                       .password = Password::GivenWithUse},
        LateAnswerCase{.name = "DeviceSwitchOffWhileTheUseAfterTheSavedPasswordIsOnItsWay",
                       .late = Late::Answer,
                       .commands = {"AUTO USE DEVICE,simhost.65537"},
                       .switchedOn = {&Keys::device},
                       .userAsks = false,
                       .password = Password::Saved}),
    [](const ::testing::TestParamInfo<LateAnswerCase>& info) { return std::string(info.param.name); });

// --- One record of this client's use of each device ----------------------------

// What the let-go tests below assert once a device is let go: the server
// shows it free, the driver has detached every attachment of it (no port of
// the virtual host controller stays in use), and LIST does not show it this
// client's. The driver acts on the server's messages in order, so once it
// has detached the device it has acted on every bind answer before.
#define EXPECT_LET_GO_AND_DETACHED(attaches)                                                                     \
    do {                                                                                                        \
        ASSERT_TRUE(testbus::pumpUntil([&] {                                                                    \
            const std::optional<sim::SimulatedServer::Device> d = sim.device(kDevice);                          \
            return d && !(d->state & 2) && kernel->detachLines().size() == kernel->attachLines().size() &&      \
                   kernel->portsInUse() == 0;                                                                   \
        })) << "the device stays held or attached: attach lines " << kernel->attachLines().size()              \
            << ", detach lines " << kernel->detachLines().size() << ", ports in use " << kernel->portsInUse();  \
        EXPECT_EQ(kernel->attachLines().size(), std::size_t(attaches));                                        \
        const std::string afterList = control("LIST").output;                                                   \
        EXPECT_EQ(afterList.find("(In-use by you)"), std::string::npos) << afterList;                            \
    } while (false)

// The server's answer to a USE is late (it binds at once and only its
// BindAck waits, or it decides late), and the device is asked for again
// meanwhile: by a second USE, or by the window (a double-click and the
// menu's "Use this device" both post UseDeviceRequest). The second request
// joins the first: one UseDevice goes out, every caller gets the one answer,
// and the device is attached once. Its let-go detaches it and leaves no port
// of the virtual host controller in use.
struct SecondRequestCase {
    const char* name;
    sim::SimulatedServer::Late late;
    bool fromTheWindow;
};

void PrintTo(const SecondRequestCase& c, std::ostream* out) { *out << c.name; }

class ControlEndToEndSecondRequest : public ControlEndToEnd,
                                     public ::testing::WithParamInterface<SecondRequestCase> {};

TEST_P(ControlEndToEndSecondRequest, JoinsTheFirstAndTheDeviceIsAttachedOnce) {
    const SecondRequestCase& c = GetParam();
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.servers().device(connectionId(), kDevice).has_value(); },
                                   std::chrono::seconds(20)));
    sim.holdAnswers(kUseDevice, c.late);
    const Caller first = startControl("USE,simhost.65537");
    ASSERT_TRUE(testbus::loopUntil([&] { return sim.heldAnswers(kUseDevice) == 1; }, std::chrono::seconds(30)));

    testbus::LogCapture log;
    std::optional<Caller> second;
    if (c.fromTheWindow)
        bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(kDevice, connectionId()));
    else
        second = startControl("USE,simhost.65537");
    // The client took the second request in: it joined the first, or (as it
    // must not) went to the server as a request of its own.
    ASSERT_TRUE(testbus::pumpUntil([&] {
        wxLog::FlushActive();
        return log.contains("Device 65537 on connection " + std::to_string(connectionId()) + " is asked for again") ||
               sim.countReceived(kUseDevice) > 1;
    })) << "the second request never reached the client";
    EXPECT_EQ(sim.countReceived(kUseDevice), 1u) << "the second request went to the server";

    EXPECT_EQ(sim.releaseAnswers(kUseDevice), 1u);
    EXPECT_EQ(finishControl(first).output, "OK\n");
    if (second) {
        EXPECT_EQ(finishControl(*second).output, "OK\n");
    }
    ASSERT_TRUE(testbus::pumpUntil([&] { return kernel->portsInUse() == 1; }));
    const std::string list = control("LIST").output;
    EXPECT_NE(list.find("(In-use by you)"), std::string::npos) << list;
    EXPECT_EQ(sim.countReceived(kUseDevice), 1u) << "the second request went to the server";

    EXPECT_EQ(control("STOP USING,simhost.65537").output, "OK\n");
    EXPECT_LET_GO_AND_DETACHED(1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlEndToEndSecondRequest,
                         ::testing::Values(SecondRequestCase{"SecondUseWhileTheBindAckIsLate", Late::Answer, false},
                                           SecondRequestCase{"SecondUseWhileTheServerDecidesLate", Late::Decision,
                                                             false},
                                           SecondRequestCase{"TheWindowAsksWhileTheBindAckIsLate", Late::Answer, true},
                                           SecondRequestCase{"TheWindowAsksWhileTheServerDecidesLate", Late::Decision,
                                                             true}),
                         [](const ::testing::TestParamInfo<SecondRequestCase>& info) {
                             return std::string(info.param.name);
                         });

// The server answers the request to use the device at once, and sends its
// record of the device held by this client only later: every let-go made
// between the two covers the hold the answer made, whether or not the record
// has come. The user's STOP USING (in a service and in an ordinary client),
// STOP USING ALL and STOP USING ALL LOCAL release the device; a switch turned
// off releases what auto-use alone asked for. A switch turned off once the
// record has shown the device held leaves it held, as it leaves any hold.
struct RecordLateCase {
    const char* name;
    std::vector<WaitingRetryCase::Step> commands;
    // The auto-use switches on from the start: auto-use asks for the device
    // as it appears; otherwise the user's USE does.
    std::vector<settings::AutoUseKey settings::AutoUseKeys::*> switchedOn = {};
    Client client = Client::Service;
    // The record comes before the commands.
    bool recordFirst = false;
    bool endsHeld = false;
};

void PrintTo(const RecordLateCase& c, std::ostream* out) { *out << c.name; }

class ControlEndToEndRecordLate : public ControlEndToEnd, public ::testing::WithParamInterface<RecordLateCase> {
protected:
    void SetUp() override {
        ControlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        const settings::AutoUseKeys keys(app.getServerKey(sim.options().name, sim.options().serial, ""),
                                         model.idProduct, model.idVendor, kDevice);
        for (const auto key : GetParam().switchedOn) settings::write(&app, keys.*key, "1");
        sim.holdRecords();
    }
    bool runsAsService() const override { return GetParam().client == Client::Service; }
};

TEST_P(ControlEndToEndRecordLate, ALetGoBeforeTheRecordOfTheHoldReleasesIt) {
    const RecordLateCase& c = GetParam();
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.servers().device(connectionId(), kDevice).has_value(); },
                                   std::chrono::seconds(20)));
    std::optional<Caller> use;
    if (c.switchedOn.empty()) use = startControl("USE,simhost.65537");
    // Bound and attached; the server's record of it waits.
    ASSERT_TRUE(testbus::pumpUntil([&] { return kernel->portsInUse() == 1; }));
    ASSERT_TRUE(testbus::loopUntil([&] { return sim.heldRecords() == 1; }));
    const std::optional<DeviceEvent> record = app.servers().device(connectionId(), kDevice);
    ASSERT_TRUE(record && !record->isInUse()) << "the record of the hold came";

    // What the client shows comes from its own record of the hold.
    const std::string list = control("LIST").output;
    EXPECT_NE(list.find("(In-use by you)"), std::string::npos) << list;
    if (c.recordFirst) {
        sim.releaseRecords();
        ASSERT_TRUE(testbus::pumpUntil([&] {
            const std::optional<DeviceEvent> d = app.servers().device(connectionId(), kDevice);
            return d && d->isInUse() && d->isHeldByThisClient();
        }));
        sim.holdRecords();
    }

    for (const WaitingRetryCase::Step& step : c.commands) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(control(step.command).output, step.answer);
    }
    sim.releaseRecords();
    if (use) {
        EXPECT_EQ(finishControl(*use).output, "OK\n");
    }
    if (c.endsHeld) {
        waitForTheServersRecords("after the commands");
        EXPECT_EQ(sim.countReceived(kStopUsingDevice), 0u);
        EXPECT_EQ(kernel->portsInUse(), 1);
        return;
    }
    EXPECT_LET_GO_AND_DETACHED(1);
    EXPECT_GE(sim.countReceived(kStopUsingDevice), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlEndToEndRecordLate,
    ::testing::Values(
        RecordLateCase{.name = "StopUsing", .commands = {"STOP USING,simhost.65537"}},
        RecordLateCase{
            .name = "StopUsingInAnOrdinaryClient", .commands = {"STOP USING,simhost.65537"}, .client = Client::Ordinary},
        RecordLateCase{.name = "StopUsingAll", .commands = {"STOP USING ALL"}},
        RecordLateCase{.name = "StopUsingAllLocal", .commands = {"STOP USING ALL LOCAL"}},
        RecordLateCase{
            .name = "StopUsingAllLocalInAnOrdinaryClient", .commands = {"STOP USING ALL LOCAL"}, .client = Client::Ordinary},
        RecordLateCase{
            .name = "PortSwitchOff", .commands = {"AUTO USE PORT,simhost.65537"}, .switchedOn = {&Keys::port}},
        RecordLateCase{
            .name = "HubSwitchOff", .commands = {"AUTO USE HUB,Simulated Server"}, .switchedOn = {&Keys::server}},
        RecordLateCase{
            .name = "AllSwitchesCleared", .commands = {"AUTO USE CLEAR ALL"}, .switchedOn = {&Keys::devicePort}},
        RecordLateCase{
            .name = "AutoUsedThenStopUsingAllLocal", .commands = {"STOP USING ALL LOCAL"}, .switchedOn = {&Keys::device}},
        // The user's own USE is not auto-use's to let go.
        RecordLateCase{.name = "AnotherSwitchOnAndOffLeavesTheUsersHold",
                       .commands = {"AUTO USE ALL", "AUTO USE ALL"},
                       .endsHeld = true},
        RecordLateCase{.name = "PortSwitchOffOnceTheRecordCameLeavesTheHold",
                       .commands = {"AUTO USE PORT,simhost.65537"},
                       .switchedOn = {&Keys::port},
                       .recordFirst = true,
                       .endsHeld = true}),
    [](const ::testing::TestParamInfo<RecordLateCase>& info) { return std::string(info.param.name); });

// Each answer completes the command that asked for its request, never
// another's: auto-use's request is on its way when the user's STOP USING
// lets it go, and a USE made after that asks anew. The late answer to
// auto-use's request (which the let-go covers) answers no USE; the USE gets
// its own request's answer and the device.
TEST_F(ControlEndToEnd, AnAnswerCompletesOnlyTheCommandOfItsRequest) {
    const settings::AutoUseKeys keys(app.getServerKey(sim.options().name, sim.options().serial, ""),
                                     model.idProduct, model.idVendor, kDevice);
    sim.holdAnswers(kUseDevice, Late::Decision);
    settings::write(&app, keys.port, "1");
    // Auto-use asks as the device appears.
    ASSERT_TRUE(testbus::loopUntil([&] { return sim.heldAnswers(kUseDevice) == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(control("STOP USING,simhost.65537").output, "OK\n");
    const Caller use = startControl("USE,simhost.65537");
    ASSERT_TRUE(testbus::loopUntil([&] { return sim.heldAnswers(kUseDevice) == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(sim.releaseAnswers(kUseDevice), 2u);
    EXPECT_EQ(finishControl(use).output, "OK\n");
    ASSERT_TRUE(testbus::pumpUntil([&] {
        const std::optional<sim::SimulatedServer::Device> d = sim.device(kDevice);
        return d && (d->state & 2) && kernel->portsInUse() == 1;
    }));
    waitForTheServersRecords("after the answers");
    EXPECT_EQ(kernel->attachLines().size(), 1u);
    EXPECT_NE(control("LIST").output.find("(In-use by you)"), std::string::npos);
}

// A USE whose wait runs out ("FAILED: API Timeout N sec") leaves nothing held
// for it: the request it asked for is let go, so its late answer binds
// nothing (a bind is released at once and never attached) and a use the
// server queued for it is dropped. A USE made after it gets the device and
// its own answer.
class ControlEndToEndShortWait : public ControlEndToEnd {
protected:
    std::chrono::seconds answerLimit() const override { return std::chrono::seconds(1); }

    // The control command gave up, and the client has let its request go.
    void waitForTheGiveUp(testbus::LogCapture& log) {
        ASSERT_TRUE(testbus::pumpUntil([&] {
            wxLog::FlushActive();
            return log.contains("the control command that asked for it gave up");
        })) << "the USE that gave up let nothing go";
    }
};

TEST_F(ControlEndToEndShortWait, AUseThatGaveUpLeavesNothingHeld) {
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.servers().device(connectionId(), kDevice).has_value(); },
                                   std::chrono::seconds(20)));
    sim.holdAnswers(kUseDevice, Late::Decision);
    testbus::LogCapture log;
    EXPECT_EQ(control("USE,simhost.65537").output, "FAILED: API Timeout 1 sec\n");
    waitForTheGiveUp(log);
    EXPECT_EQ(sim.releaseAnswers(kUseDevice), 1u);
    EXPECT_LET_GO_AND_DETACHED(0);

    // Asked for again, given up again, then let go and asked for anew: the
    // last USE gets its own answer, not the one of a request given up.
    sim.holdAnswers(kUseDevice, Late::Decision);
    EXPECT_EQ(control("USE,simhost.65537").output, "FAILED: API Timeout 1 sec\n");
    EXPECT_EQ(control("STOP USING,simhost.65537").output, "OK\n");
    const Caller use = startControl("USE,simhost.65537");
    ASSERT_TRUE(testbus::loopUntil([&] { return sim.heldAnswers(kUseDevice) == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(sim.releaseAnswers(kUseDevice), 2u);
    EXPECT_EQ(finishControl(use).output, "OK\n");
    ASSERT_TRUE(testbus::pumpUntil([&] { return kernel->portsInUse() == 1; }));
    EXPECT_EQ(control("STOP USING,simhost.65537").output, "OK\n");
    EXPECT_LET_GO_AND_DETACHED(1);
}

TEST_F(ControlEndToEndShortWait, AUseQueuedByTheServerThatGaveUpIsNotTakenLater) {
    std::optional<sim::SimulatedServer::Device> held = sim.device(kDevice);
    ASSERT_TRUE(held);
    held->state = 3;
    held->boundUuid = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    held->queuesWhileHeld = true;
    sim.addDevice(*held);
    ASSERT_TRUE(testbus::pumpUntil([&] {
        const std::optional<DeviceEvent> d = app.servers().device(connectionId(), kDevice);
        return d && d->isInUse();
    }, std::chrono::seconds(20)));
    testbus::LogCapture log;
    EXPECT_EQ(control("USE,simhost.65537").output, "FAILED: API Timeout 1 sec\n");
    waitForTheGiveUp(log);
    EXPECT_EQ(sim.countReceived(kUseDevice), 1u);
    // The other client lets it go: the request that gave up does not take it.
    held->state = 1;
    held->boundUuid = {};
    sim.addDevice(*held);
    waitForTheServersRecords("shown free");
    EXPECT_EQ(sim.countReceived(kUseDevice), 1u) << "the queued use of a command that gave up was asked for again";
    EXPECT_TRUE(kernel->attachLines().empty());
}

// `orvclient -t` waiting for a client that takes the request and does not
// answer (busy, or stuck) ends at once on SIGTERM or SIGINT, as a caller such
// as `timeout` expects, with the signal as its status.
TEST(ControlOptionTest, EndsAtOnceOnSigtermOrSigintWhileTheClientIsBusy) {
    TempDir dir{"orv-control-busy"};
    const std::string root = dir.file("root");
    programrun::layOutVhciSysfs(root);
    const IPCPathsRecord paths = ipcpaths::underRoot(IPCPathsRecord(), root);
    ASSERT_EQ(::mkdir(paths.socketDirectory.c_str(), 0755), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths.socketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        const pid_t caller = programrun::startProgram({ORVCLIENT_BINARY, "-t", "VERSION"}, root);
        ASSERT_GT(caller, 0);
        // The whole request has arrived: the caller now waits for the reply.
        const int taken = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(taken, 0);
        std::string request;
        char chunk[64];
        ssize_t n = 0;
        while (request.find('\x04') == std::string::npos && (n = ::recv(taken, chunk, sizeof chunk, 0)) > 0)
            request.append(chunk, static_cast<size_t>(n));
        EXPECT_EQ(request, "VERSION\x04");

        ASSERT_EQ(::kill(caller, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(caller, &status, 0), caller);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "ended by itself with status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            << ", not by the signal";
        ::close(taken);
    }
    ::close(listening);
}

}  // namespace
