// Message layouts: golden bytes of the messages the client builds, and the
// bounded decoding of what servers send. Expected bytes are written out from
// the protocol's tables by offset, not from the layout constants.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ClientMessages.h"
#include "MessageLayouts.h"
#include "ServerMessages.h"
#include "WireBytes.h"
#include "WireFields.h"

namespace {

// Bytes placed at offsets of a zero-filled message.
struct Piece {
    // Counted from the start of the message, header included, so 33 is the first payload byte.
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

using wirebytes::le16;
using wirebytes::le32;

// Adds no terminating zero. Where a field is wider than its text, the zero filling of the message
// ends it.
std::vector<uint8_t> str(const std::string& s) { return {s.begin(), s.end()}; }

// Builds the expected message by hand: a 33 byte header with the type at 0 and the payload length
// as four little-endian bytes at 29, then the pieces. Whatever no piece covers stays zero, so a
// comparison also proves that the builder left those bytes clear.
std::vector<uint8_t> golden(uint8_t type, uint32_t payloadLength, std::vector<Piece> pieces) {
    std::vector<uint8_t> out(33 + payloadLength, 0);
    out[0] = type;
    auto len = le32(payloadLength);
    std::copy(len.begin(), len.end(), out.begin() + 29);
    for (const Piece& p : pieces) {
        EXPECT_LE(p.offset + p.bytes.size(), out.size());
        std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + p.offset);
    }
    return out;
}

// Copies header and payload, so the header fields are compared too.
std::vector<uint8_t> messageBytes(const Message& m) { return {m.data(), m.data() + m.size()}; }

// Given to the builders and expected back byte for byte, which shows that the eight bytes are
// passed on in their order.
const uint8_t kSetup[8] = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

// `built` comes from the client's builder and `expected` from golden(); the two share no layout
// constants, so a wrong constant shows up as a difference.
struct GoldenCase {
    const char* name;
    Message built;
    std::vector<uint8_t> expected;
};

// One entry for each message form. Arguments are chosen so that every multi-byte value shows its
// byte order and a swapped pair of arguments changes the bytes.
std::vector<GoldenCase> goldenCases() {
    std::vector<GoldenCase> c;
    // The host name is cut at its first dot, so only "desk" is sent. The version takes three of
    // the last four bytes, 161 to 163, and 164 stays zero: 33 + 132 = 165 is the end.
    c.push_back({"ClientHello", buildClientHello("Ann Smith (ann)", "desk.example.org", ClientVersion::parse("6.0.2")),
                 golden(0, 132, {{33, str("Ann Smith (ann)")}, {97, str("desk")}, {161, {6, 0, 2, 0}}})});
    c.push_back({"ClientTimeReply", buildClientTimeReply(0x65A0B1C2), golden(15, 4, {{33, le32(0x65A0B1C2)}})});
    c.push_back({"Ping", buildEmpty(MsgType::Ping), golden(10, 0, {})});
    // The device address travels in the header at 25, so the payload is empty.
    c.push_back({"UseDevice", buildEmpty(MsgType::UseDevice, 0x10002), golden(25, 0, {{25, le32(0x10002)}})});
    // The tag has 36 characters and its field 32, so the last four are dropped. A tag that fills
    // the field has no terminating zero: 1 level byte + 32 = 33.
    c.push_back({"SetDebugLevel with a full tag",
                 buildSetDebugLevel(1, "abcdefghijklmnopqrstuvwxyz0123456789"),
                 golden(46, 33, {{33, {1}}, {34, str("abcdefghijklmnopqrstuvwxyz012345")}})});
    // The builder takes the device first and the sequence number second, while in the header the
    // sequence number comes first, at 5, and the device at 25.
    c.push_back({"ClearHalt", buildClearHalt(7, 0x55, 0x81),
                 golden(26, 4, {{5, le32(0x55)}, {25, le32(7)}, {33, le32(0x81)}})});
    c.push_back({"Unlink", buildUnlink(7, 0x56, 2), golden(30, 4, {{5, le32(0x56)}, {25, le32(7)}, {33, le32(2)}})});
    {
        const uint8_t out[3] = {0xA1, 0xA2, 0xA3};
        // The data starts after 16 fixed payload bytes, at 49, so three bytes of data make 19. The
        // 3000 at offset 1 is not an argument; the builder sets it itself, as it does for
        // BulkIntTransfer but not for IsoTransfer.
        c.push_back({"CtrlTransfer", buildCtrlTransfer(9, 0x1234, 0x200, std::span<const uint8_t, 8>(kSetup), out),
                     golden(13, 19,
                            {{1, le32(3000)},
                             {5, le32(0x1234)},
                             {25, le32(9)},
                             {37, le32(0x200)},
                             {41, {kSetup, kSetup + 8}},
                             {49, {0xA1, 0xA2, 0xA3}}})});
        // A single byte at 37 puts the two four-byte values after it at the odd spots 38 and 42;
        // the layout has no padding. 13 fixed bytes and 3 of data make 16.
        c.push_back({"BulkIntTransfer", buildBulkIntTransfer(9, 0x99, 0x02, 1, 3, 3, out),
                     golden(18, 16,
                            {{1, le32(3000)},
                             {5, le32(0x99)},
                             {25, le32(9)},
                             {33, le32(2)},
                             {37, {1}},
                             {38, le32(3)},
                             {42, le32(3)},
                             {46, {0xA1, 0xA2, 0xA3}}})});
        // Two packets give two descriptors of 12 bytes each, hence 24 after the 17 fixed bytes.
        // They start at 50 and 62, and only the length at the front of each is filled in; the
        // other eight bytes stay zero. The count 2 stands before them at 46.
        const uint32_t packets[2] = {8, 4};
        const uint8_t kernel[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        c.push_back({"IsoTransfer",
                     buildIsoTransfer(9, 0x77, 0x83, 0, std::span<const uint8_t, 8>(kernel), packets, {}),
                     golden(36, 17 + 24,
                            {{5, le32(0x77)},
                             {25, le32(9)},
                             {33, le32(0x83)},
                             {38, {1, 2, 3, 4, 5, 6, 7, 8}},
                             {46, le32(2)},
                             {50, le32(8)},
                             {62, le32(4)}})});
        // The 64-bit value goes into the header at 17 with its lowest byte first. The payload is
        // only the 8 setup bytes and the data, without the fixed fields a CtrlTransfer has.
        c.push_back({"InternalCtrlTransfer",
                     buildInternalCtrlTransfer(3, 0x0102030405060708ull, std::span<const uint8_t, 8>(kSetup), out),
                     golden(59, 11,
                            {{17, {8, 7, 6, 5, 4, 3, 2, 1}}, {25, le32(3)}, {33, {kSetup, kSetup + 8}}, {41, {0xA1, 0xA2, 0xA3}}})});
    }
    // The payload is the text alone, with no terminating zero: three letters, three bytes. An
    // empty name therefore gives an empty payload.
    c.push_back({"RenameServer", buildRenameServer("Lab"), golden(40, 3, {{33, str("Lab")}})});
    c.push_back({"RenameServer to an empty name", buildRenameServer(""), golden(40, 0, {})});
    // The address goes into the payload at 37 here and the header's device field stays zero. The
    // two texts have fields of 64 and 128 bytes: 8 + 64 + 128 = 200.
    c.push_back({"SetDeviceNickname",
                 buildSetDeviceNickname(0x1234, 0xABCD, 0x20003, "Scanner", "SN-1"),
                 golden(42, 200,
                        {{33, le16(0x1234)}, {35, le16(0xABCD)}, {37, le32(0x20003)}, {41, str("Scanner")}, {105, str("SN-1")}})});
    // Unlike RenameServer this text carries its zero, so "go" takes three bytes.
    c.push_back({"CustomEvent", buildTextWithZero(MsgType::CustomEvent, "go"), golden(47, 3, {{33, str("go")}})});
    // The flag is sent as a four-byte number, not as one byte.
    c.push_back({"PortPower", buildPortPower(0x30001, true), golden(48, 4, {{25, le32(0x30001)}, {33, le32(1)}})});
    c.push_back({"IgnoreDevice by serial", buildIgnoreDevice(0x1234, 0x5678, true, "XYZ"),
                 golden(61, 133, {{33, le16(0x1234)}, {35, le16(0x5678)}, {37, {1}}, {38, str("XYZ")}})});
    // Without the serial flag the given "XYZ" must not be sent: its field stays zero, and the
    // payload keeps its full 133 bytes.
    c.push_back({"IgnoreDevice by ids", buildIgnoreDevice(0x1234, 0x5678, false, "XYZ"),
                 golden(61, 133, {{33, le16(0x1234)}, {35, le16(0x5678)}})});
    // Address and port are joined by a colon: 8 + 1 + 4 characters and a zero make 14.
    c.push_back({"AddReverseClient", buildReverseClient(MsgType::AddReverseClient, "10.0.0.5", 7573),
                 golden(62, 14, {{33, str("10.0.0.5:7573")}})});
    // The user name follows the 32 characters directly, without separator or closing zero: 32 + 3
    // = 35. With no user the payload is just the 32.
    c.push_back({"DevicePassword with user",
                 buildDevicePassword(5, "5f933566e6a228758725650790720349", "bob"),
                 golden(66, 35, {{25, le32(5)}, {33, str("5f933566e6a228758725650790720349bob")}})});
    c.push_back({"DevicePassword without user", buildDevicePassword(5, "5f933566e6a228758725650790720349", ""),
                 golden(66, 32, {{25, le32(5)}, {33, str("5f933566e6a228758725650790720349")}})});
    c.push_back({"ToggleZelvio", buildToggleZelvio(true), golden(75, 1, {{33, {1}}})});
    // A two-byte value, low byte first: 0x0203 becomes 3, 2.
    c.push_back({"SendToGadget", buildSendToGadget(0x40001, 0x0203), golden(91, 2, {{25, le32(0x40001)}, {33, {3, 2}}})});
    return c;
}

TEST(MessageLayout, GoldenBytesOfClientMessages) {
    // The returned vector lives until the loop ends, so the reference to each case stays valid.
    for (GoldenCase& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        // Stops the test on an empty message before its bytes are read.
        ASSERT_TRUE(c.built);
        EXPECT_TRUE(c.built.consistent());
        EXPECT_EQ(messageBytes(c.built), c.expected);
        const MsgTypeInfo* info = msgTypeInfo(c.built.type());
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->sentByClient());
        // Ties the builders to the catalogue: where it states an exact payload size, the built
        // message has to have that size.
        if (info->payload == PayloadRule::Exact) {
            EXPECT_EQ(c.built.payloadLength(), info->size);
        }
    }
}

TEST(MessageLayout, TextsAreCutAtACharacterBoundary) {
    // 31 two-byte characters plus one more would be 64 bytes; the field holds
    // at most 63, so the last character goes whole.
    wxString identity;
    for (int i = 0; i < 32; ++i) identity += wxString::FromUTF8("\xC3\xA9");  // é
    Message hello = buildClientHello(identity, "host", {});
    wire::Reader r(hello);
    EXPECT_EQ(r.text(layout::ClientHello::identity).length(), 31u);
    EXPECT_EQ(hello.data()[33 + 62], 0) << "62 bytes used, no half character";

    // 30 characters are 90 bytes. Here whole characters fill the 63 usable bytes exactly, so a
    // limit one byte lower would lose a character and show up.
    wxString nickname;
    for (int i = 0; i < 30; ++i) nickname += wxString::FromUTF8("\xE2\x82\xAC");  // €, 3 bytes
    Message m = buildSetDeviceNickname(1, 2, 3, nickname, "");
    wxString back = wire::Reader(m).text(layout::SetDeviceNickname::nickname);
    EXPECT_EQ(back.length(), 21u) << "63 bytes = 21 whole characters, read back intact";

    // The second character needs four bytes. After "a" a limit of 4 leaves three, so it is left
    // out whole and the result is shorter than the limit.
    EXPECT_EQ(wire::utf8Prefix(wxString::FromUTF8("a\xF0\x9F\x98\x80"), 4), "a");
    EXPECT_EQ(wire::utf8Prefix("abc", 10), "abc");
}

TEST(MessageLayout, ClientVersionParsing) {
    const ClientVersion v = ClientVersion::parse("6.0.2");
    EXPECT_EQ(v.major, 6);
    EXPECT_EQ(v.minor, 0);
    EXPECT_EQ(v.revision, 2);
    // A part that is no number reads as 0 and does not spoil the part before it.
    const ClientVersion partial = ClientVersion::parse("7.x");
    EXPECT_EQ(partial.major, 7);
    EXPECT_EQ(partial.minor, 0);
}

// A server message with a payload of L bytes, the bytes given at offsets.
Message serverMessage(MsgType type, uint32_t length, std::vector<Piece> pieces = {}) {
    Message m = makeMessage(type, length);
    for (const Piece& p : pieces) {
        // A piece that does not fit whole is left out, not cut. One full list of pieces can
        // therefore serve every payload length in the tests below.
        if (p.offset + p.bytes.size() <= m.size()) std::memcpy(m.data() + p.offset, p.bytes.data(), p.bytes.size());
    }
    return m;
}

// A hello with every optional field. The last piece is the byte at 756, so all of it fits from a
// payload of 757 - 33 = 724 bytes on.
std::vector<Piece> fullHello() {
    std::vector<uint8_t> uuid(16), zid(16);
    for (int i = 0; i < 16; ++i) {
        uuid[i] = uint8_t(0xA0 + i);
        zid[i] = uint8_t(0x10 + i);
    }
    return {{33, {8}},         {34, str("Lab server")}, {162, str("SER-42")}, {201, uuid},  {217, {4, 9, 1}},
            {220, {1}},        {221, str("lab-host")},  {477, str("eth0")},   {733, {1, 1}}, {735, zid},
            {751, le32(1234)}, {755, {2}},              {756, {1}}};
}

// A field counts as present only if its whole width lies inside the payload, whatever text is in
// it. The host name field runs from 221 to 476 and so needs 444 bytes; at 443 the letters of
// "lab-host" have all arrived, yet the field is absent.
TEST(MessageLayout, ServerHelloOptionalFieldsByLength) {
    struct Case {
        uint32_t length;
        // Whether each optional field is expected at this length, in the order in which the fields
        // lie in the message.
        bool admin, host, iface, zelvio, login, uas;
    };
    // Pairs of lengths on both sides of each limit. At 722 the pin is complete, but the byte after
    // it is missing, and the two are taken only together, from 723 on. 900 shows that extra bytes
    // after the last known field do no harm.
    const Case cases[] = {
        {187, false, false, false, false, false, false}, {188, true, false, false, false, false, false},
        {443, true, false, false, false, false, false},  {444, true, true, false, false, false, false},
        {699, true, true, false, false, false, false},   {700, true, true, true, false, false, false},
        {717, true, true, true, false, false, false},    {718, true, true, true, true, false, false},
        {722, true, true, true, true, false, false},     {723, true, true, true, true, true, false},
        {724, true, true, true, true, true, true},       {900, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto h = decodeServerHello(serverMessage(MsgType::ServerHello, c.length, fullHello()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->protocolVersion, 8);
        EXPECT_EQ(h->name, "Lab server");
        EXPECT_EQ(h->serial, "SER-42");
        EXPECT_EQ(h->uuid[0], 0xA0);
        EXPECT_EQ(h->uuid[15], 0xAF);
        EXPECT_EQ(h->version, (ServerVersion{4, 9, 1}));
        EXPECT_EQ(h->remoteAdmin.has_value(), c.admin);
        EXPECT_EQ(h->hostname.has_value(), c.host);
        EXPECT_EQ(h->interfaceName.has_value(), c.iface);
        EXPECT_EQ(h->zelvio.has_value(), c.zelvio);
        EXPECT_EQ(h->zelvioLogin.has_value(), c.login);
        EXPECT_EQ(h->supportsUAS.has_value(), c.uas);
        if (c.host) {
            EXPECT_EQ(*h->hostname, "lab-host");
        }
        if (c.iface) {
            EXPECT_EQ(*h->interfaceName, "eth0");
        }
        if (c.zelvio) {
            // The last byte, 0x10 + 15, shows that all 16 were copied.
            EXPECT_EQ(h->zelvio->id[15], 0x1F);
        }
        if (c.login) {
            EXPECT_EQ(h->zelvioLogin->pin, 1234u);
            EXPECT_EQ(h->zelvioLogin->authorized, 2) << "the byte itself, not 0 or 1";
        }
    }
    // 186 bytes cut off the last version byte at 219, and without the complete fixed part there is
    // no result at all.
    EXPECT_FALSE(decodeServerHello(serverMessage(MsgType::ServerHello, 186, fullHello())));

    auto two = decodeServerHello(serverMessage(MsgType::ServerHello, 188, {{33, {8}}, {220, {2}}}));
    ASSERT_TRUE(two);
    EXPECT_FALSE(*two->remoteAdmin) << "only the value 1 allows remote administration";
    // No name was placed in this message, so an empty name field is reported as not given.
    EXPECT_FALSE(two->nameGiven);
}

// A device record with every field set to a value of its own, so a decoder that reads from a
// neighbouring offset gets a wrong value instead of an equal one.
std::vector<Piece> fullDevice() {
    std::vector<uint8_t> bound(16, 0xB0), hub(16, 0xC0), cid(16, 0xD0), v6(16, 0xE0);
    return {{33, le16(0x1234)},      {35, le16(0x5678)},  {37, str("Maker")},   {101, str("Widget")},
            {165, le32(0x10005)},    {169, {0x07}},       {170, bound},         {186, {10, 0, 0, 9}},
            {190, str("bench")},     {254, {1, 2, 3, 4, 5}}, {259, str("client-a")}, {323, v6},
            {339, str("SERIAL9")},   {467, str("pc-9")},  {531, {1}},           {532, {4}},
            {533, le32(0x10001)},    {537, hub},          {553, {6}},           {554, cid},
            {570, {7}},              {571, {8}},          {572, str("2024-05-01 10:00")}};
}

// The same rule for the device record: 226 fixed bytes, then fields that appear one after the
// other as the payload grows. The client id occupies 259 to 322 and so needs 323 - 33 = 290 bytes;
// at 289 it is left out.
TEST(MessageLayout, DeviceInfoOptionalFieldsByLength) {
    struct Case {
        uint32_t length;
        bool clientId, ipv6, serial, host, hide, hub, boundTime;
    };
    const Case cases[] = {
        {226, false, false, false, false, false, false, false}, {289, false, false, false, false, false, false, false},
        {290, true, false, false, false, false, false, false},  {305, true, false, false, false, false, false, false},
        {306, true, true, false, false, false, false, false},   {434, true, true, true, false, false, false, false},
        {498, true, true, true, true, false, false, false},     {499, true, true, true, true, true, false, false},
        {538, true, true, true, true, true, false, false},      {539, true, true, true, true, true, true, false},
        {570, true, true, true, true, true, true, false},       {571, true, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto d = decodeDeviceInfo(serverMessage(MsgType::DeviceInfo, c.length, fullDevice()));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->idVendor, 0x1234);
        EXPECT_EQ(d->idProduct, 0x5678);
        EXPECT_EQ(d->vendor, "Maker");
        EXPECT_EQ(d->product, "Widget");
        EXPECT_EQ(d->address, 0x10005u);
        EXPECT_EQ(d->state, DeviceState::InUse) << "flags 0x07 keep bits 0 and 1";
        EXPECT_EQ(d->boundConnectionUUID[15], 0xB0);
        EXPECT_EQ(d->boundConnectionIp[3], 9);
        EXPECT_EQ(d->nickname, "bench");
        EXPECT_EQ(d->firstInterfaceProtocol, 5);
        // These fields are no optionals, so absence shows as the value sent not being there. The
        // comparison itself has to be true or false as the table says.
        EXPECT_EQ(d->clientId == "client-a", c.clientId);
        EXPECT_EQ(d->boundConnectionIp6[0] == 0xE0, c.ipv6);
        EXPECT_EQ(d->deviceSerial == "SERIAL9", c.serial);
        EXPECT_EQ(d->boundClientHostname == "pc-9", c.host);
        EXPECT_EQ(d->hideClientInfo, c.hide);
        // These values belong to one group that ends with the byte at 571, so 572 - 33 = 539 bytes
        // are needed for it.
        EXPECT_EQ(d->parentHubAddress == 0x10001u && d->numPorts == 8 && d->containerIDPrefix == 7, c.hub);
        // The text is 16 characters long but its field is 32 wide, from 572 to 603. At 570 the
        // letters are there and the field is still one byte short.
        EXPECT_EQ(d->boundTime == "2024-05-01 10:00", c.boundTime);
    }
    // One byte less than the fixed part refuses the whole record.
    EXPECT_FALSE(decodeDeviceInfo(serverMessage(MsgType::DeviceInfo, 225, fullDevice())));
}

// Two optional groups follow the fixed 165 bytes. The first ends with the id at 219 and needs 187
// bytes, the second ends at 224 and needs 192.
TEST(MessageLayout, ServerConfigChangedByLength) {
    std::vector<uint8_t> id(16, 0x44);
    std::vector<Piece> pieces = {{33, str("Renamed")}, {161, str("S-1")}, {202, {1, 1}}, {204, id}, {220, le32(99)}, {224, {1}}};
    // The limits and the lengths just below them. At 191 the pin has arrived, but not the byte
    // that belongs with it.
    for (uint32_t length : {165u, 186u, 187u, 191u, 192u}) {
        SCOPED_TRACE(length);
        auto c = decodeServerConfigChanged(serverMessage(MsgType::ServerConfigChanged, length, pieces));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->serverName, "Renamed");
        EXPECT_EQ(c->serverSerial, "S-1");
        // Checks both directions at once: the values are there from 187 on, and below that at
        // least one of them is not.
        EXPECT_EQ(c->zelvioAvailable && c->zelvioEnabled && c->zelvioId[0] == 0x44, length >= 187);
        EXPECT_EQ(c->zelvioPin == 99 && c->zelvioAuthorized == 1, length >= 192);
    }
    EXPECT_FALSE(decodeServerConfigChanged(serverMessage(MsgType::ServerConfigChanged, 164, pieces)));
}

TEST(MessageLayout, TextFieldsStayInsideTheirField) {
    // A name that fills its 128 bytes without a zero ends at the field, not in
    // the serial after it.
    std::vector<Piece> pieces = fullHello();
    // Added last, so it overwrites the shorter name from fullHello(). 34 + 128 = 162 is where the
    // serial starts, so no zero is left between the two.
    pieces.push_back({34, std::vector<uint8_t>(128, 'N')});
    auto h = decodeServerHello(serverMessage(MsgType::ServerHello, 187, pieces));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->name, wxString(128, 'N'));
    EXPECT_EQ(h->serial, "SER-42");

    // Bytes that are no UTF-8 are read whole, each shown marked, and the
    // field after stays its own.
    auto bad = decodeDeviceInfo(serverMessage(MsgType::DeviceInfo, 226, {{37, {0xFF, 0xFE, 'x'}}, {101, str("ok")}}));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->vendor, wxString(wxUniChar(0xFFFD)) + wxUniChar(0xFFFD) + "x");
    EXPECT_EQ(bad->product, "ok");
}

