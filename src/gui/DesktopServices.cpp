#include "DesktopServices.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <glib.h>

namespace {

// A character that has no place in an address handed to a browser: blanks of
// every kind (a no-break or ideographic space reads as part of the address and
// splits it for the program that gets it), control characters (C0 and C1),
// format characters (bidirectional overrides and isolates that show the
// address in another order than it is, zero-width characters, the soft
// hyphen), and code points that are no assigned character (surrogates,
// private use, noncharacters and ones not assigned yet).
bool isRefusedInAddress(wxUniChar c) {
    const wxUint32 code = c.GetValue();
    if (code < 0x21 || code == 0x7F) return true;
    if (code > 0x10FFFF) return true;
    switch (g_unichar_type(static_cast<gunichar>(code))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_UNASSIGNED:
        return true;
    default:
        return false;
    }
}

wxString showFileDialog(wxWindow* parent, const wxString& message, const wxString& defaultFile,
                        const wxString& wildcard, long style) {
    // A default file with a folder opens the dialog in that folder.
    const wxFileName file(defaultFile);
    const wxString folder = file.IsAbsolute() ? file.GetPath() : wxString();
    const wxString name = file.IsAbsolute() ? file.GetFullName() : defaultFile;
    wxFileDialog dialog(parent, message, folder, name, wildcard, style, wxDefaultPosition, wxDefaultSize, "filedlg");
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

}  // namespace

DesktopServices& desktopServices() {
    static DesktopServices services{[](const wxString& address) { return wxLaunchDefaultBrowser(address); },
                                    showFileDialog};
    return services;
}

bool isWebAddress(const wxString& address) {
    wxString rest;
    if (!address.Lower().StartsWith("https://", &rest) && !address.Lower().StartsWith("http://", &rest)) return false;
    if (rest.empty() || rest[0] == '/') return false;
    // Characters, not bytes: the text holds decoded code points.
    for (const wxUniChar c : address)
        if (isRefusedInAddress(c)) return false;
    return true;
}

bool openWebPage(const wxString& address) {
    if (!isWebAddress(address)) {
        wxLogError("Not opening \"%s\" in a browser: it is no http or https address", address);
        return false;
    }
    if (!desktopServices().openInBrowser) return false;
    return desktopServices().openInBrowser(address);
}
