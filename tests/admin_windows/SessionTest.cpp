// A server's administration page in the client's window: from the page's
// event to the end of its modal run, each way a session can end, and the
// teardown that leaves nothing behind.

#include <wx/filesys.h>
#include <wx/sizer.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include "ConnectionManager.h"
#include "FoundServer.h"
#include "PageFixture.h"
#include "Payloads.h"
#include "ScriptOutcome.h"
#include "TCPTransport.h"
#include "Translation.h"

namespace {

using namespace pagetest;

class SessionTest : public PageTest {};

// The whole road with the real connection: Configure in the server's
// properties asks the simulated server for its page, the user gives the
// password, the page's dialog opens with its title, its script fills it from
// the server's answers, a click sends a command the server deciphers and
// answers, and the answer reaches the script's callback.
TEST_F(SessionTest, PageFromTheSimulatedServerRunsItsScriptAgainstTheServer) {
    sim::SimulatedServer::Options options;
    options.remoteAdmin = 1;
    sim::SimulatedServer server(options);
    sim::SimulatedAdminPages pages(server, readBytes(ORV_ADMIN_PAGE), kPassword, admin::kCipherIv);
    pages.onCommand([](const sim::SimulatedAdminPages::Command& c) -> std::string {
        if (c.command == "uci get wireless.radio0.ssid") return "HomeNet\n";
        if (c.command.rfind("df -k", 0) == 0) return "3000000\n";  // KiB: more bytes than an int holds
        if (c.command.rfind("iwinfo", 0) == 0) return "HomeNet\nOffice\n\nGuest\n";
        if (c.command.rfind("uci set", 0) == 0) return "ok";
        return "";
    });
    ASSERT_TRUE(server.start());
    openPageWindow();
    testbus::LogCapture log;
    display::WindowManager manager;
    auto connections = std::make_unique<ConnectionManager>(application.get(), application->driverSlot());
    found::serverAt(server.port(), application.get());
    ASSERT_TRUE(display::yieldUntil([&] {
        const wxTreeItemId node = gui->findConnectionItem(1);
        return node.IsOk() && tree().GetItemText(node) == "Simulated Server";
    }));

    answers.add(password(kPassword));
    wxString title;
    std::string shot;
    whilePageOpen([&](ServerAdminController& session) {
        wxDialog& page = session.page();
        title = page.GetTitle();
        auto* combo = dynamic_cast<wxComboBox*>(page.FindWindow("networkCombo"));
        auto* freeSpace = dynamic_cast<wxTextCtrl*>(page.FindWindow("freeSpace"));
        ASSERT_TRUE(combo && freeSpace);
        // The script's first commands were answered while the page opened.
        ASSERT_TRUE(display::yieldUntil([&] { return combo->GetValue() == "HomeNet" && !freeSpace->IsEmpty(); }));
        EXPECT_EQ(freeSpace->GetValue(), "3072000000 bytes free on overlay") << "the free space is counted in 64 bits";

        click(page, "refreshButton");
        ASSERT_TRUE(display::yieldUntil([&] { return combo->GetCount() == 3; }))
            << "the refresh answer reaches showNetworks";
        EXPECT_EQ(combo->GetString(0), "HomeNet");
        EXPECT_EQ(combo->GetString(2), "Guest");
        EXPECT_EQ(combo->GetValue(), "HomeNet");
        shot = display::saveScreenshot(&page, "admin-page");


        dynamic_cast<wxTextCtrl*>(page.FindWindow("networkPassword"))->SetValue("long enough");
        click(page, "applyButton");
        ASSERT_TRUE(display::yieldUntil([&] { return page.FindWindow("applyButton")->GetLabel() == "Applied"; }));
        // The cancel button's script closes the dialog.
        click(page, "wxID_CANCEL");
        EXPECT_FALSE(page.IsModal());
    });
    display::ModalDriver properties(display::ModalDriver::named("serverPropertiesDialog"), [](wxDialog& d) {
        click(d, "configureButton");
    });
    gui->popupMenu = [](wxMenu&) {};
    tree().UnselectAll();
    gui->showTreeContextMenu(gui->findConnectionItem(1));
    choose("serverPropertiesMenuItem");
    EXPECT_TRUE(properties.ran());
    EXPECT_EQ(properties.result(), wxID_OK) << "Configure closes the properties";
    ASSERT_TRUE(display::yieldUntil([&] { return sessionsEnded == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(pageRan());
    EXPECT_TRUE(answers.done()) << "the password was asked for";
    EXPECT_EQ(translate("ENTER_ADMIN_PASSWORD"), "Please enter the administrator password");
    EXPECT_EQ(title, "Nimbrel Configuration for Simulated Server");
    EXPECT_FALSE(shot.empty());
    std::printf("administration page of the simulated server: %s\n", shot.c_str());

    const auto commands = pages.commands();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].command, "uci get wireless.radio0.ssid");
    EXPECT_EQ(commands[0].callback, "showNetworkName");
    EXPECT_EQ(commands[1].extra, "overlay");
    EXPECT_EQ(commands[2].command, "logger administration page opened");
    EXPECT_EQ(commands[2].callback, "");
    EXPECT_EQ(commands[3].callback, "showNetworks");
    EXPECT_EQ(commands[4].command, "uci set wireless.radio0.ssid='HomeNet' band=0 && uci commit");
    EXPECT_EQ(pages.garbled(), 0);
    ASSERT_FALSE(messageBoxes().empty());
    EXPECT_EQ(messageBoxes().back().message, "Settings applied: HomeNet");
    EXPECT_EQ(messageBoxes().back().style, MessageBoxEvent::kInformation);
    EXPECT_TRUE(log.contains("Administration page opened by client 6.0.2"));
    EXPECT_TRUE(log.contains("travel without TLS")) << "a plain link is named once";
    EXPECT_TRUE(memoryFileGone());
    EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr);

    bus::post(EventId::CloseAllConnections);
    EXPECT_TRUE(display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); }));
    connections.reset();
}

