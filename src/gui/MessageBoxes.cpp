#include "MessageBoxes.h"

#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/fontutil.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "Globals.h"
#include "MessageBoxText.h"
#include "ToolkitCalls.h"
#include "Translation.h"

namespace {

// Where the desktop's box wraps text set in `font`: at so many of the font's
// average characters (the larger of its average letter and digit, as the
// box's label reckons them). Without the text layout's own figures, at so
// many widths of the letter x.
int toolkitWrapWidth(const wxFont& font, int xWidth) {
    static const auto newContext = toolkitFunction<void* (*)()>("gdk_pango_context_get");
    static const auto metricsOf =
        toolkitFunction<void* (*)(void*, const void*, const void*)>("pango_context_get_metrics");
    static const auto charWidth = toolkitFunction<int (*)(void*)>("pango_font_metrics_get_approximate_char_width");
    static const auto digitWidth = toolkitFunction<int (*)(void*)>("pango_font_metrics_get_approximate_digit_width");
    static const auto freeMetrics = toolkitFunction<void (*)(void*)>("pango_font_metrics_unref");
    static const auto unref = toolkitFunction<void (*)(void*)>("g_object_unref");
    constexpr int kPangoScale = 1024;
    const int fallback = msgbox::kToolkitWrapCharacters * xWidth;
    const wxNativeFontInfo* info = font.GetNativeFontInfo();
    if (!newContext || !metricsOf || !charWidth || !digitWidth || !freeMetrics || !unref || !info ||
        !info->description)
        return fallback;
    void* context = newContext();
    if (!context) return fallback;
    void* metrics = metricsOf(context, info->description, nullptr);
    int average = 0;
    if (metrics) {
        average = std::max(charWidth(metrics), digitWidth(metrics));
        freeMetrics(metrics);
    }
    unref(context);
    return average > 0 ? msgbox::kToolkitWrapCharacters * average / kPangoScale : fallback;
}

// The work area of the screen a box over `parent` opens on; without a
// parent the window manager may put it on any screen, so the smallest.
wxSize boxWorkArea(wxWindow* parent) {
    if (parent) {
        const int index = wxDisplay::GetFromWindow(parent);
        if (index != wxNOT_FOUND) return wxDisplay(static_cast<unsigned>(index)).GetClientArea().GetSize();
    }
    wxSize smallest;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
        const wxSize area = wxDisplay(i).GetClientArea().GetSize();
        smallest = i == 0 ? area : wxSize(std::min(smallest.x, area.x), std::min(smallest.y, area.y));
    }
    return smallest.x > 0 && smallest.y > 0 ? smallest : wxGetClientDisplayRect().GetSize();
}

}  // namespace

ClientMessageDialog::ClientMessageDialog(wxWindow* parent, const wxString& message, long style)
    : wxMessageDialog(parent, message, kClientName, style) {
    // All four, also those the style does not show: once one button has a
    // label of the client's, the toolkit takes every label from here.
    SetYesNoCancelLabels(translate("YES_BUTTON_LABEL"), translate("NO_BUTTON_LABEL"), translate("CANCEL_BUTTON_LABEL"));
    SetOKLabel(translate("OK_BUTTON_LABEL"));
}

namespace {

// The rules of MessageBoxText.h for a box over `parent`, measured in the
// font of the desktop's box; `wrapWidth` (when set) in place of where the
// box's own label wraps.
msgbox::ShownText laidOutText(const wxString& message, wxWindow* parent, bool labelWraps,
                              std::optional<int> wrapWidth = std::nullopt) {
    wxScreenDC dc;
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    dc.SetFont(font);
    msgbox::TextRoom room = msgbox::textRoom(
        boxWorkArea(parent), wrapWidth.value_or(toolkitWrapWidth(font, dc.GetTextExtent("x").x)), dc.GetCharHeight());
    room.toolkitWrapFits = room.toolkitWrapFits && labelWraps;
    return msgbox::shownText(message, room, [&dc](const wxString& text) {
        wxArrayInt widths;
        dc.GetPartialTextExtents(text, widths);
        return std::vector<int>(widths.begin(), widths.end());
    });
}

}  // namespace

msgbox::ShownText boxText(const wxString& message, wxWindow* parent) { return laidOutText(message, parent, true); }

msgbox::ShownText promptText(const wxString& message, wxWindow* parent) {
    // Lines that fit the screen stay as they are, however wide the prompt.
    constexpr int kAsWideAsTheScreen = std::numeric_limits<int>::max() / 2;
    const msgbox::ShownText asItIs = laidOutText(message, parent, false, kAsWideAsTheScreen);
    return asItIs.rewritten ? laidOutText(message, parent, false) : asItIs;
}

int ClientMessageDialog::ShowModal() {
    const msgbox::ShownText shown = boxText(GetMessage(), GetParent());
    if (shown.rewritten) SetMessage(shown.text);
    return wxMessageDialog::ShowModal();
}

int showMessageBox(const wxString& message, long style, wxWindow* parent) {
    if (!(style & wxICON_NONE) && !(style & wxICON_MASK)) style |= style & wxYES ? wxICON_QUESTION : wxICON_INFORMATION;
    if (!(style & (wxOK | wxYES_NO | wxCANCEL))) style |= wxOK;
    ClientMessageDialog box(parent, message, style);
    switch (box.ShowModal()) {
    case wxID_OK:
        return wxOK;
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    default:
        return wxCANCEL;
    }
}

int showQuestionBox(const wxString& text, long style, wxWindow* parent) {
    ClientMessageDialog box(parent, text, style);
    return box.ShowModal();
}

bool userAgrees(const questions::Question& question, const wxString& text, wxWindow* parent) {
    return questions::agreed(question, showQuestionBox(text, question.style, parent));
}

void labelPromptButtons(wxDialog& prompt) {
    const std::pair<int, const char*> buttons[] = {{wxID_OK, "OK_BUTTON_LABEL"}, {wxID_CANCEL, "CANCEL_BUTTON_LABEL"}};
    for (const auto& [id, key] : buttons)
        if (wxWindow* button = prompt.FindWindow(id)) button->SetLabel(translate(key));
    if (prompt.GetSizer()) prompt.GetSizer()->SetSizeHints(&prompt);
}

std::optional<wxString> askForPassword(wxWindow* parent, const wxString& message, const wxString& caption) {
    wxPasswordEntryDialog prompt(parent, message, caption, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    labelPromptButtons(prompt);
    if (!questions::agreed(questions::kPrompt, prompt.ShowModal())) return std::nullopt;
    return prompt.GetValue();
}
