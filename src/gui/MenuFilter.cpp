/*
 * Takes entries out of a popup menu by the text they show, so a hide list can hold displayed
 * labels or language-table keys. hideMenuItems looks each token up as a label first and as a key
 * second, then destroys the item found. Separators are collapsed last, because the removals before
 * it can leave two of them side by side.
 */
#include "MenuFilter.h"

#include <wx/arrstr.h>

#include "Translation.h"

namespace {

// The item labelled `label` (mnemonics ignored); wxNOT_FOUND for none. An
// empty label would find a separator, so it finds nothing.
int findByLabel(wxMenu* menu, const wxString& label) {
    if (label.empty()) return wxNOT_FOUND;
    return menu->FindItem(label);
}

void removeByLabel(wxMenu* menu, const wxString& label) {
    const int id = findByLabel(menu, label);
    if (id != wxNOT_FOUND) menu->Destroy(id);
}

void collapseSeparators(wxMenu* menu) {
    bool again = true;
    // Destroying an item changes the list being walked, so each removal ends the walk and starts
    // it over, until a pass removes nothing.
    while (again) {
        again = false;
        bool previousWasSeparator = false;
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (item->IsSeparator() && previousWasSeparator) {
                menu->Destroy(item);
                again = true;
                break;
            }
            previousWasSeparator = item->IsSeparator();
        }
    }
}

}  // namespace

wxString defaultHiddenMenuItems(bool rdpMode) {
    return rdpMode ? "AUTOUSE_ALL_DEVICES_MENU_ITEM,AUTO_USE_DEVICES_ON_HUB_MENU_ITEM,AUTO_USE_DEVICE_MENU_ITEM,"
                     "AUTO_USE_PORT_MENU_ITEM,AUTO_USE_DEVICE_PORT_MENU_ITEM"
                   : "";
}

void hideMenuItems(wxMenu* menu, const wxString& menuName, const wxString& hideList, const wxString& showList) {
    if (!menu) return;
    const wxString useAll = translate("USE_DEVICES_ON_HUB_MENU_ITEM");
    if (!showList.Contains(useAll)) removeByLabel(menu, useAll);

    // No escape character: a backslash in a label is just a character.
    for (const wxString& token : wxSplit(hideList, ',', '\0')) {
        wxString menuPart, itemText = token;
        const int caret = token.Find('^');
        // "DeviceMenu^Rename" has its caret at 10, giving "DeviceMenu" and "Rename"; a token
        // without a caret applies to whichever menu is passed.
        if (caret != wxNOT_FOUND) {
            menuPart = token.Left(caret);
            itemText = token.Mid(caret + 1);
        }
        int id = findByLabel(menu, itemText);
        if (id == wxNOT_FOUND && !itemText.empty() && itemText == itemText.Upper())
            id = findByLabel(menu, translate(itemText));
        if (id != wxNOT_FOUND && (menuPart.empty() || menuPart == menuName)) menu->Destroy(id);
    }

    removeByLabel(menu, "INSTALLUNINSTALLSERVICEMENUITEM");
    removeByLabel(menu, translate("SHOW_MACOS_DOCK_ICON_MENU_ITEM"));
    collapseSeparators(menu);
}
