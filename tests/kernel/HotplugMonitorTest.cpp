/*
 * Checks how uevents from the kernel become device nodes, from the raw datagram to the recorded or
 * posted result. Header tests call the parsing steps directly on tables of input, with a fake
 * sysfs tree supplying vhci ports and a fake prober answering for video nodes. Monitor tests run
 * the real thread: a test writes datagrams into one end of a socket pair, the monitor reads the
 * other, and a sink records each node under a lock. They wait for the expected nodes before
 * stopping the monitor and comparing results. The last tests use a kernel netlink socket, and the
 * default sink that posts to the bus.
 */
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "BusHarness.h"
#include "HotplugMonitor.h"
#include "Payloads.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// These headers share the device 3-1 below vhci_hcd.0. The component after usb3 is the bus id
// looked up in that controller's status file, where it sits at port field 0003, so nodes from them
// carry port 4.
const std::string kVhciTty = "add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/tty/ttyACM0";
const std::string kVhciVideo = "add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/video4linux/video0";
// The fake prober has no answer for /dev/video1, so this header passes every check on its text and
// is dropped only after the probe.
const std::string kVhciVideoMeta = "add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/video4linux/video1";
// The final c marks a capture stream; the same name ending in p gives no node. For sound the
// node's path is this whole header, not a name below /dev.
const std::string kVhciSound = "add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.1/sound/card1/pcmC1D0c";

// A sysfs tree in a temporary directory with two vhci_hcd controllers.
class FakeSysfs {
public:
    // Each controller sets up one lookup case. Headers that name vhci_hcd.7 rely on no status file
    // being written for it here.
    FakeSysfs() : dir("orv-sysfs"), root(dir.path) {
        writeStatus("vhci_hcd.0",
                    "hub port sta spd dev      sockfd local_busid\n"
                    "hs  0000 004 000 00000000 000000 0-0\n"
                    "hs  0001 004 000 00000000 000000 0-0\n"
                    "hs  0002 004 000 00000000 000000 0-0\n"
                    "hs  0003 006 002 00030004 000007 3-1\n"
                    "ss  0008 004 000 00000000 000000 0-0\n");
        // 3-1 first occurs inside 3-10, and lines end in CR LF.
        writeStatus("vhci_hcd.1",
                    "hub port sta spd dev      sockfd local_busid\r\n"
                    "hs  0016 006 002 00010002 000005 3-10\r\n"
                    "hs  0017 006 002 00030004 000007 3-1\r\n");
        // The bus id matches but the port field is not a number, so the lookup has to give 0
        // rather than a port.
        writeStatus("vhci_hcd.2",
                    "hub port sta spd dev      sockfd local_busid\n"
                    "hs  xx   006 002 00030004 000007 3-1\n");
        // A controller with more ports than fit in a byte.
        writeStatus("vhci_hcd.3",
                    "hub port sta spd dev      sockfd local_busid\n"
                    "hs  0043 006 002 00030004 000007 3-2\n"
                    "hs  0299 006 002 00030004 000007 3-1\n");
    }
    // Needs root to be set already, which holds in the constructor's body. The stream is a
    // temporary, so the file is flushed and closed before the call returns and a lookup can read
    // it at once.
    void writeStatus(const std::string& controller, const std::string& text) {
        const fs::path folder = fs::path(root) / "sys/devices/platform" / controller;
        fs::create_directories(folder);
        std::ofstream(folder / "status", std::ios::binary) << text;
    }

    // Declared before root, because members are initialised in declaration order and root is
    // copied from dir.path.
    TempDir dir;
    std::string root;
};