TEST(MessageLayout, TextsToTheEndOfTheMessageAreBounded) {
    // No terminating zero: the text ends with the message.
    EXPECT_EQ(decodeListText(serverMessage(MsgType::ListReverseClientsAck, 9, {{33, str("a:1,b:200")}})), "a:1,b:200");
    // An empty payload is an empty text, not a failure.
    EXPECT_EQ(decodeListText(serverMessage(MsgType::ListIgnoredDevicesAck, 0)), "");
    EXPECT_EQ(decodeServerNotice(serverMessage(MsgType::ServerNotice, 5, {{33, str("KEY_A")}})), "KEY_A");
    // 32 bytes stand before the text, which starts at 65. With 31 the message is refused, with
    // exactly 32 the text is present but empty.
    EXPECT_FALSE(decodeServerMessage(serverMessage(MsgType::ServerMessage, 31)));
    EXPECT_EQ(*decodeServerMessage(serverMessage(MsgType::ServerMessage, 32)), "");
    // str() stops at the zero in its literal and places three bytes; the zero that ends the text
    // is the fourth byte, which no piece sets.
    EXPECT_EQ(*decodeServerMessage(serverMessage(MsgType::ServerMessage, 36, {{65, str("Hi!\0")}})), "Hi!");
}

TEST(MessageLayout, CountsAndLengthsThatLieAreRefused) {
    // Results need their four bytes.
    EXPECT_FALSE(decodeResult(serverMessage(MsgType::UnbindAck, 3)));
    // The four bytes are read as a signed number: 0xFFFFFFFE is -2.
    EXPECT_EQ(*decodeResult(serverMessage(MsgType::UnbindAck, 4, {{33, le32(uint32_t(-2))}})), -2);
    EXPECT_FALSE(decodeDeviceBoundTime(serverMessage(MsgType::DeviceBoundTime, 7)));
    EXPECT_EQ(*decodeDeviceBoundTime(serverMessage(MsgType::DeviceBoundTime, 8, {{33, le32(5)}})), 5);

    // Gadget records: negative counts and counts beyond the payload.
    EXPECT_FALSE(decodeAvailableGadgets(serverMessage(MsgType::AvailableGadgets, 4, {{33, le32(uint32_t(-1))}})));
    // A record takes 130 bytes, so two need 260 after the count; 259 is one too few and nothing is
    // decoded, not even the first record.
    EXPECT_FALSE(decodeAvailableGadgets(serverMessage(MsgType::AvailableGadgets, 4 + 259, {{33, le32(2)}})));
    // This count times 130 does not fit into 32 bits, so the comparison with the payload must not
    // depend on a product of that width.
    EXPECT_FALSE(decodeAvailableGadgets(serverMessage(MsgType::AvailableGadgets, 4, {{33, le32(0x7FFFFFFF)}})));
    Message gadgets = serverMessage(MsgType::AvailableGadgets, 4 + 260, {{33, le32(2)}});
    auto g = decodeAvailableGadgets(gadgets);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->records.size(), 260u);

    // Transfer answers: the data never reaches past the message, and a count
    // that claims more than came is flagged.
    Message shortCtrlMsg = serverMessage(MsgType::CtrlTransferAck, 16 + 3, {{45, le32(4)}});
    // The data starts after 16 bytes and only three follow, though four are claimed. The three are
    // handed out and dataComplete tells the caller that one is missing; the message is not
    // refused.
    auto shortCtrl = decodeCtrlTransferAck(shortCtrlMsg);
    ASSERT_TRUE(shortCtrl);
    EXPECT_EQ(shortCtrl->data.size(), 3u);
    EXPECT_FALSE(shortCtrl->dataComplete);
    // A negative length gives no data even though eight bytes came. The answer itself is still
    // decoded.
    auto negative = decodeCtrlTransferAck(serverMessage(MsgType::CtrlTransferAck, 16 + 8, {{45, le32(uint32_t(-5))}}));
    ASSERT_TRUE(negative);
    EXPECT_TRUE(negative->data.empty());
    EXPECT_FALSE(decodeCtrlTransferAck(serverMessage(MsgType::CtrlTransferAck, 15)));
    // The opposite case: six bytes came and four are claimed, so the two 9s at the end do not
    // belong to the data.
    Message ctrlMsg = serverMessage(MsgType::CtrlTransferAck, 16 + 6, {{41, le32(0)}, {45, le32(4)}, {49, {1, 2, 3, 4, 9, 9}}});
    auto ctrl = decodeCtrlTransferAck(ctrlMsg);
    ASSERT_TRUE(ctrl);
    EXPECT_EQ(ctrl->data.size(), 4u) << "no more than the stated length";
    EXPECT_TRUE(ctrl->dataComplete);
    EXPECT_EQ(ctrl->data[3], 4);
    // The number at 33 serves as length when positive and as error status when negative. Here it
    // claims far more than the ten bytes that follow, which limit the data.
    Message shortBulkMsg = serverMessage(MsgType::BulkIntTransferAck, 4 + 10, {{33, le32(0x7FFFFFFF)}});
    auto shortBulk = decodeBulkIntTransferAck(shortBulkMsg);
    ASSERT_TRUE(shortBulk);
    EXPECT_EQ(shortBulk->data.size(), 10u);
    EXPECT_FALSE(shortBulk->dataComplete);
    auto bulk = decodeBulkIntTransferAck(serverMessage(MsgType::BulkIntTransferAck, 4, {{33, le32(uint32_t(-32))}}));
    ASSERT_TRUE(bulk);
    // An error has to reach the caller as a status and must not be taken for a length.
    EXPECT_EQ(bulk->status, -32);
    EXPECT_TRUE(bulk->data.empty());
    EXPECT_FALSE(decodeBulkIntTransferAck(serverMessage(MsgType::BulkIntTransferAck, 3)));

    // A bound BindAck must carry all the attach data; a refusal needs only its result.
    EXPECT_FALSE(decodeBindAck(serverMessage(MsgType::BindAck, 4 + 1 + 65552, {{33, le32(1)}})));
    // A result other than success comes without attach data, so four bytes are enough for it to be
    // decoded.
    auto refused = decodeBindAck(serverMessage(MsgType::BindAck, 4, {{33, le32(uint32_t(-3))}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result, -3);
    // Result at 33, speed at 37, descriptors from 38 and the name from 38 + 65553 = 65591. The six
    // bytes at the end are the name's; it stops at its first zero and so reads as "Disk".
    Message boundMsg = serverMessage(MsgType::BindAck, 4 + 1 + 65553 + 6,
                                     {{33, le32(1)}, {37, {2}}, {38, {18, 1}}, {65591, str("Disk\0\0")}});
    auto bound = decodeBindAck(boundMsg);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->speed, 2);
    EXPECT_EQ(bound->descriptors.size(), 65553u);
    EXPECT_EQ(bound->descriptors[0], 18);
    EXPECT_EQ(bound->deviceName, "Disk");

    // Iso descriptors only where they lie inside.
    Message iso = serverMessage(MsgType::IsoTransferAck, 12 + 12, {{45, le32(8)}, {49, le32(6)}, {53, le32(uint32_t(-18))}});
    // Descriptors start at 45 and take 12 bytes each, so a payload of 24 holds exactly one.
    auto d0 = isoAckDescriptor(iso, 0);
    ASSERT_TRUE(d0);
    EXPECT_EQ(d0->length, 8u);
    EXPECT_EQ(d0->actualLength, 6u);
    EXPECT_EQ(d0->status, -18);
    // Index 1 would start at 57, which is already the end of the message.
    EXPECT_FALSE(isoAckDescriptor(iso, 1));
    // Guards against wrapping: in 32 bits 0xFFFFFFFF * 12 is -12, and 45 - 12 = 33 would lie
    // inside the message again.
    EXPECT_FALSE(isoAckDescriptor(iso, 0xFFFFFFFF));
}

