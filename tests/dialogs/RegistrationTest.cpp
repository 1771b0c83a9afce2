// The program's one registration of window openers reaches these dialogs:
// none of their menu items or events is "not available in this build".

#include "DialogFixture.h"
#include "OrvTextEntryDialog.h"

namespace {

class RegistrationTest : public DialogTest {
protected:
    // Opens the four through their menu items and events; returns the log.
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
        closeWindow();
        return log.lines;
    }
    // Records that say one of the four is not in this build.
    static int unavailable(const std::vector<std::string>& lines) {
        int n = 0;
        for (const std::string& line : lines)
            for (const char* what : {"server properties dialog", "device properties dialog", "nickname dialog"})
                n += line.find(std::string(what) + " is not available in this build") != std::string::npos;
        return n;
    }
    int opened = 0;
};

TEST_F(RegistrationTest, EveryOpenerOfTheseDialogsIsThere) {
    const WindowServices& s = windowServices();
    EXPECT_TRUE(s.showServerProperties && s.showDeviceProperties && s.showCoalescableMessage && s.changeNickname);
    EXPECT_EQ(unavailable(openAll()), 0);
    EXPECT_EQ(opened, 3);

    // Without the registration the same steps say so (and the message goes
    // to the log window).
    windowServices() = WindowServices();
    opened = 0;
    EXPECT_GE(unavailable(openAll()), 3);
    EXPECT_EQ(opened, 0);
}

}  // namespace
