// The advanced settings dialog, opened from the root menu: what it shows,
// that a save without changes asks and writes nothing, the question, the
// minimums and the restart, the file pickers, and restoring the defaults (in
// the client and, over the control channel, in a service's front end).

#include <dlfcn.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "BusRecorder.h"
#include "DesktopServices.h"
#include "DialogFixture.h"
#include "ForeignWindows.h"
#include "LanguageScope.h"
#include "Payloads.h"
#include "TempDir.h"
#include "Translation.h"
#include "WindowTexts.h"

namespace {

// Opens a test window with given stored settings, opens the settings dialog from its menu and
// works its controls while it is modal. A test first sets up its event recorder, message box
// answers or replaced desktop services, then gives openSettings a body that runs inside the dialog
// and may end it with a button. What the dialog shows is checked in the body; what was written,
// asked or requested is checked after openSettings returns. The service members stand in for the
// service's side of the control channel, and serviceMode must be set before openWindow.
class SettingsTest : public DialogTest {
protected:
    void TearDown() override {
        // The replaced pickFile holds references to variables of the test body, which are gone by
        // now, so the real services go back before the base class takes the window down.
        desktopServices() = realDesktop;
        DialogTest::TearDown();
    }
    // serviceMode is looked at once, while the application is being configured. serviceAnswers is
    // looked at on each request, so a test can change the service's answer while the window is
    // open.
    void configure(WindowTestApplication& app) override {
        app.isServiceGUI = serviceMode;
        if (serviceMode)
            app.services.sendControlRequest = [this](const wxString& command) -> Result<wxString> {
                // Noted before the answer is chosen, so a refused request is in the list too.
                commands.push_back(command);
                if (!serviceAnswers) return Failure("Connection refused");
                return wxString("OK");
            };
    }
    // Opens the dialog from the root menu and runs `body` in it.
    bool openSettings(const std::function<void(wxDialog&)>& body) {
        // The driver has to exist before the menu item is chosen, because choose returns only once
        // the modal dialog has ended. A body that returns with the dialog still open leaves it to
        // the driver to end it, which gives wxID_CANCEL as the result.
        display::ModalDriver driver(display::ModalDriver::named("settingsDialog"), body);
        choose("settingsMenuItem");
        result = driver.result();
        return driver.ran();
    }
    // Returns the whole configuration file as text, so that comparing it before and after shows
    // any write, whatever the key. A file that does not exist reads as an empty text.
    std::string configText() {
        std::ifstream in(dir.file("orvui.ini"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces all of the field's text instead of adding to it.
    static void type(wxDialog& d, const char* field, const wxString& text) { in<wxTextCtrl>(d, field).SetValue(text); }
    // True if the last exit request on record carries its expected payload and does not want the
    // busy question. With no request, or a payload of another type, it is false.
    bool exitAsked(BusRecorder& recorder) {
        const wxThreadEvent* exit = recorder.last(EventId::AppExitRequest);
        if (!exit) return false;
        const auto payload = bus::payloadIf<AppExitRequestPayload>(*exit);
        return payload && !payload->askIfBusy;
    }

    // A copy taken when the fixture is made, before the test body can replace anything in the
    // shared services.
    DesktopServices realDesktop = desktopServices();
    // Makes the client a service's front end. Changing it after the application is configured has
    // no effect on the request handler.
    bool serviceMode = false;
    bool serviceAnswers = true;
    // Requests sent to the service, in order; it stays empty in the plain client, where the
    // handler is not put in place.
    std::vector<wxString> commands;
    // How the last dialog ended: 0 by Cancel, 1 by Save, 2 by restoring the defaults, wxID_CANCEL
    // when it was closed without any of its buttons.
    int result = wxID_NONE;
};

// Just some of the settings: the fields for the others, such as the CA file and the ping timeout,
// must show their defaults. The values given here differ from those defaults, so a field that
// ignores the stored value is noticed.
const std::map<wxString, wxString> kStored = {
    {"/General/SSLClientCert", "/etc/orv/client.pem"},
    {"/General/AutoUseDelaySec", "4"},
    {"/Transport/PingInterval", "5"},
    {"/General/Language", "DE-DE"},
    {"/General/SSLPort", "7574,9000"},
};

TEST_F(SettingsTest, ShowsTheSettingsOnSevenPagesAndASaveWithoutChangesWritesNothing) {
    openWindow(kStored);
    // Set on the running client and not in the stored settings, so the ticked box further down can
    // only come from the client's flag.
    gui->client().qualifyByInterface = true;
    // Taken once the window is open, so that anything written while opening it does not count as a
    // write by the dialog.
    const std::string before = configText();
    BusRecorder recorder({EventId::AppExitRequest});
    // Yes, so that a question asked by mistake would lead on to a write and an exit request, which
    // the checks below would catch.
    MessageBoxAnswers answers(wxID_YES);
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), "Advanced Settings");
        EXPECT_TRUE(d.HasFlag(wxRESIZE_BORDER));
        auto& pages = in<wxNotebook>(d, "ID_NOTEBOOK");
        std::vector<wxString> labels;
        for (size_t i = 0; i < pages.GetPageCount(); ++i) labels.push_back(pages.GetPageText(i));
        // Comparing the whole list checks the order of the pages as well, which the page numbers
        // used below for the pictures rely on: 1 is SSL, 2 Auto-Use and 5 Lookup.
        EXPECT_EQ(labels, (std::vector<wxString>{"Language", "SSL", "Auto-Use", "Ping", "Transport", "Lookup",
                                                 "Defaults"}))
            << "the session isolation page is never shown";
        auto& language = in<wxChoice>(d, "languageChoice");
        EXPECT_EQ(language.GetCount(), 10u);
        EXPECT_EQ(language.GetString(0), "English");
        EXPECT_EQ(language.GetString(9), "Bulgarian");
        // DE-DE in the stored settings, shown under the language's name and not its code.
        EXPECT_EQ(language.GetStringSelection(), "German");
        EXPECT_EQ(text(d, "clientCertFileTextCtrl"), "/etc/orv/client.pem");
        EXPECT_EQ(text(d, "caAuthFileTextCtrl"), "");
        EXPECT_EQ(text(d, "sslPortTextCtrl"), "7574,9000");
        EXPECT_FALSE(in<wxCheckBox>(d, "autoUseQualifyNameCheckBox").GetValue());
        EXPECT_TRUE(in<wxCheckBox>(d, "autoUseQualifyInterfaceCheckBox").GetValue()) << "the flag the client runs with";
        EXPECT_EQ(text(d, "settingsAutoUseDelayTextCtrl"), "4");
        // From here on the fields without a stored value show their defaults, except for the ping
        // interval, which is stored as 5.
        EXPECT_EQ(text(d, "settingsAutoUseRetryDelayTextCtrl"), "2");
        EXPECT_EQ(text(d, "serverPingPeriodTextCtrl"), "5");
        EXPECT_EQ(text(d, "serverPingTimeoutTextCtrl"), "10");
        EXPECT_EQ(text(d, "compressionThresholdTextCtrl"), "384");
        EXPECT_EQ(text(d, "settingsLookupPeriodTextCtrl"), "30");
        EXPECT_EQ(text(d, "settingsLookupWaitTextCtrl"), "4");
        EXPECT_EQ(text(d, "settingsLookupResolutionTextCtrl"), "2");
        EXPECT_EQ(d.GetSize(), wxSize(600, 300));
        std::printf("settings, language page: %s\n", display::saveScreenshot(&d, "settings-dialog").c_str());
        pages.SetSelection(1);
        // Lets the newly chosen page be laid out and drawn before its picture is taken.
        display::settle();
        std::printf("settings, SSL page: %s\n", display::saveScreenshot(&d, "settings-dialog-ssl").c_str());
        pages.SetSelection(2);
        display::settle();
        std::printf("settings, auto-use page: %s\n", display::saveScreenshot(&d, "settings-dialog-auto-use").c_str());
        pages.SetSelection(5);
        display::settle();
        std::printf("settings, lookup page: %s\n", display::saveScreenshot(&d, "settings-dialog-lookup").c_str());
        // Typed differently, the same number.
        type(d, "serverPingPeriodTextCtrl", "5 secs");
        // The ping interval is compared as a number, and "5 secs" reads as the stored 5. The same
        // words in an auto-use delay would be a change, since those are compared as text.
        click(in<wxWindow>(d, "settingsSaveButton"));
    }));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(answers.boxes.empty()) << "nothing changed: no question";
    EXPECT_EQ(recorder.count(EventId::AppExitRequest), 0);
    // The file must be the same to the letter: even writing the same values again in another form
    // would show here.
    EXPECT_EQ(configText(), before);
    EXPECT_FALSE(gui->client().restartOnExit);
}

