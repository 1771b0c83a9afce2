// The whole client as a user runs it, against a real kernel's vhci_hcd: the
// simulated USB server runs as its own process (a serial port that echoes and
// a keyboard), the daemon `orvclient -n` reaches it through its manual server
// list, and `orvclient -t` commands drive it. The kernel is the judge: its
// own drivers bind the devices, the tty echoes, key presses reach evdev.
//
// It attaches devices to the machine it runs on, so it only runs when asked
// to: scripts/kernel-e2e.sh boots Debian's kernel under qemu and runs it there
// with ORV_REAL_VHCI=1. Anywhere else it skips. Each case prints a line
// "RESULT: <case> PASS|FAIL", which the script reads from the guest's console.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "GuestSystem.h"
#include "VideoCheck.h"

namespace {

using namespace std::chrono_literals;

using guest::allPortsFree;
using guest::exists;
using guest::firstLine;
using guest::readFile;
using guest::usbDevicePresent;
using guest::waitExit;
using guest::waitUntil;

// The evdev node of the input device with this name.
std::optional<std::string> eventNodeOf(const std::string& name) {
    DIR* d = ::opendir("/sys/class/input");
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry.rfind("event", 0) == 0 && firstLine("/sys/class/input/" + entry + "/device/name").find(name) != std::string::npos)
            found = "/dev/input/" + entry;
    }
    ::closedir(d);
    return found;
}

// Bytes from a raw tty until `want` bytes came or the limit (stretched like
// every wait of the guest) passed.
std::string readTty(int fd, size_t want, std::chrono::milliseconds limit = 30s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit * guest::timeScale();
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0 || !(p.revents & POLLIN)) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

int openRawTty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

using guest::Reply;

class WholeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORV_REAL_VHCI")) GTEST_SKIP() << "attaches devices to this machine's kernel; see scripts/kernel-e2e.sh";
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(allPortsFree()) << readFile("/sys/devices/platform/vhci_hcd.0/status");
        startServer();
        std::ofstream(dir.file("orvui.ini")) << "[Settings]\nManualHubs=127.0.0.1:" << serverPort << "\n";
        ASSERT_EQ(programrun::runAndWait({ORVCLIENT_BINARY, "-n", "-e", "-l", log(), "-c", dir.file("orvui.ini")}, ""), 0)
            << readFile(log());
        daemon = pid_t(std::atol(readFile("/var/run/orvclient.pid").c_str()));
        ASSERT_GT(daemon, 0);
        // The manual list is offered a second after start.
        ASSERT_TRUE(waitUntil([&] { return control("LIST").text.find("simhost.102") != std::string::npos; }))
            << control("LIST").text << readFile(log());
    }

    void TearDown() override {
        if (!std::getenv("ORV_REAL_VHCI")) return;
        if (daemon > 0 && ::kill(daemon, 0) == 0) {
            ::kill(daemon, SIGTERM);
            waitExit(daemon, 30s);
        }
        guest::endChild(simServer.pid);
        if (HasFailure()) std::printf("--- client log\n%s--- server trace\n%s", readFile(log()).c_str(), readFile(trace()).c_str());
        // The next case starts from free ports, or says why not.
        EXPECT_TRUE(waitUntil(allPortsFree, 15s)) << readFile("/sys/devices/platform/vhci_hcd.0/status");
    }

    void startServer() {
        ASSERT_TRUE(simServer.start(dir, trace())) << "the simulated server did not start";
        serverPort = simServer.port;
    }

    Reply control(const std::string& command) { return guest::control(dir, command); }

    // USE and STOP USING through the control channel: "OK" once the server has answered.
    void use(uint32_t address) { deviceCommand("USE", address); }
    void stopUsing(uint32_t address) { deviceCommand("STOP USING", address); }
    void deviceCommand(const std::string& command, uint32_t address) { guest::deviceCommand(dir, command, address); }

    void echoes(int fd, const std::string& text) {
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size())) << std::strerror(errno);
        EXPECT_EQ(readTty(fd, text.size()), text);
    }

    std::string log() const { return dir.file("client.log"); }
    std::string trace() const { return dir.file("server.trace"); }

    TempDir dir{"orv-whole"};
    programrun::Subreaper reaper;
    guest::SimServer simServer;
    pid_t daemon = -1;
    int serverPort = 0;
};