TEST_F(SessionTest, WrongPasswordShowsItsMessageAndNothingElse) {
    openPageWindow();
    const std::vector<uint8_t> page = readBytes(ORV_ADMIN_PAGE);
    // Wrong, and one byte too long to be a key at all.
    for (const wxString& wrong : {wxString("not-the-password"), wxString(57, 'k')}) {
        answers.add(password(wrong));
        runPage(page);
        EXPECT_FALSE(pageRan());
        ASSERT_EQ(messageBoxes().size(), 1u) << wrong;
        EXPECT_EQ(messageBoxes()[0].message, "That password is not correct");
        EXPECT_EQ(messageBoxes()[0].style, 516);
        ASSERT_EQ(answers.boxes.size(), 1u) << "the window shows it";
        EXPECT_EQ(answers.boxes[0], "That password is not correct");
        answers.boxes.clear();
        recorder->clear();
    }
    // A page of fewer than three bytes can hold no "xml".
    answers.add(password(kPassword));
    runPage(sealPage("<?", kPassword));
    EXPECT_EQ(messageBoxes().size(), 1u);
    EXPECT_TRUE(memoryFileGone());
}

TEST_F(SessionTest, CancelledPromptEndsQuietly) {
    openPageWindow();
    testbus::LogCapture log;
    answers.add(cancel());
    runPage(readBytes(ORV_ADMIN_PAGE));
    EXPECT_TRUE(messageBoxes().empty());
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_TRUE(memoryFileGone());
}

TEST_F(SessionTest, EachFailureEndsTheSessionAndLeavesNothingBehind) {
    openPageWindow();
    struct Case {
        const char* what;
        std::string page;
        const char* record;
    };
    const Case cases[] = {
        {"not a layout", "<?xml version=\"1.0\"?> this is not XML <", "serverAdmin failed to load, did you enter the correct password?"},
        {"no dialog", "<?xml version=\"1.0\"?><resource><object class=\"wxPanel\" name=\"other\"/></resource>",
         "No serverAdminDialog found in admin script!"},
        {"no script", "<?xml version=\"1.0\"?><resource><object class=\"wxDialog\" name=\"mainDialog\"/></resource>",
         "There is no script associated with this admin gui!"},
        {"script does not parse", pageText("def broken( {"), "scriptDialogSetup caught script exception Parse error"},
        {"script fails", pageText("undefinedFunction(1)"), "scriptDialogSetup caught script exception Error: \"Can not find object"},
        {"script throws", pageText("throw(\"page refuses\")"), "scriptDialogSetup caught script exception Uncaught exception: \"page refuses\""},
    };
    for (const Case& c : cases) {
        testbus::LogCapture log;
        answers.add(password(kPassword));
        runPage(sealPage(c.page, kPassword));
        EXPECT_FALSE(pageRan()) << c.what;
        EXPECT_TRUE(log.contains(c.record)) << c.what;
        EXPECT_TRUE(messageBoxes().empty()) << c.what << ": a page that deciphers is no wrong password";
        EXPECT_TRUE(memoryFileGone()) << c.what;
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr) << c.what;
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("script"), nullptr) << c.what;
    }
    EXPECT_EQ(sessionsEnded, 6);
}

