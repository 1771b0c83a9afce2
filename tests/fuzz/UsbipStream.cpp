// The USB/IP stream the kernel writes to the driver, on a device the real
// driver attached through the fake kernel side. The input's requests go to the
// driver as the kernel's (each with a fresh sequence number, as the kernel
// numbers them); a stand-in server answers every request the driver forwards,
// well or badly as the input says. Every reply the driver writes is one the
// kernel takes (a known request, answered once, IN data within the request's
// buffer, isochronous replies with the request's packets adding up), every
// forwarded request is answered or unlinked, a request the driver must
// refuse ends the stream rather than getting it out of step, and the ended
// device's threads are gone before the next input.
//
// Input: one byte n, then n bytes that choose how the server answers the
// forwarded requests in turn, then the request stream.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeKernel.h"
#include "FakeUsbDevice.h"
#include "FuzzSupport.h"
#include "LinuxClientDriver.h"
#include "MessageCatalogue.h"
#include "MessageLayouts.h"

namespace {

constexpr uint16_t kConnection = 1;
constexpr uint32_t kAddress = 10;
// A stream that needs more than this to complete its last request ends there.
constexpr size_t kMostPadding = 64 * 1024;
// The largest IN answer the stand-in server sends; longer requests get a short read.
constexpr uint32_t kMostAnswerData = 1 << 20;
// A wait that only a hung driver exceeds.
constexpr auto kPatience = std::chrono::seconds(30);

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void fillPattern(uint8_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(i * 7 + 3);
}

// How the server answers one request (the low three bits of a mode byte).
enum Answer : uint8_t { Proper, Short, Lying, Failed, WrongKind, OverLong, Cut, AlsoProper };

// Answers every transfer the driver forwards at once, on the forwarding
// thread, the way the input chooses.
class AnsweringServer : public ConnectionRouter, public DriverHost {
public:
    ClientDriver* driver = nullptr;

    void startInput(std::vector<uint8_t> answerModes) {
        std::lock_guard<std::mutex> lock(mutex);
        modes = std::move(answerModes);
        next = 0;
        forwardedIds.clear();
    }
    std::set<uint32_t> forwarded() {
        std::lock_guard<std::mutex> lock(mutex);
        return forwardedIds;
    }

