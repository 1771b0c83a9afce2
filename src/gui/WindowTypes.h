#pragma once
// The bus's payloads and tree hooks that name window types. The engine's id
// table knows only their names (WindowPayload and WindowHook in
// EventIds.def); they are defined here so that no window type reaches the
// engine.

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <type_traits>

#include "EventIds.h"

class wxMenu;
class wxFrame;
class wxWindow;
class DeviceTreeItemData;

// Tree hooks (these two and DeviceIconHook, DeviceBoundHook of TreeHooks.h).
// A registrant posts
//     bus::postHook(EventId::RegisterHubMenuHook, HubMenuHook(...), registrant);
// and, before it goes away,
//     bus::postObject(EventId::UnregisterHubMenuHook, registrant);
// One hook of each kind per registrant: a second registration is ignored.
// Menu hooks run just before their popup opens; the records they get are
// copies valid for the call, and the menu is the window's own, kept from one
// popup to the next, so a hook that appends items takes them out again (or
// finds them there) the next time.

// (hub item, parent hub item or null, hub context menu)
class HubMenuHook : public std::function<void(DeviceTreeItemData*, DeviceTreeItemData*, wxMenu*)> {
public:
    using function::function;
};

// (administrator mode, device item, device context menu, main frame, the
// selected devices as "connectionId|address" joined by ",")
class DeviceMenuHook
    : public std::function<void(bool, DeviceTreeItemData*, wxMenu*, wxFrame*, const wxString&)> {
public:
    using function::function;
};

class DisplayNicknameChangeDialogPayload : public wxObject {
public:
    DisplayNicknameChangeDialogPayload() = default;
    DisplayNicknameChangeDialogPayload(const wxString& currentNickname, const wxString& prompt,
                                       uint16_t connectionId, uint32_t address, uint16_t idVendor,
                                       uint16_t idProduct, const wxString& deviceSerial, bool addressOnly,
                                       wxWindow* parent)
        : currentNickname(currentNickname),
          prompt(prompt),
          connectionId(connectionId),
          address(address),
          idVendor(idVendor),
          idProduct(idProduct),
          deviceSerial(deviceSerial),
          addressOnly(addressOnly),
          parent(parent) {}

    wxString currentNickname;
    wxString prompt;
    uint16_t connectionId = 0;
    uint32_t address = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    wxString deviceSerial;
    bool addressOnly = false;
    wxWindow* parent = nullptr;  // not owned
};

// What the id table's own check does for the engine's payloads and hooks.
static_assert(std::is_base_of_v<wxObject, DisplayNicknameChangeDialogPayload> &&
              std::is_default_constructible_v<DisplayNicknameChangeDialogPayload> &&
              std::is_copy_constructible_v<DisplayNicknameChangeDialogPayload> &&
              std::is_copy_assignable_v<DisplayNicknameChangeDialogPayload>);
static_assert(std::is_copy_constructible_v<HubMenuHook> && std::is_default_constructible_v<HubMenuHook>);
static_assert(std::is_copy_constructible_v<DeviceMenuHook> && std::is_default_constructible_v<DeviceMenuHook>);
