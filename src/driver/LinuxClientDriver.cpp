#include "LinuxClientDriver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "ClientMessages.h"
#include "MessageCatalogue.h"
#include "MessageLayouts.h"
#include "Payloads.h"
#include "ServerMessages.h"
#include "Translation.h"

namespace {

// The kernel never puts more packets into one isochronous request.
constexpr uint32_t kMaxIsoPackets = 1024;
// Anything larger could not travel in one server message.
constexpr uint32_t kMaxTransferLength = kMaxMessageSize - kMsgHeaderSize - layout::IsoTransfer::kFixedLength -
                                        layout::IsoTransfer::kDescriptorSize * kMaxIsoPackets;
constexpr std::size_t kStatusReadLimit = 2048;
constexpr int kMaxStatusFiles = 256;

constexpr int32_t kStatusBrokenPipe = -32;  // EPIPE: what a device answers a request it does not take
constexpr int32_t kStatusProtocolError = -71;  // EPROTO: the server's answer could not be used
constexpr int32_t kStatusWrongKind = -22;  // EINVAL: a request of another kind than its endpoint's

unsigned long errnoValue(int e) { return static_cast<unsigned long>(e); }

uint32_t transferFlags(const usbip::Header& h) { return (h.transferFlags() & 3u) << 1; }

// The driver's end takes several bulk replies at once, so that a reply is
// written whole by the non-blocking write of the thread that has it and the
// link's writer thread (a hand-over and two context switches) seldom has to
// finish one; the kernel's default holds about three 64 KiB replies. Forced
// where the process may (it attaches devices, so it normally can), since
// the system's limit for other sockets is often below it; a smaller buffer
// costs only speed.
void sizeForBulkReplies(int fd) {
    int size = kDeviceSocketSendBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) == 0) return;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace

// ---------------------------------------------------------------- AttachedDevice

AttachedDevice::AttachedDevice(OwnedFd fd, uint64_t key, uint32_t devid, UsbipLinkHandler* handler, int vhciPort,
                               std::vector<uint8_t> descriptors)
    : UsbipLink(std::move(fd), key, devid, handler), vhciPort(vhciPort), descriptors(std::move(descriptors)) {}

void AttachedDevice::setConfiguration(uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    currentConfiguration = value;
}

uint16_t AttachedDevice::configuration() const {
    std::lock_guard<std::mutex> lock(mutex);
    return currentConfiguration;
}

