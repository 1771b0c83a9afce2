// The rendezvous finder: its own id and PIN, the edits of the server list,
// and the whole road from a listed rendezvous address through the simulated
// service and server peer to a found server whose link completes the hello
// with a simulated USB server, plain and under TLS.

#include <gtest/gtest.h>

#include <algorithm>

#include "Base58.h"
#include "BusHarness.h"
#include "ClientMessages.h"
#include "EventBus.h"
#include "FakeApplication.h"
#include "LookupFixtures.h"
#include "RendezvousFixtures.h"
#include "SerializablePayloads.h"
#include "SimulatedServer.h"
#include "TlsPeers.h"
#include "ZelvioLookupService.h"
#include "ZelvioTransport.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kIdKey = "/Transport/ZelvioId";
constexpr const char* kPinKey = "/Transport/ZelvioPin";
constexpr const char* kListKey = "/Settings/ManualHubs";

std::string addressOf(const simrv::ServerPeer::Options& o, const simrv::Bytes4& pin) {
    return std::string((base58Encode(o.id.data(), o.id.size()) + "-" + base58Encode(pin.data(), pin.size())).utf8_str());
}

TEST(ZelvioLookupServiceTest, AFreshConfigurationGetsARandomIdAndANonZeroPin) {
    FakeApplication app;
    ZelvioLookupService service(&app, nullptr, 1h);
    ASSERT_TRUE(service.hasIdentity());
    const auto id = base58Decode(app.values[kIdKey], 16);
    const auto pin = base58Decode(app.values[kPinKey], 4);
    ASSERT_TRUE(id && pin);
    EXPECT_NE(*id, std::vector<uint8_t>(16, 0));
    EXPECT_NE(*pin, std::vector<uint8_t>(4, 0));
    const rendezvous::Id own = service.ownId();
    EXPECT_TRUE(std::equal(own.begin(), own.end(), id->begin()));
    // A second client gets other values.
    FakeApplication other;
    ZelvioLookupService second(&other, nullptr, 1h);
    EXPECT_NE(other.values[kIdKey], app.values[kIdKey]);
    service.unbindEvents();
    second.unbindEvents();
}

TEST(ZelvioLookupServiceTest, StoredValuesAreKeptAndUndecodableOnesReplaced) {
    struct Case {
        const char* id;
        const char* pin;
        bool idKept;
        bool pinKept;
    } cases[] = {
        {"4vJ9JU1bJJE96FWSJKvHsb", "2g", true, true},
        {"0vJ9JU1bJJE96FWSJKvHsb", "2g", false, true},    // "0" is no Base58 digit
        {"zzzzzzzzzzzzzzzzzzzzzzz", "I2", false, false},  // over 16 bytes; "I"
        {"4vJ9JU1bJJE96FWSJKvHsb", "7YXq9H", true, false},  // a PIN over 4 bytes
    };
    for (const Case& c : cases) {
        FakeApplication app;
        app.values[kIdKey] = c.id;
        app.values[kPinKey] = c.pin;
        testbus::LogCapture log;
        ZelvioLookupService service(&app, nullptr, 1h);
        EXPECT_EQ(app.values[kIdKey] == c.id, c.idKept) << c.id;
        EXPECT_EQ(app.values[kPinKey] == c.pin, c.pinKept) << c.pin;
        EXPECT_EQ(log.contains("Cannot decode your zelvioId, regenerating..."), !c.idKept);
        EXPECT_EQ(log.contains("Cannot decode your zelvioPin, regenerating..."), !c.pinKept);
        EXPECT_TRUE(base58Decode(app.values[kIdKey], 16) && base58Decode(app.values[kPinKey], 4));
        service.unbindEvents();
    }
}

