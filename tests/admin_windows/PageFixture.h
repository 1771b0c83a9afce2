#pragma once
// The main window with the program's windows registered, a driver for a
// page's modal run, answers for the client's own prompts and message boxes,
// and desktop calls (file dialogs, popup menus) the tests choose; a watch on
// how long the main thread holds the window, the toolkit's own event loop,
// keys pressed while the main thread is busy, and a server that answers at
// once.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "AdminCipher.h"
#include "AdminPages.h"
#include "DesktopServices.h"
#include "ModalDriver.h"
#include "ProgramWindows.h"
#include "Engine.h"
#include "BusRecorder.h"
#include "EventPayloads.h"
#include "ServerAdminController.h"
#include "SimulatedAdminPages.h"
#include "Translation.h"
#include "WindowFixture.h"
#include "WindowServices.h"

namespace pagetest {

// The password the fixture page is enciphered with.
inline const std::string kPassword = ORV_ADMIN_PAGE_PASSWORD;

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::string textOf(const std::string& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// `s`, `n` times over: the long and deep texts of hostile pages.
inline std::string repeated(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A page enciphered by the simulated server's cipher (not the client's).
inline std::vector<uint8_t> sealPage(const std::string& text, const std::string& password) {
    return sim::SimulatedAdminPages::cipher(admin::kCipherIv, password, bytesOf(text), true);
}

// A page of the given dialog body and script.
inline std::string pageText(const std::string& script, const std::string& controls = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource xmlns=\"http://www.wxwidgets.org/wxxrc\">\n"
           "<object class=\"wxDialog\" name=\"mainDialog\"><title>t</title>"
           "<object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>"
           "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"goButton\"><label>Go</label></object></object>" +
           controls +
           "</object></object>\n"
           "<object class=\"wxMenu\" name=\"pageMenu\"><object class=\"wxMenuItem\" name=\"firstItem\"><label>One</label>"
           "</object><object class=\"wxMenuItem\"><label>Nameless</label></object></object>\n"
           "<object class=\"script\" name=\"script\"><![CDATA[" +
           script + "]]></object>\n</resource>\n";
}

// All the static texts of a dialog, one a line.
inline wxString textsOf(wxWindow* window) {
    wxString out;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) out += text->GetLabel() + "\n";
        out += textsOf(child);
    }
    return out;
}

// The longest time the main thread went without handling the toolkit's
// events while the watch lives: a timer ticks every few milliseconds, and
// the longest wait between two ticks (or since the last one) is how long the
// window could not answer.
class StallWatch : public wxTimer {
public:
    using Clock = std::chrono::steady_clock;
    StallWatch() { Start(5); }
    ~StallWatch() override { Stop(); }
    void Notify() override {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    }
    std::chrono::milliseconds longestStall() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest, Clock::now() - last));
    }

private:
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
};

// Runs an event loop of the toolkit's own, as the program's window does,
// until pred() holds or the limit passes; returns pred(). (Inside the tests'
// yields the toolkit handles the window's and the bus's events in another
// order than its loop does.)
inline bool runLoopUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    if (pred()) return true;
    wxGUIEventLoop loop;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if ((pred() || std::chrono::steady_clock::now() >= deadline) && loop.IsRunning()) loop.Exit();
    });
    poll.Start(10);
    loop.Run();
    return pred();
}

// Presses `key` on the display and returns once the toolkit holds it,
// queued but not handled: a key the user pressed while the main thread was
// busy. The toolkit's own calls are looked up in this process.
inline bool queueKeyPress(int key) {
    using Fn = void* (*)(void*);
    static const auto defaultDisplay = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const auto sync = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    static const auto take = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "gdk_display_get_event"));
    static const auto put = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_event_put"));
    static const auto release = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_event_free"));
    constexpr int kKeyPress = 8;  // GDK_KEY_PRESS, the type every event begins with
    if (!defaultDisplay || !sync || !take || !put || !release) return false;
    wxUIActionSimulator().Char(key);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        sync(defaultDisplay());
        // Everything the toolkit holds, taken off its queue to be looked at
        // and put back in order.
        std::vector<void*> held;
        bool found = false;
        while (void* event = take(defaultDisplay())) {
            held.push_back(event);
            found = found || *static_cast<const int*>(event) == kKeyPress;
        }
        for (void* event : held) {
            put(event);
            release(event);
        }
        if (found) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A server that answers each command of the page at once, with the command's