std::optional<uint32_t> AttachedDevice::endpointKind(uint8_t endpointAddress) {
    std::lock_guard<std::mutex> lock(mutex);
    auto cached = endpointTypes.find(endpointAddress);
    if (cached != endpointTypes.end()) return cached->second;

    const std::vector<uint8_t>& d = descriptors;
    std::size_t pos = 18;  // after the device descriptor
    while (pos + 9 <= d.size()) {
        const std::size_t total = d[pos + 2] | d[pos + 3] << 8;
        if (total == 0) break;
        if (d[pos + 5] == currentConfiguration) {
            const std::size_t end = std::min(d.size(), pos + total);
            for (std::size_t p = pos + 9; p + 4 <= end && d[p] != 0; p += d[p]) {
                if (d[p + 1] != 5 || d[p + 2] != endpointAddress) continue;
                uint32_t kind;
                switch (d[p + 3] & 3) {
                    case 1: kind = usbip::PIPE_ISOCHRONOUS; break;
                    case 2: kind = usbip::PIPE_BULK; break;
                    default: kind = usbip::PIPE_INTERRUPT; break;
                }
                endpointTypes[endpointAddress] = kind;
                return kind;
            }
            break;
        }
        pos += total;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- driver

LinuxClientDriver::Options::Options() : lockPath(kDefaultLockPath) {}

LinuxClientDriver::LinuxClientDriver(DriverHost& host) : LinuxClientDriver(host, Options()) {}

LinuxClientDriver::LinuxClientDriver(DriverHost& host, Options options)
    : ClientDriverBase(host), opts(std::move(options)) {}

LinuxClientDriver::~LinuxClientDriver() { stop(); }

bool LinuxClientDriver::vhciHcdUnavailable() { return kernelmodules::vhciHcdUnavailable(KernelEnvironment()); }

bool LinuxClientDriver::preloadDriver(const ResponseOutput& output) {
    return kernelmodules::preloadDriver(KernelEnvironment(), output);
}

bool LinuxClientDriver::start() {
    std::string release = opts.kernelRelease;
    if (release.empty()) {
        utsname u;
        if (::uname(&u) != 0) {
            int e = errno;
            wxLogError("Error %d calling uname, %s", e, strerror(e));
            return false;
        }
        release = u.release;
    }
    if (!vhci::parseRelease(release.c_str(), &kernel)) {
        wxLogError("Error %d calling uname, %s", EINVAL, "unreadable kernel release");
        return false;
    }

    if (!takeMachineLock()) return false;
    stopping = false;
    txThread = std::thread([this] { driverTxThreadRoutine(); });
    return true;
}

void LinuxClientDriver::stop() {
    {
        std::lock_guard<std::mutex> lock(boundDevicesMutex);
        for (const auto& [key, port] : boundDevices) queueRelease(key);
        boundDevices.clear();
    }
    if (txThread.joinable()) {
        driverTxPut(Message(), 0);
        txThread.join();  // detaches the devices first, in queue order
    }
    stopping = true;
    std::vector<std::unique_ptr<AttachedDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(attachedDevicesMutex);
        devices.swap(liveDevices);
        attachedDevices.clear();
    }
    // A device the kernel still holds (a detach that failed, a kernel that
    // never answered) must not keep the driver from stopping.
    for (auto& d : devices) d->shutdown();
    for (auto& d : devices) d->join();
    machineLock.reset();
}

bool LinuxClientDriver::takeMachineLock() {
    // Never through a link, and only a private file of this user: a lock
    // file others could open is a lock others could hold.
    OwnedFd lock(::open(opts.lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    const int fd = lock.get();
    if (!lock) {
        int e = errno;
        wxLogError("Cannot open the driver lock %s, error %lu (%s)", opts.lockPath, errnoValue(e), strerror(e));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        wxLogError("The driver lock %s is not a file of this user, the driver does not start", opts.lockPath);
        return false;
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        if (e == EWOULDBLOCK)
            wxLogError("Another Orvane Client driver is already running on this machine (%s is locked)",
                       opts.lockPath);
        else
            wxLogError("Cannot lock the driver lock %s, error %lu (%s)", opts.lockPath, errnoValue(e), strerror(e));
        return false;
    }
    machineLock = std::move(lock);
    return true;
}

void LinuxClientDriver::handleSetDebugLevel(wxThreadEvent& event) {
    auto payload = bus::payloadIf<SetDebugLevelPayload>(event);
    if (!payload) return;
    kernelmodules::setKernelDebugLevel(opts.kernel, payload->level, payload->tag);
}

std::size_t LinuxClientDriver::liveDeviceCount() {
    std::lock_guard<std::mutex> lock(attachedDevicesMutex);
    return liveDevices.size();
}

std::size_t LinuxClientDriver::attachedDeviceCount() {
    std::lock_guard<std::mutex> lock(attachedDevicesMutex);
    return attachedDevices.size();
}

AttachedDevice* LinuxClientDriver::findAttached(uint64_t key) {
    std::lock_guard<std::mutex> lock(attachedDevicesMutex);
    auto it = attachedDevices.find(key);
    return it == attachedDevices.end() ? nullptr : it->second;
}

void LinuxClientDriver::postStopUsing(uint32_t address, uint16_t connectionId) {
    bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(address, connectionId));
}

void LinuxClientDriver::attachFailed(uint32_t address, uint16_t connectionId, const char* reasonKey,
                                     std::vector<wxString> reasonValues) {
    // The key travels, not a text: the window shows it in the user's
    // language, the control channel in English.
    bus::post<EventId::BindAckReceived>(
        BindAckEvent(address, connectionId, BindAckEvent::kAttachFailed, reasonKey, std::move(reasonValues)));
    postStopUsing(address, connectionId);
}

void LinuxClientDriver::reapFinishedDevices() {
    std::vector<std::unique_ptr<AttachedDevice>> finished;
    {
        std::lock_guard<std::mutex> lock(attachedDevicesMutex);
        auto done = std::stable_partition(liveDevices.begin(), liveDevices.end(),
                                          [](const auto& d) { return !d->finished(); });
        finished.assign(std::make_move_iterator(done), std::make_move_iterator(liveDevices.end()));
        liveDevices.erase(done, liveDevices.end());
    }
    for (auto& d : finished) d->join();
}

// ---------------------------------------------------------------- transmit thread

void LinuxClientDriver::driverTxThreadRoutine() {
    for (;;) {
        DriverTxItem item = txQueue.take();
        // Stopping without finish() leaves the queue busy: nothing is handled
        // on a caller's thread after the end either.
        if (!item.msg && !item.wakeOnly) return;
        if (!transmit(std::move(item))) return;
        txQueue.finish();
    }
}

void LinuxClientDriver::driverTxHandOver(Message msg, uint16_t connectionId) {
    txQueue.putOrRun(DriverTxItem{std::move(msg), connectionId},
                     [this](DriverTxItem& item) { return transmit(std::move(item)); });
}

bool LinuxClientDriver::transmit(DriverTxItem item) {
    traceTx(item);
    // Devices whose threads ended are joined when one of them wakes this step
    // (it does as it ends) and before a new device is attached, not on every
    // answer.
    if (item.wakeOnly) {
        reapFinishedDevices();
        return true;
    }
    switch (static_cast<MsgType>(item.msg.type())) {
        case MsgType::DriverTxQuit: return false;
        case MsgType::ConnectionClosed:
            clearAddressesOf(static_cast<uint16_t>(item.msg.header().address));
            break;
        case MsgType::BindAck:
            reapFinishedDevices();
            bindDevice(std::move(item.msg), item.connectionId);
            break;
        case MsgType::UnbindAck: handleDeviceUnbindAckMsg(std::move(item.msg), item.connectionId); break;
        default: translateToUSBIP(std::move(item.msg), item.connectionId); break;
    }
    return true;
}

namespace {

// A RET_SUBMIT header for a pending request.
usbip::Header retSubmitFor(const PendingUrb& urb) {
    usbip::Header h;
    h.command = usbip::RET_SUBMIT;
    h.seqnum = urb.header.seqnum;
    h.devid = urb.header.devid;
    h.direction = urb.header.direction;
    h.ep = urb.header.ep;
    return h;
}

// The isochronous descriptors of a reply: the request's offsets and lengths,
// with the given actual lengths and statuses.
std::vector<uint8_t> isoTrailer(const PendingUrb& urb, const std::vector<uint32_t>& actual,
                                const std::vector<int32_t>& status) {
    const std::size_t n = urb.isoDescriptors.size() / usbip::ISO_DESCRIPTOR_SIZE;
    std::vector<uint8_t> out(n * usbip::ISO_DESCRIPTOR_SIZE);
    for (std::size_t i = 0; i < n; ++i) {
        usbip::IsoDescriptor d = usbip::decodeIsoDescriptor(urb.isoDescriptors.data() + i * usbip::ISO_DESCRIPTOR_SIZE);
        d.actualLength = i < actual.size() ? actual[i] : 0;
        d.status = i < status.size() ? status[i] : 0;
        usbip::encodeIsoDescriptor(d, out.data() + i * usbip::ISO_DESCRIPTOR_SIZE);
    }
    return out;
}

// The reply to a request whose answer cannot be used: the status and no data.
UsbipReply failedReply(const PendingUrb& urb, int32_t status, UsbipReply::Kind kind) {
    UsbipReply reply;
    reply.kind = kind;
    usbip::Header h = retSubmitFor(urb);
    h.setStatus(status);
    const std::size_t n = urb.isoDescriptors.size() / usbip::ISO_DESCRIPTOR_SIZE;
    if (n) {
        h.numberOfPackets = static_cast<uint32_t>(n);
        reply.trailer = isoTrailer(urb, {}, std::vector<int32_t>(n, status));
    }
    usbip::encodeHeader(h, reply.header);
    return reply;
}

}  // namespace

void LinuxClientDriver::translateToUSBIP(Message msg, uint16_t connectionId) {
    const MsgType type = static_cast<MsgType>(msg.type());
    if (type != MsgType::CtrlTransferAck && type != MsgType::BulkIntTransferAck && type != MsgType::ClearHaltAck &&
        type != MsgType::IsoTransferAck)
        return;  // pass-through and unlink answers carry nothing for the kernel

    AttachedDevice* device = findAttached(deviceKey(connectionId, msg.header().address));
    if (!device) return;  // the device has gone; its requests went with it
    std::optional<PendingUrb> urb = device->takePending(msg.header().requestId);
    if (!urb) return;  // cancelled, or never asked
    // Only an answer of the request's own kind can fill its reply; any other
    // fails the request, in the shape the kernel expects for it.
    const MsgType expected = static_cast<MsgType>(urb->answerType);
    const UsbipReply::Kind kind = expected == MsgType::ClearHaltAck     ? UsbipReply::ClearHaltAck
                                  : expected == MsgType::IsoTransferAck ? UsbipReply::IsoAck
                                                                        : UsbipReply::Submit;
    if (msg.type() != urb->answerType) {
        wxLogWarning("Request %u of device %u was answered with %s, failing it", urb->header.seqnum,
                     msg.header().address, msgTypeName(msg.type()));
        device->queueReply(failedReply(*urb, kStatusProtocolError, kind));
        return;
    }

    const bool in = urb->header.direction == usbip::DIR_IN;
    const uint32_t bufferLength = urb->header.transferBufferLength();
    usbip::Header h = retSubmitFor(*urb);
    UsbipReply reply;
    // The reply's pieces point into the answer, so it goes with the reply.
    reply.answer = std::move(msg);
    const Message& m = reply.answer;

    // Fills the reply from the answer; false when the answer lacks what it
    // claims to carry, which the kernel then gets as a failed request.
    auto build = [&]() -> bool {
        switch (type) {
            case MsgType::CtrlTransferAck:
            case MsgType::BulkIntTransferAck: {
                const bool control = type == MsgType::CtrlTransferAck;
                int32_t status = 0;
                int64_t claimed = 0;
                std::span<const uint8_t> data;  // the bytes really there, at most the claimed count
                if (control) {
                    const auto ack = decodeCtrlTransferAck(m);
                    if (!ack) return false;
                    status = ack->status;
                    claimed = ack->dataLength;
                    data = ack->data;
                } else {
                    const auto ack = decodeBulkIntTransferAck(m);
                    if (!ack) return false;
                    status = ack->status > 0 ? 0 : ack->status;
                    claimed = std::max(ack->status, 0);
                    data = ack->data;
                }
                // Never more than the kernel's buffer holds.
                const uint32_t n = static_cast<uint32_t>(std::clamp<int64_t>(claimed, 0, bufferLength));
                if (in && n > data.size()) return false;
                const usbip::Setup setup = usbip::decodeSetup(urb->header.setup);
                if (control && status == 0 && setup.bmRequestType == 0x00 &&
                    setup.bRequest == usbip::REQ_SET_CONFIGURATION && setup.wIndex == 0 && setup.wLength == 0)
                    device->setConfiguration(setup.wValue);
                h.setStatus(status);
                h.setActualLength(n);
                if (in && n) {
                    reply.kind = UsbipReply::SubmitInData;
                    reply.data = {const_cast<uint8_t*>(data.data()), n};
                }
                return true;
            }
            case MsgType::ClearHaltAck: {
                const auto result = decodeResult(m);
                if (!result) return false;
                h.setStatus(*result);
                return true;
            }
            case MsgType::IsoTransferAck: {
                namespace L = layout::IsoTransferAck;
                const uint32_t n = static_cast<uint32_t>(urb->isoDescriptors.size() / usbip::ISO_DESCRIPTOR_SIZE);
                const auto ack = decodeIsoAck(m);
                if (!ack || m.payloadLength() < L::kFixedLength + uint64_t(L::kDescriptorSize) * n) return false;
                const int32_t s = ack->status;
                std::vector<uint32_t> actual(n, 0);
                std::vector<int32_t> status(n, 0);
                uint64_t dataAt = L::kDescriptorsOffset + uint64_t(L::kDescriptorSize) * n;
                uint32_t total = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    const IsoPacketDescriptor record = *isoAckDescriptor(m, i);
                    status[i] = record.status;
                    if (s >= 0) {
                        // A packet never claims more than the kernel's packet buffer.
                        const usbip::IsoDescriptor asked = usbip::decodeIsoDescriptor(
                            urb->isoDescriptors.data() + i * usbip::ISO_DESCRIPTOR_SIZE);
                        actual[i] = std::min(record.actualLength, asked.length);
                        if (in && actual[i]) {
                            if (dataAt + actual[i] > m.size()) return false;
                            reply.pieces.push_back({const_cast<uint8_t*>(m.data()) + dataAt, actual[i]});
                        }
                        total += actual[i];
                    }
                    dataAt += record.length;  // the next packet's data follows this packet's full length
                }
                if (s >= 0 && in && total > bufferLength) return false;
                h.setStatus(s <= 0 ? s : 0);
                h.setActualLength(s >= 0 && n >= 1 ? total : 0);
                h.startFrame = ack->startFrame;
                h.numberOfPackets = n;
                h.setErrorCount(ack->errorCount);
                reply.trailer = isoTrailer(*urb, actual, status);
                return true;
            }
            default: return false;
        }
    };
    reply.kind = kind;
    if (!build()) {
        device->queueReply(failedReply(*urb, kStatusProtocolError, kind));
        return;
    }
    usbip::encodeHeader(h, reply.header);
    device->queueReply(std::move(reply));
}

// ---------------------------------------------------------------- attach and detach

void LinuxClientDriver::bindDevice(Message msg, uint16_t connectionId) {
    const uint32_t address = msg.header().address;
    const uint64_t key = deviceKey(connectionId, address);
    const auto ack = decodeBindAckAsFarAsItReaches(msg);
    if (!ack) {
        wxLogError("BindAck for device %u is too short to attach it", address);
        postStopUsing(address, connectionId);
        return;
    }
    const uint8_t speed = ack->speed;
    std::vector<uint8_t> descriptors(ack->descriptors.begin(), ack->descriptors.end());
    const wxString& name = ack->deviceName;

    if (speed == 3 && !kernel.newLayout()) {
        wxLogMessage("\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port, OR use Linux kernel "
                     "4.13 or later",
                     name);
        postStopUsing(address, connectionId);
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(wxString::Format(translate("USB3_DEVICE_NEEDS_USB2_PORT"), name), MessageBoxEvent::kWarning));
        return;
    }

    // Attached once: a second bind of a device the driver has attached (a
    // server that answered twice) keeps the attachment it has, so that a
    // let-go, which detaches what the driver has of the device, leaves no
    // port behind.
    {
        std::lock_guard<std::mutex> lock(attachedDevicesMutex);
        if (const auto it = attachedDevices.find(key); it != attachedDevices.end()) {
            wxLogMessage("Device %u on connection %u is attached already, on virtual port %d: the server's new bind "
                         "attaches nothing",
                         address, connectionId, it->second->vhciPort);
            return;
        }
    }
    const int code = vhci::speedCode(speed);
    const int port = usbipVhciGetFreePort(code);
    if (port < 0) {
        attachFailed(address, connectionId, "USE_FAILED_NO_FREE_PORT");
        return;
    }
    OwnedFd driverEnd, kernelEnd;
    if (!OwnedFd::makeSocketPair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, driverEnd, kernelEnd)) {
        int e = errno;
        wxLogError("socket create failed, error %lu (%s)", errnoValue(e), strerror(e));
        // The system's words for the error are in the log, in the system's language.
        attachFailed(address, connectionId, "USE_FAILED_NO_SOCKET", {wxString::Format("%d", e)});
        return;
    }
    sizeForBulkReplies(driverEnd.get());
    const uint8_t devid = compressAddress(address, connectionId);
    UsbipLinkHandler* handler = this;
    auto device = std::make_unique<AttachedDevice>(std::move(driverEnd), key, devid, handler, port,
                                                   std::move(descriptors));
    // Recorded before the kernel sees the device, so that the local devices it
    // creates from it always find their remote device.
    {
        std::lock_guard<std::mutex> lock(boundDevicesMutex);
        boundDevices[key] = static_cast<uint16_t>(port + 1);
    }
    {
        std::lock_guard<std::mutex> lock(attachedDevicesMutex);
        attachedDevices[key] = device.get();
    }
    int refusal = 0;
    const bool attached = devid != 0 && usbipVhciAttachDevice(vhci::attachLine(port, kernelEnd.get(), devid, code),
                                                              address, port, &refusal);
    kernelEnd.reset();  // the kernel holds its own reference to its end
    if (!attached) {
        {
            std::lock_guard<std::mutex> lock(attachedDevicesMutex);
            attachedDevices.erase(key);
        }
        {
            std::lock_guard<std::mutex> lock(boundDevicesMutex);
            boundDevices.erase(key);
        }
        if (devid == 0)
            attachFailed(address, connectionId, "USE_FAILED_TOO_MANY_DEVICES");
        else
            attachFailed(address, connectionId, "USE_FAILED_PORT_REFUSED",
                         {wxString::Format("%d", port), wxString::Format("%d", refusal)});
        return;
    }
    AttachedDevice& started = *device;
    {
        std::lock_guard<std::mutex> lock(attachedDevicesMutex);
        liveDevices.push_back(std::move(device));
    }
    // Only a transmit step (this one is) or the stop after the transmit
    // thread lets a device go, so it is still there.
    started.start();
}