    bool queueMsgToConnection(uint16_t connectionId, Message& msg) override {
        if (connectionId != kConnection) return false;
        Message request = std::move(msg);
        Message answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const uint8_t mode = modes.empty() ? Proper : modes[next++ % modes.size()];
            answer = answerFor(request, static_cast<Answer>(mode & 7));
            const uint32_t id = request.header().requestId;  // a copy: the header is packed
            if (answer) forwardedIds.insert(id);
        }
        if (answer) driver->driverTxHandOver(std::move(answer), connectionId);
        return true;
    }
    wxString getServerSerial(uint16_t id) override { return id == kConnection ? "FUZZ-SERVER" : ""; }
    bool getServerVersion(uint16_t id, uint8_t& major, uint8_t& minor, uint8_t& revision) override {
        if (id != kConnection) return false;
        major = 4, minor = 0, revision = 0;
        return true;
    }
    ConnectionRouter* connectionRouter() override { return this; }
    bool messageTracing() override { return false; }
    wxString getDeviceSerial(uint16_t, uint32_t, uint16_t*, uint16_t*, bool* found) override {
        *found = false;
        return {};
    }
    void getDeviceParentHubInfo(uint16_t, uint32_t, uint32_t*, std::array<uint8_t, 16>*, uint8_t*, uint8_t*,
                                bool* found) override {
        *found = false;
    }

private:
    static Message answerFor(const Message& request, Answer how) {
        const MsgType type = static_cast<MsgType>(request.type());
        const uint8_t* r = request.data();
        Message a;
        switch (type) {
            case MsgType::CtrlTransfer: {
                namespace L = layout::CtrlTransferAck;
                const bool in = r[layout::CtrlTransfer::setup.offset] & 0x80;
                const uint32_t wLength = r[47] | r[48] << 8;
                const uint32_t asked = in ? wLength : request.payloadLength() - layout::CtrlTransfer::kFixedLength;
                uint32_t claimed = asked, carried = in ? asked : 0;
                if (how == Short) claimed = carried = carried / 2;
                if (how == Lying && in) carried /= 2;
                if (how == OverLong && in) claimed = carried = asked * 2 + 1;
                a = makeMessage(how == WrongKind ? MsgType::BulkIntTransferAck : MsgType::CtrlTransferAck,
                                L::kFixedLength + carried);
                std::memcpy(a.data() + L::setup.offset, r + layout::CtrlTransfer::setup.offset, 8);
                put32(a.data() + L::status.offset, how == Failed ? uint32_t(-32) : 0);
                put32(a.data() + L::dataLength.offset, claimed);
                fillPattern(a.data() + L::kDataOffset, carried);
                break;
            }
            case MsgType::BulkIntTransfer: {
                const bool in = get32(r + layout::BulkIntTransfer::endpoint.offset) & 0x80;
                const uint32_t asked = std::min(get32(r + layout::BulkIntTransfer::dataLength.offset), kMostAnswerData);
                uint32_t claimed = asked, carried = in ? asked : 0;
                if (how == Short) claimed = carried = carried / 2;
                if (how == Lying && in) carried /= 2;
                if (how == OverLong && in) claimed = carried = asked * 2 + 1;
                a = makeMessage(how == WrongKind ? MsgType::CtrlTransferAck : MsgType::BulkIntTransferAck, 4 + carried);
                put32(a.data() + layout::BulkIntTransferAck::status.offset, how == Failed ? uint32_t(-32) : claimed);
                fillPattern(a.data() + layout::BulkIntTransferAck::kDataOffset, carried);
                break;
            }
            case MsgType::IsoTransfer:
            case MsgType::PackedIsoTransfer: {
                // Answered as the protocol handler hands an answer on: unpacked.
                namespace L = layout::IsoTransferAck;
                const bool in = get32(r + layout::IsoTransfer::endpoint.offset) & 0x80;
                const uint32_t packets = get32(r + layout::IsoTransfer::packetCount.offset);
                std::vector<uint32_t> lengths;
                uint64_t total = 0;
                for (uint32_t i = 0; i < packets; ++i) {
                    const uint64_t at = layout::IsoTransfer::kDescriptorsOffset + uint64_t(i) * layout::IsoTransfer::kDescriptorSize;
                    const uint32_t length = at + 4 <= request.size() ? std::min(get32(r + at), kMostAnswerData) : 0;
                    lengths.push_back(length);
                    total += length;
                }
                if (total > kMostAnswerData) total = 0, lengths.assign(packets, 0);
                const uint32_t data = in ? static_cast<uint32_t>(total) : 0;
                const uint32_t carried = how == Lying ? data / 2 : data;
                a = makeMessage(how == WrongKind ? MsgType::BulkIntTransferAck : MsgType::IsoTransferAck,
                                L::kFixedLength + L::kDescriptorSize * packets + carried);
                put32(a.data() + L::status.offset, how == Failed ? uint32_t(-18) : 0);
                for (uint32_t i = 0; i < packets; ++i) {
                    uint8_t* d = a.data() + L::kDescriptorsOffset + L::kDescriptorSize * i;
                    put32(d, lengths[i]);
                    const uint32_t actual = how == Short ? lengths[i] / 2 : how == OverLong ? lengths[i] + 1 : lengths[i];
                    put32(d + 4, actual);
                    put32(d + 8, how == Failed ? uint32_t(-18) : 0);
                }
                fillPattern(a.data() + L::kDescriptorsOffset + L::kDescriptorSize * packets, carried);
                break;
            }
            case MsgType::ClearHalt:
                a = makeMessage(how == WrongKind ? MsgType::CtrlTransferAck : MsgType::ClearHaltAck, 4);
                put32(a.data() + layout::ResultCode::value.offset, how == Failed ? uint32_t(-32) : 0);
                break;
            default:
                return {};  // unlinks and the like: no answer
        }
        a.header().requestId = request.header().requestId;
        a.header().address = request.header().address;
        if (how == Cut) a.resizePayload(std::min<uint32_t>(a.payloadLength(), 2));
        return a;
    }

    std::mutex mutex;
    std::vector<uint8_t> modes;
    size_t next = 0;
    std::set<uint32_t> forwardedIds;
};

struct Rig {
    Rig() {
        LinuxClientDriver::Options options;
        options.kernel.files = kernel;
        options.kernel.logger = "/bin/true";
        options.kernelRelease = "6.1.0-58-amd64";
        options.lockPath = "/tmp/orv-fuzz-driver-" + std::to_string(::getpid()) + ".lock";
        driver = std::make_unique<LinuxClientDriver>(server, options);
        server.driver = driver.get();
        if (!driver->start()) fuzz::fail(__FILE__, __LINE__, "the driver did not start on the fake kernel side");
        descriptors = model.descriptorBlock();
    }
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
    AnsweringServer server;
    std::unique_ptr<LinuxClientDriver> driver;
    FakeUsbDevice model;  // bulk 0x81 and 0x02, interrupt 0x83, isochronous 0x84
    std::vector<uint8_t> descriptors;
};