TEST_F(WholeClientTest, SerialPortEnumeratesAndEchoes) {
    use(101);
    ASSERT_TRUE(waitUntil([] { return exists("/dev/ttyACM0"); })) << "the kernel never bound cdc_acm";
    EXPECT_TRUE(usbDevicePresent("Sim Serial"));
    EXPECT_FALSE(allPortsFree());
    const int fd = openRawTty("/dev/ttyACM0");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    echoes(fd, "hello-vhci\n");
    // More than one bulk packet each way.
    std::string big;
    for (int i = 0; i < 3000; ++i) big.push_back(char('A' + i % 26));
    echoes(fd, big);
    ::close(fd);

    const Reply list = control("LIST");
    EXPECT_NE(list.text.find("Sim Serial (simhost.101) (In-use by you)"), std::string::npos) << list.text;
    const Reply state = control("GET CLIENT STATE");
    EXPECT_EQ(state.status, 0);
    EXPECT_NE(state.text.find("comPortName=\"/dev/ttyACM0\""), std::string::npos) << state.text;
}

TEST_F(WholeClientTest, KeyboardReportsReachEvdev) {
    use(102);
    std::optional<std::string> node;
    ASSERT_TRUE(waitUntil([&] { return (node = eventNodeOf("Sim Keyboard")).has_value() && exists(*node); }))
        << "no input device for the keyboard";
    const int fd = ::open(node->c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << *node << ": " << std::strerror(errno);
    ASSERT_EQ(::kill(simServer.pid, SIGUSR1), 0);  // the keyboard types "a"
    bool pressed = false, released = false;
    // As long as any other wait of the guest: under TCG on a busy host the
    // report can take many seconds to come through.
    const auto deadline = std::chrono::steady_clock::now() + 30s * guest::timeScale();
    while (!released && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        input_event ev{};
        if (::read(fd, &ev, sizeof ev) != ssize_t(sizeof ev)) break;
        if (ev.type == EV_KEY && ev.code == KEY_A) (ev.value == 1 ? pressed : released) = true;
    }
    ::close(fd);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(released);
}

// Closing the tty cancels every read the kernel had waiting at the device;
// the close returns only once each unlink has been answered.
TEST_F(WholeClientTest, ClosingTheTtyUnlinksAndTheDeviceGoesOn) {
    use(101);
    ASSERT_TRUE(waitUntil([] { return exists("/dev/ttyACM0"); }));
    for (int round = 0; round < 2; ++round) {
        const int fd = openRawTty("/dev/ttyACM0");
        ASSERT_GE(fd, 0) << std::strerror(errno);
        echoes(fd, "round-" + std::to_string(round) + "\n");
        auto closed = std::async(std::launch::async, [fd] { return ::close(fd); });
        ASSERT_EQ(closed.wait_for(30s * guest::timeScale()), std::future_status::ready)
            << "close() hangs: unlinks unanswered";
        EXPECT_EQ(closed.get(), 0);
    }
    // The kernel keeps many reads waiting on the open tty; each came back as an unlink.
    std::ifstream in(trace());
    size_t unlinked = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("unlink 101 ", 0) == 0 && line.find(" waiting") != std::string::npos) ++unlinked;
    EXPECT_GE(unlinked, 2u * 2) << readFile(trace());
}

TEST_F(WholeClientTest, StopUsingDetachesAndFreesThePort) {
    use(101);
    ASSERT_TRUE(waitUntil([] { return exists("/dev/ttyACM0"); }));
    stopUsing(101);
    EXPECT_TRUE(waitUntil([] { return !exists("/dev/ttyACM0") && !usbDevicePresent("Sim Serial"); }));
    EXPECT_TRUE(waitUntil(allPortsFree)) << readFile("/sys/devices/platform/vhci_hcd.0/status");
    const Reply list = control("LIST");
    EXPECT_EQ(list.text.find("In-use"), std::string::npos) << list.text;
    EXPECT_NE(list.text.find("Sim Serial (simhost.101)"), std::string::npos) << list.text;
}

