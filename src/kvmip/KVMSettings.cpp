/*
 * Loads a dialog from the XML resources, fills its list with the capture formats and turns a
 * choice into a SetResolution event on the bus. An item carries its format value as decimal text,
 * which selectedFormat() parses back both when a choice is posted and when it is saved on closing.
 * A non-null formatChoice marks a complete dialog: without it no handler is bound and showModal()
 * returns at once.
 */
#include "KVMSettings.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clntdata.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include "Application.h"
#include "EventBus.h"
#include "KVMPayloads.h"
#include "KVMTranslation.h"

KVMSettings::KVMSettings(wxTopLevelWindow* viewer, const OsDeviceBoundEventPayload& videoRecord,
                         Application* application, const std::vector<CaptureFormat>& formats, uint64_t activeFormat)
    : videoRecord(videoRecord), application(application) {
    if (!wxXmlResource::Get()->LoadDialog(&dialog, viewer, "KVMSettingsDialog")) {
        wxLogError("The KVM settings layout could not be loaded");
        return;
    }
    formatChoice = XRCCTRL(dialog, "formatChoice", wxChoice);
    rememberBox = XRCCTRL(dialog, "rememberResolutionCheckBox", wxCheckBox);
    if (!formatChoice || !rememberBox) {
        wxLogError("The KVM settings layout lacks its controls");
        // The list may have been found while the check box was not. Clearing the pointer makes
        // showModal() and the destructor treat both cases as a failed load.
        formatChoice = nullptr;
        return;
    }
    dialog.SetTitle((viewer ? viewer->GetTitle() : wxString()) + " " + translateKVM("SETTINGS_LABEL"));
    for (const CaptureFormat& format : formats)
        formatChoice->Append(formatLabel(format),
                             new wxStringClientData(wxString::Format("%llu", static_cast<unsigned long long>(formatValue(format)))));
    // Every item carrying the format in use is selected in turn: the last one stays selected.
    for (unsigned int i = 0; i < formatChoice->GetCount(); ++i)
        if (formatValue(formats[i]) == activeFormat) formatChoice->SetSelection(int(i));

    formatChoice->Bind(wxEVT_CHOICE, &KVMSettings::handleFormatChoice, this);
    dialog.Bind(wxEVT_CHAR_HOOK, &KVMSettings::handleCharHook, this);
    dialog.Bind(wxEVT_CLOSE_WINDOW, &KVMSettings::handleClose, this);
}

KVMSettings::~KVMSettings() {
    // A failed load returned before the Bind calls, so there is nothing to unbind.
    if (!formatChoice) return;
    formatChoice->Unbind(wxEVT_CHOICE, &KVMSettings::handleFormatChoice, this);
    dialog.Unbind(wxEVT_CHAR_HOOK, &KVMSettings::handleCharHook, this);
    dialog.Unbind(wxEVT_CLOSE_WINDOW, &KVMSettings::handleClose, this);
}

int KVMSettings::showModal() {
    if (!formatChoice) return wxID_CANCEL;
    dialog.CentreOnParent();
    return dialog.ShowModal();
}

std::optional<uint64_t> KVMSettings::selectedFormat() const {
    const int selection = formatChoice->GetSelection();
    if (selection == wxNOT_FOUND) return std::nullopt;
    const auto* data = dynamic_cast<wxStringClientData*>(formatChoice->GetClientObject(unsigned(selection)));
    unsigned long long value = 0;
    // Reverses the "%llu" text stored by the constructor; text that does not parse counts as no
    // selection.
    if (!data || !data->GetData().ToULongLong(&value)) return std::nullopt;
    return uint64_t(value);
}

void KVMSettings::handleFormatChoice(wxCommandEvent&) {
    const std::optional<uint64_t> value = selectedFormat();
    if (!value) return;
    bus::post<EventId::SetResolution>(
        KVMIPSetResolutionPayload(videoRecord.connectionId, videoRecord.address, int64_t(*value)));
}

void KVMSettings::handleCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_ESCAPE || key == WXK_RETURN) {
        // Ends the modal run directly, so handleClose() and its saving are passed over.
        dialog.EndModal(0);
        return;
    }
    // Other keys must go on to the controls, or the list could not be used from the keyboard.
    event.Skip();
}

void KVMSettings::handleClose(wxCloseEvent&) {
    if (rememberBox->IsChecked()) {
        // With no item selected nothing is written, and a format saved earlier stays as it is.
        if (const std::optional<uint64_t> value = selectedFormat()) {
            settings::write(application, videoFormatKey(videoRecord.serverSerial, videoRecord.deviceSerial),
                            savedFormatText(*value));
        }
    }
    dialog.EndModal(wxID_OK);
}
