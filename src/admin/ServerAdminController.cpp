#include "ServerAdminController.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>
#include <glib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "AdminCipher.h"
#include "AheadOfLayout.h"
#include "AdminCryptoBlock.h"
#include "ConnectionEvent.h"
#include "EmbeddedFiles.h"
#include "Engine.h"
#include "EventPayloads.h"
#include "MessageBoxes.h"
#include "ModalWatch.h"
#include "PageContent.h"
#include "PageLayout.h"
#include "PageResource.h"
#include "PageShape.h"
#include "PageText.h"
#include "PageWindow.h"
#include "TextMeter.h"
#include "SignalWatcher.h"
#include "StrictUtf8.h"
#include "ToolkitCalls.h"
#include "Translation.h"

using admin::fromScript;
using admin::toScript;

namespace {

constexpr const char* kPageName = "ServerAdmin.xrc";

ServerAdminController* activeSession = nullptr;

// Calls that end on a limit this often within this time close the page,
// counting those that began with the page's budget over its life all but
// whole (the window had been left free before them): calls that follow one
// another at once spend that budget, which closes the page in their case.
constexpr size_t kLimitsToClose = 3;
constexpr std::chrono::seconds kLimitsWithin{120};
constexpr std::chrono::seconds kRestedWithin{1};
// Answers that may wait while the page waits for the user.
constexpr size_t kMaxHeldAnswers = 1000;
// Labels shown cut that the log names.
constexpr size_t kCutLabelsSaid = 5;

// The first of `texts` a log line names, and how many more there are.
wxString firstNamed(const std::vector<std::string>& texts) {
    wxString said;
    for (size_t i = 0; i < texts.size() && i < kCutLabelsSaid; ++i)
        said += (said.empty() ? "" : "; ") + wxString::FromUTF8(texts[i]);
    if (texts.size() > kCutLabelsSaid) said += wxString::Format(" (and %zu more)", texts.size() - kCutLabelsSaid);
    return said;
}

// While a call of the page runs, how often the toolkit's queue is looked at
// for the user's close of the page's window.
constexpr std::chrono::milliseconds kCloseLookEvery{100};
// After a call of the page, the longest the window may take its input
// before the page runs again.
constexpr std::chrono::milliseconds kTakingInput{250};

// While the page's window runs, tells its engine when the main thread works
// and when it waits for events: what the window does for the page between
// its calls (laying out and drawing what a call changed, which for a large
// text goes on long after the call returned) counts against the page's
// budget over its life. Every loop of the main thread polls through here,
// those of the page's own prompts included.
// The budget is looked at each time the main thread comes back to wait, so
// a page whose window's work alone spends it (with no call of its script to
// end) is closed all the same: `overrun` is told once, and what it sets going
// runs in the loop's next round, ahead of the layout that spent the budget.
class HostBusyWatch {
public:
    HostBusyWatch(script::Engine& engine, std::function<void()> overrun) {
        previous = g_main_context_get_poll_func(nullptr);
        if (!previous) previous = g_poll;
        watched = &engine;
        onOverrun = std::move(overrun);
        g_main_context_set_poll_func(nullptr, &HostBusyWatch::poll);
        engine.setHostBusy(true);
    }
    ~HostBusyWatch() {
        g_main_context_set_poll_func(nullptr, previous);
        watched->setHostBusy(false);
        watched = nullptr;
        onOverrun = nullptr;
    }
    HostBusyWatch(const HostBusyWatch&) = delete;
    HostBusyWatch& operator=(const HostBusyWatch&) = delete;

private:
    static gint poll(GPollFD* fds, guint count, gint timeout) {
        script::Engine* engine = wxIsMainThread() ? watched : nullptr;
        if (engine && onOverrun && engine->limits().maxBusyAhead.count() > 0 &&
            engine->busyLeft() <= std::chrono::steady_clock::duration::zero()) {
            const std::function<void()> tell = std::move(onOverrun);
            onOverrun = nullptr;
            tell();
            // What it set going runs in the loop's next round, not after
            // whatever this wait would have waited for.
            timeout = 0;
        }
        if (engine) engine->setHostBusy(false);
        const gint ready = previous(fds, count, timeout);
        if (engine) engine->setHostBusy(true);
        return ready;
    }

