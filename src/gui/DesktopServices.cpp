#include "DesktopServices.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace {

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
    for (const wxUniChar c : address)
        if (c < 0x21 || c == 0x7F) return false;  // no blanks or control characters inside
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
