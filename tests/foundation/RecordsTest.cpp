/*
 * Checks how device and connection records are read from and written to XML elements, and that
 * they survive copying and the event bus intact. The samples supply telling values, writeRecord
 * turns a record into text, readBack and readRecord turn text into a record, and the std::tie
 * helpers compare results field by field. Malformed input has fixed outcomes: a byte array that
 * does not decode stays zero and the rest of the record stands, while text that is not one element
 * is refused. Where an expected local time matters the zone is pinned, and log checks start their
 * capture before reading.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>

#include "BusHarness.h"
#include "PinnedTimeZone.h"
#include "Payloads.h"
#include "XmlFields.h"

namespace {

// POSIX form: UTC+1, and UTC+2 from the last Sunday in March to the last Sunday in October at
// 03:00. The sign is reversed there, so CET-1 is one hour ahead of UTC.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sixteen different bytes, so a swapped or shifted byte shows in a comparison: 0xF0 gives 0xF0 to
// 0xFF.
std::array<uint8_t, 16> bytes16(uint8_t first) {
    std::array<uint8_t, 16> a{};
    for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(first + i);
    return a;
}

// A device with its fields set away from their defaults. A new field needs such a value here, or
// the round trip cannot notice that it was lost.
DeviceEvent sampleDevice() {
    DeviceEvent d;
    // Holds the characters XML has to escape, beside one that takes several UTF-8 bytes.
    d.vendor = wxString::FromUTF8("Acme \xE2\x84\xA2 \"quoted\" <&>");
    d.product = "Widget";
    d.idVendor = 0x0781;
    d.idProduct = 0xFFFF;
    d.address = 0xFFFFFFF0u;
    d.connectionId = 42;
    d.state = DeviceState::InUse;
    d.serverSerial = "SRV-1";
    d.serverName = "Server";
    d.serverInterfaceName = "eth0";
    d.deviceSerial = "DEV-9";
    d.connectionUUID = bytes16(1);
    // Equal to connectionUUID, which makes the device held by this client; StateBitsAndHolder
    // relies on it.
    d.boundConnectionUUID = bytes16(1);
    d.boundConnectionIp = {192, 168, 0, 7};
    d.boundConnectionIp6 = bytes16(0xF0);
    d.boundClientHostname = "client";
    d.nickname = wxString::FromUTF8("\xE4\xB8\xAD nick");
    d.clientId = "alice (alice)";
    d.numConfigurations = 1;
    d.numInterfacesInFirstConfiguration = 2;
    d.firstInterfaceClass = 3;
    d.firstInterfaceSubClass = 4;
    d.firstInterfaceProtocol = 5;
    d.hideClientInfo = true;
    d.badSerial = true;
    d.parentHubPort = 6;
    d.parentHubAddress = 0x7FFFFFFF;
    d.parentHubContainerID = bytes16(0x40);
    d.parentHubContainerIDPrefix = 7;
    d.containerID = bytes16(0x80);
    d.containerIDPrefix = 8;
    d.numPorts = 9;
    d.boundTime = "2024-05-01 10:00:00";
    return d;
}

// A tuple of references, not copies: d must outlive it, and a temporary does so only until the end
// of the full expression. A field missing from the list is not compared, so new ones must be added
// here.
auto deviceFields(const DeviceEvent& d) {
    return std::tie(d.vendor, d.product, d.idVendor, d.idProduct, d.address, d.connectionId, d.state,
                    d.serverSerial, d.serverName, d.serverInterfaceName, d.deviceSerial, d.connectionUUID,
                    d.boundConnectionUUID, d.boundConnectionIp, d.boundConnectionIp6, d.boundClientHostname,
                    d.nickname, d.clientId, d.numConfigurations, d.numInterfacesInFirstConfiguration,
                    d.firstInterfaceClass, d.firstInterfaceSubClass, d.firstInterfaceProtocol, d.hideClientInfo,
                    d.badSerial, d.parentHubPort, d.parentHubAddress, d.parentHubContainerID,
                    d.parentHubContainerIDPrefix, d.containerID, d.containerIDPrefix, d.numPorts, d.boundTime);
}

ConnectionEvent sampleConnection() {
    ConnectionEvent c;
    c.serverName = wxString::FromUTF8("Caf\xC3\xA9 server");
    c.interfaceName = "wlan0";
    c.hostname = "box";
    c.host = "[fe80::1]";
    c.serverSerial = "SRV-2";
    c.serverMajor = 6;
    c.serverMinor = 0;
    c.serverRevision = 2;
    c.remoteAdmin = true;
    c.port = 0x80000000u;
    c.error = true;
    c.secure = true;
    c.connectionId = 65535;
    c.state = ConnectionState::Created;
    // 11:45:10 UTC on 1 May 2024, which is 13:45:10 in Berlin.
    c.connectedTime = 1714563910;
    c.uuid = bytes16(0x10);
    c.transportId = bytes16(0x20);
    c.zelvioAvailable = true;
    c.zelvioEnabled = true;
    c.zelvioId = bytes16(0x30);
    c.zelvioPin = {0, 1, 2, 0xFF};
    c.zelvioAuthorized = 1;
    return c;
}

// As with deviceFields, the references hold only while c lives, and a field that is not listed
// goes unchecked.
auto connectionFields(const ConnectionEvent& c) {
    return std::tie(c.serverName, c.interfaceName, c.hostname, c.host, c.serverSerial, c.serverMajor, c.serverMinor,
                    c.serverRevision, c.remoteAdmin, c.port, c.error, c.secure, c.connectionId, c.state,
                    c.connectedTime, c.uuid, c.transportId, c.zelvioAvailable, c.zelvioEnabled, c.zelvioId,
                    c.zelvioPin, c.zelvioAuthorized);
}

// Builds a record from raw element text (bytes as they would arrive).
template <class Record>
Record readRecord(const std::string& xml) {
    tinyxml2::XMLDocument doc;
    // Parsed by length, so raw bytes go in as they are. A parse failure is reported, and with no
    // element the caller gets a default record.
    EXPECT_EQ(doc.Parse(xml.data(), xml.size()), tinyxml2::XML_SUCCESS) << xml;
    const tinyxml2::XMLElement* e = doc.FirstChildElement();
    return e ? Record(*e) : Record();
}

// The record's element as toXML makes it, printed on its own.
template <class Record>
std::string writeRecord(const Record& r, const char* name) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* e = r.toXML(doc);
    EXPECT_STREQ(e->Name(), name);
    // toXML only creates the element; Print shows nothing of it until it is linked into the
    // document.
    doc.InsertEndChild(e);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

// The record fromXML reads back from that text.
template <class Record>
Record readBack(const std::string& xml) {
    Record r;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a refusal is reported and
    // the caller still gets r.
    EXPECT_TRUE(Record::fromXML(wxString::FromUTF8(xml.c_str()), &r)) << xml;
    return r;
}

TEST(RecordsTest, DefaultsAreZeroAndUnsetTime) {
    const DeviceEvent d;
    EXPECT_TRUE(d.vendor.empty());
    EXPECT_EQ(d.state, DeviceState::Gone);
    EXPECT_EQ(d.containerID, (std::array<uint8_t, 16>{}));
    const ConnectionEvent c;
    // Unset is -1 and not 0, because 0 is a real instant, the start of 1970 in UTC.
    EXPECT_EQ(c.connectedTime, -1);
    EXPECT_EQ(c.state, ConnectionState::None);
}

TEST(RecordsTest, DeviceRoundTripsFieldForField) {
    // Captures from before the writing, so a decoding complaint while reading back is seen.
    testbus::LogCapture log;
    const DeviceEvent sample = sampleDevice();
    const std::string xml = writeRecord(sample, DeviceEvent::kElementName);
    const DeviceEvent back = readBack<DeviceEvent>(xml);
    EXPECT_TRUE(deviceFields(back) == deviceFields(sample)) << xml;
    EXPECT_TRUE(log.lines.empty());
    // The address bytes C0 A8 00 07 in base64, in the order they are written in 192.168.0.7.
    EXPECT_NE(xml.find("boundConnectionIp=\"wKgABw==\""), std::string::npos) << xml;
}

TEST(RecordsTest, ConnectionRoundTripsFieldForField) {
    // connectedTime is written as local time, so the expected text holds only in a fixed zone.
    PinnedTimeZone tz(kBerlin);
    const ConnectionEvent sample = sampleConnection();
    const std::string xml = writeRecord(sample, ConnectionEvent::kElementName);
    // State and port are written as signed numbers: Created is -2, and 0x80000000 appears as
    // -2147483648 but reads back to the same 32 bits.
    EXPECT_NE(xml.find("state=\"-2\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("port=\"-2147483648\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("connectedTime=\"2024-05-01T13:45:10\""), std::string::npos) << xml;
    const ConnectionEvent back = readBack<ConnectionEvent>(xml);
    EXPECT_TRUE(connectionFields(back) == connectionFields(sample)) << xml;
}

TEST(RecordsTest, ConnectionAttributesInReportOrder) {
    const std::string xml = writeRecord(sampleConnection(), ConnectionEvent::kElementName);
    const char* const order[] = {"connectionId", "secure", "serverMajor", "serverMinor", "serverRevision",
                                 "remoteAdmin", "serverName", "interfaceName", "hostname", "serverSerial", "state",
                                 "connectedTime", "host", "port", "error", "uuid", "transportId", "zelvioEnabled",
                                 "zelvioAvailable", "zelvioId", "zelvioPin", "zelvioAuthorized"};
    size_t at = 0;
    for (const char* name : order) {
        // The space before and the equals sign and quote after make the whole name match, so host
        // is not found inside hostname. Searching on from the last hit means an attribute written
        // too early is not found.
        const size_t next = xml.find(std::string(" ") + name + "=\"", at);
        ASSERT_NE(next, std::string::npos) << name << " out of order in " << xml;
        at = next;
    }
}

// A signed byte: written sign-extended with "%u", read back to the same byte.
TEST(RecordsTest, ZelvioAuthorizedSignExtendsAndReadsBack) {
    // -128 is the byte 0x80, extended to 0xFFFFFF80 = 4294967168; reading keeps the low byte, 0x80
    // again.
    const std::pair<int8_t, const char*> rows[] = {{0, "0"}, {1, "1"}, {127, "127"}, {-1, "4294967295"},
                                                   {-128, "4294967168"}};
    for (auto [value, text] : rows) {
        ConnectionEvent c;
        c.zelvioAuthorized = static_cast<uint8_t>(value);
        const std::string xml = writeRecord(c, ConnectionEvent::kElementName);
        EXPECT_NE(xml.find(std::string("zelvioAuthorized=\"") + text + "\""), std::string::npos) << xml;
        EXPECT_EQ(static_cast<int8_t>(readBack<ConnectionEvent>(xml).zelvioAuthorized), value);
    }
}

// The time is local in the text but the same instant after reading, in
// summer and winter time; 0 is a date, an unset time stays unset.
TEST(RecordsTest, ConnectedTimeReadsBackTheSameInstantInAnyZone) {
    // UTC-5 in winter and UTC-4 in summer: the first instant falls in July, the second in
    // December.
    PinnedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
    for (const int64_t t : {int64_t(1720000000), int64_t(1735000000), int64_t(0), int64_t(-1)}) {
        ConnectionEvent c;
        c.connectedTime = t;
        const std::string xml = writeRecord(c, ConnectionEvent::kElementName);
        EXPECT_EQ(readBack<ConnectionEvent>(xml).connectedTime, t) << xml;
    }
    ConnectionEvent c;
    c.connectedTime = 0;
    // The start of 1970 in UTC is still 1969 in this zone, yet it must be written as a date and
    // not taken for unset.
    EXPECT_NE(writeRecord(c, ConnectionEvent::kElementName).find("connectedTime=\"1969-12-31T19:00:00\""),
              std::string::npos);
}

TEST(RecordsTest, FromXMLRefusesWhatIsNotOneElement) {
    DeviceEvent d;
    // A marker that must survive the refusals, showing that they do not reset the caller's record.
    d.idVendor = 7;
    EXPECT_FALSE(DeviceEvent::fromXML("<device", &d));
    EXPECT_FALSE(DeviceEvent::fromXML("", &d));
    // Two top-level elements are refused too, rather than the first being read.
    EXPECT_FALSE(DeviceEvent::fromXML("<device/><device/>", &d));
    EXPECT_EQ(d.idVendor, 7);
    ConnectionEvent c;
    EXPECT_FALSE(ConnectionEvent::fromXML("not xml", &c));
}

TEST(RecordsTest, DeviceNumberAndFlagRules) {
    struct Row {
        const char* attrs;
        uint16_t idVendor;
        uint32_t address;
        uint32_t parentHubAddress;
        bool hideClientInfo;
    };
    // Numbers are cut to the field's width: 65537 is 0x10001 and gives 1, 4294967296 is 2^32 and
    // gives 0. -1 gives the largest value, letters after the digits and spaces around them are
    // ignored, and a number far beyond 64 bits gives 0. A flag is set by true in lower case, not
    // by True.
    const Row rows[] = {
        {"idVendor=\"65537\"", 1, 0, 0, false},
        {"idVendor=\"12abc\"", 12, 0, 0, false},
        {"idVendor=\"-1\"", 65535, 0, 0, false},
        {"hideClientInfo=\"True\"", 0, 0, 0, false},
        {"hideClientInfo=\"true\"", 0, 0, 0, true},
        {"address=\"4294967296\" parentHubAddress=\"-1\"", 0, 0, 0xFFFFFFFFu, false},
        {"address=\"99999999999999999999999\"", 0, 0, 0, false},
        {"address=\" 17 \" parentHubAddress=\"3000000000\"", 0, 17, 3000000000u, false},
    };
    for (const Row& row : rows) {
        const DeviceEvent d = readRecord<DeviceEvent>(std::string("<device ") + row.attrs + "/>");
        EXPECT_EQ(d.idVendor, row.idVendor) << row.attrs;
        EXPECT_EQ(d.address, row.address) << row.attrs;
        EXPECT_EQ(d.parentHubAddress, row.parentHubAddress) << row.attrs;
        EXPECT_EQ(d.hideClientInfo, row.hideClientInfo) << row.attrs;
    }
}

TEST(RecordsTest, InvalidUtf8TextReadsAsEmpty) {
    // FF and FE never occur in UTF-8. The whole value is dropped, ab included, while product
    // beside it is still read.
    const DeviceEvent d = readRecord<DeviceEvent>("<device vendor=\"ab\xFF\xFE\" product=\"ok\"/>");
    EXPECT_TRUE(d.vendor.empty());
    EXPECT_EQ(d.product, "ok");
}

TEST(RecordsTest, MissingByteArrayIsZeroAndSilent) {
    testbus::LogCapture log;
    // An absent array is normal input, unlike one that is present but does not decode.
    const DeviceEvent d = readRecord<DeviceEvent>("<device idVendor=\"5\"/>");
    EXPECT_EQ(d.boundConnectionIp, (std::array<uint8_t, 4>{}));
    EXPECT_TRUE(log.lines.empty());
}

TEST(RecordsTest, BadBase64IsLoggedAndTheRestOfTheRecordStands) {
    struct Row {
        std::string value;
        bool bad;
    };
    // AQID is the bytes 1, 2, 3. A value may be shorter than the field but not longer. The last
    // row is well-formed base64 for 786432 bytes, so its size alone must get it refused.
    const Row rows[] = {
        {"AQIDBAUGBwgJCgsMDQ4PEA==", false},      // 16 bytes
        {"AQID", false},                          // 3 bytes, rest zero
        {"not base64!", true},                    // alphabet
        {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY", true},  // 24 bytes for 16
        {"AQIDBAUGBwgJCgsMDQ4PEBE=", true},       // 17 bytes
        {"AQI", true},                            // length
        {"AQ=D", true},                           // padding inside
        {"A===", true},                           // too much padding
        {" AQID", true},                          // white space
        {"AQID\n", true},
        {std::string(1 << 20, 'A'), true},        // hostile size
    };
    for (const Row& row : rows) {
        testbus::LogCapture log;
        // The array stands between two other attributes, which must be read whatever it holds.
        const std::string xml = "<device idVendor=\"7\" boundConnectionUUID=\"" + row.value + "\" nickname=\"n\"/>";
        const DeviceEvent d = readRecord<DeviceEvent>(xml);
        EXPECT_EQ(d.idVendor, 7);
        EXPECT_EQ(d.nickname, "n");
        if (row.bad) {
            // No part of a refused value is kept: 17 bytes do not leave the first 16 behind.
            EXPECT_EQ(d.boundConnectionUUID, (std::array<uint8_t, 16>{})) << row.value.substr(0, 40);
            ASSERT_EQ(log.lines.size(), 1u) << row.value.substr(0, 40);
            // The message must quote up to the first 200 characters, and the limit of 400 below
            // keeps a megabyte of input out of the log.
            const std::string shown = row.value.substr(0, 200);
            EXPECT_TRUE(log.contains("Failed to base64 decode boundConnectionUUID, (" + shown))
                << log.lines[0].substr(0, 300);
            EXPECT_LT(log.lines[0].size(), 400u);
        } else {
            EXPECT_TRUE(log.lines.empty());
            EXPECT_EQ(d.boundConnectionUUID[0], 1);
            EXPECT_EQ(d.boundConnectionUUID[2], 3);
        }
    }
}

TEST(RecordsTest, EachByteArrayHasItsOwnMessage) {
    struct Row {
        const char* element;
        const char* attr;
    };
    const Row rows[] = {
        {"device", "connectionUUID"}, {"device", "boundConnectionIp"}, {"device", "boundConnectionIp6"},
        {"device", "parentHubContainerID"}, {"device", "containerID"}, {"connection", "uuid"},
        {"connection", "transportId"}, {"connection", "zelvioId"}, {"connection", "zelvioPin"},
    };
    for (const Row& row : rows) {
        testbus::LogCapture log;
        // @ is outside the base64 alphabet, so decoding fails for a field of whatever length.
        const std::string xml = std::string("<") + row.element + " " + row.attr + "=\"@\"/>";
        if (std::string(row.element) == "device") readRecord<DeviceEvent>(xml);
        else readRecord<ConnectionEvent>(xml);
        EXPECT_TRUE(log.contains(std::string("Failed to base64 decode ") + row.attr + " (@)")) << row.attr;
    }
    // A four-byte field takes four bytes, not five.
    testbus::LogCapture log;
    // AQIDBAU= is the bytes 1 to 5: the field stays zero instead of taking the first four.
    const ConnectionEvent c = readRecord<ConnectionEvent>("<connection zelvioPin=\"AQIDBAU=\"/>");
    EXPECT_EQ(c.zelvioPin, (std::array<uint8_t, 4>{}));
    EXPECT_TRUE(log.contains("Failed to base64 decode zelvioPin (AQIDBAU=)"));
}

TEST(RecordsTest, ConnectedTimeIsLocalTime) {
    PinnedTimeZone tz(kBerlin);
    // The text is read as Berlin time: 13:45:10 less two hours is 11:45:10 UTC, and a trailing Z
    // does not change that. Times before 1970 in UTC give -1, the same as no time: 00:59:59 on 1
    // January 1970 is one second too early.
    const std::pair<const char*, int64_t> rows[] = {
        {"2024-05-01T13:45:10", 1714563910},       // summer time, UTC+2
        {"2024-01-15T10:00:00", 1705309200},       // winter time, UTC+1
        {"2024-05-01T13:45:10.123Z", 1714563910},  // text after a match is ignored
        {"", -1},
        {"yesterday", -1},
        {"2024-05-01 13:45:10", -1},
        {"1969-12-31T23:00:00", -1},
        {"1970-01-01T00:59:59", -1},  // still before the epoch in UTC
        {"1970-01-01T01:00:00", 0},
    };
    for (auto [text, want] : rows) {
        const ConnectionEvent c =
            readRecord<ConnectionEvent>(std::string("<connection connectedTime=\"") + text + "\"/>");
        EXPECT_EQ(c.connectedTime, want) << text;
    }
    EXPECT_EQ(readRecord<ConnectionEvent>("<connection/>").connectedTime, -1);
    // Unset is written as empty text, which the rows above read back as -1.
    EXPECT_EQ(xmlfields::formatLocalTime(-1), "");
}

TEST(RecordsTest, StateBitsAndHolder) {
    // The server's state-flags byte: only its two low bits are the device's.
    const struct {
        uint8_t flags;
        DeviceState state;
        bool present, inUse, free;
    } cases[] = {
        {0x00, DeviceState::Gone, false, false, false},
        {0x01, DeviceState::Free, true, false, true},
        {0x02, DeviceState::InUseNotPresent, false, true, false},
        {0x03, DeviceState::InUse, true, true, false},
        {0x05, DeviceState::Free, true, false, true},
        {0xFC, DeviceState::Gone, false, false, false},
        {0xFF, DeviceState::InUse, true, true, false},
    };
    DeviceEvent d = sampleDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        d.state = deviceStateFromFlags(c.flags);
        EXPECT_EQ(toValue(d.state), toValue(c.state));
        EXPECT_EQ(d.isPresent(), c.present);
        EXPECT_EQ(d.isInUse(), c.inUse);
        EXPECT_EQ(isFree(d.state), c.free);
        EXPECT_EQ(isGone(d.state), c.state == DeviceState::Gone);
    }
    d.state = DeviceState::InUse;
    EXPECT_TRUE(d.isHeldByThisClient());
    // One bit in the last byte makes it another connection, so the comparison has to reach the end
    // of the array.
    d.boundConnectionUUID[15] ^= 1;
    EXPECT_FALSE(d.isHeldByThisClient());
}

TEST(RecordsTest, CopiesOutliveTheirSource) {
    auto device = std::make_unique<DeviceEvent>(sampleDevice());
    auto connection = std::make_unique<ConnectionEvent>(sampleConnection());
    DeviceEvent deviceCopy(*device);
    ConnectionEvent connectionCopy;
    // Covers assignment, where deviceCopy covers the copy constructor.
    connectionCopy = *connection;
    // Changed before it is destroyed, so a copy that shared the string's contents would show it.
    device->vendor += "changed";
    device.reset();
    connection.reset();
    EXPECT_TRUE(deviceFields(deviceCopy) == deviceFields(sampleDevice()));
    EXPECT_TRUE(connectionFields(connectionCopy) == connectionFields(sampleConnection()));
}

TEST(RecordsTest, RecordsCrossTheBusIntact) {
    bus::Bindings bindings;
    struct Receiver {
        std::optional<DeviceEvent> device;
        std::optional<ConnectionEvent> connection;
        void onDevice(wxThreadEvent& e) { device = bus::payloadIf<DeviceEvent>(e); }
        void onConnection(wxThreadEvent& e) { connection = bus::payloadIf<ConnectionEvent>(e); }
    } receiver;
    bindings.bind(EventId::DeviceChanged, &Receiver::onDevice, &receiver);
    bindings.bind(EventId::ConnectionChanged, &Receiver::onConnection, &receiver);
    {
        // Both are gone before the test pumps the events, so the payloads have to be copies of
        // their own.
        DeviceEvent d = sampleDevice();
        ConnectionEvent c = sampleConnection();
        ASSERT_TRUE(bus::post<EventId::DeviceChanged>(d));
        ASSERT_TRUE(bus::post<EventId::ConnectionChanged>(c));
    }
    // Waits for both, so no order of delivery is assumed.
    ASSERT_TRUE(testbus::pumpUntil([&] { return receiver.device && receiver.connection; }));
    EXPECT_TRUE(deviceFields(*receiver.device) == deviceFields(sampleDevice()));
    EXPECT_TRUE(connectionFields(*receiver.connection) == connectionFields(sampleConnection()));
}

}  // namespace
