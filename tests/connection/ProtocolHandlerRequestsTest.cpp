// Request events turned into server messages: the exact bytes of each
// message, which requests a handler takes as its own, and which it passes
// on to later receivers.

#include <gtest/gtest.h>

#include <functional>

#include "ConnectionFixtures.h"
#include "HandlerFixtures.h"
#include "LanguageScope.h"
#include "Payloads.h"
#include "Translation.h"
#include "WireBytes.h"

namespace {

using handlertest::HandlerRig;

// The rig's own connection has id 7; its server gives the serial "SER-42", the host name
// "benchhost" and port 7575. Id 8, with "SER-43", stands for a connection the rig must leave
// alone. Id 0, used further down, names no connection at all, and 99 one that nobody has.
constexpr uint16_t kMine = 7, kOther = 8;
using handlertest::kDevice;

// Expected messages are written out from the layouts, never built with the
// client's own builders.
using Bytes = std::vector<uint8_t>;

using wirebytes::le16;
using wirebytes::le32;
// Copies the bytes alone, with no closing zero byte. Rows whose message carries one add {0}
// themselves, so the table shows which texts are terminated on the wire and which end only with
// the payload length.
Bytes text(const std::string& s) { return {s.begin(), s.end()}; }
Bytes zeros(size_t n) { return Bytes(n, 0); }
// A fixed-width text padded with zero bytes: field("SN1", 128) is 3 letters and 125 zeros. A text
// longer than the width would be cut without a closing zero, so expected texts must be shorter
// than their field.
Bytes field(const std::string& s, size_t width) {
    Bytes b = text(s);
    b.resize(width, 0);
    return b;
}
// Joins the parts in the order given, with nothing between them, so the argument order in a table
// row is the byte order on the wire.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Header: type, time-out, request id, reserved, context all zero but the
// type; then address and payload length.
Bytes message(uint8_t type, uint32_t address, const Bytes& payload = {}) {
    // The header takes 1 + 24 + 4 + 4 = 33 bytes: address at offset 25, payload length at 29,
    // payload from 33 on. The length is taken from the payload given, so message(48, kDevice,
    // le32(1)) is 37 bytes long with 4 in its length field. The slices at offsets 41 and 105
    // further down count from this layout.
    return cat({{type}, zeros(24), le32(address), le32(uint32_t(payload.size())), payload});
}

// One row serves both directions: post(true) must yield exactly the expected bytes, post(false)
// must yield none. passedOn tells whether the recorder still sees the event after the handler has
// served it; an event for another connection must reach the recorder in either case.
struct RequestCase {
    const char* name;
    std::function<void(bool mine)> post;  // the request, for this handler's connection or another
    EventId id;
    Bytes expected;
    bool passedOn;
};

// Requests name their target in one of two ways, by connection id or by server serial. These two
// helpers turn the same flag into either, so a row needs no logic of its own. The row that goes by
// host and port switches the port instead.
uint16_t conn(bool mine) { return mine ? kMine : kOther; }
wxString serial(bool mine) { return mine ? "SER-42" : "SER-43"; }

// Rows up to "release port" are passed on after serving, the rest are consumed. The header address
// is kDevice only where the message itself is about a device; several requests carry a device in
// their event and still go out with address 0, such as the custom event and the list of ignored
// devices, so the address cannot be copied blindly from the event.
std::vector<RequestCase> requestCases() {
    const Bytes digest = text("5f933566e6a228758725650790720349");  // MD5 of "password"
    return {
        {"use device", [](bool m) { bus::post<EventId::PerformUseDevice>(QualifiedAddressPayload(kDevice, conn(m))); },
         EventId::PerformUseDevice, message(25, kDevice), true},
        {"stop using device",
         [](bool m) { bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(kDevice, conn(m))); },
         EventId::PerformStopUsingDevice, message(35, kDevice), true},
        {"rename server",
         [](bool m) {
             // The name goes out as UTF-8 without a zero byte: "Grün" has 4 characters but 5
             // payload bytes, because the ü takes two.
             bus::post<EventId::SendRenameServer>(RenameServerPayload(serial(m), wxString::FromUTF8("Gr\xC3\xBCn")));
         },
         EventId::SendRenameServer, message(40, 0, text("Gr\xC3\xBCn")), true},
        {"rename server by host and port",
         [](bool m) {
             // This event is given no connection id here, so host and port alone decide whose it
             // is. With the host the same in both directions, port 7576 is what makes it someone
             // else's.
             bus::post<EventId::SendRenameServerByHostPort>(
                 RenameServerByHostnamePortEvent("benchhost", m ? 7575 : 7576, "New"));
         },
         EventId::SendRenameServerByHostPort, message(40, 0, text("New")), true},
        {"nickname",
         [](bool m) {
             // The event takes the serial before the nickname, the message has them the other way
             // round. The device address sits in the payload while the header has 0; the payload
             // is 2 + 2 + 4 + 64 + 128 = 200 bytes whatever the texts hold.
             bus::post<EventId::SendSetDeviceNickname>(
                 SetDeviceNicknamePayload(kDevice, conn(m), 0x1234, 0x5678, "SN1", "Desk"));
         },
         EventId::SendSetDeviceNickname,
         message(42, 0, cat({le16(0x1234), le16(0x5678), le32(kDevice), field("Desk", 64), field("SN1", 128)})), true},
        {"custom event",
         [](bool m) {
             bus::post<EventId::SendCustomEvent>(AddressConnIdStringPayload(kDevice, conn(m), "power_cycle_port"));
         },
         EventId::SendCustomEvent, message(47, 0, cat({text("power_cycle_port"), {0}})), true},
        {"port power",
         [](bool m) { bus::post<EventId::SendPortPower>(PortPowerControlPayload(kDevice, conn(m), 1)); },
         EventId::SendPortPower, message(48, kDevice, le32(1)), true},
        {"server admin request", [](bool m) { bus::postExtraLong(EventId::SendServerAdminRequest, conn(m)); },
         EventId::SendServerAdminRequest, message(54, 0), true},
        {"remote exec",
         [](bool m) {
             // The zero byte in the middle shows that the data is carried by its length. Handled
             // as a text it would end after two bytes.
             const uint8_t data[] = {1, 2, 0, 3};
             bus::post<EventId::SendRemoteExec>(EncryptedRequest(data, 4, conn(m)));
         },
         EventId::SendRemoteExec, message(56, 0, {1, 2, 0, 3}), true},
        {"admin password",
         [](bool m) {
             const uint8_t data[] = {9, 9};
             bus::post<EventId::SendSetAdminPassword>(EncryptedRequest(data, 2, conn(m)));
         },
         EventId::SendSetAdminPassword, message(69, 0, {9, 9}), true},
        {"ignore device by serial",
         [](bool m) {
             // With the flag set, the payload has the byte 1 and then the serial in its 128-byte
             // field, 2 + 2 + 1 + 128 = 133 bytes in all.
             bus::post<EventId::SendIgnoreDevice>(IgnoreDevicePayload(0x1234, 0x5678, conn(m), "SN1", true));
         },
         EventId::SendIgnoreDevice, message(61, 0, cat({le16(0x1234), le16(0x5678), {1}, field("SN1", 128)})), true},
        {"ignore device by ids",
         [](bool m) {
             // The same serial is in the event, but with the flag off it must not reach the wire:
             // 129 zeros cover the flag byte and the whole serial field. The message keeps its 133
             // payload bytes.
             bus::post<EventId::SendIgnoreDevice>(IgnoreDevicePayload(0x1234, 0x5678, conn(m), "SN1", false));
         },
         EventId::SendIgnoreDevice, message(61, 0, cat({le16(0x1234), le16(0x5678), zeros(129)})), true},
        {"add reverse client",
         [](bool m) { bus::post<EventId::SendAddReverseClient>(ReversePayload(serial(m), "client.lan", 7573)); },
         EventId::SendAddReverseClient, message(62, 0, cat({text("client.lan:7573"), {0}})), true},
        {"remove reverse client",
         [](bool m) { bus::post<EventId::SendRemoveReverseClient>(ReversePayload(serial(m), "client.lan", 7573)); },
         EventId::SendRemoveReverseClient, message(63, 0, cat({text("client.lan:7573"), {0}})), true},
        {"toggle rendezvous", [](bool m) { bus::post<EventId::SendToggleZelvio>(ToggleZelvioPayload(true, serial(m))); },
         EventId::SendToggleZelvio, message(75, 0, {1}), true},
        {"claim port", [](bool m) { bus::post<EventId::SendClaimPort>(QualifiedAddressPayload(kDevice, conn(m))); },
         EventId::SendClaimPort, message(83, kDevice), true},
        {"release port", [](bool m) { bus::post<EventId::SendReleasePort>(QualifiedAddressPayload(kDevice, conn(m))); },
         EventId::SendReleasePort, message(84, kDevice), true},
        // Consumed once served.
        {"list reverse clients", [](bool m) { bus::post<EventId::SendListReverseClients>(StringPayload(serial(m))); },
         EventId::SendListReverseClients, message(64, 0), false},
        {"list reverse clients of a link",
         [](bool m) {
             // Here the event has both the serial and the connection id, and for the other
             // connection both differ. The test with two servers of one serial takes the two
             // apart.
             bus::post<EventId::SendListReverseClientsOfLink>(ReversePayload(serial(m), "", 0, conn(m)));
         },
         EventId::SendListReverseClientsOfLink, message(64, 0), false},
        {"list ignored devices",
         [](bool m) { bus::post<EventId::SendListIgnoredDevices>(AddressConnIdStringPayload(kDevice, conn(m), "")); },
         EventId::SendListIgnoredDevices, message(78, 0), false},
        {"remove ignored device",
         [](bool m) {
             bus::post<EventId::SendRemoveIgnoredDevice>(AddressConnIdStringPayload(kDevice, conn(m), "1234:5678"));
         },
         EventId::SendRemoveIgnoredDevice, message(80, 0, cat({text("1234:5678"), {0}})), false},
        {"device bound time",
         [](bool m) { bus::post<EventId::SendGetDeviceBoundTime>(AddressConnIdStringPayload(kDevice, conn(m), "")); },
         EventId::SendGetDeviceBoundTime, message(81, kDevice), false},
        {"device password with user",
         [](bool m) {
             // The C++ escape stands for one backslash, which separates user from password. The
             // password leaves only as its 32 hex characters, and the user follows directly after
             // them without separator or zero byte: 32 + 5 = 37 payload bytes.
             bus::post<EventId::SendDevicePassword>(AddressConnIdStringPayload(kDevice, conn(m), "alice\\password"));
         },
         EventId::SendDevicePassword, message(66, kDevice, cat({digest, text("alice")})), false},
        {"device password alone",
         [](bool m) {
             // An empty user before the backslash leaves just the 32 digest characters. The
             // separator itself is never sent.
             bus::post<EventId::SendDevicePassword>(AddressConnIdStringPayload(kDevice, conn(m), "\\password"));
         },
         EventId::SendDevicePassword, message(66, kDevice, digest), false},
        {"device last access",
         [](bool m) { bus::post<EventId::SendGetDeviceLastAccess>(QualifiedAddressPayload(kDevice, conn(m))); },
         EventId::SendGetDeviceLastAccess, message(85, kDevice), false},
        {"auto probe off",
         [](bool m) { bus::post<EventId::SendAutoProbeOff>(QualifiedAddressPayload(kDevice, conn(m))); },
         EventId::SendAutoProbeOff, message(87, 0), false},
        {"auto probe on", [](bool m) { bus::post<EventId::SendAutoProbeOn>(QualifiedAddressPayload(kDevice, conn(m))); },
         EventId::SendAutoProbeOn, message(88, 0), false},
        {"available gadgets",
         [](bool m) { bus::post<EventId::SendGetAvailableGadgets>(QualifiedAddressPayload(kDevice, conn(m))); },
         EventId::SendGetAvailableGadgets, message(89, kDevice), false},
        {"send to gadget",
         [](bool m) { bus::post<EventId::SendDeviceToGadget>(SendToGadgetPayload(kDevice, conn(m), 9)); },
         EventId::SendDeviceToGadget, message(91, kDevice, le16(9)), false},
    };
}