// Mixes numbers below their minimums, a number with no digits, texts, a check box and a choice in
// one save, so that the kinds of value are seen to be treated each in its own way.
TEST_F(SettingsTest, ChangedValuesAreWrittenWithTheirMinimumsAfterTheQuestionAndTheClientRestarts) {
    openWindow(kStored);
    BusRecorder recorder({EventId::AppExitRequest});
    MessageBoxAnswers answers(wxID_YES);
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        type(d, "serverPingPeriodTextCtrl", "1");
        type(d, "serverPingTimeoutTextCtrl", "0");
        type(d, "compressionThresholdTextCtrl", "0");
        type(d, "settingsLookupPeriodTextCtrl", "5");
        type(d, "settingsLookupWaitTextCtrl", "1");
        // No digits at the start, so it is read as 0 and then raised to the minimum of 2.
        type(d, "settingsLookupResolutionTextCtrl", "none");
        // The auto-use delays are kept as text, so the " s" survives the save, unlike in the
        // number fields.
        type(d, "settingsAutoUseRetryDelayTextCtrl", "7 s");
        type(d, "caAuthFileTextCtrl", "/etc/orv/ca.pem");
        in<wxCheckBox>(d, "autoUseQualifyNameCheckBox").SetValue(true);
        // Entry 2 of the language table, which is FR-FR. Setting the selection from code sends no
        // event, so the dialog has to read the control when it saves.
        in<wxChoice>(d, "languageChoice").SetSelection(2);
        click(in<wxWindow>(d, "settingsSaveButton"));
    }));
    // An assertion that ends the test, because the lines below reach into the first box.
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].message, "Save these settings and restart the client?");
    EXPECT_EQ(answers.boxes[0].caption, "Orvane Client");
    // Only the flags that matter are compared; the box may carry others.
    EXPECT_EQ(answers.boxes[0].style & (wxYES_NO | wxICON_QUESTION), wxYES_NO | wxICON_QUESTION);
    // Typed as 1. The lines after it follow the same limits: 0 becomes 1 for the timeout, 0 stays
    // 0 for compression, 5 becomes 10 for the lookup period and 1 becomes 2 for the wait.
    EXPECT_EQ(setting("/Transport/PingInterval"), "2");
    EXPECT_EQ(setting("/Transport/PingTimeout"), "1");
    EXPECT_EQ(setting("/Transport/CompressionLimit"), "0");
    EXPECT_EQ(setting("/General/AutoRefreshLookupPeriod"), "10");
    EXPECT_EQ(setting("/General/BonjourLookupTimeout"), "2");
    EXPECT_EQ(setting("/General/BonjourResolverTimeout"), "2");
    EXPECT_EQ(setting("/General/RetryAutoUseDelaySec"), "7 s") << "texts as typed";
    EXPECT_EQ(setting("/General/SSLCAFile"), "/etc/orv/ca.pem");
    EXPECT_EQ(setting("/General/QualifyByName"), "1");
    EXPECT_EQ(setting("/General/Language"), "FR-FR");
    EXPECT_EQ(setting("/General/SSLClientCert"), "/etc/orv/client.pem") << "unchanged values are written as they were";
    EXPECT_TRUE(gui->client().restartOnExit);
    // Restarting after a save must keep the configuration just written; deleting it belongs to
    // restoring the defaults.
    EXPECT_FALSE(gui->client().deleteConfigOnExit);
    EXPECT_TRUE(exitAsked(recorder)) << "the client ends without the busy question";
}