    static inline GPollFunc previous = nullptr;
    static inline script::Engine* watched = nullptr;
    static inline std::function<void()> onOverrun;
};

// Whether the toolkit holds, not yet handled, the user's request to close
// `window`: Escape pressed on it, or its close button. Read from the
// toolkit's queue (after it has read what the window system sent), which
// gets every event back in its order.
bool closeRequestQueued(const wxWindow& window) {
    using Display = void* (*)();
    using Take = void* (*)(void*);
    using Put = void (*)(const void*);
    using Type = int (*)(const void*);
    using WindowOf = void* (*)(const void*);
    using KeyValue = int (*)(const void*, unsigned*);
    static const auto display = toolkitFunction<Display>("gdk_display_get_default");
    static const auto take = toolkitFunction<Take>("gdk_display_get_event");
    static const auto put = toolkitFunction<Put>("gdk_event_put");
    static const auto release = toolkitFunction<Put>("gdk_event_free");
    static const auto type = toolkitFunction<Type>("gdk_event_get_event_type");
    static const auto windowOf = toolkitFunction<WindowOf>("gdk_event_get_window");
    static const auto keyValue = toolkitFunction<KeyValue>("gdk_event_get_keyval");
    constexpr int kDelete = 0, kKeyPress = 8;  // GDK_DELETE, GDK_KEY_PRESS
    constexpr unsigned kEscape = 0xff1b;
    void* own = toolkitWindowOf(window.GetHandle());
    if (!display || !take || !put || !release || !type || !windowOf || !keyValue || !own || !display()) return false;
    std::vector<void*> held;
    while (void* event = take(display())) held.push_back(event);
    bool asked = false;
    for (void* event : held) {
        unsigned key = 0;
        if (windowOf(event) == own && (type(event) == kDelete || (type(event) == kKeyPress && keyValue(event, &key) &&
                                                                   key == kEscape)))
            asked = true;
    }
    for (void* event : held) {
        put(event);
        release(event);
    }
    return asked;
}

// Marks the session whose dialog runs, for as long as it runs.
class ActiveSession {
public:
    explicit ActiveSession(ServerAdminController* s) : previous(activeSession) { activeSession = s; }
    ~ActiveSession() { activeSession = previous; }

private:
    ServerAdminController* previous;
};

}  // namespace

ServerAdminController* ServerAdminController::active() { return activeSession; }

std::chrono::milliseconds ServerAdminController::buildBudget = script::Engine::Limits{}.maxCallTime;

class ServerAdminController::PageWorkLog : public wxLog {
public:
    explicit PageWorkLog(ServerAdminController& session) : session(session), previous(wxLog::SetActiveTarget(this)) {}
    ~PageWorkLog() override { wxLog::SetActiveTarget(previous); }
    PageWorkLog(const PageWorkLog&) = delete;
    PageWorkLog& operator=(const PageWorkLog&) = delete;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override {
        if (!previous) return;
        // Other threads' records reach the main thread's flush in passing.
        if (session.writingPageRecord || session.waitingForUser > 0 || info.threadId != wxThread::GetMainId()) {
            previous->LogRecord(level, message, info);
            return;
        }
        switch (session.holdings.logRecord(message.length())) {
            case admin::PageHoldings::LogRoom::Write:
                previous->LogRecord(level, message, info);
                return;
            case admin::PageHoldings::LogRoom::FirstLeftOut:
                previous->LogRecord(wxLOG_Warning, session.leftOutOfLog(), info);
                return;
            case admin::PageHoldings::LogRoom::LeftOut:
                return;
        }
    }

private:
    ServerAdminController& session;
    wxLog* previous;
};

void ServerAdminController::asPageWork(const std::function<void()>& call) {
    const bool outermost = !workLog;
    if (outermost) workLog = std::make_unique<PageWorkLog>(*this);
    struct End {
        ServerAdminController& session;
        bool outermost;
        ~End() {
            if (outermost) session.workLog.reset();
        }
    } end{*this, outermost};
    call();
}

ServerAdminController::ServerAdminController(wxWindow* parentWindow, const StartServerAdminPayload& payload,
                                             bool secureLink)
    : parentWindow(parentWindow),
      secureLink(secureLink),
      serverName(payload.serverName),
      serverConnection(payload.connectionId),
      signalsAtStart(sigterm::count()) {
    // From the start: the link may drop while the user types the password.
    busBindings.bind(EventId::ConnectionChanged, &ServerAdminController::handleConnectionChanged, this);
    if (openPage(payload)) run(payload.serverName);
}

void ServerAdminController::logLeftOut(const admin::PageContentReading& content) {
    wxString said;
    for (const std::string& what : content.leftOut) said += (said.empty() ? "" : "; ") + wxString::FromUTF8(what);
    if (content.leftOutCount > content.leftOut.size())
        said += wxString::Format(" (and %zu more)", content.leftOutCount - content.leftOut.size());
    wxLogMessage("The administration page of %s had %zu values the layout loader would have complained of, left out of "
                 "it: %s",
                 serverName, content.leftOutCount, said);
}

void ServerAdminController::refusePage(const wxString& name, const std::string& why) {
    wxLogError("The administration page of %s was refused: %s", name, wxString::FromUTF8(why));
    bus::post<EventId::DisplaySingleMessageBox>(
        MessageBoxEvent(wxString::Format(translate("ADMIN_PAGE_REFUSED"), name), MessageBoxEvent::kError));
}

