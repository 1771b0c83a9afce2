// The script interface a page's script runs against: the toolkit types it
// sees, their base-class relations, and the functions the client offers.

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "AdminCipher.h"
#include "AdminCryptoBlock.h"
#include "AdminPages.h"
#include "DesktopServices.h"
#include "Engine.h"
#include "EventPayloads.h"
#include "Globals.h"
#include "MessageBoxes.h"
#include "OrvTextEntryDialog.h"
#include "PageFiles.h"
#include "PageLayout.h"
#include "PageResource.h"
#include "PageText.h"
#include "PageWindow.h"
#include "ServerAdminController.h"
#include "SignalWatcher.h"

using script::Engine;
using script::ParamSpec;
using script::Value;

using admin::fromScript;
using admin::HandedText;
using admin::toScript;

namespace {

// A toolkit text the script owns, counted against the engine's memory.
Value ownedText(const Engine& engine, const wxString& text) {
    auto held = std::make_shared<wxString>(text);
    const size_t bytes = (held->length() + 1) * sizeof(wxChar) + 64;
    return Value::hostOwned(engine.typeId<wxString>(), std::move(held), bytes);
}

// The first window of that name: the dialog itself, then its descendants
// depth first in child order.
wxWindow* findByName(wxWindow& dialog, const std::string& name) { return dialog.FindWindow(fromScript(name)); }

template <class T>
T* findOfClass(wxWindow& dialog, const std::string& name) {
    return dynamic_cast<T*>(findByName(dialog, name));
}

// While a window of the page's script waits for the user: the calls' clocks
// stop, and the page counts it open.
class WindowWait {
public:
    WindowWait(Engine& engine, int& open) : wait(engine), open(open) { ++open; }
    ~WindowWait() { --open; }
    WindowWait(const WindowWait&) = delete;
    WindowWait& operator=(const WindowWait&) = delete;

private:
    Engine::UserWait wait;
    int& open;
};

}  // namespace

