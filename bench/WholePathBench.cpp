// The whole data path against a bare relay, both talking to the same
// simulated server over loopback TCP, measured in alternating blocks within
// one run so that both see the same machine.
//
//   client  fake kernel side -> driver -> connection and protocol handler ->
//           TCP -> simulated server, and back
//   relay   fake kernel side -> one thread that turns each USB/IP request into
//           a server message and writes it to TCP; one thread that turns each
//           answer into a USB/IP reply. No queues, no allocation per message:
//           the least a client must do.
//
// Every IN byte is checked on the kernel side and every OUT byte in the
// server; any mismatch, short reply or time-out counts as a failure and makes
// the exit status 1. The server answers from its own session thread without
// logging or recording, and its CPU time is measured apart so that it is not
// charged to either path.
//
// Printed per case, for each path and as client/relay:
//   small transfers, one outstanding: median and 99th percentile round trip
//   64 KiB bulk, N outstanding: MB/s (median of the blocks), and per
//     transfer the CPU time of the path under test (process time less the
//     server's session threads and the kernel-side thread), and the whole
//     process's CPU time, minor page faults and context switches
//
// Usage: bench_whole_path [blocks, default 8] [scale, default 1] [compression limit]
// (scale multiplies the transfers per block; the compression limit, default
// the setting's, shows what the client's LZ4 step costs the OUT cases)

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BusHarness.h"
#include "ConnectionEvent.h"
#include "ConnectionManager.h"
#include "EventBus.h"
#include "EventPayloads.h"
#include "FakeApplication.h"
#include "FakeKernel.h"
#include "FakeUsbDevice.h"
#include "LinuxClientDriver.h"
#include "MessageLayouts.h"
#include "Payloads.h"
#include "Settings.h"
#include "RouterHost.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDevice = 0x10001;
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kInterruptIn = 0x83;
constexpr uint8_t kVendorRequest = 0x5b;  // answered with a 64-byte pattern
constexpr uint8_t kCtrlTransfer = 13, kCtrlTransferAck = 14, kBulkIntTransfer = 18, kBulkIntTransferAck = 19;

// Transfer contents: a seed in the first four bytes and a pattern derived from
// it after them, so that a reply that is cut, shifted or meant for another
// request shows.
void fillPattern(uint8_t* p, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed * 31 + i * 7 + (i >> 8));
    for (size_t i = 0; i < std::min<size_t>(4, n); ++i) p[i] = uint8_t(seed >> (8 * i));
}

bool checkPattern(const uint8_t* p, size_t n, uint32_t seed) {
    thread_local std::vector<uint8_t> expected;
    expected.resize(n);
    fillPattern(expected.data(), n, seed);
    return std::memcmp(p, expected.data(), n) == 0;
}

uint32_t seedOf(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < std::min<size_t>(4, n); ++i) s |= uint32_t(p[i]) << (8 * i);
    return s;
}

void put32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

double threadCpuSeconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// --- The simulated server, set up for speed -------------------------------

// Answers the benchmark's transfers straight from the session thread: IN data
// is the pattern of the session's next seed, OUT data is checked against the
// seed it carries. Everything else (enumeration) goes to the device model.
class BenchServer {
public:
    static constexpr size_t kMaxSessions = 8;

    BenchServer() {
        sim::SimulatedServer::Options o = sim.options();
        o.recordMessages = false;
        sim.setOptions(o);
        sim::SimulatedServer::Device d = sim::SimulatedServer::Device::make(kDevice, 0x1209, 0x0001);
        d.descriptors = model.descriptorBlock();
        sim.addDevice(d);
        for (auto& c : sessionClock) c = -1;
        sim.onMessage(kCtrlTransfer, [this](sim::SimSession& s, const sim::SimMessage& m) { control(s, m); });
        sim.onMessage(kBulkIntTransfer, [this](sim::SimSession& s, const sim::SimMessage& m) { bulk(s, m); });
    }

    bool start() { return sim.start(); }
    uint16_t port() const { return sim.port(); }

