// The script interface a page runs against, on a live page: the lookups and
// members, texts, message boxes and prompts, files, popup menus, the
// requests to the server and the answers, and the control bindings.

#include <wx/combobox.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>

#include "Engine.h"
#include "LanguageScope.h"
#include "MessageBoxAnswers.h"
#include "PageFixture.h"
#include "ScriptOutcome.h"
#include "TempDir.h"

namespace {

using namespace pagetest;

// Each test drives a live page from the inside. Steps are queued first, then the page is run, and
// while it is open the steps evaluate script text in the session's own engine and compare the
// results as strings. What the script did is then checked from outside as well: on the page's real
// controls, in the captured log, in the files on disk, or in the commands that were sent,
// deciphered with the page's password.
class ScriptInterfaceTest : public PageTest {
protected:
    // Runs `steps` on the fixture page (or another page).
    void onPage(const std::function<void(ServerAdminController&, script::Engine&)>& steps,
                const std::vector<uint8_t>& page = readBytes(ORV_ADMIN_PAGE)) {
        // The answer to the password prompt and the steps must both be in place before runPage,
        // because they are used up while it runs.
        answers.add(password(kPassword));
        whilePageOpen([&](ServerAdminController& session) { steps(session, *session.engine()); });
        runPage(page);
        // A fatal failure here leaves only this helper, not the test that called it, so checks a
        // test makes after onPage still run.
        ASSERT_TRUE(pageRan());
    }

    // Evaluates the text, which has to succeed, and gives its last value as a string. The default
    // argument is evaluated where run is called, so the place handed to ran is the test's own line
    // and not this one.
    static std::string run(script::Engine& e, const std::string& text,
                           std::source_location at = std::source_location::current()) {
        return e.toString(ran(e.eval(text), at));
    }

