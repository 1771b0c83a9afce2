#include "ProgramWindows.h"

#include "MessageListWindow.h"

void registerWindows(WindowServices& services) {
    // Dialogs.
    services.showCoalescableMessage = showCoalescableMessage;
    services.changeNickname = changeNickname;
}
