// SIGTERM ends the client whatever holds its main thread: the program itself,
// as a daemon and as the window client on a virtual display, connected to the
// simulated server with a device in use, its main thread held (a library
// loaded into it holds the thread inside a signal handler, as a toolkit call
// that never returns would); the table of link sockets the backstop shuts
// the links down by; and the backstop's time for a shutdown that keeps
// advancing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppStandIns.h"
#include "LinkSockets.h"
#include "ProgramRun.h"
#include "SignalWatcher.h"
#include "SimulatedServer.h"
#include "VirtualDisplay.h"

using standins::readFile;

// Named: a unity build puts the test sources in one unit.
namespace sigtermbackstop {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDevice = 0x10001;
// What the program must take at most from SIGTERM to its end.
constexpr std::chrono::seconds kGoal{10};
// How long a test waits for what it needs: far beyond what any machine takes.
constexpr std::chrono::seconds kPatience{60};
const char* const kBackstopRecord = "Caught SIGTERM, and the orderly shutdown had not ended ";

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = kPatience) {
    for (const auto end = Clock::now() + limit; !pred();) {
        if (Clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// --- The table ---

struct SocketPair {
    int mine = -1, peer = -1;
    SocketPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            mine = ends[0];
            peer = ends[1];
        }
    }
    ~SocketPair() {
        if (mine >= 0) ::close(mine);
        if (peer >= 0) ::close(peer);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    // The peer sees the end of the stream: `mine` was shut down.
    bool shutDown() const {
        char byte;
        return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
    }
};

TEST(LinkSocketsTest, EveryRegisteredSocketIsShutDownAndNoDescriptorThatLeftTheTable) {
    const int before = linksockets::registeredCount();
    SocketPair first, second, gone, other;
    ASSERT_TRUE(first.mine >= 0 && second.mine >= 0 && gone.mine >= 0 && other.mine >= 0);
    linksockets::Registration one(first.mine);
    // Handed on, as a transport's is: still one entry.
    linksockets::Registration moved(second.mine);
    linksockets::Registration two(std::move(moved));
    EXPECT_FALSE(moved.registered());
    EXPECT_FALSE(linksockets::Registration(-1).registered());
    {
        linksockets::Registration left(gone.mine);
        EXPECT_EQ(linksockets::registeredCount(), before + 3);
    }
    // The number that left the table now names a socket nobody registered.
    ASSERT_EQ(::dup2(other.mine, gone.mine), gone.mine);
    ASSERT_EQ(linksockets::registeredCount(), before + 2);

    EXPECT_EQ(linksockets::shutDownAll(), before + 2);
    EXPECT_TRUE(first.shutDown());
    EXPECT_TRUE(second.shutDown());
    const char byte = 'x';
    char got = 0;
    EXPECT_EQ(::send(gone.mine, &byte, 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::recv(other.peer, &got, 1, MSG_DONTWAIT), 1);
    // Shut down, they stay in the table until their owners let them go.
    EXPECT_EQ(linksockets::registeredCount(), before + 2);
}

// --- The backstop's time ---

// A shutdown that takes a step every little while and never ends (as one
// whose main thread is let go now and then, and held again before the end):
// each step gives it a little more time, but the backstop ends the process at
// its limit all the same, and its record says how long it waited.
TEST(SigtermBackstopTimeTest, AShutdownThatKeepsAdvancingIsEndedAtTheLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static_assert(SigtermBackstop::kLimit == std::chrono::seconds(8), "the record's pattern below reads 8 s or more");
    EXPECT_EXIT(
        {
            sigterm::install();
            SigtermBackstop::Plan plan;
            plan.baseline = sigterm::count();
            SigtermBackstop backstop(plan);
            ::raise(SIGTERM);
            for (const auto end = Clock::now() + kPatience; Clock::now() < end;) {
                sigterm::chainAdvanced();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // Still here: nothing ended the process.
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0),
        "Caught SIGTERM, and the orderly shutdown had not ended ([89]|[1-9][0-9])\\.[0-9] s later: shut down [0-9]+ "
        "server links?, ending the client now");
}

// --- The program ---

class SigtermBackstopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the program's own /run needs a mount namespace, which needs root";
        sim::SimulatedServer::Options options = server.options();
        // As a real server does: a link's end lets go of what it held.
        options.releaseDevicesOfClosedSession = true;
        server.setOptions(options);
        server.addDevice(sim::SimulatedServer::Device::make(kDevice, 0x1234, 0x5678));
        ASSERT_TRUE(server.start());
        programrun::layOutVhciSysfs(root);
        ASSERT_EQ(::mkdir(runDirectory.c_str(), 0755), 0);
        std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << server.port() << "\n";
        ASSERT_EQ(::symlink(ORVCLIENT_BINARY, program.c_str()), 0);
    }
    void TearDown() override {
        if (client > 0) programrun::killProgram(client);
        if (linkCopies > 0) programrun::killProgram(linkCopies);
        server.stop();
    }

    // The program's environment: the holds loaded into it.
    std::vector<std::string> environment() const {
        std::vector<std::string> entries{std::string("LD_PRELOAD=") + ORV_PROGRAM_HOLDS, "ORV_HOLD_MARK=" + heldMark};
        if (keepLinkCopies) entries.push_back("ORV_HOLD_LINK_COPIES=" + linkCopiesFile);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's run-time library is loaded after the holds here.
        const char* given = std::getenv("ASAN_OPTIONS");
        entries.push_back(std::string("ASAN_OPTIONS=") + (given ? given : "") + ":verify_asan_link_order=0");
#endif
        return entries;
    }

    std::string control(const std::string& command) {
        programrun::runAndWait({program, "-t", command}, root, dir.file("out"));
        return readFile(dir.file("out"));
    }

    // Uses the server's device through the control channel, once the client
    // lists it; true once the server holds it for the client.
    bool useTheDevice() {
        if (!waitUntil([&] { return control("LIST").find("--> Sim Device (simhost.65537)") != std::string::npos; }))
            return false;
        if (control("USE,simhost.65537") != "OK\n") return false;
        return server.waitFor(
                   [&] {
                       const auto device = server.device(kDevice);
                       return device && (device->state & 2) != 0;
                   },
                   kPatience) &&
               waitUntil([&] { return control("LIST").find("(In-use by you)") != std::string::npos; });
    }

    bool holdTheMainThread() {
        if (::kill(client, SIGUSR2) != 0 || !waitUntil([&] { return ::access(heldMark.c_str(), F_OK) == 0; }))
            return false;
        if (keepLinkCopies) linkCopies = static_cast<pid_t>(std::atol(readFile(linkCopiesFile).c_str()));
        return !keepLinkCopies || linkCopies > 0;
    }

    struct End {
        std::optional<int> status;
        std::chrono::milliseconds took{};
    };
    // Sends SIGTERM (and `then` right after) and waits for the program to
    // end; its exit status and how long it took.
    End endBySigterm(int then = 0) {
        const auto signalled = Clock::now();
        End end;
        if (::kill(client, SIGTERM) != 0) return end;
        if (then) ::kill(client, then);
        waitUntil([&] { return (end.status = programrun::endedWith(client)).has_value(); });
        end.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
        if (end.status) client = -1;
        return end;
    }

    // SIGTERM to the held program: it ends in time with status 0, its link
    // ended and with it the server's hold of the device. Whether it ended.
    bool endsInTimeLettingTheDeviceGo(const char* which) {
        const End end = endBySigterm();
        std::printf("SIGTERM with the %s's main thread held: it ended %lld ms later\n", which,
                    static_cast<long long>(end.took.count()));
        EXPECT_TRUE(end.status) << "still running " << kPatience.count() << " s after SIGTERM\n" << readFile(log);
        if (!end.status) return false;
        EXPECT_EQ(*end.status, 0);
        EXPECT_LT(end.took, kGoal);
        EXPECT_TRUE(server.waitForSessionClosed(0, kPatience));
        EXPECT_TRUE(deviceLetGo());
        return true;
    }

    bool deviceLetGo() {
        return server.waitFor(
            [&] {
                const auto device = server.device(kDevice);
                return device && (device->state & 2) == 0;
            },
            kPatience);
    }

    // Runs the daemon; its pid from its pid file.
    pid_t startDaemon() {
        const pid_t parent = programrun::startProgram({program, "-n", "-e", "-l", log, "-c", config}, root, "", "",
                                                      environment(), runDirectory);
        if (programrun::waitForProgram(parent) != 0) return -1;
        return static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
    }

    TempDir dir{"orv-backstop"};
    std::string root = dir.file("root");
    std::string config = dir.file("orvui.ini");
    std::string log = dir.file("client.log");
    std::string heldMark = dir.file("held");
    // The program's /run: its pid file and its driver's lock are its own.
    std::string runDirectory = dir.file("run");
    std::string program = dir.file("orvclient");
    std::string pidFile = runDirectory + "/orvclient.pid";
    // With `keepLinkCopies`, the hold of the main thread also starts a
    // process that keeps copies of the program's network sockets: its pid.
    bool keepLinkCopies = false;
    std::string linkCopiesFile = dir.file("link-copies");
    pid_t linkCopies = -1;
    sim::SimulatedServer server;
    pid_t client = -1;
};

TEST_F(SigtermBackstopTest, ADaemonWhoseMainThreadIsHeldEndsInTimeAndItsServerLetsItsDeviceGo) {
    programrun::Subreaper reaper;
    ASSERT_GT(client = startDaemon(), 0) << readFile(log);
    ASSERT_TRUE(useTheDevice()) << readFile(log);
    ASSERT_TRUE(holdTheMainThread());

    ASSERT_TRUE(endsInTimeLettingTheDeviceGo("daemon"));
    struct stat st {};
    EXPECT_NE(::lstat(pidFile.c_str(), &st), 0);
    // Its last record says what it did.
    const std::string records = readFile(log);
    const size_t last = records.rfind(kBackstopRecord);
    ASSERT_NE(last, std::string::npos) << records;
    EXPECT_NE(records.find(": shut down 1 server link, removed the pid file, ending the client now\n", last),
              std::string::npos)
        << records;
    EXPECT_EQ(records.find('\n', last), records.size() - 1) << records;
}

// The program's exit closes its link, and the server sees the link end: but
// where another process still holds a copy of the link (a child that
// inherited it), only the backstop's shutdown of the link ends it.
TEST_F(SigtermBackstopTest, ADaemonWhoseLinkAnotherProcessStillHoldsShutsItDownAndItsServerLetsItsDeviceGo) {
    programrun::Subreaper reaper;
    keepLinkCopies = true;
    ASSERT_GT(client = startDaemon(), 0) << readFile(log);
    ASSERT_TRUE(useTheDevice()) << readFile(log);
    ASSERT_TRUE(holdTheMainThread());

    ASSERT_TRUE(endsInTimeLettingTheDeviceGo("daemon"));
    // The copies were kept all along (their process is this test's child now).
    EXPECT_FALSE(programrun::endedWith(linkCopies).has_value());
    const std::string records = readFile(log);
    EXPECT_NE(records.find(": shut down 1 server link, removed the pid file, ending the client now\n"),
              std::string::npos)
        << records;
}

TEST_F(SigtermBackstopTest, AHoldThatEndsRightAfterTheSignalLeavesTheOrderlyEnd) {
    programrun::Subreaper reaper;
    ASSERT_GT(client = startDaemon(), 0) << readFile(log);
    ASSERT_TRUE(useTheDevice()) << readFile(log);
    ASSERT_TRUE(holdTheMainThread());

    // Let go at once: the chain runs, and the backstop leaves it be.
    const End end = endBySigterm(SIGUSR1);
    ASSERT_TRUE(end.status) << readFile(log);
    EXPECT_EQ(*end.status, 0);
    // The chain let the device go, and ended with its last record.
    EXPECT_TRUE(server.waitForSessionClosed(0, kPatience));
    EXPECT_TRUE(deviceLetGo());
    const std::string records = readFile(log);
    EXPECT_EQ(records.find(kBackstopRecord), std::string::npos) << records;
    const std::string last = "INFO  :Orvane Client 6.0.2 ended\n";
    ASSERT_GE(records.size(), last.size()) << records;
    EXPECT_EQ(records.substr(records.size() - last.size()), last) << records;
}

TEST_F(SigtermBackstopTest, AWindowClientWhoseMainThreadIsHeldEndsInTimeAndItsServerLetsItsDeviceGo) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb could not be started (packages.txt lists it)";
    std::vector<std::string> environment = this->environment();
    const std::vector<std::string> onTheDisplay = display.clientEnvironment();
    environment.insert(environment.end(), onTheDisplay.begin(), onTheDisplay.end());
    const std::string errors = dir.file("errors");
    client = programrun::startProgram({program, "-c", config, "-l", log}, root, "", errors, environment, runDirectory);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(useTheDevice()) << readFile(errors) << readFile(log);
    ASSERT_TRUE(holdTheMainThread());

    ASSERT_TRUE(endsInTimeLettingTheDeviceGo("window client"));
    // The record goes to standard error as well as to the log.
    EXPECT_NE(readFile(errors).find(std::string(kBackstopRecord)), std::string::npos) << readFile(errors);
    const std::string records = readFile(log);
    EXPECT_NE(records.find(": shut down 1 server link, ending the client now\n"), std::string::npos) << records;
}

}  // namespace sigtermbackstop
