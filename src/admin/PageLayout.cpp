#include "PageLayout.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <algorithm>

#include "PageWindow.h"
#include "ToolkitCalls.h"

namespace admin {

namespace {

// Every window below `page` in the page's order, each before the windows it
// holds, without recursion.
std::vector<wxWindow*> windowsBelow(wxWindow& page) {
    std::vector<wxWindow*> out;
    std::vector<wxWindow*> left(page.GetChildren().rbegin(), page.GetChildren().rend());
    while (!left.empty()) {
        wxWindow* w = left.back();
        left.pop_back();
        left.insert(left.end(), w->GetChildren().rbegin(), w->GetChildren().rend());
        out.push_back(w);
    }
    return out;
}

bool isForcedBreak(wxUniChar::value_type c) {
    return c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The label's paragraphs as the toolkit lays them out: its text without the
// mnemonics' marks, cut at every break the text itself forces.
std::vector<Paragraph> paragraphsOf(const wxStaticText& label) {
    const wxString text = label.GetLabelText();
    std::vector<Paragraph> out;
    wxString piece;
    size_t characters = 0;
    const auto end = [&] {
        out.push_back({characters, piece.empty() ? 0 : label.GetTextExtent(piece).x});
        piece.clear();
        characters = 0;
    };
    for (const wxUniChar c : text) {
        if (isForcedBreak(c.GetValue())) {
            end();
            continue;
        }
        piece += c;
        ++characters;
    }
    end();
    return out;
}

std::string nameOf(const wxWindow& w) {
    const wxString name = w.GetName();
    return "its wxStaticText" + (name.empty() || name == wxStaticTextNameStr ? std::string()
                                                                            : " \"" + std::string(name.utf8_str()) + "\"");
}

}  // namespace

void giveControlsTheirRoom(wxWindow& page) {
    struct Requisition {
        int width, height;
    };
    using Preferred = void (*)(void*, Requisition*, Requisition*);
    using Child = void* (*)(void*);
    using Type = size_t (*)();
    using IsA = int (*)(void*, size_t);
    using Ellipsize = void (*)(void*, int);
    static const auto preferred = toolkitFunction<Preferred>("gtk_widget_get_preferred_size");
    static const auto childOf = toolkitFunction<Child>("gtk_bin_get_child");
    static const auto binType = toolkitFunction<Type>("gtk_bin_get_type");
    static const auto labelType = toolkitFunction<Type>("gtk_label_get_type");
    static const auto isA = toolkitFunction<IsA>("g_type_check_instance_is_a");
    static const auto ellipsize = toolkitFunction<Ellipsize>("gtk_label_set_ellipsize");
    constexpr int kEllipsizeEnd = 3;  // PANGO_ELLIPSIZE_END
    if (!preferred) return;
    // What holds a control is sized after it: a notebook from its pages.
    const std::vector<wxWindow*> windows = windowsBelow(page);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        wxWindow& w = **it;
        const auto* field = dynamic_cast<wxTextCtrl*>(&w);
        const bool labelled =
            dynamic_cast<wxButton*>(&w) || dynamic_cast<wxCheckBox*>(&w) || dynamic_cast<wxRadioButton*>(&w);
        const bool framed = labelled || (field && field->IsMultiLine()) || dynamic_cast<wxNotebook*>(&w);
        if (!framed || !w.GetHandle()) continue;
        // A control's text given less room than it takes is shown cut at
        // the control's end, where the toolkit would squeeze the control's
        // frame and mark into what is left (a text wider than the page's
        // window, or than the toolkit lays a window out). The room it asks
        // for is its whole text still.
        if (labelled && childOf && binType && labelType && isA && ellipsize && isA(w.GetHandle(), binType())) {
            void* text = childOf(w.GetHandle());
            if (text && isA(text, labelType())) {
                ellipsize(text, kEllipsizeEnd);
                w.InvalidateBestSize();
            }
        }
        Requisition least{0, 0};
        preferred(w.GetHandle(), &least, nullptr);
        const wxSize given = w.GetEffectiveMinSize();
        const wxSize room(std::max(given.x, least.width), std::max(given.y, least.height));
        if (room == given) continue;
        w.SetMinSize(room);
        // And so it is until the layout places it: a book's hidden pages are
        // laid out only once shown, and the toolkit lays out what they hold
        // at the size they were made with.
        const wxSize now = w.GetSize();
        w.SetSize(wxSize(std::max(now.x, room.x), std::max(now.y, room.y)));
        // Those that hold it measure it anew.
        w.InvalidateBestSize();
    }
}

std::vector<std::string> cutLabelsPastTheirLines(wxWindow& page, PageHoldings& holdings) {
    using Ellipsize = void (*)(void*, int);
    static const auto ellipsize = toolkitFunction<Ellipsize>("gtk_label_set_ellipsize");
    constexpr int kEllipsizeEnd = 3;  // PANGO_ELLIPSIZE_END
    std::vector<wxStaticText*> labels;
    std::vector<LabelLines> lines;
    size_t own = 0;  // the labels' lines as counted so far
    for (wxWindow* w : windowsBelow(page)) {
        auto* label = dynamic_cast<wxStaticText*>(w);
        if (!label) continue;
        const std::vector<Paragraph> paragraphs = paragraphsOf(*label);
        // A label the page cuts itself makes a line a paragraph.
        const bool cutAlready = label->HasFlag(wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END);
        labels.push_back(label);
        lines.push_back({cutAlready ? paragraphs.size() : wrappedLines(paragraphs, label->GetSize().x),
                         paragraphs.size()});
        own += paragraphs.size();
    }
    const size_t elsewhere = holdings.pageLines() - std::min(holdings.pageLines(), own);
    std::vector<std::string> cut;
    const std::vector<size_t> cutting = labelsToCut(lines, elsewhere);
    for (size_t i = 0; i < labels.size(); ++i) {
        const bool cutThis = std::binary_search(cutting.begin(), cutting.end(), i);
        holdings.holdShownLines(dynamic_cast<const void*>(labels[i]), cutThis ? lines[i].paragraphs : lines[i].wrapped);
        if (!cutThis) continue;
        if (ellipsize && labels[i]->GetHandle()) ellipsize(labels[i]->GetHandle(), kEllipsizeEnd);
        cut.push_back(nameOf(*labels[i]) + ": " + std::to_string(lines[i].wrapped) + " lines at " +
                      std::to_string(labels[i]->GetSize().x) + " pixels");
    }
    return cut;
}

}  // namespace admin
