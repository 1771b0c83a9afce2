// What other subsystems do to the device tree over the bus: decorate one
// device node, drop the device behind a powered-off hub port, show a desktop
// notification, and offer the "Send to" targets of a server in the open
// device menu. The tree hooks they register are kept in GUIController.cpp.

#include <wx/notifmsg.h>
#include <wx/generic/notifmsg.h>
#include <wx/settings.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <cstring>

#include "GUIController.h"
#include "LocaleText.h"
#include "OrvTreeCtrl.h"
#include "Payloads.h"
#include "TreeItemData.h"

namespace {

// The C library's decimal reading: leading blanks and a sign, digits up to
// the first other character, 0 without digits; kept to 32 bits.
int32_t decimalOf(const wxString& text) {
    return static_cast<int32_t>(std::strtol(localeBytes(text).c_str(), nullptr, 10));
}

wxColour colourOf(uint32_t bgr) { return wxColour(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// A text field of a "Send to" record, in the locale's encoding: ends at its
// first NUL or at the end of the field.
wxString recordText(const uint8_t* field, size_t size) {
    const char* text = reinterpret_cast<const char*>(field);
    return textFromLocale({text, strnlen(text, size)});
}

}  // namespace

// Decoration -----------------------------------------------------------------------

void GUIController::handleSetItemTextColour(wxThreadEvent& event) {
    event.Skip();
    const auto a = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!a) return;
    const wxTreeItemId item = findDeviceItem(tree->GetRootItem(), a->connectionId, a->address);
    // The id's name notwithstanding, the background is what changes.
    if (item.IsOk()) tree->SetItemBackgroundColour(item, colourOf(static_cast<uint32_t>(decimalOf(a->string))));
}

void GUIController::handleSetItemFont(wxThreadEvent& event) {
    event.Skip();
    const auto a = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!a) return;
    const wxTreeItemId item = findDeviceItem(tree->GetRootItem(), a->connectionId, a->address);
    if (!item.IsOk()) return;
    wxFont font;
    if (a->string.empty() || !font.SetNativeFontInfo(a->string)) font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    tree->SetItemFont(item, font);
}

void GUIController::handleSetItemImage(wxThreadEvent& event) {
    event.Skip();
    const auto a = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!a) return;
    const wxTreeItemId item = findDeviceItem(tree->GetRootItem(), a->connectionId, a->address);
    if (item.IsOk()) tree->SetItemImage(item, decimalOf(a->string));
}

void GUIController::handleSetItemBackgroundByVendor(wxThreadEvent& event) {
    event.Skip();
    const auto p = bus::payloadIf<SetTreeItemAddBackgroundColourByVendorContainerPayload>(event);
    if (!p) return;
    // The payload's first field is the vendor id.
    const wxTreeItemId item =
        findDeviceItemByContainer(tree->GetRootItem(), p->connectionId, p->containerID, p->containerIDPrefix);
    if (!item.IsOk()) return;
    // A node without a colour of its own counts as 0, so the first addition sets the colour given.
    const wxColour current = tree->GetItemBackgroundColour(item);
    const uint32_t value =
        current.IsOk() ? current.Red() + current.Green() * 256u + current.Blue() * 65536u : 0u;
    tree->SetItemBackgroundColour(item, colourOf(value + p->colour));
}

// Powered-off hub port -------------------------------------------------------------

void GUIController::handleEmulateDeviceDisconnect(wxThreadEvent& event) {
    const auto p = bus::payloadIf<EmulateDeviceDisconnectPayload>(event);
    if (!p) return;
    const wxTreeItemId server = findConnectionItem(p->connectionId);
    if (!server.IsOk()) return;
    const wxTreeItemId hub = findHubItemByAddress(server, p->address);
    if (!hub.IsOk()) return;
    const wxTreeItemId item = findDeviceItemByPort(hub, static_cast<uint8_t>(p->port & 0xFF));
    auto* record = item.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(item)) : nullptr;
    if (!record) return;
    DeviceEvent gone = record->deviceEvent();
    gone.state = DeviceState::Gone;
    gone.boundConnectionIp = {};
    gone.boundConnectionIp6 = {};
    gone.boundConnectionUUID = {};
    gone.boundClientHostname.clear();
    bus::post<EventId::DeviceChanged>(gone);
}

// Notifications --------------------------------------------------------------------

void GUIController::handleShowNotification(wxThreadEvent& event) {
    event.Skip();
    closeNotification();
    notification = new wxGenericNotificationMessage(wxString(), event.GetString(), frame, wxICON_INFORMATION);
    notification->Show(wxNotificationMessageBase::Timeout_Auto);
}

void GUIController::handleCloseNotification(wxThreadEvent& event) {
    event.Skip();
    closeNotification();
}

void GUIController::closeNotification() {
    if (!notification) return;
    notification->Close();
    delete notification;
    notification = nullptr;
}

// "Send to" ------------------------------------------------------------------------

void GUIController::handleAvailableGadgets(wxThreadEvent& event) {
    event.Skip();
    const auto p = bus::payloadIf<AvailableGadgetsPayload>(event);
    if (!p) return;
    // The count is what the payload holds, never more. An answer that comes
    // after its popup has closed would otherwise show in the next one.
    const int32_t count = p->count();
    if (count <= 0 || !deviceMenuOpen) return;
    auto* submenu = new wxMenu;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* record = p->targets.data() + static_cast<size_t>(i) * AvailableGadgetsPayload::kRecordSize;
        const uint16_t target = p->targetConnectionId(i);
        const int id = wxXmlResource::GetXRCID(wxString::Format("sendTo%d", target));
        submenu->Append(id, wxString::Format("%s at %s", recordText(record + 2, 64), recordText(record + 66, 64)));
        const uint32_t address = p->address;
        const uint16_t connectionId = p->connectionId;
        submenu->Bind(
            wxEVT_MENU,
            [address, connectionId, target](wxCommandEvent&) {
                bus::post<EventId::SendDeviceToGadget>(SendToGadgetPayload(address, connectionId, target));
            },
            id);
    }
    deviceMenu()->Append(wxXmlResource::GetXRCID("sendToMenu"), "Send to", submenu);
}
