/*
 * Plays the kernel's side of USB/IP over a temporary directory tree and the caller's own sockets.
 * FakeKernel rebuilds the status files from its port table and turns writes to attach and detach
 * into changes of that table; an accepted attach makes a FakeUsbipDevice on a duplicate of the
 * socket and queues it for waitForAttach(). Tests then send requests through that device and read
 * replies, matched by sequence number, or run a whole enumeration. The kernel's mutex guards the
 * port table, queue and records, while a device's tables of pending requests have no lock and
 * belong to one thread at a time.
 */
#include "FakeKernel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr int kHalfPorts = 15;
constexpr int kFilePorts = 2 * kHalfPorts;
constexpr int kOldPorts = 8;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Waits for the socket to become readable; false on time-out.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    // Each round works out the time left anew, so interrupted polls do not stretch the limit. The
    // cast drops fractions of a millisecond, and the added 1 keeps the last one from turning into
    // polls of zero length.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let the read report it
    }
}

// 1 all read, 0 end of stream, -1 error, -2 time-out.
int readAll(int fd, void* buffer, std::size_t n, std::chrono::steady_clock::time_point deadline) {
    // The deadline covers the whole read and not each piece. MSG_DONTWAIT keeps recv() from
    // blocking past it when poll() reported data that is not there; EAGAIN then goes back to
    // waiting. For n of 0 it returns 1 without touching the socket.
    auto* p = static_cast<uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < n) {
        if (!waitReadable(fd, deadline)) return -2;
        ssize_t r = ::recv(fd, p + got, n - got, MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        if (r == 0) return 0;
        got += static_cast<std::size_t>(r);
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- FakeKernel

FakeKernel::FakeKernel() : FakeKernel(Options{}) {}

FakeKernel::FakeKernel(Options options) : KernelFiles([] {
      char dir[] = "/tmp/orv-fakekernel-XXXXXX";
      const char* made = ::mkdtemp(dir);
      return std::string(made ? made : "/tmp/orv-fakekernel-failed");
  }()),
      opts(options) {
    tree = root();
    totalPorts = opts.oldLayout ? kOldPorts : opts.statusFiles * kFilePorts;
    ports.resize(static_cast<std::size_t>(totalPorts));
    makeTree();
}

FakeKernel::~FakeKernel() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Port& p : ports)
            if (p.device) p.device->markDetached();
    }
    std::error_code ec;
    std::filesystem::remove_all(tree, ec);
}

void FakeKernel::makeTree() {
    namespace fs = std::filesystem;
    fs::create_directories(tree + "/sys/bus/platform/drivers");
    if (opts.driverLoaded) fs::create_directories(tree + "/sys/bus/platform/drivers/vhci_hcd");
    fs::create_directories(tree + "/sys/module/usbcore/parameters");
    writeFile(tree + "/sys/module/usbcore/parameters/usbfs_snoop", "N\n");
    const std::string dir = tree + (opts.oldLayout ? "/sys/devices/platform/vhci_hcd" : "/sys/devices/platform/vhci_hcd.0");
    fs::create_directories(dir);
    writeFile(dir + "/attach", "");
    writeFile(dir + "/detach", "");
    std::lock_guard<std::mutex> lock(mutex);
    rewriteStatus();
}

// Writes the status text anew from the port table. The caller holds the mutex, so the text is
// built from a single state of the table.
void FakeKernel::rewriteStatus() {
    char line[128];
    if (opts.oldLayout) {
        std::string text = "prt sta spd bus dev socket local_busid\n";
        for (int i = 0; i < totalPorts; ++i) {
            const Port& p = ports[static_cast<std::size_t>(i)];
            // Only status 6, in use, prints the other fields. Port 2 at speed 3 with socket 9
            // gives "002 006 003 001 002 000009 1-3"; bus and device are fixed at 1 and 2 here,
            // whatever the devid.
            if (p.status == 6)
                std::snprintf(line, sizeof line, "%03u %03u %03u %03u %03u %06u 1-%d\n", i, p.status, p.speed, 1, 2,
                              p.sockfd, i + 1);
            else
                std::snprintf(line, sizeof line, "%03u %03u 000 000 000 000000 0-0\n", i, p.status);
            text += line;
        }
        writeFile(tree + "/sys/devices/platform/vhci_hcd/status", text);
        return;
    }
    for (int f = 0; f < opts.statusFiles; ++f) {
        std::string text = "hub port sta spd dev      sockfd local_busid\n";
        for (int i = 0; i < kFilePorts; ++i) {
            const int number = f * kFilePorts + i;
            const Port& p = ports[static_cast<std::size_t>(number)];
            const char* hub = i < kHalfPorts ? "hs" : "ss";
            // The busid names the root hub and its port: in file 1, port 47 has i = 17, which
            // gives "4-3", bus 2 * 1 + 1 + 1 and port 17 % 15 + 1.
            if (p.status == 6)
                std::snprintf(line, sizeof line, "%s  %04u %03u %03u %08x %06u %d-%d\n", hub, number, p.status,
                              p.speed, p.devid, p.sockfd, 2 * f + 1 + (i >= kHalfPorts), i % kHalfPorts + 1);
            else
                std::snprintf(line, sizeof line, "%s  %04u %03u 000 00000000 000000 0-0\n", hub, number, p.status);
            text += line;
        }
        std::string name = tree + "/sys/devices/platform/vhci_hcd.0/status";
        if (f) {
            name += '.';
            name += std::to_string(f);
        }
        writeFile(name, text);
    }
}

