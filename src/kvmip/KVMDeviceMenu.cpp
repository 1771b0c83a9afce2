// The KVM controller's extensions of the device tree: icons of the KVM
// adapters, no port names on their serial nodes, and the device menu's KVM
// items ("View", port power behind the maker's hubs, the ATX and emulator
// submenus of adapters this client uses, grouping of a multi-selection).
//
// The main window keeps one device menu for every popup, so the items exist
// only while it is open (PopupMenuItems).

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "Globals.h"
#include "KVMDeviceIds.h"
#include "KVMIP.h"
#include "Payloads.h"
#include "Translation.h"
#include "TreeItemData.h"

namespace {

int xrcId(const char* name) { return wxXmlResource::GetXRCID(name); }

bool isAdapter(const DeviceTreeItemData& d, uint16_t product) {
    return d.idVendor == ADAPTER_VENDOR_ID && d.idProduct == product;
}

bool usedByThisClient(const DeviceTreeItemData& d) { return d.isInUse() && d.connectionUUID == d.boundConnectionUUID; }

// Appends an item that posts `id` for the device when chosen.
template <EventId Id, class Payload>
void appendAction(wxMenu* menu, const char* name, const wxString& label, const Payload& payload) {
    const int id = xrcId(name);
    menu->Append(id, label);
    menu->Bind(wxEVT_MENU, [payload](wxCommandEvent&) { bus::post<Id>(payload); }, id);
}

}  // namespace

void KVMIP::getDeviceIcon(const DeviceEvent& device, int* icon) const {
    if (icon) *icon = kvm::deviceIcon(device.idVendor, device.idProduct, *icon);
}

// The serial ports of the maker's adapters are the KVM feature's: the tree
// shows no port name for them.
bool KVMIP::isKVMAdapter(const OsDeviceBoundEventPayload& device) const { return device.idVendor == ADAPTER_VENDOR_ID; }

void KVMIP::buildDeviceMenu(bool, DeviceTreeItemData* device, wxMenu* menu, wxFrame* frame,
                            const wxString& selection) {
    if (!menu) return;
    deviceMenuItems.prepare(menu);
    if (!device) return;

    if (isAdapter(*device, kvmProduct::VideoCapture)) {
        if (wxMenuItem* use = menu->FindItem(xrcId("shareMenuItem"))) {
            if (!device->isInUse())
                use->SetItemLabel(translate("VIEW_MENU_ITEM"));
            else if (device->connectionUUID == device->boundConnectionUUID)
                use->SetItemLabel(translate("STOP_VIEWING_MENU_ITEM"));
        }
    }
    addPortPowerMenu(*device, menu);

    const std::vector<QualifiedAddressPayload> entries = kvm::parseSelection(selection);
    if (entries.size() == 1)
        addAdapterMenu(*device, menu);
    else if (entries.size() > 1)
        addGroupingMenu(entries, menu, frame);
}

void KVMIP::addPortPowerMenu(const DeviceTreeItemData& device, wxMenu* menu) {
    const auto hub = directory.find(device.connectionId, device.parentHubAddress);
    if (!hub || !isOrvHub(hub->idVendor, hub->idProduct)) return;
    auto* power = new wxMenu;
    appendAction<EventId::PortPowerCycle>(power, "powerCyclePort", ::translate("POWER_CYCLE_TEXT"),
                                          QualifiedAddressPayload(device.address, device.connectionId));
    menu->Append(xrcId("ppMenu"), ::translate("USB_PORT_TEXT"), power, wxEmptyString);
}

