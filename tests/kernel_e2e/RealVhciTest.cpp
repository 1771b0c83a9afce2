// The driver against a real kernel's vhci_hcd: a device served by the
// in-process stand-in server is attached, the kernel enumerates it, a program
// moves data through it with usbfs, cancels a request, and the device is
// detached both ways.
//
// It attaches devices to the machine it runs on, so it only runs when asked
// to: scripts/kernel-e2e.sh boots Debian's kernel under qemu and runs it there
// with ORV_REAL_VHCI=1. Anywhere else it skips.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BusHarness.h"
#include "LinuxClientDriver.h"
#include "Payloads.h"
#include "StandInServer.h"

namespace {

std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The sysfs folder of the USB device with these ids, once the kernel has it.
std::optional<std::string> findUsbDevice(const std::string& idVendor, const std::string& idProduct) {
    DIR* d = ::opendir("/sys/bus/usb/devices");
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        const std::string dir = std::string("/sys/bus/usb/devices/") + e->d_name;
        if (readLine(dir + "/idVendor") == idVendor && readLine(dir + "/idProduct") == idProduct) found = dir;
    }
    ::closedir(d);
    return found;
}

// The local stream sockets this process holds, descriptor by inode.
std::map<std::string, int> localStreamSockets() {
    std::map<std::string, int> found;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[64] = {};
        const ssize_t n = ::readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target).rfind("socket:", 0) != 0) continue;
        const int fd = std::atoi(e->d_name);
        int domain = 0, type = 0;
        socklen_t length = sizeof domain;
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) continue;
        length = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
        found[target] = fd;
    }
    ::closedir(d);
    return found;
}

template <class Pred>
bool pollUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        testbus::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the kernel offers nothing to wait on here
    }
    return true;
}

struct Recorder : wxEvtHandler {
    Recorder() { bindings.bind(EventId::PerformStopUsingDevice, &Recorder::record, this); }
    void record(wxThreadEvent& e) {
        if (auto p = bus::payloadIf<QualifiedAddressPayload>(e)) stops.push_back(p->address);
    }
    std::vector<uint32_t> stops;
    bus::Bindings bindings;
};