// Stands in for opening real video nodes. The monitor calls probe on its own thread, hence the
// mutex; header tests read asked without it because there probe ran on the test's own thread.
class FakeProber : public VideoProber {
public:
    std::optional<VideoNodeInfo> probe(const std::string& nodePath) override {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(nodePath);
        auto it = answers.find(nodePath);
        // No entry means "not a capture node", the answer that makes the caller drop the addition.
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
    std::mutex mutex;
    std::map<std::string, VideoNodeInfo> answers{
        {"/dev/video0", {"USB Capture HDMI", "usb-vhci_hcd.0-1"}},
    };
    // Holds every path probed, including those without an answer, so a test can tell a node
    // refused before the probe from one refused by it.
    std::vector<std::string> asked;
};

// Builds a uevent as the kernel lays it out: the header, then KEY=value strings, each ended by a
// NUL. The NULs are pushed one by one because appending a C string literal would stop at the first
// NUL.
std::string datagram(const std::string& header) {
    std::string d = header;
    d.push_back('\0');
    d += "ACTION=add";
    d.push_back('\0');
    d += "SEQNUM=1234";
    d.push_back('\0');
    return d;
}

TEST(HotplugHeaderTest, UeventHeaderIsTheFirstStringOfAWholeValidDatagram) {
    struct Case {
        std::string bytes;
        // A value above the byte count plays a datagram cut to fit the buffer. With 14 bytes of
        // 900 and no NUL the header's end is unknown, so there is no header; with a NUL among the
        // bytes the header is whole and is kept.
        std::size_t datagramLength;  // 0: the bytes' own length
        std::optional<std::string> header;
    } cases[] = {
        {datagram("add@/devices/x"), 0, "add@/devices/x"},
        {"add@/devices/x", 0, "add@/devices/x"},                 // no NUL, nothing cut
        {"add@/devices/x", 900, std::nullopt},                  // header runs past the buffer
        {std::string("add@/x\0rest", 11), 900, "add@/x"},       // body cut, header whole
        {"add@/devices/\xff\xfe", 0, std::nullopt},              // not UTF-8
        {"add@/devices/caf\xc3\xa9", 0, "add@/devices/caf\xc3\xa9"},
        {std::string("\0add@/x", 7), 0, std::nullopt},          // empty header
    };
    for (const auto& c : cases) {
        const std::size_t length = c.datagramLength ? c.datagramLength : c.bytes.size();
        EXPECT_EQ(hotplug::ueventHeader(c.bytes.data(), c.bytes.size(), length), c.header) << c.bytes;
    }
}

TEST(HotplugHeaderTest, VhciPortComesFromTheFirstStatusLineHoldingTheBusId) {
    FakeSysfs sysfs;
    struct Case {
        std::string header;
        // One more than the status file's port field, since 0 is taken to mean "not found": field
        // 0003 gives 4, and 0016 gives 17.
        int port;
    } cases[] = {
        {kVhciTty, 4},
        {kVhciSound, 4},
        {"add@/devices/platform/vhci_hcd.0/usb3/3-1.2/3-1.2:1.0/tty/ttyACM1", 0},  // only 3-1 is listed
        {"add@/devices/platform/vhci_hcd.1/usb3/3-1/3-1:1.0/tty/ttyACM0", 17},  // the 3-10 line wins
        {"add@/devices/platform/vhci_hcd.0/usb3/3-2/3-2:1.0/tty/ttyACM0", 0},   // bus id not listed
        {"add@/devices/platform/vhci_hcd.2/usb3/3-1/3-1:1.0/tty/ttyACM0", 0},   // malformed port field
        {"add@/devices/platform/vhci_hcd.7/usb3/3-1/3-1:1.0/tty/ttyACM0", 0},   // no status file
        {"add@/devices/platform/vhci_hcd.0", 0},                                // too few fields
        {"add@/devices/platform/vhci_hcd.0/usb3//x", 0},                        // empty bus id
        {"add@/devices/platform/../usb3/3-1/vhci_hcd.0/tty/ttyACM0", 0},        // not a controller name
    };
    for (const auto& c : cases) EXPECT_EQ(readVhciPortStatus(c.header, sysfs.root), c.port) << c.header;
}

TEST(HotplugHeaderTest, AdditionsBelowVhciBecomeOneNodeEach) {
    FakeSysfs sysfs;
    FakeProber prober;
    struct Case {
        std::string header;
        // Empty when the header must give no node; text and port are then not compared.
        std::optional<EventId> id;
        std::string text;
        // Wider than a byte on purpose. Field 0299 on vhci_hcd.3 gives port 300, which cut to a
        // byte would be 44, the very port that field 0043 gives the other device there.
        uint16_t port;
    } cases[] = {
        {kVhciTty, EventId::OsSerialDeviceAdded, "/dev/ttyACM0", 4},
        {kVhciVideo, EventId::OsVideoDeviceAdded, "/dev/video0 USB Capture HDMI usb-vhci_hcd.0-1", 4},
        {kVhciSound, EventId::OsAudioDeviceAdded, kVhciSound, 4},
        {"add@/devices/platform/vhci_hcd.1/usb3/3-1/3-1:1.0/tty/ttyACM2", EventId::OsSerialDeviceAdded,
         "/dev/ttyACM2", 17},
        {"add@/devices/platform/vhci_hcd.3/usb3/3-1/3-1:1.0/tty/ttyACM4", EventId::OsSerialDeviceAdded,
         "/dev/ttyACM4", 300},
        {"add@/devices/platform/vhci_hcd.0/usb3/3-9/3-9:1.0/tty/ttyACM3", EventId::OsSerialDeviceAdded,
         "/dev/ttyACM3", 0},
        // Ignored: removals and other actions, nodes not below vhci_hcd,
        // playback and control sound nodes, two-digit card numbers, a video
        // node that is not a capture node, other kinds of node.
        {"remove@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/tty/ttyACM0", std::nullopt, "", 0},
        {"change@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/tty/ttyACM0", std::nullopt, "", 0},
        {"add@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0", std::nullopt, "", 0},
        {"add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.1/sound/card1/pcmC1D0p", std::nullopt, "", 0},
        {"add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.1/sound/card1/controlC1", std::nullopt, "", 0},
        {"add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.1/sound/card10/pcmC10D0c", std::nullopt, "", 0},
        {kVhciVideoMeta, std::nullopt, "", 0},
        {"add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.2/input/input7", std::nullopt, "", 0},
        {"add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/tty/..", std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        const auto node = hotplug::handleUeventHeader(c.header, sysfs.root, prober);
        // Compares presence first and leaves the test on a mismatch, so that neither node nor c.id
        // is dereferenced while empty below.
        ASSERT_EQ(node.has_value(), c.id.has_value()) << c.header;
        if (!node) continue;
        EXPECT_EQ(node->id, *c.id) << c.header;
        EXPECT_EQ(node->devicePath, wxString::FromUTF8(c.text)) << c.header;
        // A bus id missing from the status file does not suppress the node: 3-9 still yields
        // /dev/ttyACM3, with port 0.
        EXPECT_EQ(node->vhciPort, c.port) << c.header;
    }
    // Only the video nodes below vhci_hcd were opened.
    EXPECT_EQ(prober.asked, (std::vector<std::string>{"/dev/video0", "/dev/video1"}));
}

// The node is the header's last path component below /dev. A component that
// is not a name the kernel gives a node (a blank, which would also split the
// video text at the wrong place, a control character, a letter outside
// ASCII, nothing) gives no node and no probe, and is logged.
TEST(HotplugHeaderTest, NodeNamesThatCannotBeNodesBelowDevAreRefusedAndLogged) {
    FakeSysfs sysfs;
    FakeProber prober;
    // The prober would accept these two names, so their refusal can only come from the check on
    // the name.
    prober.answers["/dev/ video0"] = prober.answers["/dev/video0 x"] = {"USB Capture HDMI", "usb-vhci_hcd.0-1"};
    const std::string below = "add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/";
    const std::string names[] = {
        "tty/ttyACM 0", "tty/ttyACM0 ", "tty/ttyACM0\t", "tty/ttyACM0\x01", "tty/ttyACM\xc3\xa9",
        "tty/ttyACM0\\x", "video4linux/ video0", "video4linux/video0 x", "video4linux/", "tty/ttyACM0/",
    };
    for (const auto& name : names) {
        // A fresh capture for each name, so a message logged for an earlier one cannot satisfy the
        // check.
        testbus::LogCapture log;
        EXPECT_FALSE(hotplug::handleUeventHeader(below + name, sysfs.root, prober)) << name;
        EXPECT_TRUE(log.contains("not a device node name")) << name;
    }
    EXPECT_TRUE(prober.asked.empty());
    // Names as the kernel gives them still make nodes.
    for (const std::string name : {"tty/ttyACM12", "tty/ttyACM_x-1.2"})
        EXPECT_TRUE(hotplug::handleUeventHeader(below + name, sysfs.root, prober)) << name;
}

TEST(HotplugHeaderTest, RealProberRefusesNodesThatAreNotCaptureDevices) {
    V4L2VideoProber prober;
    EXPECT_FALSE(prober.probe("/dev/orv-no-such-video-node"));
    EXPECT_FALSE(prober.probe("/dev/null"));  // opens, but answers no V4L2 query
}

// Records what the monitor thread finds.
struct NodeRecorder {
    // Runs on the monitor's thread, while the test thread may be waiting in waitForCount.
    void add(const HotplugNode& node) {
        std::lock_guard<std::mutex> lock(mutex);
        nodes.push_back(node);
        changed.notify_all();
    }
    // Returns true once at least count nodes are in, including those that came before the call,
    // and false after ten seconds. More than count may be present, so callers compare the full
    // list afterwards.
    bool waitForCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return nodes.size() >= count; });
    }
    // Returns a copy in arrival order, so the caller can compare it without holding the lock.
    std::vector<std::string> paths() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& n : nodes) out.push_back(n.devicePath.ToStdString(wxConvUTF8));
        return out;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HotplugNode> nodes;
};

