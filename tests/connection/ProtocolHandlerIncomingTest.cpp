// The protocol handler's table: each server message, built byte by byte as
// a server sends it, against the events it becomes and what reaches the
// driver's queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "EnvironmentLocale.h"
#include "EventRecorder.h"
#include "HandlerFixtures.h"
#include "LanguageScope.h"
#include "MessageCatalogue.h"
#include "Payloads.h"
#include "Translation.h"
#include "DeviceUses.h"

namespace {

using handlertest::HandlerRig;
using handlertest::toMessage;
using Outcome = ProtocolHandler::Outcome;
using sim::SimMessage;

using handlertest::kDevice;

std::array<uint8_t, 16> run(uint8_t first) {
    std::array<uint8_t, 16> a{};
    for (int i = 0; i < 16; ++i) a[i] = uint8_t(first + i);
    return a;
}
std::vector<uint8_t> asVector(const std::array<uint8_t, 16>& a) { return {a.begin(), a.end()}; }

template <class T>
T payloadAt(const Outcome& o, size_t i, EventId id) {
    EXPECT_LT(i, o.events.size());
    if (i >= o.events.size()) return T{};
    EXPECT_EQ(o.events[i]->GetId(), static_cast<int>(id)) << eventids::name(o.events[i]->GetId());
    return bus::payloadIf<T>(*o.events[i]).value_or(T{});
}

// A DeviceInfo of payload length L with a distinct value in every field.
SimMessage deviceInfo(uint32_t L, uint32_t address = kDevice) {
    SimMessage m = SimMessage::make(16, L);
    m.put16(33, 0x1234);
    m.put16(35, 0x5678);
    m.putText(37, 64, "Vendor Ltd");
    m.putText(101, 64, "Widget \xC3\xBC");
    m.put32(165, address);
    m.put8(169, 0xFD);  // bits 0-1: state 1; the rest dropped
    m.putBytes(170, asVector(run(0xA0)));
    m.putBytes(186, {10, 0, 0, 7});
    m.putText(190, 64, "desk");
    m.put8(254, 1);
    m.put8(255, 2);
    m.put8(256, 8);
    m.put8(257, 6);
    m.put8(258, 0x50);
    m.putText(259, 64, "client id");
    m.putBytes(323, asVector(run(0xB0)));
    m.putText(339, 128, "SERIAL-9");
    m.putText(467, 64, "boundhost");
    m.put8(531, 1);
    m.put8(532, 4);
    m.put32(533, 0x77);
    m.putBytes(537, asVector(run(0xC0)));
    m.put8(553, 0x11);
    m.putBytes(554, asVector(run(0xD0)));
    m.put8(570, 0x22);
    m.put8(571, 7);
    m.putText(572, 32, "2026-01-01 10:00");
    return m;
}

TEST(ProtocolHandlerIncoming, DeviceInfoBecomesADeviceEventWithEveryField) {
    HandlerRig rig;
    Outcome o = rig.handler().handleMessage(toMessage(deviceInfo(571)));
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_FALSE(o.toDriver);
    const DeviceEvent e = payloadAt<DeviceEvent>(o, 0, EventId::DeviceChanged);
    EXPECT_EQ(e.idVendor, 0x1234);
    EXPECT_EQ(e.idProduct, 0x5678);
    EXPECT_EQ(e.vendor, "Vendor Ltd");
    EXPECT_EQ(e.product, wxString::FromUTF8("Widget \xC3\xBC"));
    EXPECT_EQ(e.address, kDevice);
    EXPECT_EQ(e.state, DeviceState::Free);
    EXPECT_EQ(e.boundConnectionUUID, run(0xA0));
    EXPECT_EQ(e.boundConnectionIp, (std::array<uint8_t, 4>{10, 0, 0, 7}));
    EXPECT_EQ(e.nickname, "desk");
    EXPECT_EQ(e.numConfigurations, 1);
    EXPECT_EQ(e.numInterfacesInFirstConfiguration, 2);
    EXPECT_EQ(e.firstInterfaceClass, 8);
    EXPECT_EQ(e.firstInterfaceSubClass, 6);
    EXPECT_EQ(e.firstInterfaceProtocol, 0x50);
    EXPECT_EQ(e.clientId, "client id");
    EXPECT_EQ(e.boundConnectionIp6, run(0xB0));
    EXPECT_EQ(e.deviceSerial, "SERIAL-9");
    EXPECT_EQ(e.boundClientHostname, "boundhost");
    EXPECT_TRUE(e.hideClientInfo);
    EXPECT_EQ(e.parentHubPort, 4);
    EXPECT_EQ(e.parentHubAddress, 0x77u);
    EXPECT_EQ(e.parentHubContainerID, run(0xC0));
    EXPECT_EQ(e.parentHubContainerIDPrefix, 0x11);
    EXPECT_EQ(e.containerID, run(0xD0));
    EXPECT_EQ(e.containerIDPrefix, 0x22);
    EXPECT_EQ(e.numPorts, 7);
    EXPECT_EQ(e.boundTime, "2026-01-01 10:00");
    // From the connection.
    EXPECT_EQ(e.connectionId, 7);
    EXPECT_EQ(e.serverName, "Bench Server");
    EXPECT_EQ(e.serverSerial, "SER-42");
    EXPECT_EQ(e.serverInterfaceName, "eth0");
    EXPECT_EQ(e.connectionUUID, rig.state->server.uuid);
    EXPECT_FALSE(e.badSerial);
    EXPECT_TRUE(rig.handler().knowsDevice(kDevice));
}

TEST(ProtocolHandlerIncoming, DeviceInfoTailFieldsFollowThePayloadLength) {
    struct Case {
        uint32_t length;
        bool clientId, ipv6, serial, hostname, hide, hub, boundTime;
    };
    const Case cases[] = {
        {226, 0, 0, 0, 0, 0, 0, 0}, {289, 0, 0, 0, 0, 0, 0, 0}, {290, 1, 0, 0, 0, 0, 0, 0},
        {305, 1, 0, 0, 0, 0, 0, 0}, {306, 1, 1, 0, 0, 0, 0, 0}, {433, 1, 1, 0, 0, 0, 0, 0},
        {434, 1, 1, 1, 0, 0, 0, 0}, {497, 1, 1, 1, 0, 0, 0, 0}, {498, 1, 1, 1, 1, 0, 0, 0},
        {499, 1, 1, 1, 1, 1, 0, 0}, {538, 1, 1, 1, 1, 1, 0, 0}, {539, 1, 1, 1, 1, 1, 1, 0},
        {570, 1, 1, 1, 1, 1, 1, 0}, {571, 1, 1, 1, 1, 1, 1, 1}, {900, 1, 1, 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        HandlerRig rig;
        Outcome o = rig.handler().handleMessage(toMessage(deviceInfo(c.length)));
        const DeviceEvent e = payloadAt<DeviceEvent>(o, 0, EventId::DeviceChanged);
        EXPECT_EQ(e.nickname, "desk") << "fixed part always";
        EXPECT_EQ(e.firstInterfaceProtocol, 0x50);
        EXPECT_EQ(!e.clientId.empty(), c.clientId);
        EXPECT_EQ(e.boundConnectionIp6 == run(0xB0), c.ipv6);
        EXPECT_EQ(!e.deviceSerial.empty(), c.serial);
        EXPECT_EQ(!e.boundClientHostname.empty(), c.hostname);
        EXPECT_EQ(e.hideClientInfo, c.hide);
        EXPECT_EQ(e.numPorts != 0 && e.parentHubAddress != 0 && e.containerIDPrefix != 0, c.hub);
        EXPECT_EQ(!e.boundTime.empty(), c.boundTime);
    }
}

TEST(ProtocolHandlerIncoming, DeviceStateKeepsBitsZeroAndOne) {
    HandlerRig rig;
    for (auto [flags, state] : {std::pair{0x07, DeviceState::InUse},
                                {0x00, DeviceState::Gone},
                                {0x02, DeviceState::InUseNotPresent},
                                {0xFC, DeviceState::Gone},
                                {0x81, DeviceState::Free}}) {
        SimMessage m = deviceInfo(226);
        m.put8(169, uint8_t(flags));
        Outcome o = rig.handler().handleMessage(toMessage(m));
        EXPECT_EQ(payloadAt<DeviceEvent>(o, 0, EventId::DeviceChanged).state, state) << flags;
    }
}

SimMessage withResult(uint8_t type, int32_t result, uint32_t length = 4) {
    SimMessage m = SimMessage::make(type, length, kDevice);
    m.put32(33, uint32_t(result));
    return m;
}

TEST(ProtocolHandlerIncoming, BindAckResults) {
    struct Case {
        int32_t r;
        EventId event;
        uint32_t result;
        bool toDriver;
    };
    const Case cases[] = {
        {1, EventId::BindAckReceived, 0, true},    {-1, EventId::BindAckReceived, 1, false},
        {-2, EventId::BindAckReceived, 2, false},  {-3, EventId::BindAckReceived, 3, false},
        {-6, EventId::DeviceBusyQueued, 0, false}, {-7, EventId::BindAckReceived, 6, false},
        {-8, EventId::BindAckReceived, 7, false},  {-9, EventId::BindAckReceived, 8, false},
        {0, EventId::BindAckReceived, 4, false},   {-4, EventId::BindAckReceived, 4, false},
        {-5, EventId::BindAckReceived, 4, false},  {2, EventId::BindAckReceived, 4, false},
        {-10, EventId::BindAckReceived, 4, false}, {INT32_MIN, EventId::BindAckReceived, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        HandlerRig rig;
        handlertest::reportDevice(rig.handler(), kDevice);
        // A successful answer carries everything the driver attaches from.
        Outcome o = rig.handler().handleMessage(toMessage(withResult(39, c.r, c.r == 1 ? 65591 + 8 : 4)));
        ASSERT_EQ(o.events.size(), 1u);
        if (c.event == EventId::DeviceBusyQueued) {
            const auto p = payloadAt<QualifiedAddressPayload>(o, 0, c.event);
            EXPECT_EQ(p.address, kDevice);
            EXPECT_EQ(p.connectionId, 7);
        } else {
            const auto p = payloadAt<BindAckEvent>(o, 0, c.event);
            EXPECT_EQ(p.address, kDevice);
            EXPECT_EQ(p.connectionId, 7);
            EXPECT_EQ(p.result, c.result);
        }
        EXPECT_EQ(bool(o.toDriver), c.toDriver);
    }
}

TEST(ProtocolHandlerIncoming, ABoundAnswerTooShortToAttachFromIsAFailure) {
    HandlerRig rig;
    handlertest::reportDevice(rig.handler(), kDevice);
    testbus::LogCapture log;
    Outcome o = rig.handler().handleMessage(toMessage(withResult(39, 1, 4 + 1 + 100)));
    // Not "not authorised": the server's answer was cut short.
    EXPECT_EQ(payloadAt<BindAckEvent>(o, 0, EventId::BindAckReceived).result, BindAckEvent::kIncomplete);
    EXPECT_FALSE(o.toDriver);
    wxLog::FlushActive();
    EXPECT_TRUE(log.contains("too short to attach"));
}

TEST(ProtocolHandlerIncoming, UnbindAck) {
    HandlerRig rig;
    handlertest::reportDevice(rig.handler(), kDevice);
    Outcome o = rig.handler().handleMessage(toMessage(withResult(7, 2)));
    const auto p = payloadAt<UnbindAckEvent>(o, 0, EventId::UnbindAckReceived);
    EXPECT_EQ(p.address, kDevice);
    EXPECT_EQ(p.connectionId, 7);
    EXPECT_EQ(p.reason, 2u);
    ASSERT_TRUE(o.toDriver);
    EXPECT_EQ(o.toDriver.type(), 7);
}

// A refused release tells the user which device of which server the server
// kept and its error, in the user's language, and whoever waits for the
// release; the driver keeps the device.
TEST(ProtocolHandlerIncoming, ARefusedReleaseNamesTheDeviceTheServerAndItsError) {
    HandlerRig rig;
    rig.handler().handleMessage(toMessage(deviceInfo(226)));
    const wxString english = wxString::FromUTF8(
        "There was an error unsharing this device.\n\"Widget \xC3\xBC\" (Bench Server, 127.0.0.1:7575): The server "
        "refused to release it (error -3).");
    for (const LanguageInfo& language : supportedLanguages()) {
        SCOPED_TRACE(language.code);
        LanguageScope scope(language.code);
        testbus::LogCapture log;
        Outcome o = rig.handler().handleMessage(toMessage(withResult(7, -3)));
        ASSERT_EQ(o.events.size(), 2u);
        const auto box = payloadAt<MessageBoxEvent>(o, 0, EventId::DisplayCoalescableMessageBox);
        EXPECT_EQ(box.style, 516);
        if (wxString(language.code) == "EN-US") {
            EXPECT_EQ(box.message, english);
        } else {
            // The language's own words, around the same facts.
            const wxString lead = lookupTranslation("ERROR_UNSHARING_DEVICE", language.code).BeforeFirst('\n');
            EXPECT_FALSE(lead.empty());
            EXPECT_TRUE(box.message.StartsWith(lead + "\n")) << box.message;
            EXPECT_EQ(box.message.Find(english.BeforeFirst('\n')), wxNOT_FOUND) << box.message;
            for (const wxString& fact : {wxString::FromUTF8("\"Widget \xC3\xBC\""), wxString("Bench Server"),
                                         wxString("127.0.0.1:7575"), wxString("-3")})
                EXPECT_NE(box.message.Find(fact), wxNOT_FOUND) << fact << " in " << box.message;
        }
        const auto refusal = payloadAt<UnbindAckEvent>(o, 1, EventId::UnbindAckReceived);
        EXPECT_EQ(std::tuple(refusal.address, refusal.connectionId, refusal.refusedWith),
                  std::tuple(kDevice, uint16_t(7), -3));
        EXPECT_FALSE(o.toDriver);
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains("the server refused to release device 65538 (error -3)"));
    }

    // The answer to this client's own request for a device the server never
    // reported names it by its address.
    const uint32_t unreported = 0x00770001;
    std::unique_ptr<wxThreadEvent> ask(bus::makeEvent(EventId::PerformStopUsingDevice));
    ask->SetPayload(QualifiedAddressPayload(unreported, 7));
    rig.handler().handlePerformStopUsingDevice(*ask);
    SimMessage answer = withResult(7, -1);
    answer.setAddress(unreported);
    Outcome o = rig.handler().handleMessage(toMessage(answer));
    ASSERT_FALSE(o.events.empty());
    EXPECT_EQ(payloadAt<MessageBoxEvent>(o, 0, EventId::DisplayCoalescableMessageBox).message,
              "There was an error unsharing this device.\n7798785 (Bench Server, 127.0.0.1:7575): The server refused "
              "to release it (error -1).");
}

TEST(ProtocolHandlerIncoming, RepliesBecomeEvents) {
    HandlerRig rig;
    ProtocolHandler& h = rig.handler();
    handlertest::reportDevice(h, kDevice);

    {
        Outcome o = h.handleMessage(toMessage(withResult(49, 5)));
        const auto p = payloadAt<PortPowerControlAckPayload>(o, 0, EventId::PortPowerControlAck);
        EXPECT_EQ(std::tuple(p.address, p.connectionId, p.result), std::tuple(kDevice, uint16_t(7), 5u));
    }
    {
        SimMessage m = SimMessage::make(55, 5);
        m.putBytes(33, {1, 2, 3, 0, 5});
        Outcome o = h.handleMessage(toMessage(m));
        const auto p = payloadAt<StartServerAdminPayload>(o, 0, EventId::StartServerAdmin);
        EXPECT_EQ(p.data, (std::vector<uint8_t>{1, 2, 3, 0, 5}));
        EXPECT_EQ(p.connectionId, 7u);
        EXPECT_EQ(p.serverName, "Bench Server");
    }
    {
        SimMessage m = SimMessage::make(57, 3);
        m.putBytes(33, {9, 8, 7});
        Outcome o = h.handleMessage(toMessage(m));
        const auto p = payloadAt<RemoteExecResponse>(o, 0, EventId::RemoteExecResponseReceived);
        EXPECT_EQ(p.data, (std::vector<uint8_t>{9, 8, 7}));
        EXPECT_EQ(p.connectionId, 7u) << "the answer names its connection";
    }
    {
        SimMessage m = SimMessage::make(65, 20);
        m.putText(33, 20, "host-a:7573");
        Outcome o = h.handleMessage(toMessage(m));
        const auto p = payloadAt<ListReverseClientsAckPayload>(o, 0, EventId::ListReverseClientsAckReceived);
        EXPECT_EQ(p.serverSerial, "SER-42");
        EXPECT_EQ(p.clients, "host-a:7573");
        EXPECT_EQ(p.connectionId, 7) << "the link it came over: another may give the serial";
    }
    for (uint8_t type : {67, 91}) {
        SCOPED_TRACE(int(type));
        Outcome o = h.handleMessage(toMessage(SimMessage::make(type, 0, kDevice)));
        const auto p = payloadAt<QualifiedAddressPayload>(o, 0, EventId::UseDeviceRequest);
        EXPECT_EQ(std::tuple(p.address, p.connectionId), std::tuple(kDevice, uint16_t(7)));
    }
    {
        SimMessage m = SimMessage::make(79, 12);
        m.putText(33, 12, "1234:5678");
        Outcome o = h.handleMessage(toMessage(m));
        ASSERT_EQ(o.events.size(), 1u);
        const auto p = payloadAt<AddressConnIdStringPayload>(o, 0, EventId::IgnoredDevicesList);
        EXPECT_EQ(p.string, "1234:5678");
        EXPECT_EQ(p.connectionId, 7) << "the link it came over: a dialog opened since may be another server's";
    }
    {
        SimMessage m = SimMessage::make(82, 8, kDevice);
        m.put64(33, uint64_t(-5000000000LL));
        Outcome o = h.handleMessage(toMessage(m));
        const auto p = payloadAt<QuafliedAddressTimePayload>(o, 0, EventId::DeviceBoundTimeReceived);
        EXPECT_EQ(std::tuple(p.address, p.connectionId, p.time), std::tuple(kDevice, uint16_t(7), -5000000000LL));
    }
    {
        // The 32-bit value widens with its sign.
        Outcome o = h.handleMessage(toMessage(withResult(86, -1)));
        EXPECT_EQ(payloadAt<QuafliedAddressTimePayload>(o, 0, EventId::DeviceLastAccessReceived).time, -1);
    }
    {
        SimMessage m = SimMessage::make(90, 4 + 2 * 130, kDevice);
        m.put32(33, 2);
        m.put16(37, 3);
        m.putText(39, 128, "First");
        m.put16(167, 4);
        m.putText(169, 128, "Second");
        Outcome o = h.handleMessage(toMessage(m));
        const auto p = payloadAt<AvailableGadgetsPayload>(o, 0, EventId::AvailableGadgetsReceived);
        EXPECT_EQ(p.connectionId, 7);
        EXPECT_EQ(p.address, kDevice);
        ASSERT_EQ(p.count(), 2);
        EXPECT_EQ(p.targetConnectionId(0), 3);
        EXPECT_EQ(p.targetName(1), "Second");
    }
}

TEST(ProtocolHandlerIncoming, ServerTextsBecomeMessageBoxes) {
    HandlerRig rig;
    ProtocolHandler& h = rig.handler();
    {
        SimMessage m = SimMessage::make(24, 16);
        m.putText(33, 16, "SERVER_BUSY");
        Outcome o = h.handleMessage(toMessage(m));
        const auto box = payloadAt<MessageBoxEvent>(o, 0, EventId::DisplayCoalescableMessageBox);
        EXPECT_EQ(box.message, wxString::Format("%s (127.0.0.1:7575)", translate("SERVER_BUSY")));
        EXPECT_EQ(box.style, 2052);
    }
    {
        SimMessage m = SimMessage::make(45, 32 + 12);
        m.putText(33, 32, "not read");
        m.putText(65, 12, "Hello %s %d");
        Outcome o = h.handleMessage(toMessage(m));
        const auto box = payloadAt<MessageBoxEvent>(o, 0, EventId::DisplaySingleMessageBox);
        EXPECT_EQ(box.message, "Hello %s %d") << "the text is data, never a format";
        EXPECT_EQ(box.style, 2052);
    }
}

// Every text a server sends, under each locale a user's environment names
// (a UTF-8 one, the C locale and an 8-bit one): a notice, a message, the
// name and serial of a configuration report, the texts of a device record,
// the lists a server keeps and a bound device's name. Valid UTF-8 is read
// as UTF-8 under every locale; other bytes in the 8-bit locale's encoding,
// else marked; never a text dropped whole. The texts that tell one server or
// device from another (names and serials) keep which byte each mark stands
// for.
TEST(ProtocolHandlerIncoming, EveryServerTextIsReadWholeUnderEveryLocale) {
    const auto u = [](const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); };
    const wxString fffd(wxUniChar(0xFFFD));
    // "Bad\xFFServer f\xFCnf": each byte's mark, and what a name keeps of it.
    const wxString badText = "Bad" + fffd + "Server f" + fffd + "nf";
    const wxString badName = "Bad" + fffd + wxUniChar(0xE01EF) + "Server f" + fffd + wxUniChar(0xE01EC) + "nf";
    const wxString badLatin1 = u("Bad\xC3\xBFServer f\xC3\xBCnf");
    const struct {
        const char* what;
        std::string bytes;
        wxString text, name;      // under C.UTF-8 and C
        wxString latin1;          // under the 8-bit locale, text and name alike
    } cases[] = {
        {"German", "Ger\xC3\xA4t f\xC3\xBCnf", u("Ger\xC3\xA4t f\xC3\xBCnf"), u("Ger\xC3\xA4t f\xC3\xBCnf"),
         u("Ger\xC3\xA4t f\xC3\xBCnf")},
        {"Hebrew", "\xD7\xA9\xD7\xA8\xD7\xAA 7", u("\xD7\xA9\xD7\xA8\xD7\xAA 7"), u("\xD7\xA9\xD7\xA8\xD7\xAA 7"),
         u("\xD7\xA9\xD7\xA8\xD7\xAA 7")},
        {"Hebrew, Latin and digits", "\xD7\xA2\xD7\x93 X-2.5 \xD7\x91", u("\xD7\xA2\xD7\x93 X-2.5 \xD7\x91"),
         u("\xD7\xA2\xD7\x93 X-2.5 \xD7\x91"), u("\xD7\xA2\xD7\x93 X-2.5 \xD7\x91")},
        {"Chinese", "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8-0001", u("\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8-0001"),
         u("\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8-0001"), u("\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8-0001")},
        {"bytes that are no UTF-8", "Bad\xFFServer f\xFCnf", badText, badName, badLatin1},
    };
    for (const std::string& name : environmentlocale::all()) {
        environmentlocale::Scope locale(name);
        const bool eightBit = name == environmentlocale::kEightBit;
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            const wxString text = eightBit ? c.latin1 : c.text;
            const wxString shownName = eightBit ? c.latin1 : c.name;
            HandlerRig rig;
            ProtocolHandler& h = rig.handler();
            const uint32_t length = static_cast<uint32_t>(c.bytes.size() + 1);

            SimMessage notice = SimMessage::make(24, length);
            notice.putText(33, length, c.bytes);
            Outcome o = h.handleMessage(toMessage(notice));
            EXPECT_EQ(payloadAt<MessageBoxEvent>(o, 0, EventId::DisplayCoalescableMessageBox).message,
                      translate(text) + " (127.0.0.1:7575)");

            SimMessage message = SimMessage::make(45, 32 + length);
            message.putText(65, length, c.bytes);
            o = h.handleMessage(toMessage(message));
            EXPECT_EQ(payloadAt<MessageBoxEvent>(o, 0, EventId::DisplaySingleMessageBox).message, text);

            SimMessage config = SimMessage::make(41, 186);
            config.putText(33, 128, c.bytes);
            config.putText(161, 37, c.bytes);
            o = h.handleMessage(toMessage(config));
            const auto changed = payloadAt<ServerConfigChangedEvent>(o, 0, EventId::ServerConfigChangedReceived);
            EXPECT_EQ(changed.serverName, shownName);
            EXPECT_EQ(changed.serverSerial, shownName);

            SimMessage record = deviceInfo(571);
            for (const uint32_t offset : {37u, 101u, 190u, 259u, 339u, 467u}) record.putText(offset, 64, c.bytes);
            o = h.handleMessage(toMessage(record));
            const DeviceEvent device = payloadAt<DeviceEvent>(o, 0, EventId::DeviceChanged);
            EXPECT_EQ(device.vendor, text);
            EXPECT_EQ(device.product, text);
            EXPECT_EQ(device.nickname, text);
            EXPECT_EQ(device.clientId, text);
            EXPECT_EQ(device.deviceSerial, shownName);
            EXPECT_EQ(device.boundClientHostname, text);

            SimMessage ignored = SimMessage::make(79, length);
            ignored.putText(33, length, c.bytes);
            o = h.handleMessage(toMessage(ignored));
            EXPECT_EQ(payloadAt<AddressConnIdStringPayload>(o, 0, EventId::IgnoredDevicesList).string, text);
        }
    }
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
}

