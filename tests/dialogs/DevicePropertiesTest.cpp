// The device properties dialog over the main window, opened from the device
// and hub menus with records posted on the bus: its texts, the questions it
// asks the server by version, its two timers, rename, and how it follows the
// device and its connection.

#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <climits>
#include <set>
#include <thread>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "LanguageScope.h"
#include "OrvTextEntryDialog.h"
#include "ServerVersion.h"
#include "Translation.h"
#include "WindowTexts.h"

namespace {

constexpr uint32_t kStick = 0x10001;

class DevicePropertiesTest : public DialogTest {
protected:
    // Server 1 of the given version with `record` on it; opens the device's
    // properties from its menu (the hub menu for a hub) and runs `body` in it.
    bool openProperties(const DeviceEvent& record, ServerVersion version, const std::function<void(wxDialog&)>& body) {
        if (!gui) openWindow();
        post(server(1, "Lab", ConnectionEvent::kHelloAccepted, "SRV1", version.major, version.minor, version.revision));
        const bool hub = record.firstInterfaceClass == DeviceTreeItemData::kHubClass;
        if (hub) showHubs(1, true);
        post(record);
        display::ModalDriver driver(display::ModalDriver::named("devicePropertiesDialog"), body);
        chooseFor(node(record.connectionId, record.address), hub ? "hubDevicePropertiesMenuItem" : "devicePropertiesMenuItem");
        result = driver.result();
        return driver.ran();
    }

    int result = wxID_NONE;
};

TEST_F(DevicePropertiesTest, DeviceInUseHereCountsItsTimeAndAsksForTheLastAccess) {
    BusRecorder asked{EventId::SendGetDeviceBoundTime, EventId::SendGetDeviceLastAccess};
    DeviceEvent stick = usedByUs(device(1, kStick, "Stick"));
    stick.deviceSerial = "4C53-0001";
    ASSERT_TRUE(openProperties(stick, {4, 7, 1}, [&](wxDialog& d) {
        testbus::pump();
        EXPECT_EQ(d.GetTitle(), "Device Properties");
        EXPECT_EQ(text(d, "nameTextCtrl"), "Stick");
        EXPECT_EQ(text(d, "vendorTextCtrl"), "Maker");
        EXPECT_EQ(text(d, "vendorIdTextCtrl"), "0x1234");
        EXPECT_EQ(text(d, "productIdTextCtrl"), "0x0001");
        EXPECT_EQ(text(d, "serialTextCtrl"), "4C53-0001");
        EXPECT_EQ(text(d, "addressTextCtrl"), "65537");
        EXPECT_EQ(label(d, "inUseLabel"), "You are using this device");
        ASSERT_EQ(asked.count(EventId::SendGetDeviceBoundTime), 1);
        ASSERT_EQ(asked.count(EventId::SendGetDeviceLastAccess), 1);
        const auto question = bus::payloadIf<AddressConnIdStringPayload>(*asked.last(EventId::SendGetDeviceBoundTime));
        ASSERT_TRUE(question);
        EXPECT_EQ(question->address, kStick);
        EXPECT_EQ(question->connectionId, 1);

        // An answer about another device changes nothing.
        deliver<EventId::DeviceBoundTimeReceived>(QuafliedAddressTimePayload(kStick + 1, 1, 99));
        EXPECT_EQ(label(d, "inUseLabel"), "You are using this device");

        // In use for 5:07; the span goes on each second.
        deliver<EventId::DeviceBoundTimeReceived>(QuafliedAddressTimePayload(kStick, 1, 5 * 60 + 7));
        EXPECT_TRUE(label(d, "inUseLabel").StartsWith("You are using this device\nSince "));
        EXPECT_TRUE(label(d, "inUseLabel").EndsWith("(00:05:07 ago)"));
        EXPECT_TRUE(display::yieldUntil([&] { return label(d, "inUseLabel").EndsWith("(00:05:08 ago)"); }));
        EXPECT_EQ(label(d, "inUseLabel").Freq('\n'), 1) << "one since line, rebuilt each second";

        // The last access, asked again every second while the server answers.
        deliver<EventId::DeviceLastAccessReceived>(QuafliedAddressTimePayload(kStick, 1, 3));
        EXPECT_EQ(label(d, "lastAccessedTimeLabel"), "Last accessed 3 sec ago");
        std::printf("device properties, in use here: %s\n", display::saveScreenshot(&d, "device-properties").c_str());
        EXPECT_TRUE(display::yieldUntil([&] { return asked.count(EventId::SendGetDeviceLastAccess) >= 3; }));
        deliver<EventId::DeviceLastAccessReceived>(QuafliedAddressTimePayload(kStick, 1, INT32_MIN));
        EXPECT_EQ(label(d, "lastAccessedTimeLabel"), "") << "the server knows no access";

        // Released: nobody uses it, no more questions.
        DeviceEvent released = stick;
        released.state = DeviceState::Free;
        deliver<EventId::DeviceChanged>(released);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(label(d, "inUseLabel"), "No one is using this device");
        EXPECT_EQ(label(d, "lastAccessedTimeLabel"), "");
        const int questions = asked.count(EventId::SendGetDeviceLastAccess);
        display::yieldUntil([] { return false; }, std::chrono::milliseconds(1500));
        EXPECT_EQ(asked.count(EventId::SendGetDeviceLastAccess), questions) << "its timers stopped";
        EXPECT_EQ(label(d, "inUseLabel"), "No one is using this device");

        // Renamed on the server: the name field shows the nickname.
        DeviceEvent renamed = released;
        renamed.nickname = "Backup key";
        deliver<EventId::DeviceChanged>(renamed);
        EXPECT_EQ(text(d, "nameTextCtrl"), "Backup key");
        EXPECT_EQ(text(d, "productTextCtrl"), "Stick");

        // Gone from its server: the dialog goes.
        deliver<EventId::DeviceChanged>(gone(renamed));
        EXPECT_FALSE(d.IsModal());
    }));
    EXPECT_EQ(result, wxID_OK);
}

TEST_F(DevicePropertiesTest, QuestionsFollowTheServerVersionAndKind) {
    struct Case {
        ServerVersion version;
        bool hub;
        int boundTime, lastAccess;
    };
    const Case cases[] = {{{4, 7, 1}, false, 1, 1}, {{4, 3, 8}, false, 1, 0}, {{4, 3, 7}, false, 0, 0},
                          {{4, 7, 1}, true, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.version.major) << "." << int(c.version.minor) << "."
                                        << int(c.version.revision) << (c.hub ? " hub" : ""));
        BusRecorder asked{EventId::SendGetDeviceBoundTime, EventId::SendGetDeviceLastAccess};
        const DeviceEvent record = usedByUs(c.hub ? hub(1, kStick, 4) : device(1, kStick, "Stick"));
        ASSERT_TRUE(openProperties(record, c.version, [&](wxDialog&) { testbus::pump(); }));
        EXPECT_EQ(asked.count(EventId::SendGetDeviceBoundTime), c.boundTime);
        EXPECT_EQ(asked.count(EventId::SendGetDeviceLastAccess), c.lastAccess);
        closeWindow();
    }
}

