#pragma once
// The windows that other subsystems add to the main window: the dialogs, the
// server administration pages and the KVM controller. Each entry is filled in
// by the subsystem that builds it; an empty entry means that window is not
// part of this build, and the main window logs that it cannot open it.

#include <wx/event.h>

#include <functional>
#include <memory>

class GUIController;
class LocalApplication;

// What the main window owns of the KVM feature: created with the window,
// deleted with it.
class KVMController {
public:
    virtual ~KVMController() = default;
};

struct WindowServices {
    using Opener = std::function<void(GUIController&)>;
    using EventOpener = std::function<void(GUIController&, wxThreadEvent&)>;

    // Menu items.
    Opener showSettings;          // "settingsMenuItem"
    Opener showServerList;        // "manualHubsMenuItem"
    Opener showServerProperties;  // "serverPropertiesMenuItem"
    Opener showReverseClients;    // "reverseClientsMenuItem"
    Opener showDeviceProperties;  // "devicePropertiesMenuItem", "hubDevicePropertiesMenuItem"

    // Bus events.
    EventOpener showAbout;                // ShowAbout
    EventOpener showStatistics;           // ShowStatistics
    EventOpener showCoalescableMessage;   // DisplayCoalescableMessageBox
    EventOpener manageIgnores;            // ShowManageIgnores
    EventOpener requestDevicePassword;    // RequestDevicePassword
    EventOpener changeNickname;           // DisplayNicknameChangeDialog
    EventOpener startServerAdmin;         // StartServerAdmin

    // Made at the window's start-up, except in the daemon's front end.
    std::function<std::unique_ptr<KVMController>(LocalApplication&)> createKVMController;
};

// The process-wide set; every GUIController reads it when it needs an entry.
WindowServices& windowServices();