    // The reason of the error the text ends in, or "no error".
    static std::string failure(script::Engine& e, const std::string& text) {
        // A text that succeeds gives "no error", so a test can ask for an exact reason, or merely
        // for something other than "no error" where the wording does not matter.
        const script::Engine::Outcome result = e.eval(text);
        return result ? std::string("no error") : result.error().reason();
    }
};

TEST_F(ScriptInterfaceTest, LookupsMembersAndTexts) {
    openPageWindow();
    onPage([&](ServerAdminController& session, script::Engine& e) {
        wxDialog& page = session.page();
        const std::pair<std::string, std::string> cases[] = {
            {"SizeT(-1)", "18446744073709551615"},
            {"SubStr(\"abcdef\", 2, 3)", "cde"},
            {"SubStr(\"abc\", 3, -1)", ""},
            {"StdString(wxString(\"\xe5\xba\x94\xe7\x94\xa8\"))", "\xe5\xba\x94\xe7\x94\xa8"},
            {"wxStringLen(wxString(\"\xe5\xba\x94\xe7\x94\xa8\"))", "2"},
            {"StdString(wxString(\"\xff\"))", ""},
            {"RemoveCRLFAndTrim(\" a\\r\\nb \\n\")", "ab"},
            {"GetClientVersion()", "6.0.2"},
            {"GetAdminPassword()", kPassword},
            {"var t = StringTokenizer(\"a,,b,\", \",\")\nvar s = \"\"\n"
             "while (t.HasMoreTokens()) { s += \"[\" + StdString(t.GetNextToken()) + \"]\" }\nDeleteStringTokenizer(t)\n"
             "t.HasMoreTokens() ? \"left\" : s",
             "[a][][b]"},
            {"var w = StringTokenizer(\"a  b \", \" \")\nvar s = \"\"\n"
             "while (w.HasMoreTokens()) { s += \"[\" + StdString(w.GetNextToken()) + \"]\" }\ns",
             "[a][b]"},
            {"Choice(\"frequencyChoice\").SetSelection(1)\nChoice(\"frequencyChoice\").GetSelection()", "1"},
            {"Book(\"statusBook\").SetSelection(SizeT(1))", "0"},
            {"CheckBox(\"wirelessCheck\").SetValue(false)\nCheckBox(\"wirelessCheck\").IsChecked()", "false"},
            {"RadioButton(\"staticRadio\").SetValue(true)\nRadioButton(\"dhcpRadio\").GetValue()", "false"},
            {"TextCtrl(\"ipAddress\").SetValue(wxString(\"10.0.0.2\"))\nStdString(TextCtrl(\"ipAddress\").GetValue())",
             "10.0.0.2"},
            {"var c = ComboBox(\"networkCombo\")\nc.Append(wxString(\"A\"))\nc.Append(wxString(\"B\"))\n"
             "c.SetStringSelection(wxString(\"B\"))\nc.SetStringSelection(wxString(\"none\"))\nStdString(c.GetValue())",
             "B"},
            {"ComboBox(\"networkCombo\").Clear()\nStdString(ComboBox(\"networkCombo\").GetValue())", ""},
            {"GetControl(\"ipAddress\").Enable(true)", "true"},
            {"Button(\"applyButton\").SetLabel(\"Go\")\n1", "1"},
        };
        // The cases run in order on one engine and one page, and the checks below read the state
        // they leave behind. Some edges: SubStr starting at the very end gives an empty text; six
        // bytes of UTF-8 count as 2 characters; a byte that is not UTF-8 becomes empty; "a,,b,"
        // keeps the empty token in the middle but yields none after the last comma, while runs of
        // spaces count as one separator; setting a book's page returns the previous one, hence
        // "0".
        for (const auto& [text, expected] : cases) EXPECT_EQ(run(e, text), expected) << text;
        // Read from the controls themselves and not through the script, so a binding that only
        // remembered its own value would not pass.
        EXPECT_EQ(dynamic_cast<wxChoice*>(page.FindWindow("frequencyChoice"))->GetSelection(), 1);
        EXPECT_EQ(dynamic_cast<wxSimplebook*>(page.FindWindow("statusBook"))->GetSelection(), 1);
        EXPECT_TRUE(page.FindWindow("ipAddress")->IsEnabled());
        EXPECT_EQ(page.FindWindow("applyButton")->GetLabel(), "Go");
        // The count shows that Clear removed the items A and B too, where the script's GetValue
        // showed only an empty text.
        EXPECT_EQ(dynamic_cast<wxComboBox*>(page.FindWindow("networkCombo"))->GetCount(), 0u);

        // Lookups by name: the dialog itself first, null for another class.
        EXPECT_EQ(ran(e.eval("GetControl(\"mainDialog\")")).hostPtr(), static_cast<wxWindow*>(&page));
        // The pointers are compared, so the script must hold the page's own control. The same name
        // asked for as a CheckBox gives null, just as an unknown name does.
        EXPECT_EQ(ran(e.eval("Button(\"applyButton\")")).hostPtr(), page.FindWindow("applyButton"));
        EXPECT_EQ(ran(e.eval("CheckBox(\"applyButton\")")).hostPtr(), nullptr);
        EXPECT_EQ(ran(e.eval("GetControl(\"noSuchControl\")")).hostPtr(), nullptr);
        // Calling through the null of a failed lookup has to end as an ordinary script error that
        // names the member.
        EXPECT_EQ(failure(e, "CheckBox(\"applyButton\").SetValue(true)"), "Null host object in call to 'SetValue'");
        // Only the declared base-class relations: a button or a choice reaches
        // the window members only through GetControl.
        EXPECT_EQ(failure(e, "Button(\"applyButton\").Enable(true)"),
                  "Error with function dispatch for function 'Enable'");
        EXPECT_EQ(failure(e, "Choice(\"modeChoice\").Enable(true)"),
                  "Error with function dispatch for function 'Enable'");
        // Start 4 lies past the end of the three letters and is an error, while start 3 in the
        // table above gives an empty text.
        EXPECT_EQ(failure(e, "SubStr(\"abc\", 4, 1)"), "basic_string::substr");
        // Scripts load no files or modules.
        EXPECT_NE(failure(e, "use(\"/etc/passwd\")").find("scripts cannot load files or modules"), std::string::npos);
    });
}

TEST_F(ScriptInterfaceTest, MessageBoxesPromptsLogAndMenus) {
    openPageWindow();
    testbus::LogCapture log;
    onPage([&](ServerAdminController&, script::Engine& e) {
        // Neither call waits for an answer: both return first, and the boxes are counted once the
        // events have been pumped.
        run(e, "ErrorMsgBox(\"bad\")\nInfoMsgBox(\"good\")");
        testbus::pump();
        ASSERT_EQ(messageBoxes().size(), 2u);
        EXPECT_EQ(messageBoxes()[0].message, "bad");
        EXPECT_EQ(messageBoxes()[0].style, 516);
        EXPECT_EQ(messageBoxes()[1].style, 2052);

        // Kept outside the handler because the dialog is at hand only while it is being answered.
        // After the loop they hold what the second box showed.
        wxString caption;
        long style = 0;
        for (int answer : {wxID_YES, wxID_NO}) {
            // The answer is queued before the script asks, since YesNoMsgBox returns only once its
            // box is answered. What the handler returns stands for the button pressed: wxID_YES
            // must reach the script as true, wxID_NO as false.
            answers.add([&, answer](wxDialog* d) {
                auto* box = dynamic_cast<wxMessageDialog*>(d);
                EXPECT_NE(box, nullptr);
                if (box) {
                    caption = box->GetTitle();
                    style = box->GetMessageDialogStyle();
                    EXPECT_EQ(box->GetMessage(), "Sure?");
                }
                return answer;
            });
            EXPECT_EQ(run(e, "YesNoMsgBox(\"Sure?\")"), answer == wxID_YES ? "true" : "false");
        }
        EXPECT_EQ(caption, "Orvane Client");
        // Masked, so that further style bits do not matter to the check.
        EXPECT_EQ(style & (wxYES_NO | wxICON_QUESTION), wxYES_NO | wxICON_QUESTION);

        // The prompt: the typed text after OK, the default after Cancel.
        answers.add([](wxDialog* d) {
            auto* prompt = dynamic_cast<wxTextEntryDialog*>(d);
            EXPECT_NE(prompt, nullptr);
            EXPECT_EQ(d->GetTitle(), "Orvane Client");
            EXPECT_EQ(prompt->GetValue(), "default");
            prompt->SetValue("typed");
            return wxID_OK;
        });
        EXPECT_EQ(run(e, "GetTextInput(\"Name?\", \"default\")"), "typed");
        // The text is changed before cancelling. Without that the field would still hold
        // "default", and a prompt that wrongly returned its field after Cancel would pass.
        answers.add([](wxDialog* d) {
            for (wxWindow* child : d->GetChildren())
                if (auto* text = dynamic_cast<wxTextCtrl*>(child)) text->ChangeValue("typed but cancelled");
            return wxID_CANCEL;
        });
        EXPECT_EQ(run(e, "GetTextInput(\"Name?\", \"default\")"), "default");

        // The page's text goes to the log as it is, never as a format.
        run(e, "Log(\"rate %s at 100%d\")\nLogError(\"failed %n\")");
        // Messages the log still holds back must reach the capture before it is read.
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains("rate %s at 100%d"));
        EXPECT_TRUE(log.contains("failed %n"));

        // A menu of the page by name; the chosen item's name.
        nextMenuItem = wxXmlResource::GetXRCID("sshItem");
        EXPECT_EQ(run(e, "ShowPopupMenu(\"advancedMenu\")"), "sshItem");
        EXPECT_EQ(menuItems, 2u);
        nextMenuItem = wxID_NONE;
        EXPECT_EQ(run(e, "ShowPopupMenu(\"advancedMenu\")"), "");
        // Reset because the menus shown above have set it; only then does 0 after the unknown name
        // prove that no menu came up.
        menuItems = 0;
        EXPECT_EQ(run(e, "ShowPopupMenu(\"noSuchMenu\")"), "");
        EXPECT_EQ(menuItems, 0u) << "nothing is popped up";
    });
    // Every queued answer was used, so no expected dialog failed to appear.
    EXPECT_TRUE(answers.done());
}

