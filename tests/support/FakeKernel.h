#pragma once
// The kernel's half of USB/IP, for driver tests: a stand-in vhci_hcd sysfs
// tree in a temporary folder and, for every attached device, the socket end
// the kernel would hold.
//
// Writes to the attach and detach files are taken synchronously, as the real
// kernel takes them inside the write: the attach line is parsed and checked
// like the kernel does (free port, stream socket, speed), the socket named by
// its fd is duplicated before the driver closes its copy, and the status file
// shows the port used before the write returns. A detach frees the port and
// closes the kernel's end, so the driver's receive thread sees the end of
// stream. Through FakeUsbipDevice a test then speaks the kernel's requests:
// the enumeration sequence a real kernel sends, bulk and isochronous traffic,
// unlinks, and faults.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KernelFiles.h"
#include "UsbipProtocol.h"

class FakeUsbipDevice;

class FakeKernel : public KernelFiles {
public:
    struct Options {
        int statusFiles = 1;     // status, status.1, ...: 15 "hs" and 15 "ss" ports each
        bool oldLayout = false;  // the pre-4.13 files (one status file, no halves)
        bool driverLoaded = true;
    };

    FakeKernel();
    explicit FakeKernel(Options options);
    ~FakeKernel() override;

    Result<void, FileError> write(const std::string& systemPath, const std::string& text) override;

    // The next device attached since the last call; null when none comes in time.
    std::shared_ptr<FakeUsbipDevice> waitForAttach(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until the device on that port has been detached through the detach file.
    bool waitForDetach(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Port status as the status file shows it (4 free, 6 used), -1 for no such port.
    int portStatus(int port) const;
    // Marks a port used without a device behind it (a port another program holds).
    void occupyPort(int port, int speed = 3);
    int portCount() const { return totalPorts; }
    // Ports a device is attached to (the status file's lines not free).
    int portsInUse() const;
    // The kernel loses track of a port: it shows free and a detach of it is
    // refused, while the device's socket stays open.
    void forgetPort(int port);

    std::vector<std::string> attachLines() const;
    std::vector<std::string> detachLines() const;

    // Errors a real kernel would give for an attach or detach it refuses.
    int lastAttachError() const;

    // Runs inside the next write to the attach file, on the driver's thread,
    // before the line is taken; an error number it returns refuses the attach.
    void beforeNextAttach(std::function<int()> hook);

private:
    struct Port {
        int status = 4;
        int speed = 0;
        uint32_t devid = 0;
        int sockfd = 0;
        std::shared_ptr<FakeUsbipDevice> device;
    };
    int attach(const std::string& line);
    int detach(const std::string& line);
    int portIndex(int port, int speed) const;  // slot in ports for an attach of that speed
    void rewriteStatus();                     // under mutex
    void makeTree();

    Options opts;
    std::string tree;
    int totalPorts = 0;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Port> ports;  // new layout: [file][hs 0-14, ss 15-29]
    std::deque<std::shared_ptr<FakeUsbipDevice>> newlyAttached;
    std::vector<std::string> attaches;
    std::vector<std::string> detaches;
    std::vector<int> detachedPorts;
    int attachError = 0;
    std::function<int()> attachHook;
};

// One reply read from the driver.
struct UsbipReplyRead {
    usbip::Header header;
    std::vector<uint8_t> data;                    // IN data
    std::vector<usbip::IsoDescriptor> isoPackets;  // for isochronous requests
};

// What a request sends; seqnum is filled by submit().
struct UsbipSubmit {
    uint32_t direction = usbip::DIR_IN;
    uint32_t ep = 0;
    uint32_t transferFlags = 0;
    uint32_t length = 0;
    uint32_t interval = 0;
    uint32_t startFrame = 0;
    std::array<uint8_t, 8> setup{};
    std::vector<uint8_t> outData;
    std::vector<usbip::IsoDescriptor> isoPackets;  // number_of_packets = size
};

class FakeUsbipDevice {
public:
    FakeUsbipDevice(int fd, int port, uint32_t devid, int speed);
    ~FakeUsbipDevice();

    const int port;
    const uint32_t devid;
    const int speed;

    // Sends a CMD_SUBMIT; returns its seqnum.
    uint32_t submit(const UsbipSubmit& request);
    // Sends a CMD_UNLINK for a seqnum; returns the unlink's own seqnum.
    uint32_t unlink(uint32_t target);
    // Sends raw bytes (malformed headers and the like).
    bool sendRaw(const std::vector<uint8_t>& bytes);

    // Reads the next reply, checking it as the kernel does: an unknown seqnum
    // or IN data longer than the request's buffer is a protocol error, after
    // which the kernel drops the device (the socket is closed). Null on error,
    // end of stream or when nothing comes in time; see error().
    std::optional<UsbipReplyRead> readReply(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // One control request on endpoint 0 and its reply.
    std::optional<UsbipReplyRead> control(const usbip::Setup& setup, const std::vector<uint8_t>& outData = {});

    // True once the driver's end is closed (a read sees the end of stream).
    bool waitForEndOfStream(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Reply bytes the driver has written that this side has not read yet.
    std::size_t unreadBytes() const;

    // The kernel lets the device go: its end of the socket closes.
    void close();
    bool detached() const { return detachedFlag; }

    std::string error() const;
    // The kernel's end of the socket, for tests that speak raw bytes both ways.
    int socket() const { return fd; }

private:
    friend class FakeKernel;
    void markDetached();

    int fd;
    uint32_t nextSeqnum = 1;
    std::map<uint32_t, UsbipSubmit> submitted;  // awaiting a reply
    std::map<uint32_t, uint32_t> unlinks;       // unlink seqnum -> target
    mutable std::mutex errorMutex;
    std::string lastError;
    bool detachedFlag = false;
};

// The enumeration sequence a Linux kernel sends to a new device on vhci_hcd
// (SET_ADDRESS is handled inside vhci and never reaches the socket).
struct EnumerationResult {
    bool ok = false;
    std::string failure;
    std::vector<uint8_t> deviceDescriptor;
    std::vector<uint8_t> configuration;  // the full configuration descriptor set
    std::vector<uint16_t> languages;
    std::map<uint8_t, std::string> strings;  // by index, as UTF-8
};
EnumerationResult enumerateDevice(FakeUsbipDevice& device);

// Control request helpers.
usbip::Setup getDescriptorSetup(uint8_t type, uint8_t index, uint16_t length, uint16_t language = 0);