TEST(MessageLayout, RefusalsNameTheTypeAndItsFixedPart) {
    // The text names the type, the length that came and the length needed, and the test fixes its
    // exact wording.
    EXPECT_EQ(describeRefusal(serverMessage(MsgType::DeviceInfo, 100)),
              "DeviceInfo with a payload of 100 bytes is shorter than its 226 byte fixed part");
    // An empty text means that the length is no reason to refuse the message. That holds for a
    // record of exactly its fixed size, for a Pong without payload and for 200, which is no type
    // in the catalogue.
    EXPECT_EQ(describeRefusal(serverMessage(MsgType::DeviceInfo, 226)), "");
    EXPECT_EQ(describeRefusal(serverMessage(MsgType::Pong, 0)), "");
    EXPECT_EQ(describeRefusal(Message::create(200, 0)), "");
}

// Every decoder over every short length of random bytes: nothing may read
// outside the block (the sanitizer build turns any over-read into a failure).
TEST(MessageLayout, DecodersStayInsideTruncatedAndHostileMessages) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const MsgTypeInfo& t : allMsgTypes()) {
        if (!t.sentByServer()) continue;
        // Each length up to 260, which passes the fixed parts of 165, 187 and 226 byte by byte,
        // then steps of 37 up to 778, beyond the last optional field of the hello.
        for (uint32_t length = 0; length < 800; length += (length < 260 ? 1 : 37)) {
            Message m = Message::create(t.value, length);
            // Only the payload is random. The header keeps its true type and length, while counts
            // and lengths inside the payload can claim anything.
            for (uint32_t i = 0; i < length; ++i) m.payload()[i] = static_cast<uint8_t>(rng());
            (void)decodeServerHello(m);
            (void)decodeDeviceInfo(m);
            (void)decodeServerConfigChanged(m);
            (void)decodeResult(m);
            (void)decodeDeviceBoundTime(m);
            (void)decodeBindAck(m);
            (void)decodeServerNotice(m);
            (void)decodeServerMessage(m);
            (void)decodeListText(m);
            (void)decodeAvailableGadgets(m);
            (void)decodeCtrlTransferAck(m);
            (void)decodeBulkIntTransferAck(m);
            (void)decodeIsoAck(m);
            // The longest payload here, 778 bytes, holds 63 whole descriptors after its first 12
            // bytes, so the indices from 63 on lie outside at every length.
            for (uint32_t i = 0; i < 70; ++i) (void)isoAckDescriptor(m, i);
            (void)describeRefusal(m);
        }
    }
}

}  // namespace
