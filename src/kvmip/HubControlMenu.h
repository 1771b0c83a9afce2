#pragma once
// The hub manager's part in the device tree: while it lives, the context
// menu of each of the maker's hubs gets a "Hub Control" submenu (port power
// on, off and cycle for ports 1 to 4, hand-over of port 1 to the alternate
// host, reboot). It registers a hub menu hook with the tree under the hub
// manager's key and removes it again when deleted.

#include <wx/event.h>

#include <memory>

#include "HubManager.h"
#include "PopupMenuItems.h"

class wxMenu;
class DeviceTreeItemData;

class HubControlMenu : public wxEvtHandler, public HubMenuRegistration {
public:
    explicit HubControlMenu(HubManager& manager);
    ~HubControlMenu() override;

    // The factory to give the hub manager.
    static std::unique_ptr<HubMenuRegistration> make(HubManager& manager);

    // The hook: adds the submenu to `hubMenu` when `hub` is one of the maker's
    // hubs; it goes again when the menu closes. Main thread.
    void buildHubMenu(DeviceTreeItemData* hub, DeviceTreeItemData* parentHub, wxMenu* hubMenu);

private:
    HubManager& manager;
    PopupMenuItems hubMenuItems{"orvHubControl"};
    // What the registered hook reaches this object through; cleared when it goes.
    std::shared_ptr<HubControlMenu*> self;
};