// Steps up to the loaded page; false ends the session.
bool ServerAdminController::openPage(const StartServerAdminPayload& payload) {
    // Far larger than any page: not worth a password.
    if (const std::string why = admin::pageSizeRefusal(payload.data.size()); !why.empty()) {
        refusePage(payload.serverName, why);
        return false;
    }
    const std::optional<wxString> typed =
        askForPassword(parentWindow, translate("ENTER_ADMIN_PASSWORD"), translate("ENTER_PASSWORD_TITLE"));
    if (!typed || serverGone) return false;
    adminPassword = *typed;

    // The page holds "xml" (its declaration) when the password was right. A
    // password that cannot be a key counts as a wrong one.
    const std::optional<std::vector<uint8_t>> plain = admin::decryptWithPassword(adminPassword, payload.data);
    static const char kProof[] = "xml";
    if (!plain || std::search(plain->begin(), plain->end(), kProof, kProof + 3) == plain->end()) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("NIMBREL_PASSWORD_INCORRECT"), MessageBoxEvent::kError));
        return false;
    }
    connectionId = static_cast<int32_t>(payload.connectionId);

    // Before any reader that recurses once per level sees it.
    const std::string_view bytes(reinterpret_cast<const char*>(plain->data()), plain->size());
    if (const std::string why = admin::pageRefusal(bytes); !why.empty()) {
        refusePage(payload.serverName, why);
        return false;
    }
    // Strict UTF-8 only. The password was right (the page deciphered to
    // its declaration), so the user is told what was wrong with the page,
    // not asked for the password again.
    if (!isValidUtf8(bytes)) {
        wxLogError("The administration page of %s was refused: its text is not valid UTF-8", payload.serverName);
        bus::post<EventId::DisplaySingleMessageBox>(MessageBoxEvent(
            wxString::Format(translate("ADMIN_PAGE_NOT_UTF8"), payload.serverName), MessageBoxEvent::kError));
        return false;
    }
    wxString text = textFromStrictUtf8(bytes);
    text = admin::translatePage(admin::PageLanguage(getEmbeddedFile("ServerAdmin_language.txt"), currentLanguage()),
                                text);
    text = admin::patchPageScript(text);

    const wxScopedCharBuffer utf8 = text.utf8_str();
    // The translation and the patches lengthen texts (a patched line more
    // than doubles): what the loader reads is held to the bounds as well.
    if (const std::string why = admin::pageRefusal(std::string_view(utf8.data(), utf8.length())); !why.empty()) {
        refusePage(payload.serverName, why + " once translated and patched");
        return false;
    }
    // Read once, as the loader reads a page, and that very reading is what
    // the loader builds from: plain controls and their layout only, nothing
    // that names a file or a URL, no more than the window lays out in time,
    // and no value the loader would complain of. (The reader's own complaint
    // about a page it refuses reaches the log.)
    auto document = std::make_unique<wxXmlDocument>();
    wxMemoryInputStream reading(utf8.data(), utf8.length());
    if (!document->Load(reading, "UTF-8")) {
        wxLogError("serverAdmin failed to load, did you enter the correct password?");
        return false;
    }
    const admin::PageContentReading content = admin::readPageContent(*document);
    if (!content.refusal.empty()) {
        refusePage(payload.serverName, content.refusal);
        return false;
    }
    if (content.leftOutCount) logLeftOut(content);
    resource = std::make_unique<admin::PageResource>();
    measureLabels();
    bool loaded = false;
    // The page is timed as it is built, as a call of its script is: the
    // bounds keep every page within them far below the budget, and the
    // budget holds whatever the toolkit does with one that is not, but for
    // the one object it is building. A SIGTERM ends the build as it does a
    // call.
    const auto started = std::chrono::steady_clock::now();
    const std::string complaint = resource->buildQuietly(
        [&] {
            loaded = resource->LoadDocument(document.release(), kPageName) &&
                     resource->GetResourceNode("mainDialog") &&
                     resource->LoadDialog(&dialog, parentWindow, "mainDialog");
        },
        [&] {
            if (sigterm::count() != signalsAtStart) return std::string("the client is shutting down");
            if (std::chrono::steady_clock::now() - started < buildBudget) return std::string();
            return "its layout had not been built after " + std::to_string(buildBudget.count()) +
                   " ms, as long as a call of its script may keep the window busy";
        });
    if (!resource->stopped().empty()) {
        if (sigterm::count() != signalsAtStart) {
            wxLogMessage("The administration page of %s was not built: the client is shutting down", serverName);
            return false;
        }
        closing = true;
        wxLogError("The administration page of %s was refused: %s", serverName, wxString::FromUTF8(resource->stopped()));
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(wxString::Format(translate("ADMIN_PAGE_TOO_BUSY"), serverName), MessageBoxEvent::kError));
        return false;
    }
    if (!complaint.empty()) {
        refusePage(payload.serverName, complaint);
        return false;
    }
    if (!loaded) {
        wxLogError("No serverAdminDialog found in admin script!");
        return false;
    }
    admin::giveControlsTheirRoom(dialog);
    holdLayoutTexts();
    return scriptDialogSetup();
}

