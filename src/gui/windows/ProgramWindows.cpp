#include "ProgramWindows.h"

#include "MessageListWindow.h"
#include "ServerPropertiesDialog.h"

void registerWindows(WindowServices& services) {
    // Dialogs.
    services.showServerProperties = showServerProperties;
    services.showCoalescableMessage = showCoalescableMessage;
    services.changeNickname = changeNickname;
}
