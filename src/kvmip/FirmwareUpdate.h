#pragma once
// The adapters' firmware update: the user picks a file, and the client refuses
// it. There is no signature test and no firmware transfer, so no file is ever
// accepted and nothing reaches the adapter.

#include <wx/string.h>

#include <functional>
#include <optional>

// The two windows the routine needs. The headless engine has none: the window
// layer installs real ones at start-up, tests install their own.
struct FirmwareDialogs {
    // A modal file-open dialog (message, default file name, wildcard); no
    // value when the user cancelled.
    std::function<std::optional<wxString>(const wxString& message, const wxString& defaultFile,
                                          const wxString& wildcard)>
        chooseFile;
    // A modal error message box with the client's caption.
    std::function<void(const wxString& text)> showError;
};

// Main thread. Empty members fall back to the headless behaviour: no file is
// chosen, and errors go to the log.
void setFirmwareDialogs(FirmwareDialogs dialogs);

// Main thread, modal: asks for a firmware file (default file name
// `defaultFileName`, e.g. "atx_firmware_*_update.cab") and refuses it with a
// message. No result, no state change, no event.
void updateDongleFirmware(const wxString& defaultFileName);