void ServerAdminController::registerScriptInterface() {
    Engine& e = *scriptEngine;

    // The toolkit's types under their own names; wxWindowBase is reached only
    // as a base.
    e.registerType<wxWindowBase>("");
    e.registerType<wxWindow>("wxWindow");
    e.registerType<wxChoice>("wxChoice");
    e.registerType<wxString>("wxString");
    e.registerType<wxBookCtrlBase>("wxBookCtrlBase");
    e.registerType<wxSimplebook>("wxSimplebook");
    e.registerType<wxTextEntry>("wxTextEntry");
    e.registerType<wxTextCtrlBase>("wxTextCtrlBase");
    e.registerType<wxTextCtrl>("wxTextCtrl");
    e.registerType<wxStaticText>("wxStaticText");
    e.registerType<wxComboBox>("wxComboBox");
    e.registerType<wxButton>("wxButton");
    e.registerType<wxControl>("wxControl");
    e.registerType<wxCheckBoxBase>("wxCheckBoxBase");
    e.registerType<wxCheckBox>("wxCheckBox");
    e.registerType<wxItemContainer>("wxItemContainer");
    e.registerType<wxItemContainerImmutable>("wxItemContainerImmutable");
    e.registerType<wxStringTokenizer>("wxStringTokenizer");
    e.registerType<wxRadioButton>("wxRadioButton");

    // The declared relations, and no others.
    e.registerBase<wxWindowBase, wxWindow>();
    e.registerBase<wxWindow, wxBookCtrlBase>();
    e.registerBase<wxBookCtrlBase, wxSimplebook>();
    e.registerBase<wxWindow, wxControl>();
    e.registerBase<wxWindow, wxChoice>();
    e.registerBase<wxControl, wxTextCtrl>();
    e.registerBase<wxTextEntry, wxComboBox>();
    e.registerBase<wxControl, wxComboBox>();
    e.registerBase<wxWindow, wxComboBox>();
    e.registerBase<wxItemContainer, wxComboBox>();
    e.registerBase<wxItemContainerImmutable, wxComboBox>();
    e.registerBase<wxItemContainer, wxChoice>();
    e.registerBase<wxItemContainerImmutable, wxChoice>();
    e.registerBase<wxWindow, wxCheckBoxBase>();
    e.registerBase<wxCheckBoxBase, wxCheckBox>();
    e.registerBase<wxTextCtrlBase, wxTextCtrl>();

    wxDialog& d = dialog;
    e.def("GetControl", [&d](const std::string& name) { return findByName(d, name); });
    e.def("SizeT", [](int v) { return static_cast<unsigned long long>(static_cast<long long>(v)); });
    e.def("wxString", [&e](const std::string& text) { return ownedText(e, fromScript(text)); });
    e.def("CheckBox", [&d](const std::string& name) { return findOfClass<wxCheckBox>(d, name); });
    e.def("ComboBox", [&d](const std::string& name) { return findOfClass<wxComboBox>(d, name); });
    e.def("RadioButton", [&d](const std::string& name) { return findOfClass<wxRadioButton>(d, name); });
    e.def("Button", [&d](const std::string& name) { return findOfClass<wxButton>(d, name); });
    e.def("Choice", [&d](const std::string& name) { return findOfClass<wxChoice>(d, name); });
    e.def("TextCtrl", [&d](const std::string& name) { return findOfClass<wxTextCtrl>(d, name); });
    e.def("Book", [&d](const std::string& name) { return findOfClass<wxBookCtrlBase>(d, name); });
    e.def("StdString", [](wxString* text) { return toScript(*text); });
    e.def("wxStringLen", [](wxString* text) { return static_cast<int>(text->length()); });
    e.def("SubStr", [](const std::string& text, int pos, int len) { return admin::subStr(text, pos, len); });
    // The page's text is logged as it is, never used as a format.
    e.def("Log", [this](const std::string& text) { pageLog(wxLOG_Message, "log", text); });
    e.def("LogError", [this](const std::string& text) { pageLog(wxLOG_Error, "logError", text); });
    e.def("RemoteExec", [this](const std::string& command, const std::string& callback, const std::string& extra) {
        remoteExec(command, callback, extra);
    });
    e.def("RemoteExec", [this](const std::string& command, const std::string& callback) {
        remoteExec(command, callback, std::string());
    });
    e.def("RemoteExec", [this](const std::string& command) { remoteExec(command, std::string(), std::string()); });
    e.def("StringTokenizer", [&e](const std::string& text, const std::string& delimiters) {
        auto tokenizer = std::make_shared<wxStringTokenizer>(fromScript(text), fromScript(delimiters));
        const size_t bytes = 2 * (text.size() + 1) * sizeof(wxChar) + 128;
        return Value::hostOwned(e.typeId<wxStringTokenizer>(), std::move(tokenizer), bytes);
    });
    e.def("HasMoreTokens", [](wxStringTokenizer* t) { return t->HasMoreTokens(); });
    e.def("GetNextToken", [&e](wxStringTokenizer* t) { return ownedText(e, t->GetNextToken()); });
    // The script's values may still refer to the tokenizer: it is emptied
    // here and freed with the last of them.
    e.addFunction("DeleteStringTokenizer", {ParamSpec::object(e.typeId<wxStringTokenizer>(), true)},
                  [](std::vector<Value>& a) {
                      if (auto* t = static_cast<wxStringTokenizer*>(a[0].hostPtr())) t->SetString(wxEmptyString, " ");
                      return Value();
                  });
    // Each message is a window the user must close.
    const auto showMessage = [this](const char* function, const std::string& text, long style) {
        const wxString shown = fromScript(text);
        refuseUnless(holdings.setText(function, nullptr, HandedText::Message, shown));
        refuseUnless(holdings.openWindow(function));
        bus::post<EventId::DisplaySingleMessageBox>(MessageBoxEvent(shown, style));
    };
    e.def("ErrorMsgBox",
          [showMessage](const std::string& text) { showMessage("ErrorMsgBox", text, MessageBoxEvent::kError); });
    e.def("InfoMsgBox",
          [showMessage](const std::string& text) { showMessage("InfoMsgBox", text, MessageBoxEvent::kInformation); });
    // Dismissed (Escape, the close button), the question is answered neither
    // way: the page closes and the call that asked goes no further.
    e.def("YesNoMsgBox", [this, &e](const std::string& text) {
        const wxString question = fromScript(text);
        refuseUnless(holdings.setText("YesNoMsgBox", nullptr, HandedText::Message, question));
        refuseUnless(holdings.openWindow("YesNoMsgBox"));
        ClientMessageDialog box(nullptr, question, wxYES_NO | wxICON_QUESTION);
        int answer = wxID_CANCEL;
        {
            WindowWait wait(e, waitingForUser);
            answer = box.ShowModal();
        }
        if (answer != wxID_YES && answer != wxID_NO) dismissPage("YesNoMsgBox");
        return answer == wxID_YES;
    });
    // The prompt's Cancel button gives the initial text back, as ever;
    // Escape and the close button close the page as they do a question.
    e.def("GetTextInput", [this, &e](const std::string& message, const std::string& initial) {
        const wxString asked = fromScript(message), given = fromScript(initial);
        refuseUnless(holdings.setText("GetTextInput", nullptr, HandedText::Message, asked));
        refuseUnless(holdings.setText("GetTextInput", nullptr, HandedText::Prompt, given));
        refuseUnless(holdings.openWindow("GetTextInput"));
        OrvTextEntryDialog prompt(&dialog, asked, given, OrvTextEntryDialog::kCentredStyle);
        bool dismissedPrompt = false;
        prompt.Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent& key) {
            if (key.GetKeyCode() != WXK_ESCAPE) {
                key.Skip();
                return;
            }
            dismissedPrompt = true;
            prompt.EndModal(wxID_CANCEL);
        });
        prompt.Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent&) {
            dismissedPrompt = true;
            if (prompt.IsModal()) prompt.EndModal(wxID_CANCEL);
        });
        {
            WindowWait wait(e, waitingForUser);
            prompt.ShowModal();
        }
        if (dismissedPrompt) dismissPage("GetTextInput");
        return toScript(prompt.GetValue());
    });
    e.def("RemoveCRLFAndTrim", [](const std::string& text) { return admin::removeCRLFAndTrim(text); });
    e.def("AppendFile", [this](const std::string& path, const std::string& hex) {
        requirePicked("AppendFile", path);
        return admin::appendHexToFile(path, hex);
    });
    e.def("DeleteFile", [this](const std::string& path) {
        requirePicked("DeleteFile", path);
        return admin::deleteFileIfPresent(path);
    });
    e.def("SelectFileForSave", [this](const std::string& defaultFile, const std::string& wildcard) {
        return pickFile("SelectFileForSave", "Save File", fromScript(defaultFile), fromScript(wildcard),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    });
    e.def("SelectFileForOpen", [this](const std::string& wildcard) {
        return pickFile("SelectFileForOpen", "Select File", wxEmptyString, fromScript(wildcard),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    });
    e.def("GetFileSize", [this](const std::string& path) {
        requirePicked("GetFileSize", path);
        return static_cast<unsigned long long>(admin::fileSizeLow32(path));
    });
    e.def("GetFileData", [this](const std::string& path) { return fileData(path); });
    e.def("ShowPopupMenu", [this, &e](const std::string& name) {
        std::unique_ptr<wxMenu> menu;
        const std::string complaint =
            resource->buildQuietly([&] { menu.reset(resource->LoadMenu(fromScript(name))); });
        // A name that is no menu of the page shows none, as ever.
        if (!menu) return std::string();
        if (!complaint.empty()) throw std::runtime_error("ShowPopupMenu: " + complaint);
        refuseUnless(holdings.openWindow("ShowPopupMenu"));
        int chosen;
        {
            WindowWait wait(e, waitingForUser);
            chosen = admin::popUpMenu()(dialog, *menu);
        }
        return chosen == wxID_NONE ? std::string() : toScript(wxXmlResource::FindXRCIDById(chosen));
    });
    e.def("GetAdminPassword", [this]() { return toScript(adminPassword); });
    e.def("SetAdminPassword", [this](const std::string& password) { setAdminPassword(password); });
    // The toolkit asserts on an index past its control's items or pages:
    // such a call is refused as any bad argument is, before it reaches it.
    e.def("SetSelection", [](wxChoice* c, int index) {
        if (index < wxNOT_FOUND || index >= static_cast<int>(c->GetCount()))
            throw std::runtime_error("SetSelection: no item " + std::to_string(index) + " in a choice of " +
                                     std::to_string(c->GetCount()));
        c->SetSelection(index);
    });
    e.def("GetSelection", [](wxChoice* c) { return c->GetSelection(); });
    e.def("SetSelection", [this](wxBookCtrlBase* b, unsigned long long page) {
        if (page >= b->GetPageCount())
            throw std::runtime_error("SetSelection: no page " + std::to_string(page) + " in a book of " +
                                     std::to_string(b->GetPageCount()));
        const int was = b->SetSelection(static_cast<size_t>(page));
        laidOut(b);
        return was;
    });
    e.def("IsChecked", [](wxCheckBoxBase* c) { return c->IsChecked(); });
    e.def("SetValue", [](wxCheckBox* c, bool value) { c->SetValue(value); });
    // The page's dialog takes the user's keys and close whatever the page
    // does: Escape and the close button always end the page. Disabling the
    // dialog disables what it holds instead, as a disabled dialog would.
    e.def("Enable", [this](wxWindowBase* w, bool enable) { return enableWindow(*w, enable); });
    e.def("Close", [](wxWindowBase* w, bool force) { return w->Close(force); });
    e.def("Clear", [this](wxComboBox* c) {
        c->Clear();
        holdings.clear(dynamic_cast<const void*>(c));
        laidOut(c);
    });
    // Measuring a list after each item would cost as much as the items
    // before it: the window lays the list out once the call is over, which
    // the page's budget over its life is charged with.
    e.def("Append", [this](wxItemContainer* c, wxString* item) {
        refuseUnless(holdings.addItem("Append", dynamic_cast<const void*>(c), c->GetCount(), *item));
        c->Append(*item);
    });
    // An item the control has not selects nothing, as ever.
    e.def("SetStringSelection", [](wxItemContainerImmutable* c, wxString* item) {
        if (c->FindString(*item) != wxNOT_FOUND) c->SetStringSelection(*item);
    });
    e.def("GetClientVersion", []() { return std::string(kClientVersion); });
    e.def("SetValue", [this](wxComboBox* c, wxString* text) {
        refuseUnless(holdings.setText("SetValue", dynamic_cast<const void*>(c), HandedText::Field, *text));
        c->SetValue(*text);
        laidOut(c);
    });
    e.def("GetValue", [&e](wxComboBox* c) { return ownedText(e, c->GetValue()); });
    e.def("SetValue", [](wxRadioButton* r, bool value) { r->SetValue(value); });
    e.def("GetValue", [](wxRadioButton* r) { return r->GetValue(); });
    e.def("GetValue", [&e](wxTextCtrl* t) { return ownedText(e, t->GetValue()); });
    e.def("SetValue", [this](wxTextCtrlBase* t, wxString* text) {
        const HandedText kind = t->IsMultiLine() ? HandedText::MultiLine : HandedText::Field;
        refuseUnless(holdings.setText("SetValue", dynamic_cast<const void*>(t), kind, *text));
        if (auto* field = dynamic_cast<wxTextCtrl*>(t); field && kind == HandedText::MultiLine)
            setFieldText(*field, *text, true);
        else
            t->SetValue(*text);
        laidOut(t);
    });
    e.def("SetLabel", [this](wxButton* b, const std::string& label) {
        const wxString text = fromScript(label);
        refuseUnless(holdings.setText("SetLabel", dynamic_cast<const void*>(b), HandedText::Label, text));
        b->SetLabel(text);
        laidOut(b);
    });
}

bool ServerAdminController::scriptDialogSetup() {
    const wxXmlNode* node = resource->GetResourceNode("script");
    if (!node) {
        wxLogError("There is no script associated with this admin gui!");
        return false;
    }
    // The calls together may keep the window busy one call's time (and a
    // second) ahead of the time they leave it free: a page whose calls keep
    // running into their limits is closed within about a call's budget.
    Engine::Limits limits;
    limits.maxBusyAhead = limits.maxCallTime + std::chrono::seconds(1);
    scriptEngine = std::make_unique<Engine>(limits);
    scriptEngine->setOutput([this](std::string_view text) { pageLog(wxLOG_Message, "print", std::string(text)); });
    // A running call holds the main thread, where the client's exit runs:
    // a SIGTERM since the session began ends the call at once rather than
    // when its budgets run out. A page the user dismissed runs no further,
    // nor one whose window the user closes meanwhile (Escape, its close
    // button): the call ends, and the close is handled as it returns.
    scriptEngine->setInterrupt([this, signalsBefore = signalsAtStart] {
        if (sigterm::count() != signalsBefore) return std::string("The client is shutting down");
        if (dismissed) return std::string("The page was dismissed");
        return userClosesPage() ? std::string("The page's window was closed") : std::string();
    });
    registerScriptInterface();

    std::string text;
    for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() == wxXML_TEXT_NODE || child->GetType() == wxXML_CDATA_SECTION_NODE) {
            text = toScript(child->GetContent());
            break;
        }
    }
    ++callDepth;
    std::optional<Engine::Outcome> outcome;
    asPageWork([&] { outcome.emplace(scriptEngine->eval(text, "__EVAL__")); });
    const Engine::Outcome& ran = *outcome;
    --callDepth;
    if (!ran) {
        if (dismissed) return false;
        // The page is not shown: this record says why, and nothing more is
        // shown for it (the first call runs out of the page's budget over
        // its life only where it runs out of its own as well).
        wxLogError("scriptDialogSetup caught script exception %s", admin::logExcerpt(fromScript(ran.error().what())));
        return false;
    }
    return true;
}

