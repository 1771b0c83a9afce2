// Who may do what through the channel, and paths that another user prepared.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include "ChannelFixture.h"

namespace {

using ipctest::Channel;
using ipctest::shell;

// Runs a shell command as the user nobody.
std::string asNobody(const std::string& command) {
    return shell("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c \"" + command + "\" 2>&1");
}

class AccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
        nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
    }
    const passwd* nobody = nullptr;
};

// Stand-ins for a query and a settings command of the command set.
void addStandIns(Channel& channel) {
    channel.server->commands.add("LIST", [](IPCServer&, ControlRequest&) { return wxString("the list"); });
    channel.server->commands.add("CONFIG_WRITE_STRING", [](IPCServer& server, ControlRequest& r) {
        settings::writeByKey(&server.application, r.args[0], settings::Type::Text, r.afterSecondComma(), true);
        return wxString("OK");
    });
}

TEST_F(AccessTest, OtherUsersMayQueryButNotChange) {
    Channel channel;
    addStandIns(channel);
    ipctest::Recorder recorder;
    // Each request in a file anyone can read, sent by socat as a caller would.
    int files = 0;
    auto send = [&](const std::string& request, bool asOtherUser) {
        const std::string file = channel.dir.file("request" + std::to_string(++files));
        std::ofstream(file) << request << '\x04';
        ::chmod(file.c_str(), 0644);
        const std::string command = "socat -t 5 - UNIX-CONNECT:" + channel.socketPath() + " < " + file;
        return asOtherUser ? asNobody(command) : shell(command);
    };
    const std::string evt = "EVT,<QualifiedAddressPayload eventId=\"57\" address=\"1\" connectionId=\"1\"/>";
    auto refusal = [](const char* word) {
        return std::string("ERROR: \"") + word + "\" is only for root or the user the client runs as";
    };

    EXPECT_EQ(send("LIST", true), "the list");
    EXPECT_EQ(send("VERSION", true), "6.0.2");
    EXPECT_EQ(send("CONFIG_WRITE_STRING,/Events/onClientBeforeBind,touch /x", true), refusal("CONFIG_WRITE_STRING"));
    EXPECT_EQ(send(evt, true), refusal("EVT"));
    EXPECT_EQ(send("EXIT", true), refusal("EXIT"));
    // The pipes are anyone's, so they carry only what anyone may run.
    const std::string pipes = "> " + channel.paths.requestPipe + " && cat " + channel.paths.responsePipe;
    EXPECT_EQ(shell("printf 'CONFIG_WRITE_STRING,/K,v\\n' " + pipes), refusal("CONFIG_WRITE_STRING"));
    EXPECT_EQ(asNobody("printf 'LIST\\n' " + pipes), "the list");
    testbus::pump();
    EXPECT_TRUE(channel.app.values.empty());
    EXPECT_EQ(recorder.posted(), 0u);

    // The client's own user may.
    EXPECT_EQ(send("CONFIG_WRITE_STRING,/K,a,b", false), "OK");
    EXPECT_EQ(channel.app.values["/K"], "a,b");
    EXPECT_EQ(send(evt, false), "OK");
    testbus::pump();
    EXPECT_EQ(recorder.with(EventId::UseDeviceRequest).size(), 1u);
}