// Escape closes the page as its close box does. The toolkit would turn it
// into a click on the page's cancel button, which the page's script handles
// (a page may ignore it, or run again), and a page without such a button
// would not close at all. It is taken as the window system hands it to the
// page's window, before any control of the page sees it: a control may keep
// its keys to itself or block what it sends from reaching the dialog, and a
// page may have no control that takes keys at all, when the toolkit hands
// them to no window of its own.
class ServerAdminController::EscapeCloses {
public:
    explicit EscapeCloses(ServerAdminController& session) : session(session) {
        using Type = size_t (*)();
        using Lookup = unsigned (*)(const char*, size_t);
        using AddHook = unsigned long (*)(unsigned, unsigned, Hook, void*, void*);
        const auto widgetType = toolkitFunction<Type>("gtk_widget_get_type");
        const auto lookup = toolkitFunction<Lookup>("g_signal_lookup");
        const auto add = toolkitFunction<AddHook>("g_signal_add_emission_hook");
        if (!widgetType || !lookup || !add || !session.dialog.GetHandle()) return;
        signal = lookup("key-press-event", widgetType());
        if (signal) hook = add(signal, 0, &EscapeCloses::keyPressed, this, nullptr);
    }
    ~EscapeCloses() {
        using RemoveHook = void (*)(unsigned, unsigned long);
        if (const auto remove = toolkitFunction<RemoveHook>("g_signal_remove_emission_hook"); remove && hook)
            remove(signal, hook);
    }
    EscapeCloses(const EscapeCloses&) = delete;
    EscapeCloses& operator=(const EscapeCloses&) = delete;

private:
    // A value of the toolkit's object system: its type and two words.
    struct Value {
        size_t type;
        uint64_t data[2];
    };
    using Hook = int (*)(void* hint, unsigned count, const Value* values, void* data);

    // Each key press reaches the window first, then the controls it is
    // passed on to: only the window's is taken.
    static int keyPressed(void*, unsigned count, const Value* values, void* data) {
        using Object = void* (*)(const Value*);
        using KeyValue = int (*)(const void*, unsigned*);
        static const auto object = toolkitFunction<Object>("g_value_get_object");
        static const auto boxed = toolkitFunction<Object>("g_value_get_boxed");
        static const auto keyValue = toolkitFunction<KeyValue>("gdk_event_get_keyval");
        auto* self = static_cast<EscapeCloses*>(data);
        constexpr unsigned kEscape = 0xff1b;
        unsigned key = 0;
        if (count >= 2 && object && boxed && keyValue && object(&values[0]) == self->session.dialog.GetHandle() &&
            keyValue(boxed(&values[1]), &key) && key == kEscape)
            self->session.dialog.Close();
        return 1;  // the hook stays
    }

    ServerAdminController& session;
    unsigned signal = 0;
    unsigned long hook = 0;
};

void ServerAdminController::run(const wxString& serverName) {
    // Its server gone, or the page closed by its own script as it was set up.
    if (serverGone || closing) return;
    if (!secureLink)
        wxLogWarning("The administration page of %s and its commands travel without TLS: only the administrator "
                     "password's cipher protects them",
                     serverName);
    busBindings.bind(EventId::RemoteExecResponseReceived, &ServerAdminController::handleRemoteExecResponse, this);
    bindControlHandlers(resource->GetResourceNode("mainDialog"));
    // Closing, by the window's close box or by the script, ends the modal
    // run even when a cancel button of the page is bound to the script.
    dialog.Bind(wxEVT_CLOSE_WINDOW, &ServerAdminController::handleClose, this);
    dialog.SetTitle(admin::pageTitle(translate("NIMBREL_CONFIG_FOR"), serverName));
    fitPage();
    dialog.Layout();
    fitFields();
    cutCostlyLabels();
    logFittedTexts();

    ActiveSession live(this);
    dialog.Centre(wxBOTH);
    dialog.Show();
    if (dialog.IsIconized()) dialog.Iconize(false);
    dialog.Raise();
    // The first thing the modal run's loop handles.
    dialog.CallAfter([this] { pageLoop = wxEventLoopBase::GetActive(); });
    answersWhenBack.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { runHeldAnswers(); });
    {
        // The close comes ahead of the window's layout: posted after it, it
        // would wait for all of it, which is what spent the budget.
        HostBusyWatch busy(*scriptEngine, [this] {
            closeAhead = std::make_unique<aheadoflayout::Once>([this] {
                closeBusyPage("the window was kept busy " +
                              std::to_string(scriptEngine->limits().maxBusyAhead.count()) +
                              " ms longer than it was left free, by the page's calls and what they changed");
            });
        });
        EscapeCloses escape(*this);
        dialog.ShowModal();
    }
    pageLoop = nullptr;
    closeAhead.reset();
    endWhenBack.Stop();
    answersWhenBack.Stop();
    heldAnswers.clear();
}