Rig& rig() {
    static Rig* made = new Rig;  // lives as long as the process
    return *made;
}

// What the kernel knows of the requests it sent, and its checks of the
// replies (vhci_hcd drops a device whose replies break them).
class KernelSide {
public:
    struct Request {
        uint32_t direction = 0;
        uint32_t length = 0;
        uint32_t packets = 0;  // isochronous packets, 0 for other requests
    };

    std::map<uint32_t, Request> waiting;      // submitted, not yet answered
    std::map<uint32_t, uint32_t> unlinks;     // unlink seqnum -> the seqnum it cancels
    std::set<uint32_t> resolved;              // answered or cancelled
    std::vector<uint8_t> received;

    // Takes every whole reply in `received`; checks each.
    void takeReplies() {
        size_t at = 0;
        for (;;) {
            if (received.size() - at < usbip::HEADER_SIZE) break;
            const usbip::Header h = usbip::decodeHeader(received.data() + at);
            size_t need = usbip::HEADER_SIZE;
            if (h.command == usbip::RET_UNLINK) {
                auto it = unlinks.find(h.seqnum);
                FUZZ_CHECK(it != unlinks.end(), "RET_UNLINK of seqnum " + std::to_string(h.seqnum) + ", no such unlink");
                FUZZ_CHECK(waiting.count(it->second), "RET_UNLINK for a request already answered");
                resolved.insert(it->second);
                waiting.erase(it->second);
                unlinks.erase(it);
                at += need;
                continue;
            }
            FUZZ_CHECK(h.command == usbip::RET_SUBMIT, "reply command " + std::to_string(h.command));
            auto it = waiting.find(h.seqnum);
            FUZZ_CHECK(it != waiting.end(),
                       "RET_SUBMIT of seqnum " + std::to_string(h.seqnum) + ": no such request is waiting");
            const Request& q = it->second;
            size_t data = 0;
            if (q.direction == usbip::DIR_IN) {
                FUZZ_CHECK(h.actualLength() <= q.length, "IN data of " + std::to_string(h.actualLength()) +
                                                             " bytes for a buffer of " + std::to_string(q.length));
                data = h.actualLength();
            }
            need += data + size_t(q.packets) * usbip::ISO_DESCRIPTOR_SIZE;
            if (received.size() - at < need) break;
            if (q.packets) {
                FUZZ_CHECK(h.numberOfPackets == q.packets, "reply of " + std::to_string(h.numberOfPackets) +
                                                               " packets to a request of " + std::to_string(q.packets));
                uint64_t total = 0;
                for (uint32_t i = 0; i < q.packets; ++i)
                    total += usbip::decodeIsoDescriptor(received.data() + at + usbip::HEADER_SIZE + data +
                                                        i * usbip::ISO_DESCRIPTOR_SIZE)
                                 .actualLength;
                if (q.direction == usbip::DIR_IN)
                    FUZZ_CHECK(total == h.actualLength(), "isochronous actual lengths add up to " +
                                                              std::to_string(total) + ", the reply says " +
                                                              std::to_string(h.actualLength()));
            }
            resolved.insert(h.seqnum);
            waiting.erase(it);
            at += need;
        }
        received.erase(received.begin(), received.begin() + static_cast<long>(at));
    }
};

// The threads of this process, as the kernel counts them.
int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    fuzz::fail(__FILE__, __LINE__, "no thread count in /proc/self/status");
}

}  // namespace

