// Runs the program itself in daemon mode against a stand-in sysfs tree:
// start, start records, pid file, SIGTERM, orderly end.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppStandIns.h"

using standins::TempDir;
using standins::readFile;

namespace {

bool waitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The files of the virtual host controller that the start-up looks at.
void layOutSysfs(const std::string& root) {
    for (const char* d : {"/sys/bus/platform/drivers/vhci_hcd", "/sys/devices/platform/vhci_hcd",
                          "/sys/devices/platform/vhci_hcd.0"})
        wxFileName::Mkdir(root + d, 0755, wxPATH_MKDIR_FULL);
    for (const char* f : {"attach", "detach"}) {
        std::ofstream(root + "/sys/devices/platform/vhci_hcd/" + f);
        std::ofstream(root + "/sys/devices/platform/vhci_hcd.0/" + f);
    }
    const char* status = "hub port sta spd dev      sockfd local_busid\nhs  0000 004 000 00000000 000000 0-0\n";
    std::ofstream(root + "/sys/devices/platform/vhci_hcd/status") << status;
    std::ofstream(root + "/sys/devices/platform/vhci_hcd.0/status") << status;
}

// Makes this process the reaper of the daemon its child leaves behind, so the
// daemon's exit status can be read.
class Subreaper {
public:
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

int runAndWait(const std::vector<std::string>& args, const std::string& sysfsRoot) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::setenv("ORVCLIENT_SYSFS_ROOT", sysfsRoot.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DaemonEndToEndTest, StartsWritesItsPidFileAndEndsOnSigterm) {
    if (::geteuid() != 0) GTEST_SKIP() << "the pid file goes to /var/run, which needs root";
    TempDir dir;
    layOutSysfs(dir.file("root"));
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

    // Its standard streams are on /dev/null, not closed.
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
}

}  // namespace