void ServerAdminController::fitPage() {
    // The title bar shows the title in a bold face, beside the window's
    // icon and buttons.
    const wxFont bold = dialog.GetFont().Bold();
    int titleWidth = 0;
    dialog.GetTextExtent(dialog.GetTitle(), &titleWidth, nullptr, nullptr, nullptr, &bold);
    const wxSize laidOut = dialog.GetClientSize();
    const wxSize content =
        dialog.GetSizer() ? dialog.GetSizer()->GetMinSize() : dialog.WindowToClientSize(dialog.GetBestSize());
    int screen = wxDisplay::GetFromWindow(parentWindow ? parentWindow : &dialog);
    if (screen == wxNOT_FOUND) screen = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(screen)).GetClientArea();
    const wxSize frame = dialog.GetSize() - laidOut;
    const int titleBar = titleWidth + dialog.FromDIP(120);
    const admin::Extent workArea{area.width - frame.x, area.height - frame.y};
    // Nor may the user make it smaller than that.
    const admin::Extent least = admin::pageWindowSize({}, {content.x, content.y}, titleBar, workArea);
    const admin::Extent size = admin::pageWindowSize({laidOut.x, laidOut.y}, {content.x, content.y}, titleBar, workArea);
    dialog.SetMinClientSize(wxSize(least.width, least.height));
    dialog.SetClientSize(size.width, size.height);
}

namespace {

std::string shownName(const wxString& cls, const wxString& name) {
    return "its " + std::string(cls.utf8_str()) +
           (name.empty() || name.StartsWith("wx") ? std::string() : " \"" + std::string(name.utf8_str()) + "\"");
}

std::string ms(std::chrono::nanoseconds t) {
    return wxString::Format("%.1f ms", std::chrono::duration<double, std::milli>(t).count()).ToStdString();
}

}  // namespace

void ServerAdminController::measureLabels() {
    using Screen = void* (*)();
    using Resolution = double (*)(void*);
    static const auto screen = toolkitFunction<Screen>("gdk_screen_get_default");
    static const auto resolution = toolkitFunction<Resolution>("gdk_screen_get_resolution");
    meter = std::make_unique<admin::TextMeter>(screen && resolution && screen() ? resolution(screen()) : 96);
    using Shares = admin::TextShares;
    resource->setLabelFit([this](const wxString& cls, const wxString& name, const wxString& text, const wxFont& font) {
        admin::PageResource::LabelShown shown;
        // What is left of the page's labels' share, and a little for each
        // label past it, so that each shows its start.
        const auto left = std::max(Shares::kPageLabels - labelsCost, Shares::kText / 10);
        const admin::FittedLabel f = admin::fitLabel(*meter, text, std::string(font.GetNativeFontInfoDesc().utf8_str()),
                                                     cls == "wxStaticText", std::min(Shares::kText, left));
        labelsCost += f.cost;
        if (!f.oneLineAParagraph && !f.cut) return shown;
        shown.oneLineAParagraph = f.oneLineAParagraph;
        if (f.cut) shown.characters = f.characters;
        fitted.push_back(shownName(cls, name) + ": " + ms(f.whole) +
                         (f.oneLineAParagraph ? ", shown a line a paragraph" : "") +
                         (f.cut ? ", cut to " + std::to_string(f.characters) + " characters" : std::string()));
        return shown;
    });
}

void ServerAdminController::setFieldText(wxTextCtrl& field, const wxString& text, bool handed) {
    const int asked = resource ? resource->askedWrap(&field) : -1;
    if (!meter || asked < 0) {
        handed ? field.SetValue(text) : field.ChangeValue(text);
        return;
    }
    // What is left of the page's fields' share, and a little for each field
    // past it, so that each shows its start.
    using Shares = admin::TextShares;
    std::chrono::nanoseconds others{0};
    for (const auto& [control, cost] : fieldCosts)
        if (control != &field) others += cost;
    const auto left = std::max(Shares::kPageFields - others, Shares::kText / 10);
    const admin::FittedField f = admin::fitFieldText(*meter, text, admin::fieldLayoutWay(field, asked), Shares::kText,
                                                     left);
    fieldCosts[&field] = f.cost;
    // Not wrapped before the text comes, wrapped only once it is there: the
    // field never lays out a text at a wrap it may not have.
    const int wrap = f.unwrapped ? 0 : asked;
    if (!wrap) admin::setFieldWrap(field, 0);
    if (handed)
        field.SetValue(f.text);
    else if (f.linesCut)
        field.ChangeValue(f.text);
    if (wrap) admin::setFieldWrap(field, wrap);
    if (!f.unwrapped && !f.linesCut) return;
    const std::string said = shownName("wxTextCtrl", field.GetName()) + ": a line of " + ms(f.costliestLine) +
                             (f.unwrapped ? ", shown not wrapped" : "") +
                             (f.linesCut ? ", " + std::to_string(f.linesCut) + " lines cut" : std::string());
    if (!handed) {
        fitted.push_back(said);
        return;
    }
    wxLogMessage("The administration page of %s shows a text otherwise than its script handed it: laid out as its "
                 "control lays it out it would cost more than a text may: %s",
                 serverName, wxString::FromUTF8(said));
}