TEST(RealVhciTest, DeviceEnumeratesCarriesDataUnlinksAndDetaches) {
    if (!std::getenv("ORV_REAL_VHCI")) GTEST_SKIP() << "attaches devices to this machine's kernel; see scripts/kernel-e2e.sh";
    Recorder events;
    StandInServer server;
    server.addConnection(1, "REAL-KERNEL");
    LinuxClientDriver driver(server);
    server.setDriver(&driver);
    driver.bindEvents();
    ASSERT_TRUE(driver.start());

    // Attached and enumerated by the kernel.
    const std::map<std::string, int> socketsBefore = localStreamSockets();
    server.addDevice(1, 0x10, 2);
    server.bind(1, 0x10);
    std::optional<std::string> dev;
    ASSERT_TRUE(pollUntil([&] { return (dev = findUsbDevice("1209", "0001")).has_value(); }))
        << "the kernel never enumerated the device";
    EXPECT_EQ(readLine(*dev + "/product"), "Loopback");
    EXPECT_EQ(readLine(*dev + "/manufacturer"), "Test Maker");
    EXPECT_EQ(readLine(*dev + "/serial"), "LB-0001");
    EXPECT_EQ(readLine(*dev + "/speed"), "480");
    ASSERT_TRUE(pollUntil([&] { return readLine(*dev + "/bConfigurationValue") == "1"; }));
    EXPECT_EQ(driver.boundPort(1, 0x10), 1);

    // The driver's end of the device socket (the one new local stream socket:
    // the kernel keeps its end without a descriptor here) took a send buffer
    // for several bulk replies, above this kernel's default limit.
    std::vector<int> driverEnds;
    for (const auto& [inode, socketFd] : localStreamSockets())
        if (!socketsBefore.count(inode)) driverEnds.push_back(socketFd);
    ASSERT_EQ(driverEnds.size(), 1u);
    int sendBuffer = 0;
    socklen_t sendBufferLength = sizeof sendBuffer;
    ASSERT_EQ(::getsockopt(driverEnds[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, &sendBufferLength), 0);
    EXPECT_GE(sendBuffer, kDeviceSocketSendBuffer);

    // Data both ways through usbfs.
    const std::string node = "/dev/bus/usb/" + std::string(3 - std::min<size_t>(3, readLine(*dev + "/busnum").size()), '0') +
                             readLine(*dev + "/busnum") + "/" +
                             std::string(3 - std::min<size_t>(3, readLine(*dev + "/devnum").size()), '0') +
                             readLine(*dev + "/devnum");
    int fd = -1;
    ASSERT_TRUE(pollUntil([&] { return (fd = ::open(node.c_str(), O_RDWR)) >= 0; })) << node;
    unsigned int interface = 0;
    ASSERT_EQ(::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface), 0) << strerror(errno);
    std::vector<uint8_t> out(1000), in(1000);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 13 + 1);
    usbdevfs_bulktransfer bulk{0x02, uint32_t(out.size()), 5000, out.data()};
    ASSERT_EQ(::ioctl(fd, USBDEVFS_BULK, &bulk), int(out.size())) << strerror(errno);
    usbdevfs_bulktransfer back{0x81, uint32_t(in.size()), 5000, in.data()};
    ASSERT_EQ(::ioctl(fd, USBDEVFS_BULK, &back), int(in.size())) << strerror(errno);
    EXPECT_EQ(in, out);

    // Eight 64 KiB IN requests wait on the device's loop together; one OUT
    // transfer fills it, the server answers all eight at once, and each
    // reaches the program whole, in the order asked.
    constexpr std::size_t kChunk = 65536;
    constexpr std::size_t kInFlight = 8;
    std::vector<std::vector<uint8_t>> chunks(kInFlight, std::vector<uint8_t>(kChunk));
    std::vector<usbdevfs_urb> reads(kInFlight);
    const std::size_t parkedBeforeReads = server.parkedRequests();
    for (std::size_t i = 0; i < kInFlight; ++i) {
        reads[i].type = USBDEVFS_URB_TYPE_BULK;
        reads[i].endpoint = 0x81;
        reads[i].buffer = chunks[i].data();
        reads[i].buffer_length = int(kChunk);
        ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &reads[i]), 0) << i << ": " << strerror(errno);
    }
    ASSERT_TRUE(server.waitForParked(parkedBeforeReads + kInFlight));
    std::vector<uint8_t> stream(kChunk * kInFlight);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = uint8_t(i * 31 + i / 4093);
    usbdevfs_urb fill{};
    fill.type = USBDEVFS_URB_TYPE_BULK;
    fill.endpoint = 0x02;
    fill.buffer = stream.data();
    fill.buffer_length = int(stream.size());
    ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &fill), 0) << strerror(errno);
    for (std::size_t done = 0; done < kInFlight + 1; ++done) {
        usbdevfs_urb* finished = nullptr;
        ASSERT_TRUE(pollUntil([&] { return ::ioctl(fd, USBDEVFS_REAPURBNDELAY, &finished) == 0; }))
            << "only " << done << " of " << kInFlight + 1 << " transfers came back";
        EXPECT_EQ(finished->status, 0);
        EXPECT_EQ(std::size_t(finished->actual_length), std::size_t(finished->buffer_length));
    }
    for (std::size_t i = 0; i < kInFlight; ++i)
        EXPECT_TRUE(std::equal(chunks[i].begin(), chunks[i].end(), stream.begin() + std::ptrdiff_t(i * kChunk)))
            << "IN transfer " << i;

    // A request the device never answers, cancelled by the program: the
    // kernel unlinks it and gets it back as cancelled.
    const std::size_t parkedBefore = server.parkedRequests();
    std::vector<uint8_t> buffer(64);
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_INTERRUPT;
    urb.endpoint = 0x83;
    urb.buffer = buffer.data();
    urb.buffer_length = int(buffer.size());
    ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &urb), 0) << strerror(errno);
    ASSERT_TRUE(server.waitForParked(parkedBefore + 1));
    ASSERT_EQ(::ioctl(fd, USBDEVFS_DISCARDURB, &urb), 0) << strerror(errno);
    usbdevfs_urb* reaped = nullptr;
    ASSERT_EQ(::ioctl(fd, USBDEVFS_REAPURB, &reaped), 0) << strerror(errno);
    EXPECT_EQ(reaped, &urb);
    EXPECT_NE(urb.status, 0);
    EXPECT_TRUE(server.waitFor([](auto& m) { return m.type == 30; }));
    // The device still works after it.
    ASSERT_EQ(::ioctl(fd, USBDEVFS_BULK, &bulk), int(out.size())) << strerror(errno);
    ASSERT_EQ(::ioctl(fd, USBDEVFS_BULK, &back), int(in.size())) << strerror(errno);
    EXPECT_EQ(in, out);
    ::close(fd);

    // Released by the server: detached, and the kernel lets it go.
    server.unbind(1, 0x10);
    ASSERT_TRUE(pollUntil([&] { return !findUsbDevice("1209", "0001"); })) << "still attached after the detach";
    ASSERT_TRUE(pollUntil([&] { return driver.liveDeviceCount() == 0; }));

    // Detached behind the driver's back (as "usbip detach" would): the driver
    // sees its socket close and has the server release the device.
    server.bind(1, 0x10);
    ASSERT_TRUE(pollUntil([&] { return findUsbDevice("1209", "0001").has_value(); }));
    const int port = driver.boundPort(1, 0x10) - 1;
    ASSERT_GE(port, 0);
    std::ofstream("/sys/devices/platform/vhci_hcd.0/detach") << port;
    ASSERT_TRUE(pollUntil([&] { return events.stops.size() == 1; }));
    EXPECT_EQ(events.stops[0], 0x10u);
    EXPECT_EQ(driver.boundPort(1, 0x10), 0);

    // Attached again, and stopped while attached.
    server.bind(1, 0x10);
    ASSERT_TRUE(pollUntil([&] { return findUsbDevice("1209", "0001").has_value(); }));
    const auto t0 = std::chrono::steady_clock::now();
    driver.stop();
    std::printf("stop() with one device attached: %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_TRUE(pollUntil([&] { return !findUsbDevice("1209", "0001"); }));
    server.setDriver(nullptr);
}

}  // namespace
