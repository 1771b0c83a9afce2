#include "DialogLayout.h"

#include <wx/textctrl.h>

#include <algorithm>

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

}  // namespace dialoglayout
