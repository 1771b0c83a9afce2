#pragma once
// Loading a dialog's layout from the main layout file (translated when the
// main window loaded it) and finding its controls by their layout names.

#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <initializer_list>

class wxNotebook;
class wxTextCtrl;

namespace dialoglayout {

// Loads the layout `name` into `dialog` with `parent`; false (logged) when
// the layout file has no such dialog.
bool load(wxDialog& dialog, wxWindow* parent, const char* name);

// The control named `name` in `dialog`, of class T; null (logged) when the
// layout has none.
template <class T>
T* control(wxWindow& dialog, const char* name) {
    T* found = dynamic_cast<T*>(dialog.FindWindow(wxXmlResource::GetXRCID(name)));
    if (!found) wxLogError("The layout of \"%s\" has no control \"%s\"", dialog.GetName(), name);
    return found;
}

// Read-only value fields that read like text on the dialog (its background
// colour), each at least `rowHeight` tall, so that rows with a link beside
// them and rows without are spaced alike.
void showAsText(wxWindow& dialog, std::initializer_list<wxTextCtrl*> fields, int rowHeight);

// Fits `dialog` to the controls it shows, at least as wide as its title
// needs beside the title bar's icon and buttons, so that the title is not
// cut short; the user cannot make it smaller than that.
void fitWithTitle(wxDialog& dialog);

// The width `book` takes with every tab's label shown side by side, where
// the toolkit would otherwise hide some behind scroll arrows; 0 when the
// toolkit cannot tell.
int allTabsWidth(wxNotebook& book);

}  // namespace dialoglayout