TEST(ProtocolHandlerIncoming, ServerConfigChangedByLength) {
    struct Case {
        uint32_t length;
        bool flags, login;
    };
    for (const Case& c : {Case{186, false, false}, Case{187, true, false}, Case{191, true, false},
                          Case{192, true, true}}) {
        SCOPED_TRACE(c.length);
        HandlerRig rig;
        SimMessage m = SimMessage::make(41, c.length);
        m.putText(33, 128, "Renamed");
        m.putText(161, 37, "SER-42");
        m.put8(202, 1);
        m.put8(203, 1);
        m.putBytes(204, asVector(run(0x30)));
        m.put32(220, 123456);
        m.put8(224, 2);
        Outcome o = rig.handler().handleMessage(toMessage(m));
        const auto e = payloadAt<ServerConfigChangedEvent>(o, 0, EventId::ServerConfigChangedReceived);
        EXPECT_EQ(e.connectionId, 7);
        EXPECT_EQ(e.serverName, "Renamed");
        EXPECT_EQ(e.serverSerial, "SER-42");
        EXPECT_EQ(e.zelvioAvailable, c.flags);
        EXPECT_EQ(e.zelvioEnabled, c.flags);
        EXPECT_EQ(e.zelvioId, c.flags ? run(0x30) : decltype(run(0)){});
        EXPECT_EQ(e.zelvioPin, c.login ? 123456u : 0u);
        EXPECT_EQ(e.zelvioAuthorized, c.login ? 2 : 0);
    }
}