TEST_F(SettingsTest, AnsweringNoWritesNothing) {
    openWindow(kStored);
    const std::string before = configText();
    BusRecorder recorder({EventId::AppExitRequest});
    MessageBoxAnswers answers(wxID_NO);
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        // Differs from the stored 5, so there is a change to ask about.
        type(d, "serverPingPeriodTextCtrl", "9");
        click(in<wxWindow>(d, "settingsSaveButton"));
    }));
    EXPECT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(recorder.count(EventId::AppExitRequest), 0);
    EXPECT_FALSE(gui->client().restartOnExit);

    // Cancel and the close box save nothing either, and ask nothing.
    for (const char* how : {"cancel", "close box"}) {
        // For the close box the body returns with the dialog open, and the driver ends it. The two
        // ways are told apart by their results, 0 and wxID_CANCEL.
        ASSERT_TRUE(openSettings([&](wxDialog& d) {
            type(d, "serverPingPeriodTextCtrl", "9");
            if (std::string(how) == "cancel") click(in<wxWindow>(d, "settingsCancelButton"));
        }));
        EXPECT_EQ(result, std::string(how) == "cancel" ? 0 : wxID_CANCEL) << how;
    }
    // Still the one box from the save that was answered No.
    EXPECT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(configText(), before);
}

TEST_F(SettingsTest, ALanguageTheDialogDoesNotOfferIsKept) {
    openWindow({{"/General/Language", "PT-BR"}});
    MessageBoxAnswers answers(wxID_YES);
    // Opened and saved as it is: the empty choice is no change.
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        // PT-BR is not in the table, so no entry can be selected; the dialog must not fall back on
        // the first one, which would turn a plain save into a change to English.
        EXPECT_EQ(in<wxChoice>(d, "languageChoice").GetSelection(), wxNOT_FOUND);
        click(in<wxWindow>(d, "settingsSaveButton"));
    }));
    EXPECT_TRUE(answers.boxes.empty());
    // Another change saved: the language stays what it was, never empty.
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        // The default is 10, so this is a real change and the save goes through, taking the
        // language along with the other values.
        type(d, "serverPingTimeoutTextCtrl", "20");
        click(in<wxWindow>(d, "settingsSaveButton"));
    }));
    // The answers are collected over both openings of the dialog, so this one box belongs to the
    // second.
    EXPECT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(setting("/Transport/PingTimeout"), "20");
    EXPECT_EQ(setting("/General/Language"), "PT-BR");
}

