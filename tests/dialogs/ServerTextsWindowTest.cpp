// A server's texts outside ASCII in the client's window on a desktop (a
// window manager on the virtual display), under each locale a user's
// environment names, taken as the program takes it at start: a message in
// German, Hebrew, Hebrew with Latin and digits, or Chinese opens a box that
// shows it whole, as wide as its words need (a German message opened an
// empty box 70 pixels wide holding only OK); bytes that are no text are
// shown marked; and a notice adds a row to the message list that reads the
// notice, not only the server's address. A server's name and serial and a
// device's vendor, product and serial with bytes that are no UTF-8 are
// shown whole in the tree and in the server's and the device's properties
// (they were empty, the device "without" a serial), under an 8-bit locale
// too, in its encoding.

#include <wx/button.h>
#include <wx/listctrl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DialogFixture.h"
#include "EnvironmentLocale.h"
#include "FoundServer.h"
#include "LookupService.h"
#include "MessageBoxLook.h"
#include "MessageListWindow.h"
#include "Payloads.h"
#include "ProgramServices.h"
#include "ServerTextSamples.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"

// Named: the test programs are built as one unit of all their files.
namespace servertextswindow {

using namespace servertextsamples;

class ServerTextsWindowTest : public DialogTest {
protected:
    // The real connection manager, with no finder: the test hands it the server.
    void configure(WindowTestApplication& app) override {
        app.services.createConnectionManager = [](LocalApplication& a) {
            return makeConnectionManagerControl(
                a, [](Application*) { return std::vector<std::unique_ptr<LookupService>>(); });
        };
    }
    // The main window, framed by the window manager, with the server found.
    void openFramedWindowConnectedTo(sim::SimulatedServer& server) {
        openWindow({{"/General/AutoRefreshLookupPeriod", "0"}});
        gui->start();
        ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
        ASSERT_TRUE(display::yieldUntil([&] { return display::framedRect(*gui->mainFrame()).has_value(); },
                                        display::kDesktopPatience));
        connectApplicationTo(server.port(), application.get());
    }
    // The message list of this window, once one has been made.
    MessageListWindow* messageList() {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* list = dynamic_cast<MessageListWindow*>(top); list && list->GetParent() == gui->mainFrame())
                return list;
        return nullptr;
    }

    display::WindowManager wm;
};

TEST_F(ServerTextsWindowTest, MessagesAndNoticesOutsideAsciiAreShownWholeUnderEveryLocale) {
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    for (const std::string& locale : environmentlocale::all()) {
        SCOPED_TRACE("LANG=" + locale);
        const std::string tag = locale == "C" ? "c" : locale == environmentlocale::kEightBit ? "latin1" : "utf8";
        environmentlocale::Scope environment(locale);
        sim::SimulatedServer server;
        ASSERT_TRUE(server.start());
        ASSERT_NO_FATAL_FAILURE(openFramedWindowConnectedTo(server));
        ASSERT_TRUE(display::yieldUntil([&] {
            const wxTreeItemId node = gui->findConnectionItem(1);
            return node.IsOk() && tree().GetItemText(node) == "Simulated Server";
        })) << "the server's link is up";

        const auto says = [&](const std::string& bytes) { return [&server, bytes] { server.sendToAll(serverMessage(bytes)); }; };
        // What a box of no text and one of the German message's letters in
        // ASCII look like on this desktop.
        std::string twin = kGerman;
        twin.replace(twin.find("\xC3\xBC"), 2, "u");
        const std::optional<display::ShownBox> empty = display::lookAtMessageBox(says(""), "server-message-empty-" + tag);
        const std::optional<display::ShownBox> ascii = display::lookAtMessageBox(says(twin), "server-message-ascii-" + tag);
        ASSERT_TRUE(empty && ascii);
        EXPECT_EQ(ascii->text, wxString(twin));

        const struct {
            const char* what;
            std::string bytes;
            wxString shown;
        } cases[] = {
            {"german", kGerman, wxString::FromUTF8(kGerman)},
            {"hebrew", kHebrew, wxString::FromUTF8(kHebrew)},
            {"mixed-direction", kMixed, wxString::FromUTF8(kMixed)},
            {"chinese", kChinese, wxString::FromUTF8(kChinese)},
            {"no-text", "Neustart in f\xFCnf Minuten \xFF",
             locale == environmentlocale::kEightBit
                 ? wxString::FromUTF8("Neustart in f\xC3\xBCnf Minuten \xC3\xBF")
                 : wxString::FromUTF8("Neustart in f" + kUnreadByte + "nf Minuten " + kUnreadByte)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::optional<display::ShownBox> box =
                display::lookAtMessageBox(says(c.bytes), std::string("server-message-") + c.what + "-" + tag);
            if (!box) continue;
            std::printf("LANG=%s, %s: a box of %dx%d (no text: %dx%d, the German in ASCII: %dx%d)\n", locale.c_str(),
                        c.what, box->frame.width, box->frame.height, empty->frame.width, empty->frame.height,
                        ascii->frame.width, ascii->frame.height);
            EXPECT_EQ(box->text, c.shown);
            EXPECT_GE(box->frame.width, empty->frame.width + 100) << "its words widen the box";
            if (c.bytes == kGerman) {
                EXPECT_GE(box->frame.width, ascii->frame.width * 9 / 10);
                EXPECT_LE(box->frame.width, ascii->frame.width * 11 / 10);
            }
        }

        // A notice is a row of the message list: the notice and the server's address.
        server.sendToAll(serverNotice(kGerman));
        MessageListWindow* window = nullptr;
        ASSERT_TRUE(display::yieldUntil(
            [&] { return (window = messageList()) && window->list()->GetItemCount() == 1 && window->IsShown(); },
            display::kDesktopPatience));
        ASSERT_TRUE(display::waitUntilMapped(window));
        EXPECT_EQ(window->list()->GetItemText(0),
                  wxString::FromUTF8(kGerman) + wxString::Format(" (127.0.0.1:%u)", static_cast<unsigned>(server.port())));
        std::printf("notice row: %s\n", display::saveScreenshot(window, "server-notice-german-" + tag).c_str());
        click(in<wxButton>(*window, "okButton"));

        bus::post(EventId::CloseAllConnections);
        EXPECT_TRUE(display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); }));
        closeWindow();
        server.stop();
    }
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
}