TEST_F(AccessTest, PathsPreparedByAnotherUserAreNotFollowed) {
    Channel channel(ChannelLimits(), false);
    const std::string victim = channel.dir.file("victim");
    std::ofstream(victim) << "keep";
    ::chmod(victim.c_str(), 0644);
    // Links where the pipes go, and a directory of nobody's where the socket goes.
    ASSERT_EQ(::symlink(victim.c_str(), channel.paths.requestPipe.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), channel.paths.responsePipe.c_str()), 0);
    ASSERT_EQ(::mkdir(channel.paths.socketDirectory.c_str(), 0777), 0);
    ASSERT_EQ(::chown(channel.paths.socketDirectory.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_TRUE(channel.server->start());

    struct stat st {};
    ASSERT_EQ(::lstat(channel.paths.requestPipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat(channel.paths.socketDirectory.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(channel.ask("VERSION"), "6.0.2");
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

TEST_F(AccessTest, WhatAnotherUserLeftAtThePathsIsMovedAsideAndRemoved) {
    Channel channel(ChannelLimits(), false);
    // The folder of the paths is one that anyone may write to, like /tmp.
    const std::string folder = channel.dir.file("tmp");
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string victim = channel.dir.file("victim");
    std::ofstream(victim) << "keep";
    ::chmod(victim.c_str(), 0644);
    // The other user fills each path with a directory of their own files: a
    // file, a link to a file of root's, a pipe, a directory within.
    for (const std::string& path :
         {channel.paths.requestPipe, channel.paths.responsePipe, channel.paths.socketDirectory}) {
        const std::string made = asNobody("mkdir " + path + " && echo x > " + path + "/theirs && ln -s " + victim +
                                          " " + path + "/link && mkfifo " + path + "/pipe && mkdir " + path +
                                          "/deeper && echo y > " + path + "/deeper/more && echo done");
        ASSERT_EQ(made, "done\n") << path;
    }

    ASSERT_TRUE(channel.server->start());
    struct stat st {};
    ASSERT_EQ(::lstat(channel.paths.requestPipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(channel.paths.responsePipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(channel.paths.socketDirectory.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Both transports serve; what the other user left is gone, not followed.
    EXPECT_EQ(channel.ask("VERSION"), "6.0.2");
    EXPECT_EQ(shell("printf 'VERSION\\n' > " + channel.paths.requestPipe + " && cat " + channel.paths.responsePipe),
              "6.0.2");
    EXPECT_EQ(shell("ls -A " + folder + " | sort | tr '\\n' ' '"), "orvclient orvclient_ipc orvclient_response ");
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    channel.server->stop();
    EXPECT_EQ(shell("ls -A " + folder), "");
}

TEST_F(AccessTest, AnotherUserCannotCrowdOutRootAndItsRefusalsAreLoggedOnce) {
    ChannelLimits limits;
    limits.maxConnections = 3;
    limits.maxConnectionsPerUser = 2;
    limits.maxOwnerConnections = 2;
    limits.readTimeout = std::chrono::seconds(60);
    limits.refusalLogInterval = std::chrono::hours(1);
    Channel channel(limits);
    testbus::LogCapture log;

    // The other user holds what it may and keeps knocking: each connection
    // that is not served is answered and closed at once.
    constexpr int kKnocks = 40;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(1);
        const int held[2] = {ipctest::connectTo(channel.socketPath()), ipctest::connectTo(channel.socketPath())};
        unsigned char refused = 0;
        for (int i = 0; i < kKnocks; ++i) {
            const int fd = ipctest::connectTo(channel.socketPath());
            refused += ipctest::readToEnd(fd) == "ERROR: Too many control requests at once, try again";
            ::close(fd);
        }
        [[maybe_unused]] const ssize_t n = ::write(report[1], &refused, 1);
        ::pause();
        ::_exit(held[0] >= 0 && held[1] >= 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ::close(report[1]);
    unsigned char refused = 0;
    ipctest::whileServing([&] { ASSERT_EQ(::read(report[0], &refused, 1), 1); });
    ::close(report[0]);
    EXPECT_EQ(refused, kKnocks);
    EXPECT_EQ(channel.server->connectionsInProgress(), 2u);

    // Root gets through all the same, with two requests at once.
    const int rootHeld = ipctest::connectTo(channel.socketPath());
    ASSERT_TRUE(testbus::pumpUntil([&] { return channel.server->connectionsInProgress() == 3; }));
    EXPECT_EQ(channel.ask("VERSION"), "6.0.2");
    ::close(rootHeld);

    // One record for the first refusal; the rest are counted into the next.
    testbus::pump();
    const auto records = std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& line) {
        return line.find("refused, too many in progress at once") != std::string::npos;
    });
    EXPECT_EQ(records, 1);
    EXPECT_TRUE(log.contains("IPC Server: 1 request(s) refused, too many in progress at once (the last from user " +
                             std::to_string(nobody->pw_uid) + ", another user)"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    channel.server->stop();
    testbus::pump();
    EXPECT_TRUE(log.contains("IPC Server: " + std::to_string(kKnocks - 1) + " request(s) refused"));
}

TEST_F(AccessTest, ClientBelievesOnlyRootOrItsOwnUser) {
    TempDir dir("orv-ipc-forged");
    ::chmod(dir.path.c_str(), 0777);
    const std::string path = dir.file("socket");
    // Another user's socket in a shared directory, answering "TRUE".
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Made under another name and renamed once it listens, so that it
        // appears ready.
        const std::string early = path + ".new";
        std::strncpy(address.sun_path, early.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
            ::rename(early.c_str(), path.c_str()) != 0)
            ::_exit(1);
        const int peer = ::accept(fd, nullptr, nullptr);
        [[maybe_unused]] ssize_t n = ::send(peer, "TRUE", 4, MSG_NOSIGNAL);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    struct stat st {};
    ASSERT_TRUE(testbus::pumpUntil([&] { return ::lstat(path.c_str(), &st) == 0; }));
    const Result<wxString> reply = sendIPCRequestTo(path, "IS SERVICE");
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error().ToStdString(), wxString::Format("IPC client: the socket %s belongs to user %u, neither root nor you; not used",
                                      path, static_cast<unsigned>(nobody->pw_uid))
                                     .ToStdString());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
