#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "AppStandIns.h"
#include "Daemon.h"

using standins::TempDir;
using standins::readFile;

namespace {

// Runs `body` in a child process whose standard error goes to `errFile`;
// returns the child's exit status (what body returned).
template <class Body>
int inChild(const std::string& errFile, Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen(errFile.c_str(), "w", stderr);
        const int rc = body();
        std::fflush(stderr);
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DaemonTest, PidFileIsWrittenOwnerOnlyAndRemoved) {
    TempDir dir;
    ASSERT_TRUE(daemonmode::writePidFile(dir.path, "orvclient", 1234));
    const std::string path = dir.file("orvclient.pid");
    EXPECT_EQ(readFile(path), "1234");  // no line end
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Rewritten (truncated) by the next start.
    ASSERT_TRUE(daemonmode::writePidFile(dir.path, "orvclient", 7));
    EXPECT_EQ(readFile(path), "7");

    daemonmode::removePidFile(dir.path, "orvclient");
    EXPECT_FALSE(wxFileExists(path));
    // Already gone: no message.
    const std::string err = dir.file("err");
    inChild(err, [&] {
        daemonmode::removePidFile(dir.path, "orvclient");
        return 0;
    });
    EXPECT_EQ(readFile(err), "");
}

TEST(DaemonTest, PidFileProblems) {
    TempDir dir;
    const std::string err = dir.file("err");

    // No such directory: no file and no message.
    EXPECT_EQ(inChild(err, [&] { return daemonmode::writePidFile(dir.file("missing"), "orvclient", 1) ? 1 : 0; }),
              0);
    EXPECT_EQ(readFile(err), "");

    // A symlink planted where the pid file goes is not followed.
    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("orvclient.pid").c_str()), 0);
    EXPECT_EQ(inChild(err, [&] { return daemonmode::writePidFile(dir.path, "orvclient", 1) ? 1 : 0; }), 0);
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(readFile(err).rfind("Error 40 creating daemon pid file, ", 0), 0u) << readFile(err);

    // The path is cut to 254 characters.
    const std::string longName(300, 'x');
    EXPECT_EQ(daemonmode::pidFilePath("/var/run", longName).size(), 254u);
    EXPECT_EQ(daemonmode::pidFilePath("/var/run", "orvclient"), "/var/run/orvclient.pid");
}

TEST(DaemonTest, ParentExitsWithTheChildsStartUpResult) {
    TempDir dir;
    struct Case {
        const char* name;
        int childAction;  // 0 report started, 1 report failure, 2 end without a report
        int parentStatus;
    } cases[] = {{"started", 0, 0}, {"start-up failed", 1, 1}, {"child died", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The process that forks stands for the client's first process; its
        // exit status is what the caller of "orvclient -n" sees.
        const int status = inChild(dir.file("err"), [&] {
            auto forked = daemonmode::forkWithReadiness();
            if (!forked) ::_exit(99);
            OwnedFd& fd = *forked;
            // The daemon: reports, then lingers a little as a daemon would.
            if (c.childAction == 0) daemonmode::reportReadiness(fd, true);
            if (c.childAction == 1) daemonmode::reportReadiness(fd, false);
            ::_exit(0);
            return 0;
        });
        EXPECT_EQ(status, c.parentStatus);
    }
}

TEST(DaemonTest, StreamsArePointedAtDevNullNotLeftClosed) {
    TempDir dir;
    const std::string err = dir.file("err");
    inChild(err, [&] {
        daemonmode::redirectToDevNull(STDOUT_FILENO);
        // A file opened now must not take the stream's number.
        const int fd = ::open(dir.file("other").c_str(), O_CREAT | O_WRONLY, 0600);
        std::fprintf(stderr, "%d", fd > STDERR_FILENO ? 1 : 0);
        std::printf("lost\n");
        std::fflush(stdout);
        return 0;
    });
    EXPECT_EQ(readFile(err), "1");
    EXPECT_EQ(readFile(dir.file("other")), "");
}

}  // namespace
