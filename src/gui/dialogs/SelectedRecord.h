#pragma once
// What a dialog opened from a tree menu is about: the record of the first
// selected node that carries one, in selection order.

#include <wx/treebase.h>

#include "GUIController.h"
#include "OrvTreeCtrl.h"

// That record as a T; null when no selected node has a record or the first
// one is of another kind (a device where a server is wanted).
template <class T>
T* firstSelectedRecord(GUIController& gui) {
    OrvTreeCtrl* tree = gui.treeCtrl();
    if (!tree) return nullptr;
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    for (const wxTreeItemId item : selected)
        if (wxTreeItemData* data = tree->GetItemData(item)) return dynamic_cast<T*>(data);
    return nullptr;
}