TEST_F(ServerTextsWindowTest, NamesAndDeviceTextsThatAreNoUtf8AreShownWholeInTheTreeAndTheProperties) {
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    const auto u = [](const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); };
    const wxString mark(wxUniChar(0xFFFD));
    const auto kept = [&](unsigned byte) { return mark + wxUniChar(0xE0100 + byte - 16); };
    for (const std::string& locale : environmentlocale::all()) {
        SCOPED_TRACE("LANG=" + locale);
        const bool eightBit = locale == environmentlocale::kEightBit;
        const std::string tag = locale == "C" ? "c" : eightBit ? "latin1" : "utf8";
        environmentlocale::Scope environment(locale);
        sim::SimulatedServer::Options options;
        options.name = "Bad\xFFServer f\xFCnf";
        options.serial = "BAD\xFF-0001";
        sim::SimulatedServer server(options);
        sim::SimulatedServer::Device device = sim::SimulatedServer::Device::make(0x10001, 0x1209, 0x0001);
        device.vendor = "Gro\xDF" "e Firma";
        device.product = "Ger\xE4t \xFF";
        device.serial = "DEV\xFE-9";
        server.addDevice(device);
        ASSERT_TRUE(server.start());
        const wxString name =
            eightBit ? u("Bad\xC3\xBFServer f\xC3\xBCnf") : "Bad" + kept(0xFF) + "Server f" + kept(0xFC) + "nf";
        const wxString serial = eightBit ? u("BAD\xC3\xBF-0001") : "BAD" + kept(0xFF) + "-0001";
        const wxString vendor = eightBit ? u("Gro\xC3\x9F" "e Firma") : "Gro" + mark + "e Firma";
        const wxString product = eightBit ? u("Ger\xC3\xA4t \xC3\xBF") : "Ger" + mark + "t " + mark;
        const wxString deviceSerial = eightBit ? u("DEV\xC3\xBE-9") : "DEV" + kept(0xFE) + "-9";

        ASSERT_NO_FATAL_FAILURE(openFramedWindowConnectedTo(server));
        ASSERT_TRUE(display::yieldUntil([&] {
            const wxTreeItemId serverNode = gui->findConnectionItem(1);
            const wxTreeItemId deviceNode = node(1, 0x10001);
            return serverNode.IsOk() && tree().GetItemText(serverNode) == name && deviceNode.IsOk() &&
                   tree().GetItemText(deviceNode).Contains(product);
        })) << "the server's row: \"" << tree().GetItemText(gui->findConnectionItem(1)) << "\"";
        std::printf("the tree: %s\n", display::saveScreenshot(gui->mainFrame(), "names-no-utf8-tree-" + tag).c_str());

        display::ModalDriver serverProperties(display::ModalDriver::named("serverPropertiesDialog"), [&](wxDialog& d) {
            EXPECT_EQ(text(d, "nameTextCtrl"), name);
            EXPECT_EQ(text(d, "serialNumberTextCtrl"), serial);
            std::printf("server properties: %s\n",
                        display::saveScreenshot(&d, "names-no-utf8-server-properties-" + tag).c_str());
        });
        chooseFor(gui->findConnectionItem(1), "serverPropertiesMenuItem");
        EXPECT_TRUE(serverProperties.ran());
        display::ModalDriver deviceProperties(display::ModalDriver::named("devicePropertiesDialog"), [&](wxDialog& d) {
            EXPECT_EQ(text(d, "vendorTextCtrl"), vendor);
            EXPECT_EQ(text(d, "nameTextCtrl"), product);
            EXPECT_EQ(text(d, "serialTextCtrl"), deviceSerial) << "a serial, not none";
            std::printf("device properties: %s\n",
                        display::saveScreenshot(&d, "names-no-utf8-device-properties-" + tag).c_str());
        });
        chooseFor(node(1, 0x10001), "devicePropertiesMenuItem");
        EXPECT_TRUE(deviceProperties.ran());

        bus::post(EventId::CloseAllConnections);
        EXPECT_TRUE(display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); }));
        closeWindow();
        server.stop();
    }
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
}

}  // namespace servertextswindow
