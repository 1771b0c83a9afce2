// A question dismissed on the desktop never takes its choice. With a device
// in use, the quit question (Exit) and the question that saving changed
// settings asks before the restart are the real message boxes of the window
// application, shown under a window manager; pressing Escape on them, or the
// close button of their title bar, leaves the client running with its device
// and its settings as they were, in English and in German.

#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "ForeignWindows.h"
#include "Globals.h"
#include "LanguageScope.h"
#include "Payloads.h"
#include "Translation.h"

namespace {

// A driver that holds devices in use.
class BusyDriver : public DriverControl {
public:
    explicit BusyDriver(std::size_t devices) : devices(devices) {}
    bool start() override { return true; }
    void stop() override {}
    std::size_t boundDeviceCount() override { return devices; }

private:
    std::size_t devices;
};

enum class Dismissal { Escape, CloseButton };

const char* nameOf(Dismissal how) { return how == Dismissal::Escape ? "Escape" : "the close button"; }

// Answers the message box showing `message` with `answer` without showing it;
// every other dialog is left to the other hooks.
class AnswerOne : public wxModalDialogHook {
public:
    AnswerOne(const wxString& message, int answer) : message(message), answer(answer) { Register(); }
    int asked = 0;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box || box->GetMessage() != message) return wxID_NONE;
        ++asked;
        return answer;
    }
    void Exit(wxDialog*) override {}

private:
    wxString message;
    int answer;
};

class DismissedQuestionsTest : public DialogTest {
protected:
    void configure(WindowTestApplication& app) override {
        app.asksInWindow = true;
        // The core's texts from the language table, as the program has them.
        app.services.translate = [](const wxString& key) { return translate(key); };
        app.services.createDriver = [](LocalApplication&) { return std::make_unique<BusyDriver>(1); };
    }

    // A client with a device in use, its window open, quit requests handled.
    void openBusyClient() {
        openWindow({{"/Transport/PingInterval", "5"}});
        ASSERT_TRUE(application->createDriver());
        application->bindExitRequest();
    }

    std::string configText() {
        std::ifstream in(dir.file("orvui.ini"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Dismisses the question showing `message` as a user does, once it is
    // shown on the desktop, and takes its picture as `picture`. `show` makes
    // the client ask it and returns when the question has been answered.
    // False when the question was not shown.
    bool dismiss(const wxString& message, Dismissal how, const std::string& picture,
                 const std::function<void()>& show) {
        bool shown = false;
        bool stuck = false;
        // Should the question outlive its dismissal, it is closed as a task
        // bar closes it, so that the test reports it instead of hanging.
        wxTimer watchdog;
        watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!display::foreignWindowShown(kClientName, display::WindowKind::Dialog)) return;
            stuck = true;
            display::closeForeignWindow(kClientName, display::WindowKind::Dialog);
        });
        display::ModalDriver driver(
            [&](wxDialog* d) {
                auto* box = dynamic_cast<wxMessageDialog*>(d);
                return box && box->GetMessage() == message;
            },
            [&](wxDialog&) {
                shown = display::yieldUntil(
                    [] {
                        return display::foreignWindowShown(kClientName, display::WindowKind::Dialog) &&
                               display::closeButtonCentre(kClientName, display::WindowKind::Dialog);
                    },
                    display::kDesktopPatience);
                watchdog.StartOnce(static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(display::kDesktopPatience).count()));
                if (!shown) return;
                std::printf("%s: %s\n", picture.c_str(), display::saveScreenshot(nullptr, picture).c_str());
                if (how == Dismissal::Escape) {
                    display::focusForeignWindow(kClientName, display::WindowKind::Dialog);
                    display::settle();
                    wxUIActionSimulator().Char(WXK_ESCAPE);
                } else {
                    const auto button = display::closeButtonCentre(kClientName, display::WindowKind::Dialog);
                    // Moved on the display itself: the simulator would ask
                    // the main window, not shown here, for its scale.
                    display::movePointerTo(button->x, button->y);
                    display::settle();
                    wxUIActionSimulator().MouseClick();
                }
                // The question's own loop sees the key or the click once this returns.
            });
        show();
        watchdog.Stop();
        EXPECT_TRUE(driver.ran());
        EXPECT_FALSE(stuck) << "the question was still shown after " << nameOf(how);
        return shown && !stuck;
    }

    display::WindowManager wm;
};

struct Language {
    const char* code;
    const char* suffix;
};
const Language kLanguages[] = {{"EN-US", "en"}, {"DE-DE", "de"}};
const Dismissal kDismissals[] = {Dismissal::Escape, Dismissal::CloseButton};

