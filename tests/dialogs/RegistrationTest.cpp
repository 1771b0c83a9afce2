// The program's one registration of window openers reaches these dialogs:
// none of their menu items or events is "not available in this build".

#include "DialogFixture.h"
#include "OrvTextEntryDialog.h"

namespace {

class RegistrationTest : public DialogTest {
protected:
    // Opens them all through their menu items and events; returns the log.
    std::vector<std::string> openAll() {
        testbus::LogCapture log;
        openWindow();
        post(server(1, "Lab"));
        post(device(1, 7, "Stick"));
        for (const auto& [name, item, at] :
             {std::tuple{"serverPropertiesDialog", "serverPropertiesMenuItem", gui->findConnectionItem(1)},
              std::tuple{"devicePropertiesDialog", "devicePropertiesMenuItem", node(1, 7)}}) {
            display::ModalDriver driver(display::ModalDriver::named(name), [](wxDialog&) {});
            chooseFor(at, item);
            opened += driver.ran();
        }
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent("Busy", MessageBoxEvent::kWarning));
        testbus::pump();
        display::ModalDriver prompt(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [](wxDialog&) {});
        bus::post<EventId::DisplayNicknameChangeDialog>(DisplayNicknameChangeDialogPayload(
            "", "Please enter a nickname for this device", 1, 7, 0x1234, 7, "", false, gui->mainFrame()));
        testbus::pump();
        opened += prompt.ran();

        // The root menu's dialogs, the server menu's reverse clients, and those
        // opened by bus events.
        for (const auto& [name, item] : {std::pair{"settingsDialog", "settingsMenuItem"},
                                         std::pair{"specifyHubsDialog", "manualHubsMenuItem"},
                                         std::pair{"aboutDialog", "aboutMenuItem"}}) {
            display::ModalDriver driver(display::ModalDriver::named(name), [](wxDialog&) {});
            choose(item);
            testbus::pump();
            opened += driver.ran();
        }
        {
            display::ModalDriver driver(display::ModalDriver::named("reverseClientsDialog"), [](wxDialog&) {});
            chooseFor(gui->findConnectionItem(1), "reverseClientsMenuItem");
            opened += driver.ran();
        }
        {
            display::ModalDriver driver(display::ModalDriver::named("manageIgnoresDialog"), [](wxDialog&) {});
            bus::post<EventId::ShowManageIgnores>(AddressConnIdStringPayload(0, 1, wxString()));
            testbus::pump();
            opened += driver.ran();
        }
        {
            display::ModalDriver driver(display::ModalDriver::named("saveablePasswordDialog"), [](wxDialog&) {});
            bus::post<EventId::RequestDevicePassword>(RequestDevicePasswordPayload(7, 1, false));
            testbus::pump();
            opened += driver.ran();
        }
        closeWindow();
        return log.lines;
    }
    // Records that say one of them is not in this build.
    static int unavailable(const std::vector<std::string>& lines) {
        int n = 0;
        for (const std::string& line : lines)
            for (const char* what : {"server properties dialog", "device properties dialog", "nickname dialog",
                                     "settings dialog", "server list dialog", "about dialog",
                                     "reverse clients dialog", "ignored devices dialog", "device password dialog"})
                n += line.find(std::string(what) + " is not available in this build") != std::string::npos;
        return n;
    }
    int opened = 0;
};

TEST_F(RegistrationTest, EveryOpenerOfTheseDialogsIsThere) {
    const WindowServices& s = windowServices();
    EXPECT_TRUE(s.showServerProperties && s.showDeviceProperties && s.showCoalescableMessage && s.changeNickname);
    EXPECT_TRUE(s.showSettings && s.showServerList && s.showAbout && s.showReverseClients && s.manageIgnores &&
                s.requestDevicePassword);
    EXPECT_EQ(unavailable(openAll()), 0);
    EXPECT_EQ(opened, 9);

    // Without the registration the same steps say so (and the message goes
    // to the log window).
    windowServices() = WindowServices();
    opened = 0;
    EXPECT_GE(unavailable(openAll()), 9);
    EXPECT_EQ(opened, 0);
}

}  // namespace