void ServerAdminController::pageLog(wxLogLevel level, const char* function, const std::string& text) {
    const wxString record = admin::logExcerpt(fromScript(text));
    // Counted here (the page's work counts what else is logged meanwhile).
    const bool was = writingPageRecord;
    writingPageRecord = true;
    switch (holdings.logRecord(record.length())) {
        case admin::PageHoldings::LogRoom::Write:
            // The page's text is logged as it is, never used as a format.
            wxLogger(level, __FILE__, __LINE__, function, wxLOG_COMPONENT).Log("%s", record);
            break;
        case admin::PageHoldings::LogRoom::FirstLeftOut:
            wxLogWarning("%s", leftOutOfLog());
            break;
        case admin::PageHoldings::LogRoom::LeftOut:
            break;
    }
    writingPageRecord = was;
}

wxString ServerAdminController::leftOutOfLog() const {
    return wxString::Format("The administration page of %s has written as much to the log as a page may (%zu records, "
                            "%zu characters): what it writes from now on is left out",
                            serverName, admin::HandedBounds::kLogRecords, admin::HandedBounds::kLogCharacters);
}

void ServerAdminController::refuseUnless(const std::string& why) {
    if (!why.empty()) throw script::HostLimit(why);
}

void ServerAdminController::remoteExec(const std::string& command, const std::string& callback,
                                       const std::string& extra) {
    const std::vector<uint8_t> block = admin::AdminCryptoBlock{command, callback, extra}.encode();
    const std::optional<std::vector<uint8_t>> sealed = admin::encryptWithPassword(adminPassword, block);
    if (!sealed) throw std::runtime_error("RemoteExec: the administrator password cannot be used as a key");
    bus::post<EventId::SendRemoteExec>(
        EncryptedRequest(sealed->data(), static_cast<int32_t>(sealed->size()), static_cast<uint32_t>(connectionId)));
}

