// A use that fails, as a desktop user meets it: the running client (its real
// connection manager and driver, the driver on the fake kernel side) talking
// to the simulated USB server, and each failure one whole row of the message
// list with its reason, in English and in German (the driver's reason too).

#include <wx/display.h>
#include <wx/listctrl.h>

#include <algorithm>
#include <map>

#include "DialogFixture.h"
#include "FakeKernelDriver.h"
#include "FoundServer.h"
#include "LanguageScope.h"
#include "MessageListWindow.h"
#include "ProgramServices.h"
#include "SimUsbModel.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "Translation.h"

namespace {

constexpr uint32_t kShortAnswer = 0x10001;  // the server's BindAck is cut short
constexpr uint32_t kRefused = 0x10002;      // the server refuses to share it
constexpr uint32_t kNoPort = 0x10003;       // bound, but the kernel side has no free port
constexpr uint8_t kStopUsingDevice = 35;
// How long a step may take on a loaded machine (the waits end as soon as it is done).
constexpr std::chrono::seconds kPatience{30};

class FailedUseMessagesTest : public DialogTest {
protected:
    void configure(WindowTestApplication& app) override {
        fakekernel::useDriver(app, kernel);
        app.services.translate = [](const wxString& key) { return ::translate(key); };
        app.services.createConnectionManager = [](LocalApplication& a) {
            return makeConnectionManagerControl(
                a, [](Application*) { return std::vector<std::unique_ptr<LookupService>>(); });
        };
    }
    void SetUp() override {
        DialogTest::SetUp();
        answerControlWith(sim, model);
        const std::pair<uint32_t, const char*> devices[] = {
            {kShortAnswer, "Short Answer Stick"}, {kRefused, "Refused Camera"}, {kNoPort, "Flash Disk"}};
        for (const auto& [address, product] : devices) {
            sim::SimulatedServer::Device d =
                sim::SimulatedServer::Device::make(address, model.idVendor, model.idProduct);
            d.descriptors = model.descriptorBlock();
            d.product = product;
            if (address == kShortAnswer) d.bindAckLength = 8;
            if (address == kRefused) d.bindResult = -1;
            sim.addDevice(d);
        }
        ASSERT_TRUE(sim.start());
        // Every port of the virtual host controller is taken by something else.
        for (int port = 0; port < kernel->portCount(); ++port) kernel->occupyPort(port);
    }
    void TearDown() override {
        if (gui) {
            bus::post(EventId::CloseAllConnections);
            display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); });
        }
        DialogTest::TearDown();
        sim.stop();
    }

    MessageListWindow* messageList() {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* list = dynamic_cast<MessageListWindow*>(top); list && list->GetParent() == gui->mainFrame())
                return list;
        return nullptr;
    }
    int rows() {
        MessageListWindow* window = messageList();
        return window ? window->list()->GetItemCount() : 0;
    }
    // The main window connected to the simulated server, once the tree shows
    // the device at `last`.
    void openConnected(const std::map<wxString, wxString>& settings, uint32_t last) {
        openWindow(settings);
        gui->start();
        ASSERT_TRUE(display::yieldUntil([&] { return gui->mainFrame()->IsShownOnScreen(); }, kPatience));
        connectApplicationTo(sim.port());
        ASSERT_TRUE(display::yieldUntil([&] { return gui->findDeviceItem(tree().GetRootItem(), 1, last).IsOk(); },
                                        kPatience));
    }

    display::WindowManager wm;
    FakeUsbDevice model;
    sim::SimulatedServer sim;
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
};