    // CPU time of every session thread so far.
    double cpuSeconds() const {
        double total = 0;
        for (const auto& c : sessionClock)
            if (c.load() != -1) total += threadCpuSeconds(clockid_t(c.load()));
        return total;
    }

    std::atomic<uint64_t> outFailures{0};
    sim::SimulatedServer sim;

private:
    void noteThread(const sim::SimSession& s) {
        if (s.index() >= kMaxSessions || sessionClock[s.index()].load() != -1) return;
        clockid_t c;
        if (pthread_getcpuclockid(pthread_self(), &c) == 0) sessionClock[s.index()] = int(c);
    }

    void control(sim::SimSession& s, const sim::SimMessage& m) {
        noteThread(s);
        const std::vector<uint8_t> setup = m.slice(layout::CtrlTransfer::setup.offset, 8);
        std::vector<uint8_t> data;
        int32_t status = 0;
        if (setup.size() == 8 && setup[0] == 0xc0 && setup[1] == kVendorRequest) {
            data.resize(uint16_t(setup[6] | setup[7] << 8));
            fillPattern(data.data(), data.size(), uint32_t(setup[2] | setup[3] << 8));
        } else {
            std::lock_guard<std::mutex> l(modelMutex);
            FakeUsbDevice::Answer a = model.control(setup.data(), m.slice(49, m.payloadLength() - 16));
            status = a.status;
            data = std::move(a.data);
        }
        sim::SimMessage ack = sim::SimMessage::make(kCtrlTransferAck, 16 + uint32_t(data.size()), m.address());
        ack.setRequestId(m.requestId());
        ack.putBytes(33, setup);
        ack.put32(41, uint32_t(status));
        ack.put32(45, uint32_t(data.size()));
        if (!data.empty()) std::memcpy(ack.bytes.data() + 49, data.data(), data.size());
        s.send(ack);
    }

    // Bulk answers are built as whole frames in a buffer the session thread
    // keeps, so that the server copies each byte once.
    void bulk(sim::SimSession& s, const sim::SimMessage& m) {
        noteThread(s);
        const uint32_t endpoint = m.u32(layout::BulkIntTransfer::endpoint.offset);
        const uint32_t length = m.u32(layout::BulkIntTransfer::dataLength.offset);
        uint32_t dataLength = 0, status = 0;
        if (endpoint & 0x80) {
            dataLength = length;
            status = length;
        } else {
            const uint32_t offset = layout::BulkIntTransfer::kDataOffset;
            const size_t sent = m.bytes.size() > offset ? m.bytes.size() - offset : 0;
            if (sent != length || !checkPattern(m.bytes.data() + offset, sent, seedOf(m.bytes.data() + offset, sent)))
                outFailures++;
            status = uint32_t(sent);
        }
        const uint32_t size = layout::BulkIntTransferAck::kDataOffset + dataLength;
        thread_local std::vector<uint8_t> frame;
        frame.resize(8 + size);
        uint8_t* a = frame.data() + 8;
        put32le(frame.data(), 0);
        put32le(frame.data() + 4, size);
        std::memset(a, 0, layout::BulkIntTransferAck::kDataOffset);
        a[0] = kBulkIntTransferAck;
        put32le(a + 5, m.requestId());
        put32le(a + 25, m.address());
        put32le(a + 29, size - sim::kHeaderSize);
        put32le(a + layout::BulkIntTransferAck::status.offset, status);
        if (dataLength) {
            const uint32_t seed = s.index() < kMaxSessions ? nextSeed[s.index()]++ : 0;
            fillPattern(a + layout::BulkIntTransferAck::kDataOffset, dataLength, seed);
        }
        s.sendRaw(frame);
    }

    FakeUsbDevice model;
    std::mutex modelMutex;
    std::array<std::atomic<int>, kMaxSessions> sessionClock;
    std::array<uint32_t, kMaxSessions> nextSeed{};  // each touched by its session's thread only
};