void ServerAdminController::setAdminPassword(const std::string& newPassword) {
    // A password longer than a key can be would lock the page away for good.
    if (admin::adminKeyFromPassword(fromScript(newPassword)).size() > admin::kMaxAdminKeyBytes ||
        (!newPassword.empty() && fromScript(newPassword).empty()))
        throw std::runtime_error("SetAdminPassword: the password must be valid UTF-8 of at most 56 bytes");
    const std::optional<std::vector<uint8_t>> sealed =
        admin::encryptWithPassword(adminPassword, admin::passwordChangePlaintext(newPassword));
    if (!sealed) throw std::runtime_error("SetAdminPassword: the administrator password cannot be used as a key");
    bus::post<EventId::SendSetAdminPassword>(
        EncryptedRequest(sealed->data(), static_cast<int32_t>(sealed->size()), static_cast<uint32_t>(connectionId)));
    adminPassword = fromScript(newPassword);
}

std::string ServerAdminController::pickFile(const char* function, const wxString& message, const wxString& defaultFile,
                                            const wxString& wildcard, long style) {
    refuseUnless(holdings.setText(function, nullptr, HandedText::Message, defaultFile));
    refuseUnless(holdings.setText(function, nullptr, HandedText::Message, wildcard));
    refuseUnless(holdings.openWindow(function));
    wxString path;
    {
        WindowWait wait(*scriptEngine, waitingForUser);
        path = desktopServices().pickFile(parentWindow, message, defaultFile, wildcard, style);
    }
    const std::string picked = toScript(path);
    pickedPaths.add(picked);
    return picked;
}