TEST_F(SettingsTest, FilePickersFillTheFieldsAndCancelLeavesThem) {
    openWindow(kStored);
    // One call of the file picker, as the dialog made it.
    struct Asked {
        wxString title, wildcard;
        // Worked out during the call, as the dialog no longer exists when the records are checked.
        bool overTheDialog = false;
        wxString defaultFile;
        long style = 0;
    };
    std::vector<Asked> asked;
    wxString answer;
    wxDialog* settingsWindow = nullptr;
    // Takes the place of the desktop's chooser. answer is captured by reference, so the body can
    // set a new one before each click; an empty one means the user cancelled.
    desktopServices().pickFile = [&](wxWindow* parent, const wxString& title, const wxString& defaultFile,
                                     const wxString& wildcard, long style) {
        asked.push_back({title, wildcard, parent == settingsWindow, defaultFile, style});
        return answer;
    };
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        // Must come before the first click, since the picker compares its parent with this
        // pointer.
        settingsWindow = &d;
        answer = "/home/anna/client.pem";
        click(in<wxWindow>(d, "clientCertBrowseButton"));
        EXPECT_EQ(text(d, "clientCertFileTextCtrl"), "/home/anna/client.pem");
        answer = "/home/anna/ca.pem";
        click(in<wxWindow>(d, "caAuthFileButton"));
        EXPECT_EQ(text(d, "caAuthFileTextCtrl"), "/home/anna/ca.pem");
        answer = "";  // cancelled
        click(in<wxWindow>(d, "clientCertBrowseButton"));
        EXPECT_EQ(text(d, "clientCertFileTextCtrl"), "/home/anna/client.pem");
        // The field already shows the new path while the stored setting is still the old one.
        EXPECT_EQ(setting("/General/SSLClientCert"), "/etc/orv/client.pem") << "nothing written before Save";
    }));
    // The cancelled call is counted too: client certificate, CA certificate, client certificate
    // again.
    ASSERT_EQ(asked.size(), 3u);
    // PEM and DER files under their usual names, in any case, or any file.
    EXPECT_EQ(asked[0].title, "Certificate file");
    EXPECT_EQ(asked[0].wildcard, "Certificate files (*.pem, *.crt, *.cer, *.der)|"
                                 "*.[pP][eE][mM];*.[cC][rR][tT];*.[cC][eE][rR];*.[dD][eE][rR]|All files (*)|*");
    EXPECT_EQ(asked[1].title, "CA Certificate file");
    EXPECT_EQ(asked[1].wildcard, "CA Certificate files (*.pem, *.crt, *.cer, *.der)|"
                                 "*.[pP][eE][mM];*.[cC][rR][tT];*.[cC][eE][rR];*.[dD][eE][rR]|All files (*)|*");
    EXPECT_TRUE(asked[0].overTheDialog && asked[1].overTheDialog);
    for (const Asked& a : asked) {
        // Empty also on the third call, when the field already held a path.
        EXPECT_EQ(a.defaultFile, "");
        EXPECT_EQ(a.style, wxFD_OPEN | wxFD_FILE_MUST_EXIST) << "an existing file to open";
    }
    // The dialog ended without Save, so the CA file picked into its field was never stored and the
    // key is still missing.
    EXPECT_EQ(setting("/General/SSLCAFile"), "<none>");
}