// --- The client path -------------------------------------------------------

struct HelloWatch : wxEvtHandler {
    HelloWatch() { bindings.bind(EventId::ConnectionChanged, &HelloWatch::record, this); }
    void record(wxThreadEvent& e) {
        if (auto c = bus::payloadIf<ConnectionEvent>(e))
            if (c->state == ConnectionEvent::kHelloAccepted) accepted = true;
        e.Skip();
    }
    bool accepted = false;
    bus::Bindings bindings;
};

// The application's parts on the data path: driver, connection manager, one
// connection to the server, one device in use.
class ClientPath {
public:
    ClientPath(uint16_t port, const char* compressionLimit) {
        kernel = std::make_shared<FakeKernel>();
        LinuxClientDriver::Options opts;
        opts.kernel.files = kernel;
        opts.kernel.logger = "/bin/true";
        opts.kernelRelease = "6.1.0-58-amd64";
        opts.lockPath = locks.file("driver.lock");
        driver = std::make_unique<LinuxClientDriver>(host, opts);
        driver->bindEvents();
        if (!driver->start()) return;
        slot.set(driver.get());
        app.values[settings::AutoRefreshLookupPeriod.key] = "3600";
        if (compressionLimit) app.values[settings::CompressionLimit.key] = compressionLimit;
        manager = std::make_unique<ConnectionManager>(&app, &slot, [](Application*) {
            return std::vector<std::unique_ptr<LookupService>>();
        });
        host.router = manager.get();
        bus::post<EventId::ServerFound>(LookupStateChangePayload(
            std::make_unique<TCPTransport>(OwnedFd(), &app, "127.0.0.1", port, false), nullptr, "SIM-0001"));
        if (!testbus::pumpUntil([&] { return hello.accepted; })) return;
        bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(kDevice, 1));
        testbus::pumpUntil(
            [&] { return (device = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; });
        if (device && !enumerateDevice(*device).ok) device.reset();
    }

    ~ClientPath() {
        if (driver) driver->stop();
        host.router = nullptr;
        manager.reset();
        testbus::pump();
        slot.clear();
        driver.reset();
    }

    std::shared_ptr<FakeUsbipDevice> device;

private:
    TempDir locks{"orv-bench-locks"};
    HelloWatch hello;
    FakeApplication app;
    DriverSlot slot;
    RouterHost host;
    std::shared_ptr<FakeKernel> kernel;
    std::unique_ptr<LinuxClientDriver> driver;
    std::unique_ptr<ConnectionManager> manager;
};

// --- The bare relay --------------------------------------------------------