TEST(ProtocolHandlerIncoming, DeviceTrafficGoesToTheDriverUnchanged) {
    HandlerRig rig;
    handlertest::reportDevice(rig.handler(), kDevice);
    for (uint8_t type : {19, 21, 23, 27, 29, 31, 32, 34, 37, 71, 73}) {
        SCOPED_TRACE(int(type));
        SimMessage m = SimMessage::make(type, 16, kDevice);
        m.setRequestId(0xABCD);
        for (uint32_t i = 0; i < 16; ++i) m.put8(33 + i, uint8_t(i));
        Outcome o = rig.handler().handleMessage(toMessage(m));
        EXPECT_TRUE(o.events.empty());
        ASSERT_TRUE(o.toDriver);
        EXPECT_EQ(handlertest::bytesOf(o.toDriver), m.bytes);
    }
}

TEST(ProtocolHandlerIncoming, PackedIsoAnswerReachesTheDriverUnpacked) {
    HandlerRig rig;
    handlertest::reportDevice(rig.handler(), kDevice);
    // Packets of 8, 8, 8 bytes with 8, 4 and 2 received.
    SimMessage m = SimMessage::make(76, 12 + 36 + 14, kDevice);
    m.put32(33, 14);
    const uint32_t actual[] = {8, 4, 2};
    for (int i = 0; i < 3; ++i) {
        m.put32(45 + 12 * i, 8);
        m.put32(49 + 12 * i, actual[i]);
    }
    std::vector<uint8_t> packed;
    for (int i = 0; i < 3; ++i) packed.insert(packed.end(), actual[i], uint8_t(0x10 * (i + 1)));
    m.putBytes(81, packed);
    Outcome o = rig.handler().handleMessage(toMessage(m));
    ASSERT_TRUE(o.toDriver);
    EXPECT_EQ(o.toDriver.type(), 37);
    EXPECT_EQ(uint32_t{o.toDriver.header().length}, 12u + 36 + 24);
    const uint8_t* data = o.toDriver.data() + 81;
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), std::vector<uint8_t>(8, 0x10));
    EXPECT_EQ(std::vector<uint8_t>(data + 8, data + 12), std::vector<uint8_t>(4, 0x20));
    EXPECT_EQ(std::vector<uint8_t>(data + 16, data + 18), std::vector<uint8_t>(2, 0x30));

    // An error status only changes the type.
    SimMessage failed = SimMessage::make(76, 12 + 12, kDevice);
    failed.put32(33, uint32_t(-71));
    Outcome f = rig.handler().handleMessage(toMessage(failed));
    ASSERT_TRUE(f.toDriver);
    EXPECT_EQ(f.toDriver.type(), 37);
    EXPECT_EQ(f.toDriver.payloadLength(), 24u);
}

