// The device password dialog, opened by a password request on the bus: what
// it says after a wrong password, the answer it sends by server version, the
// Remember box, and the requests it drops. The password never reaches the
// log.

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "Payloads.h"
#include "ServerVersion.h"

namespace {

class DevicePasswordTest : public DialogTest {
protected:
    // Server 1 "Lab" of `major.minor.revision`, its client identity "desk-7".
    void openFor(uint8_t major, uint8_t minor, uint8_t revision, std::map<wxString, wxString> settings = {}) {
        settings["/General/ClientId"] = "desk-7";
        openWindow(settings);
        post(server(1, "Lab", ConnectionEvent::kHelloAccepted, "SRV1", major, minor, revision));
    }
    // A request for device 7 of server 1, after a wrong password or not;
    // `body` runs in the dialog, if it opens.
    bool request(bool wrongPassword, const std::function<void(wxDialog&)>& body, uint16_t connection = 1) {
        display::ModalDriver driver(display::ModalDriver::named("saveablePasswordDialog"), body);
        bus::post<EventId::RequestDevicePassword>(RequestDevicePasswordPayload(7, connection, wrongPassword));
        testbus::pump();
        testbus::pump();
        return driver.ran();
    }
    // Types into the dialog and answers with OK.
    static void answer(wxDialog& d, const wxString& password, bool remember = false) {
        in<wxTextCtrl>(d, "passwordTextCtrl").SetValue(password);
        in<wxCheckBox>(d, "saveCheckBox").SetValue(remember);
        click(in<wxWindow>(d, "okButton"));
    }
    // What was posted: "<id> <address> <connection> <text>", in order.
    std::vector<wxString> sent() {
        std::vector<wxString> out;
        for (const wxThreadEvent& e : recorder.events)
            if (auto p = bus::payloadIf<AddressConnIdStringPayload>(e))
                out.push_back(wxString::Format("%d %u %u %s", e.GetId(), p->address, p->connectionId, p->string));
        return out;
    }

    BusRecorder recorder{EventId::SaveDevicePassword, EventId::SendDevicePassword};
};

TEST_F(DevicePasswordTest, AnOlderServerGetsTheBarePassword) {
    openFor(4, 1, 8);
    testbus::LogCapture log;
    ASSERT_TRUE(request(false, [&](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), "Please enter the password to use this device");
        EXPECT_FALSE(shown(d, "wrongPasswordLabel")) << "nothing was refused yet";
        EXPECT_FALSE(shown(d, "usernameLabel")) << "4.1.8 takes no user name";
        EXPECT_FALSE(shown(d, "usernameTextCtrl"));
        EXPECT_TRUE(shown(d, "saveCheckBox"));
        EXPECT_FALSE(in<wxCheckBox>(d, "saveCheckBox").GetValue());
        EXPECT_TRUE(in<wxTextCtrl>(d, "passwordTextCtrl").HasFlag(wxTE_PASSWORD));
        EXPECT_EQ(wxWindow::FindFocus(), &in<wxWindow>(d, "passwordTextCtrl"));
        // No room is left where the user row would be, and the title has room.
        EXPECT_EQ(d.GetClientSize().GetHeight(), d.GetSizer()->GetMinSize().GetHeight());
        EXPECT_GT(d.GetClientSize().GetWidth(), d.GetTextExtent(d.GetTitle()).GetWidth());
        std::printf("device password: %s\n", display::saveScreenshot(&d, "device-password").c_str());
        answer(d, "s3cret!");
    }));
    EXPECT_EQ(sent(), std::vector<wxString>{"80 7 1 s3cret!"});
    for (const std::string& line : log.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // An empty answer sends nothing.
    recorder.clear();
    ASSERT_TRUE(request(false, [&](wxDialog& d) { answer(d, "", true); }));
    EXPECT_TRUE(sent().empty());
}