// Tests call bindEvents() themselves, after the recorder member exists. That order matters, since
// the binding made last sees an event first: the handler gets each request ahead of the recorder
// and decides whether it goes on.
class ProtocolHandlerRequests : public ::testing::Test {
protected:
    // Clears out events an earlier test may have left pending before this test binds its handler.
    // The recorder is already there at this point and may hear them, which does no harm because
    // sentFor() empties it.
    void SetUp() override { testbus::pump(); }
    void TearDown() override {
        // Unbinding comes before the pump, so that events still pending do not reach the handler.
        // One test has already unbound by then, so a second unbindEvents() must be harmless.
        rig.handler().unbindEvents();
        testbus::pump();
    }

    // Runs one request and returns the bytes of what it queued.
    std::vector<Bytes> sentFor(const std::function<void()>& post) {
        // Both records are emptied first, so counts after the call belong to this one request.
        // They stay filled after the return, and tests read rig.state->sent and the recorder until
        // the next call. A second rig's list is not touched here; a test that has one must clear
        // it itself where that matters.
        rig.state->sent.clear();
        recorder.clear();
        post();
        // What was posted is delivered here; reading the sent list before this could miss the
        // handler's answer to the request.
        testbus::pump();
        std::vector<Bytes> sent;
        for (const Message& m : rig.state->sent) sent.push_back(handlertest::bytesOf(m));
        return sent;
    }