TEST(ZelvioLookupServiceTest, AddressesNobodyAsksForWithoutAServiceHostAreReportedOncePerList) {
    const std::string first = "5HueCGU8rMjxEXxiPuD5BD-3xTkV", second = "4vJ9JU1bJJE96FWSJKvHsb-2g";
    FakeApplication app;
    stored::set(app, kListKey, wxString("10.0.0.1:7575,") + first);
    testbus::LogCapture log;
    ZelvioLookupService service(&app, nullptr, 1ms, 5ms);
    const std::string said = "rendezvous address(es) in \"/Settings/ManualHubs\" are not asked for: "
                             "\"/Transport/ZelvioHostname\" (the rendezvous service's host) is empty";
    auto times = [&] {
        return std::count_if(log.lines.begin(), log.lines.end(),
                             [&](const std::string& line) { return line.find(said) != std::string::npos; });
    };
    // Until the refresh thread has ended `count` more passes, each of the
    // later ones over the list as it is now (the first may have read it
    // before), and what they said is in the log.
    auto passesOver = [&](unsigned long count) {
        const unsigned long before = service.passesDone();
        const bool passed = testbus::pumpUntil([&] { return service.passesDone() >= before + count; });
        testbus::pump();
        return passed;
    };
    ASSERT_TRUE(testbus::pumpUntil([&] { return times() == 1; }));
    EXPECT_TRUE(log.contains("1 " + said));
    // Pass after pass, nothing more while the list stays.
    ASSERT_TRUE(passesOver(3));
    EXPECT_EQ(times(), 1);
    // A changed list is said again; one without such addresses is not.
    stored::set(app, kListKey, wxString::FromUTF8(first + "," + second));
    ASSERT_TRUE(testbus::pumpUntil([&] { return times() == 2; }));
    EXPECT_TRUE(log.contains("2 " + said));
    stored::set(app, kListKey, "10.0.0.1:7575");
    // Seen by a pass, or the list put back below would be the one said last.
    ASSERT_TRUE(passesOver(2));
    EXPECT_EQ(times(), 2);
    stored::set(app, kListKey, wxString::FromUTF8(first + "," + second));
    ASSERT_TRUE(testbus::pumpUntil([&] { return times() == 3; }));
    // Nothing of the PINs reaches the log.
    for (const std::string& line : log.lines) EXPECT_EQ(line.find("3xTkV"), std::string::npos) << line;
    service.unbindEvents();
}

TEST(ZelvioLookupServiceTest, AddAndRemoveEditTheServerListExactly) {
    struct Case {
        const char* list;
        EventId event;
        const char* address;
        const char* after;
    } cases[] = {
        {"", EventId::AddZelvioAddress, "A-b", "A-b"},
        {"h:1", EventId::AddZelvioAddress, "A-b", "h:1,A-b"},
        {"h:1,A-b", EventId::AddZelvioAddress, "A-b", "h:1,A-b"},
        {"A-bc", EventId::AddZelvioAddress, "A-b", "A-bc,A-b"},
        {"A-b", EventId::RemoveZelvioAddress, "A-b", ""},
        {"h:1,A-b,h:2", EventId::RemoveZelvioAddress, "A-b", "h:1,h:2"},
        {"A-b,h:1", EventId::RemoveZelvioAddress, "A-b", "h:1"},
        {"h:1,A-b", EventId::RemoveZelvioAddress, "A-b", "h:1"},
        {"h:1,,A-b,A-b", EventId::RemoveZelvioAddress, "A-b", "h:1"},
        {"h:1,,h:2", EventId::RemoveZelvioAddress, "A-b", "h:1,,h:2"},  // nothing removed: nothing written
    };
    FakeApplication app;
    ZelvioLookupService service(&app, nullptr, 1h);
    for (const Case& c : cases) {
        app.values[kListKey] = c.list;
        bus::post(c.event, StringPayload(c.address));
        testbus::pump();
        EXPECT_EQ(app.values[kListKey], c.after) << c.list << " / " << c.address;
    }
    service.unbindEvents();
}

class ZelvioLookupEndToEnd : public rendezvoustest::InRendezvousNamespace,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(ZelvioLookupEndToEnd, AListedAddressBecomesAFoundServerWhoseLinkCompletesTheHello) {
    const bool tls = GetParam();
    sim::SimulatedServer usbServer;
    ASSERT_TRUE(usbServer.start());
    rendezvoustest::SimulatedPair pair;
    simrv::ServerPeer::Options o;
    o.ordering = tls ? simrv::ServerPeer::Ordering::SendPeerReady : simrv::ServerPeer::Ordering::AckClientPunch;
    o.relayPort = usbServer.port();
    o.tls = tls;
    o.certFile = testtls::Pki::get().serverCert;
    o.keyFile = testtls::Pki::get().serverKey;
    // A text that is no UTF-8 names the server all the same.
    o.text = "Rendezvous \xFF" "Server";
    ASSERT_TRUE(pair.start(o));

    FakeApplication app;
    app.values["/Transport/ZelvioHostname"] = "127.0.0.1";
    app.values["/Transport/ZelvioPort"] = std::to_string(pair.service.port());
    app.values[kListKey] = "127.0.0.1:1," + addressOf(o, o.pin);
    if (tls) app.values["/General/SSLCAFile"] = testtls::Pki::get().caFile;
    lookuptest::FoundServers found;
    ZelvioLookupService lookup(&app, nullptr, 0ms);
    ASSERT_TRUE(found.waitFor(1, 15s)) << pair.server->failure();
    lookup.unbindEvents();
    ASSERT_EQ(found.found.size(), 1u);
    EXPECT_EQ(found.found[0].finder, "Zelvio Lookup");
    EXPECT_EQ(found.found[0].host, "127.0.0.9");
    EXPECT_EQ(found.found[0].secure, tls);
    // Named by the peer's text, or by its id when the path only carried ours back.
    EXPECT_EQ(found.found[0].name, tls ? wxString("Rendezvous ") + wxUniChar(0xFFFD) + wxUniChar(0xE01EF) + "Server"
                                       : base58Encode(o.id.data(), o.id.size()));

