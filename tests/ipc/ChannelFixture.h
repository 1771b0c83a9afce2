#pragma once
// A control channel on paths of its own under a temporary directory, with the
// test's main thread running its commands, plus the helpers that drive it
// from other threads and processes.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/app.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BusHarness.h"
#include "EventBus.h"
#include "FakeApplication.h"
#include "IPCClient.h"
#include "PosixIPCServer.h"
#include "TempDir.h"

namespace ipctest {

// Runs `work` on its own thread while this (main) thread runs the queued
// events, and returns once `work` has ended.
inline void whileServing(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    EXPECT_TRUE(testbus::pumpUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    worker.join();
}

// A shell command's standard output, run while the main thread serves.
inline std::string shell(const std::string& command) {
    std::string out;
    whileServing([&] {
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
        ::pclose(p);
    });
    return out;
}

// A connected socket that the test writes to by hand; -1 when it cannot connect.
inline int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the other side sends until it closes.
inline std::string readToEnd(int fd) {
    std::string out;
    char chunk[512];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
}

// Every thread event queued to the application while it lives (it passes
// them on, so the channel's own handlers still run).
class Recorder : public wxEvtHandler {
public:
    Recorder() { wxTheApp->Bind(wxEVT_THREAD, &Recorder::handle, this); }
    ~Recorder() override { wxTheApp->Unbind(wxEVT_THREAD, &Recorder::handle, this); }
    // The events with `id`, in the order they came.
    std::vector<const wxThreadEvent*> with(EventId id) const {
        std::vector<const wxThreadEvent*> found;
        for (const auto& e : events)
            if (e->GetId() == static_cast<int>(id)) found.push_back(e.get());
        return found;
    }
    // Events other than the channel's own requests.
    size_t posted() const {
        size_t n = 0;
        for (const auto& e : events) n += e->GetId() != static_cast<int>(EventId::IPCRequest);
        return n;
    }
    std::vector<std::unique_ptr<wxThreadEvent>> events;

private:
    void handle(wxThreadEvent& event) {
        events.emplace_back(static_cast<wxThreadEvent*>(event.Clone()));
        event.Skip();
    }
};

class Channel {
public:
    explicit Channel(ChannelLimits limits = ChannelLimits(), bool start = true) {
        // Other users (the unprivileged tests) must reach the nodes inside.
        ::chmod(dir.path.c_str(), 0755);
        ::mkdir(dir.file("tmp").c_str(), 0755);
        paths = ipcpaths::underRoot(IPCPathsRecord(), dir.path);
        server = std::make_unique<PosixIPCServer>(app, true, paths, limits);
        server->listenStep = std::chrono::seconds(1);
        if (start) {
            EXPECT_TRUE(server->start());
        }
    }
    ~Channel() {
        if (server) server->stop();
    }

    // One request over the socket, as a second instance sends it.
    wxString ask(const wxString& command, bool* ok = nullptr) {
        Result<wxString> reply = Failure("not sent");
        whileServing([&] { reply = sendIPCRequestTo(paths.socketPath(), command); });
        if (ok) *ok = reply.ok();
        return reply ? *reply : "no reply: " + reply.error();
    }
    std::string socketPath() const { return paths.socketPath(); }

    TempDir dir{"orv-ipc"};
    FakeApplication app;
    IPCPathsRecord paths;
    std::unique_ptr<PosixIPCServer> server;
};

}  // namespace ipctest
