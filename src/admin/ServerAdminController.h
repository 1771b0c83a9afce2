#pragma once
// One server administration session: a server sent its page (an XRC layout
// with a script, enciphered with the administrator password); the user gives
// the password, the page is deciphered, translated, loaded and shown as a
// modal dialog, and its script drives the dialog and talks to the server
// through enciphered commands until the dialog closes.
//
// Everything runs on the main thread, inside the handler of the page's event
// and the dialog's modal loop. The session lives on that handler's stack;
// its teardown undoes exactly what was done.
//
// What a page's script may do is bounded: it loads no file or module, its
// file functions reach only paths the user picked in this session, the
// callback an answer names is looked up as a function name and never
// evaluated, answers count only from the page's own connection, and every
// call into the script has step, time and memory budgets it cannot escape,
// and the calls together a budget over the page's life, which the window's
// work on what the calls changed spends as well. What the script hands the
// window's controls is bounded (admin::HandedBounds). A page whose calls
// keep running into their limits is closed. The user is never held by the
// page's own windows: dismissing one of its questions or prompts (Escape,
// the close button) closes the page, answers wait while one is open, and
// the page opens only so many windows before the user acts on it again.

#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "EventBus.h"
#include "PageFiles.h"
#include "PageWindow.h"
#include "Result.h"

class StartServerAdminPayload;
class wxXmlNode;
class wxThreadEvent;
class wxCommandEvent;
class wxCloseEvent;
class wxKeyEvent;
class wxTextCtrl;
class wxEventLoopBase;

namespace admin {
class PageResource;
class TextMeter;
struct PageContentReading;
}  // namespace admin

namespace aheadoflayout {
class Once;
}  // namespace aheadoflayout

namespace script {
class Engine;
struct Value;
}  // namespace script

class ServerAdminController : public wxObject {
public:
    // Runs the session from the password prompt to the end of the dialog's
    // modal run. `secureLink`: the page came over TLS.
    ServerAdminController(wxWindow* parentWindow, const StartServerAdminPayload& payload, bool secureLink);
    // The teardown.
    ~ServerAdminController() override;
    ServerAdminController(const ServerAdminController&) = delete;
    ServerAdminController& operator=(const ServerAdminController&) = delete;

    // The session whose dialog runs now, if any.
    static ServerAdminController* active();
    // How long a page's layout may take to build: as long as one call of its
    // script may run (script::Engine::Limits::maxCallTime). A page still
    // being built then is refused as too busy. The window tests shorten it
    // to build a page far past it on any machine.
    static std::chrono::milliseconds buildBudget;
    script::Engine* engine() const { return scriptEngine.get(); }
    wxDialog& page() { return dialog; }

    // Creates the engine, registers the script interface and runs the page's
    // script; false (logged) when there is no script or it fails.
    bool scriptDialogSetup();
    // Binds the buttons, choices, check boxes and radio buttons below the
    // node to the script's callbacks.
    void bindControlHandlers(const wxXmlNode* node);

    void handleRemoteExecResponse(wxThreadEvent& event);
    // The page's server went away: the page closes, as the server's other
    // windows do, since nothing it sends could arrive any more.
    void handleConnectionChanged(wxThreadEvent& event);
    void handleButtonClicked(wxCommandEvent& event);
    void handleRadioButtonClicked(wxCommandEvent& event);
    void handleCheckBoxClicked(wxCommandEvent& event);
    void handleChoiceSelected(wxCommandEvent& event);

private:
    bool openPage(const StartServerAdminPayload& payload);
    void refusePage(const wxString& serverName, const std::string& why);
    // The values of the page the layout loader would have complained of,
    // left out of it, in one record.
    void logLeftOut(const admin::PageContentReading& content);
    void run(const wxString& serverName);
    void handleClose(wxCloseEvent& event);
    class EscapeCloses;
    // While a call of the page runs: whether the user has asked to close the
    // page's window (Escape on it, its close button), which the toolkit holds
    // until the call returns. The call then ends at once.
    bool userClosesPage();
    // The page's window as large as its content and its title need.
    void fitPage();
    // Labels that wrapped at the width the page's layout gives them would
    // make more lines than the page's bounds allow are shown cut, as the log
    // says (admin::cutLabelsPastTheirLines).
    void cutCostlyLabels();
    // What the page's texts cost the toolkit to lay out is measured as its
    // controls lay them out (admin::TextMeter): a label past its share is
    // shown a line a paragraph or cut as it is built, a multi-line field's
    // line past its share is shown on one line or cut, and the log names
    // each (`fitted`, once the page is shown).
    void measureLabels();
    void fitFields();
    // A multi-line field's text set, measured at the field's width with the
    // wrap its page asks, and the field given that wrap, or none, its lines
    // cut, as it may cost (`handed` by the script: the log names it at once).
    void setFieldText(wxTextCtrl& field, const wxString& text, bool handed);
    void logFittedTexts();
    // Ends the page's modal run, from wherever it is asked.
    void endPage();
    // The page's calls have kept the window busy beyond the page's budget:
    // the page closes, saying so in the log (with `why`) and to the user.
    void closeBusyPage(const std::string& why);
    // A call that began with the window left free ended on a limit (`why`):
    // the page closes when its calls keep doing so.
    void countLimit(const std::string& why);
    // The user dismissed the page's question or prompt (Escape, the close
    // button): the page closes, and the call that asked ends unanswered.
    [[noreturn]] void dismissPage(const char* function);
    // Answers of the server wait while the page waits for the user in a
    // window of its own (or any other runs over it), so that they cannot
    // stack window upon window; they run in order once the page is back.
    void runAnswer(const std::string& callback, const std::string& result, const std::string& extra);
    void runHeldAnswers();
    // A window of the page's script (a question, a prompt, a file chooser,
    // a menu) or any other modal dialog is open over the page.
    bool pageWaitsForUser();
    // Calls a callback of the page's script; a failure carries the script
    // error's text. Nothing runs once the page closes.
    Result<void, std::string> callScript(const std::string& name, std::vector<script::Value> args);
    // The same for an event of the window or an answer of the server, after
    // which the window takes the user's input (a key, a close) before
    // anything else of the page runs.
    Result<void, std::string> runCallback(const std::string& name, std::vector<script::Value> args);

