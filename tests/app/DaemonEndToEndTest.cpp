// Runs the program itself in daemon mode against a stand-in sysfs tree:
// start, start records, pid file, SIGTERM, orderly end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppStandIns.h"
#include "DaemonRun.h"
#include "Payloads.h"
#include "ProgramRun.h"
#include "SimulatedServer.h"

using standins::TempDir;
using standins::readFile;

namespace {

using programrun::runAndWait;
using programrun::Subreaper;

TEST(DaemonEndToEndTest, StartsWritesItsPidFileAndEndsOnSigterm) {
    if (::geteuid() != 0) GTEST_SKIP() << "the pid file goes to /var/run, which needs root";
    TempDir dir;
    programrun::layOutVhciSysfs(dir.file("root"));
    wxFileName::Mkdir(dir.file("root") + "/tmp", 0755, wxPATH_MKDIR_FULL);
    // The pid file is named after the invocation, so a name of its own keeps
    // this run apart from any other client on the machine.
    const std::string name = "orvclient-e2e-" + std::to_string(::getpid());
    const std::string program = dir.file(name);
    ASSERT_EQ(::symlink(ORVCLIENT_BINARY, program.c_str()), 0);
    const std::string pidFile = "/var/run/" + name + ".pid";
    const std::string log = dir.file("client.log");

    Subreaper reaper;
    const int started =
        runAndWait({program, "-n", "-l", log, "-c", dir.file("orvui.ini")}, dir.file("root"));
    ASSERT_EQ(started, 0) << readFile(log);

    // The parent reported success only after the start-up finished, so the
    // pid file and the start records are already there.
    const std::string pidText = readFile(pidFile);
    ASSERT_FALSE(pidText.empty());
    const pid_t daemon = static_cast<pid_t>(std::stol(pidText));
    ASSERT_GT(daemon, 0);
    struct stat st {};
    ASSERT_EQ(::stat(pidFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string records = readFile(log);
    EXPECT_NE(records.find("Orvane Client 6.0.2 starting (Compiled: "), std::string::npos) << records;
    EXPECT_NE(records.find("Using config at " + dir.file("orvui.ini")), std::string::npos) << records;
    EXPECT_NE(records.find("Orvane Client is running as a service"), std::string::npos) << records;

    // Its standard streams are on /dev/null, not closed: standard error too,
    // which the daemon lets go of before its report.
    for (int fd = 0; fd <= 2; ++fd) {
        char target[256] = {};
        const std::string link = "/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd);
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << fd;
    }
    // Detached from this session, working directory "/".
    EXPECT_EQ(::getsid(daemon), daemon);
    char cwd[256] = {};
    ASSERT_GT(::readlink(("/proc/" + std::to_string(daemon) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
    EXPECT_STREQ(cwd, "/");

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(wxFileExists(pidFile));
    // The log says when the client ended, as its last record.
    const std::string all = readFile(log);
    const std::string last = "INFO  :Orvane Client 6.0.2 ended\n";
    ASSERT_GE(all.size(), last.size()) << all;
    EXPECT_EQ(all.substr(all.size() - last.size()), last) << all;
}

TEST(ProgramHelpTest, OptionsArePrintedWithoutADisplay) {
    TempDir dir;
    const std::string errors = dir.file("usage");
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    ::unsetenv("DISPLAY");
    const int status = programrun::waitForProgram(programrun::startProgram({ORVCLIENT_BINARY, "--help"}, "", "", errors));
    if (display) ::setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(status, 0);
    const std::string usage = readFile(errors);
    EXPECT_NE(usage.find("-s, --service-gui"), std::string::npos) << usage;
    EXPECT_NE(usage.find("-m                   \tlog every message to and from the servers"), std::string::npos) << usage;

    // The simulated server of the README prints its options too, and serves nothing.
    const std::string simUsage = dir.file("sim-usage");
    EXPECT_EQ(runAndWait({ORV_SIM_SERVER_TOOL, "--help"}, "", simUsage), 0);
    EXPECT_NE(readFile(simUsage).find("--hubs"), std::string::npos) << readFile(simUsage);
    EXPECT_EQ(runAndWait({ORV_SIM_SERVER_TOOL, "--no-such-option"}, ""), 2);
}

TEST(DaemonEndToEndTest, SecondInstanceDrivesTheDaemonThroughTheControlChannel) {
    if (::geteuid() != 0) GTEST_SKIP() << "the pid file goes to /var/run, which needs root";
    TempDir dir;
    const std::string root = dir.file("root");
    programrun::layOutVhciSysfs(root);
    wxFileName::Mkdir(root + "/tmp", 0755, wxPATH_MKDIR_FULL);
    const std::string name = "orvclient-ctl-" + std::to_string(::getpid());
    const std::string program = dir.file(name);
    ASSERT_EQ(::symlink(ORVCLIENT_BINARY, program.c_str()), 0);
    const std::string pidFile = "/var/run/" + name + ".pid";
    const std::string log = dir.file("client.log");
    const std::string out = dir.file("out");

    // Nobody answers yet.
    EXPECT_EQ(runAndWait({program, "-t", "VERSION"}, root, out), 2);
    EXPECT_NE(readFile(out).find("Make sure the client is already running"), std::string::npos) << readFile(out);

    Subreaper reaper;
    ASSERT_EQ(runAndWait({program, "-n", "-l", log, "-c", dir.file("orvui.ini")}, root), 0) << readFile(log);
    const pid_t daemon = static_cast<pid_t>(std::stol(readFile(pidFile)));
    ASSERT_GT(daemon, 0);

    EXPECT_EQ(runAndWait({program, "-t", "VERSION"}, root, out), 0);
    EXPECT_EQ(readFile(out), "6.0.2\n");
    EXPECT_EQ(runAndWait({program, "-t", "NO SUCH COMMAND"}, root, out), 2);
    EXPECT_EQ(readFile(out), "ERROR: Unknown IPC request \"NO SUCH COMMAND\"\n");
    // A second daemon finds the first one through "IS SERVICE" and leaves it be.
    runAndWait({program, "-n", "-l", dir.file("second.log"), "-c", dir.file("orvui.ini")}, root);
    EXPECT_EQ(std::stol(readFile(pidFile)), daemon);
    EXPECT_EQ(runAndWait({program, "-t", "IS SERVICE"}, root, out), 0);
    EXPECT_EQ(readFile(out), "TRUE\n");

    EXPECT_EQ(runAndWait({program, "-t", "EXIT"}, root, out), 0);
    EXPECT_EQ(readFile(out), "OK\n");
    int status = 0;
    ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(wxFileExists(pidFile));
    // The channel went with it.
    struct stat st {};
    EXPECT_NE(::lstat((root + "/tmp/orvclient").c_str(), &st), 0);
    EXPECT_NE(::lstat((root + "/tmp/orvclient_ipc").c_str(), &st), 0);
    EXPECT_NE(readFile(log).find("IPC available at " + root + "/tmp/orvclient"), std::string::npos) << readFile(log);
}

TEST(DaemonEndToEndTest, APipeAnotherUserLeftAtThePidPathNeitherHangsTheStartNorGetsThePid) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    TempDir dir;
    const std::string root = dir.file("root");
    programrun::layOutVhciSysfs(root);
    const std::string name = "orvclient-fifo-" + std::to_string(::getpid());
    const std::string program = dir.file(name);
    ASSERT_EQ(::symlink(ORVCLIENT_BINARY, program.c_str()), 0);
    const std::string log = dir.file("client.log");
    const std::string report = dir.file("report");

    // The run happens in a mount namespace with a /run of its own, so the
    // machine's /var/run is never touched, and in a pid namespace whose end
    // takes every process of the run with it, also one that hangs.
    const pid_t outer = ::fork();
    if (outer == 0) {
        if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            ::_exit(90);
        const pid_t init = ::fork();
        if (init == 0) {
            std::ofstream out(report);
            const std::string pidFile = "/var/run/" + name + ".pid";
            // Another user's pipe where the pid file goes.
            if (::mkfifo(pidFile.c_str(), 0666) != 0 || ::chown(pidFile.c_str(), 65534, 65534) != 0) ::_exit(91);
            const int started = runAndWait({program, "-n", "-l", log, "-c", dir.file("orvui.ini")}, root);
            out << "started " << started << "\n";
            struct stat st {};
            const bool file = ::lstat(pidFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                              (st.st_mode & 0777) == 0600;
            out << "regular file of root's " << file << "\n";
            const pid_t daemon = static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
            out << "pid found " << (daemon > 1) << "\n";
            out.flush();
            if (daemon > 1 && ::kill(daemon, SIGTERM) != 0) out << "kill " << daemon << " failed, error " << errno << "\n";
            else if (daemon > 1) {
                int status = 0;
                // This process is the namespace's first, so the daemon is its child now.
                ::waitpid(daemon, &status, 0);
                out << "ended " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n";
                out << "pid file gone " << (::lstat(pidFile.c_str(), &st) != 0) << "\n";
            }
            out.close();
            ::_exit(0);
        }
        // Bounded: a start that hangs fails the test instead.
        for (int waited = 0; waited < 300; ++waited) {
            int status = 0;
            if (::waitpid(init, &status, WNOHANG) == init) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 93);
            ::usleep(100000);
        }
        ::kill(init, SIGKILL);
        ::_exit(92);
    }
    ASSERT_GT(outer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: no namespace, 91: no pipe, 92: the start hung\n" << readFile(report);
    EXPECT_EQ(readFile(report),
              "started 0\nregular file of root's 1\npid found 1\nended 0\npid file gone 1\n")
        << readFile(log);
}

TEST(DaemonEndToEndTest, AHookThatCallsTheClientBackIsAnsweredAndTheRequestFollowsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "the pid file goes to /var/run, which needs root";
    TempDir dir;
    DaemonRun daemon(dir, "hook");
    const std::string log = daemon.logFile();
    const std::string hookOut = dir.file("hook.out");

    // A device another client holds; the daemon may still ask for its release.
    sim::SimulatedServer server;
    server.addDevice(deviceAnotherClientHolds(0x10001));
    ASSERT_TRUE(server.start());
    // Its before-unbind hook asks the daemon itself for its version.
    std::ofstream(dir.file("orvui.ini")) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << server.port()
                                         << "\n[Events]\nonClientBeforeUnbind.SIM-0001=" << daemon.programPath()
                                         << " -t VERSION > " << hookOut << "\n";

    ASSERT_TRUE(daemon.start({"-e", "-l", log, "-c", dir.file("orvui.ini")})) << readFile(log);
    // The daemon goes by its own record of the device, which the server sends
    // after the link is ready, so the test waits for the daemon to list it: a
    // request for a device it has no record of yet would go nowhere.
    ASSERT_TRUE(daemon.lists("--> Sim Device (simhost.65537)")) << daemon.output() << readFile(log);

    // The first connection of the daemon has id 1.
    const std::string stop = QualifiedAddressPayload(0x10001, 1).toXML(58).ToStdString();
    EXPECT_EQ(daemon.control("EVT," + stop), 0) << daemon.output();
    ASSERT_TRUE(server.waitForMessage(35, std::chrono::seconds(20))) << readFile(log);
    // The hook had its answer before the request went out.
    EXPECT_EQ(readFile(hookOut), "6.0.2\n");

    EXPECT_GE(daemon.exit(), 0);
    const std::string expected = "Executed /Events/onClientBeforeUnbind.SIM-0001 \"" + daemon.programPath() +
                                 " -t VERSION > " + hookOut + "\" returned 0";
    EXPECT_NE(readFile(log).find(expected), std::string::npos) << readFile(log);
}

}  // namespace