int LinuxClientDriver::usbipVhciGetFreePort(int code) {
    const bool newLayout = kernel.newLayout();
    for (int i = 0; i < (newLayout ? kMaxStatusFiles : 1); ++i) {
        auto status = opts.kernel.files->read(vhci::statusPath(newLayout, i), kStatusReadLimit);
        const int error = status ? 0 : status.error().error;
        if (!status && status.error().stage == FileError::OpenFailed) {
            if (!newLayout)
                wxLogError("Error %lu reading vhci_hcd status, is the vhci_hcd driver loaded?", errnoValue(error));
            else if (error == ENOENT)
                wxLogError("There are no more free vhci_hcd ports, this device cant be attached!");
            else
                wxLogMessage("Error %lu reading vhci_hcd status", errnoValue(error));
            return -1;
        }
        if (!status || status->empty()) {
            wxLogError(newLayout ? "Error %lu determining free virtual port" : "Error %lu reading free virtual port",
                       errnoValue(error));
            return -1;
        }
        std::string& text = *status;
        // A line cut by the read limit is not a line.
        if (text.size() == kStatusReadLimit) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        int port = vhci::findFreePort(text, newLayout, code);
        if (port >= 0) return port;
    }
    if (newLayout) wxLogError("There are no more free vhci_hcd ports, this device cant be attached!");
    return -1;
}

