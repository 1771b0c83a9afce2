/*
 * Fills the AppServices table with the concrete subsystems the application core runs on, each
 * built only when the core calls its entry. Small adapter classes own one subsystem apiece and
 * forward the core's interface calls to it. The driver and the connection manager meet through the
 * application's driver slot: the driver adapter fills and clears it, and the manager is given the
 * same slot when it is built. Most adapters keep a reference or pointer to the LocalApplication,
 * which therefore has to outlive them.
 */
#include "ProgramServices.h"

#include "ConnectionManager.h"
#include "ControlledClient.h"
#include "FileCustomLog.h"
#include "HotplugMonitor.h"
#include "IPCClient.h"
#include "IPCPaths.h"
#include "LinuxClientDriver.h"
#include "LocalApplication.h"
#include "LookupServices.h"
#include "MessageCatalogue.h"
#include "MemoryCustomLog.h"
#include "PosixEventLog.h"
#include "PosixIPCServer.h"
#include "Translation.h"

namespace {

// The kernel hot-plug monitor on the real netlink socket and sysfs tree.
class KernelHotPlugMonitorRun : public HotPlugMonitorRun {
public:
    // The monitor member is fully built before this body runs, so monitoring begins as soon as the
    // object exists. Whoever holds the object keeps the monitor alive.
    KernelHotPlugMonitorRun() { monitor.start(); }

private:
    HotplugMonitor monitor;
};

// The USB driver as the application core drives it. While it runs it sits in
// the application's driver slot, where the protocol handlers find it.
class LinuxDriverControl : public DriverControl {
public:
    explicit LinuxDriverControl(LocalApplication& app) : slot(*app.driverSlot()), driver(app) {}
    LinuxDriverControl(LocalApplication& app, LinuxClientDriver::Options options)
        : slot(*app.driverSlot()), driver(app, std::move(options)) {}
    // Runs before the members are destroyed, so the slot lets go of the driver while the driver
    // still exists.
    ~LinuxDriverControl() override { slot.clear(); }

    // Events are bound and the slot is filled before the driver starts, so whatever the start sets
    // off can already reach it. A failed start undoes both in reverse order and leaves the slot
    // empty.
    bool start() override {
        driver.bindEvents();
        slot.set(&driver);
        if (driver.start()) return true;
        slot.clear();
        driver.unbindEvents();
        return false;
    }
    // The slot still holds the driver after this; the destructor is what empties it.
    void stop() override { driver.stop(); }
    std::size_t boundDeviceCount() override { return driver.boundDeviceCount(); }
    void releaseDevice(uint16_t connectionId, uint32_t address) override {
        // The driver detaches on an UnbindAck in its own queue, in order
        // with the answers already there.
        Message release = Message::create(typeByte(MsgType::UnbindAck), 0, address);
        // A message that could not be created is dropped here, and the caller gets no word of it.
        if (release) driver.driverTxPut(std::move(release), connectionId);
    }
    uint16_t boundPort(uint16_t connectionId, uint32_t address) override {
        return driver.boundPort(connectionId, address);
    }

private:
    DriverSlot& slot;
    LinuxClientDriver driver;
};

// The connection manager with its connections and finders, and the user's
// switches of the finders. It is also the driver's road to the connections.
class ConnectionManagerService : public ConnectionManagerControl {
public:
    // The manager takes the slot itself and not a driver, so it can be built before a driver has
    // been put there.
    ConnectionManagerService(LocalApplication& application, LookupServiceFactory lookups)
        : switches(&application), manager(&application, application.driverSlot(), std::move(lookups)) {}
    wxString connectionIP(uint16_t connectionId) override { return manager.getConnectionIPAsString(connectionId); }
    wxString sslPeerInfo(uint16_t connectionId) override { return manager.getPeerCertificateInfo(connectionId); }
    // Points into this object, so the router must not be used once the service is gone.
    ConnectionRouter* router() override { return &manager; }
    std::size_t connectionCount() override { return manager.connectionCount(); }

