/*
 * Builds pages from XRC with toolkit handlers that are each wrapped to step in before an object is
 * made. The wrapper first asks whether the build may go on, then changes the object's XML node
 * where needed: a label is cut or marked to be ellipsized, a multi-line field loses its wrap
 * style. The toolkit's handler then reads the changed node. buildQuietly brackets a load so that
 * loader errors, assertions and log records all reach one counter, whose result is a short text.
 * The label callback has to be set before that load, and the wrap a field asked for can be looked
 * up only after it.
 */
#include "PageResource.h"

#include <wx/arrstr.h>
#include <wx/debug.h>
#include <wx/log.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xh_bttn.h>
#include <wx/xrc/xh_chckb.h>
#include <wx/xrc/xh_choic.h>
#include <wx/xrc/xh_choicbk.h>
#include <wx/xrc/xh_combo.h>
#include <wx/xrc/xh_dlg.h>
#include <wx/xrc/xh_listbk.h>
#include <wx/xrc/xh_menu.h>
#include <wx/xrc/xh_notbk.h>
#include <wx/xrc/xh_panel.h>
#include <wx/xrc/xh_radbt.h>
#include <wx/xrc/xh_scwin.h>
#include <wx/xrc/xh_simplebook.h>
#include <wx/xrc/xh_sizer.h>
#include <wx/xrc/xh_stbox.h>
#include <wx/xrc/xh_stlin.h>
#include <wx/xrc/xh_sttxt.h>
#include <wx/xrc/xh_text.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace admin {

namespace {

// A handler whose style names can be read, and which builds each object
// only while the page's build may go on: the time a page takes to build is
// looked at between its objects, so that no more than one object's cost is
// left to the page's bounds.
template <class Handler>
class Named : public Handler {
public:
    std::vector<wxString> styleNames() const { return {this->m_styleNames.begin(), this->m_styleNames.end()}; }
    wxObject* DoCreateResource() override {
        auto* page = dynamic_cast<PageResource*>(this->m_resource);
        // A null result leaves this object out, and since the reason to stop is kept, objects
        // asked about later in the same build are left out too.
        if (page && !page->mayBuildOn()) return nullptr;
        if constexpr (kLabelled) {
            if (page && this->m_node && this->HasParam("label")) {
                // The font is the control's own if the page names one, else its parent's, else the
                // toolkit's normal font, so the text is measured in what it will be shown in.
                const wxFont font = this->HasParam("font") ? this->GetFont("font", this->m_parentAsWindow)
                                    : this->m_parentAsWindow ? this->m_parentAsWindow->GetFont()
                                                             : *wxNORMAL_FONT;
                // This has to come before the handler's own DoCreateResource below, which reads
                // the label and style from the node changed here.
                page->fitLabel(*this->m_node, this->m_class, this->GetText("label"), font);
            }
        }
        if constexpr (std::is_same_v<Handler, wxTextCtrlXmlHandler>) {
            if (page && this->m_node) {
                // The style is rewritten before the handler reads it. A result of -1 means the
                // field is not multi-line: its node is untouched and no wrap is recorded for it.
                const int wrap = PageResource::takeWrapOff(*this->m_node);
                wxObject* made = Handler::DoCreateResource();
                if (wrap >= 0) page->fieldAsks(dynamic_cast<wxWindow*>(made), wrap);
                return made;
            }
        }
        return Handler::DoCreateResource();
    }

private:
    // The controls whose label the toolkit lays out as it builds them.
    static constexpr bool kLabelled =
        std::is_same_v<Handler, wxStaticTextXmlHandler> || std::is_same_v<Handler, wxButtonXmlHandler> ||
        std::is_same_v<Handler, wxCheckBoxXmlHandler> || std::is_same_v<Handler, wxRadioButtonXmlHandler> ||
        std::is_same_v<Handler, wxStaticBoxXmlHandler>;
};

// Every handler a page's classes need, by one class each handles.
template <typename Visit>
void forEachHandler(Visit&& visit) {
    // Each visit receives a unique_ptr of a different type, so the visitor must be generic. It
    // owns the handler: one it does not release is destroyed when the visit returns.
    visit("wxDialog", std::make_unique<Named<wxDialogXmlHandler>>());
    visit("wxMenu", std::make_unique<Named<wxMenuXmlHandler>>());
    visit("wxPanel", std::make_unique<Named<wxPanelXmlHandler>>());
    visit("wxScrolledWindow", std::make_unique<Named<wxScrolledWindowXmlHandler>>());
    visit("wxStaticBox", std::make_unique<Named<wxStaticBoxXmlHandler>>());
    visit("wxStaticLine", std::make_unique<Named<wxStaticLineXmlHandler>>());
    visit("wxBoxSizer", std::make_unique<Named<wxSizerXmlHandler>>());
    visit("wxStdDialogButtonSizer", std::make_unique<Named<wxStdDialogButtonSizerXmlHandler>>());
    visit("wxButton", std::make_unique<Named<wxButtonXmlHandler>>());
    visit("wxCheckBox", std::make_unique<Named<wxCheckBoxXmlHandler>>());
    visit("wxRadioButton", std::make_unique<Named<wxRadioButtonXmlHandler>>());
    visit("wxChoice", std::make_unique<Named<wxChoiceXmlHandler>>());
    visit("wxComboBox", std::make_unique<Named<wxComboBoxXmlHandler>>());
    visit("wxTextCtrl", std::make_unique<Named<wxTextCtrlXmlHandler>>());
    visit("wxStaticText", std::make_unique<Named<wxStaticTextXmlHandler>>());
    visit("wxNotebook", std::make_unique<Named<wxNotebookXmlHandler>>());
    visit("wxChoicebook", std::make_unique<Named<wxChoicebookXmlHandler>>());
    visit("wxListbook", std::make_unique<Named<wxListbookXmlHandler>>());
    visit("wxSimplebook", std::make_unique<Named<wxSimplebookXmlHandler>>());
}

// Counts what the toolkit's assertions and the main thread's log records
// say while it lives, in place of what they would do.
class Complaints : public wxLog {
public:
    explicit Complaints(std::function<void(const wxString&)> note) : note(std::move(note)) {
        // Records of other threads wait for the main thread's next flush,
        // which no build runs: they reach the client's own log after it.
        previousLog = wxLog::SetActiveTarget(this);
        // Set before the assertion handler is installed, as that handler reaches this object only
        // through the static pointer.
        current = this;
        previousAssert = wxSetAssertHandler(&Complaints::assertion);
    }
    // Undoes the constructor in reverse, so that neither the toolkit's assertions nor its log can
    // reach this object once it is gone.
    ~Complaints() override {
        wxSetAssertHandler(previousAssert);
        current = nullptr;
        wxLog::SetActiveTarget(previousLog);
    }
    Complaints(const Complaints&) = delete;
    Complaints& operator=(const Complaints&) = delete;

protected:
    // Any record that arrives counts, whatever its level, and nothing is passed on to the previous
    // log target.
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override { note(message); }

private:
    // The toolkit takes a plain function here, hence the static members, which allow for one
    // living instance at a time. Assertions of other threads go to the handler that was there
    // before.
    static void assertion(const wxString& file, int line, const wxString&, const wxString& condition,
                          const wxString& message) {
        if (current && wxIsMainThread())
            current->note(wxString::Format("assertion \"%s\" failed at %s:%d: %s", condition, file, line, message));
        else if (previousAssert)
            previousAssert(file, line, wxString(), condition, message);
    }

