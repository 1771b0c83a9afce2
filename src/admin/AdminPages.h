#pragma once
// Server administration pages in the desktop client: what opens a session
// when a server's page arrives, and the popup menus a page shows, which tests
// replace (its file dialogs go through DesktopServices).

#include <wx/string.h>

#include <functional>

class wxMenu;
class wxWindow;
class GUIController;
class wxThreadEvent;
struct WindowServices;

namespace admin {

// Pops the menu up over the window at the mouse and waits; the id of the
// chosen item, or wxID_NONE. The toolkit's own by default.
using PopUpMenu = std::function<int(wxWindow& window, wxMenu& menu)>;
PopUpMenu& popUpMenu();

// Runs the session of a StartServerAdmin event: the password prompt, the
// page's dialog and its script, until the dialog closes. A page arriving
// while another session is open is refused with a log record.
void startServerAdmin(GUIController& gui, wxThreadEvent& event);

// Puts startServerAdmin into the main window's services.
void registerServerAdminPages(WindowServices& services);

}  // namespace admin
