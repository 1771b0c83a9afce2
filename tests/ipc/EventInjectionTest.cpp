// "EVT": which documents become which events, and which are refused.

#include <gtest/gtest.h>

#include <string>

#include "BusHarness.h"
#include "ChannelFixture.h"
#include "EventInjection.h"
#include "Payloads.h"

namespace {

using ipctest::Recorder;

// Runs one injection and the events it queued.
struct Injected {
    // The recorder member is built before this body runs, so it exists before anything is
    // injected. The reply is taken before pump(), so it tells whether the document was accepted,
    // and pump() then delivers what was queued. Once construction ends, both members can be
    // checked.
    explicit Injected(const wxString& xml) {
        reply = injectSerializedEvent(xml);
        testbus::pump();
    }
    // Each Injected has a recorder of its own, which is why the tests can expect a count of
    // exactly one however many injections came before.
    Recorder recorder;
    wxString reply;
};

TEST(EventInjectionTest, PayloadEventReachesTheBusWithItsFields) {
    Injected run("<QualifiedAddressPayload eventId=\"57\" address=\"114\" connectionId=\"1\"/>");
    EXPECT_EQ(run.reply, "OK");
    // The number 57 in the document has to arrive as UseDeviceRequest.
    const auto events = run.recorder.with(EventId::UseDeviceRequest);
    ASSERT_EQ(events.size(), 1u);
    const auto payload = bus::payloadIf<QualifiedAddressPayload>(*events[0]);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->address, 114u);
    EXPECT_EQ(payload->connectionId, 1u);
    // with() looks at one id only. The total over all ids shows that no second event of another
    // kind was queued beside the expected one.
    EXPECT_EQ(run.recorder.events.size(), 1u);
}

TEST(EventInjectionTest, EveryInjectableClassRoundTripsUnderItsOwnId) {
    const ReversePayload reverse("SER1", "client.example", 7573);
    const ToggleAutoUsePayload toggle("S", "N", "I", 2, 3, 4, 5, DeviceState::InUseNotPresent);
    // The name holds characters that XML must escape in an attribute, so it comes back equal only
    // if toXML and the injection agree on the escaping.
    const SetDeviceNicknamePayload nickname(9, 2, 0x1234, 0x5678, "serial", "name, with <chars> & \"quotes\"");
    // The number given to toXML becomes the eventId of the document and must be the value of the
    // id in the same row; a wrong pairing shows up as an empty with(c.id).
    const struct {
        EventId id;
        wxString xml;
    } cases[] = {
        {EventId::SendAddReverseClient, reverse.toXML(74)},
        {EventId::ToggleAutoUseDevice, toggle.toXML(51)},
        {EventId::SendSetDeviceNickname, nickname.toXML(25)},
        {EventId::CustomCommand, StringPayload("ls -l").toXML(62)},
        {EventId::AddManualHub, HostPortPayload("h", 7575).toXML(21)},
        {EventId::IgnoreDeviceRequest, IgnoreDevicePayload(1, 2, 3, "s", true).toXML(72)},
        {EventId::SendDevicePassword, AddressConnIdStringPayload(1, 2, "pw").toXML(80)},
        {EventId::SendRenameServer, RenameServerPayload("s", "n").toXML(18)},
    };
    for (const auto& c : cases) {
        Injected run(c.xml);
        EXPECT_EQ(run.reply, "OK") << c.xml;
        EXPECT_EQ(run.recorder.with(c.id).size(), 1u) << c.xml;
    }
    Injected r(reverse.toXML(74));
    // at(0) throws if the event did not arrive, so the test fails there instead of reading past
    // the end of an empty list.
    const auto got = bus::payloadIf<ReversePayload>(*r.recorder.with(EventId::SendAddReverseClient).at(0));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->serverSerial, "SER1");
    EXPECT_EQ(got->clientHost, "client.example");
    EXPECT_EQ(got->clientPort, 7573u);
    Injected n(nickname.toXML(25));
    const auto name = bus::payloadIf<SetDeviceNicknamePayload>(*n.recorder.with(EventId::SendSetDeviceNickname).at(0));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->nickname, nickname.nickname);
    // Vendor and product ids were given different values, so a swap of the two would be noticed
    // here.
    EXPECT_EQ(name->idProduct, 0x5678);
}