void ServerAdminController::requirePicked(const char* function, const std::string& path) const {
    if (!pickedPaths.contains(path))
        throw std::runtime_error(std::string(function) +
                                 ": the page may use only files the user picked in this session");
}

std::string ServerAdminController::fileData(const std::string& path) {
    requirePicked("GetFileData", path);
    Engine& e = *scriptEngine;
    admin::FileDataSteps steps;
    // The text must fit the engine's memory before it is built.
    steps.beforeReading = [](uint64_t textBytes) { script::BudgetScope::ensureRoom(textBytes); };
    steps.yield = [&e] {
        Engine::UserWait wait(e);
        if (wxTheApp) wxTheApp->Yield(true);
    };
    // A failing progress callback (or none) only stops further calls.
    steps.progress = [this](const std::string& percent) {
        return callScript("GetFileDataProgressCallback", {Value::string(percent)}).ok();
    };
    return admin::readFileDataEscaped(path, steps);
}

void ServerAdminController::laidOut(wxWindow* window) {
    window->InvalidateBestSize();
    window->GetBestSize();
}

bool ServerAdminController::enableWindow(wxWindowBase& window, bool enable) {
    if (&window != static_cast<wxWindowBase*>(&dialog)) {
        const auto held = std::find_if(disabledWithDialog.begin(), disabledWithDialog.end(),
                                       [&](const wxWindowRef& r) { return r.get() == &window; });
        if (held == disabledWithDialog.end()) return window.Enable(enable);
        // Its own state was enabled when the dialog disabled it: enabled, it
        // waits for the dialog; disabled, it stays so when the dialog is not.
        if (!enable) disabledWithDialog.erase(held);
        return false;
    }
    if (dialogDisabled == !enable) return false;
    dialogDisabled = !enable;
    if (!enable) {
        for (wxWindow* child : dialog.GetChildren())
            if (!child->IsTopLevel() && child->IsThisEnabled()) {
                child->Disable();
                disabledWithDialog.emplace_back(child);
            }
        return true;
    }
    for (wxWindowRef& child : disabledWithDialog)
        if (child) child->Enable();
    disabledWithDialog.clear();
    return true;
}

void ServerAdminController::holdLayoutTexts() {
    for (wxWindow* w : admin::windowsBelow(dialog)) {
        const void* control = dynamic_cast<const void*>(w);
        if (auto* text = dynamic_cast<wxTextCtrl*>(w)) {
            holdings.holdLayoutText(control, text->IsMultiLine() ? HandedText::MultiLine : HandedText::Field,
                                    text->GetValue());
            continue;
        }
        if (auto* items = dynamic_cast<wxItemContainerImmutable*>(w)) {
            if (auto* combo = dynamic_cast<wxComboBox*>(w))
                holdings.holdLayoutText(control, HandedText::Field, combo->GetValue());
            for (unsigned i = 0; i < items->GetCount(); ++i) holdings.holdLayoutItem(control, items->GetString(i));
            continue;
        }
        if (auto* book = dynamic_cast<wxBookCtrlBase*>(w)) {
            for (size_t i = 0; i < book->GetPageCount(); ++i)
                holdings.holdLayoutItem(nullptr, book->GetPageText(i));
            continue;
        }
        if (dynamic_cast<wxControl*>(w)) holdings.holdLayoutText(control, HandedText::Label, w->GetLabel());
    }
}