TEST_F(DevicePropertiesTest, HeldElsewhereAndHubTexts) {
    // Held by another client, named by host only, with an IPv6 address.
    DeviceEvent held = usedElsewhere(device(1, kStick, "Stick"), "", "alice-pc");
    held.boundConnectionIp6 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
    ASSERT_TRUE(openProperties(held, {5, 0, 0}, [&](wxDialog& d) {
        EXPECT_EQ(label(d, "inUseLabel"), "This device is being used by:\n\nHOST: alice-pc\nIP: fd00::20");
        EXPECT_EQ(text(d, "serialTextCtrl"), "(none)");
        std::printf("device properties, held elsewhere: %s\n",
                    display::saveScreenshot(&d, "device-properties-elsewhere").c_str());
    }));

    // The use action on it (not in administrator mode) opens the same dialog.
    int opened = 0;
    {
        display::ModalDriver driver(display::ModalDriver::named("devicePropertiesDialog"), [&](wxDialog&) { ++opened; });
        chooseFor(node(1, kStick), "shareMenuItem");
    }
    EXPECT_EQ(opened, 1);

    // A hub with a container id has no product, product id or address rows;
    // free, it says nothing about use.
    DeviceEvent rackHub = hub(1, 0x20002, 4);
    rackHub.containerID[0] = 0x5a;
    ASSERT_TRUE(openProperties(rackHub, {5, 0, 0}, [&](wxDialog& d) {
        for (const char* row : {"productLabel", "productTextCtrl", "productIdLabel", "productIdTextCtrl", "addressLabel",
                                "addressTextCtrl"})
            EXPECT_FALSE(shown(d, row)) << row;
        EXPECT_TRUE(shown(d, "vendorTextCtrl"));
        EXPECT_EQ(label(d, "inUseLabel"), "");
        std::printf("hub properties: %s\n", display::saveScreenshot(&d, "hub-properties").c_str());
    }));
}