extern "C" void fuzzTargetSetUp() { rig(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t modeCount = std::min<size_t>(data[0], size - 1);
    Rig& r = rig();
    const int threadsBefore = threadCount();
    r.server.startInput(std::vector<uint8_t>(data + 1, data + 1 + modeCount));
    const uint8_t* input = data + 1 + modeCount;
    const size_t inputSize = size - 1 - modeCount;

    // The kernel's stream: every command renumbered; the last request
    // completed with zero bytes when it is cut short (within reason), and then
    // a SET_ADDRESS the driver answers itself, after everything before it.
    KernelSide kernel;
    std::vector<uint8_t> stream;
    uint32_t seqnum = 0;
    bool inStep = true;
    for (size_t at = 0; at < inputSize && inStep;) {
        uint8_t header[usbip::HEADER_SIZE] = {};
        std::memcpy(header, input + at, std::min(usbip::HEADER_SIZE, inputSize - at));
        at += usbip::HEADER_SIZE;
        usbip::Header h = usbip::decodeHeader(header);
        h.seqnum = ++seqnum;
        size_t body = 0;
        if (h.command == usbip::CMD_SUBMIT) {
            KernelSide::Request q;
            q.direction = h.direction;
            q.length = h.transferBufferLength();
            q.packets = h.isIsochronous() ? h.numberOfPackets : 0;
            kernel.waiting[h.seqnum] = q;
            body = (h.direction == usbip::DIR_OUT ? uint64_t(q.length) : 0) + uint64_t(q.packets) * usbip::ISO_DESCRIPTOR_SIZE;
        } else if (h.command == usbip::CMD_UNLINK) {
            kernel.unlinks[h.seqnum] = h.unlinkSeqnum();
        } else {
            inStep = false;  // the driver stops reading here
        }
        usbip::encodeHeader(h, header);
        stream.insert(stream.end(), header, header + sizeof header);
        const size_t present = at < inputSize ? std::min(body, inputSize - at) : 0;
        stream.insert(stream.end(), input + at, input + at + present);
        at += present;
        if (present < body) {
            if (body - present > kMostPadding) inStep = false;
            else stream.resize(stream.size() + (body - present));
        }
    }
    uint32_t sentinel = 0;
    if (inStep) {
        usbip::Header h;
        h.command = usbip::CMD_SUBMIT;
        h.seqnum = sentinel = ++seqnum;
        h.direction = usbip::DIR_OUT;
        h.setup = usbip::encodeSetup({0x00, usbip::REQ_SET_ADDRESS, 5, 0, 0});
        kernel.waiting[h.seqnum] = {};
        uint8_t header[usbip::HEADER_SIZE];
        usbip::encodeHeader(h, header);
        stream.insert(stream.end(), header, header + sizeof header);
    }

    // The server binds the device; the driver attaches it.
    Message bind = makeMessage(MsgType::BindAck, 4 + 1 + layout::BindAck::kDescriptorBytes + 5, kAddress);
    put32(bind.data() + layout::BindAck::result.offset, layout::BindAck::kBound);
    bind.data()[layout::BindAck::speed.offset] = 2;
    std::memcpy(bind.data() + layout::BindAck::descriptors.offset, r.descriptors.data(), r.descriptors.size());
    std::memcpy(bind.data() + layout::BindAck::kNameOffset, "Fuzz", 4);
    r.driver->driverTxPut(std::move(bind), kConnection);
    std::shared_ptr<FakeUsbipDevice> device = r.kernel->waitForAttach(kPatience);
    FUZZ_CHECK(device != nullptr, "the device was not attached");
    const int fd = device->socket();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // Writes the stream while reading the replies, until the driver has
    // answered the SET_ADDRESS and everything it forwarded, or ended the stream.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    size_t written = 0;
    bool writeShut = false, ended = false;
    auto allResolved = [&] {
        if (!sentinel || !kernel.resolved.count(sentinel)) return false;
        for (uint32_t id : r.server.forwarded())
            if (!kernel.resolved.count(id)) return false;
        return true;
    };
    while (!ended) {
        if (!writeShut && (written == stream.size() && (!inStep || allResolved()))) {
            ::shutdown(fd, SHUT_WR);
            writeShut = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (written < stream.size() ? POLLOUT : 0)), 0};
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline,
                   "the driver neither answered every request nor ended the stream in time; waiting: " +
                       std::to_string(kernel.waiting.size()));
        if (::poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, stream.data() + written, stream.size() - written, MSG_NOSIGNAL);
            if (n > 0) written += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) written = stream.size();  // the driver closed
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                kernel.received.insert(kernel.received.end(), chunk, chunk + n);
                kernel.takeReplies();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ended = true;
            }
        }
    }
    // A stream the driver ends itself (a request it refuses) may end inside
    // the reply it was writing: the kernel drops the device either way. One
    // that ends only after every request was answered ends between replies.
    if (writeShut && inStep)
        FUZZ_CHECK(kernel.received.empty(), "the stream ended inside a reply (" +
                                                std::to_string(kernel.received.size()) + " bytes of it)");

    // The kernel lets the port go, as it does when a device's link ends.
    r.kernel->forgetPort(device->port);
    while (r.driver->attachedDeviceCount() != 0 || r.driver->boundDeviceCount() != 0) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "the driver kept the ended device");
        std::this_thread::yield();
    }
    // The device's threads are gone too before the input ends: the driver
    // joins them once they have ended, and the leak check that may follow
    // cannot see what a thread that is still starting or exiting holds.
    while (r.driver->liveDeviceCount() != 0 || threadCount() > threadsBefore) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline,
                   "the ended device's threads are still running: " + std::to_string(threadCount() - threadsBefore) +
                       " more than before the input");
        std::this_thread::yield();
    }
    fuzz::pumpEvents();
    return 0;
}
