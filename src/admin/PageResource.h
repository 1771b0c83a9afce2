#pragma once
// The layout loader a page is built by: one of its own, apart from the
// client's windows, that knows only the classes a page may have (so a page
// names no window of the client's, and no class the content check missed
// could be built), and that counts what the loader and the toolkit complain
// of while it builds, rather than writing each complaint to the log. A page
// is refused when either complained: the content check (PageContent.h) has
// left out of it every value the loader would complain of, so a complaint
// is a page the loader would build otherwise than it reads.

#include <wx/font.h>
#include <wx/string.h>
#include <wx/xrc/xmlres.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace admin {

class PageResource : public wxXmlResource {
public:
    PageResource();

    // Runs `build` (a load from this resource) with the complaints counted:
    // the loader's, the toolkit's assertions and the records the main
    // thread logs meanwhile. An empty text when there were none, or what
    // the first was and how many.
    // `stopWhen`, asked before each object of the page is built, ends the
    // build where it says why (its layout has taken too long, the client is
    // ending): that object and those after it are not built, and stopped()
    // says why until the next build.
    std::string buildQuietly(const std::function<void()>& build,
                             std::function<std::string()> stopWhen = std::function<std::string()>());
    const std::string& stopped() const { return stoppedBecause; }
    // Whether the object about to be built may be (the handlers ask).
    bool mayBuildOn();

    // How a control's label (a label's, a button's, a check box's, a radio
    // button's, a static box's text) is to be shown: `characters` of it (all
    // when at least its length), and for a label a line a paragraph, cut
    // where its width ends, rather than wrapped.
    struct LabelShown {
        size_t characters = static_cast<size_t>(-1);
        bool oneLineAParagraph = false;
    };
    // Asked before each such control is built, with its class and name, its
    // text and its font as the loader reads them: the toolkit lays the text
    // out as it builds the control.
    using LabelFit =
        std::function<LabelShown(const wxString& cls, const wxString& name, const wxString& text, const wxFont& font)>;
    void setLabelFit(LabelFit fit) { labelFit = std::move(fit); }
    // The handlers of those controls ask, and `node` (the control's) is
    // changed to show the label so.
    void fitLabel(wxXmlNode& node, const wxString& cls, const wxString& text, const wxFont& font);

    // A multi-line field is built without the wrap its page asks (laid out
    // as it is built, a narrow field wrapping one long word took seconds),
    // and given it once its text is measured at its width: the wrap asked
    // of `field`, as the toolkit's text view names it (0: none, 1: anywhere,
    // 2: between words, 3: between words and inside a word too long), or
    // none for a window that is not such a field.
    int askedWrap(const wxWindow* field) const;
    // The handler of multi-line fields reads and takes the wrap off `node`,
    // then tells what it built.
    static int takeWrapOff(wxXmlNode& node);
    void fieldAsks(const wxWindow* field, int wrap) { wraps[field] = wrap; }

    // The style names the loader's handler of that class knows, for the
    // tests that hold the content check's tables against them.
    static std::vector<wxString> loaderStyleNames(const wxString& pageClass);
    static std::vector<wxString> loaderSizerFlagNames();

protected:
    void DoReportError(const wxString& xrcFile, const wxXmlNode* position, const wxString& message) override;

private:
    void complain(const wxString& what);

    bool counting = false;
    std::function<std::string()> stopWhen;
    LabelFit labelFit;
    std::map<const wxWindow*, int> wraps;
    std::string stoppedBecause;
    size_t complaints = 0;
    wxString first;
};

}  // namespace admin