// In German every word of the dialog is the language table's German: its
// labels, who uses the device and since when, its last access, an empty
// serial.
TEST_F(DevicePropertiesTest, InGermanEveryTextIsGerman) {
    LanguageScope german("DE-DE");
    const std::set<wxString> table = display::tableTexts("DE-DE");
    ASSERT_FALSE(table.empty());
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    // Every text the dialog shows is the table's, or made of the table's texts
    // as `composed` lists them.
    const auto expectGerman = [&](wxWindow& window, const std::set<wxString>& composed) {
        for (const display::ShownText& shown : display::shownTexts(window))
            EXPECT_TRUE(table.count(shown.text) || composed.count(shown.text) || shown.text == "Orvane Client")
                << shown.where << " shows \"" << shown.text << "\", which is no German text of the table";
    };

    // Used here, on a server that tells since when and the last access.
    ASSERT_TRUE(openProperties(usedByUs(device(1, kStick, "Stick")), {4, 7, 1}, [&](wxDialog& d) {
        testbus::pump();
        deliver<EventId::DeviceBoundTimeReceived>(QuafliedAddressTimePayload(kStick, 1, 5 * 60 + 7));
        deliver<EventId::DeviceLastAccessReceived>(QuafliedAddressTimePayload(kStick, 1, 3));
        const wxString inUse = label(d, "inUseLabel");
        EXPECT_EQ(inUse.BeforeFirst('\n'), de("YOU_ARE_USING_THIS_DEVICE"));
        // The local date and time, then the span.
        wxString since = de("DEVICE_IN_USE_SINCE");
        since.Replace("%s", "\?\?\?\?-\?\?-\?\? ??:??:??", false);
        since.Replace("%s", "00:05:0?", false);
        EXPECT_TRUE(inUse.AfterFirst('\n').Matches(since)) << inUse << " is not " << since;
        EXPECT_EQ(label(d, "lastAccessedTimeLabel"), wxString::Format(de("DEVICE_LAST_ACCESSED"), 3));
        EXPECT_EQ(text(d, "serialTextCtrl"), de("NO_SERIAL_NUMBER"));
        expectGerman(d, {inUse, label(d, "lastAccessedTimeLabel")});
        std::printf("device properties in German: %s\n", display::saveScreenshot(&d, "device-properties-de").c_str());
    }));

    // Used by another client, named by user and host.
    DeviceEvent held = usedElsewhere(device(1, kStick + 1, "Stick"), "Bob (bob)", "bench");
    held.boundConnectionIp = {10, 0, 0, 9};
    ASSERT_TRUE(openProperties(held, {5, 0, 0}, [&](wxDialog& d) {
        const wxString usedBy = de("DEVICE_USED_BY_HEADING") + "\n\n" +
                                wxString::Format(de("DEVICE_USED_BY_USER"), "Bob (bob)") + "\n" +
                                wxString::Format(de("DEVICE_USED_BY_HOST"), "bench") + "\n" +
                                wxString::Format(de("DEVICE_USED_BY_IP"), "10.0.0.9");
        EXPECT_EQ(label(d, "inUseLabel"), usedBy);
        expectGerman(d, {usedBy});
        std::printf("device properties, held elsewhere, in German: %s\n",
                    display::saveScreenshot(&d, "device-properties-elsewhere-de").c_str());
    }));
}

TEST_F(DevicePropertiesTest, FollowsOnlyItsOwnDeviceAndConnection) {
    ASSERT_TRUE(openProperties(device(1, kStick, "Stick"), {5, 0, 0}, [&](wxDialog& d) {
        deliver<EventId::DeviceChanged>(gone(device(1, kStick + 1, "Other")));
        deliver<EventId::DeviceChanged>(gone(device(2, kStick, "Same address elsewhere")));
        deliver<EventId::ConnectionChanged>(server(2, "Other", ConnectionEvent::kClosed, "SRV2"));
        deliver<EventId::ConnectionChanged>(server(1, "Lab", ConnectionEvent::kConnecting, "SRV1"));
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(text(d, "nameTextCtrl"), "Stick");
        deliver<EventId::ConnectionChanged>(server(1, "Lab", ConnectionEvent::kClosed, "SRV1"));
        EXPECT_FALSE(d.IsModal()) << "its server's link closed";
    }));
    EXPECT_FALSE(node(1, kStick).IsOk());
}

