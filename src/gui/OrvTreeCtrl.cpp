#include "OrvTreeCtrl.h"

#include "Translation.h"

wxIMPLEMENT_DYNAMIC_CLASS(OrvTreeCtrl, wxTreeCtrl);

int compareTreeLabels(const wxString& first, const wxString& second, const wxString& connectingLabel) {
    const bool firstConnecting = first == connectingLabel;
    const bool secondConnecting = second == connectingLabel;
    if (firstConnecting && secondConnecting) return 0;
    if (firstConnecting) return 1;
    if (secondConnecting) return -1;
    // wxString::compare works on code points (wchar_t on this platform).
    return first.compare(second);
}

void OrvTreeCtrl::DoSetSize(int x, int y, int width, int height, int sizeFlags) {
    // A window manager passes the frame through sizes smaller than this (and
    // a sizer short of room shrinks items below their least); GTK cannot
    // size scroll bars in less room than they take and fails an assertion.
    // The tree stays at its least and the frame shows what fits.
    const wxSize least = FromDIP(wxSize(80, 64));
    if (width >= 0 && width < least.x) width = least.x;
    if (height >= 0 && height < least.y) height = least.y;
    wxTreeCtrl::DoSetSize(x, y, width, height, sizeFlags);
}

int OrvTreeCtrl::OnCompareItems(const wxTreeItemId& first, const wxTreeItemId& second) {
    return compareTreeLabels(GetItemText(first), GetItemText(second), translate("CONNECTING_HUB"));
}