bool readFull(int fd, uint8_t* p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool writeFull(int fd, iovec* v, int count) {
    while (count > 0) {
        ssize_t r = ::writev(fd, v, count);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        while (count > 0 && size_t(r) >= v->iov_len) {
            r -= ssize_t(v->iov_len);
            ++v;
            --count;
        }
        if (count > 0) {
            v->iov_base = static_cast<uint8_t*>(v->iov_base) + r;
            v->iov_len -= size_t(r);
        }
    }
    return true;
}


class Relay {
public:
    explicit Relay(uint16_t port) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        kernelEnd = ends[1];
        net = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(net, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(net, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(ends[0]);
            return;
        }
        device = std::make_shared<FakeUsbipDevice>(ends[0], 1, (1u << 16) | 2, 3);
        up = std::thread(&Relay::toServer, this);
        down = std::thread(&Relay::toKernel, this);
    }

    ~Relay() {
        if (net >= 0) ::shutdown(net, SHUT_RDWR);
        if (kernelEnd >= 0) ::shutdown(kernelEnd, SHUT_RDWR);
        device.reset();
        if (up.joinable()) up.join();
        if (down.joinable()) down.join();
        if (net >= 0) ::close(net);
        if (kernelEnd >= 0) ::close(kernelEnd);
    }

    std::shared_ptr<FakeUsbipDevice> device;

private:
    // USB/IP request -> server message, in one buffer per thread.
    void toServer() {
        std::vector<uint8_t> buf(8 + sim::kHeaderSize + 16 + 65536);
        uint8_t raw[usbip::HEADER_SIZE];
        while (readFull(kernelEnd, raw, sizeof raw)) {
            const usbip::Header h = usbip::decodeHeader(raw);
            if (h.command != usbip::CMD_SUBMIT) continue;
            const bool in = h.direction == usbip::DIR_IN;
            const uint32_t outLength = in ? 0 : h.transferBufferLength();
            const bool control = h.ep == 0;
            const uint32_t dataOffset = control ? layout::CtrlTransfer::kDataOffset : layout::BulkIntTransfer::kDataOffset;
            const uint32_t size = dataOffset + outLength;
            if (buf.size() < 8 + size) buf.resize(8 + size);
            uint8_t* m = buf.data() + 8;
            std::memset(m, 0, dataOffset);
            put32le(buf.data(), 0);
            put32le(buf.data() + 4, size);
            m[0] = control ? kCtrlTransfer : kBulkIntTransfer;
            put32le(m + 1, control ? layout::CtrlTransfer::kTimeoutMs : layout::BulkIntTransfer::kTimeoutMs);
            put32le(m + 5, h.seqnum);
            put32le(m + 25, kDevice);
            put32le(m + 29, size - sim::kHeaderSize);
            if (control) {
                put32le(m + layout::CtrlTransfer::flags.offset, h.transferFlags());
                std::memcpy(m + layout::CtrlTransfer::setup.offset, h.setup.data(), 8);
            } else {
                put32le(m + layout::BulkIntTransfer::endpoint.offset, h.ep | (in ? 0x80 : 0));
                put32le(m + layout::BulkIntTransfer::pipe.offset,
                        h.ep == (kInterruptIn & 0x0f) ? layout::BulkIntTransfer::kPipeInterrupt
                                                     : layout::BulkIntTransfer::kPipeBulk);
                put32le(m + layout::BulkIntTransfer::dataLength.offset, h.transferBufferLength());
            }
            if (outLength && !readFull(kernelEnd, m + dataOffset, outLength)) return;
            iovec v{buf.data(), 8 + size};
            if (!writeFull(net, &v, 1)) return;
        }
    }

    // Server answer -> USB/IP reply.
    void toKernel() {
        std::vector<uint8_t> buf(sim::kHeaderSize + 16 + 65536);
        uint8_t prefix[8];
        while (readFull(net, prefix, sizeof prefix)) {
            const uint32_t size = get32le(prefix + 4);
            if (get32le(prefix) != 0 || size < sim::kHeaderSize) return;  // the server is told not to compress
            if (buf.size() < size) buf.resize(size);
            if (!readFull(net, buf.data(), size)) return;
            const uint8_t* m = buf.data();
            usbip::Header r;
            r.command = usbip::RET_SUBMIT;
            r.seqnum = get32le(m + 5);
            uint32_t dataOffset = size;
            if (m[0] == kCtrlTransferAck) {
                dataOffset = layout::CtrlTransferAck::kDataOffset;
                r.setStatus(int32_t(get32le(m + layout::CtrlTransferAck::status.offset)));
                r.setActualLength(get32le(m + layout::CtrlTransferAck::dataLength.offset));
            } else if (m[0] == kBulkIntTransferAck) {
                dataOffset = layout::BulkIntTransferAck::kDataOffset;
                const int32_t status = int32_t(get32le(m + layout::BulkIntTransferAck::status.offset));
                r.setStatus(status < 0 ? status : 0);
                r.setActualLength(status < 0 ? 0 : uint32_t(status));
            } else {
                continue;
            }
            uint8_t raw[usbip::HEADER_SIZE];
            usbip::encodeHeader(r, raw);
            iovec v[2] = {{raw, sizeof raw}, {buf.data() + dataOffset, size > dataOffset ? size - dataOffset : 0}};
            if (!writeFull(kernelEnd, v, 2)) return;
        }
    }

    int kernelEnd = -1;
    int net = -1;
    std::thread up, down;
};

// --- Workloads, the same on both paths -------------------------------------

struct Tally {
    std::vector<double> rttMicros;
    std::vector<double> blockMBps;
    double cpuSeconds = 0;  // the path's own
    double processCpuSeconds = 0;  // everything: server and kernel side too
    double serverCpuSeconds = 0;
    double wallSeconds = 0;
    long minorFaults = 0;
    long contextSwitches = 0;
    uint64_t transfers = 0;
    uint64_t failures = 0;
};

struct Case {
    const char* name;
    enum Kind { Control, Interrupt, BulkIn, BulkOut } kind;
    uint32_t size;
    int outstanding;
    int perBlock;
};

// Per path: the kernel side's device and the next IN seed the server will use.
struct Path {
    Path(const char* name, FakeUsbipDevice* device) : name(name), device(device) {}
    const char* name;
    FakeUsbipDevice* device;
    uint32_t nextInSeed = 0;
    uint32_t nextOutSeed = 0x40000000;
    uint16_t nextControlSeed = 0;
    Tally tally[16];
};

UsbipSubmit request(const Case& c, Path& p) {
    UsbipSubmit r;
    r.length = c.size;
    switch (c.kind) {
        case Case::Control:
            r.direction = usbip::DIR_IN;
            r.transferFlags = 0x200;
            r.setup = {0xc0, kVendorRequest, uint8_t(p.nextControlSeed), uint8_t(p.nextControlSeed >> 8), 0, 0,
                       uint8_t(c.size), uint8_t(c.size >> 8)};
            break;
        case Case::Interrupt:
        case Case::BulkIn:
            r.direction = usbip::DIR_IN;
            r.transferFlags = 0x200;
            r.ep = (c.kind == Case::Interrupt ? kInterruptIn : kBulkIn) & 0x0f;
            break;
        case Case::BulkOut:
            r.direction = usbip::DIR_OUT;
            r.ep = kBulkOut;
            r.outData.resize(c.size);
            fillPattern(r.outData.data(), c.size, p.nextOutSeed++);
            break;
    }
    return r;
}

// IN seeds come back in the order the server answered; with several
// outstanding they are checked as a set per block.
bool checkReply(const Case& c, Path& p, const std::optional<UsbipReplyRead>& r, std::vector<uint32_t>* seeds) {
    if (!r || r->header.command != usbip::RET_SUBMIT || r->header.status() != 0) return false;
    if (r->header.actualLength() != c.size) return false;
    if (c.kind == Case::BulkOut) return true;
    if (r->data.size() != c.size) return false;
    if (c.kind == Case::Control) {
        const bool ok = checkPattern(r->data.data(), c.size, p.nextControlSeed);
        p.nextControlSeed++;
        return ok;
    }
    const uint32_t seed = seedOf(r->data.data(), c.size);
    seeds->push_back(seed);
    return checkPattern(r->data.data(), c.size, seed);
}

void runBlock(const Case& c, Path& p, Tally& t, BenchServer& server) {
    rusage u0{}, u1{};
    const double server0 = server.cpuSeconds();
    const double self0 = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    getrusage(RUSAGE_SELF, &u0);
    const auto t0 = Clock::now();

    std::vector<uint32_t> seeds;
    const uint32_t firstSeed = p.nextInSeed;
    std::vector<Clock::time_point> sentAt;
    int submitted = 0, done = 0;
    auto submitOne = [&] {
        p.device->submit(request(c, p));
        sentAt.push_back(Clock::now());
        submitted++;
    };
    while (submitted < c.outstanding && submitted < c.perBlock) submitOne();
    while (done < submitted) {
        auto r = p.device->readReply(std::chrono::seconds(10));
        if (c.outstanding == 1)
            t.rttMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt[size_t(done)]).count());
        if (!checkReply(c, p, r, &seeds)) t.failures++;
        done++;
        if (!r) break;  // the device is gone or stuck: no point waiting for the rest
        if (submitted < c.perBlock) submitOne();
    }
    if (c.kind == Case::Interrupt || c.kind == Case::BulkIn) {
        std::sort(seeds.begin(), seeds.end());
        for (size_t i = 0; i < seeds.size(); ++i)
            if (seeds[i] != firstSeed + i) {
                t.failures++;
                break;
            }
        p.nextInSeed += uint32_t(submitted);
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &u1);
    auto secs = [](const timeval& v) { return double(v.tv_sec) + double(v.tv_usec) / 1e6; };
    const double process = secs(u1.ru_utime) + secs(u1.ru_stime) - secs(u0.ru_utime) - secs(u0.ru_stime);
    const double self = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0;
    const double serverCpu = server.cpuSeconds() - server0;
    t.cpuSeconds += process - self - serverCpu;
    t.serverCpuSeconds += serverCpu;
    t.processCpuSeconds += process;
    t.wallSeconds += seconds;
    t.minorFaults += u1.ru_minflt - u0.ru_minflt;
    t.contextSwitches += (u1.ru_nvcsw + u1.ru_nivcsw) - (u0.ru_nvcsw + u0.ru_nivcsw);
    t.transfers += uint64_t(done);
    t.blockMBps.push_back(double(done) * c.size / seconds / 1e6);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const char* compressionLimit = argc > 3 ? argv[3] : nullptr;

    wxApp::SetInstance(new wxAppConsole);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    wxLog::SetLogLevel(wxLOG_Warning);
    bus::attach(wxTheApp);

    const std::vector<Case> cases = {
        {"control IN 64 B, 1 outstanding", Case::Control, 64, 1, 400 * scale},
        {"interrupt IN 512 B, 1 outstanding", Case::Interrupt, 512, 1, 400 * scale},
        {"bulk IN 64 KiB, 1 outstanding", Case::BulkIn, 65536, 1, 100 * scale},
        {"bulk IN 64 KiB, 8 outstanding", Case::BulkIn, 65536, 8, 200 * scale},
        {"bulk IN 64 KiB, 32 outstanding", Case::BulkIn, 65536, 32, 200 * scale},
        {"bulk OUT 64 KiB, 1 outstanding", Case::BulkOut, 65536, 1, 100 * scale},
        {"bulk OUT 64 KiB, 8 outstanding", Case::BulkOut, 65536, 8, 200 * scale},
        {"bulk OUT 64 KiB, 32 outstanding", Case::BulkOut, 65536, 32, 200 * scale},
    };

    int status = 0;
    {
        BenchServer server;
        if (!server.start()) {
            std::fprintf(stderr, "the simulated server did not start\n");
            return 1;
        }
        ClientPath client(server.port(), compressionLimit);
        Relay relay(server.port());
        if (!client.device || !relay.device) {
            std::fprintf(stderr, "set-up failed: %s\n", client.device ? "relay" : "client (no attach or enumeration)");
            return 1;
        }
        Path paths[2] = {Path("client", client.device.get()), Path("relay", relay.device.get())};

        // Blocks alternate between the paths, and so does which goes first.
        for (size_t ci = 0; ci < cases.size(); ++ci) {
            for (int b = 0; b < blocks; ++b) {
                for (int k = 0; k < 2; ++k) {
                    Path& p = paths[(b + k) % 2];
                    runBlock(cases[ci], p, p.tally[ci], server);
                }
            }
        }

        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        double load[3] = {};
        ::getloadavg(load, 3);
        std::printf("whole path (client) against a bare relay, same simulated server, %d interleaved blocks per case\n",
                    blocks);
        std::printf("load average at the end: %.2f %.2f %.2f on %u cores\n", load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
        if (compressionLimit) std::printf("client compression limit: %s bytes\n", compressionLimit);
        std::printf("\n%-36s %10s %10s %10s %10s %8s %8s\n", "small transfers (round trip)", "client p50", "relay p50",
                    "ratio", "client p99", "relay p99", "ratio");
        for (size_t ci = 0; ci < cases.size(); ++ci) {
            if (cases[ci].outstanding != 1 || cases[ci].size > 4096) continue;
            const Tally& c = paths[0].tally[ci];
            const Tally& r = paths[1].tally[ci];
            const double c50 = percentile(c.rttMicros, 0.5), r50 = percentile(r.rttMicros, 0.5);
            const double c99 = percentile(c.rttMicros, 0.99), r99 = percentile(r.rttMicros, 0.99);
            std::printf("%-36s %8.1fus %8.1fus %9.2fx %8.1fus %8.1fus %7.2fx\n", cases[ci].name, c50, r50,
                        ratio(c50, r50), c99, r99, ratio(c99, r99));
        }
        std::printf("\n%-33s %7s %7s %6s %7s %7s %6s %13s %11s %11s\n", "64 KiB bulk", "client", "relay", "ratio",
                    "client", "relay", "ratio", "process CPU", "faults/xfer", "csw/xfer");
        std::printf("%-33s %7s %7s %6s %7s %7s %6s %13s %11s %11s\n", "", "MB/s", "MB/s", "", "CPU us", "CPU us", "",
                    "us client/rly", "client/rly", "client/rly");
        for (size_t ci = 0; ci < cases.size(); ++ci) {
            if (cases[ci].size != 65536) continue;
            const Tally& c = paths[0].tally[ci];
            const Tally& r = paths[1].tally[ci];
            const double cm = percentile(c.blockMBps, 0.5), rm = percentile(r.blockMBps, 0.5);
            const double cc = c.transfers ? c.cpuSeconds / double(c.transfers) * 1e6 : 0;
            const double rc = r.transfers ? r.cpuSeconds / double(r.transfers) * 1e6 : 0;
            auto per = [](long n, uint64_t t) { return t ? double(n) / double(t) : 0.0; };
            const double cp = c.transfers ? c.processCpuSeconds / double(c.transfers) * 1e6 : 0;
            const double rp = r.transfers ? r.processCpuSeconds / double(r.transfers) * 1e6 : 0;
            std::printf("%-33s %7.0f %7.0f %5.2fx %7.1f %7.1f %5.2fx %6.0f/%-6.0f %5.1f/%-5.1f %5.1f/%-5.1f\n",
                        cases[ci].name, cm, rm, ratio(cm, rm), cc, rc, ratio(cc, rc), cp, rp,
                        per(c.minorFaults, c.transfers),
                        per(r.minorFaults, r.transfers), per(c.contextSwitches, c.transfers),
                        per(r.contextSwitches, r.transfers));
        }
        uint64_t failures = server.outFailures.load();
        uint64_t transfers = 0;
        for (const Path& p : paths)
            for (size_t ci = 0; ci < cases.size(); ++ci) {
                failures += p.tally[ci].failures;
                transfers += p.tally[ci].transfers;
            }
        // The server answers each path on one thread: were that thread busy
        // most of the time, the figures would be the server's.
        double busiest = 0;
        const char* busiestCase = "";
        for (const Path& p : paths)
            for (size_t ci = 0; ci < cases.size(); ++ci) {
                const Tally& t = p.tally[ci];
                const double share = t.wallSeconds > 0 ? t.serverCpuSeconds / t.wallSeconds : 0;
                if (share > busiest) {
                    busiest = share;
                    busiestCase = cases[ci].name;
                }
            }
        std::printf("\nsimulated server: its session thread busy at most %.0f%% of the time (%s)\n", busiest * 100,
                    busiestCase);
        std::printf("%llu transfers checked, %llu failures\n", (unsigned long long)transfers,
                    (unsigned long long)failures);
        std::printf("CPU us: the path's own per transfer (process time less the server's session threads and the\n"
                    "kernel-side thread); process CPU, faults and context switches: the whole process per transfer.\n");
        if (failures) status = 1;
    }
    bus::detach();
    wxEntryCleanup();
    return status;
}
