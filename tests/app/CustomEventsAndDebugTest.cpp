// Ignore requests, custom commands and custom device events, the port power
// answer, and debug mode with its system-log extract.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "AccessoryFixture.h"
#include "LanguageScope.h"
#include "Translation.h"

using namespace standins;
using namespace devicerecords;

namespace {

// Starts each test with connection 1 open and one free device, 1234:00f1 at address 10, already
// reported, so that a device event has something to refer to.
class CustomEventsTest : public AccessoryTest {
protected:
    void SetUp() override {
        AccessoryTest::SetUp();
        connect(1);
        DeviceEvent d = device(1, 10, DeviceState::Free);
        d.idVendor = 0x1234;
        // The leading zeros matter: the tests expect this id to be filled in as the four digits
        // "00f1", not as "f1".
        d.idProduct = 0x00f1;
        report(d);
    }
    // Pumps after sending, so that whatever the event posts has also been handled on return. The
    // connection is fixed at 1; only the address can be varied.
    void deviceEvent(const wxString& text, uint32_t address = 10) {
        send<EventId::CustomDeviceEvent>(AddressConnIdStringPayload(address, 1, text));
        testbus::pump();
    }
};

// The request words match in either case but only as the whole text: "port=on " with its trailing
// space is no longer a switch command and goes to the server unchanged.
TEST_F(CustomEventsTest, DeviceEventWordsBecomeRequestsAndOtherTextGoesToTheServer) {
    struct Case {
        const char* text;
        EventId expected;
        int on;                  // SendPortPower: the switch; otherwise -1
        const char* serverText;  // SendCustomEvent: the text sent
    };
    const Case cases[] = {
        {"power_cycle_port", EventId::PortPowerCycle, -1, nullptr},
        {"CLAIM_PORT", EventId::SendClaimPort, -1, nullptr},
        {"release_port", EventId::SendReleasePort, -1, nullptr},
        {"AutoProbe_Off", EventId::SendAutoProbeOff, -1, nullptr},
        {"autoprobe_on", EventId::SendAutoProbeOn, -1, nullptr},
        {"PORT=ON", EventId::SendPortPower, 1, nullptr},
        {"port=off", EventId::SendPortPower, 0, nullptr},
        {"port=on ", EventId::SendCustomEvent, -1, "port=on "},
        {"v=$VENDOR_ID$ p=$PRODUCT_ID$ a=$ADDRESS$ s=$SERVER_SERIAL$", EventId::SendCustomEvent, -1,
         "v=1234 p=00f1 a=$ADDRESS$ s=$SERVER_SERIAL$"},
    };
    for (const Case& c : cases) {
        // Without this, the count and index 0 below would refer to an earlier case's events.
        recorder->clear();
        deviceEvent(c.text);
        // (A power cycle goes on to switch the port off at once.)
        ASSERT_EQ(recorder->ids.size(), c.expected == EventId::PortPowerCycle ? 2u : 1u) << c.text;
        EXPECT_EQ(recorder->ids[0], static_cast<int>(c.expected)) << c.text;
        const wxThreadEvent& e = recorder->events[0];
        // The payload type follows from the case: a switch value means a port power payload, a
        // server text means a string payload, and neither means a plain qualified address. For the
        // power cycle only the first of its two events is examined.
        if (c.on >= 0) {
            auto p = bus::payloadIf<PortPowerControlPayload>(e);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->on, c.on);
            EXPECT_EQ(p->address, 10u);
        } else if (c.serverText) {
            auto p = bus::payloadIf<AddressConnIdStringPayload>(e);
            ASSERT_TRUE(p);
            // In text meant for the server only the vendor and product ids are filled in;
            // $ADDRESS$ and $SERVER_SERIAL$ must arrive as they were written.
            EXPECT_EQ(p->string, c.serverText);
        } else {
            auto p = bus::payloadIf<QualifiedAddressPayload>(e);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->address, 10u);
            EXPECT_EQ(p->connectionId, 1);
        }
    }
    // A device the client does not know: nothing.
    recorder->clear();
    deviceEvent("power_cycle_port", 99);
    EXPECT_TRUE(recorder->ids.empty());
}

// Unlike text for the server, a hook definition has all four placeholders replaced, in the key as
// well as in the command. The serial is put in single quotes, while the address stays bare.
TEST_F(CustomEventsTest, HookDefinitionsGetTheDeviceFilledIn) {
    deviceEvent("onClientAfterBind.$VENDOR_ID$.$PRODUCT_ID$=logger $ADDRESS$ $SERVER_SERIAL$");
    const auto defined = posted<AddressConnIdStringPayload>(EventId::SetConfigEntry);
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].string, "onClientAfterBind.1234.00f1=logger 10 'SER-1'");
    // The definition must also have been stored under /Events, with the text before the equals
    // sign as the key and the rest as the value.
    EXPECT_EQ(setting("/Events/onClientAfterBind.1234.00f1"), "logger 10 'SER-1'");
}