// Picks the table slot an attach lands in, or -1 when the port lies beyond the last one. Port 17
// at speed 3 goes to slot 2, and port 3 at speed 5 to slot 18. The old layout has no halves and
// leaves the speed out.
int FakeKernel::portIndex(int port, int speed) const {
    if (opts.oldLayout) return port < totalPorts ? port : -1;
    const int file = port / kFilePorts;
    if (file >= opts.statusFiles) return -1;
    // The kernel takes the root-hub port modulo the half and lets the speed pick the half.
    return file * kFilePorts + (speed >= 5 ? kHalfPorts : 0) + port % kHalfPorts;
}

Result<void, FileError> FakeKernel::write(const std::string& systemPath, const std::string& text) {
    const bool attachFile = systemPath.size() >= 7 && systemPath.compare(systemPath.size() - 7, 7, "/attach") == 0;
    const bool detachFile = systemPath.size() >= 7 && systemPath.compare(systemPath.size() - 7, 7, "/detach") == 0;
    if (!attachFile && !detachFile) return KernelFiles::write(systemPath, text);
    const std::string dir = opts.oldLayout ? "/sys/devices/platform/vhci_hcd/" : "/sys/devices/platform/vhci_hcd.0/";
    if (systemPath.rfind(dir, 0) != 0 || !exists(systemPath)) return Failure(FileError{FileError::OpenFailed, ENOENT});
    if (attachFile) {
        // Swapping the hook out makes it run once. It is called without the mutex, so it can use
        // methods that lock it, such as occupyPort(), which would otherwise deadlock. A non-zero
        // return becomes the errno of the write, and attach() is then not reached, so no line is
        // recorded.
        std::function<int()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook.swap(attachHook);
        }
        if (hook) {
            if (int refused = hook()) return Failure(FileError{FileError::IoFailed, refused});
        }
    }
    int e = attachFile ? attach(text) : detach(text);
    if (e) return Failure(FileError{FileError::IoFailed, e});
    return {};
}

void FakeKernel::beforeNextAttach(std::function<int()> hook) {
    std::lock_guard<std::mutex> lock(mutex);
    attachHook = std::move(hook);
}

// Takes "port fd devid speed" and returns 0 or an errno. All checks come before the first change
// to the port, so a refused attach leaves it as it was; the line is recorded all the same.
int FakeKernel::attach(const std::string& line) {
    unsigned port = 0, fd = 0, devid = 0, speed = 0;
    std::lock_guard<std::mutex> lock(mutex);
    attaches.push_back(line);
    auto refuse = [this](int e) {
        attachError = e;
        return e;
    };
    if (std::sscanf(line.c_str(), "%u %u %u %u", &port, &fd, &devid, &speed) != 4) return refuse(EINVAL);
    if (speed < 1 || speed > 5) return refuse(EINVAL);
    int slot = portIndex(static_cast<int>(port), static_cast<int>(speed));
    if (slot < 0) return refuse(EINVAL);
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return refuse(EINVAL);
    Port& p = ports[static_cast<std::size_t>(slot)];
    if (p.status != 4) return refuse(EBUSY);
    // With a duplicate of its own the device keeps the connection when the caller closes its
    // descriptor. The status file still shows the caller's number.
    int own = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 100);
    if (own < 0) return refuse(EINVAL);
    p.status = 6;
    p.speed = static_cast<int>(speed);
    p.devid = devid;
    p.sockfd = static_cast<int>(fd);
    p.device = std::make_shared<FakeUsbipDevice>(own, slot, devid, static_cast<int>(speed));
    newlyAttached.push_back(p.device);
    attachError = 0;
    rewriteStatus();
    changed.notify_all();
    return 0;
}