TEST(EventInjectionTest, EventWithoutPayload) {
    // An element that names no payload class injects an id that carries none.
    Injected run("<ToggleAutoFind eventId=\"47\"/>");
    EXPECT_EQ(run.reply, "OK");
    const auto events = run.recorder.with(EventId::ToggleAutoFind);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(bus::detail::payloadOf(*events[0]).IsNull());

    // Only the first top-level element counts; content and extra attributes do not.
    Injected first("<QualifiedAddressPayload eventId=\"58\" address=\"3\" extra=\"x\">text<a/></QualifiedAddressPayload>"
                   "<QualifiedAddressPayload eventId=\"57\" address=\"4\"/>");
    // The two elements carry different ids and addresses, so the result shows which one was read:
    // 58 with address 3 arrives, 57 with address 4 does not.
    EXPECT_EQ(first.reply, "OK");
    ASSERT_EQ(first.recorder.with(EventId::StopUsingDeviceRequest).size(), 1u);
    EXPECT_TRUE(first.recorder.with(EventId::UseDeviceRequest).empty());
    EXPECT_EQ(bus::payloadIf<QualifiedAddressPayload>(*first.recorder.with(EventId::StopUsingDeviceRequest)[0])->address,
              3u);

    // A missing attribute leaves its field empty.
    Injected partial("<StringPayload eventId=\"62\"/>");
    EXPECT_EQ(partial.reply, "OK");
    ASSERT_EQ(partial.recorder.with(EventId::CustomCommand).size(), 1u);
    EXPECT_EQ(bus::payloadIf<StringPayload>(*partial.recorder.with(EventId::CustomCommand)[0])->string, "");
}

TEST(EventInjectionTest, RefusedDocumentsQueueNothing) {
    // None of the 5000 tags is closed, so the text is malformed as well as deep. The loader has to
    // come back with an error, not run out of stack.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    const std::string hugeValue(1 << 20, 'x');
    // The rows go from text that does not load, through XML without an element, to elements whose
    // id or class does not fit. A missing eventId reads as 0. The id 4294967353 is 2^32 + 57: cut
    // to 32 bits it would become 57, match its payload class and be accepted.
    const struct {
        const char* what;
        std::string xml;
        // Only the start of the reply is compared, which is enough to tell the kinds of refusal
        // apart.
        const char* replyStart;
    } cases[] = {
        {"not XML", "QualifiedAddressPayload eventId=57", "ERROR:XML load failed"},
        {"empty", "", "ERROR:XML load failed"},
        {"blank", "   ", "ERROR:XML load failed"},
        {"unclosed", "<QualifiedAddressPayload eventId=\"57\"", "ERROR:XML load failed"},
        {"deeply nested", deep, "ERROR:XML load failed"},
        {"comment only", "<!-- nothing -->", "ERROR:XML holds no element"},
        {"declaration only", "<?xml version=\"1.0\"?>", "ERROR:XML holds no element"},
        {"no event id", "<QualifiedAddressPayload address=\"1\"/>", "ERROR: Unknown event id 0"},
        {"id of no event", "<StringPayload eventId=\"9\"/>", "ERROR: Unknown event id 9"},
        {"id beyond 32 bits", "<QualifiedAddressPayload eventId=\"4294967353\"/>", "ERROR: Unknown event id"},
        {"negative id", "<QualifiedAddressPayload eventId=\"-57\"/>", "ERROR: Unknown event id -57"},
        {"class of another id", "<HostPortPayload eventId=\"57\" host=\"h\"/>", "ERROR: Event 57"},
        {"class in other case", "<qualifiedaddresspayload eventId=\"57\"/>", "ERROR: Event 57"},
        {"payload id without payload", "<Nothing eventId=\"57\"/>", "ERROR: Event 57"},
        {"payload on an id without one", "<StringPayload eventId=\"47\"/>", "ERROR: Event 47"},
        {"text-carrying id", "<StringPayload eventId=\"55\" string=\"hub\"/>", "ERROR: Event 55"},
        {"class that never crosses", "<DeviceEvent eventId=\"15\"/>", "ERROR: Event 15"},
        {"the request event itself", "<IPCRequestPayload eventId=\"90\"/>", "ERROR: Event 90"},
        {"huge but matching", "<Nothing eventId=\"57\" string=\"" + hugeValue + "\"/>", "ERROR: Event 57"},
    };
    for (const auto& c : cases) {
        Injected run(wxString::FromUTF8(c.xml.data(), c.xml.size()));
        EXPECT_TRUE(run.reply.StartsWith(c.replyStart)) << c.what << ": " << run.reply;
        EXPECT_EQ(run.recorder.events.size(), 0u) << c.what;
    }
}

TEST(EventInjectionTest, LargeWellFormedDocumentIsRead) {
    // Size alone is no ground for refusal: 100000 characters pass here, while the megabyte value
    // in the refused documents fails because its class does not match event 57.
    const wxString text(wxString('x', 100000));
    Injected run(StringPayload(text).toXML(62));
    EXPECT_EQ(run.reply, "OK");
    ASSERT_EQ(run.recorder.with(EventId::CustomCommand).size(), 1u);
    EXPECT_EQ(bus::payloadIf<StringPayload>(*run.recorder.with(EventId::CustomCommand)[0])->string, text);
}

}  // namespace