void KVMIP::addAdapterMenu(const DeviceTreeItemData& device, wxMenu* menu) {
    if (!usedByThisClient(device)) return;
    const QualifiedAddressPayload key(device.address, device.connectionId);
    if (isAdapter(device, kvmProduct::ATXAdapter)) {
        auto* atx = new wxMenu;
        appendAction<EventId::PressReset>(atx, "atxPressReset", "Short Press Reset Button", key);
        appendAction<EventId::PressPowerShort>(atx, "atxPressPowerShort", "Short Press Power Button", key);
        appendAction<EventId::PressPowerLong>(atx, "atxPressPowerLong", "Long Press Power Button", key);
        atx->Append(new wxMenuItem(atx, xrcId("atxSeparator"), wxEmptyString, wxEmptyString, wxITEM_SEPARATOR));
        appendAction<EventId::UpdateDongleFirmware>(
            atx, "updateATXDongleFirmware", "Update ATX Dongle Firmware...",
            AddressConnIdStringPayload(device.address, device.connectionId, "atx_firmware_*_update.cab"));
        menu->Insert(0, xrcId("atxMenu"), "ATX", atx);
    } else if (isAdapter(device, kvmProduct::EmulatorAdapter)) {
        auto* emulator = new wxMenu;
        appendAction<EventId::UpdateDongleFirmware>(
            emulator, "updateEmulatorDongleFirmware", translate("UPDATE_EMULATOR_FIRMWARE_MENU_ITEM"),
            AddressConnIdStringPayload(device.address, device.connectionId, "emulator_firmware_*_update.cab"));
        menu->Insert(0, xrcId("emulatorMenu"), translate("EMULATOR_MENU_ITEM"), emulator);
    }
}

// Grouping is offered for any devices of one server, KVM adapters or not.
void KVMIP::addGroupingMenu(const std::vector<QualifiedAddressPayload>& selection, wxMenu* menu, wxFrame* frame) {
    const kvm::GroupingOffer offer = kvm::groupingOffer(selection, directory);
    if (offer == kvm::GroupingOffer::None) return;
    // The actions keep their own copies: the menu outlives this call.
    std::weak_ptr<KVMIP*> weak = self;
    auto* grouping = new wxMenu;
    using Action = void (KVMIP::*)(const std::vector<QualifiedAddressPayload>&, wxFrame*);
    const auto addItem = [&](const char* name, const char* key, Action action) {
        const int id = xrcId(name);
        grouping->Append(id, translate(key));
        grouping->Bind(
            wxEVT_MENU,
            [weak, action, selection, frame](wxCommandEvent&) {
                if (auto alive = weak.lock(); alive && *alive) ((*alive)->*action)(selection, frame);
            },
            id);
    };
    if (offer == kvm::GroupingOffer::RenameOrUngroup) {
        addItem("renameGroupMenuItem", "RENAME_GROUP_MENU_ITEM", &KVMIP::renameGroup);
        addItem("ungroupMenuItem", "UNGROUP_MENU_ITEM", &KVMIP::ungroup);
    } else {
        addItem("groupMenuItem", "GROUP_TOGETHER_MENU_ITEM", &KVMIP::groupTogether);
    }
    menu->Append(xrcId("groupingMenu"), translate("GROUPING_MENU_ITEM"), grouping);
}

void KVMIP::groupTogether(const std::vector<QualifiedAddressPayload>& selection, wxFrame* frame) {
    askAndNameGroup(selection, frame, translate("ENTER_GROUP_NAME_LABEL"), kvm::defaultGroupName(selection, directory));
}

// The menu offers renaming only when every device carries the old name.
void KVMIP::renameGroup(const std::vector<QualifiedAddressPayload>& selection, wxFrame* frame) {
    const QualifiedAddressPayload& first = selection.front();
    askAndNameGroup(selection, frame, translate("ENTER_NEW_GROUP_NAME_LABEL"),
                    directory.nickname(first.connectionId, first.address));
}

void KVMIP::ungroup(const std::vector<QualifiedAddressPayload>& selection, wxFrame*) {
    sendGroupName(selection, wxString());
}

void KVMIP::askAndNameGroup(const std::vector<QualifiedAddressPayload>& selection, wxFrame* frame,
                            const wxString& message, const wxString& value) {
    const std::optional<wxString> name = seams.askText(frame, message, value);
    if (!name) return;
    if (!kvm::isValidGroupName(*name)) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(::translate("GROUP_NAME_COMMA_ERROR"), MessageBoxEvent::kWarning));
        return;
    }
    // An empty name is sent too: it ends the group.
    sendGroupName(selection, *name);
}

// The server keeps the group as each member's nickname; devices the client
// core no longer knows are skipped.
void KVMIP::sendGroupName(const std::vector<QualifiedAddressPayload>& selection, const wxString& name) {
    for (const QualifiedAddressPayload& entry : selection) {
        const auto found = directory.find(entry.connectionId, entry.address);
        if (!found) continue;
        bus::post<EventId::SendSetDeviceNickname>(SetDeviceNicknamePayload(
            entry.address, entry.connectionId, found->idVendor, found->idProduct, found->serial, name));
    }
}
