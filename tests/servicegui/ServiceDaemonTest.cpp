// The service front end over the program itself running as a daemon, with a
// manual server list naming a simulated USB server: the server and its
// device appear in the window, the device is used and released through the
// forwarders, and it vanishes when the server stops.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "FrontEndFixture.h"
#include "GUIController.h"
#include "IPCPaths.h"
#include "OrvTreeCtrl.h"
#include "Payloads.h"
#include "ProgramRun.h"
#include "SimulatedServer.h"
#include "TempDir.h"

namespace {

constexpr uint32_t kDevice = 0x10001;
constexpr uint8_t kUseDevice = 25;
constexpr uint8_t kStopUsingDevice = 35;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The labels of every node below `item`, depth first.
void collectLabels(OrvTreeCtrl& tree, const wxTreeItemId& item, std::vector<wxString>* out) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie)) {
        out->push_back(tree.GetItemText(child));
        collectLabels(tree, child, out);
    }
}

class ServiceDaemonTest : public FrontEndTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon's pid file goes to /var/run, which needs root";
        sim::SimulatedServer::Device device = sim::SimulatedServer::Device::make(kDevice, 0x1209, 0x0001);
        device.product = "Front End Device";
        sim.addDevice(device);
        ASSERT_TRUE(sim.start());

        root = dir.file("root");
        programrun::layOutVhciSysfs(root);
        std::ofstream(dir.file("orvui.ini")) << "[General]\nAutoFind=0\nAutoRefreshLookupPeriod=3600\n"
                                             << "[Settings]\nManualHubs=127.0.0.1:" << sim.port() << "\n";
        name = "orvclient-frontend-" + std::to_string(::getpid());
        const std::string program = dir.file(name);
        ASSERT_EQ(::symlink(ORVCLIENT_BINARY, program.c_str()), 0);
        log = dir.file("client.log");
        ASSERT_EQ(programrun::runAndWait({program, "-n", "-e", "-l", log, "-c", dir.file("orvui.ini")}, root), 0)
            << readAll(log);
        const std::string pidText = readAll("/var/run/" + name + ".pid");
        ASSERT_FALSE(pidText.empty());
        daemon = static_cast<pid_t>(std::stol(pidText));
    }

    void TearDown() override {
        FrontEndTest::TearDown();
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            int status = 0;
            ::waitpid(daemon, &status, 0);
        }
        sim.stop();
    }

    std::vector<wxString> treeLabels() {
        std::vector<wxString> labels;
        if (GUIController* window = frontEnd->window()) {
            OrvTreeCtrl& tree = *window->treeCtrl();
            collectLabels(tree, tree.GetRootItem(), &labels);
        }
        return labels;
    }
    bool treeShows(const wxString& label) {
        const auto labels = treeLabels();
        return std::any_of(labels.begin(), labels.end(), [&](const wxString& l) { return l.Contains(label); });
    }

    TempDir dir{"orv-frontend"};
    sim::SimulatedServer sim;
    programrun::Subreaper reaper;
    std::string root, name, log;
    pid_t daemon = -1;
};

TEST_F(ServiceDaemonTest, WindowFollowsTheServiceAndDrivesItsDevice) {
    frontEnd = std::make_unique<ObservedFrontEnd>(ipcpaths::underRoot(IPCPathsRecord(), root).socketPath());
    ASSERT_TRUE(frontEnd->startUp()) << (frontEnd->messages.empty() ? "" : frontEnd->messages[0].first);
    ASSERT_NE(frontEnd->window(), nullptr);
    EXPECT_EQ(frontEnd->windowLogTarget(), wxString(log));

    // The server, then its device, as the service reports them.
    ASSERT_TRUE(display::yieldUntil([&] { return treeShows("Front End Device"); }, std::chrono::seconds(20)))
        << readAll(log);
    EXPECT_TRUE(frontEnd->window()->findConnectionItem(1).IsOk());

    // Used and released through the forwarders, as the device menu does it.
    bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(kDevice, 1));
    ASSERT_TRUE(display::yieldUntil([&] { return sim.countReceived(kUseDevice) > 0; }, std::chrono::seconds(10)))
        << readAll(log);
    // (The daemon's driver has no kernel side here: the stand-in controller
    // frees the port at once, so the in-use state is too short to assert.)
    bus::post<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(kDevice, 1));
    ASSERT_TRUE(display::yieldUntil([&] { return sim.countReceived(kStopUsingDevice) > 0; },
                                    std::chrono::seconds(10)))
        << readAll(log);
    EXPECT_EQ(sim.receivedOfType(kUseDevice).at(0).address(), kDevice);
    EXPECT_EQ(sim.receivedOfType(kStopUsingDevice).at(0).address(), kDevice);

    // The server goes: the service loses it, and so does the window.
    sim.stop();
    EXPECT_TRUE(display::yieldUntil([&] { return !treeShows("Front End Device"); }, std::chrono::seconds(20)))
        << readAll(log);
    EXPECT_TRUE(frontEnd->messages.empty());

    // The front end ends; the service goes on.
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    display::yieldUntil([&] { return frontEnd->exitStatus.has_value(); });
    EXPECT_EQ(frontEnd->exitStatus, 0);
    EXPECT_EQ(::kill(daemon, 0), 0);
}

}  // namespace