namespace gtk {

// The few calls of the toolkit's file chooser the picker test needs, looked up
// in the toolkit this process has loaded rather than built against.
template <class F>
F call(const char* name) {
    // Searches the libraries loaded in this process and gives null if the name is not there. The
    // cast checks nothing, so F must be the exact C signature of the function.
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

// What a file filter is asked about one file (the toolkit's own record).
struct FilterInfo {
    // The numbers are bits that can be joined: 1 | 4 says that filename and displayName are filled
    // in, and the other pointers may then be null. The record is passed to the toolkit by address,
    // so the order and types of its fields must stay as they are.
    int contains;  // 1 file name, 4 display name
    const char* filename;
    const char* uri;
    const char* displayName;
    const char* mimeType;
};

// The file list of a chooser: the first tree view inside it.
void* fileList(void* widget) {
    // Static, because the function calls itself for each child widget and the lookups need doing
    // only once.
    static const auto isA = call<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    static const auto treeViewType = call<unsigned long (*)()>("gtk_tree_view_get_type");
    static const auto containerType = call<unsigned long (*)()>("gtk_container_get_type");
    static const auto children = call<void* (*)(void*)>("gtk_container_get_children");
    static const auto freeList = call<void (*)(void*)>("g_list_free");
    // Searches depth first: the widget itself, then its children in order. A widget that is
    // neither a tree view nor a container ends its branch with null.
    if (isA(widget, treeViewType())) return widget;
    if (!isA(widget, containerType())) return nullptr;
    // Laid out like GLib's list node, whose memory is read through it, so the order of the three
    // pointers matters. prev is not used here but belongs to that layout.
    struct List {
        void* data;
        List* next;
        List* prev;
    };
    List* all = static_cast<List*>(children(widget));
    void* found = nullptr;
    // Stops as soon as one branch has found a tree view.
    for (List* l = all; l && !found; l = l->next) found = fileList(l->data);
    // The list handed out by the container belongs to the caller, the widgets in it do not: just
    // the nodes are freed, and the found widget stays valid.
    freeList(all);
    return found;
}

}  // namespace gtk

// "Browse" opens the desktop's own file chooser: in a folder of certificates
// it lists the PEM and DER files whatever the case of their names, and no
// other file until "All files" is chosen.
TEST_F(SettingsTest, TheCertificatePickerListsPemAndDerFilesInAnyCase) {
#if defined(__SANITIZE_THREAD__)
    // GTK's file chooser reads its folder on threads of its own that build
    // GObject types and widgets under locks taken inside GLib, which the
    // sanitizer leaves out (tests/tsan.supp): it would report those
    // libraries' own work, not the client's.
    GTEST_SKIP() << "the desktop's file chooser runs threads inside libraries the sanitizer cannot follow";
#endif
    // The picture at the end needs the frame a window manager puts round the chooser.
    display::WindowManager wm;
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    TempDir folder("orv-certificates");
    // Whether the picker should offer each name. The last three show that the ending has to be at
    // the very end of the name and needs its dot: neither "a.pem.bak" nor plain "pem" may pass.
    const std::map<std::string, bool> files = {{"a.pem", true},   {"b.PEM", true},  {"h.Pem", true},
                                               {"c.crt", true},   {"d.CER", true},  {"e.Der", true},
                                               {"notes.txt", false}, {"a.pem.bak", false}, {"pem", false}};
    // The stream is a temporary, so each file is closed and on disk before the next is made. All
    // have the same content, so only the name can make a difference.
    for (const auto& [name, offered] : files) std::ofstream(folder.file(name)) << "-----BEGIN CERTIFICATE-----\n";
    // 6 of the 9 files, the number of rows the list must come to.
    const std::size_t certificates = static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(), [](const auto& f) { return f.second; }));

    static const auto setFolder = gtk::call<int (*)(void*, const char*)>("gtk_file_chooser_set_current_folder");
    static const auto currentFilter = gtk::call<void* (*)(void*)>("gtk_file_chooser_get_filter");
    static const auto passes = gtk::call<int (*)(void*, const gtk::FilterInfo*)>("gtk_file_filter_filter");
    static const auto modelOf = gtk::call<void* (*)(void*)>("gtk_tree_view_get_model");
    static const auto rows = gtk::call<int (*)(void*, void*)>("gtk_tree_model_iter_n_children");
    // A name the toolkit does not have gives a null pointer, so the test ends here and not in a
    // call through it.
    ASSERT_TRUE(setFolder && currentFilter && passes && modelOf && rows);

    openWindow(kStored);
    // Shown, as when the user opens the settings from it: the dialogs stand
    // over it, the chooser over the settings.
    gui->start();
    ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
    // Set at the start of the inner body, apart from its checks: a failed assertion in there
    // leaves just that body, not the test.
    bool pickerShown = false;
    ASSERT_TRUE(openSettings([&](wxDialog& settings) {
        // A second driver inside the first one's body. It has to be ready before Browse is
        // clicked, because that click returns only after the chooser has ended.
        display::ModalDriver picker(display::ModalDriver::ofClass<wxFileDialog>(), [&](wxDialog& d) {
            pickerShown = true;
            // The toolkit's own widget behind the dialog, which the looked-up functions work on.
            void* chooser = d.GetHandle();
            ASSERT_TRUE(setFolder(chooser, folder.path.c_str()));
            // What the chooser's filter says of each name.
            void* filter = currentFilter(chooser);
            ASSERT_TRUE(filter);
            for (const auto& [name, offered] : files) {
                const std::string path = folder.file(name);
                // path is a named variable so that the pointer taken from it stays valid during
                // the call.
                const gtk::FilterInfo info{1 | 4, path.c_str(), nullptr, name.c_str(), nullptr};
                // The toolkit answers with an int, made a bool here to compare with the expected
                // one.
                EXPECT_EQ(passes(filter, &info) != 0, offered) << name;
            }
            // And what it lists, once it has read the folder.
            void* list = gtk::fileList(chooser);
            ASSERT_TRUE(list);
            // Kept outside the wait so that a failure can tell how many files were listed at the
            // last try.
            int listed = -1;
            EXPECT_TRUE(display::yieldUntil(
                [&] {
                    // Asked for again on each try, because the view may have no model yet or be
                    // given another while the folder is read. No model counts as -1, which never
                    // equals the expected number. The null iterator asks for the rows at the top
                    // level.
                    void* model = modelOf(list);
                    listed = model ? rows(model, nullptr) : -1;
                    return listed == static_cast<int>(certificates);
                },
                std::chrono::seconds(30)))
                << listed << " files listed";
            // The toolkit does not measure the desktop's chooser: its picture
            // is where the window manager frames it.
            std::optional<wxRect> framed;
            ASSERT_TRUE(display::yieldUntil([&] { return (framed = display::framedRect(d)).has_value(); },
                                            display::kDesktopPatience));
            std::printf("certificate picker in a folder of certificates: %s\n",
                        display::saveScreenshot(*framed, "certificate-picker").c_str());
        });
        click(in<wxWindow>(settings, "clientCertBrowseButton"));
        // Nothing was chosen in the inner body, so the driver ended the chooser as cancelled and
        // the field must keep its path.
        EXPECT_TRUE(picker.ran());
        EXPECT_EQ(text(settings, "clientCertFileTextCtrl"), "/etc/orv/client.pem") << "cancelled: the field is kept";
    }));
    EXPECT_TRUE(pickerShown);
}