// A configuration descriptor answer with one mass-storage UAS interface.
SimMessage uasConfigurationAnswer(uint32_t address) {
    const std::vector<uint8_t> config = {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 8, 6, 0x62, 0,
                                         7, 5, 0x81, 2, 0, 2, 0};
    SimMessage m = SimMessage::make(14, 16 + uint32_t(config.size()), address);
    m.put8(33, 0x80);
    m.put8(34, 6);
    m.put8(36, 2);
    m.put32(45, uint32_t(config.size()));
    m.putBytes(49, config);
    return m;
}

DeviceEvent massStorageDevice(uint32_t address, uint16_t connectionId, DeviceState state, uint8_t configurations = 1) {
    DeviceEvent d;
    d.address = address;
    d.connectionId = connectionId;
    d.state = state;
    d.numConfigurations = configurations;
    d.firstInterfaceClass = 8;
    return d;
}

TEST(ProtocolHandlerIncoming, UASIsHiddenOnlyForTrackedDevicesOfServersWithoutIt) {
    constexpr uint32_t kOther = 0x00010003, kTwoConfigs = 0x00010004, kElsewhere = 0x00010005;
    HandlerRig rig;
    ProtocolHandler& h = rig.handler();
    for (uint32_t a : {kDevice, kOther, kTwoConfigs, kElsewhere}) handlertest::reportDevice(h, a);
    h.bindEvents();
    bus::post<EventId::DeviceChanged>(massStorageDevice(kDevice, 7, DeviceState::Free));
    bus::post<EventId::DeviceChanged>(massStorageDevice(kTwoConfigs, 7, DeviceState::Free, 2));
    bus::post<EventId::DeviceChanged>(massStorageDevice(kElsewhere, 8, DeviceState::Free));  // another connection's
    ASSERT_TRUE(testbus::pumpUntil([&] { return h.isMassStorage(kDevice); }));
    EXPECT_FALSE(h.isMassStorage(kTwoConfigs));
    EXPECT_FALSE(h.isMassStorage(kElsewhere));

    auto protocolAfter = [&](uint32_t address) {
        Outcome o = h.handleMessage(toMessage(uasConfigurationAnswer(address)));
        return o.toDriver ? o.toDriver.data()[49 + 9 + 7] : 0;
    };
    {
        testbus::LogCapture log;
        EXPECT_EQ(protocolAfter(kDevice), 0x50);
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains("Skipping UASP for device 65538 because server doesnt support it"));
    }
    EXPECT_EQ(protocolAfter(kOther), 0x62) << "untracked";
    EXPECT_EQ(protocolAfter(kTwoConfigs), 0x62);
    EXPECT_EQ(protocolAfter(kElsewhere), 0x62);

    // The device leaves the set when it is reported gone.
    bus::post<EventId::DeviceChanged>(massStorageDevice(kDevice, 7, DeviceState::Gone));
    ASSERT_TRUE(testbus::pumpUntil([&] { return !h.isMassStorage(kDevice); }));
    EXPECT_EQ(protocolAfter(kDevice), 0x62);
    h.unbindEvents();

    // A server that carries UAS gets the descriptor as it is.
    HandlerRig uas;
    uas.state->server.supportsUAS = true;
    handlertest::reportDevice(uas.handler(), kDevice);
    uas.handler().bindEvents();
    bus::post<EventId::DeviceChanged>(massStorageDevice(kDevice, 7, DeviceState::Free));
    ASSERT_TRUE(testbus::pumpUntil([&] { return uas.handler().isMassStorage(kDevice); }));
    Outcome o = uas.handler().handleMessage(toMessage(uasConfigurationAnswer(kDevice)));
    ASSERT_TRUE(o.toDriver);
    EXPECT_EQ(o.toDriver.data()[49 + 9 + 7], 0x62);
    uas.handler().unbindEvents();
}

