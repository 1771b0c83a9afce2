#include "ProgramServices.h"

#include "ConnectionManager.h"
#include "FileCustomLog.h"
#include "HotplugMonitor.h"
#include "IPCPaths.h"
#include "LocalApplication.h"
#include "MemoryCustomLog.h"
#include "PosixEventLog.h"
#include "Translation.h"

namespace {

// The kernel hot-plug monitor on the real netlink socket and sysfs tree.
class KernelHotPlugMonitorRun : public HotPlugMonitorRun {
public:
    KernelHotPlugMonitorRun() { monitor.start(); }

private:
    HotplugMonitor monitor;
};

// The connection manager: its connections and, once discovery is built in,
// its finders (none yet).
class ConnectionManagerService : public ConnectionManagerControl {
public:
    explicit ConnectionManagerService(LocalApplication& application) : manager(&application, nullptr) {}
    wxString connectionIP(uint16_t connectionId) override { return manager.getConnectionIPAsString(connectionId); }
    wxString sslPeerInfo(uint16_t connectionId) override { return manager.getPeerCertificateInfo(connectionId); }

private:
    ConnectionManager manager;
};

}  // namespace

void installProgramServices(AppServices& services) {
    services.translate = [](const wxString& key) { return ::translate(key); };
    services.setLanguage = [](const wxString& language) { setCurrentLanguage(language); };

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
        return nullptr;
    };
    services.startHotPlugMonitor = [] { return std::make_unique<KernelHotPlugMonitorRun>(); };
    services.createConnectionManager = [](LocalApplication& application) {
        return std::make_unique<ConnectionManagerService>(application);
    };
}