bool LinuxClientDriver::usbipVhciAttachDevice(const std::string& line, uint32_t address, int port,
                                              int* error) {
    const auto written = opts.kernel.files->write(vhci::attachPath(kernel.newLayout()), line);
    if (written) return true;
    const FileError& res = written.error();
    if (error) *error = res.error;
    if (res.stage == FileError::OpenFailed)
        wxLogError("Open error %lu (%s) while attaching device to the virtual host controller",
                   errnoValue(res.error), strerror(res.error));
    else
        wxLogError("Write error %lu (%s) while attaching device to the virtual host controller",
                   errnoValue(res.error), strerror(res.error));
    wxLogError("Error attaching remote device %u to vhci_hcd virtual port %d", address, port);
    return false;
}

bool LinuxClientDriver::usbipVhciDetachDevice(int port) {
    const auto written = opts.kernel.files->write(vhci::detachPath(kernel.newLayout()), vhci::detachLine(port));
    if (written) return true;
    const FileError& res = written.error();
    if (res.stage == FileError::OpenFailed)
        wxLogError("Open error %lu when detaching device from virtual host controller", errnoValue(res.error));
    else
        wxLogError("Write error %lu when detaching device from virtual host controller", errnoValue(res.error));
    wxLogError("Failed to detach device from vhci_hcd");
    return false;
}