// The server's answer to a USE is late (it binds the device at once and
// reports it held; only its BindAck waits), and the device is asked for
// again meanwhile: the second request joins the first, so the kernel gets the
// device on one port, and its release leaves every port free (attached twice,
// one port would stay attached to a device the server has let go).
TEST_F(WholeClientTest, ADeviceAskedForTwiceWhileItsAnswerIsLateIsAttachedOnce) {
    const auto traced = [&](const std::string& line) {
        return waitUntil([&] { return readFile(trace()).find(line) != std::string::npos; });
    };
    ASSERT_EQ(::kill(simServer.pid, SIGUSR2), 0);
    ASSERT_TRUE(traced("use answers held")) << readFile(trace());
    use(101);
    use(101);
    ASSERT_EQ(::kill(simServer.pid, SIGUSR2), 0);
    ASSERT_TRUE(traced("use answers released")) << readFile(trace());
    ASSERT_TRUE(waitUntil([] { return exists("/dev/ttyACM0"); })) << "the kernel never bound cdc_acm";
    EXPECT_EQ(guest::countPorts().used, 1) << readFile("/sys/devices/platform/vhci_hcd.0/status");
    stopUsing(101);
    EXPECT_TRUE(waitUntil(allPortsFree)) << readFile("/sys/devices/platform/vhci_hcd.0/status");
    EXPECT_FALSE(usbDevicePresent("Sim Serial"));
}

TEST_F(WholeClientTest, ServerVanishingMidTransferDetachesWithoutHangingTheClient) {
    use(101);
    ASSERT_TRUE(waitUntil([] { return exists("/dev/ttyACM0"); }));
    const int fd = openRawTty("/dev/ttyACM0");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    echoes(fd, "before\n");
    // The open tty keeps reads waiting at the device when it goes.
    ::kill(simServer.pid, SIGKILL);
    EXPECT_EQ(waitExit(simServer.pid, 10s), 128 + SIGKILL);
    simServer.pid = -1;
    EXPECT_TRUE(waitUntil([] { return !usbDevicePresent("Sim Serial"); })) << "still attached";
    EXPECT_TRUE(waitUntil(allPortsFree)) << readFile("/sys/devices/platform/vhci_hcd.0/status");
    ::close(fd);
    // The daemon still answers, and no longer lists the server.
    const Reply version = control("VERSION");
    EXPECT_EQ(version.status, 0) << version.text;
    EXPECT_TRUE(waitUntil([&] { return control("LIST").text.find("simhost") == std::string::npos; }))
        << control("LIST").text;
    EXPECT_EQ(::kill(daemon, 0), 0);
}

TEST_F(WholeClientTest, SigtermWithADeviceAttachedEndsInOrderWithThePortFree) {
    use(101);
    ASSERT_TRUE(waitUntil([] { return exists("/dev/ttyACM0"); }));
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    EXPECT_EQ(waitExit(daemon, 30s), 0) << readFile(log());
    daemon = -1;
    EXPECT_FALSE(exists("/var/run/orvclient.pid"));
    EXPECT_TRUE(waitUntil(allPortsFree)) << readFile("/sys/devices/platform/vhci_hcd.0/status");
    EXPECT_FALSE(usbDevicePresent("Sim Serial"));
}

// The camera: the kernel's uvcvideo makes a capture node of it, and the
// capture layer finds it by the name the client's hot-plug monitor gives that
// node, lists what the camera declares and decodes the frames it sends.
TEST_F(WholeClientTest, CameraStreamsThroughTheCaptureLayer) {
    use(103);
    std::vector<std::string> nodes;
    ASSERT_TRUE(waitUntil([&] { return !(nodes = videocheck::monitoredCaptureNodes()).empty(); }))
        << "the kernel never made a capture node";
    ASSERT_EQ(nodes.size(), 1u) << "one capture node; the camera's metadata node is not one";
    EXPECT_NE(control("LIST").text.find("Sim Video (simhost.103) (In-use by you)"), std::string::npos);
    videocheck::expectStreams(nodes[0]);
}

// One line per case on the console, for the script outside the guest.
class ResultLines : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (!std::getenv("ORV_REAL_VHCI")) return;
        std::printf("RESULT: %s.%s %s\n", info.test_suite_name(), info.name(),
                    info.result()->Failed() ? "FAIL" : info.result()->Skipped() ? "SKIP" : "PASS");
        std::fflush(stdout);
    }
};

const bool resultLinesInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResultLines);
    return true;
}();

}  // namespace