    std::function<void(const wxString&)> note;
    wxLog* previousLog = nullptr;
    static inline wxAssertHandler_t previousAssert = nullptr;
    static inline Complaints* current = nullptr;
};

}  // namespace

// With these flags texts are translated, a page's subclass attributes are ignored, and loaded
// files are not watched for changes.
PageResource::PageResource() : wxXmlResource(wxXRC_USE_LOCALE | wxXRC_NO_SUBCLASSING | wxXRC_NO_RELOADING) {
    // AddHandler takes ownership, hence the release.
    forEachHandler([this](const char*, auto handler) { AddHandler(handler.release()); });
}

void PageResource::complain(const wxString& what) {
    // The old count is tested, so only the first complaint's text is kept while later ones just
    // raise the number.
    if (!complaints++) first = what;
}

void PageResource::DoReportError(const wxString&, const wxXmlNode* position, const wxString& message) {
    // Outside buildQuietly nobody reads the count, so an error is logged instead.
    if (counting) {
        complain(position ? wxString::Format("line %d: %s", position->GetLineNumber(), message) : message);
        return;
    }
    wxLogError("The administration page's layout: %s", message);
}

void PageResource::fitLabel(wxXmlNode& node, const wxString& cls, const wxString& text, const wxFont& font) {
    if (!labelFit) return;
    const LabelShown shown = labelFit(cls, node.GetAttribute("name"), text, font);
    const auto childNamed = [&](const char* name) {
        for (wxXmlNode* c = node.GetChildren(); c; c = c->GetNext())
            if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == name) return c;
        return static_cast<wxXmlNode*>(nullptr);
    };
    // The default of `characters` is the largest size_t, so an answer that leaves it alone cuts
    // nothing.
    if (shown.characters < text.length()) {
        // The text as the page wrote it, cut as long: what the loader reads of
        // it (its marks of mnemonics and escapes taken out) is no longer.
        if (wxXmlNode* label = childNamed("label"))
            for (wxXmlNode* c = label->GetChildren(); c; c = c->GetNext())
                if (c->GetType() == wxXML_TEXT_NODE || c->GetType() == wxXML_CDATA_SECTION_NODE) {
                    // With 5 characters to show, "Hello world" becomes "Hello".
                    c->SetContent(c->GetContent().Left(shown.characters));
                    break;
                }
    }
    if (shown.oneLineAParagraph && cls == "wxStaticText") {
        // Cut where its width ends, and not wrapped by the loader either.
        if (wxXmlNode* wrap = childNamed("wrap")) {
            // RemoveChild only unlinks the node, so it must be deleted as well.
            node.RemoveChild(wrap);
            delete wrap;
        }
        wxXmlNode* style = childNamed("style");
        if (!style) {
            // A node made with a parent is linked into it and freed with it, so these need no
            // delete.
            style = new wxXmlNode(&node, wxXML_ELEMENT_NODE, "style");
            new wxXmlNode(style, wxXML_TEXT_NODE, "", "wxST_ELLIPSIZE_END");
        } else if (wxXmlNode* value = style->GetChildren()) {
            const wxString was = value->GetContent();
            // "wxALIGN_LEFT" becomes "wxALIGN_LEFT|wxST_ELLIPSIZE_END"; an empty value is replaced
            // outright, to avoid a leading bar.
            value->SetContent(was.empty() ? wxString("wxST_ELLIPSIZE_END") : was + "|wxST_ELLIPSIZE_END");
        } else {
            new wxXmlNode(style, wxXML_TEXT_NODE, "", "wxST_ELLIPSIZE_END");
        }
    }
}