TEST(ProtocolHandlerIncoming, InternalControlCompletions) {
    HandlerRig rig;
    std::vector<std::vector<uint8_t>> seen;
    const uint64_t first = ProtocolHandler::registerInternalCtrlCompletion(
        [&](const Message& m) { seen.push_back(handlertest::bytesOf(m)); });
    const uint64_t second = ProtocolHandler::registerInternalCtrlCompletion([](const Message&) {});
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);

    SimMessage answer = SimMessage::make(60, 8);
    answer.setContext(first);
    answer.put8(33, 0xA5);
    Outcome o = rig.handler().handleMessage(toMessage(answer));
    EXPECT_TRUE(o.events.empty());
    EXPECT_FALSE(o.toDriver);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], answer.bytes);

    // Context 0, an unknown id and a removed one call nothing.
    for (uint64_t context : {uint64_t(0), second + 1000, first}) {
        if (context == first) ProtocolHandler::unregisterInternalCtrlCompletion(first);
        answer.setContext(context);
        rig.handler().handleMessage(toMessage(answer));
    }
    EXPECT_EQ(seen.size(), 1u);
    ProtocolHandler::unregisterInternalCtrlCompletion(second);
}

// --- A let-go covers what is in flight -------------------------------------------

// A handler sharing the application's requests in flight, which the test
// asks for and lets go as the application does, and the device reported.
struct LetGoRig {
    LetGoRig() {
        rig.requests = &inFlight;
        handlertest::reportDevice(rig.handler(), kDevice);
    }
    // The application asks for the device, and, for a request that joined
    // none in flight, the handler sends UseDevice (or does not).
    DeviceUses::Id use(bool automatic = false) {
        const DeviceUses::Asked asked = inFlight.ask(7, kDevice, automatic);
        if (asked.joined != DeviceUses::Joined::New) return asked.request;
        std::unique_ptr<wxThreadEvent> e(bus::makeEvent(EventId::PerformUseDevice));
        e->SetPayload(QualifiedAddressPayload(kDevice, 7));
        rig.handler().handlePerformUseDevice(*e);
        return asked.request;
    }
    void letGo(DeviceUses::Cover cover = DeviceUses::Cover::All) { inFlight.letGo(7, kDevice, cover, false); }
    // The device's password is to go out for request `request` (0: one
    // nobody asked for through the application, the control channel's USE
    // with a password).
    void password(DeviceUses::Id request) {
        const std::unique_ptr<wxThreadEvent> e = requestcarried::event<EventId::SendDevicePassword>(
            AddressConnIdStringPayload(kDevice, 7, "secret"), request);
        rig.handler().handleDevicePassword(*e);
    }
    // The server accepts the password sent last.
    Outcome accepted() { return rig.handler().handleMessage(toMessage(SimMessage::make(67, 0, kDevice))); }
    Outcome answer(int32_t result) {
        return rig.handler().handleMessage(toMessage(withResult(39, result, result == 1 ? 65591 + 8 : 4)));
    }
    std::size_t sent(uint8_t type) const {
        return std::count_if(rig.state->sent.begin(), rig.state->sent.end(),
                             [&](const Message& m) { return m.type() == type; });
    }
    // The device's record, held by this client or free.
    Outcome record(bool heldHere) {
        SimMessage m = deviceInfo(226);
        m.put8(169, heldHere ? 3 : 1);
        m.putBytes(170, heldHere ? asVector(run(0xE0)) : std::vector<uint8_t>(16, 0));
        return rig.handler().handleMessage(toMessage(m));
    }

