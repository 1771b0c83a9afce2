#pragma once
// The kernel hot-plug monitor.
//
// When a remote device is attached to the USB/IP virtual host controller
// (vhci_hcd), the kernel creates local nodes for it: a serial port, a video
// capture node, sound devices. The monitor reads the kernel's uevents, keeps
// the additions below vhci_hcd, works out the virtual port behind each node
// and posts one OsSerialDeviceAdded, OsVideoDeviceAdded or OsAudioDeviceAdded
// per node, so the driver can tell which remote device the node belongs to.
//
// Its creator hands it the uevent socket, the sysfs root and the video prober;
// production uses the kernel's netlink socket, "/sys" and real V4L2 queries.

#include <wx/string.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "EventIds.h"
#include "OwnedFd.h"
#include "VideoProber.h"

// One local node found below vhci_hcd: what the monitor posts.
struct HotplugNode {
    EventId id;          // OsSerialDeviceAdded, OsVideoDeviceAdded or OsAudioDeviceAdded
    wxString devicePath; // what the id defines: "/dev/ttyACM0", "/dev/video0 card bus", the header
    uint16_t vhciPort;   // 1-based vhci_hcd port, 0 when not found
};

namespace hotplug {

// The receive buffer of one datagram; a kernel uevent header is far shorter.
constexpr std::size_t kDatagramBuffer = 512;

// The header of one received datagram: its bytes up to the first NUL. Nothing
// when the datagram cannot be trusted to hold a whole header: the header ran
// to the end of a datagram longer than the buffer (cut off), or it is not
// valid UTF-8. `datagramLength` is the datagram's real length, which may
// exceed `received`.
std::optional<std::string> ueventHeader(const char* data, std::size_t received,
                                        std::size_t datagramLength);

// What one uevent header means for the monitor: the node to post, or nothing
// (not an addition, not below vhci_hcd, not a kind of node it watches, or a
// video node that is not a capture node). Reads the vhci_hcd status file
// below `sysfsRoot` and asks `prober` about video nodes.
std::optional<HotplugNode> handleUeventHeader(const std::string& header, std::string_view sysfsRoot,
                                              VideoProber& prober);

// True when the whole header names a capture PCM node of a sound card with a
// one-character number (.../sound/card1/pcmC1D0c).
bool isSoundCaptureHeader(const std::string& header);

}  // namespace hotplug

// The 1-based vhci_hcd port of the device a uevent header names, from the
// controller's status file below `sysfsRoot`; 0 when the file is missing,
// malformed or has no line for the device's bus id.
int readVhciPortStatus(const std::string& header, std::string_view sysfsRoot);

// Opens and binds the kernel's uevent socket (netlink, all groups). Logs and
// returns no descriptor on failure.
OwnedFd openKernelUeventSocket();

class HotplugMonitor {
public:
    // Returns an open datagram socket for the monitor, or none (having
    // logged why). Called on the monitor thread.
    using SocketFactory = std::function<OwnedFd()>;
    // Where found nodes go; the default posts them on the bus.
    using NodeSink = std::function<void(const HotplugNode&)>;

    struct Settings {
        SocketFactory openSocket;             // default: openKernelUeventSocket
        std::string sysfsRoot;                // default: sysfsRoot()
        std::shared_ptr<VideoProber> prober;  // default: V4L2VideoProber
        NodeSink sink;                        // default: postHotplugNode
    };

    HotplugMonitor();
    explicit HotplugMonitor(Settings settings);
    HotplugMonitor(const HotplugMonitor&) = delete;
    HotplugMonitor& operator=(const HotplugMonitor&) = delete;
    ~HotplugMonitor();  // stops and joins

    // Starts the monitor thread; false when it already runs or cannot start.
    bool start();
    // Asks the thread to end and joins it. Safe to call more than once.
    void stop();
    // True from start() until the thread has ended (stopped, socket failure).
    bool running() const { return threadRunning.load(); }

private:
    void linuxMonitoringThreadRoutine();
    void drain(int socketFd);

    Settings settings;
    std::thread linuxMonitoringThread;
    std::atomic<bool> linuxMonitoringThreadStop{false};
    std::atomic<bool> threadRunning{false};
    OwnedFd wakeFd;  // eventfd: stop() wakes the wait at once
};

// Posts a node on the bus with its id and an OSDeviceAddedPayload.
void postHotplugNode(const HotplugNode& node);
