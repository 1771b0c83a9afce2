// The service front end over the program itself running as a daemon, with a
// manual server list naming a simulated USB server: the server and its
// device appear in the window, the device is used and released through the
// forwarders, and it vanishes when the server stops.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "FrontEndFixture.h"
#include "GUIController.h"
#include "IPCClient.h"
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

// Stands where a program under `root` looks for the client's control socket
// and passes every request on to the client's real socket, keeping what was
// asked and answered.
class RecordingRelay {
public:
    RecordingRelay(const std::string& root, std::string target) : target(std::move(target)) {
        const std::string path = ipcpaths::underRoot(IPCPathsRecord(), root).socketPath();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
            return;
        ::chmod(path.c_str(), 0666);
        acceptor = std::thread([this] { serve(); });
    }
    ~RecordingRelay() {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        if (acceptor.joinable()) acceptor.join();
        ::close(listener);
    }
    // The requests so far with their replies.
    std::vector<std::pair<std::string, std::string>> exchanges() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }

private:
    void serve() {
        while (!stopping) {
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return;
            std::string request;
            char c = 0;
            while (::read(peer, &c, 1) == 1 && c != 0x04) request += c;
            if (const Result<wxString> reply = sendIPCRequestTo(target, wxString::FromUTF8(request))) {
                const std::string text = reply->utf8_string();
                (void)!::write(peer, text.data(), text.size());
                std::lock_guard<std::mutex> lock(mutex);
                log.emplace_back(request, text);
            }
            ::close(peer);
        }
    }

    std::string target;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> log;
};

TEST_F(ServiceDaemonTest, DocumentedCommandOpensTheWindowOverTheDaemon) {
    display::WindowManager wm;
    ASSERT_TRUE(wm.running());
    const std::string frontEndRoot = dir.file("front-end");
    RecordingRelay relay(frontEndRoot, ipcpaths::underRoot(IPCPathsRecord(), root).socketPath());
    const std::string errors = dir.file("front-end-stderr.txt");
    const pid_t frontEnd = programrun::startProgram({ORVCLIENT_BINARY, "--service-gui"}, frontEndRoot, "", errors);
    ASSERT_GT(frontEnd, 0);

    // Two state answers that name the device: the window has had the first.
    auto statesWithDevice = [&] {
        int count = 0;
        for (const auto& [request, reply] : relay.exchanges())
            if (request == "GET CLIENT STATE" && reply.find("Front End Device") != std::string::npos) ++count;
        return count;
    };
    ASSERT_TRUE(display::yieldUntil([&] { return statesWithDevice() >= 2; }, std::chrono::seconds(20)))
        << readAll(errors) << readAll(log);
    const auto exchanges = relay.exchanges();
    ASSERT_GE(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].first, "IS SERVICE");
    EXPECT_EQ(exchanges[0].second, "TRUE");
    EXPECT_EQ(exchanges[1].first, "VERSION");
    // The window's settings are the service's: its size went there.
    EXPECT_TRUE(display::yieldUntil([&] {
        const Result<wxString> reply = sendIPCRequestTo(ipcpaths::underRoot(IPCPathsRecord(), root).socketPath(),
                                                        "CONFIG_READ_INT,/General/MainFrameWidth,0");
        return reply && *reply != "0";
    }));
    const std::string shot = display::saveScreenshot(nullptr, "service-front-end");
    EXPECT_FALSE(shot.empty());
    std::printf("the service front end over the daemon: %s\n", shot.c_str());

    ::kill(frontEnd, SIGTERM);
    programrun::waitForProgram(frontEnd);
    EXPECT_EQ(readAll(errors).find("CRITICAL"), std::string::npos) << readAll(errors);
    EXPECT_EQ(::kill(daemon, 0), 0) << "the service goes on";
}

}  // namespace
