// The service front end's poller: each answer of the service's own "GET
// CLIENT STATE" report, as the service prints it, against the last one.

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <functional>

#include "ClientFixture.h"
#include "LanguageScope.h"
#include "StatePoller.h"
#include "Translation.h"

namespace {

using servicegui::PollOutcome;
using servicegui::StateChange;
using servicegui::StatePoller;

// One change as a short text: "C<id>:<state>", "D<id>-<address>:<state>:<nickname>:<bound host>",
// "S<id>-<address>:<path>".
std::string summary(const StateChange& c) {
    // Each kind reads its own member of the change (connection, device or bound), so the kind has
    // to be tested before any field is used.
    switch (c.kind) {
    case StateChange::Connection:
        // The server name is not part of this text, so a renamed connection still reads "C1:3".
        return wxString::Format("C%u:%d", c.connection.connectionId, toValue(c.connection.state)).ToStdString();
    case StateChange::Device:
        return wxString::Format("D%u-%u:%u:%s:%s", c.device.connectionId, c.device.address, c.device.state,
                                c.device.nickname, c.device.boundClientHostname)
            .ToStdString();
    case StateChange::SerialBound:
        return wxString::Format("S%u-%u:%s:%s", c.bound.connectionId, c.bound.address, c.bound.osDevicePath,
                                c.bound.serverSerial)
            .ToStdString();
    }
    return "?";
}

// Keeps the posting order, so comparing the lists checks the order as well as the content.
std::vector<std::string> summaries(const PollOutcome& outcome) {
    std::vector<std::string> out;
    for (const StateChange& c : outcome.changes) out.push_back(summary(c));
    return out;
}

// The message of an answer that does not parse, with the parser's own number.
wxString parseError(int number, const char* text) {
    return wxString::Format("Error %d parsing polling xml failed (%s)", number, text);
}
// Asks the linked tinyxml2 for its error number, so the expected messages do not depend on a
// number written into the tests.
int parserError(const char* text) {
    tinyxml2::XMLDocument doc;
    return doc.Parse(text);
}

// Tests alter client.table, then call poll(), which runs the real request and hands its reply to
// the poller. GoogleTest builds a new fixture for each test, so each one starts with a poller that
// has seen no answer.
class StatePollerTest : public ipctest::ClientTest {
protected:
    // The service's answer for the table as it stands now.
    PollOutcome poll() { return poller.next(run("GET CLIENT STATE")); }

    // One connection with a free device and a bound serial one. A first poll of this table gives
    // four changes: the connection, device 114, device 115, and the serial notice for 115.
    void twoDevices() {
        ServerConnectionState& s = addServer(1);
        s.devices.push_back(device(1, 114, "Sim Device"));
        DeviceEvent serial = device(1, 115, "Serial Adapter");
        serial.state = DeviceState::InUse;
        serial.boundClientHostname = "me";
        s.devices.push_back(serial);
        // Filed under the address of the serial device. This path is what the "S1-115" notice
        // carries.
        s.osDeviceNames[115] = "/dev/ttyUSB0";
    }

