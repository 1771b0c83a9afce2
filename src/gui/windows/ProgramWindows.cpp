/*
 * Fills the table of window openers with this program's functions, then passes the same table to
 * the administration pages and the KVM part for their own entries. No window is opened here.
 */
#include "ProgramWindows.h"

#include "AboutDialog.h"
#include "AdminPages.h"
#include "DevicePasswordDialog.h"
#include "DevicePropertiesDialog.h"
#include "IgnoredDevicesDialog.h"
#include "KVMIP.h"
#include "MessageListWindow.h"
#include "ReverseClientsDialog.h"
#include "ServerListDialog.h"
#include "ServerPropertiesDialog.h"
#include "SettingsDialog.h"
#include "StatisticsViewer.h"

// An opener is a plain function, so whatever it must remember between calls it keeps itself, as
// showStatistics does with its static slot.
void registerWindows(WindowServices& services) {
    // Dialogs.
    services.showServerProperties = showServerProperties;
    services.showDeviceProperties = showDeviceProperties;
    services.showCoalescableMessage = showCoalescableMessage;
    services.changeNickname = changeNickname;
    services.showSettings = showSettings;
    services.showServerList = showServerList;
    services.showReverseClients = showReverseClients;
    services.showAbout = showAbout;
    services.manageIgnores = manageIgnores;
    services.requestDevicePassword = requestDevicePassword;
    services.showStatistics = showStatistics;
    // Server administration pages.
    admin::registerServerAdminPages(services);

    // The KVM controller, made with the main window.
    installKVMWindowServices(services);
}
