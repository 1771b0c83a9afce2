// What a connection takes over from a server's hello, by the hello's length.

#include <gtest/gtest.h>

#include "EnvironmentLocale.h"
#include "Hello.h"
#include "MessageLayouts.h"
#include "WireFields.h"

namespace {

namespace L = layout::ServerHello;

// A hello of payload length `length` with every field set, as far as it
// reaches.
Message fullHello(uint32_t length, const char* name = "Hub Server") {
    Message m = makeMessage(MsgType::ServerHello, length);
    wire::Writer w(m);
    w.put<uint8_t>(L::protocol.offset, 8);
    w.text(L::name, name);
    w.text(L::serial, "SER-42");
    for (uint8_t i = 0; i < 16; ++i) w.put<uint8_t>(L::uuid.offset + i, uint8_t(0xA0 + i));
    w.put<uint8_t>(L::major.offset, 3);
    w.put<uint8_t>(L::minor.offset, 8);
    w.put<uint8_t>(L::revision.offset, 1);
    w.put<uint8_t>(L::remoteAdmin.offset, 1);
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

// Which lengths carry which fields is the decoder's business (see the layout
// tests); here: what the connection keeps when a field is absent.
TEST(ServerHello, AShortHelloLeavesTheOptionalFieldsAsTheyWere) {
    ServerData d = previous();
    hello::applyServerHello(*decodeServerHello(fullHello(L::kMinPayloadLength)), d);
    EXPECT_EQ(d.protocolVersion, 8);
    EXPECT_EQ(d.serverName, "Hub Server");
    EXPECT_EQ(d.serverSerial, "SER-42");
    EXPECT_EQ(d.uuid[0], 0xA0);
    EXPECT_EQ(d.uuid[15], 0xAF);
    EXPECT_EQ(d.version, (ServerVersion{3, 8, 1}));
    EXPECT_FALSE(d.remoteAdmin);
    EXPECT_EQ(d.hostname, "earlier host");
    EXPECT_EQ(d.interfaceName, "earlier if");
    EXPECT_FALSE(d.zelvioAvailable);
    EXPECT_EQ(d.zelvioPin, 7u);
    EXPECT_FALSE(d.supportsUAS);
}

TEST(ServerHello, AFullHelloReplacesEveryField) {
    ServerData d = previous();
    hello::applyServerHello(*decodeServerHello(fullHello(L::kFullPayloadLength)), d);
    EXPECT_TRUE(d.remoteAdmin);
    EXPECT_EQ(d.hostname, "hub.example");
    EXPECT_EQ(d.interfaceName, "eth0");
    EXPECT_TRUE(d.zelvioAvailable);
    EXPECT_TRUE(d.zelvioEnabled);
    EXPECT_EQ(d.zelvioId[0], 1);
    EXPECT_EQ(d.zelvioId[15], 16);
    EXPECT_EQ(d.zelvioPin, 123456u);
    EXPECT_EQ(d.zelvioAuthorized, 5);
    EXPECT_TRUE(d.supportsUAS);
}

TEST(ServerHello, AnEmptyNameKeepsTheNameTheConnectionHad) {
    ServerData d = previous();
    hello::applyServerHello(*decodeServerHello(fullHello(L::kFullPayloadLength, "")), d);
    EXPECT_EQ(d.serverName, "earlier name");
    EXPECT_EQ(d.serverSerial, "SER-42");
}

// A name, serial, host name and interface name with bytes that are no
// UTF-8 (a server's own encoding): each read whole, every byte no reading
// takes shown as U+FFFD and kept (nameFromLocale), never an empty name.
TEST(ServerHello, TextsThatAreNoUtf8AreTakenWholeWithTheBytesTheirMarksStandFor) {
    environmentlocale::Scope locale("C.UTF-8");
    Message m = fullHello(L::kFullPayloadLength);
    wire::Writer w(m);
    w.encodedText(L::name, "Bad\xFFServer f\xFCnf", L::name.width - 1);
    w.encodedText(L::serial, "BAD\xFF-0001", L::serial.width - 1);
    w.encodedText(L::hostname, "host\xFE", L::hostname.width - 1);
    w.encodedText(L::interfaceName, "eth\xA0", L::interfaceName.width - 1);
    ServerData d = previous();
    hello::applyServerHello(*decodeServerHello(m), d);
    const auto marked = [](const char* before, wxUint32 selector, const char* after) {
        return wxString(before) + wxUniChar(0xFFFD) + wxUniChar(selector) + after;
    };
    EXPECT_EQ(d.serverName, marked("Bad", 0xE01EF, "Server f") + wxUniChar(0xFFFD) + wxUniChar(0xE01EC) + "nf");
    EXPECT_EQ(d.serverSerial, marked("BAD", 0xE01EF, "-0001"));
    EXPECT_EQ(d.hostname, marked("host", 0xE01EE, ""));
    EXPECT_EQ(d.interfaceName, marked("eth", 0xE0190, ""));
}

TEST(ClientHello, CarriesTheClientVersionAndAHostNameWithoutDomain) {
    EXPECT_EQ(hello::clientVersion().major, 6);
    EXPECT_EQ(hello::clientVersion().minor, 0);
    EXPECT_EQ(hello::clientVersion().revision, 2);
    EXPECT_FALSE(hello::localHostName().Contains("."));
}

}  // namespace