    // Remembers the last answer between polls, so the result of a poll depends on the ones before
    // it.
    StatePoller poller;
};

// The steps form one sequence: each starts from the table and the remembered answer its
// predecessor left, so moving or removing one changes what the later ones must post.
TEST_F(StatePollerTest, SuccessiveAnswersPostWhatChangedInDocumentOrderThenWhatVanished) {
    struct Step {
        const char* what;
        // Runs only when its step is reached, so building the list leaves the table untouched.
        std::function<void()> change;
        std::vector<std::string> posted;
    };
    const std::vector<Step> steps = {
        {"first answer posts everything, the serial notice right after its device",
         [this] { twoDevices(); },
         {"C1:3", "D1-114:1::", "D1-115:3::me", "S1-115:/dev/ttyUSB0:SIM-0001"}},
        {"the same answer posts nothing, serial device included", [] {}, {}},
        {"a changed field posts that device alone",
         [this] { client.table[1].findDevice(114)->nickname = "Label"; },
         {"D1-114:1:Label:"}},
        {"a changed connection field posts the connection alone",
         [this] { client.table[1].connection.serverName = "Renamed"; },
         {"C1:3"}},
        {"a vanished device is posted once with state 0 and no binding",
         [this] {
             // Only the device goes. Its path entry stays in the table, yet no serial notice is
             // expected, just the device with state 0.
             client.table[1].devices.remove_if([](const DeviceEvent& d) { return d.address == 115; });
         },
         {"D1-115:0::"}},
        {"and never again", [] {}, {}},
        {"renumbered connections: all new, then all old gone",
         [this] {
             // Copied before the clear, which destroys the original.
             ServerConnectionState moved = client.table[1];
             client.table.clear();
             moved.connection.connectionId = 2;
             // Each device carries its own connection number, and it has to follow the
             // connection's. Device 114 then has a new key, so it is posted as new under 2 and as
             // gone under 1, although nothing else about it changed.
             for (DeviceEvent& d : moved.devices) d.connectionId = 2;
             client.table[2] = moved;
         },
         {"C2:3", "D2-114:1:Label:", "C1:8", "D1-114:0:Label:"}},
        {"an empty state: every connection closed, every device gone",
         [this] { client.table.clear(); },
         {"C2:8", "D2-114:0:Label:"}},
        {"nothing left to report", [] {}, {}},
    };
    for (const Step& step : steps) {
        // The change comes before the poll, so the answer already reflects it.
        step.change();
        const PollOutcome outcome = poll();
        EXPECT_EQ(summaries(outcome), step.posted) << step.what;
        EXPECT_TRUE(outcome.message.empty()) << step.what;
        EXPECT_FALSE(outcome.stop) << step.what;
    }
}

TEST_F(StatePollerTest, VanishedDeviceLosesEveryBindingField) {
    twoDevices();
    DeviceEvent* found = client.table[1].findDevice(115);
    // Stops the test here if the device is missing, since the pointer is dereferenced next.
    ASSERT_NE(found, nullptr);
    DeviceEvent& theirs = *found;
    // The binding fields get non-zero values, so finding zeros later proves that they were cleared
    // and not merely never set.
    theirs.boundConnectionUUID.fill(0x77);
    theirs.boundConnectionIp = {192, 168, 0, 1};
    theirs.boundConnectionIp6.fill(0xfe);
    // Lets the poller remember the bound device. Without this poll there would be nothing to
    // report as gone.
    poll();
    client.table[1].devices.remove_if([](const DeviceEvent& d) { return d.address == 115; });
    const PollOutcome outcome = poll();
    // Guards the access to the first change below.
    ASSERT_EQ(outcome.changes.size(), 1u);
    const DeviceEvent& gone = outcome.changes[0].device;
    EXPECT_EQ(gone.state, DeviceState::Gone);
    EXPECT_EQ(gone.boundConnectionUUID, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(gone.boundConnectionIp, (std::array<uint8_t, 4>{}));
    EXPECT_EQ(gone.boundConnectionIp6, (std::array<uint8_t, 16>{}));
    EXPECT_TRUE(gone.boundClientHostname.empty());
    // Everything else as the service last reported it.
    EXPECT_EQ(gone.product, "Serial Adapter");
    // The serial number of the server is not part of the binding, so it survives.
    EXPECT_EQ(gone.serverSerial, "SIM-0001");
}

// The comparison is by element, not by text: an element that happens to
// appear elsewhere in the last answer (here another connection's device with
// the same fields) is still new for its own key.
TEST_F(StatePollerTest, ElementIsComparedWithTheElementOfItsOwnKey) {
    // These answers are fed to the poller as text, without the table, so the test controls the
    // exact elements and the order of their attributes.
    const wxString a = "<state><server><connection connectionId=\"1\"/><device connectionId=\"1\" address=\"7\" "
                       "product=\"X\"/></server></state>";
    const wxString b = "<state><server><connection connectionId=\"1\"/><device connectionId=\"1\" address=\"7\" "
                       "product=\"X\"/></server><server><connection connectionId=\"2\"/></server></state>";
    // The missing state attributes read as 0, hence "C1:0" and "D1-7:0::".
    EXPECT_EQ(summaries(poller.next(a)), (std::vector<std::string>{"C1:0", "D1-7:0::"}));
    // Connection 1 and its device are unchanged, so only connection 2 is posted.
    EXPECT_EQ(summaries(poller.next(b)), (std::vector<std::string>{"C2:0"}));
    // Attribute order does not make an element new; a changed value does.
    const wxString c = "<state><server><connection connectionId=\"1\"/><device product=\"X\" address=\"7\" "
                       "connectionId=\"1\"/></server><server><connection connectionId=\"2\"/></server></state>";
    // The device has the same values in another attribute order, so nothing is posted.
    EXPECT_TRUE(poller.next(c).changes.empty());
}

// Two kinds of trouble end polling: a fourth empty answer in a row and a failed request. An answer
// that does not parse gives a message, but polling goes on.
TEST_F(StatePollerTest, EmptyAnswersFailuresAndUnparsableAnswers) {
    struct Case {
        const char* what;
        std::vector<std::pair<bool, wxString>> answers;  // (replied, reply); the reply is the error when not replied
        // Belongs to the last answer of the row; the outcomes before it are not checked.
        wxString lastMessage;
        bool stops;
    };
    const wxString good = "<state><server><connection connectionId=\"1\"/></server></state>";
    // The second row holds six empty answers, but the good one in the middle splits them into two
    // runs of three, and neither reaches four. The row with only a comment names its error number
    // directly, because tinyxml2 itself accepts such a text.
    const std::vector<Case> cases = {
        {"three empty answers are tolerated", {{true, ""}, {true, ""}, {true, ""}}, "", false},
        {"a good answer starts the count again",
         {{true, ""}, {true, ""}, {true, ""}, {true, good}, {true, ""}, {true, ""}, {true, ""}},
         "",
         false},
        {"the fourth empty answer in a row ends polling",
         {{true, ""}, {true, ""}, {true, ""}, {true, ""}},
         "Lost contact with service, shutting down the GUI now",
         true},
        {"a failed request ends polling with its reason",
         {{false, "IPC client AF_UNIX connect error 111 (Connection refused)"}},
         "Polling service failed (IPC client AF_UNIX connect error 111 (Connection refused))",
         true},
        {"an error text is not XML", {{true, "ERROR: Unknown IPC request"}},
         parseError(parserError("ERROR: Unknown IPC request"), "ERROR: Unknown IPC request"), false},
        {"a document without an element", {{true, "<!-- nothing -->"}},
         parseError(tinyxml2::XML_ERROR_EMPTY_DOCUMENT, "<!-- nothing -->"), false},
    };
    for (const Case& c : cases) {
        // A new poller for each row, so that empty answers counted in one row do not add to the
        // next.
        StatePoller fresh;
        PollOutcome outcome;
        for (const auto& [replied, text] : c.answers)
            outcome = replied ? fresh.next(text) : fresh.next(Failure(text));
        // The loop overwrites the outcome each time, so this is the one from the last answer.
        EXPECT_EQ(outcome.message, c.lastMessage) << c.what;
        EXPECT_EQ(outcome.stop, c.stops) << c.what;
    }
}

// The front end shows these messages: in the user's language.
TEST_F(StatePollerTest, ItsMessagesAreInTheUsersLanguage) {
    LanguageScope german("DE-DE");
    // Expected texts are looked up by key, so rewording a translation does not break the test.
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    StatePoller failed;
    EXPECT_EQ(failed.next(Failure("no service here")).message,
              wxString::Format(de("SERVICE_POLLING_FAILED"), "no service here"));
    StatePoller silent;
    PollOutcome outcome;
    // The first three empty answers are tolerated; the fourth, whose outcome is kept, carries the
    // message.
    for (int i = 0; i < 4; ++i) outcome = silent.next(wxString());
    EXPECT_EQ(outcome.message, de("SERVICE_CONTACT_LOST"));
    StatePoller garbled;
    EXPECT_EQ(garbled.next(wxString("not xml <")).message,
              wxString::Format(de("SERVICE_POLLING_PARSE_ERROR"), parserError("not xml <"), "not xml <"));
}

// The table does not change between the two good answers, so the second full report can only come
// from the unparsable one making the poller forget what it knew.
TEST_F(StatePollerTest, AfterAnUnparsableAnswerTheNextGoodOnePostsEverythingAgain) {
    twoDevices();
    poll();
    // The unreadable answer must not report the known devices as vanished either.
    EXPECT_TRUE(poller.next(wxString("not xml <")).changes.empty());
    EXPECT_EQ(summaries(poll()),
              (std::vector<std::string>{"C1:3", "D1-114:1::", "D1-115:3::me", "S1-115:/dev/ttyUSB0:SIM-0001"}));
}

}  // namespace
