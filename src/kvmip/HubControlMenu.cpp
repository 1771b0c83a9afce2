#include "HubControlMenu.h"

#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "KVMDeviceIds.h"
#include "SerializablePayloads.h"
#include "Translation.h"
#include "TreeItemData.h"
#include "WindowTypes.h"

namespace {

constexpr int kPorts = 4;

}  // namespace

HubControlMenu::HubControlMenu(HubManager& hubManager)
    : manager(hubManager), self(std::make_shared<HubControlMenu*>(this)) {
    // The tree drops the hook only when it handles the removal posted at the
    // end; until then the hook must find that this object has gone.
    std::weak_ptr<HubControlMenu*> weak = self;
    bus::postHook(EventId::RegisterHubMenuHook,
                  HubMenuHook([weak](DeviceTreeItemData* hub, DeviceTreeItemData* parent, wxMenu* menu) {
                      if (auto alive = weak.lock(); alive && *alive) (*alive)->buildHubMenu(hub, parent, menu);
                  }),
                  &manager);
}

HubControlMenu::~HubControlMenu() {
    *self = nullptr;
    hubMenuItems.release();
    bus::postObject(EventId::UnregisterHubMenuHook, &manager);
}

std::unique_ptr<HubMenuRegistration> HubControlMenu::make(HubManager& manager) {
    return std::make_unique<HubControlMenu>(manager);
}

void HubControlMenu::buildHubMenu(DeviceTreeItemData* hub, DeviceTreeItemData*, wxMenu* hubMenu) {
    if (!hubMenu) return;
    // A submenu left from a popup that never reported its close goes first.
    hubMenuItems.prepare(hubMenu);
    if (!hub || !isOrvHub(hub->idVendor, hub->idProduct)) return;

    const uint16_t connectionId = hub->connectionId;
    const uint32_t address = hub->address;
    HubManager* hubs = &manager;
    auto* control = new wxMenu;

    struct PortGroup {
        const char* name;
        const char* textKey;
        void (HubManager::*action)(uint16_t, uint32_t, uint8_t);
    };
    const PortGroup groups[] = {
        {"powerCycle", "POWER_CYCLE_TEXT", &HubManager::startPowerCycle},
        {"powerOff", "POWER_OFF_TEXT", &HubManager::powerOffPort},
        {"powerOn", "POWER_ON_TEXT", &HubManager::powerOnPort},
    };
    for (const PortGroup& group : groups) {
        auto* ports = new wxMenu;
        for (int port = 1; port <= kPorts; ++port) {
            const int id = wxXmlResource::GetXRCID(wxString::Format("%sPort%d", group.name, port));
            ports->Append(id, wxString::Format("%s %d", translate("PORT_TEXT"), port));
            const auto action = group.action;
            ports->Bind(
                wxEVT_MENU,
                [hubs, action, connectionId, address, port](wxCommandEvent&) {
                    (hubs->*action)(connectionId, address, static_cast<uint8_t>(port));
                },
                id);
        }
        control->Append(wxXmlResource::GetXRCID(group.name), translate(group.textKey), ports);
    }
    control->Append(new wxMenuItem(control, wxXmlResource::GetXRCID("groupSeparator"), wxEmptyString, wxEmptyString,
                                   wxITEM_SEPARATOR));

    const QualifiedAddressPayload key(address, connectionId);
    const int flexId = wxXmlResource::GetXRCID("flexHub");
    control->Append(flexId, translate("ATTACH_TO_ALT_HOST_TEXT"));
    control->Bind(wxEVT_MENU, [key](wxCommandEvent&) { bus::post<EventId::SwitchFlexConnect>(key); }, flexId);
    const int rebootId = wxXmlResource::GetXRCID("rebootHub");
    control->Append(rebootId, translate("REBOOT_HUB_TEXT"));
    control->Bind(wxEVT_MENU, [key](wxCommandEvent&) { bus::post<EventId::RebootHub>(key); }, rebootId);

    hubMenu->Append(wxXmlResource::GetXRCID("orvHubControl"), translate("HUB_CONTROL_TEXT"), control);
}