    // Bound before the handler, so it sees only what the handler passes on.
    conntest::EventRecorder recorder{{EventId::PerformUseDevice,        EventId::PerformStopUsingDevice,
                                      EventId::SendRenameServer,        EventId::SendRenameServerByHostPort,
                                      EventId::SendSetDeviceNickname,   EventId::SendCustomEvent,
                                      EventId::SendPortPower,           EventId::SendServerAdminRequest,
                                      EventId::SendRemoteExec,          EventId::SendSetAdminPassword,
                                      EventId::SendIgnoreDevice,        EventId::SendAddReverseClient,
                                      EventId::SendRemoveReverseClient, EventId::SendToggleZelvio,
                                      EventId::SendClaimPort,           EventId::SendReleasePort,
                                      EventId::SendListReverseClients,  EventId::SendListReverseClientsOfLink,
                                      EventId::SendListIgnoredDevices,
                                      EventId::SendRemoveIgnoredDevice, EventId::SendGetDeviceBoundTime,
                                      EventId::SendDevicePassword,      EventId::SendGetDeviceLastAccess,
                                      EventId::SendAutoProbeOff,        EventId::SendAutoProbeOn,
                                      EventId::SendGetAvailableGadgets, EventId::SendDeviceToGadget,
                                      EventId::DisplayCoalescableMessageBox}};
    HandlerRig rig;
};