void LinuxClientDriver::handleDeviceUnbindAckMsg(Message msg, uint16_t connectionId) {
    const uint64_t key = deviceKey(connectionId, msg.header().address);
    AttachedDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(attachedDevicesMutex);
        auto it = attachedDevices.find(key);
        if (it != attachedDevices.end()) {
            device = it->second;
            attachedDevices.erase(it);
        }
    }
    // When the kernel refuses the detach, closing our end still tells it the
    // device is gone, and the device's threads end.
    if (device && !usbipVhciDetachDevice(device->vhciPort)) device->shutdown();
    std::lock_guard<std::mutex> lock(boundDevicesMutex);
    boundDevices.erase(key);
}

// ---------------------------------------------------------------- receive threads

void LinuxClientDriver::answerLocally(AttachedDevice& device, const usbip::Header& header, int32_t status,
                                      UsbipReply::Kind kind) {
    PendingUrb urb{header, {}};
    device.queueReply(failedReply(urb, status, kind));
}

bool LinuxClientDriver::handleSubmit(UsbipLink& link, const usbip::Header& header) {
    return translateCmdSubmitToOrvane(static_cast<AttachedDevice&>(link), header);
}

bool LinuxClientDriver::translateCmdSubmitToOrvane(AttachedDevice& device, const usbip::Header& h) {
    if (h.direction > usbip::DIR_IN || h.transferBufferLength() > kMaxTransferLength ||
        (h.isIsochronous() && h.numberOfPackets > kMaxIsoPackets)) {
        // The stream cannot be followed past a request that makes no sense.
        wxLogError("Refusing usbip request %u of device %u: direction %u, %u bytes, %u packets", h.seqnum,
                   device.devid(), h.direction, h.transferBufferLength(), h.numberOfPackets);
        return false;
    }
    const bool out = h.direction == usbip::DIR_OUT;
    const bool iso = h.isIsochronous();
    const uint32_t dataLength = out ? h.transferBufferLength() : 0;
    const uint32_t packets = iso ? h.numberOfPackets : 0;
    const uint8_t endpoint = static_cast<uint8_t>(h.direction << 7 | (h.ep & 0x7f));
    const usbip::Setup setup = usbip::decodeSetup(h.setup);

    // Decide the message first, so the OUT data can be read straight into it.
    enum { Local, Unknown, WrongKind, Ctrl, ClearHalt, BulkInt, Iso } kind;
    uint32_t pipe = 0;
    if (h.ep == 0) {
        // The control endpoint takes no isochronous packets: answered as a
        // control request, the reply would reach the kernel without them.
        if (iso)
            kind = WrongKind;
        else if (setup.bmRequestType == 0x00 && setup.bRequest == usbip::REQ_SET_ADDRESS)
            kind = Local;
        else if (setup.bmRequestType == 0x02 && setup.bRequest == usbip::REQ_CLEAR_FEATURE && setup.wValue == 0)
            kind = ClearHalt;
        else
            kind = Ctrl;
    } else if (auto found = device.endpointKind(endpoint)) {
        // The kernel's request decides the message; the server's descriptors
        // only say whether the endpoint takes it. An isochronous request
        // answered as an interrupt one would reach the kernel without its
        // packets.
        pipe = *found;
        if ((pipe == usbip::PIPE_ISOCHRONOUS) != iso)
            kind = WrongKind;
        else
            kind = iso ? Iso : BulkInt;
    } else {
        kind = Unknown;
    }

    Message msg;
    const uint32_t flags = transferFlags(h);
    const uint32_t address = device.address();
    switch (kind) {
        case Ctrl:
            msg = buildCtrlTransferWithRoom(address, h.seqnum, flags, std::span<const uint8_t, 8>(h.setup), dataLength);
            break;
        case ClearHalt: msg = buildClearHalt(address, h.seqnum, setup.wIndex); break;
        case BulkInt:
            msg = buildBulkIntTransferWithRoom(address, h.seqnum, endpoint, static_cast<uint8_t>(flags), pipe,
                                               h.transferBufferLength(), dataLength);
            break;
        case Iso: {
            // The kernel's buffer length and start frame, as the server takes them.
            uint8_t kernelFields[8];
            const uint32_t fields[2] = {h.transferBufferLength(), h.startFrame};
            std::memcpy(kernelFields, fields, sizeof kernelFields);
            msg = buildIsoTransferWithRoom(address, h.seqnum, endpoint, static_cast<uint8_t>(flags), kernelFields,
                                           packets, dataLength);
            break;
        }
        default: break;
    }
    if ((kind == Ctrl || kind == ClearHalt || kind == BulkInt || kind == Iso) && !msg) {
        wxLogError("Out of memory for a usbip request of %u bytes", dataLength);
        return false;
    }

    // OUT data, then the isochronous descriptors, exactly as the kernel sends them.
    if (dataLength) {
        static thread_local std::vector<uint8_t> scratch;
        uint8_t* into;
        if (const std::span<uint8_t> room = transferOutData(msg); !room.empty()) {
            into = room.data();
        } else {
            scratch.resize(dataLength);
            into = scratch.data();
        }
        int r = device.readExactly(into, dataLength);
        if (r <= 0) {
            int e = errno;
            if (r < 0)
                wxLogError(iso ? "Receive submit usbip (iso out) data failed, error %lu (%s)"
                               : "Receive submit usbip out data failed, error %lu (%s)",
                           errnoValue(e), strerror(e));
            else if (e)
                wxLogError(iso ? "Received partial usbip (iso out) data, error %lu (%s)"
                               : "Received partial usbip out data, error %lu (%s)",
                           errnoValue(e), strerror(e));
            return false;
        }
    }
    std::vector<uint8_t> descriptors(std::size_t(packets) * usbip::ISO_DESCRIPTOR_SIZE);
    if (packets) {
        int r = device.readExactly(descriptors.data(), descriptors.size());
        if (r <= 0) {
            int e = errno;
            if (r < 0)
                wxLogError("Receive submit usbip (iso in packet setup) data failed, error %lu (%s)", errnoValue(e),
                           strerror(e));
            else if (e)
                wxLogError("Received partial usbip (iso packet setup) data, error %lu (%s)", errnoValue(e),
                           strerror(e));
            return false;
        }
    }

    if (kind == Local) {
        answerLocally(device, h, 0, UsbipReply::SetAddress);
        return true;
    }
    if (kind == Unknown || kind == WrongKind) {
        // Left unanswered, the kernel would wait for this request until the
        // device is detached; a device answers requests it cannot take so.
        if (kind == Unknown)
            wxLogInfo("Unknown endpoint type for device %u, ep %u", h.devid, h.ep);
        else
            wxLogInfo("A%s isochronous request for the %sisochronous endpoint %02x of device %u refused",
                      iso ? "n" : " non-", iso ? "non-" : "", endpoint, h.devid);
        PendingUrb urb{h, std::move(descriptors)};
        device.queueReply(failedReply(urb, kind == Unknown ? kStatusBrokenPipe : kStatusWrongKind,
                                      iso ? UsbipReply::IsoAck : UsbipReply::Submit));
        return true;
    }

    for (uint32_t i = 0; i < packets; ++i)
        setIsoPacketLength(msg, i, usbip::decodeIsoDescriptor(descriptors.data() + i * usbip::ISO_DESCRIPTOR_SIZE).length);
    // Stored first: the answer can come back before handleDriverRxMsg returns.
    device.addPending(h.seqnum,
                      PendingUrb{h, std::move(descriptors), static_cast<uint8_t>(msgTypeInfo(msg.type())->answer)});
    handleDriverRxMsg(std::move(msg), device.connectionId());
    return true;
}

