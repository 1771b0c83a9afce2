#include "DesktopServices.h"

#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace {

wxString chooseWithPicker(wxWindow* parent, const wxString& title, const wxString& wildcard) {
    wxFileDialog picker(parent, title, wxString(), wxString(), wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return picker.ShowModal() == wxID_CANCEL ? wxString() : picker.GetPath();
}

}  // namespace

DesktopServices& desktopServices() {
    static DesktopServices services{[](const wxString& address) { return wxLaunchDefaultBrowser(address); },
                                    chooseWithPicker};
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
