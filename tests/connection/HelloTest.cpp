// What a connection takes over from a server's hello, by the hello's length.

#include <gtest/gtest.h>

#include "Hello.h"
#include "MessageLayouts.h"
#include "WireFields.h"

namespace {

namespace L = layout::ServerHello;

// A hello of payload length `length` with every field set, as far as it
// reaches.
Message fullHello(uint32_t length, uint8_t remoteAdmin = 1, const char* name = "Hub Server") {
    Message m = makeMessage(MsgType::ServerHello, length);
    wire::Writer w(m);
    w.put<uint8_t>(L::protocol.offset, 8);
    w.text(L::name, name);
    w.text(L::serial, "SER-42");
    for (uint8_t i = 0; i < 16; ++i) w.put<uint8_t>(L::uuid.offset + i, uint8_t(0xA0 + i));
    w.put<uint8_t>(L::major.offset, 3);
    w.put<uint8_t>(L::minor.offset, 8);
    w.put<uint8_t>(L::revision.offset, 1);
    w.put<uint8_t>(L::remoteAdmin.offset, remoteAdmin);
    w.text(L::hostname, "hub.example");
    w.text(L::interfaceName, "eth0");
    w.put<uint8_t>(L::zelvioAvailable.offset, 1);
    w.put<uint8_t>(L::zelvioEnabled.offset, 1);
    for (uint8_t i = 0; i < 16; ++i) w.put<uint8_t>(L::zelvioId.offset + i, uint8_t(i + 1));
    w.put<uint32_t>(L::zelvioPin.offset, 123456);
    w.put<uint8_t>(L::zelvioAuthorized.offset, 5);
    w.put<uint8_t>(L::supportsUAS.offset, 1);
    return m;
}

// What the connection held before the hello.
ServerData previous() {
    ServerData d;
    d.serverName = "earlier name";
    d.hostname = "earlier host";
    d.interfaceName = "earlier if";
    d.zelvioPin = 7;
    return d;
}

TEST(ServerHello, OptionalFieldsAreTakenOnlyFromTheLengthThatHoldsThem) {
    struct Case {
        uint32_t length;
        bool remoteAdmin, hostname, interfaceName, zelvio, zelvioLogin, uas;
    };
    const Case cases[] = {
        {187, false, false, false, false, false, false}, {188, true, false, false, false, false, false},
        {443, true, false, false, false, false, false},  {444, true, true, false, false, false, false},
        {699, true, true, false, false, false, false},   {700, true, true, true, false, false, false},
        {717, true, true, true, false, false, false},    {718, true, true, true, true, false, false},
        {722, true, true, true, true, false, false},     {723, true, true, true, true, true, false},
        {724, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto fields = decodeServerHello(fullHello(c.length));
        ASSERT_TRUE(fields);
        ServerData d = previous();
        hello::applyServerHello(*fields, d);
        // The fixed part is always taken.
        EXPECT_EQ(d.protocolVersion, 8);
        EXPECT_EQ(d.serverName, "Hub Server");
        EXPECT_EQ(d.serverSerial, "SER-42");
        EXPECT_EQ(d.uuid[0], 0xA0);
        EXPECT_EQ(d.uuid[15], 0xAF);
        EXPECT_EQ(d.version, (ServerVersion{3, 8, 1}));

        EXPECT_EQ(d.remoteAdmin, c.remoteAdmin);
        EXPECT_EQ(d.hostname, c.hostname ? "hub.example" : "earlier host");
        EXPECT_EQ(d.interfaceName, c.interfaceName ? "eth0" : "earlier if");
        EXPECT_EQ(d.zelvioAvailable && d.zelvioEnabled && d.zelvioId[15] == 16, c.zelvio);
        EXPECT_EQ(d.zelvioPin, c.zelvioLogin ? 123456u : 7u);
        EXPECT_EQ(d.zelvioAuthorized, c.zelvioLogin ? 5 : 0);
        EXPECT_EQ(d.supportsUAS, c.uas);
    }
}

TEST(ServerHello, OnlyTheValueOneAllowsRemoteAdministration) {
    ServerData d;
    hello::applyServerHello(*decodeServerHello(fullHello(188, 2)), d);
    EXPECT_FALSE(d.remoteAdmin);
}

TEST(ServerHello, AnEmptyNameKeepsTheNameTheConnectionHad) {
    ServerData d = previous();
    hello::applyServerHello(*decodeServerHello(fullHello(724, 1, "")), d);
    EXPECT_EQ(d.serverName, "earlier name");
    EXPECT_EQ(d.serverSerial, "SER-42");
}

TEST(ServerHello, AHelloShorterThanItsFixedPartIsNotRead) {
    EXPECT_FALSE(decodeServerHello(fullHello(186)));
}

TEST(ClientHello, CarriesTheClientVersionAndAHostNameWithoutDomain) {
    EXPECT_EQ(hello::clientVersion().major, 6);
    EXPECT_EQ(hello::clientVersion().minor, 0);
    EXPECT_EQ(hello::clientVersion().revision, 2);
    EXPECT_FALSE(hello::localHostName().Contains("."));
}

}  // namespace