// The pointer serves only as a key and is not followed. Looking up with find keeps an unknown
// window from gaining an entry.
int PageResource::askedWrap(const wxWindow* field) const {
    const auto it = wraps.find(field);
    return it == wraps.end() ? -1 : it->second;
}

// Gives the wrap the style asks for, or -1 with the node unchanged when there is no style text or
// no wxTE_MULTILINE. No wrap wins over character wrap, and that over word wrap; naming none gives
// 3. So "wxTE_MULTILINE|wxTE_WORDWRAP" returns 2 and leaves "wxTE_MULTILINE|wxTE_DONTWRAP".
int PageResource::takeWrapOff(wxXmlNode& node) {
    wxXmlNode* style = node.GetChildren();
    while (style && !(style->GetType() == wxXML_ELEMENT_NODE && style->GetName() == "style")) style = style->GetNext();
    wxXmlNode* value = style ? style->GetChildren() : nullptr;
    if (!value) return -1;
    // The '\0' turns escaping off, so a backslash stays an ordinary character here and in the join
    // below.
    wxArrayString names = wxSplit(value->GetContent(), '|', '\0');
    // Names are compared whole, so blanks around a bar would otherwise hide them.
    for (wxString& n : names) n.Trim(true).Trim(false);
    const auto has = [&](const char* name) { return names.Index(name) != wxNOT_FOUND; };
    if (!has("wxTE_MULTILINE")) return -1;
    // As the toolkit's field maps them.
    const int wrap = has("wxTE_DONTWRAP") || has("wxHSCROLL") ? 0
                     : has("wxTE_CHARWRAP")                  ? 1
                     : has("wxTE_WORDWRAP")                  ? 2
                                                             : 3;
    wxArrayString kept;
    for (const wxString& n : names)
        if (n != "wxTE_CHARWRAP" && n != "wxTE_WORDWRAP" && n != "wxTE_BESTWRAP" && n != "wxTE_DONTWRAP" &&
            n != "wxHSCROLL")
            kept.Add(n);
    kept.Add("wxTE_DONTWRAP");
    value->SetContent(wxJoin(kept, '|', '\0'));
    return wrap;
}

bool PageResource::mayBuildOn() {
    // The first reason sticks: `stopWhen` is not asked again, even if it would now let the build
    // continue.
    if (!stoppedBecause.empty()) return false;
    if (stopWhen) stoppedBecause = stopWhen();
    return stoppedBecause.empty();
}

std::string PageResource::buildQuietly(const std::function<void()>& build, std::function<std::string()> stop) {
    complaints = 0;
    first.clear();
    // Cleared here rather than at the end, so that stopped() still answers after the build
    // returns.
    stoppedBecause.clear();
    stopWhen = std::move(stop);
    counting = true;
    {
        // The inner scope gives the log target and assertion handler back before the result is put
        // together.
        Complaints quiet([this](const wxString& what) { complain(what); });
        build();
    }
    counting = false;
    stopWhen = nullptr;
    // Empty says only that nothing complained. A stop is not counted by itself, so the caller has
    // to look at stopped() too.
    if (!complaints) return std::string();
    std::string out = "the layout loader complained of it";
    if (complaints > 1) out += " " + std::to_string(complaints) + " times";
    // The toolkit's texts quote the page: short, on one line.
    wxString said = first.Left(200);
    said.Replace("\n", " ");
    // Three complaints read "complained of it 3 times (the first: ...)", a single one "complained
    // of it (...)".
    return out + " (" + (complaints > 1 ? "the first: " : "") + std::string(said.utf8_str()) + ")";
}

// Makes a full set of handlers just to read the names their constructors registered; each is
// destroyed after its visit. A class not in the list gives an empty result.
std::vector<wxString> PageResource::loaderStyleNames(const wxString& pageClass) {
    std::vector<wxString> names;
    forEachHandler([&](const char* cls, auto handler) {
        if (pageClass == cls) names = handler->styleNames();
    });
    return names;
}

// The toolkit's sizer handler registers the flags of sizer items among its style names.
std::vector<wxString> PageResource::loaderSizerFlagNames() { return loaderStyleNames("wxBoxSizer"); }

}  // namespace admin