void LinuxClientDriver::handleUnlink(UsbipLink& link, const usbip::Header& header) {
    auto& device = static_cast<AttachedDevice&>(link);
    const uint32_t target = header.unlinkSeqnum();
    std::optional<PendingUrb> urb = device.takePending(target);
    if (!urb) return;  // already answered: the kernel has its reply

    Message unlink = buildUnlink(device.address(), target, urb->header.direction << 7 | urb->header.ep);
    if (unlink) handleDriverRxMsg(std::move(unlink), device.connectionId());

    UsbipReply reply;
    reply.kind = UsbipReply::Unlink;
    usbip::Header h;
    h.command = usbip::RET_UNLINK;
    h.seqnum = header.seqnum;
    h.devid = header.devid;
    h.direction = urb->header.direction;
    h.ep = urb->header.ep;
    h.setStatus(usbip::STATUS_CONNECTION_RESET);
    usbip::encodeHeader(h, reply.header);
    device.queueReply(std::move(reply));
}

void LinuxClientDriver::linkClosed(UsbipLink& link) {
    if (stopping) return;
    auto* device = static_cast<AttachedDevice*>(&link);
    bool stillAttached = false;
    {
        std::lock_guard<std::mutex> lock(attachedDevicesMutex);
        auto it = attachedDevices.find(device->key());
        stillAttached = it != attachedDevices.end() && it->second == device;
        if (stillAttached) attachedDevices.erase(it);
    }
    // The transmit thread joins the device's threads, so none is left behind;
    // woken only now, so that the step it wakes finds the table without it.
    wakeTransmitThread();
    if (!stillAttached) return;  // detached by the driver
    {
        std::lock_guard<std::mutex> lock(boundDevicesMutex);
        auto it = boundDevices.find(device->key());
        if (it != boundDevices.end() && it->second == device->vhciPort + 1) boundDevices.erase(it);
    }
    // The kernel let the device go on its own (its USB/IP link failed): the
    // port is free again, and the server should not keep the device bound to
    // a client that no longer has it.
    wxLogMessage("The virtual host controller released device %u from port %d", device->address(),
                 device->vhciPort);
    postStopUsing(device->address(), device->connectionId());
}