int FakeKernel::detach(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    detaches.push_back(line);
    char* end = nullptr;
    long port = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || port < 0 || port >= totalPorts) return EINVAL;
    Port& p = ports[static_cast<std::size_t>(port)];
    if (p.status != 6) return EINVAL;  // "not connected"
    // A port taken by occupyPort() may have no device. The socket is shut down before the port
    // lets go of it, so a reader on either end wakes up.
    if (p.device) p.device->markDetached();
    p = Port{};
    detachedPorts.push_back(static_cast<int>(port));
    rewriteStatus();
    changed.notify_all();
    return 0;
}

std::shared_ptr<FakeUsbipDevice> FakeKernel::waitForAttach(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, limit, [this] { return !newlyAttached.empty(); })) return nullptr;
    auto device = newlyAttached.front();
    newlyAttached.pop_front();
    return device;
}

bool FakeKernel::waitForDetach(int port, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    // Looks through every detach so far, so one that came before the call counts too.
    return changed.wait_for(lock, limit, [&] {
        for (int p : detachedPorts)
            if (p == port) return true;
        return false;
    });
}

int FakeKernel::portStatus(int port) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (port < 0 || port >= totalPorts) return -1;
    return ports[static_cast<std::size_t>(port)].status;
}

int FakeKernel::portsInUse() const {
    std::lock_guard<std::mutex> lock(mutex);
    int used = 0;
    for (int i = 0; i < totalPorts; ++i) used += ports[static_cast<std::size_t>(i)].status != 4;
    return used;
}

// Makes a port look taken without attaching a device or socket to it. The port is the slot in the
// table, with no mapping by speed.
void FakeKernel::occupyPort(int port, int speed) {
    std::lock_guard<std::mutex> lock(mutex);
    if (port < 0 || port >= totalPorts) return;
    Port& p = ports[static_cast<std::size_t>(port)];
    p.status = 6;
    p.speed = speed;
    p.devid = 0x10002;
    p.sockfd = 3;
    rewriteStatus();
}

// Changes the status alone: the connection stays up, no detach is recorded, and the next attach
// may take the port.
void FakeKernel::forgetPort(int port) {
    std::lock_guard<std::mutex> lock(mutex);
    if (port < 0 || port >= totalPorts) return;
    ports[static_cast<std::size_t>(port)].status = 4;
    rewriteStatus();
}

std::vector<std::string> FakeKernel::attachLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return attaches;
}

std::vector<std::string> FakeKernel::detachLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return detaches;
}

int FakeKernel::lastAttachError() const {
    std::lock_guard<std::mutex> lock(mutex);
    return attachError;
}

// ----------------------------------------------------------- FakeUsbipDevice

FakeUsbipDevice::FakeUsbipDevice(int fd, int port, uint32_t devid, int speed)
    : port(port), devid(devid), speed(speed), fd(fd) {}

FakeUsbipDevice::~FakeUsbipDevice() {
    if (fd >= 0) ::close(fd);
}

// The flag is set first, so whoever wakes at the end of the stream already sees it. shutdown()
// acts on the connection itself, through any duplicate of the descriptor, where closing one would
// leave the others open.
void FakeUsbipDevice::markDetached() {
    detachedFlag = true;
    ::shutdown(fd, SHUT_RDWR);
}

void FakeUsbipDevice::close() { ::shutdown(fd, SHUT_RDWR); }

