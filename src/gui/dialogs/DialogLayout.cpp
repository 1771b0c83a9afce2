#include "DialogLayout.h"

#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "ToolkitCalls.h"

namespace dialoglayout {

bool load(wxDialog& dialog, wxWindow* parent, const char* name) {
    if (wxXmlResource::Get()->LoadDialog(&dialog, parent, name)) return true;
    wxLogError("The layout \"%s\" could not be loaded", name);
    return false;
}

void showAsText(wxWindow& dialog, std::initializer_list<wxTextCtrl*> fields, int rowHeight) {
    for (wxTextCtrl* field : fields) {
        field->SetBackgroundColour(dialog.GetBackgroundColour());
        const wxSize min = field->GetMinSize();
        field->SetMinSize(wxSize(min.GetWidth(), std::max(min.GetHeight(), rowHeight)));
    }
}

void fitWithTitle(wxDialog& dialog) {
    wxSizer* contents = dialog.GetSizer();
    if (!contents) return;
    // Title bars set their text in bold; the icon and the three buttons
    // beside it need about this much more.
    constexpr int kTitleBarControls = 120;
    const wxFont bold = dialog.GetFont().Bold();
    int titleWidth = 0, titleHeight = 0;
    dialog.GetTextExtent(dialog.GetTitle(), &titleWidth, &titleHeight, nullptr, nullptr, &bold);
    contents->SetMinSize(titleWidth + kTitleBarControls, -1);
    // The layout's own smallest size counted the rows hidden since.
    dialog.SetMinSize(wxDefaultSize);
    contents->SetSizeHints(&dialog);
}

int allTabsWidth(wxNotebook& book) {
    static const auto setScrollable = toolkitFunction<void (*)(void*, int)>("gtk_notebook_set_scrollable");
    static const auto preferredWidth = toolkitFunction<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_width");
    void* widget = book.GetHandle();
    if (!setScrollable || !preferredWidth || !widget) return 0;
    // A notebook that may not scroll asks for the room of all its tabs; the
    // scroll arrows come back for a user who makes the window narrower.
    setScrollable(widget, 0);
    int least = 0, natural = 0;
    preferredWidth(widget, &least, &natural);
    setScrollable(widget, 1);
    return least;
}

}  // namespace dialoglayout
