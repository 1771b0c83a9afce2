#pragma once
// The controller of the KVM-over-IP feature. It follows, over the bus, the
// KVM devices of the servers (records) and the ones this client uses that
// have become local devices (serial ports, video and sound devices); builds
// and deletes the adapter objects of the serial adapters; pairs a
// video-capture adapter with an emulator adapter into a target and opens a
// viewer for it, asking for the adapters it still lacks (by group, or the
// only candidate behind the same hub); releases a viewer's adapters when it
// closes; shows the ATX adapter's power LED in the tree; owns the hub manager;
// and extends the device tree (icons, "View", port power, ATX and emulator
// submenus, grouping).
//
// Made by the main window at start-up (WindowServices::createKVMController),
// unless the window is the daemon's front end. Main thread only: every
// handler runs there and lets its event go on.

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "DeviceEvent.h"
#include "Dongle.h"
#include "EventBus.h"
#include "EventPayloads.h"
#include "FirmwareUpdate.h"
#include "HubManager.h"
#include "KVMRules.h"
#include "KVMViewerBase.h"
#include "KeyboardPassthrough.h"
#include "PopupMenuItems.h"
#include "WindowServices.h"

class Application;
class DeviceTreeItemData;
class LocalApplication;
class ServerDirectory;
class wxFrame;
class wxMemoryFSHandler;
class wxCloseEvent;
class wxWindow;
struct WindowServices;

class KVMIP : public wxEvtHandler, public KVMController {
public:
    // Asks for one line of text (modal); nothing when cancelled.
    using TextPrompt =
        std::function<std::optional<wxString>(wxWindow* parent, const wxString& message, const wxString& value)>;

    // What the controller reaches beyond the application.
    struct Seams {
        // The viewer window; without it a target is logged, not shown.
        KVMViewerFactory openViewer;
        // The vhci port (plus one) under which this client's driver attached
        // a device, 0 when it did not; the application's driver when empty.
        std::function<int(uint16_t connectionId, uint32_t address)> localPort;
        // The group-name prompt; the client's text prompt when empty.
        TextPrompt askText;
        // The hub manager's part in the device tree; the hub control menu when empty.
        HubMenuFactory hubMenu;
        // The adapters' firmware file picker and error box, while the
        // controller lives; each member left empty is the toolkit's own.
        FirmwareDialogs firmware;
    };

    KVMIP(LocalApplication& application, Seams seams = {});
    ~KVMIP() override;

    KVMIP(const KVMIP&) = delete;
    KVMIP& operator=(const KVMIP&) = delete;

    // The KVM text of `key` in the current language (else English, else the key).
    wxString translate(const wxString& key) const;

    // Works on the last record of boundDevices: opens a viewer, hands an
    // emulator adapter back to its viewer, or asks for the adapter a target
    // still lacks.
    void tryStartViewing();
    // Asks for the ATX adapter of a new viewer's target.
    void findATXDongleForViewer(const OsDeviceBoundEventPayload& video);
    // Opens the viewer of a target whose video device this client's driver
    // has attached, and keeps it until it closes; an open viewer of the same
    // target comes to the front and takes the emulator adapter, if one is given.
    void openViewer(const OsDeviceBoundEventPayload& video, const OsDeviceBoundEventPayload& sound,
                    const OsDeviceBoundEventPayload& emulator);

    // --- Device-tree extensions (KVMDeviceMenu.cpp) ---
    void getDeviceIcon(const DeviceEvent& device, int* icon) const;
    bool isKVMAdapter(const OsDeviceBoundEventPayload& device) const;
    // Adds the KVM items to the device menu; they go when it closes.
    void buildDeviceMenu(bool adminMode, DeviceTreeItemData* device, wxMenu* menu, wxFrame* frame,
                         const wxString& selection);

    // --- What the viewers and tests read ---
    const std::vector<std::unique_ptr<Dongle>>& getDongles() const { return dongles; }
    const std::vector<OsDeviceBoundEventPayload>& getBoundDevices() const { return boundDevices; }
    const KeyboardPassthrough* getKeyboardPassthrough() const { return keyboardPassthrough.get(); }
    // The client core as the viewers reach it: its settings, and its servers
    // with their devices.
    Application& getApplication();
    const ServerDirectory& servers() const;
    // Empty (or holding null) once the controller has gone.
    std::weak_ptr<KVMIP*> lifetime() const { return self; }
    // The viewer of the target whose video-capture device this is, or null.
    KVMViewerBase* findViewer(uint16_t connectionId, uint32_t address) const;