// A monitor reading from one end of a datagram socket pair; the test writes
// uevents into the other end.
class MonitorOnSocketPair {
public:
    // Datagram sockets keep message boundaries, so one send arrives as one uevent. The opener
    // wraps the same descriptor number on every call, so it may hand out ownership only once:
    // start a monitor built here successfully no more than once.
    MonitorOnSocketPair(const std::string& sysfsRoot, std::shared_ptr<VideoProber> prober) {
        int pair[2];
        // Aborts because the fatal gtest assertions return from the function and cannot be used in
        // a constructor.
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
        feed = pair[0];
        const int monitorEnd = pair[1];
        monitor = std::make_unique<HotplugMonitor>(HotplugMonitor::Settings{
            [monitorEnd] { return OwnedFd(monitorEnd); }, sysfsRoot, std::move(prober),
            [this](const HotplugNode& node) { recorder.add(node); }});
    }
    // Destroys the monitor before closing feed, so the peer of its socket stays open for as long
    // as the monitor exists.
    ~MonitorOnSocketPair() {
        monitor.reset();
        ::close(feed);
    }
    // A failed assertion here leaves only this function; the test goes on and fails later at its
    // wait. The socket is blocking, so a full receive queue delays the sender instead of losing a
    // datagram.
    void send(const std::string& bytes) { ASSERT_EQ(::send(feed, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }

    int feed;
    // Declared before monitor and so destroyed after it, because the monitor's sink writes here
    // through this.
    NodeRecorder recorder;
    std::unique_ptr<HotplugMonitor> monitor;
};

TEST(HotplugMonitorTest, ThreadPostsOneNodePerWatchedAdditionInArrivalOrder) {
    FakeSysfs sysfs;
    MonitorOnSocketPair m(sysfs.root, std::make_shared<FakeProber>());
    ASSERT_TRUE(m.monitor->start());
    EXPECT_FALSE(m.monitor->start()) << "one thread per monitor";

    m.send(datagram(kVhciTty));
    m.send(datagram("remove@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/tty/ttyACM0"));
    m.send(datagram("add@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0"));
    m.send(std::string(600, 'a'));                 // a header longer than the buffer
    m.send("add@/devices/platform/vhci_hcd.0/\xff"); // not UTF-8
    m.send(datagram(kVhciVideoMeta));
    m.send(datagram(kVhciSound));
    m.send(datagram(kVhciVideo));
    // Three of the eight datagrams give nodes, and the last one sent is among them, so its arrival
    // means the earlier ones have been dealt with. A node wrongly made from another datagram would
    // show up in the list compared below.
    ASSERT_TRUE(m.recorder.waitForCount(3));
    m.monitor->stop();
    EXPECT_FALSE(m.monitor->running());
    EXPECT_EQ(m.recorder.paths(), (std::vector<std::string>{"/dev/ttyACM0", kVhciSound,
                                                           "/dev/video0 USB Capture HDMI usb-vhci_hcd.0-1"}));
}

TEST(HotplugMonitorTest, BurstOfUeventsIsDrainedCompletely) {
    FakeSysfs sysfs;
    MonitorOnSocketPair m(sysfs.root, std::make_shared<FakeProber>());
    ASSERT_TRUE(m.monitor->start());
    // Sent without waiting in between, so that several datagrams can queue up while the monitor
    // handles one. The number in each name reveals a lost, repeated or reordered node.
    constexpr int kNodes = 300;
    for (int i = 0; i < kNodes; ++i)
        m.send(datagram("add@/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/tty/ttyACM" + std::to_string(i)));
    ASSERT_TRUE(m.recorder.waitForCount(kNodes));
    m.monitor->stop();
    const auto paths = m.recorder.paths();
    ASSERT_EQ(paths.size(), static_cast<std::size_t>(kNodes));
    for (int i = 0; i < kNodes; ++i) EXPECT_EQ(paths[i], "/dev/ttyACM" + std::to_string(i));
}

TEST(HotplugMonitorTest, StopEndsAnIdleMonitorAndASocketFailureEndsTheThread) {
    FakeSysfs sysfs;
    {
        MonitorOnSocketPair m(sysfs.root, std::make_shared<FakeProber>());
        ASSERT_TRUE(m.monitor->start());
        EXPECT_TRUE(m.monitor->running());
        m.monitor->stop();
        EXPECT_FALSE(m.monitor->running());
        m.monitor->stop();  // a second stop is harmless
    }

    NodeRecorder recorder;
    // The opener returns an empty descriptor, as when no socket can be had.
    HotplugMonitor failing(HotplugMonitor::Settings{[] { return OwnedFd(); }, sysfs.root, std::make_shared<FakeProber>(),
                                                    [&](const HotplugNode& n) { recorder.add(n); }});
    // Starting still succeeds: the missing socket shows only afterwards, when running() turns
    // false.
    ASSERT_TRUE(failing.start());
    EXPECT_TRUE(testbus::pumpUntil([&] { return !failing.running(); }));
    failing.stop();
    EXPECT_TRUE(recorder.nodes.empty());
}

TEST(HotplugMonitorTest, KernelSocketIgnoresUeventsForgedByAnotherProcess) {
    FakeSysfs sysfs;
    // Written by the opener on the monitor's side and polled by the test. It is a borrowed number,
    // usable only while the monitor holds its socket, so every use comes before stop.
    std::atomic<int> monitorFd{-1};
    NodeRecorder recorder;
    HotplugMonitor monitor(HotplugMonitor::Settings{
        [&] {
            OwnedFd socket = openKernelUeventSocket();
            monitorFd = socket.get();
            return socket;
        },
        sysfs.root, std::make_shared<FakeProber>(), [&](const HotplugNode& n) { recorder.add(n); }});
    ASSERT_TRUE(monitor.start());
    // Ends either when the socket is open or when the thread has given up for want of one; waiting
    // for the descriptor alone would run into the time limit in the second case.
    ASSERT_TRUE(testbus::pumpUntil([&] { return monitorFd != -1 || !monitor.running(); }));
    if (monitorFd < 0) GTEST_SKIP() << "no netlink uevent socket on this machine";

    sockaddr_nl own{};
    socklen_t ownLength = sizeof own;
    ASSERT_EQ(::getsockname(monitorFd, reinterpret_cast<sockaddr*>(&own), &ownLength), 0);
    // Port id 0 is the kernel's own netlink address. The monitor's socket needs another, which
    // also serves as the destination below.
    EXPECT_NE(own.nl_pid, 0u);

    const int forger = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(forger, 0);
    // The group mask stays 0, so the message goes to the monitor's socket alone and not to a
    // multicast group.
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = own.nl_pid;
    // The same bytes give /dev/ttyACM0 in the socket pair test, so an empty recorder here means
    // the sender was rejected, not the content.
    const std::string forged = datagram(kVhciTty);
    if (::sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        ::close(forger);
        GTEST_SKIP() << "this process may not send netlink uevents";
    }
    ::close(forger);

    // Wait until the monitor has taken the datagram off its socket, then join
    // it so that its handling is over too.
    char probe;
    // Peeking leaves a waiting datagram for the monitor to read, and EAGAIN means that none is
    // left in the queue.
    EXPECT_TRUE(testbus::pumpUntil(
        [&] { return ::recv(monitorFd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN; }));
    monitor.stop();
    EXPECT_TRUE(recorder.nodes.empty());
}

}  // namespace

namespace {

// Collects bus events with their ids. Handlers run while the test pumps events on its own thread,
// so seen needs no lock, unlike NodeRecorder.
struct AddedReceiver : wxEvtHandler {
    void handle(wxThreadEvent& e) {
        if (auto p = bus::payloadIf<OSDeviceAddedPayload>(e)) seen.push_back({e.GetId(), *p});
        // Lets other handlers bound to the same event receive it too.
        e.Skip();
    }
    std::vector<std::pair<int, OSDeviceAddedPayload>> seen;
    // Declared last and so destroyed first, before seen, which the bound handler writes to.
    bus::Bindings bindings;
};

TEST(HotplugMonitorTest, DefaultSinkPostsOneEventPerNodeOnTheBus) {
    FakeSysfs sysfs;
    AddedReceiver receiver;
    for (EventId id : {EventId::OsSerialDeviceAdded, EventId::OsVideoDeviceAdded, EventId::OsAudioDeviceAdded})
        receiver.bindings.bind(id, &AddedReceiver::handle, &receiver);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    const int monitorEnd = pair[1];
    // The null sink selects the default one, which posts each node to the bus.
    HotplugMonitor monitor(HotplugMonitor::Settings{[monitorEnd] { return OwnedFd(monitorEnd); }, sysfs.root,
                                                    std::make_shared<FakeProber>(), nullptr});
    ASSERT_TRUE(monitor.start());
    for (const auto& header : {kVhciTty, kVhciSound, kVhciVideo}) {
        const std::string d = datagram(header);
        ASSERT_EQ(::send(pair[0], d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    }
    // Has to pump rather than block, because the posted events reach the receiver only when this
    // thread dispatches them.
    ASSERT_TRUE(testbus::pumpUntil([&] { return receiver.seen.size() >= 3; }));
    monitor.stop();
    ::close(pair[0]);

    // Exactly three, checked before the indexing below; the wait above would also accept more.
    ASSERT_EQ(receiver.seen.size(), 3u);
    EXPECT_EQ(receiver.seen[0].first, static_cast<int>(EventId::OsSerialDeviceAdded));
    EXPECT_EQ(receiver.seen[0].second.devicePath, "/dev/ttyACM0");
    EXPECT_EQ(receiver.seen[0].second.vhciPort, 4);
    EXPECT_EQ(receiver.seen[1].first, static_cast<int>(EventId::OsAudioDeviceAdded));
    EXPECT_EQ(receiver.seen[1].second.devicePath, wxString(kVhciSound));
    EXPECT_EQ(receiver.seen[2].first, static_cast<int>(EventId::OsVideoDeviceAdded));
    EXPECT_EQ(receiver.seen[2].second.devicePath, "/dev/video0 USB Capture HDMI usb-vhci_hcd.0-1");
}

}  // namespace