TEST_F(ProtocolHandlerRequests, EachRequestBecomesItsExactMessage) {
    // Two kinds of request depend on the server version: ignoring a device needs 2.4.3 and the
    // gadget list needs more than 4.8.0. Version 4.9.0 satisfies both, so the whole table can run
    // against one server.
    rig.state->server.version = {4, 9, 0};
    rig.handler().bindEvents();
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        const auto sent = sentFor([&] { c.post(true); });
        // The next line reads sent[0], so a wrong count has to end the test here. The rows after
        // it are then not run.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.expected);
        // This must be read before the next sentFor(), which empties the recorder.
        EXPECT_EQ(recorder.count(c.id), c.passedOn ? 1u : 0u) << "passed on";

        // Someone else's request: nothing sent, and it goes on.
        EXPECT_TRUE(sentFor([&] { c.post(false); }).empty());
        EXPECT_EQ(recorder.count(c.id), 1u);
    }
}

// The return value of sentFor() is ignored, as the table already checks the message bytes. What
// counts here is that the driver got exactly one stop, for this device and this connection id.
TEST_F(ProtocolHandlerRequests, StopUsingTellsTheDriverFirst) {
    rig.handler().bindEvents();
    sentFor([] { bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(kDevice, kMine)); });
    EXPECT_EQ(rig.driver->stops(), (std::vector<std::pair<uint32_t, uint16_t>>{{kDevice, kMine}}));
}

