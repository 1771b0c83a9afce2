#pragma once
// The main window's tree control. The layout names it as the subclass of its
// tree, so the layout loader creates this class; its own behaviour is the
// order of sibling nodes, and that it is never made smaller than the room
// its scroll bars need.

#include <wx/string.h>
#include <wx/treectrl.h>

// Sibling order by label: labels equal to `connectingLabel` (servers still
// connecting) go last, the rest by code point, case-sensitive, a prefix
// before the longer label. Negative, 0 or positive.
int compareTreeLabels(const wxString& first, const wxString& second, const wxString& connectingLabel);

class OrvTreeCtrl : public wxTreeCtrl {
public:
    OrvTreeCtrl() = default;

protected:
    int OnCompareItems(const wxTreeItemId& first, const wxTreeItemId& second) override;
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;

private:
    wxDECLARE_DYNAMIC_CLASS(OrvTreeCtrl);
};
