#pragma once
// Items that an extension of the device tree adds to one of the window's
// context menus for one popup. The window keeps each menu for its whole life,
// so the items must go again: once the menu has closed, or, when no close
// came, before the next popup adds them anew.
//
// They go only after the close has been handled: the toolkit hides a menu
// before it delivers the item chosen there, and an item deleted in between
// would take the user's choice with it.
//
// Main thread only.

#include <wx/event.h>
#include <wx/menu.h>
#include <wx/weakref.h>

#include <initializer_list>
#include <vector>

class PopupMenuItems : public wxEvtHandler {
public:
    // The XRC names of the items the extension adds at the menu's top level.
    PopupMenuItems(std::initializer_list<const char*> names);
    ~PopupMenuItems() override;

    PopupMenuItems(const PopupMenuItems&) = delete;
    PopupMenuItems& operator=(const PopupMenuItems&) = delete;

    // A popup of `menu` is being prepared: items left from an earlier popup
    // go, and the menu's close is watched.
    void prepare(wxMenu* menu);
    // Takes the items out now (deleting their submenus and the actions bound
    // there) and stops watching.
    void release();

private:
    void handleMenuClose(wxMenuEvent& event);
    void removeItems(wxMenu* menu) const;

    std::vector<int> ids;
    wxWeakRef<wxMenu> watched;
    bool closePending = false;
};
