#pragma once
// The parts of other subsystems that the application core starts, asks and
// stops, each seen through a small interface. The process entry plugs the
// real ones in; tests plug stand-ins in. An empty entry means that part is
// not built into this program, and the start-up does without it.

#include <wx/log.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Result.h"

class ConnectionRouter;
class LocalApplication;

// The control channel's server, as the start-up and the shutdown see it.
class ControlChannelServer {
public:
    virtual ~ControlChannelServer() = default;
    // Why not, in words for the person who started the client, when it
    // cannot serve.
    virtual Result<> start() = 0;
    // Unbinds its handlers and joins its threads; the object can then go.
    virtual void stop() = 0;
};

// The USB driver, as the application core sees it.
class DriverControl {
public:
    virtual ~DriverControl() = default;
    virtual bool start() = 0;
    // Releases every device and ends the driver's threads. Harmless when the
    // driver has already stopped itself on DriverShutdown.
    virtual void stop() = 0;
    // Devices attached through this driver right now.
    virtual std::size_t boundDeviceCount() = 0;
    // Detaches a device whose server no longer offers it, as if the server
    // had answered its release. Harmless for a device that is not attached.
    virtual void releaseDevice(uint16_t /*connectionId*/, uint32_t /*address*/) {}
    // The vhci port + 1 a remote device is attached to; 0 when it is not.
    virtual uint16_t boundPort(uint16_t /*connectionId*/, uint32_t /*address*/) { return 0; }
};

// The connection manager: owns the connections and the finders, and runs the
// middle of the shutdown chain (ConnectionsShutdown .. ApplicationShutdown).
class ConnectionManagerControl {
public:
    virtual ~ConnectionManagerControl() = default;
    virtual wxString connectionIP(uint16_t connectionId) = 0;
    virtual wxString sslPeerInfo(uint16_t connectionId) = 0;
    // How the USB driver's threads reach the connections; null until the
    // manager offers it.
    virtual ConnectionRouter* router() { return nullptr; }
    // Connections in the manager's map right now (debug mode needs exactly one).
    virtual std::size_t connectionCount() { return 0; }
};

// One run of the kernel hot-plug monitor: it runs from its creation until its
// destruction, which stops and joins it.
class HotPlugMonitorRun {
public:
    virtual ~HotPlugMonitorRun() = default;
};

enum class LogTargetKind { SystemLog, Memory, File };

struct AppServices {
    // Control channel, client side: one command to a running client; its
    // reply, or why there is none.
    std::function<Result<wxString>(const wxString& command)> sendControlRequest;
    // Control channel, server side.
    std::function<std::unique_ptr<ControlChannelServer>(bool runsAsService, LocalApplication&)>
        createControlChannel;

    // Driver: the controller check, the module preload (a failure carries
    // the reason), and the driver object itself.
    std::function<bool()> vhciHcdUnavailable;
    std::function<Result<>(LocalApplication&)> preloadDriver;
    std::function<std::unique_ptr<DriverControl>(LocalApplication&)> createDriver;

    std::function<std::unique_ptr<ConnectionManagerControl>(LocalApplication&)> createConnectionManager;
    std::function<std::unique_ptr<HotPlugMonitorRun>()> startHotPlugMonitor;

    // The log target of the start-up's choice; null keeps the toolkit's.
    std::function<wxLog*(LocalApplication&, LogTargetKind, const wxString& path)> createLogTarget;

    // User-interface text by key, and the language the texts are taken from.
    std::function<wxString(const wxString& key)> translate;
    std::function<void(const wxString& language)> setLanguage;
};

// The process-wide set the process entry fills in before the toolkit starts;
// every LocalApplication starts with a copy of it.
AppServices& appServices();