std::size_t FakeUsbipDevice::unreadBytes() const {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string FakeUsbipDevice::error() const {
    std::lock_guard<std::mutex> lock(errorMutex);
    return lastError;
}

bool FakeUsbipDevice::sendRaw(const std::vector<uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends the request and returns its sequence number without waiting. On the wire the header comes
// first, then OUT data, then the iso descriptors; an IN request states its length but carries no
// data. The length is taken from request.length and not from outData, so the caller keeps the two
// in step.
uint32_t FakeUsbipDevice::submit(const UsbipSubmit& request) {
    usbip::Header h;
    h.command = usbip::CMD_SUBMIT;
    h.seqnum = nextSeqnum++;
    h.devid = devid;
    h.direction = request.direction;
    h.ep = request.ep;
    h.word20 = request.transferFlags;
    h.word24 = request.length;
    h.startFrame = request.startFrame;
    h.numberOfPackets = static_cast<uint32_t>(request.isoPackets.size());
    h.word36 = request.interval;
    h.setup = request.setup;
    std::vector<uint8_t> bytes(usbip::HEADER_SIZE);
    usbip::encodeHeader(h, bytes.data());
    if (request.direction == usbip::DIR_OUT) bytes.insert(bytes.end(), request.outData.begin(), request.outData.end());
    for (const usbip::IsoDescriptor& d : request.isoPackets) {
        uint8_t raw[usbip::ISO_DESCRIPTOR_SIZE];
        usbip::encodeIsoDescriptor(d, raw);
        bytes.insert(bytes.end(), raw, raw + sizeof raw);
    }
    // The reply is checked against the request's shape only; keeping a copy of
    // its OUT data would cost a bulk benchmark an allocation and a copy per transfer.
    UsbipSubmit& kept = submitted[h.seqnum];
    // readReply() needs these to know whether data and iso descriptors follow the reply's header,
    // and how much is allowed.
    kept.direction = request.direction;
    kept.ep = request.ep;
    kept.transferFlags = request.transferFlags;
    kept.length = request.length;
    kept.interval = request.interval;
    kept.startFrame = request.startFrame;
    kept.setup = request.setup;
    kept.isoPackets = request.isoPackets;
    sendRaw(bytes);
    return h.seqnum;
}

uint32_t FakeUsbipDevice::unlink(uint32_t target) {
    usbip::Header h;
    h.command = usbip::CMD_UNLINK;
    h.seqnum = nextSeqnum++;
    h.devid = devid;
    h.word20 = target;
    std::vector<uint8_t> bytes(usbip::HEADER_SIZE);
    usbip::encodeHeader(h, bytes.data());
    unlinks[h.seqnum] = target;
    sendRaw(bytes);
    return h.seqnum;
}

// Reads the next reply, whichever request it answers, and returns nothing on failure, with the
// reason in error(). One deadline covers the header and all that follows it.
std::optional<UsbipReplyRead> FakeUsbipDevice::readReply(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto fail = [this](const std::string& why, bool drop) -> std::optional<UsbipReplyRead> {
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            lastError = why;
        }
        if (drop) close();  // the kernel gives up on a device that breaks the protocol
        return std::nullopt;
    };
    uint8_t raw[usbip::HEADER_SIZE];
    int r = readAll(fd, raw, sizeof raw, deadline);
    if (r == -2) return fail("time-out", false);
    if (r == 0) return fail("end of stream", false);
    if (r < 0) return fail(std::string("read error ") + strerror(errno), false);

    UsbipReplyRead reply;
    reply.header = usbip::decodeHeader(raw);
    if (reply.header.command == usbip::RET_UNLINK) {
        auto it = unlinks.find(reply.header.seqnum);
        if (it == unlinks.end()) return fail("unknown RET_UNLINK seqnum " + std::to_string(reply.header.seqnum), true);
        // Whether or not the target was already answered, it is finished now; a RET_SUBMIT for it
        // after this would be an unknown seqnum.
        submitted.erase(it->second);
        unlinks.erase(it);
        return reply;
    }
    if (reply.header.command != usbip::RET_SUBMIT)
        return fail("unknown reply command " + std::to_string(reply.header.command), true);
    auto it = submitted.find(reply.header.seqnum);
    if (it == submitted.end())
        return fail("cannot find a urb of seqnum " + std::to_string(reply.header.seqnum), true);
    const UsbipSubmit request = std::move(it->second);
    submitted.erase(it);
    // Only an IN reply carries data. For OUT the actual length is a mere count, and reading that
    // many bytes would eat into the next reply.
    if (request.direction == usbip::DIR_IN) {
        if (reply.header.actualLength() > request.length) return fail("recv xbuf", true);
        reply.data.resize(reply.header.actualLength());
        if (!reply.data.empty()) {
            r = readAll(fd, reply.data.data(), reply.data.size(), deadline);
            if (r != 1) return fail("short IN data", true);
        }
    }
    if (!request.isoPackets.empty()) {
        if (reply.header.numberOfPackets != request.isoPackets.size()) return fail("iso packet count", true);
        std::vector<uint8_t> descriptors(request.isoPackets.size() * usbip::ISO_DESCRIPTOR_SIZE);
        r = readAll(fd, descriptors.data(), descriptors.size(), deadline);
        if (r != 1) return fail("short iso descriptors", true);
        uint32_t total = 0;
        for (std::size_t i = 0; i < request.isoPackets.size(); ++i) {
            reply.isoPackets.push_back(usbip::decodeIsoDescriptor(descriptors.data() + i * usbip::ISO_DESCRIPTOR_SIZE));
            total += reply.isoPackets.back().actualLength;
        }
        // IN data comes packed without gaps: packets of 100, 0 and 50 bytes need an actual length
        // of 150 in the header.
        if (request.direction == usbip::DIR_IN && total != reply.header.actualLength())
            return fail("iso actual lengths do not add up", true);
    }
    return reply;
}

// Bit 7 of bmRequestType sets the direction: 0x80 reads from the device. It returns the next reply
// on the stream, so no other request may be outstanding. The reply's status is left to the caller.
std::optional<UsbipReplyRead> FakeUsbipDevice::control(const usbip::Setup& setup, const std::vector<uint8_t>& outData) {
    UsbipSubmit request;
    const bool in = setup.bmRequestType & 0x80;
    request.direction = in ? usbip::DIR_IN : usbip::DIR_OUT;
    request.transferFlags = in ? 0x200 : 0;  // URB_DIR_IN, as the kernel sets it
    request.length = setup.wLength;
    request.setup = usbip::encodeSetup(setup);
    request.outData = outData;
    submit(request);
    return readReply();
}

// Reads and throws away whatever still arrives, so replies not yet read are lost. An error such as
// a reset connection counts as the end as well.
bool FakeUsbipDevice::waitForEndOfStream(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    uint8_t scratch[4096];
    for (;;) {
        if (!waitReadable(fd, deadline)) return false;
        ssize_t r = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (r == 0) return true;
        if (r < 0 && errno != EINTR && errno != EAGAIN) return true;
    }
}

// ------------------------------------------------------------- enumeration

usbip::Setup getDescriptorSetup(uint8_t type, uint8_t index, uint16_t length, uint16_t language) {
    usbip::Setup s;
    s.bmRequestType = 0x80;
    s.bRequest = usbip::REQ_GET_DESCRIPTOR;
    // Type in the high byte, index in the low one: string 2 is 0x0302.
    s.wValue = uint16_t(type << 8 | index);
    s.wIndex = language;
    s.wLength = length;
    return s;
}

// Reads the descriptors and then sets the configuration, one request at a time. The first failure
// ends it with the step's name, keeping what was read until then; ok is set only at the very end.
EnumerationResult enumerateDevice(FakeUsbipDevice& device) {
    EnumerationResult result;
    auto failed = [&](const std::string& step) {
        result.failure = step + ": " + device.error();
        return result;
    };
    auto expectOk = [&](const std::optional<UsbipReplyRead>& r) { return r && r->header.status() == 0; };

    auto r = device.control(getDescriptorSetup(1, 0, 64));
    if (!expectOk(r) || r->data.size() < 8) return failed("device descriptor (64)");
    r = device.control(getDescriptorSetup(1, 0, 18));
    if (!expectOk(r) || r->data.size() != 18) return failed("device descriptor (18)");
    result.deviceDescriptor = r->data;
    r = device.control(getDescriptorSetup(2, 0, 9));
    if (!expectOk(r) || r->data.size() != 9) return failed("configuration descriptor (9)");
    // The first nine bytes give the total length, low byte first, so 22 00 is 34 bytes; the second
    // read must return just that many. Byte 5 is the value SET_CONFIGURATION needs later.
    const uint16_t total = uint16_t(r->data[2] | r->data[3] << 8);
    const uint8_t configValue = r->data[5];
    r = device.control(getDescriptorSetup(2, 0, total));
    if (!expectOk(r) || r->data.size() != total) return failed("configuration descriptor (full)");
    result.configuration = r->data;

    r = device.control(getDescriptorSetup(3, 0, 255));
    // At least 4 bytes means at least one language, which front() below relies on. The list starts
    // after two header bytes: 04 03 09 04 gives 0x0409.
    if (!expectOk(r) || r->data.size() < 4) return failed("language ids");
    for (std::size_t i = 2; i + 1 < r->data.size(); i += 2) result.languages.push_back(uint16_t(r->data[i] | r->data[i + 1] << 8));
    const uint16_t language = result.languages.front();
    const std::vector<uint8_t>& d = result.deviceDescriptor;
    for (uint8_t index : {d[15], d[14], d[16]}) {  // product, manufacturer, serial, as the kernel asks
        if (!index) continue;
        r = device.control(getDescriptorSetup(3, index, 255, language));
        if (!expectOk(r) || r->data.size() < 2) return failed("string " + std::to_string(index));
        std::string text;
        // Keeps the low byte of each UTF-16 unit, which is enough for ASCII text.
        for (std::size_t i = 2; i + 1 < r->data.size(); i += 2) text.push_back(static_cast<char>(r->data[i]));
        result.strings[index] = text;
    }

    usbip::Setup set;
    set.bmRequestType = 0x00;
    set.bRequest = usbip::REQ_SET_CONFIGURATION;
    set.wValue = configValue;
    r = device.control(set);
    if (!expectOk(r)) return failed("SET_CONFIGURATION");
    result.ok = true;
    return result;
}