// In German every word of the dialog, of its file pickers and of its
// question is the language table's German.
TEST_F(SettingsTest, InGermanTheDialogItsPickersAndItsQuestionAreGerman) {
    // In force before the window is opened, so that the texts made on opening are German too.
    LanguageScope german("DE-DE");
    // All texts of the German table, for asking whether a shown text is one of them without
    // knowing which control shows it.
    const std::set<wxString> table = display::tableTexts("DE-DE");
    // The German text for one key, for places where it is known which text must appear.
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    openWindow(kStored);
    std::vector<std::pair<wxString, wxString>> asked;  // title, wildcard
    // Answers as if cancelled, so the fields stay as they are; only the title and the wildcard
    // matter here.
    desktopServices().pickFile = [&](wxWindow*, const wxString& title, const wxString&, const wxString& wildcard,
                                     long) {
        asked.emplace_back(title, wildcard);
        return wxString();
    };
    // No, so the question's texts are recorded without a save or a restart.
    MessageBoxAnswers answers(wxID_NO);
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        auto& pages = in<wxNotebook>(d, "ID_NOTEBOOK");
        // The pages are brought to the front one by one, because only the texts showing at the
        // moment are collected.
        for (size_t page = 0; page < pages.GetPageCount(); ++page) {
            pages.SetSelection(page);
            display::settle();
            for (const display::ShownText& shown : display::shownTexts(d))
                // "SSL" is the page's name in every language.
                EXPECT_TRUE(table.count(shown.text) || shown.text == "SSL")
                    << shown.where << " shows \"" << shown.text << "\", which is no German text of the table";
            if (pages.GetPageText(page) == "SSL")
                std::printf("settings, SSL page in German: %s\n",
                            display::saveScreenshot(&d, "settings-dialog-ssl-de").c_str());
        }
        click(in<wxWindow>(d, "clientCertBrowseButton"));
        click(in<wxWindow>(d, "caAuthFileButton"));
        // Stored as 5, so Save has a change and the question comes up.
        type(d, "serverPingPeriodTextCtrl", "9");
        click(in<wxWindow>(d, "settingsSaveButton"));
    }));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, de("CLIENT_CERTIFICATE_PICKER_TITLE"));
    // The label is followed by the list of patterns in parentheses, so only the start is compared;
    // the end with the entry for all files is checked below.
    EXPECT_TRUE(asked[0].second.StartsWith(de("CLIENT_CERTIFICATE_FILES_FILTER") + " (")) << asked[0].second;
    EXPECT_EQ(asked[1].first, de("CA_CERTIFICATE_PICKER_TITLE"));
    EXPECT_TRUE(asked[1].second.StartsWith(de("CA_CERTIFICATE_FILES_FILTER") + " (")) << asked[1].second;
    for (const auto& [title, wildcard] : asked) {
        // On top of matching its key's lookup, the title has to be a text of the German table.
        EXPECT_TRUE(table.count(title)) << title;
        EXPECT_TRUE(wildcard.EndsWith("|" + de("ALL_FILES_FILTER") + " (*)|*")) << wildcard;
    }
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].message, de("SAVE_SETTINGS_RESTART_QUESTION"));
    // The buttons carry the table's words as well, not the toolkit's own.
    EXPECT_EQ(answers.boxes[0].yesLabel, de("YES_BUTTON_LABEL"));
    EXPECT_EQ(answers.boxes[0].noLabel, de("NO_BUTTON_LABEL"));
}

// Every page's tab shows whole in every language, none behind the tabs'
// scroll arrows: the dialog is as wide as the labels need, and never
// narrower than its 600 x 300.
TEST_F(SettingsTest, EveryTabIsShownInEveryLanguage) {
    display::WindowManager wm;
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    for (const LanguageInfo& language : supportedLanguages()) {
        SCOPED_TRACE(language.code);
        // Made anew for each language and given up at the end of the round, after the window has
        // been closed.
        LanguageScope scope(language.code);
        openWindow(kStored);
        ASSERT_TRUE(openSettings([&](wxDialog& d) {
            auto& pages = in<wxNotebook>(d, "ID_NOTEBOOK");
            ASSERT_TRUE(display::waitUntilMapped(&d));
            std::vector<std::optional<wxRect>> tabs;
            // Measures the tabs again on each call and keeps them in tabs, so the checks after the
            // wait look at the last measurement. A tab that is not shown has no rectangle, and one
            // partly outside the notebook fails as well.
            const auto allShown = [&] {
                display::settle();
                tabs = display::tabRects(pages);
                const wxRect area(wxPoint(0, 0), pages.GetSize());
                return tabs.size() == pages.GetPageCount() &&
                       std::all_of(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab && area.Contains(*tab); });
            };
            // The toolkit places the tabs once the window manager has the
            // dialog at its size.
            EXPECT_TRUE(display::yieldUntil(allShown, std::chrono::seconds(10)));
            // Guards the loop below, which uses one index for both tabs and pages. On failure it
            // leaves only this body, and the next language is still tried.
            ASSERT_EQ(tabs.size(), pages.GetPageCount());
            for (size_t i = 0; i < tabs.size(); ++i) {
                // Asked before the rectangle is used; a missing one is reported by its label, and
                // the loop goes on to the others.
                if (!tabs[i]) {
                    ADD_FAILURE() << pages.GetPageText(i) << " is not shown";
                    continue;
                }
                EXPECT_TRUE(wxRect(wxPoint(0, 0), pages.GetSize()).Contains(*tabs[i]))
                    << pages.GetPageText(i) << " at " << tabs[i]->x << "+" << tabs[i]->width << " of "
                    << pages.GetSize().x;
            }
            EXPECT_GE(d.GetSize().x, 600);
            // Only the width may grow with the labels; the height is the same in every language.
            EXPECT_EQ(d.GetSize().y, 300);
            const wxString code = language.code;
            if (code == "DE-DE" || code == "EN-US" || code == "BG-BG")
                std::printf("settings dialog (%s): %s\n", language.code,
                            display::saveScreenshot(&d, std::string("settings-dialog-tabs-") + language.code).c_str());
        }));
        // Each language needs a window built under it, so the old one is closed before the next
        // round.
        closeWindow();
    }
}