// In German the administration password prompt and a page's yes-or-no
// question show German words on German buttons (the question itself is the
// page's text).
TEST_F(ScriptInterfaceTest, InGermanThePasswordPromptAndThePagesQuestionAreGerman) {
    // Set before the page opens, as the password prompt comes before the page and must be German
    // already.
    LanguageScope german("DE-DE");
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    openPageWindow();
    wxString title;
    std::vector<wxString> promptButtons;
    // Title and labels are collected while the prompt is up, then the fixture's usual password
    // answer takes over. The comparison waits until the page has closed.
    answers.add([&](wxDialog* d) {
        title = d->GetTitle();
        for (int id : {wxID_OK, wxID_CANCEL})
            if (wxWindow* button = d->FindWindow(id)) promptButtons.push_back(button->GetLabel());
        return password(kPassword)(d);
    });
    std::vector<wxString> questionButtons;
    // onPage is not used here because it would queue a password answer of its own beside the one
    // above.
    whilePageOpen([&](ServerAdminController& session) {
        // Added only once the page is open, when the password prompt has already taken its answer.
        answers.add([&](wxDialog* d) {
            if (auto* box = dynamic_cast<wxMessageDialog*>(d)) questionButtons = buttonLabels(*box);
            return wxID_YES;
        });
        EXPECT_EQ(run(*session.engine(), "YesNoMsgBox(\"Sicher?\")"), "true");
    });
    runPage(readBytes(ORV_ADMIN_PAGE));
    ASSERT_TRUE(pageRan());
    EXPECT_EQ(title, de("ENTER_PASSWORD_TITLE"));
    EXPECT_EQ(promptButtons, (std::vector<wxString>{de("OK_BUTTON_LABEL"), de("CANCEL_BUTTON_LABEL")}));
    EXPECT_EQ(questionButtons, (std::vector<wxString>{de("YES_BUTTON_LABEL"), de("NO_BUTTON_LABEL")}));
    EXPECT_TRUE(answers.done());
}

