#include "PageLayout.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <algorithm>
#include <map>

#include "PageWindow.h"
#include "ToolkitCalls.h"

namespace admin {

namespace {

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
    static const auto overlay = toolkitFunction<Ellipsize>("gtk_scrolled_window_set_overlay_scrolling");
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
        // A field's scroll bars drawn at all times, not only once the
        // pointer moves over it: a reader sees there is more to its text.
        if (field && overlay) overlay(w.GetHandle(), 0);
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

namespace admin {

namespace {

using Ns = std::chrono::nanoseconds;

std::string utf8Of(const wxString& text) {
    const wxScopedCharBuffer b = text.utf8_str();
    return std::string(b.data(), b.length());
}

// The characters of a text's first `bytes` of UTF-8.
size_t charactersIn(const std::string& utf8, size_t bytes) {
    size_t n = 0;
    for (size_t i = 0; i < bytes && i < utf8.size(); ++i) n += (static_cast<unsigned char>(utf8[i]) & 0xc0) != 0x80;
    return n;
}

}  // namespace

FittedLabel fitLabel(TextMeter& meter, const wxString& text, const std::string& font, bool wraps, Ns share) {
    FittedLabel out;
    out.characters = text.length();
    if (text.empty() || !meter.available()) return out;
    const std::string utf8 = utf8Of(text);
    const std::vector<std::string> one{utf8};
    const TextLayoutWay oneLine{font, -1, TextLayoutWay::Wrap::None};
    const Ns line{meter.costs(one, oneLine, share.count()).front()};
    Ns narrowest{0};
    if (wraps) narrowest = Ns(meter.costs(one, {font, 0, TextLayoutWay::Wrap::Word}, share.count()).front());
    out.whole = line + narrowest;
    out.cost = out.whole;
    if (out.whole <= share) return out;
    out.oneLineAParagraph = wraps;
    out.cost = line;
    if (line <= share) return out;
    // Cut, the label shows its start: a quarter of its share is a line of a
    // thousand letters and more, and labels that each took their whole share
    // made the window work seconds on a slow processor (16 labels of "x" and
    // a tab: the control channel waited 6.8 s on two loaded ones).
    const Ns start = share / 4;
    const size_t bytes = meter.longestWithin(utf8, oneLine, start.count());
    if (bytes >= utf8.size()) return out;
    out.characters = charactersIn(utf8, bytes);
    out.cut = true;
    out.cost = start;
    return out;
}

FittedField fitFieldText(TextMeter& meter, const wxString& text, const TextLayoutWay& way, Ns share, Ns total) {
    FittedField out;
    out.text = text;
    if (text.empty() || !meter.available()) return out;
    std::vector<std::string> lines;
    {
        const std::string utf8 = utf8Of(text);
        size_t at = 0;
        for (;;) {
            const size_t end = utf8.find('\n', at);
            lines.push_back(utf8.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    // What each line costs as last measured: a line measured in a group its
    // part of the group's cost by its bytes.
    std::vector<int64_t> lineCost(lines.size(), 0);
    // Each different line measured once; lines far within their share in
    // groups, one layout a group, as a field lays its lines out a group at
    // a time.
    const auto measure = [&](const std::vector<size_t>& which, const TextLayoutWay& how) {
        std::map<std::string, int64_t> cost;
        std::vector<std::string> texts;
        for (const size_t i : which)
            if (cost.emplace(lines[i], 0).second) texts.push_back(lines[i]);
        constexpr size_t kGroup = 64;
        std::vector<std::string> groups;
        for (size_t i = 0; i < texts.size(); i += kGroup) {
            std::string g;
            for (size_t j = i; j < std::min(texts.size(), i + kGroup); ++j) g += (j > i ? "\n" : "") + texts[j];
            groups.push_back(std::move(g));
        }
        const std::vector<int64_t> groupCosts = meter.costs(groups, how, share.count());
        std::vector<std::string> alone;
        for (size_t g = 0; g < groups.size(); ++g) {
            const bool past = groupCosts[g] > share.count();
            for (size_t j = g * kGroup; j < std::min(texts.size(), (g + 1) * kGroup); ++j) {
                if (past) alone.push_back(texts[j]);
                else
                    cost[texts[j]] = static_cast<int64_t>(static_cast<long double>(groupCosts[g]) *
                                                          (texts[j].size() + 1) / (groups[g].size() + 1));
            }
        }
        const std::vector<int64_t> aloneCosts = meter.costs(alone, how, share.count());
        for (size_t i = 0; i < alone.size(); ++i) cost[alone[i]] = aloneCosts[i];
        std::vector<size_t> past;
        for (const size_t i : which) {
            const int64_t c = cost[lines[i]];
            lineCost[i] = std::min(c, share.count());
            if (c > share.count()) past.push_back(i);
            out.costliestLine = std::max(out.costliestLine, Ns(c));
        }
        return past;
    };
    // Past what the page's fields' costly lines may cost together, the
    // field shows the lines that fit in it, the one that crosses it cut, and
    // none after.
    const auto withinTotal = [&](const TextLayoutWay& shown, const std::vector<bool>& cutToShare) {
        int64_t spent = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lineCost[i] <= TextShares::kCostlyLine.count()) continue;
            if (spent + lineCost[i] <= total.count()) {
                spent += lineCost[i];
                continue;
            }
            const size_t bytes = total.count() > spent ? meter.longestWithin(lines[i], shown, total.count() - spent) : 0;
            // Those not cut to their share already.
            out.linesCut += lines.size() - i - std::count(cutToShare.begin() + i, cutToShare.end(), true);
            lines[i].resize(bytes);
            lines.resize(i + 1);
            spent = total.count();
            break;
        }
        out.cost = Ns(spent);
    };
    const auto joinedLines = [&] {
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
        return wxString::FromUTF8(joined.data(), joined.size());
    };
    std::vector<size_t> all(lines.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<size_t> past = measure(all, way);
    TextLayoutWay oneLine = way;
    oneLine.wrap = TextLayoutWay::Wrap::None;
    if (!past.empty() && way.wrap != TextLayoutWay::Wrap::None) {
        // On one line a paragraph, every line of the field.
        const Ns wrapped = out.costliestLine;
        out.unwrapped = true;
        past = measure(all, oneLine);
        out.costliestLine = std::max(wrapped, out.costliestLine);
    }
    // A line cut shows its start within a quarter of its share, as a label
    // cut does.
    std::map<std::string, size_t> kept;
    std::vector<bool> cutToShare(lines.size(), false);
    for (const size_t i : past) {
        cutToShare[i] = true;
        auto it = kept.find(lines[i]);
        if (it == kept.end()) it = kept.emplace(lines[i], meter.longestWithin(lines[i], oneLine, share.count() / 4)).first;
        lines[i].resize(it->second);
        lineCost[i] = share.count() / 4;
        ++out.linesCut;
    }
    const size_t cutBefore = out.linesCut;
    withinTotal(out.unwrapped ? oneLine : way, cutToShare);
    if (!past.empty() || out.linesCut != cutBefore) out.text = joinedLines();
    return out;
}

TextLayoutWay fieldLayoutWay(const wxTextCtrl& field, int wrap) {
    using Child = void* (*)(void*);
    using Margin = int (*)(void*);
    static const auto childOf = toolkitFunction<Child>("gtk_bin_get_child");
    static const auto left = toolkitFunction<Margin>("gtk_text_view_get_left_margin");
    static const auto right = toolkitFunction<Margin>("gtk_text_view_get_right_margin");
    TextLayoutWay way;
    way.font = std::string(field.GetFont().GetNativeFontInfoDesc().utf8_str());
    way.wrap = wrap == 1   ? TextLayoutWay::Wrap::Char
               : wrap == 2 ? TextLayoutWay::Wrap::Word
               : wrap == 3 ? TextLayoutWay::Wrap::WordChar
                           : TextLayoutWay::Wrap::None;
    void* view = field.GetHandle() && childOf ? childOf(field.GetHandle()) : nullptr;
    const int margins = view && left && right ? left(view) + right(view) : 0;
    // Its text is laid out within the view, beside the scroll bar the field
    // shows.
    way.width = std::max(1, field.GetClientSize().x - margins);
    return way;
}

void setFieldWrap(wxTextCtrl& field, int wrap) {
    using Child = void* (*)(void*);
    using SetWrap = void (*)(void*, int);
    using GetWrap = int (*)(void*);
    static const auto childOf = toolkitFunction<Child>("gtk_bin_get_child");
    static const auto setWrap = toolkitFunction<SetWrap>("gtk_text_view_set_wrap_mode");
    static const auto getWrap = toolkitFunction<GetWrap>("gtk_text_view_get_wrap_mode");
    void* view = field.GetHandle() && childOf ? childOf(field.GetHandle()) : nullptr;
    if (view && setWrap && getWrap && getWrap(view) != wrap) setWrap(view, wrap);
}

}  // namespace admin