    // Where the translated KVM settings layout is loaded from.
    static constexpr const char* kSettingsLayoutName = "KVMIPUserInterface.xrc";

private:
    struct Viewer;

    void handleVideoDeviceBound(wxThreadEvent& event);
    void handleAudioDeviceBound(wxThreadEvent& event);
    void handleAdapterBound(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleLEDHDDChanged(wxThreadEvent& event);
    void handlePowerLedEdges(wxThreadEvent& event);
    void handleFirmwareUpdateStatus(wxThreadEvent& event);
    void handleFirmwareUpdateProgress(wxThreadEvent& event);
    void skipHubCommand(wxThreadEvent& event);
    void handlePowerLedLevel(wxThreadEvent& event);
    void handleViewerClose(wxCloseEvent& event);

    void loadSettingsLayout();
    void registerTreeHooks();
    // The first local device of `product` on the connection that no viewer
    // holds as `role`, or null.
    const OsDeviceBoundEventPayload* firstUnheld(uint16_t connectionId, uint16_t product,
                                                 OsDeviceBoundEventPayload KVMViewerBase::*role) const;
    // The sound record of a video record, or an empty one.
    OsDeviceBoundEventPayload soundOf(const OsDeviceBoundEventPayload& video) const;
    // Removes the adapter objects (and the passthrough) that `matches` picks;
    // at most the first when `firstOnly`.
    void deleteAdapters(const std::function<bool(const OsDeviceBoundEventPayload&)>& matches, bool firstOnly);
    void postItemImage(uint16_t connectionId, uint32_t address, int icon);
    // Asks for the adapter chooseAdapter picks, or runs the outcome's action.
    void choose(const OsDeviceBoundEventPayload& reference, const std::list<DeviceEvent>& records,
                bool nicknameMatchMustBeFree, const std::function<void()>& onNone,
                const std::function<void()>& onSeveral);

    // Device menu (KVMDeviceMenu.cpp).
    void addPortPowerMenu(const DeviceTreeItemData& device, wxMenu* menu);
    void addAdapterMenu(const DeviceTreeItemData& device, wxMenu* menu);
    void addGroupingMenu(const std::vector<QualifiedAddressPayload>& selection, wxMenu* menu, wxFrame* frame);
    void groupTogether(const std::vector<QualifiedAddressPayload>& selection, wxFrame* frame);
    void renameGroup(const std::vector<QualifiedAddressPayload>& selection, wxFrame* frame);
    void ungroup(const std::vector<QualifiedAddressPayload>& selection, wxFrame* frame);
    void askAndNameGroup(const std::vector<QualifiedAddressPayload>& selection, wxFrame* frame,
                         const wxString& message, const wxString& value);
    void sendGroupName(const std::vector<QualifiedAddressPayload>& selection, const wxString& name);

    // In the order the controller keeps them.
    const wxString translationBlock;
    LocalApplication& application;
    const kvm::DeviceDirectory directory;
    Seams seams;
    std::unique_ptr<HubManager> hubManager;
    std::unique_ptr<KeyboardPassthrough> keyboardPassthrough;
    std::vector<OsDeviceBoundEventPayload> boundDevices;
    std::list<DeviceEvent> keyMouseAdapters;
    std::list<DeviceEvent> videoAdapters;
    std::list<DeviceEvent> atxAdapters;
    std::vector<OsDeviceBoundEventPayload> boundAudioDevices;
    std::vector<std::unique_ptr<Dongle>> dongles;
    std::map<uint64_t, std::unique_ptr<Viewer>> viewers;

    bool layoutLoaded = false;
    std::unique_ptr<wxMemoryFSHandler> memoryFiles;  // only when nobody else serves memory files
    // The KVM items of the device menu, for one popup at a time.
    PopupMenuItems deviceMenuItems{"ppMenu", "atxMenu", "emulatorMenu", "groupingMenu"};
    // What the registered hooks reach this object through; cleared when it goes.
    std::shared_ptr<KVMIP*> self;
    bus::Bindings bindings;
};

// The KVM text of `key`, for those that hold the controller.
inline wxString translateKVM(const KVMIP& controller, const wxString& key) { return controller.translate(key); }

// Registers the KVM controller with the main window: the window makes it at
// start-up with the program's own seams (the viewer window among them).
void installKVMWindowServices(WindowServices& services);
