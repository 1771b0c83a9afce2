#include "ProgramWindows.h"

#include "AdminPages.h"
#include "DevicePropertiesDialog.h"
#include "KVMIP.h"
#include "MessageListWindow.h"
#include "ServerPropertiesDialog.h"
#include "StatisticsViewer.h"

void registerWindows(WindowServices& services) {
    // Dialogs.
    services.showServerProperties = showServerProperties;
    services.showDeviceProperties = showDeviceProperties;
    services.showCoalescableMessage = showCoalescableMessage;
    services.changeNickname = changeNickname;
    services.showStatistics = showStatistics;
    // Server administration pages.
    admin::registerServerAdminPages(services);

    // The KVM controller, made with the main window.
    installKVMWindowServices(services);
}
