/*
 * Gathers the words a window shows, the words the language table offers, and the places of a
 * notebook's tabs, so that tests can compare them. The texts come from a recursive walk over the
 * wxWidgets tree, while the table is scanned for keys that are then translated one by one. The tab
 * positions come from GTK itself, through functions looked up by name at run time, so a missing
 * function gives an empty result instead of a link error.
 */
#include "WindowTexts.h"

#include <dlfcn.h>
#include <wx/anybutton.h>
#include <wx/checkbox.h>
#include <wx/control.h>
#include <wx/hyperlink.h>
#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <regex>
#include <string>

#include "EmbeddedFiles.h"
#include "Translation.h"

namespace display {

namespace {

void collect(wxWindow& window, std::vector<ShownText>& out) {
    // A hidden window ends the walk here, so its children are left out even if they are marked as
    // shown themselves.
    if (!window.IsShown()) return;
    const wxString where = window.GetName() + " (" + window.GetClassInfo()->GetClassName() + ")";
    const auto add = [&](const wxString& text) {
        if (!text.empty()) out.push_back({where, text});
    };
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(&window)) add(top->GetTitle());
    // These classes carry their wording in the label; RemoveMnemonics turns "&Open" into "Open".
    if (dynamic_cast<wxStaticText*>(&window) || dynamic_cast<wxAnyButton*>(&window) ||
        dynamic_cast<wxCheckBox*>(&window) || dynamic_cast<wxHyperlinkCtrl*>(&window) ||
        dynamic_cast<wxStaticBox*>(&window))
        add(wxControl::RemoveMnemonics(window.GetLabel()));
    if (auto* book = dynamic_cast<wxNotebook*>(&window))
        for (size_t i = 0; i < book->GetPageCount(); ++i) add(book->GetPageText(i));
    if (!dynamic_cast<wxTextCtrl*>(&window)) add(window.GetToolTipText());
    // Dialogs and frames owned by this window are also its children, but they are windows of their
    // own and not part of its contents.
    for (wxWindow* child : window.GetChildren())
        if (!child->IsTopLevel()) collect(*child, out);
}

// The toolkit's own widget calls, looked up in the libraries this process
// runs with.
template <class F>
F widgetCall(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

// Has the layout of GtkAllocation, four ints in this order, because GTK writes through the
// pointer.
struct Allocation {
    int x, y, width, height;
};

}  // namespace

std::vector<ShownText> shownTexts(wxWindow& window) {
    std::vector<ShownText> out;
    collect(window, out);
    return out;
}

std::set<wxString> tableTexts(const wxString& language) {
    const std::string table(getEmbeddedBytes("language.txt"));
    static const std::regex keyLine("^([A-Z][A-Z0-9_]*)\t", std::regex::multiline);
    std::set<wxString> texts;
    // The iterator points into `table`, so the string must stay alive and unchanged throughout the
    // loop.
    for (auto it = std::sregex_iterator(table.begin(), table.end(), keyLine); it != std::sregex_iterator(); ++it) {
        const wxString text = lookupTranslation(wxString::FromUTF8((*it)[1].str()), language);
        if (!text.empty()) texts.insert(text);
    }
    return texts;
}

std::vector<std::optional<wxRect>> tabRects(wxNotebook& book) {
    static const auto nthPage = widgetCall<void* (*)(void*, int)>("gtk_notebook_get_nth_page");
    static const auto tabLabel = widgetCall<void* (*)(void*, void*)>("gtk_notebook_get_tab_label");
    static const auto allocation = widgetCall<void (*)(void*, Allocation*)>("gtk_widget_get_allocation");
    static const auto childVisible = widgetCall<int (*)(void*)>("gtk_widget_get_child_visible");
    static const auto mapped = widgetCall<int (*)(void*)>("gtk_widget_get_mapped");
    static const auto hasWindow = widgetCall<int (*)(void*)>("gtk_widget_get_has_window");
    std::vector<std::optional<wxRect>> rects;
    void* notebook = book.GetHandle();
    // An empty result means that nothing could be asked; a tab that is merely not shown still gets
    // an empty entry below, so that indexes match page numbers.
    if (!nthPage || !tabLabel || !allocation || !childVisible || !mapped || !hasWindow || !notebook) return rects;
    Allocation own{};
    allocation(notebook, &own);
    // Children of a widget with a window of its own are placed in it; of
    // one without, in its parent's, as the notebook itself is.
    const wxPoint origin = hasWindow(notebook) ? wxPoint(0, 0) : wxPoint(own.x, own.y);
    for (size_t i = 0; i < book.GetPageCount(); ++i) {
        void* label = tabLabel(notebook, nthPage(notebook, static_cast<int>(i)));
        if (!label || !childVisible(label) || !mapped(label)) {
            rects.emplace_back();
            continue;
        }
        Allocation tab{};
        allocation(label, &tab);
        // With the notebook at (10, 20) and no window of its own, a label at (15, 22) is reported
        // at (5, 2).
        rects.emplace_back(wxRect(tab.x - origin.x, tab.y - origin.y, tab.width, tab.height));
    }
    return rects;
}

}  // namespace display