TEST_F(ScriptInterfaceTest, FilesReachOnlyPathsThePageGotFromTheUser) {
    openPageWindow();
    TempDir dir("orv-admin-files");
    const std::string picked = dir.file("server.log");
    const std::string other = dir.file("other.log");
    // This file really exists, so the refusals below come from the rule about picked files and not
    // from a missing file.
    std::FILE* f = std::fopen(other.c_str(), "w");
    std::fputs("secret", f);
    std::fclose(f);
    auto quoted = [](const std::string& p) { return "\"" + p + "\""; };
    onPage([&](ServerAdminController&, script::Engine& e) {
        // Nothing picked yet: every file function refuses, naming itself.
        for (const char* function : {"GetFileSize", "GetFileData", "DeleteFile"})
            EXPECT_EQ(failure(e, std::string(function) + "(" + quoted(other) + ")"),
                      std::string(function) + ": the page may use only files the user picked in this session");
        EXPECT_EQ(failure(e, "AppendFile(" + quoted(picked) + ", \"00\")"),
                  "AppendFile: the page may use only files the user picked in this session");
        // The refused calls also left the disk alone: AppendFile did not create the one file, and
        // DeleteFile did not remove the other.
        EXPECT_EQ(access(picked.c_str(), F_OK), -1);
        EXPECT_EQ(access(other.c_str(), F_OK), 0);

        // Returning the path from the save dialog is what opens it to the page; the same
        // AppendFile that was refused above now succeeds.
        nextPick = wxString::FromUTF8(picked);
        EXPECT_EQ(run(e, "SelectFileForSave(\"server.log\", \"Log files (*.log)|*.log\")"), picked);
        ASSERT_EQ(pickerCalls.size(), 1u);
        EXPECT_EQ(pickerCalls[0], "Save File|server.log|Log files (*.log)|*.log");
        EXPECT_EQ(pickerParents[0], gui->mainFrame());
        EXPECT_EQ(pickerStyles[0], wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        // The data is hexadecimal, two digits to a byte. "4a0" writes the single byte 4a and the
        // odd last digit is dropped, hence the size of 1 and the one escaped byte read back.
        EXPECT_EQ(run(e, "AppendFile(" + quoted(picked) + ", \"4a0\")"), "true");
        EXPECT_EQ(run(e, "GetFileSize(" + quoted(picked) + ")"), "1");
        EXPECT_EQ(run(e, "GetFileData(" + quoted(picked) + ")"), "\\\\x4a");
        EXPECT_EQ(run(e, "DeleteFile(" + quoted(picked) + ")"), "true");
        // Deleting a file that is already gone still counts as success.
        EXPECT_EQ(run(e, "DeleteFile(" + quoted(picked) + ")"), "true");
        // Only that exact path: another spelling of a place is another path.
        EXPECT_NE(failure(e, "GetFileData(\"" + dir.path + "/./server.log\")"), "no error");

        // An empty pick stands for a cancelled dialog. The script gets an empty text, and that
        // empty text must not count as a picked path afterwards.
        nextPick = "";
        EXPECT_EQ(run(e, "SelectFileForOpen(\"*.bin\")"), "");
        EXPECT_EQ(pickerCalls[1], "Select File||*.bin");
        EXPECT_EQ(pickerStyles[1], wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        EXPECT_NE(failure(e, "GetFileSize(\"\")"), "no error") << "a cancelled dialog picks nothing";
    });
    // The next session starts with nothing picked.
    onPage([&](ServerAdminController&, script::Engine& e) {
        // The same path was picked in the session before, so a list of picks that outlived its
        // session would let this call through.
        EXPECT_NE(failure(e, "AppendFile(" + quoted(picked) + ", \"00\")"), "no error");
    });
    // The first session deleted the file, so its absence shows that the refused call did not
    // create it again.
    EXPECT_EQ(access(picked.c_str(), F_OK), -1);
}

TEST_F(ScriptInterfaceTest, FirmwareIsReadWithProgressAndSentPatched) {
    openPageWindow();
    testbus::LogCapture log;
    TempDir dir("orv-admin-firmware");
    const std::string firmware = dir.file("firmware.bin");
    {
        // Written and closed before the page opens, so the whole length is on disk when the script
        // reads it.
        std::FILE* f = std::fopen(firmware.c_str(), "wb");
        const std::vector<char> bytes(1310701, 'F');
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    nextPick = wxString::FromUTF8(firmware);
    onPage([&](ServerAdminController& session, script::Engine&) { click(session.page(), "firmwareButton"); });
    wxLog::FlushActive();
    for (const char* line : {"Firmware read 0%", "Firmware read 49%", "Firmware read 99%"})
        EXPECT_TRUE(log.contains(line)) << line;
    // For this size the progress ends at 99%; no line for 100% is written.
    EXPECT_FALSE(log.contains("Firmware read 100%"));
    const auto commands = sentCommands(kPassword);
    ASSERT_EQ(commands.size(), 4u) << "three as the page opened, one for the firmware";
    // The first 12 bytes are the three lengths of four bytes each; the texts follow them.
    const std::string command(commands[3].begin() + 12, commands[3].end());
    // The file is filled with the letter F, which is 46 in hexadecimal, so the command starts with
    // that escape over and over.
    EXPECT_NE(command.find("printf '\\\\x46\\\\x46"), std::string::npos);
    EXPECT_NE(command.find("> /tmp/firmware.bin && sysupgrade -F /tmp/firmware.bin"), std::string::npos)
        << "the page's firmware command is patched";
    // Nothing separates the callback's name from the extra text, here the file's size: only the
    // lengths at the front tell where one ends.
    EXPECT_NE(command.find("firmwareWritten1310701"), std::string::npos) << "callback and size follow the command";
}

TEST_F(ScriptInterfaceTest, RequestsAndAnswers) {
    openPageWindow();
    testbus::LogCapture log;
    const std::string script =
        "var got = []\n"
        "def take(result) { got.push_back(result) }\n"
        "def pair(result, extra) { got.push_back(result + \"/\" + extra) }\n"
        "def buttonClicked(name) { got.push_back(\"clicked \" + name) }\n";
    onPage(
        [&](ServerAdminController&, script::Engine& e) {
            // The three forms of a request: without a callback, with one, and with a callback and
            // an extra text that comes back with the answer.
            run(e, "RemoteExec(\"x\")\nRemoteExec(\"ls\", \"take\")\nRemoteExec(\"ls\", \"pair\", \"more\")");
            testbus::pump();
            const auto sent = sentCommands(kPassword);
            ASSERT_EQ(sent.size(), 3u);
            // Written out byte by byte to pin the layout: three lengths of four bytes, lowest byte
            // first, here 1, 0 and 0, then the command itself, 13 bytes in all.
            EXPECT_EQ(sent[0], (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}));
            EXPECT_EQ(sent[2], sim::SimulatedAdminPages::block("ls", "pair", "more"));
            for (const wxThreadEvent& ev : recorder->events) {
                if (auto r = bus::payloadIf<EncryptedRequest>(ev)) {
                    EXPECT_EQ(r->connectionId, 1u);
                }
            }

            auto got = [&] { return run(e, "got"); };
            // Answers arrive as events, so the script's own list is polled until it has n entries,
            // with events being handled in between.
            auto settle = [&](size_t n) {
                display::yieldUntil([&] { return run(e, "got.size()") == std::to_string(n); });
            };
            answer(kPassword, "one", "take");
            answer(kPassword, "two", "pair", "extra");
            settle(2);
            EXPECT_EQ(got(), "[one, two/extra]");
            // An empty callback calls nothing; an answer with an extra text
            // calls the two-argument form, which `take` lacks.
            answer(kPassword, "ignored", "");
            answer(kPassword, "three", "take", "extra");
            // The callback is a name looked up, never script text run.
            answer(kPassword, "x", "buttonClicked(\"injected\")");
            // The dot makes this no plain function name. Were it run as script text, it would
            // empty the list that is compared below.
            answer(kPassword, "x", "got.clear");
            // Too short, and lengths running past the end.
            const auto shortOne = sim::SimulatedAdminPages::cipher(admin::kCipherIv, kPassword, {1, 0, 0, 0, 0}, true);
            bus::post<EventId::RemoteExecResponseReceived>(RemoteExecResponse(shortOne.data(), 5, 1));
            // The block holds 12 bytes of lengths, 3 of "abc" and 4 of "take", 19 in all. Raising
            // the first length from 3 to 4 makes it claim 12 + 4 + 4 = 20, one byte more than
            // there is.
            std::vector<uint8_t> overrun = sim::SimulatedAdminPages::block("abc", "take", "");
            overrun[0] = 4;
            // Enciphered with the right password, so the wrong length is the only thing to object
            // to.
            const auto sealedOverrun = sim::SimulatedAdminPages::cipher(admin::kCipherIv, kPassword, overrun, true);
            bus::post<EventId::RemoteExecResponseReceived>(
                RemoteExecResponse(sealedOverrun.data(), static_cast<int32_t>(sealedOverrun.size()), 1));
            // A good answer after the bad ones. Waiting for it gives those their turn, and the
            // list then shows that none of them added an entry and that the page still takes
            // answers.
            answer(kPassword, "four", "take");
            settle(3);
            EXPECT_EQ(got(), "[one, two/extra, four]");
            wxLog::FlushActive();
            // This is the answer "three": its extra text asked for two arguments, and take has
            // one.
            EXPECT_TRUE(log.contains("handleRemoteExecResponse script failed, Error: \"Error with function dispatch "
                                     "for function 'take'\""));
            EXPECT_TRUE(log.contains("handleRemoteExecResponse refused an answer: its callback is not a function name"));
            // Each with what was wrong with it.
            EXPECT_TRUE(log.contains("An administration answer of 5 bytes was dropped: it is 5 bytes, too short for "
                                     "the three lengths of 12 bytes"));
            EXPECT_TRUE(log.contains("An administration answer of 19 bytes was dropped: its lengths 4, 4 and 0 need "
                                     "20 bytes, but it holds 19 (a damaged answer, or one enciphered under another "
                                     "password)"));

            // A new password: sent enciphered with the old one, and every
            // later command and answer uses the new one.
            run(e, "SetAdminPassword(\"second-password\")\nRemoteExec(\"after\")");
            testbus::pump();
            const auto change = sentCommands(kPassword, EventId::SendSetAdminPassword);
            ASSERT_EQ(change.size(), 1u);
            const std::string plain(change[0].begin(), change[0].end());
            // The length is given because the text ends in a zero byte that belongs to the
            // message: 15 letters and the zero make 16. Without it the string would stop before
            // the zero.
            EXPECT_EQ(plain, std::string("second-password\0", 16));
            EXPECT_EQ(sentCommands("second-password").back(), sim::SimulatedAdminPages::block("after", "", ""));
            EXPECT_EQ(run(e, "GetAdminPassword()"), "second-password");
            // Still enciphered with the old password, so it must leave no entry; the fourth one is
            // the answer under the new password.
            answer(kPassword, "old key", "take");
            answer("second-password", "new key", "take");
            settle(4);
            EXPECT_EQ(got(), "[one, two/extra, four, new key]");
            // A password that could never open the page again is refused.
            EXPECT_EQ(failure(e, "SetAdminPassword(\"" + std::string(57, 'p') + "\")"),
                      "SetAdminPassword: the password must be valid UTF-8 of at most 56 bytes");
            // Still the one change from before: the refusal came before anything was sent.
            EXPECT_EQ(sentCommands("second-password", EventId::SendSetAdminPassword).size(), 1u);
        },
        sealPage(pageText(script), kPassword));
}

TEST_F(ScriptInterfaceTest, ControlsCallTheScriptByName) {
    openPageWindow();
    testbus::LogCapture log;
    onPage([&](ServerAdminController& session, script::Engine&) {
        wxDialog& page = session.page();
        // Unchecking calls checkClicked with false.
        auto* wireless = dynamic_cast<wxCheckBox*>(page.FindWindow("wirelessCheck"));
        // SetValue sends no event of its own, so the event a user's click would cause is built by
        // hand. Its integer carries the new state, 0 for unchecked, and its object is the control.
        wireless->SetValue(false);
        wxCommandEvent check(wxEVT_CHECKBOX, wireless->GetId());
        check.SetEventObject(wireless);
        check.SetInt(0);
        wireless->ProcessWindowEvent(check);
        // The script's callback turned off the controls that depend on the box, which shows that
        // it ran and was given false.
        EXPECT_FALSE(page.FindWindow("frequencyChoice")->IsEnabled());
        EXPECT_FALSE(page.FindWindow("networkCombo")->IsEnabled());

        auto* manual = dynamic_cast<wxRadioButton*>(page.FindWindow("staticRadio"));
        manual->SetValue(true);
        wxCommandEvent radio(wxEVT_RADIOBUTTON, manual->GetId());
        radio.SetEventObject(manual);
        manual->ProcessWindowEvent(radio);
        // The field follows the radio button only through the script's callback, as nothing here
        // touches it directly.
        EXPECT_TRUE(page.FindWindow("ipAddress")->IsEnabled());

        auto* mode = dynamic_cast<wxChoice*>(page.FindWindow("modeChoice"));
        mode->SetSelection(1);
        wxCommandEvent choice(wxEVT_CHOICE, mode->GetId());
        choice.SetEventObject(mode);
        // Selecting from code sends no event either. Index and text are filled in as the toolkit
        // would do for a user's choice.
        choice.SetInt(1);
        choice.SetString(mode->GetString(1));
        mode->ProcessWindowEvent(choice);
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains("Mode: part of an existing network"));
    });

    // A page that defines no callback: each click logs, nothing else changes.
    onPage(
        [&](ServerAdminController& session, script::Engine&) {
            // Clicked twice to show that the first failure neither ends the page nor disconnects
            // the button.
            click(session.page(), "goButton");
            click(session.page(), "goButton");
            EXPECT_TRUE(session.page().IsModal());
        },
        sealPage(pageText("var quiet = 1"), kPassword));
    wxLog::FlushActive();
    // The records are counted, as finding the line once would not show that the second click was
    // logged too.
    int records = 0;
    for (const std::string& line : log.lines)
        if (line.find("buttonClicked (goButton) script failed, Error: \"Can not find object: buttonClicked\"") !=
            std::string::npos)
            ++records;
    EXPECT_EQ(records, 2);
}

// The script closes its dialog from a callback that runs while an outer
// call of the same script waits in a message box; the outer call goes on
// with the dialog's windows, and the session ends once it returns.
TEST_F(ScriptInterfaceTest, CloseFromANestedCallbackLeavesTheOuterCallItsWindows) {
    openPageWindow();
    testbus::LogCapture log;
    onPage([&](ServerAdminController& session, script::Engine&) {
        wxDialog& page = session.page();
        // This runs while the script's reboot question is waiting, so the click below enters the
        // script a second time, inside the outer call.
        answers.add([&](wxDialog*) {
            click(page, "wxID_CANCEL");  // runs the script's Close inside the box's wait
            // The modal loop has been told to end, yet the outer call has still to return and use
            // the page.
            EXPECT_FALSE(page.IsModal());
            return wxID_YES;
        });
        // The outer call: it asks its question, and returns here only after the nested Close has
        // happened.
        click(page, "rebootButton");
    });
    EXPECT_TRUE(answers.done());
    const auto commands = sentCommands(kPassword);
    ASSERT_FALSE(commands.empty());
    // The outer call went on after the Close, took the yes and sent its command, which is the last
    // one sent.
    EXPECT_EQ(commands.back(), sim::SimulatedAdminPages::block("reboot", "", ""));
    wxLog::FlushActive();
    // A lookup or call on a window that was already gone would have been logged as a failed
    // script.
    for (const std::string& line : log.lines) EXPECT_EQ(line.find("script failed"), std::string::npos) << line;
    EXPECT_TRUE(memoryFileGone());
}

}  // namespace