    // While a call of the page's script runs: what the toolkit and the
    // client log on the main thread counts against the page's records over
    // its life, as the page's own records do (not while the page waits for
    // the user, when the client's other work runs).
    class PageWorkLog;
    std::unique_ptr<PageWorkLog> workLog;
    bool writingPageRecord = false;  // pageLog writes a record it has counted
    // Runs `call` (a call of the page's script) inside the page's work.
    void asPageWork(const std::function<void()>& call);

    // The script interface (ScriptInterface.cpp).
    void registerScriptInterface();
    void remoteExec(const std::string& command, const std::string& callback, const std::string& extra);
    void setAdminPassword(const std::string& newPassword);
    std::string pickFile(const char* function, const wxString& message, const wxString& defaultFile,
                         const wxString& wildcard, long style);
    void requirePicked(const char* function, const std::string& path) const;
    std::string fileData(const std::string& path);
    // A record of the page's for the log, as long as the page's records over
    // its life leave room (HandedBounds::kLogRecords).
    void pageLog(wxLogLevel level, const char* function, const std::string& text);
    // The one record that says the page's records are left out from now on.
    wxString leftOutOfLog() const;
    // Throws the refusal of a bound (HandedBounds) unless `why` is empty.
    static void refuseUnless(const std::string& why);
    // A call changed what `window` shows: it is measured now, inside the
    // call, whose clock and the page's budget over its life take the time
    // the toolkit spends laying the change out.
    static void laidOut(wxWindow* window);
    // Enable on a window of the page. The page's dialog itself stays
    // enabled whatever the page says (its keys and close end the page):
    // disabling it disables the windows it holds, and enabling it again
    // enables those it disabled. Whether the window's state changed.
    bool enableWindow(wxWindowBase& window, bool enable);
    // What the layout put in the page's controls, counted as what the
    // script hands them is (admin::PageHoldings).
    void holdLayoutTexts();

    std::unique_ptr<script::Engine> scriptEngine;
    wxDialog dialog;
    int32_t connectionId = 0;
    wxString adminPassword;
    // Lays the page's texts out off the main thread to measure them; the
    // page's labels' cost so far, and what was not shown as the page asked.
    std::unique_ptr<admin::TextMeter> meter;
    std::chrono::nanoseconds labelsCost{0};
    // What each multi-line field's lines cost as shown, against the page's
    // fields' share (a script may hand a field its text again and again).
    std::map<const wxTextCtrl*, std::chrono::nanoseconds> fieldCosts;
    std::vector<std::string> fitted;
    // The page's own layout loader, which holds the page while it lives.
    std::unique_ptr<admin::PageResource> resource;
    wxWindow* parentWindow = nullptr;

    bool secureLink = false;
    wxString serverName;
    uint32_t serverConnection = 0;  // of the payload, before the page is deciphered
    bool serverGone = false;
    bool closing = false;  // the page was closed: by the user, the script, its server or its budget
    wxEventLoopBase* pageLoop = nullptr;  // the modal run's loop, while it runs
    wxTimer endWhenBack;
    // The page's close for its budget, set going ahead of the window's layout.
    std::unique_ptr<aheadoflayout::Once> closeAhead;
    bool takingInput = false;  // the window takes its input after a call of the page
    bool closeAsked = false;   // the user closed the page's window while a call ran
    std::chrono::steady_clock::time_point closeLookedAt{};
    unsigned signalsAtStart = 0;  // SIGTERMs counted when the session began
    admin::PickedPaths pickedPaths;
    admin::PageHoldings holdings;
    // The windows of the dialog that disabling it disabled, while it is.
    bool dialogDisabled = false;
    std::vector<wxWindowRef> disabledWithDialog;
    int callDepth = 0;  // calls of the page's script under way, nested ones included
    int waitingForUser = 0;  // windows of the page's script open now
    bool dismissed = false;  // the user dismissed a question or prompt of the page
    std::deque<std::chrono::steady_clock::time_point> limitsReached;  // when calls last ended on a limit
    struct HeldAnswer {
        std::string callback, result, extra;
    };
    std::deque<HeldAnswer> heldAnswers;
    wxTimer answersWhenBack;
    bus::Bindings busBindings;
    // The page's controls bound to the script, by the event they send.
    std::set<std::pair<wxEventType, int>> boundControls;
    bool controlsDispatched = false;
};