// "Save and restart" on a desktop: the main window comes back where it was
// when the client ended, not a title bar lower, start after start. (The
// dialog closing upsets how the toolkit follows the main window's moves.)
TEST_F(SettingsTest, SaveAndRestartBringsTheMainWindowBackWhereItWas) {
    display::WindowManager wm;
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    // A copy that plays the part of the configuration file between two starts: the position read
    // at the end of one round is what the next one opens with.
    std::map<wxString, wxString> stored = kStored;
    stored["/General/MainFrameX"] = "300";
    stored["/General/MainFrameY"] = "200";
    stored["/General/MainFrameWidth"] = "520";
    stored["/General/MainFrameHeight"] = "330";
    // Where the desktop shows the main window's frame, title bar and border
    // included, once the window manager has done all that was asked of it.
    std::optional<wxPoint> shownAt;
    const auto shown = [&] { return shownAt ? wxString::Format("%d,%d", shownAt->x, shownAt->y) : "nowhere"; };
    // Empty on the first start, when there is no earlier end to compare with.
    std::optional<wxPoint> whenItEnded;
    // The first round only sets the scene. The second and third check the saved position against
    // the last one, so an error that adds up from start to start shows. With both checks holding,
    // the window opens at 300,200, then 315,212, then 330,224.
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        openWindow(stored);
        gui->start();
        ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
        const wxString title = gui->mainFrame()->GetTitle();
        const wxPoint saved(wxAtoi(stored["/General/MainFrameX"]), wxAtoi(stored["/General/MainFrameY"]));
        if (whenItEnded) {
            EXPECT_EQ(wxString::Format("%d,%d", saved.x, saved.y), wxString::Format("%d,%d", whenItEnded->x, whenItEnded->y))
                << "the position saved is not where the window was";
        }
        // (The window may pass a pixel aside on its way to its place.)
        EXPECT_TRUE(display::yieldUntil([&] { return (shownAt = display::framedAt(title)) == saved; }, display::kDesktopPatience))
            << shown() << " for a window saved at " << saved.x << "," << saved.y;

        // The user reads the question while the desktop takes the dialog
        // away, then agrees.
        struct ReadThenAgree : wxModalDialogHook {
            // Registers itself on creation; the base class takes it off again when it goes out of
            // scope at the end of the round.
            ReadThenAgree() { Register(); }
            int Enter(wxDialog* dialog) override {
                // wxID_NONE lets a dialog open as usual, which the settings dialog must do. For
                // the message box another value is returned, which is taken as its answer without
                // showing it.
                if (!dynamic_cast<wxMessageDialog*>(dialog)) return wxID_NONE;
                // The toolkit's events, then the window manager's, then those the window manager
                // has caused in turn: after this the desktop has dealt with the dialog's closing.
                display::settle();
                display::syncWindowManager();
                display::settle();
                return wxID_YES;
            }
            void Exit(wxDialog*) override {}
        } agree;
        // 11, 12 and 13 over the three rounds, never the value stored so far, so each save finds a
        // change and asks. It goes into the map after the window was opened, so the dialog still
        // shows the old one.
        stored["/Transport/PingInterval"] = wxString::Format("%d", 10 + start);
        ASSERT_TRUE(openSettings([&](wxDialog& d) {
            type(d, "serverPingPeriodTextCtrl", stored["/Transport/PingInterval"]);
            click(in<wxWindow>(d, "settingsSaveButton"));
        }));
        ASSERT_TRUE(gui->client().restartOnExit);
        // The user drags the main window before the client ends.
        ASSERT_TRUE(display::yieldUntil([&] { return (shownAt = display::framedAt(title)).has_value(); }, display::kDesktopPatience));
        // A move by different amounts across and down, counted from where the frame is now.
        const wxPoint to = *shownAt + wxPoint(15, 12);
        ASSERT_TRUE(display::moveForeignWindow(title.utf8_string(), to.x, to.y));
        ASSERT_TRUE(display::yieldUntil([&] { return (shownAt = display::framedAt(title)) == to; }, display::kDesktopPatience))
            << shown() << " after a move to " << to.x << "," << to.y;
        // Noted only after the desktop has shown the window there, and compared with what the next
        // start finds stored.
        whenItEnded = to;
        // The client has to end before its position is read, and both settings are read before the
        // window is closed.
        gui->stop();
        stored["/General/MainFrameX"] = setting("/General/MainFrameX");
        stored["/General/MainFrameY"] = setting("/General/MainFrameY");
        closeWindow();
    }
}