// Unplugged while the user types its new name: the prompt stays until it is
// answered, then the dialog is gone too.
TEST_F(DevicePropertiesTest, DeviceGoneUnderTheNicknamePromptEndsTheDialogAfterIt) {
    const DeviceEvent stick = device(1, kStick, "Stick");
    bool promptShown = false;
    ASSERT_TRUE(openProperties(stick, {5, 0, 0}, [&](wxDialog& d) {
        display::ModalDriver prompt(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [&](wxDialog& p) {
            promptShown = true;
            deliver<EventId::DeviceChanged>(gone(stick));
            display::yield();
            EXPECT_TRUE(p.IsModal());
        });
        click(in<wxWindow>(d, "renameDeviceLink"));
        testbus::pump();
        EXPECT_TRUE(display::yieldUntil([&] { return !d.IsModal(); }));
    }));
    EXPECT_TRUE(promptShown);
    EXPECT_EQ(result, wxID_OK);
}

TEST_F(DevicePropertiesTest, RenamePromptsOverTheDialogAndSendsTheNickname) {
    openWindow();
    // Bound after the window, so it sees the request the window answers.
    BusRecorder recorder{EventId::DisplayNicknameChangeDialog, EventId::SendSetDeviceNickname};
    DeviceEvent stick = device(1, kStick, "Stick");
    stick.nickname = "Old";
    stick.deviceSerial = "SER-1";
    ASSERT_TRUE(openProperties(stick, {5, 0, 0}, [&](wxDialog& d) {
        wxString offered, caption;
        wxTEST_DIALOG(
            {
                click(in<wxWindow>(d, "renameDeviceLink"));
                testbus::pump();
            },
            ExpectTextEntry("Backup key", wxID_OK, &offered, &caption));
        EXPECT_EQ(offered, "Old");
        EXPECT_EQ(caption, "Orvane Client");
        EXPECT_TRUE(d.IsModal()) << "the dialog stays open under the prompt";
    }));
    ASSERT_EQ(recorder.count(EventId::DisplayNicknameChangeDialog), 1);
    const auto prompt = bus::payloadIf<DisplayNicknameChangeDialogPayload>(*recorder.last(EventId::DisplayNicknameChangeDialog));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->currentNickname, "Old");
    EXPECT_EQ(prompt->prompt, "Please enter a nickname for this device");
    EXPECT_EQ(prompt->connectionId, 1);
    EXPECT_EQ(prompt->address, kStick);
    EXPECT_EQ(prompt->idVendor, 0x1234);
    EXPECT_EQ(prompt->deviceSerial, "SER-1");
    EXPECT_FALSE(prompt->addressOnly);
    EXPECT_EQ(prompt->parent, gui->mainFrame());
    ASSERT_EQ(recorder.count(EventId::SendSetDeviceNickname), 1);
    const auto sent = bus::payloadIf<SetDeviceNicknamePayload>(*recorder.last(EventId::SendSetDeviceNickname));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->nickname, "Backup key");
    EXPECT_EQ(sent->idProduct, 1);
    EXPECT_EQ(sent->deviceSerial, "SER-1");

    // A device whose serial cannot identify it is named by its address.
    recorder.clear();
    stick.badSerial = true;
    ASSERT_TRUE(openProperties(stick, {5, 0, 0}, [&](wxDialog& d) {
        wxTEST_DIALOG(
            {
                click(in<wxWindow>(d, "renameDeviceLink"));
                testbus::pump();
            },
            ExpectTextEntry("Spare", wxID_OK));
    }));
    const auto byAddress = bus::payloadIf<SetDeviceNicknamePayload>(*recorder.last(EventId::SendSetDeviceNickname));
    ASSERT_TRUE(byAddress);
    EXPECT_EQ(byAddress->idVendor, 0xFFFF);
    EXPECT_EQ(byAddress->deviceSerial, "");
}

}  // namespace
