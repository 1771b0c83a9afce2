#include "AdminPages.h"

#include <wx/log.h>
#include <wx/menu.h>
#include <wx/treectrl.h>

#include "EventPayloads.h"
#include "GUIController.h"
#include "OrvTreeCtrl.h"
#include "ServerAdminController.h"
#include "TreeItemData.h"
#include "WindowServices.h"

namespace admin {

namespace {

int popUpAtMouse(wxWindow& window, wxMenu& menu) { return window.GetPopupMenuSelectionFromUser(menu); }

// Whether the server's connection runs over TLS, as the tree knows it.
bool isSecure(GUIController& gui, uint32_t connectionId) {
    const wxTreeItemId item = gui.findConnectionItem(static_cast<uint16_t>(connectionId));
    if (!item.IsOk() || !gui.treeCtrl()) return false;
    const auto* server = dynamic_cast<ConnectionTreeItemData*>(gui.treeCtrl()->GetItemData(item));
    return server && server->secure;
}

bool sessionOpen = false;

}  // namespace

PopUpMenu& popUpMenu() {
    static PopUpMenu menu = popUpAtMouse;
    return menu;
}

void startServerAdmin(GUIController& gui, wxThreadEvent& event) {
    const auto payload = bus::payloadIf<StartServerAdminPayload>(event);
    if (!payload) return;
    // One page at a time: the pages share one file and resource name, and a
    // second prompt inside the first page's modal loop would only confuse.
    if (sessionOpen) {
        wxLogWarning("The administration page of %s was refused: another administration page is open",
                     payload->serverName);
        return;
    }
    sessionOpen = true;
    struct Reopen {
        ~Reopen() { sessionOpen = false; }
    } reopen;
    ServerAdminController session(gui.mainFrame(), *payload, isSecure(gui, payload->connectionId));
}

void registerServerAdminPages(WindowServices& services) { services.startServerAdmin = startServerAdmin; }

}  // namespace admin