// callback, up to a number of answers.
class AnsweringServer : public wxEvtHandler {
public:
    AnsweringServer(std::string password, int answers) : password(std::move(password)), left(answers) {
        bindings.bind(EventId::SendRemoteExec, &AnsweringServer::handle, this);
    }
    int answered = 0;

private:
    void handle(wxThreadEvent& event) {
        event.Skip();
        const auto request = bus::payloadIf<EncryptedRequest>(event);
        if (!request || left == 0) return;
        --left;
        ++answered;
        const std::vector<uint8_t> plain =
            sim::SimulatedAdminPages::cipher(admin::kCipherIv, password, request->data, false);
        // Three little-endian lengths, then the command, callback and extra.
        const auto length = [&plain](size_t index) {
            uint32_t n = 0;
            for (int b = 3; b >= 0; --b) n = n << 8 | plain.at(4 * index + b);
            return static_cast<size_t>(n);
        };
        const auto field = [&](size_t index) {
            size_t at = 12;
            for (size_t i = 0; i < index; ++i) at += length(i);
            return std::string(plain.begin() + at, plain.begin() + at + length(index));
        };
        const auto sealed = sim::SimulatedAdminPages::cipher(
            admin::kCipherIv, password, sim::SimulatedAdminPages::block("", field(1), field(2)), true);
        bus::post<EventId::RemoteExecResponseReceived>(
            RemoteExecResponse(sealed.data(), static_cast<int32_t>(sealed.size()), request->connectionId));
    }
    std::string password;
    int left;
    bus::Bindings bindings;
};

// Answers the client's own prompts and message boxes in order; every other
// dialog (the page's, the server's properties) is shown for real.
class ModalAnswers : public wxModalDialogHook {
public:
    using Answer = std::function<int(wxDialog*)>;
    ModalAnswers() { Register(); }
    ~ModalAnswers() override { Unregister(); }
    void add(Answer a) { answers.push_back(std::move(a)); }
    bool done() const { return answers.empty(); }
    std::vector<wxString> titles;  // of every dialog answered
    std::vector<wxString> boxes;   // message boxes nobody waited for, dismissed

protected:
    int Enter(wxDialog* dialog) override {
        if (!dynamic_cast<wxTextEntryDialog*>(dialog) && !dynamic_cast<wxMessageDialog*>(dialog)) return wxID_NONE;
        titles.push_back(dialog->GetTitle());
        if (answers.empty()) {
            // The window shows each message a page posts; they are taken as read.
            if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
                boxes.push_back(box->GetMessage());
                return wxID_OK;
            }
            ADD_FAILURE() << "unexpected dialog \"" << dialog->GetTitle() << "\": " << textsOf(dialog);
            return wxID_CANCEL;
        }
        Answer a = std::move(answers.front());
        answers.pop_front();
        return a(dialog);
    }
    void Exit(wxDialog*) override {}

private:
    std::deque<Answer> answers;
};

// The password prompt, answered with a text.
inline ModalAnswers::Answer password(const wxString& text) {
    return [text](wxDialog* d) {
        auto* prompt = dynamic_cast<wxPasswordEntryDialog*>(d);
        EXPECT_NE(prompt, nullptr) << "the password prompt";
        if (!prompt) return wxID_CANCEL;
        EXPECT_EQ(prompt->GetTitle(), translate("ENTER_PASSWORD_TITLE"));
        EXPECT_NE(textsOf(prompt).Find(translate("ENTER_ADMIN_PASSWORD")), wxNOT_FOUND) << textsOf(prompt);
        EXPECT_EQ(prompt->GetValue(), "");
        prompt->SetValue(text);
        return wxID_OK;
    };
}

inline ModalAnswers::Answer cancel() {
    return [](wxDialog*) { return wxID_CANCEL; };
}

class PageTest : public WindowTest {
protected:
    void SetUp() override {
        savedDesktop = desktopServices();
        savedMenu = admin::popUpMenu();
        // As the program starts: every window it has, with the sessions counted.
        registerWindows(windowServices());
        const auto open = windowServices().startServerAdmin;
        windowServices().startServerAdmin = [this, open](GUIController& g, wxThreadEvent& e) {
            ++sessionsStarted;
            open(g, e);
            ++sessionsEnded;
        };
        desktopServices().pickFile = [this](wxWindow* parent, const wxString& message, const wxString& file,
                                            const wxString& wildcard, long style) {
            pickerCalls.push_back(message + "|" + file + "|" + wildcard);
            pickerParents.push_back(parent);
            pickerStyles.push_back(style);
            return nextPick;
        };
        admin::popUpMenu() = [this](wxWindow&, wxMenu& menu) {
            menuItems = menu.GetMenuItemCount();
            return nextMenuItem;
        };
    }
    void TearDown() override {
        windowServices() = WindowServices();
        desktopServices() = savedDesktop;
        admin::popUpMenu() = savedMenu;
        WindowTest::TearDown();
    }

