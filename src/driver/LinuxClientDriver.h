#pragma once
// The driver on Linux: every remote device the servers bind for this client
// is attached to a port of the kernel's USB/IP virtual host controller
// (vhci_hcd). The kernel speaks USB/IP on one end of a socket pair made for
// the device; the driver holds the other end (an AttachedDevice), turns the
// kernel's requests into server messages and the server's answers back into
// USB/IP replies.
//
// Threads: the transmit thread takes the queue of server answers (and does
// the attach and detach steps), unless a connection's receive thread finds it
// idle and handles the answer itself; every attached device has a receive thread
// and a writer thread of its own. A device socket is a socket pair, never a
// listening socket, so no other process can reach the devices.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientDriverBase.h"
#include "KernelModules.h"
#include "UsbipLink.h"
#include "VhciPorts.h"

// One device attached to a vhci port: its socket link plus what the driver
// keeps about it.
class AttachedDevice : public UsbipLink {
public:
    AttachedDevice(OwnedFd fd, uint64_t key, uint32_t devid, UsbipLinkHandler* handler, int vhciPort,
                   std::vector<uint8_t> descriptors);

    const int vhciPort;

    // The pipe kind of an endpoint address (direction bit 7) in the current
    // configuration, looked up once and then kept; nothing when the stored
    // descriptors do not name it.
    std::optional<uint32_t> endpointKind(uint8_t endpointAddress);
    void setConfiguration(uint16_t value);
    uint16_t configuration() const;

    // Set once the driver has asked the kernel to let the device go.
    std::atomic<bool> detachRequested{false};

private:
    mutable std::mutex mutex;
    const std::vector<uint8_t> descriptors;  // device descriptor, then every configuration
    uint16_t currentConfiguration = 1;
    std::map<uint8_t, uint32_t> endpointTypes;
};

class LinuxClientDriver : public ClientDriverBase, private UsbipLinkHandler {
public:
    struct Options {
        Options();
        KernelEnvironment kernel;
        // The file locked while a driver runs, so only one runs per machine.
        // It lives where only root may create files, so no other user can
        // take the lock first.
        std::string lockPath;
        // The kernel release ("6.1.0-58-amd64"); empty: ask uname.
        std::string kernelRelease;
    };

    static constexpr const char* kDefaultLockPath = "/run/orvclient-driver.lock";

    explicit LinuxClientDriver(DriverHost& host);
    LinuxClientDriver(DriverHost& host, Options options);
    ~LinuxClientDriver() override;

    bool start() override;
    void stop() override;
    void handleSetDebugLevel(wxThreadEvent& event) override;
    // Handled at once on the connection's receive thread when the transmit
    // thread is idle: an answer then reaches the kernel without a thread switch.
    void driverTxHandOver(Message msg, uint16_t connectionId) override;

    // Start-up checks, before any driver exists.
    static bool vhciHcdUnavailable();
    static bool preloadDriver(const ResponseOutput& output);

    // Devices whose threads are still running (attached, or detached and not yet gone).
    std::size_t liveDeviceCount();
    std::size_t attachedDeviceCount();

private:
    void driverTxThreadRoutine();
    // One transmit item, on the transmit thread or on a caller of
    // driverTxHandOver; false for the quit message.
    bool transmit(DriverTxItem item);
    void translateToUSBIP(Message msg, uint16_t connectionId);
    void bindDevice(Message msg, uint16_t connectionId);
    void handleDeviceUnbindAckMsg(Message msg, uint16_t connectionId);
    int usbipVhciGetFreePort(int speedCode);
    // `error` (when given) gets the system's error number of a refusal.
    bool usbipVhciAttachDevice(const std::string& line, uint32_t address, int port, int* error = nullptr);
    bool usbipVhciDetachDevice(int port);
    void postStopUsing(uint32_t address, uint16_t connectionId);
    // A device the server bound and the driver could not attach: the user is
    // told why (`reasonKey`, a text of the language table, with the values of
    // its places), and the server lets it go.
    void attachFailed(uint32_t address, uint16_t connectionId, const char* reasonKey,
                      std::vector<wxString> reasonValues = {});
    // The device attached under `key`, or null. Valid while the transmit step
    // that asked runs: devices are only let go by that step (once their
    // threads ended) or after the transmit thread has stopped.
    AttachedDevice* findAttached(uint64_t key);
    void reapFinishedDevices();

    // Receive threads.
    bool handleSubmit(UsbipLink& link, const usbip::Header& header) override;
    void handleUnlink(UsbipLink& link, const usbip::Header& header) override;
    void linkClosed(UsbipLink& link) override;
    bool translateCmdSubmitToOrvane(AttachedDevice& device, const usbip::Header& header);
    void answerLocally(AttachedDevice& device, const usbip::Header& header, int32_t status, UsbipReply::Kind kind);

    Options opts;
    vhci::KernelVersion kernel;
    OwnedFd machineLock;
    bool takeMachineLock();
    std::atomic<bool> stopping{false};
    std::thread txThread;

    std::mutex attachedDevicesMutex;
    // The device attached under each key (one of liveDevices): one per
    // device, whatever the server answers.
    std::map<uint64_t, AttachedDevice*> attachedDevices;
    // The owner of every device whose threads may still run, until they are
    // joined: a device detached stays here until its threads end.
    std::vector<std::unique_ptr<AttachedDevice>> liveDevices;
};