// The command is split at its first comma, so "DRIVER,a,b" gives the argument "a,b". The word
// before the comma matches in either case, the argument keeps its own, and an empty argument or an
// unknown word posts nothing.
TEST_F(CustomEventsTest, CustomCommandsReachTheDriverOrTheClient) {
    struct Case {
        const char* command;
        EventId expected;  // IgnoredEvent: nothing is posted
        const char* argument;
    };
    const Case cases[] = {
        {"driver,abc", EventId::DriverCommand, "abc"},
        {"DRIVER,a,b", EventId::DriverCommand, "a,b"},
        {"DRIVER,", EventId::IgnoredEvent, nullptr},
        {"UsEr,traceMsgs=on", EventId::TraceMessagesCommand, "traceMsgs=on"},
        {"other,x", EventId::IgnoredEvent, nullptr},
    };
    for (const Case& c : cases) {
        recorder->clear();
        send<EventId::CustomCommand>(StringPayload(c.command));
        if (c.expected == EventId::IgnoredEvent) {
            EXPECT_TRUE(recorder->ids.empty()) << c.command;
            continue;
        }
        ASSERT_EQ(recorder->ids.size(), 1u) << c.command;
        EXPECT_EQ(recorder->ids[0], static_cast<int>(c.expected));
        EXPECT_EQ(recorder->events[0].GetString(), c.argument);
    }
    // The loop looks only at what was posted; the effects checked below need the posted commands
    // to be handled first.
    testbus::pump();
    EXPECT_TRUE(app.traceMessages);
    EXPECT_TRUE(app.journal.has("driver start"));  // the driver command made the driver
}

TEST_F(CustomEventsTest, IgnoreRequestsArePassedOnWhole) {
    send<EventId::IgnoreDeviceRequest>(IgnoreDevicePayload(0x1234, 0x00f1, 9, "DEV-1", true));
    const auto sent = posted<IgnoreDevicePayload>(EventId::SendIgnoreDevice);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].idVendor, 0x1234);
    EXPECT_EQ(sent[0].idProduct, 0x00f1);
    EXPECT_EQ(sent[0].connectionId, 9);  // a connection that has gone: the connection decides
    EXPECT_EQ(sent[0].deviceSerial, "DEV-1");
    EXPECT_TRUE(sent[0].qualifyBySerial);
}

// Status 0 stays silent. Other values are printed as signed numbers, so 0xFFFFFFFF appears as -1.
TEST_F(CustomEventsTest, PortPowerAnswersAreLoggedOnlyWhenRefused) {
    testbus::LogCapture log;
    send<EventId::PortPowerControlAck>(PortPowerControlAckPayload(10, 1, 0));
    // Has to come before the refused answers, whose messages would otherwise already be in the
    // capture.
    EXPECT_FALSE(log.contains("switching port power"));
    send<EventId::PortPowerControlAck>(PortPowerControlAckPayload(10, 1, 7));
    EXPECT_TRUE(log.contains("Error 7 switching port power, please see server log for more details"));
    send<EventId::PortPowerControlAck>(PortPowerControlAckPayload(10, 1, 0xFFFFFFFF));
    EXPECT_TRUE(log.contains("Error -1 switching port power"));
}

// Points the system log and the extract into the test's own directory, so a run neither reads the
// machine's log nor leaves a file elsewhere.
class DebugModeTest : public AccessoryTest {
protected:
    void SetUp() override {
        AccessoryTest::SetUp();
        app.createConnectionManager();
        app.systemLogPath = dir.file("syslog");
        app.debugExtractPath = dir.file("orvane_driver.log");
    }
    // Returns the texts of the message boxes since the recorder was last cleared, oldest first, so
    // a test can wait for the count to grow.
    std::vector<wxString> boxes() {
        std::vector<wxString> out;
        for (const auto& b : posted<MessageBoxEvent>(EventId::DisplaySingleMessageBox)) out.push_back(b.message);
        return out;
    }
    std::vector<SetDebugLevelPayload> levels() { return posted<SetDebugLevelPayload>(EventId::SetDriverDebugLevel); }
};

// With no connection or two, the toggle must stop before the question is asked or the driver is
// started. With one connection, answering no must leave the mode off and send no debug level.
TEST_F(DebugModeTest, NeedsExactlyOneConnection) {
    for (std::size_t count : {0u, 2u}) {
        app.connections = count;
        sendBare(EventId::DebugModeToggle);
    }
    EXPECT_EQ(boxes(), (std::vector<wxString>{"Please connect to a server before using Debug Mode",
                                              "Please connect to only *one* server before using Debug Mode"}));
    EXPECT_TRUE(app.questions.empty());
    EXPECT_FALSE(app.journal.has("driver start"));
    EXPECT_FALSE(app.debugMode);

    app.answer = wxID_NO;
    app.connections = 1;
    sendBare(EventId::DebugModeToggle);
    EXPECT_EQ(app.questions.size(), 1u);
    EXPECT_FALSE(app.debugMode);
    EXPECT_TRUE(levels().empty());
}