TEST_F(FailedUseMessagesTest, EachFailureIsOneWholeRowWithItsReason) {
    struct Language {
        const char* code;
        std::vector<const char*> rows;
    };
    const Language languages[] = {
        {"EN-US",
         {"There was an error using this device. \"Short Answer Stick\" (Simulated Server): The server's answer was "
          "too short to attach it.",
          "There was an error using this device. \"Refused Camera\" (Simulated Server): The server refused to share "
          "it; its log says why.",
          "There was an error using this device. \"Flash Disk\" (Simulated Server): It could not be attached to this "
          "computer: no free port of the virtual host controller (vhci_hcd)"}},
        {"DE-DE",
         {"Beim Verwenden dieses Geräts ist ein Fehler aufgetreten. \"Short Answer Stick\" (Simulated Server): Die "
          "Antwort des Servers war zu kurz, um es anzuschließen.",
          "Beim Verwenden dieses Geräts ist ein Fehler aufgetreten. \"Refused Camera\" (Simulated Server): Der Server "
          "hat die Freigabe abgelehnt; der Grund steht in seinem Protokoll.",
          "Beim Verwenden dieses Geräts ist ein Fehler aufgetreten. \"Flash Disk\" (Simulated Server): Es konnte "
          "nicht an diesen Computer angeschlossen werden: kein freier Port des virtuellen Host-Controllers (vhci_hcd)"}},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.code);
        LanguageScope scope(language.code);
        const std::size_t releasedBefore = sim.countReceived(kStopUsingDevice);
        openConnected({{"/General/AutoRefreshLookupPeriod", "3600"}}, kNoPort);

        // "Use this device" on each, one after the other.
        int expected = 0;
        for (const uint32_t address : {kShortAnswer, kRefused, kNoPort}) {
            chooseFor(gui->findDeviceItem(tree().GetRootItem(), 1, address), "shareMenuItem");
            ++expected;
            ASSERT_TRUE(display::yieldUntil([&] { return rows() >= expected; }, kPatience))
                << "no message for device " << address;
        }
        // The two the server had bound are released again; that adds no row.
        ASSERT_TRUE(display::yieldUntil([&] { return sim.countReceived(kStopUsingDevice) == releasedBefore + 2; },
                                        kPatience));
        display::settle();
        testbus::pump();
        MessageListWindow* window = messageList();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(display::yieldUntil([&] { return window->IsShownOnScreen(); }, kPatience));
        wxListCtrl* list = window->list();
        ASSERT_EQ(list->GetItemCount(), 3) << "one row per failure";
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(list->GetItemText(row), wxString::FromUTF8(language.rows[static_cast<std::size_t>(row)]));

        // Each row shows whole: the column is as wide as the widest text, and
        // the window grows (the desktop applies it) until the column fits.
        int widest = 0;
        for (int row = 0; row < 3; ++row) widest = std::max(widest, list->GetTextExtent(list->GetItemText(row)).x);
        EXPECT_GE(list->GetColumnWidth(0), widest);
        EXPECT_TRUE(display::yieldUntil([&] { return list->GetClientSize().x >= list->GetColumnWidth(0); },
                                        kPatience))
            << list->GetClientSize().x << " for a column of " << list->GetColumnWidth(0);
        // The desktop applies each widening in its own time: wait for where
        // it shows the window's frame in the end, its title bar on the screen.
        const wxRect area = wxDisplay(window).GetClientArea();
        std::optional<wxRect> shown;
        EXPECT_TRUE(display::yieldUntil(
            [&] {
                shown = display::framedRect(*window);
                return shown && area.Contains(*shown);
            },
            kPatience))
            << "on the screen: "
            << (shown ? wxString::Format("%d,%d %dx%d", shown->x, shown->y, shown->width, shown->height) : "nowhere")
            << " in " << area.width << "x" << area.height;
        display::settle();
        std::printf("failed uses in the message list (%s): %s\n", language.code,
                    display::saveScreenshot(window, std::string("message-list-failed-use-") + language.code).c_str());
        closeWindow();
    }
}

// An administrator takes a device from another user and the server refuses
// to let it go: the row says which device of which server, and the server's
// error, in the user's language.
TEST_F(FailedUseMessagesTest, ARefusedTakeOverNamesTheDeviceTheServerAndTheError) {
    constexpr uint32_t kTaken = 0x10004;
    sim::SimulatedServer::Device taken = sim::SimulatedServer::Device::make(kTaken, model.idVendor, model.idProduct);
    taken.product = "Shared Printer";
    taken.state = 3;  // present, in use
    taken.boundUuid[0] = 0x42;  // by another client
    taken.clientId = "alice (desk-7)";
    taken.unbindResult = -3;
    sim.addDevice(taken);
    const std::pair<const char*, const char*> languages[] = {
        {"EN-US", "There was an error unsharing this device. \"Shared Printer\" (Simulated Server, 127.0.0.1:%u): The "
                  "server refused to release it (error -3)."},
        {"DE-DE", "Beim Aufheben der Freigabe dieses Geräts ist ein Fehler aufgetreten. \"Shared Printer\" (Simulated "
                  "Server, 127.0.0.1:%u): Der Server hat sich geweigert, es freizugeben (Fehler -3)."},
    };
    adminMode = true;
    for (const auto& [code, row] : languages) {
        SCOPED_TRACE(code);
        LanguageScope scope(code);
        const std::size_t releasesBefore = sim.countReceived(kStopUsingDevice);
        openConnected({{"/General/AutoRefreshLookupPeriod", "3600"}, {"/General/KickUserPrompt", "0"}}, kTaken);
        chooseFor(gui->findDeviceItem(tree().GetRootItem(), 1, kTaken), "shareMenuItem");
        ASSERT_TRUE(display::yieldUntil([&] { return rows() >= 1; }, kPatience)) << "no message for the refusal";
        EXPECT_EQ(sim.countReceived(kStopUsingDevice), releasesBefore + 1);
        MessageListWindow* window = messageList();
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window->list()->GetItemCount(), 1);
        EXPECT_EQ(window->list()->GetItemText(0),
                  wxString::Format(wxString::FromUTF8(row), static_cast<unsigned>(sim.port())));
        ASSERT_TRUE(display::yieldUntil([&] { return window->IsShownOnScreen(); }, kPatience));
        display::settle();
        std::printf("refused take-over in the message list (%s): %s\n", code,
                    display::saveScreenshot(window, std::string("message-list-refused-release-") + code).c_str());
        closeWindow();
    }
}

}  // namespace