TEST_F(ProtocolHandlerRequests, IgnoringNeedsServer243) {
    rig.handler().bindEvents();
    auto ignore = [] { bus::post<EventId::SendIgnoreDevice>(IgnoreDevicePayload(1, 2, kMine, "", false)); };
    // 2.5.0 and 3.0.0 show that the version is compared part by part from the left. A check of
    // each part against 2, 4 and 3 separately would refuse both, as their revision 0 is below 3.
    for (ServerVersion v : {ServerVersion{2, 4, 3}, ServerVersion{2, 5, 0}, ServerVersion{3, 0, 0}}) {
        rig.state->server.version = v;
        EXPECT_EQ(sentFor(ignore).size(), 1u);
        EXPECT_EQ(recorder.count(EventId::DisplayCoalescableMessageBox), 0u);
    }
    // One revision below the limit: nothing may be sent, and the user gets a message box instead.
    rig.state->server.version = {2, 4, 2};
    EXPECT_TRUE(sentFor(ignore).empty());
    // The box may come later than the single pump in sentFor(), hence the wait. The ASSERT guards
    // the [0] on the next line, which would otherwise read from an empty list.
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::DisplayCoalescableMessageBox) == 1; }));
    const auto box = bus::payloadIf<MessageBoxEvent>(*recorder.of(EventId::DisplayCoalescableMessageBox)[0]);
    EXPECT_EQ(box->message, "Only supported with server version 2.4.3 or later.\n\nThis server is version 2.4.2");
    EXPECT_EQ(box->style, 516);
}

TEST_F(ProtocolHandlerRequests, IgnoringOnAnOlderServerIsRefusedInTheUsersLanguage) {
    // A local object, so the language setting lives as long as this test's body, which covers both
    // the request and the wait for the box.
    LanguageScope german("DE-DE");
    rig.handler().bindEvents();
    rig.state->server.version = {2, 4, 2};
    EXPECT_TRUE(
        sentFor([] { bus::post<EventId::SendIgnoreDevice>(IgnoreDevicePayload(1, 2, kMine, "", false)); }).empty());
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::DisplayCoalescableMessageBox) == 1; }));
    const auto box = bus::payloadIf<MessageBoxEvent>(*recorder.of(EventId::DisplayCoalescableMessageBox)[0]);
    // The expected text is taken from the translation table and filled with the three version
    // parts, so rewording the German entry does not break the test. Its placeholders must keep
    // taking major, minor and revision as integers, in that order.
    EXPECT_EQ(box->message, wxString::Format(lookupTranslation("IGNORE_NEEDS_NEWER_SERVER", "DE-DE"), 2, 4, 2));
}

// The limit itself is excluded: 4.8.0 is not asked, 4.8.1 is. Unlike the refusal of an ignore
// request, the event is consumed even when nothing is sent, so a receiver behind the handler
// cannot tell the two cases apart.
TEST_F(ProtocolHandlerRequests, GadgetListsOnlyFromServersAfter480) {
    rig.handler().bindEvents();
    auto ask = [] { bus::post<EventId::SendGetAvailableGadgets>(QualifiedAddressPayload(kDevice, kMine)); };
    for (auto [v, asked] : {std::pair{ServerVersion{4, 8, 0}, false}, {ServerVersion{4, 7, 9}, false},
                            {ServerVersion{4, 8, 1}, true}, {ServerVersion{4, 9, 0}, true}}) {
        rig.state->server.version = v;
        EXPECT_EQ(sentFor(ask).size(), asked ? 1u : 0u) << int(v.minor) << "." << int(v.revision);
        EXPECT_EQ(recorder.count(EventId::SendGetAvailableGadgets), 0u) << "consumed either way";
    }
}