    DeviceUses inFlight;
    HandlerRig rig;
};

constexpr uint8_t kUseDeviceType = 25;
constexpr uint8_t kStopUsingDeviceType = 35;
constexpr uint8_t kDevicePasswordType = 66;

// Whatever the server answers a request let go after it left, the answer
// binds, queues and tells nothing: one answer of its own for whoever waits
// for the request, and a device it bound is released, never attached.
TEST(ProtocolHandlerLetGo, AnAnswerToARequestLetGoBindsQueuesAndTellsNothing) {
    for (const int32_t result : {1, -6, -1, -7, -9}) {
        SCOPED_TRACE(result);
        LetGoRig r;
        const DeviceUses::Id id = r.use();
        ASSERT_EQ(r.sent(kUseDeviceType), 1u);
        r.letGo();
        const Outcome o = r.answer(result);
        ASSERT_EQ(o.events.size(), 1u);
        const auto answer = payloadAt<BindAckEvent>(o, 0, EventId::BindAckReceived);
        EXPECT_EQ(std::tuple(answer.address, answer.result, answer.request), std::tuple(kDevice, BindAckEvent::kLetGo, id));
        EXPECT_FALSE(o.toDriver);
        EXPECT_EQ(r.sent(kStopUsingDeviceType), result == 1 ? 1u : 0u);
    }
}