void ServerAdminController::fitFields() {
    // In the page's order, as the log names them.
    for (wxWindow* w : admin::windowsBelow(dialog)) {
        auto* field = dynamic_cast<wxTextCtrl*>(w);
        if (field && field->IsMultiLine()) setFieldText(*field, field->GetValue(), false);
    }
}

void ServerAdminController::logFittedTexts() {
    if (fitted.empty()) return;
    const wxString said = firstNamed(fitted);
    wxLogMessage("The administration page of %s shows %zu texts otherwise than it asks: laid out as its controls lay "
                 "them out they would cost more than a text may: %s",
                 serverName, fitted.size(), said);
    fitted.clear();
}

void ServerAdminController::cutCostlyLabels() {
    // Each control where the toolkit will lay it out, as it is shown.
    dialog.Layout();
    const std::vector<std::string> cut = admin::cutLabelsPastTheirLines(dialog, holdings);
    if (cut.empty()) return;
    const wxString said = firstNamed(cut);
    wxLogMessage("The administration page of %s shows %zu labels cut to a line a paragraph: wrapped at their width they "
                 "would make more lines than a text or a page may have: %s",
                 serverName, cut.size(), said);
}

void ServerAdminController::endPage() {
    closing = true;
    if (!dialog.IsModal()) {
        dialog.Hide();
        return;
    }
    const bool fromPageLoop = !pageLoop || wxEventLoopBase::GetActive() == pageLoop;
    dialog.EndModal(wxID_CANCEL);
    if (fromPageLoop) return;
    // The toolkit ends a modal run only from the run's own loop. Asked from
    // a loop inside it (a prompt of the page's script, waiting), the run ends
    // once that loop has returned to the page's.
    endWhenBack.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (!pageLoop || wxEventLoopBase::GetActive() != pageLoop) return;
        endWhenBack.Stop();
        pageLoop->Exit();
    });
    endWhenBack.Start(20);
}

void ServerAdminController::handleConnectionChanged(wxThreadEvent& event) {
    event.Skip();
    const auto c = bus::payloadIf<ConnectionEvent>(event);
    if (!c || c->connectionId != serverConnection || c->state != ConnectionEvent::kClosed || serverGone) return;
    serverGone = true;
    wxLogWarning("The administration page of %s closes: the connection to the server closed", serverName);
    if (dialog.IsModal()) endPage();
}

void ServerAdminController::handleClose(wxCloseEvent&) { endPage(); }

bool ServerAdminController::userClosesPage() {
    if (closeAsked) return true;
    if (!dialog.IsShown()) return false;
    // Looked at a few times a second: the calls read their clock far more
    // often than that.
    const auto now = std::chrono::steady_clock::now();
    if (now - closeLookedAt < kCloseLookEvery) return false;
    closeLookedAt = now;
    closeAsked = closeRequestQueued(dialog);
    return closeAsked;
}

void ServerAdminController::countLimit(const std::string& why) {
    const auto now = std::chrono::steady_clock::now();
    limitsReached.push_back(now);
    while (now - limitsReached.front() > kLimitsWithin) limitsReached.pop_front();
    if (limitsReached.size() < kLimitsToClose) return;
    closeBusyPage("its calls ran into their limits " + std::to_string(limitsReached.size()) + " times within " +
                  std::to_string(kLimitsWithin.count()) + " s; the last: " + why);
}

void ServerAdminController::dismissPage(const char* function) {
    if (!dismissed) {
        dismissed = true;
        wxLogMessage("The administration page of %s closes: its question was dismissed (%s)", serverName, function);
        endPage();
    }
    throw script::HostLimit(std::string(function) + ": dismissed, the page closes");
}

void ServerAdminController::closeBusyPage(const std::string& why) {
    if (closing) return;
    closing = true;
    wxLogError("The administration page of %s closes: its script kept the window busy for too long (%s)", serverName,
               wxString::FromUTF8(why));
    bus::post<EventId::DisplaySingleMessageBox>(
        MessageBoxEvent(wxString::Format(translate("ADMIN_PAGE_TOO_BUSY"), serverName), MessageBoxEvent::kError));
    if (dialog.IsModal()) endPage();
}