// A page that deciphers (the password was right) but is not strict UTF-8 is
// refused for what it is, not blamed on the password.
TEST_F(SessionTest, PageThatIsNotUtf8IsRefusedForWhatItIs) {
    openPageWindow();
    const std::pair<const char*, std::string> cases[] = {
        {"not UTF-8", "<?xml version=\"1.0\"?><resource>\xff</resource>"},
        // What the toolkit's own UTF-8 reader would let through.
        {"a surrogate", pageText("", "<object class=\"sizeritem\"><object class=\"wxStaticText\"><label>\xed\xa0\x80"
                                     "</label></object></object>")},
        {"beyond U+10FFFF", pageText("Log(\"\xf4\x90\x80\x80\")")},
    };
    for (const auto& [what, page] : cases) {
        testbus::LogCapture log;
        answers.add(password(kPassword));
        runPage(sealPage(page, kPassword));
        EXPECT_FALSE(pageRan()) << what;
        EXPECT_TRUE(log.contains("The administration page of Simulated Server was refused: its text is not valid UTF-8"))
            << what;
        EXPECT_FALSE(log.contains("password")) << what;
        ASSERT_EQ(messageBoxes().size(), 1u) << what;
        EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_NOT_UTF8"), "Simulated Server"));
        EXPECT_EQ(messageBoxes()[0].style, MessageBoxEvent::kError);
        EXPECT_TRUE(memoryFileGone()) << what;
        recorder->clear();
        answers.boxes.clear();
    }
    EXPECT_EQ(translate("ADMIN_PAGE_NOT_UTF8"),
              "The administration page of %s was refused: the server sent text that is not valid UTF-8.");
}