// The device bound for a request let go is never shown as this client's:
// its record waits for the release's answer, and goes for good with it. A
// release the server refuses leaves the device this client's, and shown so.
TEST(ProtocolHandlerLetGo, TheDeviceItReleasesIsShownAsThisClientsOnlyWhenTheServerKeepsItSo) {
    for (const int32_t release : {0, -3}) {
        SCOPED_TRACE(release);
        LetGoRig r;
        r.use();
        r.letGo();
        r.answer(1);
        ASSERT_EQ(r.sent(kStopUsingDeviceType), 1u);
        EXPECT_TRUE(r.record(true).events.empty());
        testbus::LogCapture log;
        const Outcome o = r.rig.handler().handleMessage(toMessage(withResult(7, release)));
        EXPECT_FALSE(o.toDriver) << "nothing was attached";
        if (release == 0) {
            EXPECT_TRUE(o.events.empty());
            EXPECT_EQ(payloadAt<DeviceEvent>(r.record(false), 0, EventId::DeviceChanged).state, DeviceState::Free);
        } else {
            // No box for a release the user never asked for, but the truth.
            ASSERT_EQ(o.events.size(), 1u);
            const auto shown = payloadAt<DeviceEvent>(o, 0, EventId::DeviceChanged);
            EXPECT_TRUE(shown.isInUse() && shown.isHeldByThisClient());
            wxLog::FlushActive();
            EXPECT_TRUE(log.contains("the server refused to release device 65538, bound for a request let go"));
        }
        // The next record of it held here is shown: no release waits.
        EXPECT_EQ(r.record(true).events.size(), 1u);
    }
}

// A let-go covers the requests asked for before it, not one asked for after
// it while the first answer is on its way: that one gets the device the
// first answer bound (its own answer attaches it), and when its own answer
// fails the bind nothing wants is released.
TEST(ProtocolHandlerLetGo, ARequestAskedAfterTheLetGoKeepsTheDeviceForItself) {
    for (const int32_t second : {1, -1}) {
        SCOPED_TRACE(second);
        LetGoRig r;
        r.use();
        r.letGo();
        const DeviceUses::Id later = r.use();
        ASSERT_EQ(r.sent(kUseDeviceType), 2u);
        const Outcome first = r.answer(1);
        EXPECT_EQ(payloadAt<BindAckEvent>(first, 0, EventId::BindAckReceived).result, BindAckEvent::kLetGo);
        EXPECT_FALSE(first.toDriver);
        EXPECT_EQ(r.sent(kStopUsingDeviceType), 0u) << "released what a later request waits for";
        const Outcome o = r.answer(second);
        const auto answer = payloadAt<BindAckEvent>(o, 0, EventId::BindAckReceived);
        EXPECT_EQ(answer.request, later);
        EXPECT_EQ(answer.result, second == 1 ? BindAckEvent::kBound : BindAckEvent::kFailed);
        EXPECT_EQ(bool(o.toDriver), second == 1);
        EXPECT_EQ(r.sent(kStopUsingDeviceType), second == 1 ? 0u : 1u);
    }
}

// A switch turned off lets auto-use's requests go, not the user's. A user who
// asks while auto-use's request is on its way joins it (nothing more goes to
// the server) and makes it the user's: the switch leaves it, and its one
// answer attaches the device.
TEST(ProtocolHandlerLetGo, ASwitchTurnedOffLetsGoOfAutoUsesRequestsOnly) {
    LetGoRig r;
    const DeviceUses::Id automatic = r.use(true);
    EXPECT_EQ(r.use(false), automatic) << "the user's request did not join auto-use's";
    EXPECT_EQ(r.sent(kUseDeviceType), 1u);
    r.letGo(DeviceUses::Cover::Automatic);
    const Outcome o = r.answer(1);
    const auto answer = payloadAt<BindAckEvent>(o, 0, EventId::BindAckReceived);
    EXPECT_EQ(std::tuple(answer.result, answer.request), std::tuple(BindAckEvent::kBound, automatic));
    EXPECT_TRUE(o.toDriver);
    EXPECT_EQ(r.sent(kStopUsingDeviceType), 0u);

    // Auto-use's own, alone, is let go by the switch, and its answer released.
    LetGoRig alone;
    alone.use(true);
    alone.letGo(DeviceUses::Cover::Automatic);
    EXPECT_EQ(payloadAt<BindAckEvent>(alone.answer(1), 0, EventId::BindAckReceived).result, BindAckEvent::kLetGo);
    EXPECT_EQ(alone.sent(kStopUsingDeviceType), 1u);
}

// A request let go before it left (its hooks still ran) is not sent: whoever
// waits for it hears so at once.
TEST(ProtocolHandlerLetGo, ARequestLetGoBeforeItLeavesIsNotSent) {
    LetGoRig r;
    testbus::EventRecorder seen{EventId::BindAckReceived};
    const DeviceUses::Id id = r.inFlight.ask(7, kDevice, false).request;
    r.letGo();
    std::unique_ptr<wxThreadEvent> e(bus::makeEvent(EventId::PerformUseDevice));
    e->SetPayload(QualifiedAddressPayload(kDevice, 7));
    r.rig.handler().handlePerformUseDevice(*e);
    EXPECT_EQ(r.sent(kUseDeviceType), 0u);
    ASSERT_TRUE(testbus::pumpUntil([&] { return seen.count(EventId::BindAckReceived) == 1; }));
    const auto answer = seen.payloads<BindAckEvent>(EventId::BindAckReceived).front();
    EXPECT_EQ(std::tuple(answer.result, answer.request), std::tuple(BindAckEvent::kLetGo, id));
    // One asked for now goes out.
    r.use();
    EXPECT_EQ(r.sent(kUseDeviceType), 1u);
}