ServerAdminController::~ServerAdminController() {
    busBindings.unbindAll();
    scriptEngine.reset();
    // `dialog` goes with the members. Nothing else destroys it, so a script
    // that closes the dialog from a callback nested inside another call
    // leaves the outer call its windows until it returns.
}

Result<void, std::string> ServerAdminController::callScript(const std::string& name, std::vector<script::Value> args) {
    if (closing) return {};
    const bool rested =
        callDepth == 0 && scriptEngine->busyLeft() >= scriptEngine->limits().maxBusyAhead - kRestedWithin;
    ++callDepth;
    std::optional<script::Engine::Outcome> outcome;
    asPageWork([&] { outcome.emplace(scriptEngine->callByName(name, std::move(args))); });
    const script::Engine::Outcome& ran = *outcome;
    --callDepth;
    if (ran) return {};
    // Dismissed or closed by the user: the page closes, as the log says
    // already or the window's close will.
    if (dismissed || closeAsked) return {};
    // The page's text may be as long as a script's string.
    const std::string why = toScript(admin::logExcerpt(fromScript(ran.error().what())));
    if (scriptEngine->busyBudgetSpent())
        closeBusyPage(why);
    else if (rested && ran.error().kind() == script::ScriptError::Kind::Limit)
        countLimit(why);
    return Failure(why);
}

Result<void, std::string> ServerAdminController::runCallback(const std::string& name, std::vector<script::Value> args) {
    Result<void, std::string> called = callScript(name, std::move(args));
    // The events of the page's server (and of the window) are handled one
    // after the other while any are queued, before the window's own: a
    // server that answers each command at once would keep the page's runs
    // following each other with no key or close in between. The window takes
    // them here; its layout and drawing of what the call changed wait for
    // the loop, where the control channel's requests and the page's close
    // come ahead of them (a yield would run all of it first, however long,
    // whatever the user or the channel asked meanwhile).
    if (!closing && !takingInput) {
        takingInput = true;
        aheadoflayout::takeInput(kTakingInput);
        takingInput = false;
    }
    return called;
}

void ServerAdminController::bindControlHandlers(const wxXmlNode* root) {
    // One handler a kind of event, which looks the control up: every event
    // that reaches the dialog walks its table of handlers, and a page of a
    // thousand controls bound one by one made each of them walk a thousand.
    if (!controlsDispatched) {
        controlsDispatched = true;
        const auto dispatch = [this](const wxEventTypeTag<wxCommandEvent>& type,
                                     void (ServerAdminController::*handler)(wxCommandEvent&)) {
            dialog.Bind(type, [this, type = wxEventType(type), handler](wxCommandEvent& event) {
                if (boundControls.count({type, event.GetId()}))
                    (this->*handler)(event);
                else
                    event.Skip();
            });
        };
        dispatch(wxEVT_CHOICE, &ServerAdminController::handleChoiceSelected);
        dispatch(wxEVT_BUTTON, &ServerAdminController::handleButtonClicked);
        dispatch(wxEVT_CHECKBOX, &ServerAdminController::handleCheckBoxClicked);
        dispatch(wxEVT_RADIOBUTTON, &ServerAdminController::handleRadioButtonClicked);
    }
    // Depth first in document order, without recursion: however deep the
    // tree, the walk takes no stack.
    for (const wxXmlNode* node = root; node;) {
        if (node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == "object" && node->HasAttribute("class") &&
            node->HasAttribute("name")) {
            const wxString cls = node->GetAttribute("class");
            const int id = wxXmlResource::GetXRCID(node->GetAttribute("name"));
            if (cls == "wxChoice")
                boundControls.insert({wxEVT_CHOICE, id});
            else if (cls == "wxButton")
                boundControls.insert({wxEVT_BUTTON, id});
            else if (cls == "wxCheckBox")
                boundControls.insert({wxEVT_CHECKBOX, id});
            else if (cls == "wxRadioButton")
                boundControls.insert({wxEVT_RADIOBUTTON, id});
        }
        if (node->GetChildren()) {
            node = node->GetChildren();
            continue;
        }
        while (node != root && !node->GetNext()) node = node->GetParent();
        node = node == root ? nullptr : node->GetNext();
    }
}

namespace {

wxString senderName(const wxCommandEvent& event) {
    const auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    return window ? window->GetName() : wxString();
}

}  // namespace

void ServerAdminController::handleButtonClicked(wxCommandEvent& event) {
    holdings.userActed();
    const wxString name = senderName(event);
    if (const auto called = runCallback("buttonClicked", {script::Value::string(toScript(name))}); !called)
        wxLogError("buttonClicked (%s) script failed, %s", name, called.error());
}

