#include "HotplugMonitor.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <vector>

#include "EventBus.h"
#include "Payloads.h"
#include "SysfsRoot.h"
#include "VhciStatus.h"

namespace {

constexpr int kWaitMs = 500;
// Large enough for the burst of uevents of a composite device with many
// interfaces; the default receive buffer overflows and loses them.
constexpr int kReceiveBuffer = 1 << 20;
// A vhci_hcd status file holds one short line per port.
constexpr std::size_t kStatusFileLimit = 1 << 20;

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    const OwnedStream stream(std::fopen(path.c_str(), "rbe"));
    if (!stream) return std::nullopt;
    FILE* file = stream.get();
    std::string content;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        content.append(chunk, n);
        if (content.size() > limit) return std::nullopt;
    }
    if (std::ferror(file)) return std::nullopt;
    return content;
}

// A platform device name the monitor may build a sysfs path from.
bool isControllerName(std::string_view name) {
    return name.rfind("vhci_hcd.", 0) == 0 && name.find("..") == std::string_view::npos;
}

// A USB bus id such as "3-1" or "3-1.2".
bool isBusId(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    return true;
}

// A name the kernel gives a serial or video node ("ttyACM0", "video0"):
// letters, digits, ".", "_" and "-", and no "." or ".." of its own. Anything
// else names no node directly below /dev that the client could open, and a
// blank would split the video node's text, which separates its fields by
// blanks, in the wrong place.
bool isNodeName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// The last path component of a header as a node path below /dev; nothing,
// logged, for a name that cannot be one.
std::optional<std::string> deviceNode(const std::string& header) {
    const std::string name = header.substr(header.rfind('/') + 1);
    if (!isNodeName(name)) {
        wxLogWarning("Kernel device event for the node \"%s\" ignored: not a device node name",
                     wxString::FromUTF8(name));
        return std::nullopt;
    }
    return "/dev/" + name;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

namespace hotplug {

std::optional<std::string> ueventHeader(const char* data, std::size_t received, std::size_t datagramLength) {
    const char* end = static_cast<const char*>(std::memchr(data, '\0', received));
    if (!end && datagramLength > received) return std::nullopt;  // header cut off
    std::string header(data, end ? static_cast<std::size_t>(end - data) : received);
    if (header.empty() || wxString::FromUTF8(header.data(), header.size()).empty()) return std::nullopt;
    return header;
}

bool isSoundCaptureHeader(const std::string& header) {
    static const std::regex soundCapture(".*/sound/card./pcm.*c", std::regex::ECMAScript);
    return std::regex_match(header, soundCapture);
}

std::optional<HotplugNode> handleUeventHeader(const std::string& header, std::string_view sysfsRoot,
                                              VideoProber& prober) {
    if (header.rfind("add@", 0) != 0) return std::nullopt;
    if (!contains(header, "vhci_hcd.")) return std::nullopt;

    HotplugNode node{};
    if (contains(header, "video4linux")) {
        const auto path = deviceNode(header);
        if (!path) return std::nullopt;
        const auto info = prober.probe(*path);
        if (!info) return std::nullopt;
        node.id = EventId::OsVideoDeviceAdded;
        node.devicePath = wxString::FromUTF8(*path) + " " + info->card + " " + info->busInfo;
    } else if (contains(header, "ttyACM")) {
        const auto path = deviceNode(header);
        if (!path) return std::nullopt;
        node.id = EventId::OsSerialDeviceAdded;
        node.devicePath = wxString::FromUTF8(*path);
    } else if (isSoundCaptureHeader(header)) {
        node.id = EventId::OsAudioDeviceAdded;
        node.devicePath = wxString::FromUTF8(header);
    } else {
        return std::nullopt;
    }
    // The whole port number: controllers with more than 255 ports exist. A
    // number the payload cannot carry matches no device.
    const int port = readVhciPortStatus(header, sysfsRoot);
    node.vhciPort = port <= UINT16_MAX ? static_cast<uint16_t>(port) : 0;
    return node;
}

}  // namespace hotplug

int readVhciPortStatus(const std::string& header, std::string_view sysfsRoot) {
    // add@/devices/platform/vhci_hcd.0/usb3/3-1/...: the fourth field names the
    // controller, the sixth the device's bus id.
    const auto fields = splitKeepingEmpty(header, '/');
    if (fields.size() < 6) return 0;
    const std::string_view controller = fields[3];
    const std::string_view busId = fields[5];
    if (!isControllerName(controller) || !isBusId(busId)) return 0;

    const std::string path =
        sysfsPath(sysfsRoot, "/sys/devices/platform/" + std::string(controller) + "/status");
    const auto content = readSmallFile(path, kStatusFileLimit);
    if (!content) return 0;

    const auto port = vhci::portHoldingBusId(*content, busId);
    return port ? *port + 1 : 0;
}

OwnedFd openKernelUeventSocket() {
    OwnedFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!socket) {
        const int error = errno;
        wxLogMessage("Error %d opening netlink socket for monitoring kernel events, %s", error,
                     wxSysErrorMsgStr(error));
        return {};
    }
    const int fd = socket.get();
    const int size = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

    // Port id 0 lets the kernel choose one: a fixed id (the process id) is
    // taken when any other uevent socket of the process bound first.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_pid = 0;
    address.nl_groups = 0xFFFFFFFF;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        wxLogMessage("Error %d binding netlink socket for monitoring kernel events, %s", error,
                     wxSysErrorMsgStr(error));
        return {};
    }
    return socket;
}