    // The finders the program runs, made from the start-up's choices.
    static LookupServiceFactory productionLookups(LocalApplication& application) {
        LookupOptions options{application.commandLine().preferIPv6, {}};
        LocalApplication* app = &application;
        // The finders call this long after the function has returned, hence the captured pointer
        // to the application. The answer is true only while a connected server has that id with
        // the feature both available and enabled.
        options.rendezvousServerConnected = [app](const std::array<uint8_t, 16>& id) {
            return app->hasRendezvousServer(id);
        };
        return lookupServiceFactory(std::move(options));
    }

private:
    // Declared ahead of the manager, so the switches are built before it and destroyed after it.
    LookupSwitches switches;
    ConnectionManager manager;
};

// What the control channel's reports and commands read of the application.
class LocalClientView : public ControlledClient {
public:
    explicit LocalClientView(LocalApplication& application) : app(application) {}
    const ServerDirectory& servers() override { return app.servers(); }
    wxString serverKey(const ConnectionEvent& connection) override { return app.getServerKey(connection); }
    bool autoFindEnabled() override { return app.commandLine().autoFindEnabled; }
    wxString programPath() override { return app.programPath(); }
    // Only raises the flag; nothing is deleted at this point.
    void setDeleteConfigOnExit() override { app.deleteConfigOnExit = true; }
    Result<> deviceRequestAllowed(bool use, uint16_t connectionId, uint32_t address) override {
        // This only asks whether the request may go ahead: `use` true checks starting to use the
        // device, false checks stopping.
        return use ? app.useDeviceAllowed(connectionId, address) : app.stopUsingDeviceAllowed(connectionId, address);
    }
    bool dropWaitingUse(uint16_t connectionId, uint32_t address) override {
        return app.dropWaitingUse(connectionId, address);
    }
    Result<UseWait> askToUse(uint16_t connectionId, uint32_t address, const wxString& password) override {
        // An empty password means a plain request, marked as coming from a command; any other text
        // goes along with the request.
        const Result<DeviceUses::Asked> asked =
            password.empty() ? app.askToUse(connectionId, address, DeviceUses::Asker::Command)
                             : app.askToUseWithPassword(connectionId, address, password);
        if (!asked) return Failure(asked.error());
        // The first value is false only when the request joined as Hold; every other way of
        // joining gives true. The ticket is passed on unchanged.
        return UseWait{asked->joined != DeviceUses::Joined::Hold, asked->ticket};
    }

private:
    LocalApplication& app;
};

// The control channel's server on the paths of IPCPaths.
class ControlChannelService : public ControlChannelServer {
public:
    ControlChannelService(LocalApplication& application, bool runsAsService, IPCPathsRecord paths,
                          std::chrono::seconds answerLimit)
        : view(application), server(application, runsAsService, std::move(paths)) {
        // Both settings are made in the constructor, so they are in place before start() can be
        // called.
        server.client = &view;
        server.listenStep = answerLimit;
    }
    Result<> start() override { return server.start(); }
    void stop() override { server.stop(); }

private:
    // Must stay declared before the server, which keeps a pointer to it: members are destroyed in
    // reverse order, so the view outlasts the server.
    LocalClientView view;
    PosixIPCServer server;
};

}  // namespace

std::unique_ptr<ControlChannelServer> makeControlChannel(LocalApplication& app, bool runsAsService,
                                                        IPCPathsRecord paths, std::chrono::seconds answerLimit) {
    return std::make_unique<ControlChannelService>(app, runsAsService, std::move(paths), answerLimit);
}

std::unique_ptr<DriverControl> makeLinuxDriverControl(LocalApplication& app, LinuxClientDriver::Options options) {
    return std::make_unique<LinuxDriverControl>(app, std::move(options));
}

std::unique_ptr<ConnectionManagerControl> makeConnectionManagerControl(LocalApplication& app,
                                                                       LookupServiceFactory lookups) {
    return std::make_unique<ConnectionManagerService>(app, std::move(lookups));
}

void installDriverServices(AppServices& services) {
    services.vhciHcdUnavailable = [] { return LinuxClientDriver::vhciHcdUnavailable(); };
    services.preloadDriver = [](LocalApplication&) -> Result<> {
        // Every text for the user goes into the one reason the start-up shows.
        wxString said;
        // The callback may run several times, and its texts are joined by line breaks: "A" then
        // "B" gives "A\nB". They reach the caller only when the load fails; after a successful
        // load they are dropped.
        const bool loaded = LinuxClientDriver::preloadDriver([&](const wxString& text) {
            if (!said.empty()) said += "\n";
            said += text;
        });
        if (!loaded) return Failure(said);
        return {};
    };
    services.createDriver = [](LocalApplication& app) -> std::unique_ptr<DriverControl> {
        return std::make_unique<LinuxDriverControl>(app);
    };
}

void installProgramServices(AppServices& services) {
    // The driver's entries come from the shared function, so installing the whole program needs no
    // separate call for them.
    installDriverServices(services);
    // The leading :: picks the global function and not the table's entry of the same name.
    services.translate = [](const wxString& key) { return ::translate(key); };
    services.setLanguage = [](const wxString& language) { setCurrentLanguage(language); };

    // Returns a bare pointer from new, so the caller takes over the log target. Only the File kind
    // uses the path.
    services.createLogTarget = [](LocalApplication&, LogTargetKind kind,
                                  const wxString& path) -> wxLog* {
        switch (kind) {
            case LogTargetKind::Memory:
                return new MemoryCustomLog;
            case LogTargetKind::File:
                return new FileCustomLog(path);
            case LogTargetKind::SystemLog: {
                PosixEventLog::Settings settings;
                settings.toStandardOutput = IPCPaths.isAndroid != 0;
                return new PosixEventLog(settings);
            }
        }
        // Reached only by a value that matches none of the cases. With no default label, the
        // compiler can warn when a new kind is not handled.
        return nullptr;
    };
    services.sendControlRequest = [](const wxString& command) { return sendIPCRequest(command); };
    services.createControlChannel = [](bool runsAsService,
                                       LocalApplication& application) -> std::unique_ptr<ControlChannelServer> {
        // The paths are copied at this call, so a later change to IPCPaths does not reach a
        // channel already made. The answer limit is left at its default.
        return makeControlChannel(application, runsAsService, IPCPaths);
    };
    services.startHotPlugMonitor = [] { return std::make_unique<KernelHotPlugMonitorRun>(); };
    services.createConnectionManager = [](LocalApplication& application) {
        // Production differs from makeConnectionManagerControl only in the finders, which are
        // chosen here from the command line.
        return std::make_unique<ConnectionManagerService>(
            application, ConnectionManagerService::productionLookups(application));
    };
}
