#pragma once
// Which popup-menu items the main window offers. Items are taken out of a
// menu for good; their bindings stay, but nothing can send them any more.

#include <wx/menu.h>
#include <wx/string.h>

// The default of settings::HideMenuItems: the auto-use items in RDP mode,
// nothing otherwise.
wxString defaultHiddenMenuItems(bool rdpMode);

// Takes items out of `menu` (named `menuName`, such as "DeviceMenu"):
// - "Use all devices" unless `showList` holds its displayed label;
// - each ","-separated token of `hideList`: a displayed label, or a text key
//   (upper case), either of them optionally preceded by "<menu name>^";
// - the service-install and dock-icon items, always;
// then collapses separators that have come to meet.
void hideMenuItems(wxMenu* menu, const wxString& menuName, const wxString& hideList, const wxString& showList);