TEST_F(SettingsTest, RestoringTheDefaultsRestartsWithAnEmptyConfiguration) {
    openWindow(kStored);
    BusRecorder recorder({EventId::AppExitRequest});
    {
        // In a block of its own, so these answers are gone before the ones saying Yes are set up.
        MessageBoxAnswers no(wxID_NO);
        ASSERT_TRUE(openSettings([&](wxDialog& d) {
            click(in<wxWindow>(d, "settingsDefaultsButton"));
            EXPECT_TRUE(d.IsModal()) << "answered No: the dialog stays";
            ASSERT_EQ(no.boxes.size(), 1u);
            EXPECT_EQ(no.boxes[0].message, "Are you sure you want to clear all client settings back to the defaults?");
            // After No the dialog is still open, and the body has to end it itself.
            click(in<wxWindow>(d, "settingsCancelButton"));
        }));
        EXPECT_EQ(recorder.count(EventId::AppExitRequest), 0);
        EXPECT_FALSE(gui->client().deleteConfigOnExit);
    }
    MessageBoxAnswers yes(wxID_YES);
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        // An edit left in the dialog, to show that restoring the defaults neither saves it nor
        // asks about it.
        type(d, "serverPingPeriodTextCtrl", "9");
        click(in<wxWindow>(d, "settingsDefaultsButton"));
        // The click has already ended the modal state, although the body is still running in the
        // dialog.
        EXPECT_FALSE(d.IsModal());
    }));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(yes.boxes.size(), 1u) << "no save question after restoring";
    // The stored file is still untouched at this point; the flag below asks for it to be deleted
    // when the client ends.
    EXPECT_EQ(setting("/Transport/PingInterval"), "5") << "the edited value is not saved";
    EXPECT_TRUE(gui->client().deleteConfigOnExit);
    EXPECT_TRUE(gui->client().restartOnExit);
    EXPECT_TRUE(exitAsked(recorder));
}

TEST_F(SettingsTest, AServicesFrontEndHasTheServiceForgetItsSettingsAndComesBackItself) {
    // Set before openWindow, so that the application gets the request handler that leads to this
    // test.
    serviceMode = true;
    openWindow(kStored);
    BusRecorder recorder({EventId::AppExitRequest, EventId::DisplaySingleMessageBox});
    // Answers the question about the defaults in both halves of the test; the service's own answer
    // is set apart from it.
    MessageBoxAnswers yes(wxID_YES);

    // The service does not answer: nothing is claimed, the dialog stays.
    serviceAnswers = false;
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        click(in<wxWindow>(d, "settingsDefaultsButton"));
        // Lets the posted events be dealt with first, so that an end of the dialog asked for that
        // way would show in the next line.
        testbus::pump();
        EXPECT_TRUE(d.IsModal());
    }));
    // The request was sent once and refused; there is no second try.
    EXPECT_EQ(commands, std::vector<wxString>{"DELETE_CONFIG_ON_EXIT"});
    EXPECT_EQ(recorder.count(EventId::AppExitRequest), 0);
    ASSERT_EQ(recorder.count(EventId::DisplaySingleMessageBox), 1);
    const auto warning = bus::payloadIf<MessageBoxEvent>(*recorder.last(EventId::DisplaySingleMessageBox));
    ASSERT_TRUE(warning);
    // The text in parentheses is the reason the failed request gave.
    EXPECT_EQ(warning->message,
              "There was an error communicating with the service, please restart the service (Connection refused)");
    // With the service not reached, the front end must not plan its own return either.
    EXPECT_FALSE(gui->client().serviceGUIRestart);

    serviceAnswers = true;
    // So that the list below holds only the request of the second try.
    commands.clear();
    ASSERT_TRUE(openSettings([&](wxDialog& d) { click(in<wxWindow>(d, "settingsDefaultsButton")); }));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(commands, std::vector<wxString>{"DELETE_CONFIG_ON_EXIT"});
    EXPECT_TRUE(gui->client().serviceGUIRestart);
    EXPECT_FALSE(gui->client().deleteConfigOnExit) << "the service's configuration, not the front end's";
    EXPECT_FALSE(gui->client().restartOnExit);
    EXPECT_TRUE(exitAsked(recorder));
}

// Saving goes into the front end's own configuration without a request to the service. The return
// is asked for through serviceGUIRestart, where the plain client uses restartOnExit.
TEST_F(SettingsTest, AServicesFrontEndSavesAndComesBack) {
    serviceMode = true;
    openWindow(kStored);
    BusRecorder recorder({EventId::AppExitRequest});
    MessageBoxAnswers yes(wxID_YES);
    ASSERT_TRUE(openSettings([&](wxDialog& d) {
        type(d, "serverPingPeriodTextCtrl", "8");
        click(in<wxWindow>(d, "settingsSaveButton"));
    }));
    EXPECT_EQ(setting("/Transport/PingInterval"), "8");
    EXPECT_TRUE(gui->client().serviceGUIRestart);
    EXPECT_FALSE(gui->client().restartOnExit);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(exitAsked(recorder));
}

}  // namespace
