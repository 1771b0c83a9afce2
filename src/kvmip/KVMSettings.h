#pragma once
// The KVM settings dialog of one viewer: the capture formats of its video
// (choosing one switches the video at once, while the dialog is open) and
// "Remember", which saves the chosen format for the capture device when the
// dialog is closed through its close button. Escape and Enter close it
// without saving.
//
// Built by the viewer for its ShowKvmSettings command, shown modally and
// destroyed when the modal run ends. Its layout "KVMSettingsDialog" comes from
// the translated KVM layout loaded into the toolkit's resources; the title's
// text is a KVM text.

#include <wx/dialog.h>
#include <wx/event.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "CaptureFormats.h"
#include "EventPayloads.h"

class Application;
class wxCheckBox;
class wxChoice;
class wxTopLevelWindow;

class KVMSettings : public wxEvtHandler {
public:
    KVMSettings(wxTopLevelWindow* viewer, const OsDeviceBoundEventPayload& videoRecord, Application* application,
                const std::vector<CaptureFormat>& formats, uint64_t activeFormat);
    ~KVMSettings() override;
    KVMSettings(const KVMSettings&) = delete;
    KVMSettings& operator=(const KVMSettings&) = delete;

    // Centres the dialog on the viewer and runs it; wxID_OK after the close
    // button, 0 after Escape or Enter, wxID_CANCEL when the layout is missing.
    int showModal();

    wxDialog& getDialog() { return dialog; }

private:
    void handleFormatChoice(wxCommandEvent& event);
    void handleCharHook(wxKeyEvent& event);
    void handleClose(wxCloseEvent& event);
    // The format value of the selected item; nothing when none is selected.
    std::optional<uint64_t> selectedFormat() const;

    wxDialog dialog;
    OsDeviceBoundEventPayload videoRecord;
    Application* application;
    wxChoice* formatChoice = nullptr;
    wxCheckBox* rememberBox = nullptr;
};
