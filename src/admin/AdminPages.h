#pragma once
// Server administration pages in the desktop client: what opens a session
// when a server's page arrives, and the desktop calls a page makes that tests
// replace (file dialogs, popup menus).

#include <wx/string.h>

#include <functional>

class wxMenu;
class wxWindow;
class GUIController;
class wxThreadEvent;
struct WindowServices;

namespace admin {

struct PageDesktop {
    // A file dialog run modally with the toolkit's file-dialog style bits;
    // the chosen path, or an empty text when it was cancelled.
    std::function<wxString(wxWindow* parent, const wxString& message, const wxString& defaultFile,
                           const wxString& wildcard, long style)>
        pickFile;
    // Pops the menu up over the window at the mouse and waits; the id of the
    // chosen item, or wxID_NONE.
    std::function<int(wxWindow& window, wxMenu& menu)> popUpMenu;
};

// The process-wide desktop calls of the pages; the toolkit's own by default.
PageDesktop& pageDesktop();

// Runs the session of a StartServerAdmin event: the password prompt, the
// page's dialog and its script, until the dialog closes. A page arriving
// while another session is open is refused with a log record.
void startServerAdmin(GUIController& gui, wxThreadEvent& event);

// Puts startServerAdmin into the main window's services.
void registerServerAdminPages(WindowServices& services);

}  // namespace admin