TEST_F(DevicePasswordTest, ANewerServerGetsTheClientsIdentityWithIt) {
    openFor(4, 1, 9);
    ASSERT_TRUE(request(false, [&](wxDialog& d) {
        EXPECT_FALSE(shown(d, "usernameTextCtrl"));
        answer(d, "pw");
    }));
    // Even an empty password goes, after the user name.
    ASSERT_TRUE(request(false, [&](wxDialog& d) { answer(d, ""); }));
    EXPECT_EQ(sent(), (std::vector<wxString>{"80 7 1 desk-7\\pw", "80 7 1 desk-7\\"}));
}

TEST_F(DevicePasswordTest, AfterAWrongPasswordTheDialogSaysSoAndAsksForThePasswordAlone) {
    for (const ServerVersion& version : {ServerVersion{4, 1, 8}, ServerVersion{4, 1, 9}, ServerVersion{5, 2, 0}}) {
        SCOPED_TRACE(wxString::Format("server %d.%d.%d", version.major, version.minor, version.revision));
        openFor(version.major, version.minor, version.revision);
        ASSERT_TRUE(request(true, [&](wxDialog& d) {
            EXPECT_TRUE(shown(d, "wrongPasswordLabel"));
            EXPECT_EQ(label(d, "wrongPasswordLabel"), "That password is not correct. Please try again.");
            EXPECT_FALSE(shown(d, "usernameLabel")) << "no user name row comes with it";
            EXPECT_FALSE(shown(d, "usernameTextCtrl"));
            EXPECT_EQ(text(d, "passwordTextCtrl"), "");
            EXPECT_EQ(wxWindow::FindFocus(), &in<wxWindow>(d, "passwordTextCtrl"));
            // The note can be read whole, above the rows.
            const wxRect note = in<wxWindow>(d, "wrongPasswordLabel").GetRect();
            EXPECT_LE(note.GetRight(), d.GetClientSize().GetWidth());
            EXPECT_LT(note.GetBottom(), in<wxWindow>(d, "passwordTextCtrl").GetRect().GetTop());
            if (version.atLeast(5, 0, 0))
                std::printf("device password after a wrong one: %s\n",
                            display::saveScreenshot(&d, "device-password-wrong").c_str());
            answer(d, "right");
        }));
        closeWindow();
    }
    EXPECT_EQ(sent(), (std::vector<wxString>{"80 7 1 right", "80 7 1 desk-7\\right", "80 7 1 desk-7\\right"}));
}

TEST_F(DevicePasswordTest, RememberedAnswersAreSavedFirst) {
    openFor(4, 1, 8);
    ASSERT_TRUE(request(false, [&](wxDialog& d) { answer(d, "one", true); }));
    ASSERT_TRUE(request(false, [&](wxDialog& d) { answer(d, "two", false); }));
    EXPECT_EQ(sent(), (std::vector<wxString>{"81 7 1 one", "80 7 1 one", "80 7 1 two"}));
}

TEST_F(DevicePasswordTest, WithoutTheRememberBoxNothingIsSaved) {
    openFor(4, 1, 8, {{"/General/HideSaveDevicePasswordCheckbox", "1"}});
    ASSERT_TRUE(request(false, [&](wxDialog& d) {
        EXPECT_FALSE(shown(d, "saveCheckBox"));
        answer(d, "pw", true);  // a box the user cannot see does not count
    }));
    EXPECT_EQ(sent(), std::vector<wxString>{"80 7 1 pw"});
}

TEST_F(DevicePasswordTest, CancelSendsNothingAndARequestForAGoneServerIsDropped) {
    openFor(4, 9, 0);
    ASSERT_TRUE(request(false, [&](wxDialog& d) {
        in<wxTextCtrl>(d, "passwordTextCtrl").SetValue("typed");
        click(in<wxWindow>(d, "cancelButton"));
    }));
    // The close box (Escape) alike.
    ASSERT_TRUE(request(false, [&](wxDialog& d) { in<wxTextCtrl>(d, "passwordTextCtrl").SetValue("typed"); }));
    EXPECT_TRUE(sent().empty());

    EXPECT_FALSE(request(false, [](wxDialog&) {}, 2)) << "no server 2 in the tree";
    post(server(1, "Lab", ConnectionEvent::kClosed));
    EXPECT_FALSE(request(false, [](wxDialog&) {})) << "server 1 has gone";
    EXPECT_TRUE(sent().empty());
}

}  // namespace
