// Device passwords: the saved list edited as pairs, remembering a typed
// password until a bind proves it right, sending a saved one once and
// forgetting it when the server refuses it again at once.

#include <gtest/gtest.h>

#include "AccessoryFixture.h"
#include "DevicePassword.h"
#include "SavedPasswords.h"

using namespace standins;
using namespace devicerecords;

namespace {

constexpr const char* kSaved = "/General/PresavedPasswords";
// The digests of "secret" and "other".
const std::string kSecret = "md5:5ebe2294ecd0e0f08eab7690d2a6ee69";
const std::string kOther = "md5:795f3202b17cb6bc3d4b771d8c6c9eaf";

TEST(SavedPasswordList, EditsTouchOnlyTheirOwnPair) {
    struct Case {
        const char* before;
        enum { Add, Forget } op;
        const char* name;
        const char* item;
        const char* after;
        bool changed;
    };
    const Case cases[] = {
        {"A.1,p1,B.2,p2,C.3,p3", Case::Forget, "B.2", "", "A.1,p1,C.3,p3", true},
        {"A.1,p1,B.2,p2,C.3,p3", Case::Forget, "C.3", "", "A.1,p1,B.2,p2", true},
        {"A.1,p1,B.2,p2,C.3,p3", Case::Forget, "A.1", "", "B.2,p2,C.3,p3", true},
        {"A.1,p1", Case::Forget, "A.1", "", "", true},
        {"A.1,p1,B.2,p2", Case::Forget, "Z.9", "", "A.1,p1,B.2,p2", false},
        // One name ending another, and a password that looks like a name.
        {"XS.7,px,S.7,ps", Case::Forget, "S.7", "", "XS.7,px", true},
        {"A.1,S.7,S.7,ps", Case::Forget, "S.7", "", "A.1,S.7", true},
        // Two entries of one device (its password changed): the first goes.
        {"S.7,old,T.1,t,S.7,new", Case::Forget, "S.7", "", "T.1,t,S.7,new", true},
        // Empty items keep their places; a trailing comma is no item.
        {"A.1,,B.2,p2,", Case::Forget, "B.2", "", "A.1,", true},
        {"", Case::Add, "S.7", "md5:x", "S.7,md5:x", true},
        {"A.1,p1", Case::Add, "S.7", "md5:x", "A.1,p1,S.7,md5:x", true},
        {"A.1,p1,S.7,md5:x", Case::Add, "S.7", "md5:x", "A.1,p1,S.7,md5:x", false},
        {"S.7,md5:x", Case::Add, "S.7", "md5:y", "S.7,md5:x,S.7,md5:y", true},
    };
    for (const Case& c : cases) {
        savedpasswords::List list = savedpasswords::List::parse(c.before);
        const bool changed = c.op == Case::Add ? list.add(c.name, c.item) : list.forget(c.name);
        EXPECT_EQ(changed, c.changed) << c.before << " / " << c.name;
        EXPECT_EQ(list.text().ToStdString(), c.after) << c.before << " / " << c.name;
    }
    EXPECT_EQ(savedpasswords::List::parse("A.1,p1,S.7,plain").find("S.7").value_or("").ToStdString(), "plain");
    EXPECT_FALSE(savedpasswords::List::parse("A.1,S.7").find("S.7"));
}

TEST(SavedPasswordList, TheClientSavesDigestsAndKeepsTheUserName) {
    EXPECT_EQ(savedpasswords::protectedItem("secret").ToStdString(), kSecret);
    EXPECT_EQ(savedpasswords::protectedItem("bob\\secret").ToStdString(), "bob\\" + kSecret);
    EXPECT_EQ(savedpasswords::protectedItem("\\secret").ToStdString(), "\\" + kSecret);
    EXPECT_EQ(savedpasswords::protectedItem(kSecret).ToStdString(), kSecret);  // already a digest
    // A server key cannot split the list or reach another entry's name.
    EXPECT_EQ(savedpasswords::deviceName("a,b", 7).ToStdString(), "a%2Cb.7");
}

class DevicePasswordsTest : public AccessoryTest {
protected:
    void SetUp() override {
        AccessoryTest::SetUp();
        connect(1);
        report(device(1, 10, DeviceState::Free));
    }
    void bound() { send<EventId::BindAckReceived>(BindAckEvent(10, 1, BindAckEvent::kBound)); }
    void refused(uint32_t result) { send<EventId::BindAckReceived>(BindAckEvent(10, 1, result)); }
    void remember(const wxString& typed) {
        send<EventId::SaveDevicePassword>(AddressConnIdStringPayload(10, 1, typed));
    }
    std::vector<wxString> sentPasswords() {
        std::vector<wxString> out;
        for (const auto& p : posted<AddressConnIdStringPayload>(EventId::SendDevicePassword)) out.push_back(p.string);
        return out;
    }
    std::vector<bool> asked() {
        std::vector<bool> out;
        for (const auto& p : posted<RequestDevicePasswordPayload>(EventId::RequestDevicePassword))
            out.push_back(p.wrongPassword);
        return out;
    }
};

TEST_F(DevicePasswordsTest, ARememberedPasswordIsSavedOnlyWhenABindProvesIt) {
    set(kSaved, "A.1,p1");
    remember("first");
    remember("bob\\secret");  // replaces the first, one entry per device
    EXPECT_EQ(app.pendingPasswords.size(), 1u);
    EXPECT_EQ(setting(kSaved), "A.1,p1");
    // The server did not take it: a later bind, with a password typed
    // without "remember" or none at all, proves nothing about this one.
    for (uint32_t answer : {BindAckEvent::kPasswordWrong, BindAckEvent::kPasswordRequired}) {
        remember("wrong");
        refused(answer);
        EXPECT_TRUE(app.pendingPasswords.empty()) << answer;
        bound();
        EXPECT_EQ(setting(kSaved), "A.1,p1") << answer;
    }

    remember("bob\\secret");
    bound();
    EXPECT_EQ(setting(kSaved).ToStdString(), "A.1,p1,SER-1.10,bob\\" + kSecret);
    EXPECT_TRUE(app.pendingPasswords.empty());
    // The same password proved again adds nothing.
    remember("bob\\secret");
    bound();
    EXPECT_EQ(setting(kSaved).ToStdString(), "A.1,p1,SER-1.10,bob\\" + kSecret);
    // Nothing about the password reaches the log.
    testbus::LogCapture log;
    remember("other");
    bound();
    for (const std::string& line : log.lines) {
        EXPECT_EQ(line.find("other"), std::string::npos) << line;
        EXPECT_EQ(line.find(kOther.substr(4)), std::string::npos) << line;
    }
}

TEST_F(DevicePasswordsTest, ASavedPasswordIsSentOnceAndForgottenWhenRefusedAgainAtOnce) {
    set(kSaved, "SER-1.9,x,SER-1.10," + kSecret + ",SER-1.11,y");
    refused(BindAckEvent::kPasswordWrong);
    EXPECT_EQ(sentPasswords(), std::vector<wxString>{kSecret});
    EXPECT_TRUE(asked().empty());

    // Refused again within 2 s: forgotten, neighbours intact, the user asked.
    app.clock += 1999;
    refused(BindAckEvent::kPasswordWrong);
    testbus::pump();
    EXPECT_EQ(sentPasswords().size(), 1u);
    EXPECT_EQ(asked(), std::vector<bool>{true});
    EXPECT_EQ(setting(kSaved), "SER-1.9,x,SER-1.11,y");

    // A saved password asked for again later is sent again.
    set(kSaved, "SER-1.10,plain text");
    refused(BindAckEvent::kPasswordRequired);
    app.clock += 3000;
    refused(BindAckEvent::kPasswordRequired);
    EXPECT_EQ(sentPasswords(), (std::vector<wxString>{kSecret, "plain text", "plain text"}));
    EXPECT_EQ(asked().size(), 1u);
}

TEST_F(DevicePasswordsTest, ForgettingOneOrAllAndServersWithoutAKey) {
    set(kSaved, "SER-1.9,x,SER-1.10,y,XSER-1.10,z");
    remember("typed");
    send<EventId::SaveDevicePassword>(AddressConnIdStringPayload(10, 1, wxString()));
    EXPECT_EQ(setting(kSaved), "SER-1.9,x,XSER-1.10,z");
    EXPECT_TRUE(app.pendingPasswords.empty());
    send<EventId::SaveDevicePassword>(AddressConnIdStringPayload(12, 1, wxString()));  // unknown: nothing
    EXPECT_EQ(setting(kSaved), "SER-1.9,x,XSER-1.10,z");

    remember("typed");
    send<EventId::SaveDevicePassword>(AddressConnIdStringPayload(0, 0, wxString()));
    EXPECT_EQ(setting(kSaved), "");
    EXPECT_TRUE(app.pendingPasswords.empty());

    // A server with neither serial nor name: nothing is saved or looked up.
    connect(2, "10.0.0.6", 7575, "", "");
    report(device(2, 10, DeviceState::Free, Holder::Nobody, ""));
    set(kSaved, ".10,x");
    send<EventId::BindAckReceived>(BindAckEvent(10, 2, BindAckEvent::kPasswordRequired));
    EXPECT_EQ(asked(), std::vector<bool>{false});
    EXPECT_TRUE(sentPasswords().empty());
    send<EventId::SaveDevicePassword>(AddressConnIdStringPayload(10, 2, "typed"));
    send<EventId::BindAckReceived>(BindAckEvent(10, 2, BindAckEvent::kBound));
    EXPECT_EQ(setting(kSaved), ".10,x");

    // A user name holding ',' cannot be saved in the list.
    remember("a,b\\secret");
    bound();
    EXPECT_EQ(setting(kSaved), ".10,x");
}

// With keys qualified by the interface, the password saved for device 10
// of server "VICTIM" on "eth0" goes to that device alone: a server whose
// serial is "VICTIM|eth0" and that names no interface spells the same text
// as that server's key once was, and is asked like any server without one.
TEST_F(DevicePasswordsTest, ASavedPasswordGoesToNoServerWhoseSerialSpellsItsServersKey) {
    app.qualifyByInterface = true;
    set(kSaved, "VICTIM|eth0.10," + kSecret);
    ConnectionEvent mimic = connection(2, ConnectionEvent::kHelloAccepted, "10.0.0.6", 7575, "VICTIM|eth0");
    mimic.interfaceName = "";
    send<EventId::ConnectionChanged>(mimic);
    report(device(2, 10, DeviceState::Free, Holder::Nobody, "VICTIM|eth0"));
    connect(3, "10.0.0.7", 7575, "VICTIM");  // on eth0
    report(device(3, 10, DeviceState::Free, Holder::Nobody, "VICTIM"));

    send<EventId::BindAckReceived>(BindAckEvent(10, 2, BindAckEvent::kPasswordRequired));
    EXPECT_TRUE(sentPasswords().empty());
    EXPECT_EQ(asked(), std::vector<bool>{false});
    send<EventId::BindAckReceived>(BindAckEvent(10, 3, BindAckEvent::kPasswordRequired));
    EXPECT_EQ(sentPasswords(), std::vector<wxString>{kSecret});
    EXPECT_EQ(asked().size(), 1u);
}

TEST_F(DevicePasswordsTest, AutoUseKeysStayWhenASavedPasswordIsTried) {
    set("/AutoShare/All", "1");
    set(kSaved, "SER-1.10," + kSecret);
    refused(BindAckEvent::kPasswordRequired);
    EXPECT_EQ(setting("/AutoShare/All"), "1");
    EXPECT_EQ(sentPasswords().size(), 1u);
}

}  // namespace