    Transport& transport = *found.transports[0];
    EXPECT_EQ(transport.getName(), "ZelvioTransport");
    EXPECT_TRUE(std::equal(o.id.begin(), o.id.end(), transport.getTransportId()));
    ASSERT_EQ(transport.connect().error(), wxString());
    Message hello = buildClientHello("rendezvous test", "testhost", ClientVersion{6, 0, 2});
    ASSERT_TRUE(transport.sendMsg(hello, false));
    Message reply = transport.readMsg();
    ASSERT_TRUE(reply) << transport.lastReadFailure();
    EXPECT_EQ(reply.type(), 1);  // ServerHello
    EXPECT_TRUE(usbServer.waitForMessage(0));
    transport.close();
    transport.freeSSL();
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, ZelvioLookupEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("TLS") : std::string("Plain"); });

using ZelvioWrongPin = rendezvoustest::InRendezvousNamespace;

TEST_F(ZelvioWrongPin, AnAddressWhosePinTheServiceRefusesLeavesTheListWithoutItsPinLogged) {
    rendezvoustest::SimulatedPair pair;
    simrv::ServerPeer::Options o;
    o.silent = true;
    ASSERT_TRUE(pair.start(o));

    const simrv::Bytes4 wrong{0x00, 0x2a, 0x17, 0x98};
    const std::string address = addressOf(o, wrong);
    const std::string pinText = address.substr(address.find('-') + 1);
    FakeApplication app;
    app.values["/Transport/ZelvioHostname"] = "127.0.0.1";
    app.values["/Transport/ZelvioPort"] = std::to_string(pair.service.port());
    app.values[kListKey] = "127.0.0.1:1," + address + ",127.0.0.1:2";
    testbus::LogCapture log;
    {
        ZelvioLookupService lookup(&app, nullptr, 0ms);
        ASSERT_TRUE(testbus::pumpUntil([&] { return app.values[kListKey] == "127.0.0.1:1,127.0.0.1:2"; }, 15s));
        lookup.unbindEvents();
    }  // waits for the attempt to end
    EXPECT_EQ(pair.service.wrongPinsSent(), 1);
    const std::string idText(base58Encode(o.id.data(), o.id.size()).utf8_str());
    EXPECT_TRUE(log.contains(idText + " is no longer a valid Zelvio address, removing..."));
    for (const std::string& line : log.lines) EXPECT_EQ(line.find(address), std::string::npos) << line;
}

TEST_F(ZelvioWrongPin, ConnectedServersAndUndecodableAddressesGetNoAttempt) {
    simrv::RendezvousService service;
    ASSERT_TRUE(service.start());
    FakeApplication app;
    app.values["/Transport/ZelvioHostname"] = "127.0.0.1";
    app.values["/Transport/ZelvioPort"] = std::to_string(service.port());
    const rendezvous::Id connected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const rendezvous::Pin pin{0, 0, 0, 1};
    // Connected; an id with a "0"; a PIN with an "l".
    app.values[kListKey] = std::string((base58Encode(connected.data(), 16) + "-" + base58Encode(pin.data(), 4))
                                           .utf8_str()) +
                           ",0000000000000000000000-2g,4vJ9JU1bJJE96FWSJKvHsb-2l";
    testbus::LogCapture log;
    std::atomic<int> asked{0};
    ZelvioLookupService lookup(
        &app,
        [&](const rendezvous::Id& id) {
            ++asked;
            return id == connected;
        },
        0ms);
    // The pass asks about the third entry before it finds that entry's PIN
    // undecodable: the wait is for the last thing the pass does.
    const std::string badId = "Zelvio failed to decode '0000000000000000000000'";
    const std::string badPin = "Zelvio failed to decode the PIN of '4vJ9JU1bJJE96FWSJKvHsb'";
    EXPECT_TRUE(testbus::pumpUntil([&] {
        wxLog::FlushActive();
        return asked.load() >= 2 && log.contains(badId) && log.contains(badPin);
    }, 5s));
    lookup.unbindEvents();
    EXPECT_EQ(lookup.runningAttempts(), 0);
    EXPECT_TRUE(log.contains(badId));
    EXPECT_TRUE(log.contains(badPin));
    EXPECT_TRUE(service.logins().empty());
}

}  // namespace
