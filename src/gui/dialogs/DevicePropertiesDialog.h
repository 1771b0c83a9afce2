#pragma once
// The device properties dialog: one remote device or hub as its server
// reports it, who uses it and since when, and when it was last accessed,
// with a link that renames it. Modal; while open it follows the device
// (refreshed by its records, closed when it goes or its server's link
// closes) and asks the server once a second when it was last accessed.

#include <wx/dialog.h>
#include <wx/timer.h>

#include <ctime>
#include <memory>

#include "EventBus.h"
#include "ModalEnd.h"
#include "ServerVersion.h"
#include "TreeItemData.h"

class GUIController;
class wxButton;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;
class wxStaticText;
class wxTextCtrl;

class DevicePropertiesController : public wxObject {
public:
    // Loads the dialog over the main frame and fills it from `device`, a copy
    // of the node's record, on a server of `version`.
    DevicePropertiesController(GUIController& gui, const DeviceTreeItemData& device, const ServerVersion& version);
    // Stops the timers and unbinds everything, so that no late answer reaches it.
    ~DevicePropertiesController() override;

    bool ok() const { return loaded; }
    // Fits, centres over the main frame and runs the dialog; returns its result.
    int showModal();

    wxDialog& window() { return dialog; }

    static constexpr int kInUseTimer = 1;
    static constexpr int kLastAccessTimer = 2;

private:
    // Fills every field from `record` and asks the server what it can tell
    // about a device in use.
    void fillPage(const DeviceTreeItemData& record);
    void showInUse();
    void setStatus(wxStaticText* line, const wxString& text);
    void handleCloseButton(wxCommandEvent& event);
    void handleRenameDeviceLink(wxHyperlinkEvent& event);
    void handleRefreshTimer(wxTimerEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleInUseDetails(wxThreadEvent& event);
    void handleLastAccessed(wxThreadEvent& event);
    void stopTimers();
    void end(int result);

    GUIController& gui;
    wxDialog dialog;
    ModalEnd ender{dialog};
    bool loaded = false;
    wxWindow* parentWindow = nullptr;
    DeviceTreeItemData device;
    ServerVersion serverVersion;
    std::unique_ptr<wxTimer> inUseTimer;
    std::unique_ptr<wxTimer> lastAccessTimer;
    // Who uses the device, and since when once the server has said so (a
    // time that cannot be right is shown as unknown).
    wxString inUseHeading;
    bool inUseKnown = false;
    bool inUseTimeKnown = false;
    std::time_t inUseSince = 0;
    int64_t inUseSeconds = 0;

    wxTextCtrl* nameTextCtrl = nullptr;
    wxTextCtrl* vendorTextCtrl = nullptr;
    wxTextCtrl* productTextCtrl = nullptr;
    wxTextCtrl* vendorIdTextCtrl = nullptr;
    wxTextCtrl* productIdTextCtrl = nullptr;
    wxTextCtrl* serialTextCtrl = nullptr;
    wxTextCtrl* addressTextCtrl = nullptr;
    wxStaticText* productLabel = nullptr;
    wxStaticText* productIdLabel = nullptr;
    wxStaticText* addressLabel = nullptr;
    wxStaticText* inUseLabel = nullptr;
    wxStaticText* lastAccessedTimeLabel = nullptr;
    wxHyperlinkCtrl* renameDeviceLink = nullptr;
    wxButton* closeButton = nullptr;

    bus::Bindings bindings;
};

// The opener of "Device Properties" and "Hub Properties", and of the use
// action on a device another client holds: the dialog for the first selected
// node that carries a record, when that is a device or hub whose server is
// in the tree.
void showDeviceProperties(GUIController& gui);