TEST_F(ProtocolHandlerRequests, RenameByHostAndPort) {
    rig.handler().bindEvents();
    // Returns how many messages the rig sent, 1 when it took the request as its own and 0 when
    // not. No connection id is given, so the match rests on host and port.
    auto rename = [&](const wxString& host, int port) {
        return sentFor([&] {
                   bus::post<EventId::SendRenameServerByHostPort>(RenameServerByHostnamePortEvent(host, port, "N"));
               }).size();
    };
    // The hello named the server "benchhost"; its peer is 10.1.2.3.
    EXPECT_EQ(rename("benchhost", 7575), 1u);
    // The peer address is accepted beside the host name from the hello. The next line shows that a
    // matching host is not enough when the port differs.
    EXPECT_EQ(rename("10.1.2.3", 7575), 1u);
    EXPECT_EQ(rename("benchhost", 7576), 0u);
    EXPECT_EQ(rename("127.0.0.1", 7575), 0u) << "the transport's host counts only without a hello host name";
    // The host name is compared with case, so the same name in capitals is another server.
    EXPECT_EQ(rename("BENCHHOST", 7575), 0u);
    rig.state->server.hostname.clear();
    EXPECT_EQ(rename("127.0.0.1", 7575), 1u);
    EXPECT_EQ(rename("10.1.2.3", 7575), 0u);
}

// The control channel names the connection it found the host and port to
// name: another connection whose server reports that host name is not renamed.
TEST_F(ProtocolHandlerRequests, RenameForOneConnectionRenamesOnlyIt) {
    rig.handler().bindEvents();
    auto rename = [&](const wxString& host, int port, uint16_t connectionId) {
        return sentFor([&] {
                   bus::post<EventId::SendRenameServerByHostPort>(
                       RenameServerByHostnamePortEvent(host, port, "N", connectionId));
               }).size();
    };
    // Host and port would match the rig, as the test before shows, but the event names connection
    // 8. The id takes precedence, for the host name and for the peer address alike.
    EXPECT_EQ(rename("benchhost", 7575, kOther), 0u);
    EXPECT_EQ(rename("10.1.2.3", 7575, kOther), 0u);
    EXPECT_EQ(rename("benchhost", 7575, kMine), 1u);
    EXPECT_EQ(rename("10.9.9.9", 7575, kMine), 1u) << "the channel found it by an address of its own";
    EXPECT_EQ(rename("benchhost", 7576, kMine), 0u) << "not on another port";
}

