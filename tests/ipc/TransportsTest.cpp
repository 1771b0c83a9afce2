// The pipes and the socket with real peers (socat, a shell), their framing,
// their bounds, and a stop that never waits for a caller.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "ChannelFixture.h"

namespace {

using ipctest::Channel;
using ipctest::connectTo;
using ipctest::readToEnd;
using ipctest::shell;

// A listening socket of the channel's kind at `path` (what was there goes), or -1.
int listenAt(const std::string& path, int backlog) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// The requests the main thread ran, as received.
struct Journal {
    explicit Journal(IPCServer& server) {
        server.commands.add("LIST", [this](IPCServer&, ControlRequest& r) {
            ran.push_back(r.received);
            return wxString("devices of " + r.received);
        });
    }
    std::vector<wxString> ran;
};

std::string socat(const Channel& channel, const std::string& bytes) {
    return shell("printf '" + bytes + "' | socat -t 5 - UNIX-CONNECT:" + channel.socketPath());
}

TEST(TransportsTest, SocketRequestsAndTheirFraming) {
    Channel channel;
    Journal journal(*channel.server);
    EXPECT_EQ(socat(channel, "VERSION\\004"), "6.0.2");
    EXPECT_EQ(socat(channel, "is service\\004"), "TRUE");
    // Bytes after the terminator are never read.
    EXPECT_EQ(socat(channel, "LIST\\004LIST\\004"), "devices of LIST");
    // The terminator alone is an empty request.
    EXPECT_EQ(socat(channel, "\\004"), "ERROR: Unknown IPC request \"\"");
    // Closed before the terminator: nothing runs, nothing is sent.
    EXPECT_EQ(socat(channel, "LIST"), "");
    EXPECT_EQ(journal.ran, (std::vector<wxString>{"LIST"}));

    // The client of a second instance.
    bool ok = false;
    EXPECT_EQ(channel.ask("VERSION", &ok), "6.0.2");
    EXPECT_TRUE(ok);
    EXPECT_EQ(channel.ask("NO SUCH THING,1"), "ERROR: Unknown IPC request \"NO SUCH THING,1\"");
    // UTF-8 both ways.
    EXPECT_EQ(channel.ask(wxString::FromUTF8("LIST,Gerät")), wxString::FromUTF8("devices of LIST,Gerät"));
}

TEST(TransportsTest, PipeRequestsAndTheirFraming) {
    Channel channel;
    Journal journal(*channel.server);
    const std::string req = channel.paths.requestPipe, resp = channel.paths.responsePipe;
    auto viaPipes = [&](const std::string& printfBytes) {
        return shell("printf '" + printfBytes + "' > " + req + " && cat " + resp);
    };
    EXPECT_EQ(viaPipes("VERSION\\n"), "6.0.2");
    // The line feed stays in the request as received.
    EXPECT_EQ(viaPipes("LIST\\n"), "devices of LIST\n");
    // Two lines in one opening: only the first runs.
    EXPECT_EQ(viaPipes("LIST,1\\nLIST,2\\n"), "devices of LIST,1\n");
    // A bare line feed is an empty request that keeps its line feed.
    EXPECT_EQ(viaPipes("\\n"), "ERROR: Unknown IPC request \"\n\"");
    // A line of 1023 bytes with its line feed runs; a longer one is refused
    // whole, its head is never run.
    const std::string fullLine = "LIST," + std::string(1017, 'x');
    EXPECT_EQ(viaPipes(fullLine + "\\n"), "devices of " + fullLine + "\n");
    EXPECT_EQ(viaPipes(fullLine + "x"), "devices of " + fullLine + "x");  // 1023 bytes, the writer closed
    for (const std::string& longLine : {fullLine + "x\\n", "LIST," + std::string(2000, 'x') + "\\n",
                                        "LIST," + std::string(2000, 'x')})
        EXPECT_EQ(viaPipes(longLine), "ERROR: Request longer than 1023 bytes");
    // The reply reaches a reader that opens the response pipe late.
    EXPECT_EQ(shell("printf 'VERSION\\n' > " + req + " && sleep 0.3 && cat " + resp), "6.0.2");
    ASSERT_EQ(journal.ran.size(), 4u);

    // The pipes get explicit modes whatever the umask: anyone writes a
    // request, only the client reads it; anyone reads the reply, only the
    // client writes it.
    struct stat st {};
    ASSERT_EQ(::lstat(req.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0622u);
    ASSERT_EQ(::lstat(resp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat(channel.paths.socketDirectory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat(channel.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0666, 0666u);

    // Everything goes with the stop.
    channel.server->stop();
    for (const std::string& path : {req, resp, channel.socketPath(), channel.paths.socketDirectory})
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << path;
}

// The reply on the response pipe, read to its end; nothing when none comes
// within `limit`.
std::optional<std::string> readPipeReply(const Channel& channel, std::chrono::milliseconds limit) {
    // Opened without waiting for the client; poll tells the reply from no writer yet.
    const int response = ::open(channel.paths.responsePipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (response < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string reply;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{response, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[512];
        const ssize_t n = ::read(response, chunk, sizeof chunk);
        if (n > 0) {
            reply.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            ::close(response);
            return reply;
        } else if (errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    ::close(response);
    return std::nullopt;
}

// One request over the pipes as a careful caller sends it: the line, then
// the reply read to its end.
std::optional<std::string> askPipes(const Channel& channel, const std::string& line,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const int request = ::open(channel.paths.requestPipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (request < 0) return std::nullopt;
    const bool written = ::write(request, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(request);
    if (!written) return std::nullopt;
    return readPipeReply(channel, limit);
}

TEST(TransportsTest, PipeRequestsSentBackToBackAreEachAnswered) {
    // A caller sends its next line as soon as it has read a reply to its
    // end, before the client may have turned back to the request pipe; that
    // line is the next request, not a part of the opening that is over, and
    // one without a line feed ends with its writer's close, which may come
    // before the client opens the pipe afresh.
    Channel channel;
    Journal journal(*channel.server);
    std::vector<std::string> lost;
    ipctest::whileServing([&] {
        for (int i = 0; i < 500 && lost.empty(); ++i) {
            const std::string line = "LIST," + std::to_string(i) + (i % 2 ? "" : "\n");
            const auto reply = askPipes(channel, line);
            if (!reply || *reply != "devices of " + line) lost.push_back(line + " -> " + reply.value_or("no reply"));
        }
    });
    EXPECT_TRUE(lost.empty()) << lost.front() << " after " << journal.ran.size() << " answered";
}

TEST(TransportsTest, WhatFollowsALineInItsOpeningNeverRuns) {
    // The writer keeps the request pipe open until it has its reply.
    Channel channel;
    Journal journal(*channel.server);
    const struct {
        const char* what;
        std::string bytes;
        std::string reply;
    } cases[] = {
        {"a second line", "LIST,1\nLIST,2\n", "devices of LIST,1\n"},
        {"a line after an over-long one", "LIST," + std::string(2000, 'x') + "\nLIST,2\n",
         "ERROR: Request longer than 1023 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string> reply, next;
        ipctest::whileServing([&] {
            const int request = ::open(channel.paths.requestPipe.c_str(), O_WRONLY | O_CLOEXEC);
            if (request < 0) return;
            if (::write(request, c.bytes.data(), c.bytes.size()) == static_cast<ssize_t>(c.bytes.size()))
                reply = readPipeReply(channel, std::chrono::seconds(20));
            ::close(request);
            next = askPipes(channel, "LIST,3\n");
        });
        EXPECT_EQ(reply.value_or("no reply"), c.reply);
        EXPECT_EQ(next.value_or("no reply"), "devices of LIST,3\n");
    }
    EXPECT_EQ(journal.ran, (std::vector<wxString>{"LIST,1\n", "LIST,3\n", "LIST,3\n"}));
}

TEST(TransportsTest, RequestsThatAreNotUTF8AreRefused) {
    Channel channel;
    Journal journal(*channel.server);
    const std::string refused = "ERROR: Request is not valid UTF-8";
    // Beyond U+10FFFF, a surrogate, an overlong form, a stray continuation
    // byte, a character cut short.
    for (const char* bytes : {"\\364\\267\\276\\254", "\\355\\240\\200", "\\300\\257", "\\200", "\\342\\202"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(socat(channel, std::string("LIST,") + bytes + "\\004"), refused);
        EXPECT_EQ(shell(std::string("printf 'LIST,") + bytes + "\\n' > " + channel.paths.requestPipe + " && cat " +
                        channel.paths.responsePipe),
                  refused);
    }
    EXPECT_TRUE(journal.ran.empty());
    // The largest character there is still passes.
    EXPECT_EQ(socat(channel, "LIST,\\364\\217\\277\\277\\004"), "devices of LIST,\xf4\x8f\xbf\xbf");
}

TEST(TransportsTest, RequestsAreBounded) {
    ChannelLimits limits;
    limits.maxRequestBytes = 4096;
    limits.readTimeout = std::chrono::milliseconds(300);
    limits.maxOwnerConnections = 2;
    Channel channel(limits);
    Journal journal(*channel.server);

    // Too long: refused before it is read to the end, nothing runs.
    const int big = connectTo(channel.socketPath());
    ASSERT_GE(big, 0);
    const std::string bytes = "LIST," + std::string(8000, 'y');
    ASSERT_EQ(::send(big, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(readToEnd(big), "ERROR: Request longer than 4096 bytes");
    ::close(big);

    // A caller that never finishes is cut off after the read time-out.
    const int silent = connectTo(channel.socketPath());
    ASSERT_GE(silent, 0);
    ASSERT_EQ(::send(silent, "LIST", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(readToEnd(silent), "");
    ::close(silent);
    EXPECT_TRUE(journal.ran.empty());

    // Only so many callers at once.
    ChannelLimits patient = limits;
    patient.readTimeout = std::chrono::seconds(60);
    Channel busy(patient);
    const int first = connectTo(busy.socketPath()), second = connectTo(busy.socketPath());
    ASSERT_TRUE(testbus::pumpUntil([&] { return busy.server->connectionsInProgress() == 2; }));
    const int third = connectTo(busy.socketPath());
    EXPECT_EQ(readToEnd(third), "ERROR: Too many control requests at once, try again");
    ::close(third);
    ::close(first);
    ASSERT_TRUE(testbus::pumpUntil([&] { return busy.server->connectionsInProgress() == 1; }));
    EXPECT_EQ(busy.ask("VERSION"), "6.0.2");
    ::close(second);
}

// A caller that holds connections without a word is cut off on each after
// the read time-out, but the log gets one record per interval with their
// number, not one line per connection.
TEST(TransportsTest, SilentCallersAreCountedInTheLogNotLoggedOneByOne) {
    ChannelLimits limits;
    limits.readTimeout = std::chrono::milliseconds(200);
    limits.maxOwnerConnections = 64;
    limits.refusalLogInterval = std::chrono::hours(1);
    Channel channel(limits);
    testbus::LogCapture log;
    constexpr int kSilent = 40;
    std::vector<int> held;
    for (int i = 0; i < kSilent; ++i) {
        held.push_back(connectTo(channel.socketPath()));
        ASSERT_GE(held.back(), 0);
    }
    for (int fd : held) {
        EXPECT_EQ(readToEnd(fd), "") << "closed without an answer";
        ::close(fd);
    }
    testbus::pump();
    auto records = [&] {
        std::vector<std::string> found;
        for (const std::string& line : log.lines)
            if (line.find("without a complete request") != std::string::npos) found.push_back(line);
        return found;
    };
    ASSERT_EQ(records().size(), 1u) << "the first at once, the rest wait for the interval";
    EXPECT_NE(records()[0].find("IPC Server: 1 connection(s) closed without a complete request within 200 ms"),
              std::string::npos)
        << records()[0];
    channel.server->stop();
    testbus::pump();
    ASSERT_EQ(records().size(), 2u) << "the rest, counted, when the channel stops";
    EXPECT_NE(records()[1].find("IPC Server: " + std::to_string(kSilent - 1) + " connection(s) closed"),
              std::string::npos)
        << records()[1];
}

TEST(TransportsTest, StopNeverWaitsForCallers) {
    ChannelLimits patient;
    patient.readTimeout = std::chrono::seconds(60);
    patient.writeTimeout = std::chrono::seconds(60);
    Channel channel(patient);
    // A socket caller that never finishes its request.
    const int stalled = connectTo(channel.socketPath());
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::send(stalled, "VERS", 4, MSG_NOSIGNAL), 4);
    // A pipe caller that writes its request and never opens the response pipe.
    ipctest::Recorder recorder;
    {
        std::ofstream(channel.paths.requestPipe) << "VERSION\n";
    }
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.with(EventId::IPCRequest).size() == 1; }));
    // A socket request whose command the main thread never gets to run.
    const int waiting = connectTo(channel.socketPath());
    ASSERT_EQ(::send(waiting, "VERSION\x04", 8, MSG_NOSIGNAL), 8);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wxTheApp->HasPendingEvents() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();

    const auto before = std::chrono::steady_clock::now();
    channel.server->stop();
    // Well inside the callers' own limits: nothing was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(readToEnd(stalled), "");
    EXPECT_EQ(readToEnd(waiting), IPCServer::kShuttingDownReply);
    ::close(stalled);
    ::close(waiting);
}

TEST(TransportsTest, RestartOverLeftovers) {
    Channel channel(ChannelLimits(), false);
    // An earlier run's pipes and socket, and a plain file in the way.
    ASSERT_EQ(::mkfifo(channel.paths.requestPipe.c_str(), 0666), 0);
    std::ofstream(channel.paths.responsePipe) << "stale";
    ASSERT_EQ(::mkdir(channel.paths.socketDirectory.c_str(), 0777), 0);
    std::ofstream(channel.socketPath()) << "stale";
    ASSERT_TRUE(channel.server->start());
    EXPECT_EQ(channel.ask("VERSION"), "6.0.2");
    EXPECT_EQ(shell("printf 'VERSION\\n' > " + channel.paths.requestPipe + " && cat " + channel.paths.responsePipe),
              "6.0.2");
}

TEST(TransportsTest, ClientReportsBrokenReplies) {
    TempDir dir("orv-ipc-client");
    const std::string path = dir.file("socket");
    Result<wxString> reply = sendIPCRequestTo(path, "VERSION");
    EXPECT_FALSE(reply);
    EXPECT_TRUE(reply.error().StartsWith("IPC client AF_UNIX connect error 2 ")) << reply.error();

    // A peer that answers part of a reply and then breaks the connection
    // (it leaves the request unread, so the close resets the link), and one
    // whose reply stops inside a character.
    const struct {
        const char* what;
        std::string sent;
        bool readRequest;
        const char* errorStart;
    } cases[] = {
        {"reset", "6.0", false, "IPC AF_UNIX client read error 104 "},
        {"cut inside a character", "Ger\xc3", true, "IPC AF_UNIX client: the reply is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const int listener = listenAt(path, 1);
        ASSERT_GE(listener, 0);
        std::thread peer([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            char byte = 0;
            if (c.readRequest) {
                while (::recv(fd, &byte, 1, 0) == 1 && byte != 0x04) {
                }
            } else {
                // Waits until the whole request is there, and leaves it unread.
                char buffer[64];
                while (::recv(fd, buffer, sizeof buffer, MSG_PEEK) < 8) {
                }
            }
            ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
            ::close(fd);
        });
        reply = sendIPCRequestTo(path, "VERSION");
        EXPECT_FALSE(reply) << c.what;
        EXPECT_TRUE(reply.error().StartsWith(c.errorStart)) << c.what << ": " << reply.error();
        peer.join();
        ::close(listener);
    }
}

// A caller's limit covers the whole exchange, however the other side behaves:
// a listening queue that stays full keeps it in connect, and a peer that sends
// a byte now and then would restart a limit that held for each read only.
TEST(TransportsTest, ClientGivesUpWithinItsLimitWhateverThePeerDoes) {
    TempDir dir("orv-ipc-client-limit");
    const std::string path = dir.file("socket");
    enum class Peer { QueueFull, Dribbles };
    const struct {
        const char* what;
        Peer peer;
        const char* errorStart;
    } cases[] = {
        {"listening queue full", Peer::QueueFull, "IPC client AF_UNIX connect error 110 "},
        {"a byte now and then", Peer::Dribbles, "IPC AF_UNIX client read error 110 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A queue of one, taken by a connection nobody accepts.
        const int listener = listenAt(path, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        int queued = -1;
        std::atomic<bool> stop{false};
        std::thread peer;
        if (c.peer == Peer::QueueFull) {
            queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else {
            peer = std::thread([&] {
                const int fd = ::accept(listener, nullptr, nullptr);
                char byte = 0;
                while (::recv(fd, &byte, 1, 0) == 1 && byte != 0x04) {
                }
                while (!stop && ::send(fd, "6", 1, MSG_NOSIGNAL) == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::close(fd);
            });
        }

        std::promise<Result<wxString>> answered;
        std::future<Result<wxString>> answer = answered.get_future();
        std::thread caller([&] { answered.set_value(sendIPCRequestTo(path, "VERSION", std::chrono::milliseconds(500))); });
        // Bounded by far more than the half second asked for, for a loaded machine.
        EXPECT_TRUE(answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
            << "still waiting a minute after its limit";
        // Whatever happened, the caller is let go: the peer stops, the
        // listening socket goes (which ends a connect waiting on it).
        stop = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        caller.join();
        if (peer.joinable()) peer.join();
        if (queued >= 0) ::close(queued);
        const Result<wxString> reply = answer.get();
        EXPECT_FALSE(reply);
        if (!reply) {
            EXPECT_TRUE(reply.error().StartsWith(c.errorStart)) << reply.error();
        }
    }
}

}  // namespace
