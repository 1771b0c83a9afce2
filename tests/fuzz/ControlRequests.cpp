// Requests on the control channel, through its real transports: the socket
// (one request ended by the byte 0x04, from the client's own user, so every
// command may run) and the pipes (one line, from anyone). Every request that
// is complete is answered in UTF-8 and in time; a request that is not
// UTF-8 is refused whole and anything that is UTF-8 is not; an over-long pipe
// line is refused whole; a socket request cut off before 0x04 runs nothing.
//
// Input: a first byte whose bit 0 chooses the pipes, then the request bytes.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DirectoryClient.h"
#include "FakeApplication.h"
#include "FuzzSupport.h"
#include "PosixIPCServer.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(60);
const std::string kNotUtf8 = "ERROR: Request is not valid UTF-8";

// Two servers on one host, one device each at the same address, so that the
// reports and the device commands have something to name in every form.
class TableClient : public controltest::DirectoryClient {
public:
    TableClient() {
        ServerConnectionState s;
        s.connection.connectionId = 3;
        s.connection.serverName = "Fuzz Server";
        s.connection.serverSerial = "FUZZ-1";
        s.connection.hostname = "fuzzhost";
        s.connection.host = "192.0.2.1";
        s.connection.port = 7575;
        s.connection.state = ConnectionEvent::kHelloAccepted;
        DeviceEvent d;
        d.connectionId = 3;
        d.address = 114;
        d.product = "Disk";
        d.vendor = "Vendor";
        d.idVendor = 0x1209;
        d.idProduct = 0x0001;
        d.state = DeviceState::Free;
        d.serverSerial = "FUZZ-1";
        s.devices.push_back(d);
        ServerConnectionState second = s;
        second.connection.connectionId = 4;
        second.connection.port = 7576;
        second.devices.front().connectionId = 4;
        directory.change([&](ServerDirectory::Table& table) {
            table[3] = s;
            table[4] = second;
        });
    }
};

struct Channel {
    Channel() {
        char pattern[] = "/tmp/orv-fuzz-ipc-XXXXXX";
        root = ::mkdtemp(pattern) ? pattern : "/tmp/orv-fuzz-ipc";
        std::filesystem::create_directories(root + "/tmp");
        paths = ipcpaths::underRoot(IPCPathsRecord(), root);
        ChannelLimits limits;
        limits.readTimeout = limits.writeTimeout = std::chrono::seconds(30);
        server = std::make_unique<PosixIPCServer>(app, false, paths, limits);
        server->client = &client;
        // Commands that wait for a server answer give up at once.
        server->listenStep = std::chrono::seconds(0);
        if (!server->start()) fuzz::fail(__FILE__, __LINE__, "the control channel did not start");
    }
    ~Channel() {
        server->stop();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    IPCPathsRecord paths;
    FakeApplication app;
    TableClient client;
    std::unique_ptr<PosixIPCServer> server;
};

Channel& channel() {
    static Channel* made = new Channel;  // its threads serve until the process ends
    return *made;
}

// Runs `work` on a thread of its own while this (main) thread runs the
// commands it causes.
void whileServing(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "no reply in time");
        fuzz::pumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    fuzz::pumpEvents();
}

bool writeAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string readToEnd(int fd) {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
}

std::string askSocket(const std::string& bytes) {
    std::string reply;
    whileServing([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, channel().paths.socketPath().c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            reply = readToEnd(fd);
        } else {
            reply = "(cannot connect)";
        }
        ::close(fd);
    });
    return reply;
}

std::string askPipe(const std::string& line) {
    std::string reply;
    whileServing([&] {
        const int request = ::open(channel().paths.requestPipe.c_str(), O_WRONLY | O_CLOEXEC);
        writeAll(request, line);
        ::close(request);
        const int response = ::open(channel().paths.responsePipe.c_str(), O_RDONLY | O_CLOEXEC);
        reply = readToEnd(response);
        ::close(response);
    });
    return reply;
}

}  // namespace

extern "C" void fuzzTargetSetUp() { channel(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::lock_guard<std::mutex> lock(channel().app.mutex);
        channel().app.values.clear();
    }
    std::string request, reply;
    if (data[0] & 1) {
        // A line as a shell writes it: up to its line feed, if any.
        request = bytes.substr(0, bytes.find('\n') == std::string::npos ? bytes.size() : bytes.find('\n') + 1);
        if (request.empty() || request == "\n") return 0;  // a pipe line with nothing in it gets no reply
        reply = askPipe(request);
        if (request.size() > PosixIPCServer::kPipeLineLimit) {
            FUZZ_CHECK(reply == "ERROR: Request longer than 1023 bytes", "reply to an over-long line: " + fuzz::printable(reply));
            return 0;
        }
    } else {
        const size_t end = bytes.find('\x04');
        reply = askSocket(bytes);
        if (end == std::string::npos) {
            FUZZ_CHECK(reply.empty(), "a request without its end ran: " + fuzz::printable(reply));
            return 0;
        }
        request = bytes.substr(0, end);
    }
    const std::string what = "request " + fuzz::printable(request) + ", reply " + fuzz::printable(reply);
    FUZZ_CHECK(fuzz::wellFormedUtf8(reply), "a reply that is not UTF-8: " + what);
    FUZZ_CHECK(reply != "ERROR: command was not handled in time", what);
    if (fuzz::wellFormedUtf8(request))
        FUZZ_CHECK(reply != kNotUtf8, "UTF-8 refused: " + what);
    else
        FUZZ_CHECK(reply == kNotUtf8, "a request that is not UTF-8 went through: " + what);
    return 0;
}