// The nickname field is 64 bytes wide and must keep a closing zero, leaving 63 for text. Cutting
// has to respect UTF-8, since half a character at the end would make the text invalid. Texts of
// free length, as in the custom event, are not cut.
TEST_F(ProtocolHandlerRequests, TextsAreCutAtCharacterBoundaries) {
    rig.handler().bindEvents();
    {
        const auto sent = sentFor([] {
            bus::post<EventId::SendSetDeviceNickname>(
                SetDeviceNicknamePayload(kDevice, kMine, 1, 2, "", wxString('n', 100)));
        });
        ASSERT_EQ(sent.size(), 1u);
        // The nickname starts at 33 + 2 + 2 + 4 = 41, behind the header, the two ids and the
        // device address, and ends before 41 + 64 = 105. Of 100 letters 63 remain, and the 64th
        // byte is the zero.
        EXPECT_EQ(Bytes(sent[0].begin() + 41, sent[0].begin() + 105), field(std::string(63, 'n'), 64));
        EXPECT_EQ(Bytes(sent[0].begin() + 105, sent[0].end()), zeros(128)) << "no serial";
    }
    {
        // 40 two-byte characters: 63 bytes would split the 32nd.
        wxString umlauts;
        for (int i = 0; i < 40; ++i) umlauts += wxString::FromUTF8("\xC3\xBC");
        const auto sent = sentFor([&] {
            bus::post<EventId::SendSetDeviceNickname>(SetDeviceNicknamePayload(kDevice, kMine, 1, 2, "", umlauts));
        });
        ASSERT_EQ(sent.size(), 1u);
        std::string expected;
        // 31 characters make 62 bytes; a 32nd would need bytes 63 and 64 and take the place of the
        // closing zero. field() then fills the last two bytes with zeros.
        for (int i = 0; i < 31; ++i) expected += "\xC3\xBC";
        EXPECT_EQ(Bytes(sent[0].begin() + 41, sent[0].begin() + 105), field(expected, 64));
    }
    {
        const auto sent = sentFor([] {
            // A three-byte and a two-byte character: the payload length must count bytes, 3 + 2 +
            // 1 for the zero = 6, and not the two characters.
            bus::post<EventId::SendCustomEvent>(
                AddressConnIdStringPayload(kDevice, kMine, wxString::FromUTF8("\xE2\x82\xAC\xC3\xBC")));
        });
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], message(47, 0, {0xE2, 0x82, 0xAC, 0xC3, 0xBC, 0}));
    }
    // An empty name is still sent, as a bare 33-byte header with payload length 0. It is neither
    // dropped nor given a zero byte.
    EXPECT_EQ(sentFor([] { bus::post<EventId::SendRenameServer>(RenameServerPayload("SER-42", "")); }),
              std::vector<Bytes>{message(40, 0)});
}

TEST_F(ProtocolHandlerRequests, TwoConnectionsShareTheRequests) {
    // Local to the test, so it is gone before TearDown() runs, and TearDown() unbinds only the
    // fixture's rig. The test therefore has to unbind this one itself at its end.
    HandlerRig second;
    second.state->connectionId = kOther;
    second.state->server.serverSerial = "SER-43";
    rig.handler().bindEvents();
    second.handler().bindEvents();  // bound later, so it sees every request first

    // A consumed request for the first connection passes the second and
    // stops at the first.
    sentFor([] { bus::post<EventId::SendListIgnoredDevices>(AddressConnIdStringPayload(0, kMine, "")); });
    EXPECT_EQ(rig.state->sent.size(), 1u);
    // sentFor() does not empty this list, so the check here and the one at the end cover
    // everything the second handler has sent since the test began.
    EXPECT_TRUE(second.state->sent.empty());
    EXPECT_EQ(recorder.count(EventId::SendListIgnoredDevices), 0u);

    // A passed-on request reaches every later binding.
    sentFor([] { bus::post<EventId::SendClaimPort>(QualifiedAddressPayload(kDevice, kMine)); });
    // The second handler sees the claim first and lets it by, the first serves it and passes it
    // on, and so the recorder counts it once.
    EXPECT_EQ(rig.state->sent.size(), 1u);
    EXPECT_EQ(recorder.count(EventId::SendClaimPort), 1u);

    // A request for a connection that is gone reaches the end untouched.
    sentFor([] { bus::post<EventId::SendListIgnoredDevices>(AddressConnIdStringPayload(0, 99, "")); });
    EXPECT_TRUE(rig.state->sent.empty());
    EXPECT_TRUE(second.state->sent.empty());
    EXPECT_EQ(recorder.count(EventId::SendListIgnoredDevices), 1u);
    second.handler().unbindEvents();
}

