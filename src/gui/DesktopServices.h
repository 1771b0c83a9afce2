#pragma once
// What the windows ask of the desktop outside the client: opening a web page
// (and, as windows need them, file pickers). Each is one replaceable
// function, filled with the real call at start; tests put their own in to see
// what would have been opened, without a browser or a picker on the screen.

#include <wx/string.h>

#include <functional>

class wxWindow;

struct DesktopServices {
    // Opens an address in the user's default web browser; false when it could not.
    std::function<bool(const wxString& address)> openInBrowser;
    // A file dialog run modally (the toolkit's file-dialog style bits, the
    // window name "filedlg"); the chosen path, or an empty text when it was
    // cancelled. A default file given as an absolute path opens the dialog
    // in its folder.
    std::function<wxString(wxWindow* parent, const wxString& message, const wxString& defaultFile,
                           const wxString& wildcard, long style)>
        pickFile;
};

// The process-wide set; starts with the real calls.
DesktopServices& desktopServices();

// True for an absolute http or https address, the only kind the windows hand
// to a browser (an address from the configuration could otherwise name a
// local file or another program's scheme), holding no blank, control or
// format character of any script and no code point that is no character.
bool isWebAddress(const wxString& address);

// Opens a web page through desktopServices(); an address that is no web
// address is refused with a logged error.
bool openWebPage(const wxString& address);