HotplugMonitor::HotplugMonitor() : HotplugMonitor(Settings{}) {}

HotplugMonitor::HotplugMonitor(Settings s) : settings(std::move(s)) {
    if (!settings.openSocket) settings.openSocket = openKernelUeventSocket;
    if (settings.sysfsRoot.empty()) settings.sysfsRoot = sysfsRoot();
    if (!settings.prober) settings.prober = std::make_shared<V4L2VideoProber>();
    if (!settings.sink) settings.sink = postHotplugNode;
}

HotplugMonitor::~HotplugMonitor() { stop(); }

bool HotplugMonitor::start() {
    if (linuxMonitoringThread.joinable()) return false;
    wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd) {
        const int error = errno;
        wxLogError("Error %d creating the hot-plug monitor's wake-up event, %s", error, wxSysErrorMsgStr(error));
        return false;
    }
    linuxMonitoringThreadStop = false;
    threadRunning = true;
    try {
        linuxMonitoringThread = std::thread(&HotplugMonitor::linuxMonitoringThreadRoutine, this);
    } catch (const std::system_error& e) {
        threadRunning = false;
        wakeFd.reset();
        wxLogError("Cannot start the hot-plug monitor thread: %s", e.what());
        return false;
    }
    return true;
}

void HotplugMonitor::stop() {
    linuxMonitoringThreadStop = true;
    if (wakeFd) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
    }
    if (linuxMonitoringThread.joinable()) linuxMonitoringThread.join();
    wakeFd.reset();
}

void HotplugMonitor::linuxMonitoringThreadRoutine() {
    const OwnedFd socket = settings.openSocket();
    if (!socket) {
        threadRunning = false;
        return;
    }
    const int fd = socket.get();
    pollfd waits[2] = {{fd, POLLIN, 0}, {wakeFd.get(), POLLIN, 0}};
    while (!linuxMonitoringThreadStop) {
        waits[0].revents = waits[1].revents = 0;
        const int ready = ::poll(waits, 2, kWaitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0 || linuxMonitoringThreadStop) continue;
        const short events = waits[0].revents;
        if (events & POLLNVAL) break;
        // POLLERR is how netlink reports an overflow; the drain reads past it.
        if (events & (POLLIN | POLLERR | POLLHUP)) drain(fd);
        if (events & POLLHUP) break;
    }
    threadRunning = false;
}

void HotplugMonitor::drain(int fd) {
    char buffer[hotplug::kDatagramBuffer];
    while (!linuxMonitoringThreadStop) {
        std::memset(buffer, 0, sizeof buffer);
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: the result is the datagram's real length, so a header
        // that does not fit the buffer is recognised as cut off.
        const ssize_t length = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                // The kernel dropped uevents; the rest are still queued.
                wxLogWarning("Kernel device events were lost: the hot-plug monitor's receive buffer overflowed");
                continue;
            }
            return;  // nothing pending, or a real error: wait again
        }
        // Only the kernel (port id 0) speaks for devices; anything another
        // process sends on the uevent groups (udev's rebroadcasts) is ignored.
        if (from.ss_family == AF_NETLINK && reinterpret_cast<const sockaddr_nl&>(from).nl_pid != 0) continue;

        const std::size_t received = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer);
        const auto header = hotplug::ueventHeader(buffer, received, static_cast<std::size_t>(length));
        if (!header) continue;
        if (auto node = hotplug::handleUeventHeader(*header, settings.sysfsRoot, *settings.prober))
            settings.sink(*node);
    }
}

void postHotplugNode(const HotplugNode& node) {
    bus::post(node.id, OSDeviceAddedPayload(node.devicePath, node.vhciPort));
}