// A request that goes on with a password: the saved one the application
// sends as the server asks for it (for the user or for auto-use), one the
// user types into the prompt, or one given with the control channel's USE.
// A let-go that covers it before the password leaves keeps the password
// from going out; one that covers it before the server accepts the password
// makes the acceptance ask for nothing. Either way whoever waits for the
// request hears that it was let go. Not covered, the acceptance brings the
// request's UseDevice, as any other request's.
TEST(ProtocolHandlerLetGo, APasswordLetGoIsNotSentAndItsAcceptanceAsksForNothing) {
    enum class How { Saved, SavedForAutoUse, Typed, GivenWithTheUse };
    enum class At { Never, BeforeItLeaves, BeforeItIsAccepted };
    const struct {
        const char* name;
        How how;
        At at;
        DeviceUses::Cover cover;
    } cases[] = {
        {"SavedAccepted", How::Saved, At::Never, DeviceUses::Cover::All},
        {"GivenWithTheUseAccepted", How::GivenWithTheUse, At::Never, DeviceUses::Cover::All},
        {"SavedLetGoBeforeItLeaves", How::Saved, At::BeforeItLeaves, DeviceUses::Cover::All},
        {"TypedLetGoWhileThePromptIsOpen", How::Typed, At::BeforeItLeaves, DeviceUses::Cover::All},
        {"SavedLetGoBeforeItIsAccepted", How::Saved, At::BeforeItIsAccepted, DeviceUses::Cover::All},
        {"TypedLetGoBeforeItIsAccepted", How::Typed, At::BeforeItIsAccepted, DeviceUses::Cover::All},
        {"GivenWithTheUseLetGoBeforeItIsAccepted", How::GivenWithTheUse, At::BeforeItIsAccepted,
         DeviceUses::Cover::All},
        // A switch turned off covers auto-use's saved password, not the
        // user's own password.
        {"SavedForAutoUseSwitchOffBeforeItLeaves", How::SavedForAutoUse, At::BeforeItLeaves,
         DeviceUses::Cover::Automatic},
        {"SavedForAutoUseSwitchOffBeforeItIsAccepted", How::SavedForAutoUse, At::BeforeItIsAccepted,
         DeviceUses::Cover::Automatic},
        {"TypedSwitchOffWhileThePromptIsOpen", How::Typed, At::BeforeItLeaves, DeviceUses::Cover::Automatic},
        {"SavedSwitchOffBeforeItIsAccepted", How::Saved, At::BeforeItIsAccepted, DeviceUses::Cover::Automatic},
        {"GivenWithTheUseSwitchOffBeforeItIsAccepted", How::GivenWithTheUse, At::BeforeItIsAccepted,
         DeviceUses::Cover::Automatic},
    };
    // Each case runs alone: a fatal failure in one leaves the others to run.
    const auto run = [&](const auto& c) {
        LetGoRig r;
        testbus::EventRecorder seen{EventId::BindAckReceived};
        const DeviceUses::Id asked =
            c.how == How::GivenWithTheUse
                ? 0
                : r.inFlight.askWithPassword(7, kDevice, c.how == How::SavedForAutoUse, c.how == How::Typed).request;
        const bool covered =
            c.at != At::Never && (c.cover == DeviceUses::Cover::All || c.how == How::SavedForAutoUse);

        if (c.at == At::BeforeItLeaves) r.letGo(c.cover);
        r.password(asked);
        if (covered && c.at == At::BeforeItLeaves) {
            EXPECT_EQ(r.sent(kDevicePasswordType), 0u) << "the password went out for a request let go";
            ASSERT_TRUE(testbus::pumpUntil([&] { return seen.count(EventId::BindAckReceived) == 1; }));
            const auto answer = seen.payloads<BindAckEvent>(EventId::BindAckReceived).front();
            EXPECT_EQ(std::tuple(answer.result, answer.request), std::tuple(BindAckEvent::kLetGo, asked));
            EXPECT_EQ(r.sent(kStopUsingDeviceType), 0u);
            return;
        }
        EXPECT_EQ(r.sent(kDevicePasswordType), 1u);
        if (c.at == At::BeforeItIsAccepted) r.letGo(c.cover);
        const Outcome o = r.accepted();
        ASSERT_EQ(o.events.size(), 1u);
        // The request the answer names (one made for a password given with
        // the USE has an id of its own).
        const auto isTheRequest = [&](DeviceUses::Id id) {
            return c.how == How::GivenWithTheUse ? id != 0 : id == asked;
        };
        if (covered) {
            const auto answer = payloadAt<BindAckEvent>(o, 0, EventId::BindAckReceived);
            EXPECT_EQ(std::tuple(answer.address, answer.result), std::tuple(kDevice, BindAckEvent::kLetGo));
            EXPECT_TRUE(isTheRequest(answer.request)) << answer.request;
            EXPECT_EQ(r.inFlight.resume(answer.request), DeviceUses::Resumed::Unknown) << "nothing goes on with it";
            return;
        }
        const auto use = payloadAt<QualifiedAddressPayload>(o, 0, EventId::UseDeviceRequest);
        EXPECT_EQ(std::tuple(use.address, use.connectionId), std::tuple(kDevice, uint16_t(7)));
        const DeviceUses::Id goesOn = requestcarried::of(*o.events[0]);
        EXPECT_TRUE(isTheRequest(goesOn)) << goesOn;
        // It goes on as any other request: its UseDevice goes out, and the
        // server's answer is its own.
        ASSERT_EQ(r.inFlight.resume(goesOn), DeviceUses::Resumed::Wanted);
        std::unique_ptr<wxThreadEvent> e(bus::makeEvent(EventId::PerformUseDevice));
        e->SetPayload(QualifiedAddressPayload(kDevice, 7));
        r.rig.handler().handlePerformUseDevice(*e);
        EXPECT_EQ(r.sent(kUseDeviceType), 1u);
        const Outcome bound = r.answer(1);
        const auto answer = payloadAt<BindAckEvent>(bound, 0, EventId::BindAckReceived);
        EXPECT_EQ(std::tuple(answer.result, answer.request), std::tuple(BindAckEvent::kBound, goesOn));
        EXPECT_TRUE(bound.toDriver);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

TEST(ProtocolHandlerIncoming, TypesWithoutAnEntryAreDiscarded) {
    HandlerRig rig;
    for (int type : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 15, 17, 18, 38, 52, 53, 58, 68, 77, 92, 200, 255}) {
        SCOPED_TRACE(type);
        Outcome o = rig.handler().handleMessage(toMessage(SimMessage::make(uint8_t(type), 300, kDevice)));
        EXPECT_TRUE(o.events.empty());
        EXPECT_FALSE(o.toDriver);
    }
}

}  // namespace