// Its question and messages are in the user's language.
TEST_F(DebugModeTest, ItsQuestionAndMessagesAreInTheUsersLanguage) {
    LanguageScope german("DE-DE");
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    for (std::size_t count : {0u, 2u}) {
        app.connections = count;
        sendBare(EventId::DebugModeToggle);
    }
    EXPECT_EQ(boxes(), (std::vector<wxString>{de("DEBUG_MODE_NEEDS_A_SERVER"), de("DEBUG_MODE_NEEDS_ONE_SERVER")}));
    app.connections = 1;
    sendBare(EventId::DebugModeToggle);
    ASSERT_EQ(app.questions.size(), 1u);
    // The recorded question is UTF-8 bytes, so it is converted explicitly; an implicit conversion
    // could garble the German letters under another locale.
    EXPECT_EQ(wxString::FromUTF8(app.questions[0]), de("DEBUG_MODE_QUESTION"));
    ASSERT_TRUE(app.debugMode);
    sendBare(EventId::DebugModeToggle);
    // The two refusals above already count, so the third box is the one that ends the run. It
    // arrives only after events have been processed, hence the wait.
    ASSERT_TRUE(testbus::loopUntil([&] { return boxes().size() == 3; }));
    EXPECT_EQ(boxes().back(), wxString::Format(de("DEBUG_INFORMATION_SAVED_IN"), app.debugExtractPath));
}

TEST_F(DebugModeTest, ARunMarksTheLogAndItsLinesGoIntoAPrivateExtract) {
    sendBare(EventId::DebugModeToggle);
    ASSERT_TRUE(app.debugMode);
    EXPECT_TRUE(app.journal.has("driver start"));
    // Taken while the mode is on, because the log lines written below must carry this run's tag to
    // be recognised.
    const wxString tag = app.debugTag;
    ASSERT_FALSE(tag.empty());
    {
        // The enclosing block closes the stream, so that the lines are on disk before the second
        // toggle has the log read.
        std::ofstream log(app.systemLogPath.ToStdString());
        log << "before\n"
            << "host orvui debug on 1, 1\n"  // another run's marker
            << "host orvui debug on " << tag << ", 1\n"
            << "kernel: usbmon line\n"
            << "host orvui debug off " << tag << ", 0\n"
            << "after\n";
    }
    // A link planted where the extract goes is replaced, never followed.
    const std::string victim = dir.file("victim");
    { std::ofstream(victim) << "keep\n"; }
    // The link must exist before debug mode is switched off, since that is when the extract is
    // written.
    ASSERT_EQ(::symlink(victim.c_str(), app.debugExtractPath.ToStdString().c_str()), 0);

    sendBare(EventId::DebugModeToggle);  // off: no question
    EXPECT_EQ(app.questions.size(), 1u);
    ASSERT_EQ(levels().size(), 2u);
    EXPECT_EQ(levels()[0].level, 1);
    EXPECT_EQ(levels()[1].level, 0);
    // Both level changes carry the same tag, which lets the closing marker be paired with the
    // opening one.
    EXPECT_EQ(levels()[1].tag, tag);
    ASSERT_TRUE(testbus::loopUntil([&] { return !boxes().empty(); }));
    EXPECT_EQ(recorder->count(EventId::DebugFinished), 1);
    EXPECT_EQ(boxes().back(), "Debugging information can be found on this machine in " + app.debugExtractPath);
    // The extract runs from this run's "on" marker to its "off" marker, both included. "before",
    // the marker with the other tag and "after" are left out.
    EXPECT_EQ(readFile(app.debugExtractPath.ToStdString()),
              "host orvui debug on " + tag.ToStdString() + ", 1\nkernel: usbmon line\nhost orvui debug off " +
                  tag.ToStdString() + ", 0\n");
    EXPECT_EQ(readFile(victim), "keep\n");
    struct stat st;
    // lstat looks at the path itself; stat would follow a link left in place and report the victim
    // as a regular file.
    ASSERT_EQ(::lstat(app.debugExtractPath.ToStdString().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// No file is created at systemLogPath here, yet ending the run must still produce the message,
// with the same path. Whether an extract exists is not checked.
TEST_F(DebugModeTest, TheMessageComesAlsoWithoutASystemLog) {
    sendBare(EventId::DebugModeToggle);
    sendBare(EventId::DebugModeToggle);
    ASSERT_TRUE(testbus::loopUntil([&] { return !boxes().empty(); }));
    EXPECT_EQ(boxes().back(), "Debugging information can be found on this machine in " + app.debugExtractPath);
}

}  // namespace