// Pages no server should send, made here as a hostile one would. Each is
// refused with a record saying why and a message to the user, before the
// layout loader (which recurses once per level, and follows references) or
// the script sees it; the client goes on.
TEST_F(SessionTest, HostilePagesAreRefusedBeforeTheLoaderSeesThem) {
    openPageWindow();
    const std::string entities = [] {
        std::string dtd = "<!DOCTYPE resource [<!ENTITY e0 \"<x/>\">";
        for (int i = 1; i < 30000; ++i)
            dtd += "<!ENTITY e" + std::to_string(i) + " \"<x>&e" + std::to_string(i - 1) + ";</x>\">";
        return dtd + "]>";
    }();
    struct Case {
        const char* what;
        std::string page;
        bool asksPassword;
        std::string why;
    };
    const std::string deep = "it nests elements more than 256 levels deep, deeper than a page may";
    const size_t bulky = (2u << 20) - 700;
    const Case cases[] = {
        {"a layout nested 30000 levels", pageText("", repeated("<x>", 30000) + repeated("</x>", 30000)), true, deep},
        {"nested controls", pageText("", repeated("<object class=\"wxPanel\">", 30000) + repeated("</object>", 30000)),
         true, deep},
        {"nested through entities",
         "<?xml version=\"1.0\"?>" + entities + pageText("", "&e29999;").substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>").size()),
         true, "it has a document type declaration"},
        {"an object holding a reference to itself",
         pageText("", "<object class=\"sizeritem\"><object class=\"wxPanel\" name=\"loop\"><object_ref ref=\"loop\"/>"
                      "</object></object>"),
         true, "it refers to other objects of the layout (object_ref)"},
        {"too many elements", pageText("", "") + repeated("<x/>", 20001), true,
         "it has more than the 20000 elements a page may have"},
        {"too many buttons",
         pageText("", repeated("<object class=\"sizeritem\"><object class=\"wxButton\"><label>x</label></object>"
                               "</object>", 3300)),
         true, "it has more than the 1000 objects (windows, sizers, menu items) a page may have"},
        {"a script too long for the XML reader", pageText("var a = 0\n" + repeated("++a\n", 500000)), true,
         "it has a text of 2000010 bytes in 500002 lines and references"},
        // As large as a page may be, and the bulk of it one run of markup
        // the XML reader reads again for every block of it, or many texts
        // each within what one may cost: seconds each for the reader.
        {"a comment of 2 MB", pageText("", "<!--" + std::string(bulky, 'x') + "-->"), true,
         "it has a comment of 2096459 bytes"},
        {"an attribute value of 2 MB",
         pageText("", "<object class=\"sizeritem\"><object class=\"wxStaticText\" name=\"" +
                          std::string(bulky, 'x') + "\"/></object>"),
         true, "it has a tag of 2096490 bytes"},
        {"eleven labels of 2,800 lines",
         pageText("", repeated("<object class=\"sizeritem\"><object class=\"wxStaticText\"><label>" +
                                   repeated(std::string(63, 'x') + "\n", 2800) + "</label></object></object>",
                               11)),
         true, "its texts and markup together would cost the XML reader "},
        {"32,000 attributes", pageText("", "<object class=\"sizeritem\"" + repeated(" a=\"\"", 32000) + "/>"), true,
         "it has an element with 32001 attributes"},
        // Not worth a password.
        {"too large", pageText("// " + std::string(2u << 20, 'x')), false, ""},
    };
    for (const Case& c : cases) {
        testbus::LogCapture log;
        if (c.asksPassword) answers.add(password(kPassword));
        ASSERT_LE(c.page.size(), c.asksPassword ? 2u << 20 : 3u << 20) << c.what;
        whilePageOpen([](ServerAdminController&) {});  // a page let through is closed at once
        const std::vector<uint8_t> sealed = sealPage(c.page, kPassword);
        StallWatch stalls;
        runPage(sealed);
        // Refused before any reader sees it, the page holds the window no
        // longer than deciphering and scanning it take: far less than a
        // call of a script may.
        std::printf("%s: the window waited at most %lld ms\n", c.what,
                    static_cast<long long>(stalls.longestStall().count()));
        EXPECT_LT(stalls.longestStall(), std::chrono::seconds(10)) << c.what;
        EXPECT_FALSE(pageRan()) << c.what;
        EXPECT_TRUE(answers.done()) << c.what;
        const std::string why = c.asksPassword ? c.why
                                               : "it is " + std::to_string(c.page.size()) +
                                                     " bytes, more than the 2097152 bytes a page may have";
        EXPECT_TRUE(log.contains("The administration page of Simulated Server was refused: " + why)) << c.what;
        ASSERT_EQ(messageBoxes().size(), 1u) << c.what;
        EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_REFUSED"), "Simulated Server"));
        EXPECT_EQ(messageBoxes()[0].style, MessageBoxEvent::kError);
        EXPECT_TRUE(memoryFileGone()) << c.what;
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr) << c.what;
        recorder->clear();
        answers.boxes.clear();
    }
    EXPECT_EQ(translate("ADMIN_PAGE_REFUSED"),
              "The administration page of %s was refused as unsafe to show. The System Messages window says why.");
    // The next page of the server opens as ever.
    answers.add(password(kPassword));
    whilePageOpen([](ServerAdminController&) {});
    runPage(readBytes(ORV_ADMIN_PAGE));
    EXPECT_TRUE(pageRan());
}