TEST_F(DismissedQuestionsTest, QuittingWithADeviceInUseGoesOnOnlyOnYes) {
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    for (const Language& language : kLanguages)
        for (const Dismissal how : kDismissals) {
            SCOPED_TRACE(std::string(language.code) + ", " + nameOf(how));
            LanguageScope scope(language.code);
            openBusyClient();
            {
                BusRecorder recorder({EventId::DriverShutdown, EventId::ConnectionsShutdown});
                const wxString question = lookupTranslation("QUIT_WHILE_USING_MSG", language.code);
                const std::string picture = std::string("quit-question-") + language.suffix;
                EXPECT_TRUE(dismiss(question, how, how == Dismissal::Escape ? picture : picture + "-close",
                                    [&] { choose("exitMenuItem"); }));
                testbus::pump();
                EXPECT_FALSE(application->shutdownBegun()) << "the client ended and dropped its device";
                EXPECT_EQ(recorder.count(EventId::DriverShutdown), 0);
                EXPECT_EQ(recorder.count(EventId::ConnectionsShutdown), 0);
                ASSERT_NE(application->driver(), nullptr);
                EXPECT_EQ(application->driver()->boundDeviceCount(), 1u);
            }
            closeWindow();
        }

    // Yes still quits.
    openBusyClient();
    BusRecorder recorder({EventId::DriverShutdown});
    AnswerOne yes(translate("QUIT_WHILE_USING_MSG"), wxID_YES);
    choose("exitMenuItem");
    EXPECT_EQ(yes.asked, 1);
    EXPECT_TRUE(application->shutdownBegun());
    EXPECT_EQ(recorder.count(EventId::DriverShutdown), 1);
}

// Saving changed settings restarts the client, which drops the devices in
// use as quitting does: after "Save these settings and restart the client?"
// it asks the quit question, and dismissed, nothing is written and nothing
// ends.
TEST_F(DismissedQuestionsTest, SaveAndRestartWithADeviceInUseAsksAsQuittingDoes) {
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    for (const Language& language : kLanguages)
        for (const Dismissal how : kDismissals) {
            SCOPED_TRACE(std::string(language.code) + ", " + nameOf(how));
            LanguageScope scope(language.code);
            openBusyClient();
            {
                const std::string before = configText();
                BusRecorder recorder({EventId::AppExitRequest});
                AnswerOne save(lookupTranslation("SAVE_SETTINGS_RESTART_QUESTION", language.code), wxID_YES);
                const wxString question = lookupTranslation("QUIT_WHILE_USING_MSG", language.code);
                const std::string picture = std::string("restart-quit-question-") + language.suffix;
                EXPECT_TRUE(dismiss(question, how, how == Dismissal::Escape ? picture : picture + "-close", [&] {
                    display::ModalDriver settings(display::ModalDriver::named("settingsDialog"), [&](wxDialog& d) {
                        in<wxTextCtrl>(d, "serverPingPeriodTextCtrl").SetValue("9");
                        click(in<wxWindow>(d, "settingsSaveButton"));
                    });
                    choose("settingsMenuItem");
                    EXPECT_TRUE(settings.ran());
                }));
                EXPECT_EQ(save.asked, 1);
                EXPECT_EQ(configText(), before) << "nothing is written";
                EXPECT_EQ(recorder.count(EventId::AppExitRequest), 0);
                EXPECT_FALSE(gui->client().restartOnExit);
                EXPECT_FALSE(application->shutdownBegun());
            }
            closeWindow();
        }

    // Yes to both: written, and the client restarts.
    openBusyClient();
    BusRecorder recorder({EventId::AppExitRequest});
    AnswerOne save(translate("SAVE_SETTINGS_RESTART_QUESTION"), wxID_YES);
    AnswerOne quit(translate("QUIT_WHILE_USING_MSG"), wxID_YES);
    display::ModalDriver settings(display::ModalDriver::named("settingsDialog"), [&](wxDialog& d) {
        in<wxTextCtrl>(d, "serverPingPeriodTextCtrl").SetValue("9");
        click(in<wxWindow>(d, "settingsSaveButton"));
    });
    choose("settingsMenuItem");
    EXPECT_EQ(save.asked, 1);
    EXPECT_EQ(quit.asked, 1);
    EXPECT_EQ(setting("/Transport/PingInterval"), "9");
    EXPECT_TRUE(gui->client().restartOnExit);
    EXPECT_EQ(recorder.count(EventId::AppExitRequest), 1);
}

// Restoring the default settings restarts the client too: the same question
// after its own, and "No" keeps every setting.
TEST_F(DismissedQuestionsTest, RestoringDefaultsWithADeviceInUseAsksAsQuittingDoes) {
    openBusyClient();
    BusRecorder recorder({EventId::AppExitRequest});
    AnswerOne restore(translate("CLEAR_SETTINGS_TO_DEFAULTS_QUESTION"), wxID_YES);
    AnswerOne quit(translate("QUIT_WHILE_USING_MSG"), wxID_NO);
    display::ModalDriver settings(display::ModalDriver::named("settingsDialog"),
                                  [&](wxDialog& d) { click(in<wxWindow>(d, "settingsDefaultsButton")); });
    choose("settingsMenuItem");
    EXPECT_EQ(restore.asked, 1);
    EXPECT_EQ(quit.asked, 1);
    EXPECT_EQ(recorder.count(EventId::AppExitRequest), 0);
    EXPECT_FALSE(gui->client().restartOnExit);
    EXPECT_FALSE(gui->client().deleteConfigOnExit);
    EXPECT_EQ(setting("/Transport/PingInterval"), "5");
}

}  // namespace