void ServerAdminController::handleRadioButtonClicked(wxCommandEvent& event) {
    holdings.userActed();
    const wxString name = senderName(event);
    if (const auto called = runCallback("radioButtonClicked", {script::Value::string(toScript(name))}); !called)
        wxLogError("radioButtonClicked(%s) script failed, %s", name, called.error());
}

void ServerAdminController::handleCheckBoxClicked(wxCommandEvent& event) {
    holdings.userActed();
    const wxString name = senderName(event);
    const bool checked = event.GetInt() != 0;
    if (const auto called =
            runCallback("checkClicked", {script::Value::string(toScript(name)), script::Value::boolean(checked)});
        !called)
        wxLogError("checkClicked(%s, %d) script failed, %s", name, checked ? 1 : 0, called.error());
}

void ServerAdminController::handleChoiceSelected(wxCommandEvent& event) {
    holdings.userActed();
    const wxString name = senderName(event);
    const wxString item = event.GetString();
    if (const auto called = runCallback("choiceSelected",
                                        {script::Value::string(toScript(name)), script::Value::string(toScript(item))});
        !called)
        wxLogError("choiceSelected(%s, %s) script failed, %s", name, item, called.error());
}

void ServerAdminController::handleRemoteExecResponse(wxThreadEvent& event) {
    const auto response = bus::payloadIf<RemoteExecResponse>(event);
    if (!response) return;
    // Only the page's own server answers it; another connection's answer,
    // even one that deciphers under this password, is not the page's.
    if (response->connectionId != static_cast<uint32_t>(connectionId)) {
        wxLogWarning("An administration answer from connection %u was dropped: the open page belongs to connection %d",
                     response->connectionId, connectionId);
        return;
    }
    const std::optional<std::vector<uint8_t>> plain = admin::decryptWithPassword(adminPassword, response->data);
    if (!plain) {
        wxLogWarning("An administration answer of %d bytes was dropped: the session's password cannot be used as a key",
                     response->size());
        return;
    }
    const std::optional<admin::AdminCryptoBlock> block = admin::AdminCryptoBlock::decode(plain->data(), plain->size());
    if (!block) {
        // Deciphered under another password, an answer reads as lengths that
        // do not fit as well; which of the two it was cannot be told.
        wxLogWarning("An administration answer of %d bytes was dropped: %s (a damaged answer, or one enciphered "
                     "under another password)",
                     response->size(), admin::AdminCryptoBlock::whyNotABlock(plain->data(), plain->size()));
        return;
    }
    const std::string callback = admin::validUtf8OrEmpty(block->second);
    if (callback.empty()) return;
    if (!script::Engine::isPlainName(callback)) {
        wxLogError("handleRemoteExecResponse refused an answer: its callback is not a function name");
        return;
    }
    std::string result = admin::answerForScript(block->first);
    std::string extra = admin::answerForScript(block->third);
    // The control channel's requests queued meanwhile are answered before
    // the page runs again: a page's calls may follow one another at once,
    // each as long as a call may be, and the channel would wait for them all.
    if (pageWaitsForUser() || !heldAnswers.empty() || bus::promptsWaiting() > 0) {
        if (heldAnswers.size() >= kMaxHeldAnswers) {
            wxLogWarning("An administration answer was dropped: %zu answers wait already for the page",
                         heldAnswers.size());
            return;
        }
        heldAnswers.push_back({callback, std::move(result), std::move(extra)});
        if (!answersWhenBack.IsRunning()) answersWhenBack.Start(20);
        return;
    }
    runAnswer(callback, result, extra);
}

void ServerAdminController::runAnswer(const std::string& callback, const std::string& result,
                                      const std::string& extra) {
    std::vector<script::Value> args{script::Value::string(result)};
    if (!extra.empty()) args.push_back(script::Value::string(extra));
    if (const auto called = runCallback(callback, std::move(args)); !called)
        wxLogError("handleRemoteExecResponse script failed, %s", called.error());
}

bool ServerAdminController::pageWaitsForUser() {
    return waitingForUser > 0 || modalWatch().modalRunningOver(dialog);
}

void ServerAdminController::runHeldAnswers() {
    if (closing) {
        heldAnswers.clear();
        answersWhenBack.Stop();
        return;
    }
    // Still waiting for the user, or inside a call of the page or the
    // window's input after one (answers then run as they come, not here).
    while (!heldAnswers.empty() && !closing && callDepth == 0 && !takingInput && bus::promptsWaiting() == 0 &&
           !pageWaitsForUser()) {
        const HeldAnswer next = std::move(heldAnswers.front());
        heldAnswers.pop_front();
        runAnswer(next.callback, next.result, next.extra);
    }
    if (heldAnswers.empty() || closing) answersWhenBack.Stop();
}