// However deep the node tree it is handed, the walk that binds the controls
// takes no stack: a button three hundred thousand levels down is bound.
TEST_F(SessionTest, ControlsAreBoundWithoutRecursion) {
    openPageWindow();
    answers.add(password(kPassword));
    std::string clicked;
    whilePageOpen([&](ServerAdminController& session) {
        std::vector<wxXmlNode*> chain{new wxXmlNode(wxXML_ELEMENT_NODE, "object")};
        for (int i = 0; i < 300000; ++i) chain.push_back(new wxXmlNode(chain.back(), wxXML_ELEMENT_NODE, "x"));
        auto* button = new wxXmlNode(chain.back(), wxXML_ELEMENT_NODE, "object");
        button->AddAttribute("class", "wxButton");
        button->AddAttribute("name", "deepButton");
        chain.push_back(button);
        session.bindControlHandlers(chain.front());
        // Freed from the bottom: a node frees what it holds recursively.
        for (size_t i = chain.size(); i-- > 1;) {
            chain[i - 1]->RemoveChild(chain[i]);
            delete chain[i];
        }
        delete chain.front();
        // A button of that name, as the loader would have made it.
        new wxButton(&session.page(), wxXmlResource::GetXRCID("deepButton"), "Deep", wxDefaultPosition,
                     wxDefaultSize, 0, wxDefaultValidator, "deepButton");
        click(session.page(), "deepButton");
        clicked = session.engine()->toString(ran(session.engine()->eval("clicked")));
    });
    runPage(sealPage(pageText("var clicked = \"\"\ndef buttonClicked(name) { clicked = name }\n"), kPassword));
    EXPECT_TRUE(pageRan());
    EXPECT_EQ(clicked, "deepButton");
}

ConnectionEvent closedConnection(uint16_t id) {
    ConnectionEvent c;
    c.connectionId = id;
    c.state = ConnectionEvent::kClosed;
    return c;
}

// When its server goes away the page closes, as the server's other windows
// do: nothing it sends could arrive any more. Another server going changes
// nothing, and a server gone while the password is asked for shows no page.
TEST_F(SessionTest, PageClosesWhenItsServerGoesAway) {
    openPageWindow();
    testbus::LogCapture log;
    answers.add(password(kPassword));
    bool openAfterAnotherWent = false;
    bool closed = false;
    whilePageOpen([&](ServerAdminController& session) {
        bus::post<EventId::ConnectionChanged>(closedConnection(2));
        display::yield();
        openAfterAnotherWent = session.page().IsModal();
        bus::post<EventId::ConnectionChanged>(closedConnection(1));
        closed = display::yieldUntil([&] { return !session.page().IsModal(); });
    });
    runPage(sealPage(pageText(""), kPassword), 1);
    EXPECT_TRUE(pageRan());
    EXPECT_TRUE(openAfterAnotherWent);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.contains("The administration page of Simulated Server closes: the connection to the server closed"));

    whilePageOpen([](ServerAdminController&) {});
    answers.add([](wxDialog* prompt) {
        bus::post<EventId::ConnectionChanged>(closedConnection(1));
        testbus::pump();
        return password(kPassword)(prompt);
    });
    runPage(sealPage(pageText(""), kPassword), 1);
    EXPECT_TRUE(answers.done());
    EXPECT_FALSE(pageRan());
    EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr) << "not even loaded";
    EXPECT_EQ(sessionsEnded, 2);
}

TEST_F(SessionTest, TranslatedPageInChinese) {
    const wxString saved = currentLanguage();
    setCurrentLanguage("ZH-CN");
    openPageWindow();
    answers.add(password(kPassword));
    wxString title, apply, modeLabel;
    const wxString prefix = translate("NIMBREL_CONFIG_FOR");
    whilePageOpen([&](ServerAdminController& session) {
        title = session.page().GetTitle();
        apply = session.page().FindWindow("applyButton")->GetLabel();
        modeLabel = session.page().FindWindow("modeLabel")->GetLabel();
    });
    runPage(readBytes(ORV_ADMIN_PAGE), 1, "Server-7");
    setCurrentLanguage(saved);
    EXPECT_TRUE(pageRan());
    EXPECT_EQ(prefix, wxString::FromUTF8("Nimbrel 配置："));
    EXPECT_EQ(title, prefix + "Server-7");
    EXPECT_EQ(apply, wxString::FromUTF8("应用"));
    EXPECT_EQ(modeLabel, wxString::FromUTF8("我希望此 Nimbrel 作为："));
}