// Two servers that give one serial (servers prove nothing of who they
// are): a request made for one server's link goes to that link alone, and
// only while its server gives the serial; one that knows only the serial
// goes to both, as it always did.
TEST_F(ProtocolHandlerRequests, ARequestForOneLinkGoesToItAloneThoughAnotherGivesItsSerial) {
    HandlerRig second;
    second.state->connectionId = kOther;
    second.state->server.serverSerial = "SER-42";
    rig.handler().bindEvents();
    second.handler().bindEvents();
    // Only requests that are passed on after serving belong in this list. A consumed one would
    // stop at the first handler that takes it and could not reach both links, as the check for a
    // bare serial expects; lists are therefore tested separately below.
    struct BySerial {
        const char* name;
        std::function<void(const wxString& serial, uint16_t connectionId)> post;
    };
    const BySerial requests[] = {
        {"rename server",
         [](const wxString& serial, uint16_t id) {
             bus::post<EventId::SendRenameServer>(RenameServerPayload(serial, "New", id));
         }},
        {"add reverse client",
         [](const wxString& serial, uint16_t id) {
             bus::post<EventId::SendAddReverseClient>(ReversePayload(serial, "client.lan", 7573, id));
         }},
        {"remove reverse client",
         [](const wxString& serial, uint16_t id) {
             bus::post<EventId::SendRemoveReverseClient>(ReversePayload(serial, "client.lan", 7573, id));
         }},
        {"toggle rendezvous",
         [](const wxString& serial, uint16_t id) {
             bus::post<EventId::SendToggleZelvio>(ToggleZelvioPayload(true, serial, id));
         }},
    };
    // What each link sent for one request: this one's and the second's.
    const auto reached = [&](const std::function<void()>& post) {
        // sentFor() empties only the fixture's own list. Without this line the second number would
        // add up over the calls and the comparisons with 0 and 1 would fail.
        second.state->sent.clear();
        sentFor(post);
        return std::pair<size_t, size_t>{rig.state->sent.size(), second.state->sent.size()};
    };
    using Reach = std::pair<size_t, size_t>;
    for (const BySerial& r : requests) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(reached([&] { r.post("SER-42", kMine); }), Reach(1, 0));
        EXPECT_EQ(reached([&] { r.post("SER-42", kOther); }), Reach(0, 1));
        EXPECT_EQ(reached([&] { r.post("SER-42", 0); }), Reach(1, 1)) << "a serial alone: every server that gives it";
        // Id and serial must both fit: the id alone names the rig's link, but "SER-43" is given by
        // neither server in this test, so nobody serves the request.
        EXPECT_EQ(reached([&] { r.post("SER-43", kMine); }), Reach(0, 0)) << "its server no longer gives the serial";
        EXPECT_EQ(reached([&] { r.post("SER-42", 99); }), Reach(0, 0)) << "a link that is gone";
    }
    // A list is asked of one link; by the serial alone, of one of them.
    const auto listOf = [](uint16_t id) {
        // The id is captured by value because the returned function runs after listOf() has ended,
        // when a reference to its parameter would dangle.
        return [id] { bus::post<EventId::SendListReverseClientsOfLink>(ReversePayload("SER-42", "", 0, id)); };
    };
    EXPECT_EQ(reached(listOf(kMine)), Reach(1, 0));
    EXPECT_EQ(reached(listOf(kOther)), Reach(0, 1));
    EXPECT_EQ(reached(listOf(99)), Reach(0, 0));
    const Reach bySerial = reached(listOf(0));
    // The list request is consumed by the handler that serves it, so just one link sends. The sum
    // is checked rather than the pair, which leaves open which of the two answers.
    EXPECT_EQ(bySerial.first + bySerial.second, 1u);
    second.handler().unbindEvents();
}

// The recorder must see every request once, including those a bound handler would consume: that
// shows the handler is out of the chain, and not merely silent. No server version is set, as
// nothing is left to check it.
TEST_F(ProtocolHandlerRequests, UnbindingStopsEverything) {
    rig.handler().bindEvents();
    rig.handler().unbindEvents();
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sentFor([&] { c.post(true); }).empty());
        EXPECT_EQ(recorder.count(c.id), 1u);
    }
}

}  // namespace
