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

int OrvTreeCtrl::OnCompareItems(const wxTreeItemId& first, const wxTreeItemId& second) {
    return compareTreeLabels(GetItemText(first), GetItemText(second), translate("CONNECTING_HUB"));
}