// While one page is open a second one is refused, and answers count only
// from the page's own connection.
TEST_F(SessionTest, SecondPageAndForeignAnswersAreRefused) {
    openPageWindow();
    testbus::LogCapture log;
    answers.add(password(kPassword));
    const std::string script = "var got = []\ndef take(r) { got.push_back(r) }\n";
    std::string seen;
    whilePageOpen([&](ServerAdminController& session) {
        const std::vector<uint8_t> second = readBytes(ORV_ADMIN_PAGE);
        bus::post<EventId::StartServerAdmin>(StartServerAdminPayload(second.data(), static_cast<int32_t>(second.size()), 2,
                                                                     "Other Server"));
        display::yieldUntil([&] { return log.contains("was refused"); });
        answer(kPassword, "foreign", "take", "", 2);  // another connection, same password
        answer(kPassword, "own", "take", "", 1);
        display::yieldUntil(
            [&] { return session.engine()->toString(ran(session.engine()->eval("got.size()"))) == "1"; });
        seen = session.engine()->toString(ran(session.engine()->eval("got")));
    });
    runPage(sealPage(pageText(script), kPassword), 1);
    EXPECT_TRUE(log.contains("The administration page of Other Server was refused: another administration page is open"));
    EXPECT_TRUE(log.contains("An administration answer from connection 2 was dropped"));
    EXPECT_EQ(seen, "[own]");
    EXPECT_EQ(sessionsStarted, 2);
    EXPECT_TRUE(answers.done()) << "no second password prompt";
}

