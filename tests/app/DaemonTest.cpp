#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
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

    // The write fails (here a file size limit; a full disk alike): the
    // reason is printed and no empty pid file is left behind. The limit
    // holds for every file, so the message goes through a pipe.
    int message[2];
    ASSERT_EQ(::pipe(message), 0);
    EXPECT_EQ(inChild(err,
                      [&] {
                          ::dup2(message[1], STDERR_FILENO);
                          ::signal(SIGXFSZ, SIG_IGN);
                          const rlimit none{0, RLIM_INFINITY};
                          if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 2;
                          return daemonmode::writePidFile(dir.path, "orvclient", 1234) ? 1 : 0;
                      }),
              0);
    ::close(message[1]);
    char printed[256] = {};
    ASSERT_GE(::read(message[0], printed, sizeof printed - 1), 0);
    ::close(message[0]);
    EXPECT_STREQ(printed, "Error 27 writing daemon pid file, File too large");
    EXPECT_FALSE(wxFileExists(dir.file("orvclient.pid")));

    // The path is cut to 254 characters.
    const std::string longName(300, 'x');
    EXPECT_EQ(daemonmode::pidFilePath("/var/run", longName).size(), 254u);
    EXPECT_EQ(daemonmode::pidFilePath("/var/run", "orvclient"), "/var/run/orvclient.pid");
}

TEST(DaemonTest, WhatOthersLeftAtThePidPathIsReplacedNeverFollowedOrWaitedOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir dir;
    // A folder anyone may write to, as /var/run is on some systems.
    const std::string run = dir.file("run");
    ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
    const std::string path = run + "/orvclient.pid";
    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "keep";

    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a file of root's", [&] { ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0); }},
        {"a named pipe nobody reads", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }},
        {"a file of another user",
         [&] {
             std::ofstream(path) << "4242";
             ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
         }},
        {"a directory of another user's files",
         [&] {
             ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
             std::ofstream(path + "/theirs") << "x";
             ASSERT_EQ(::mkdir((path + "/deeper").c_str(), 0777), 0);
             ASSERT_EQ(::symlink(victim.c_str(), (path + "/deeper/link").c_str()), 0);
             for (const std::string& p : {path, path + "/theirs", path + "/deeper", path + "/deeper/link"})
                 ASSERT_EQ(::lchown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        ASSERT_EQ(::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        // In a child with an alarm: a write that blocks fails the case
        // instead of hanging the test.
        const int status = inChild(dir.file("err"), [&] {
            ::alarm(10);
            return daemonmode::writePidFile(run, "orvclient", 1234) ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << readFile(dir.file("err"));
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(readFile(path), "1234");
        EXPECT_EQ(readFile(victim), "keep");
        // Nothing is left over beside it.
        DIR* folder = ::opendir(run.c_str());
        ASSERT_NE(folder, nullptr);
        int entries = 0;
        while (const dirent* e = ::readdir(folder))
            entries += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        ::closedir(folder);
        EXPECT_EQ(entries, 1);
        daemonmode::removePidFile(run, "orvclient");
        EXPECT_NE(::lstat(path.c_str(), &st), 0);
    }

    // At the end only the client's own file is removed.
    std::ofstream(path) << "99";
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    daemonmode::removePidFile(run, "orvclient");
    EXPECT_EQ(readFile(path), "99");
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
            if (c.childAction == 0) daemonmode::endStartUp(fd, true);
            if (c.childAction == 1) daemonmode::endStartUp(fd, false);
            ::_exit(0);
            return 0;
        });
        EXPECT_EQ(status, c.parentStatus);
    }
}

// The report is the caller's sign that the daemon is settled, so the daemon
// lets go of the caller's standard error before it: held at its report (the
// pipe to the parent is full, as it is while the parent does not read), it no
// longer holds the stream, and the caller reading it sees its end.
TEST(DaemonTest, StandardErrorIsLetGoBeforeTheReport) {
    int callersStream[2];
    ASSERT_EQ(::pipe2(callersStream, O_CLOEXEC), 0);
    OwnedFd streamEnd(callersStream[0]), daemonsStream(callersStream[1]);
    OwnedFd readEnd, writeEnd;
    ASSERT_TRUE(OwnedFd::makePipe(readEnd, writeEnd));
    ASSERT_EQ(::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    std::size_t filled = 0;
    for (std::size_t chunk = filler.size(); chunk > 0; chunk /= 2) {
        ssize_t n;
        while ((n = ::write(writeEnd.get(), filler.data(), chunk)) > 0) filled += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(::fcntl(writeEnd.get(), F_SETFL, 0), 0);

    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::dup2(daemonsStream.get(), STDERR_FILENO);
        daemonsStream.reset();
        streamEnd.reset();
        readEnd.reset();
        std::fputs("what the start-up had to say\n", stderr);
        daemonmode::endStartUp(writeEnd, true);
        ::_exit(0);
    }
    ASSERT_GT(daemon, 0);
    daemonsStream.reset();
    writeEnd.reset();

    // What the start-up wrote, then the end, while the report still waits.
    std::string written;
    char buffer[256];
    ssize_t n = -1;
    pollfd ready{streamEnd.get(), POLLIN, 0};
    while (::poll(&ready, 1, 30000) == 1 && (n = ::read(streamEnd.get(), buffer, sizeof buffer)) > 0)
        written.append(buffer, static_cast<std::size_t>(n));
    const bool ended = n == 0;

    std::string report;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
    EXPECT_TRUE(ended) << "the daemon still held the caller's standard error while its report waited";
    EXPECT_EQ(written, "what the start-up had to say\n");
    ASSERT_EQ(report.size(), filled + 1);
    EXPECT_EQ(report.back(), '\0') << "started";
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
