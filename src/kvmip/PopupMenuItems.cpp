/*
 * Strips leftover items from a menu before each popup and takes the new ones out after it closes.
 * The close handler only queues release(), which removes the items and unbinds the handler, so the
 * next prepare() binds afresh.
 */
#include "PopupMenuItems.h"

#include <wx/xrc/xmlres.h>

PopupMenuItems::PopupMenuItems(std::initializer_list<const char*> names) {
    for (const char* name : names) ids.push_back(wxXmlResource::GetXRCID(name));
}

PopupMenuItems::~PopupMenuItems() { release(); }

void PopupMenuItems::prepare(wxMenu* menu) {
    closePending = false;
    if (!menu) return;
    removeItems(menu);
    if (watched.get() == menu) return;
    release();
    watched = menu;
    menu->Bind(wxEVT_MENU_CLOSE, &PopupMenuItems::handleMenuClose, this);
}

void PopupMenuItems::release() {
    closePending = false;
    if (!watched) return;
    removeItems(watched.get());
    watched->Unbind(wxEVT_MENU_CLOSE, &PopupMenuItems::handleMenuClose, this);
    watched = nullptr;
}

void PopupMenuItems::removeItems(wxMenu* menu) const {
    for (int id : ids)
        while (wxMenuItem* item = menu->FindChildItem(id)) menu->Destroy(item);
}

void PopupMenuItems::handleMenuClose(wxMenuEvent& event) {
    event.Skip();
    // The close of one of the added submenus is not the menu's own.
    if (!watched || (event.GetMenu() && event.GetMenu() != watched.get())) return;
    closePending = true;
    CallAfter([this] {
        // prepare() clears the flag, so a release still queued from an earlier close leaves the
        // items of a newly prepared popup alone.
        if (closePending) release();
    });
}