// A page opens wide enough for the window manager to show its title, and no
// smaller than its content; a title longer than the screen is wide makes it
// as wide as the screen, no wider.
TEST_F(SessionTest, PageOpensWideEnoughToShowItsTitle) {
    display::WindowManager manager;
    openPageWindow();
    struct Case {
        const char* what;
        std::vector<uint8_t> page;
        wxString server;
        const char* shot;
    };
    const Case cases[] = {
        {"one button", sealPage(pageText(""), kPassword), "Simulated Server", "admin-page-small"},
        {"the fixture page", readBytes(ORV_ADMIN_PAGE), "Simulated Server", ""},
        {"a server named at length", sealPage(pageText(""), kPassword), wxString('S', 400), "admin-page-long-title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answers.add(password(kPassword));
        wxSize client, least, content;
        int titleWidth = 0;
        std::string shot;
        whilePageOpen([&](ServerAdminController& session) {
            wxDialog& page = session.page();
            ASSERT_TRUE(display::waitUntilMapped(&page));
            page.Raise();
            // In front, for its picture.
            display::yieldUntil([&] { return page.IsActive(); }, std::chrono::seconds(30));
            client = page.GetClientSize();
            content = page.GetSizer()->GetMinSize();
            least = page.GetMinClientSize();
            titleWidth = page.GetTextExtent(page.GetTitle()).x;
            if (*c.shot) shot = display::saveScreenshot(&page, c.shot);
        });
        runPage(c.page, 1, c.server);
        ASSERT_TRUE(pageRan());
        const wxSize screen = wxGetDisplaySize();
        EXPECT_GE(client.x, std::min(titleWidth, screen.x / 2)) << client.x << " for a title of " << titleWidth;
        EXPECT_LE(client.x, screen.x);
        EXPECT_GE(client.x, content.x);
        EXPECT_GE(client.y, content.y);
        EXPECT_GE(least.x, std::min(titleWidth, screen.x / 2)) << "the user cannot cut the title either";
        if (!shot.empty()) std::printf("%s: %s\n", c.what, shot.c_str());
    }
}

// A page whose runs follow one another: each answer of a server that
// answers at once calls the page's script, which sends the next command.
const std::string kRelay =
    "var runs = 0\n"
    "var clicked = []\n"
    "def relay(result) {\n"
    "    ++runs\n"
    "    RemoteExec(\"again\", \"relay\")\n"
    "    SPIN\n"
    "}\n"
    "def buttonClicked(name) {\n"
    "    clicked.push_back(name)\n"
    "    relay(\"\")\n"
    "}\n";
const std::string kCancelButton =
    "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"wxID_CANCEL\"><label>Cancel</label></object>"
    "</object>";

std::string relayPage(const std::string& spin) {
    std::string script = kRelay;
    script.replace(script.find("SPIN"), 4, spin);
    return pageText(script, kCancelButton);
}

// Escape pressed while the page's script runs ends that run at once and
// closes the page, before the next answer runs it again, and without the
// page's own cancel button (whose script would run again).
TEST_F(SessionTest, EscapeDuringARunClosesThePageWhenTheRunEnds) {
    display::WindowManager manager;
    openPageWindow();
    testbus::LogCapture log;
    AnsweringServer server(kPassword, 10);
    answers.add(password(kPassword));
    bool queued = false, closedWithTheRun = false, closed = false;
    std::string runs, clicked;
    std::chrono::milliseconds stall{};
    whilePageOpen([&](ServerAdminController& session) {
        wxDialog& page = session.page();
        ASSERT_TRUE(display::waitUntilMapped(&page));
        page.Raise();
        ASSERT_TRUE(display::yieldUntil([&] { return page.IsActive(); }, std::chrono::seconds(30)));
        StallWatch stalls;
        queued = queueKeyPress(WXK_ESCAPE);
        click(page, "goButton");
        closedWithTheRun = !page.IsModal();
        closed = runLoopUntil([&] { return !page.IsModal(); }, std::chrono::seconds(30));
        stall = stalls.longestStall();
        runs = session.engine()->toString(ran(session.engine()->eval("runs")));
        clicked = session.engine()->toString(ran(session.engine()->eval("clicked")));
    });
    runPage(sealPage(relayPage("for (var i = 0; i < 1000000; ++i) { }"), kPassword));
    ASSERT_TRUE(pageRan());
    EXPECT_TRUE(queued);
    EXPECT_TRUE(closedWithTheRun);
    EXPECT_TRUE(closed);
    // The run ends where it was when the Escape was seen, sent its command
    // or not; no answer runs the page again.
    EXPECT_TRUE(runs == "0" || runs == "1") << runs;
    EXPECT_EQ(clicked, "[goButton]") << "Escape went to the page's cancel button";
    EXPECT_LE(server.answered, 1);
    EXPECT_FALSE(log.contains("kept the window busy"));
    std::printf("Escape during a run: the window waited at most %lld ms\n", static_cast<long long>(stall.count()));
    EXPECT_LT(stall, std::chrono::seconds(15));
}

// A page whose calls keep running into their limits, one answer after the
// other, is closed within about one call's budget, saying why in the log
// and to the user; the window is never held much longer than one call.
TEST_F(SessionTest, PageWhoseCallsKeepRunningIntoTheirLimitsIsClosed) {
    openPageWindow();
    testbus::LogCapture log;
    AnsweringServer server(kPassword, 5);
    answers.add(password(kPassword));
    bool closed = false;
    std::string runs;
    std::chrono::milliseconds stall{};
    whilePageOpen([&](ServerAdminController& session) {
        wxDialog& page = session.page();
        StallWatch stalls;
        click(page, "goButton");
        closed = runLoopUntil([&] { return !page.IsModal(); }, std::chrono::seconds(60));
        stall = stalls.longestStall();
        runs = session.engine()->toString(ran(session.engine()->eval("runs")));
    });
    runPage(sealPage(relayPage("while (true) { }"), kPassword));
    ASSERT_TRUE(pageRan());
    EXPECT_TRUE(closed);
    // The first ones ran to their own limits (steps or time), the last to
    // what was left of the page's.
    EXPECT_GE(std::stoi(runs), 2);
    EXPECT_TRUE(log.contains("buttonClicked (goButton) script failed, Error: \"")) << runs;
    EXPECT_TRUE(log.contains("limit exceeded (")) << runs;
    EXPECT_TRUE(log.contains("The administration page of Simulated Server closes: its script kept the window busy for "
                             "too long (Error: \"Time limit exceeded over the calls' life (they kept the host busy "
                             "6000 ms longer than they left it free)\""));
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_TOO_BUSY"), "Simulated Server"));
    EXPECT_EQ(messageBoxes()[0].style, MessageBoxEvent::kError);
    EXPECT_EQ(translate("ADMIN_PAGE_TOO_BUSY"), "The administration page of %s was closed: its script kept the window "
                                                "busy for too long. The System Messages window says more.");
    std::printf("a page that keeps the window busy: the window waited at most %lld ms\n",
                static_cast<long long>(stall.count()));
    EXPECT_LT(stall, std::chrono::seconds(15));
}

}  // namespace