    // Runs `steps` inside the next page's modal run, once it is shown; the
    // run ends when they return, unless they ended it.
    void whilePageOpen(std::function<void(ServerAdminController&)> steps) {
        driver = std::make_unique<display::ModalDriver>(display::ModalDriver::named("mainDialog"),
                                                        [steps = std::move(steps)](wxDialog&) {
                                                            ServerAdminController* session =
                                                                ServerAdminController::active();
                                                            ASSERT_NE(session, nullptr);
                                                            steps(*session);
                                                        });
    }
    bool pageRan() const { return driver && driver->ran(); }

    // Opens the window and starts recording the page's requests.
    void openPageWindow() {
        openWindow();
        gui->start();
        recorder = std::make_unique<BusRecorder>(
            std::initializer_list<EventId>{EventId::SendRemoteExec, EventId::SendSetAdminPassword,
                                           EventId::DisplaySingleMessageBox});
    }

    // Delivers a page as the connection does and waits for its session to end.
    void runPage(const std::vector<uint8_t>& sealed, uint32_t connectionId = 1,
                 const wxString& serverName = "Simulated Server") {
        const int before = sessionsEnded;
        bus::post<EventId::StartServerAdmin>(
            StartServerAdminPayload(sealed.data(), static_cast<int32_t>(sealed.size()), connectionId, serverName));
        ASSERT_TRUE(display::yieldUntil([&] { return sessionsEnded > before; }, std::chrono::seconds(30)));
        testbus::pump();
    }

    // The plaintext blocks of the commands the page sent.
    std::vector<std::vector<uint8_t>> sentCommands(const std::string& password, EventId id = EventId::SendRemoteExec) {
        std::vector<std::vector<uint8_t>> out;
        for (const wxThreadEvent& e : recorder->events) {
            if (e.GetId() != static_cast<int>(id)) continue;
            const auto request = bus::payloadIf<EncryptedRequest>(e);
            if (request)
                out.push_back(sim::SimulatedAdminPages::cipher(admin::kCipherIv, password, request->data, false));
        }
        return out;
    }

    // An answer of the server as the connection delivers it.
    static void answer(const std::string& password, const std::string& result, const std::string& callback,
                       const std::string& extra = "", uint32_t connectionId = 1) {
        const auto sealed = sim::SimulatedAdminPages::cipher(
            admin::kCipherIv, password, sim::SimulatedAdminPages::block(result, callback, extra), true);
        bus::post<EventId::RemoteExecResponseReceived>(
            RemoteExecResponse(sealed.data(), static_cast<int32_t>(sealed.size()), connectionId));
    }

    // Messages the page posted for a message box.
    std::vector<MessageBoxEvent> messageBoxes() {
        std::vector<MessageBoxEvent> out;
        for (const wxThreadEvent& e : recorder->events)
            if (e.GetId() == static_cast<int>(EventId::DisplaySingleMessageBox))
                if (auto box = bus::payloadIf<MessageBoxEvent>(e)) out.push_back(*box);
        return out;
    }

    static void click(wxWindow& page, const char* name) {
        wxWindow* control = page.FindWindow(name);
        ASSERT_NE(control, nullptr) << name;
        wxCommandEvent event(wxEVT_BUTTON, control->GetId());
        event.SetEventObject(control);
        control->ProcessWindowEvent(event);
    }

    static bool memoryFileGone() {
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> file(fs.OpenFile("memory:ServerAdmin.xrc"));
        return !file;
    }

    int sessionsStarted = 0;
    int sessionsEnded = 0;
    ModalAnswers answers;
    std::unique_ptr<display::ModalDriver> driver;
    std::unique_ptr<BusRecorder> recorder;
    DesktopServices savedDesktop;
    admin::PopUpMenu savedMenu;
    wxString nextPick;
    std::vector<wxString> pickerCalls;
    std::vector<wxWindow*> pickerParents;
    std::vector<long> pickerStyles;
    int nextMenuItem = wxID_NONE;
    size_t menuItems = 0;
};

}  // namespace pagetest
