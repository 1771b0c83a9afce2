#include "ProgramServices.h"

#include "FileCustomLog.h"
#include "HotplugMonitor.h"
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

}  // namespace

void installProgramServices(AppServices& services) {
    services.translate = [](const wxString& key) { return ::translate(key); };
    services.setLanguage = [](const wxString& language) { setCurrentLanguage(language); };

    services.createLogTarget = [](LocalApplication& application, LogTargetKind kind,
                                  const wxString& path) -> wxLog* {
        switch (kind) {
            case LogTargetKind::Memory:
                return new MemoryCustomLog;
            case LogTargetKind::File:
                return new FileCustomLog(path);
            case LogTargetKind::SystemLog: {
                PosixEventLog::Settings settings;
                settings.toStandardOutput =
                    application.services.androidLayout && application.services.androidLayout();
                return new PosixEventLog(settings);
            }
        }
        return nullptr;
    };
    services.startHotPlugMonitor = [] { return std::make_unique<KernelHotPlugMonitorRun>(); };
}
