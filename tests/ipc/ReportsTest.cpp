// The reports of the control channel, word for word: LIST, GET CLIENT STATE,
// DEVICE INFO, SERVER INFO and HELP; and the device and connection elements
// read back through fromXML.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "ClientFixture.h"
#include "ClientReports.h"
#include "StrictUtf8.h"

namespace {

using ipctest::ClientTest;

// The tests set up servers, settings and addresses in the fixture's objects and then call run()
// with a command. A report reflects the state at the time of that call, so a test may change a
// value and run the same command again.
class ReportsTest : public ClientTest {
protected:
    // Two servers: one with a host name and devices in every state of use,
    // one known only by its address, auto-used as a whole.
    void fill() {
        // This server is filled completely before the second addServer() call, so nothing here
        // depends on the reference outliving that call.
        ServerConnectionState& a = addServer(3);
        DeviceEvent free = device(3, 114, "Sim Device");
        DeviceEvent hub = device(3, 100, "Hub");
        // 9 is the USB class of hubs. Such a device is left out of LIST and of the state document,
        // so the expected texts never mention it.
        hub.firstInterfaceClass = 9;
        DeviceEvent mine = device(3, 115, "Printer");
        mine.nickname = "Label Printer";
        mine.state = DeviceState::InUse;
        mine.clientId = "me";
        // Bound to the UUID of its own connection, the device counts as used by this client. The
        // devices bound to 0x77 bytes below are reported as used by somebody else.
        mine.boundConnectionUUID = mine.connectionUUID;
        mine.hideClientInfo = true;  // still "you"
        DeviceEvent theirs = device(3, 116, "Scanner");
        theirs.state = DeviceState::InUse;
        theirs.clientId = "bob";
        theirs.boundConnectionUUID.fill(0x77);
        theirs.boundConnectionIp = {192, 168, 0, 1};
        theirs.boundClientHostname = "bobs-pc";
        DeviceEvent theirs6 = theirs;
        theirs6.address = 118;
        theirs6.product = "Disk";
        // With the IPv4 address cleared, the IPv6 address is the one reported, in its short form
        // 2001:db8::1.
        theirs6.boundConnectionIp = {};
        theirs6.boundConnectionIp6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        DeviceEvent hidden = theirs;
        hidden.address = 117;
        hidden.product = "Camera";
        // A copy of the device used by bob, differing in this flag: the reports then say "someone"
        // and give neither his name nor his address.
        hidden.hideClientInfo = true;
        a.devices = {free, hub, mine, theirs, hidden, theirs6};

        // Without a host name, devices of this server are listed by number instead of by name and
        // address. The number is the connection id times 2^32 plus the device address: 4 *
        // 4294967296 + 1 = 17179869185.
        ServerConnectionState& b = addServer(4, "");
        b.connection.serverName = "Second & <Co>";
        b.connection.serverSerial = "SIM-0002";
        b.connection.host = "10.0.0.9";
        b.connection.port = 7574;
        DeviceEvent serial = device(4, 1, "Serial");
        b.devices = {serial};
        // Keyed by the device address, not by the position in the device list.
        b.osDeviceNames[1] = "/dev/ttyACM0";

        // The key is made of the server serial, product id, vendor id and device address, in that
        // order; 4617 is 0x1209, the vendor id of the simulated devices. The shorter key with
        // nothing but the serial, used for the second server, covers all of its devices.
        app.values["/AutoShare/SIM-0001.1.4617.114"] = "1";  // this model on this port
        app.values["/AutoShare/SIM-0001.1.4617.115"] = "true";  // not exactly "1": not set
        app.values["/AutoShare/SIM-0002"] = "1";
        app.ips[3] = "127.0.0.1";
    }
};

// The star marks auto-use: device 114 has it through its own key, the second server and its device
// through the server key. Device 115 has none, since its setting is "true". The trailing spaces of
// devices not in use are part of the expected text.
TEST_F(ReportsTest, ListGolden) {
    fill();
    EXPECT_EQ(run("LIST"),
              "Orvane Client IPC, below are the available devices:\n"
              "(Value in brackets = address, * = Auto-Use)\n"
              "\n"
              "Simulated Server (simhost:7575) \n"
              "  *--> Sim Device (simhost.114) \n"
              "   --> Label Printer (simhost.115) (In-use by you)\n"
              "   --> Scanner (simhost.116) (In-use by:bob at 192.168.0.1)\n"
              "   --> Camera (simhost.117) (In-use by someone)\n"
              "   --> Disk (simhost.118) (In-use by:bob at 2001:db8::1)\n"
              "Second & <Co> (10.0.0.9:7574) *\n"
              "  *--> (/dev/ttyACM0) Serial (17179869185) \n"
              "\n"
              "Auto-Find currently on\n"
              "Auto-Use All currently off\n"
              "Reverse Lookup currently off\n"
              "Reverse SSL Lookup currently off\n"
              "Orvane Client is running as a service");
}

TEST_F(ReportsTest, ListWithoutServersAndWithSwitchesOn) {
    // Auto-find is a property of the client, while the other switches are read from the settings,
    // where "1" means on and a missing key means off.
    client.autoFind = false;
    app.values["/AutoShare/All"] = "1";
    app.values["/General/ReverseLookup"] = "1";
    EXPECT_EQ(run("LIST"),
              "Orvane Client IPC, below are the available devices:\n"
              "(Value in brackets = address, * = Auto-Use)\n"
              "\n"
              "\n"
              "Auto-Find currently off\n"
              "Auto-Use All currently on\n"
              "Reverse Lookup currently on\n"
              "Reverse SSL Lookup currently off\n"
              "Orvane Client is running as a service");
    // With no server to describe, the root element is still written, so a reader gets a valid
    // document.
    EXPECT_EQ(run("GET CLIENT STATE"), "<state/>\n");
}

TEST_F(ReportsTest, ClientStateGolden) {
    // The connected time is written without a zone, so the zone is pinned to get the same text on
    // every machine. 1714563910 is 42310 seconds after midnight UTC on its day, which gives
    // 11:45:10.
    PinnedTimeZone utc("UTC0");
    ServerConnectionState& s = addServer(3);
    s.connection.connectedTime = 1714563910;
    // The stored byte is 255, but the document shows 4294967295: the value is widened as a signed
    // -1 to 32 bits and written unsigned. The expected text holds this form, so a change of the
    // field's type or of the conversion would show.
    s.connection.zelvioAuthorized = static_cast<uint8_t>(-1);
    DeviceEvent d = device(3, 114, "Sim <Device> & \"Co\"");
    // The device is not in use, yet its bound address is written all the same; the document gives
    // the raw fields, unlike LIST, which shows a user only for devices in use.
    d.boundConnectionIp = {192, 168, 0, 1};
    DeviceEvent hub = device(3, 100, "Hub");
    hub.firstInterfaceClass = 9;
    s.devices = {hub, d};
    s.osDeviceNames[114] = "/dev/ttyUSB0";
    app.ips[3] = "127.0.0.1";
    app.values["/AutoShare/SIM-0001"] = "1";
    // The same UUID text is expected for the connection and for the device's connectionUUID, which
    // ties the device to its connection. The second constant recurs in the 16-byte fields that
    // were left unset.
    const char* const uuid11 = "EREREREREREREREREREREQ==";
    const char* const zero16 = "AAAAAAAAAAAAAAAAAAAAAA==";
    // The whole text is compared, so the order of attributes, the indentation and the final
    // newline all count. The connection's host and its ip are separate values: the first comes
    // from the connection, the second from app.ips.
    const wxString expected =
        wxString("<state>\n"
                 "    <server>\n"
                 "        <connection connectionId=\"3\" secure=\"false\" serverMajor=\"4\" serverMinor=\"9\" "
                 "serverRevision=\"0\" remoteAdmin=\"false\" serverName=\"Simulated Server\" interfaceName=\"lo\" "
                 "hostname=\"simhost\" serverSerial=\"SIM-0001\" state=\"3\" connectedTime=\"2024-05-01T11:45:10\" "
                 "host=\"127.0.0.1\" port=\"7575\" error=\"false\" uuid=\"") +
        uuid11 + "\" transportId=\"" + zero16 +
        "\" zelvioEnabled=\"false\" zelvioAvailable=\"false\" zelvioId=\"" + zero16 +
        "\" zelvioPin=\"AAAAAA==\" zelvioAuthorized=\"4294967295\" ip=\"127.0.0.1\"/>\n"
        "        <device vendor=\"Sim Vendor\" product=\"Sim &lt;Device&gt; &amp; &quot;Co&quot;\" idVendor=\"4617\" "
        "idProduct=\"1\" address=\"114\" connectionId=\"3\" state=\"1\" serverSerial=\"SIM-0001\" "
        "serverName=\"Simulated Server\" serverInterfaceName=\"\" deviceSerial=\"\" connectionUUID=\"" +
        uuid11 + "\" boundConnectionUUID=\"" + zero16 + "\" boundConnectionIp=\"wKgAAQ==\" boundConnectionIp6=\"" + zero16 +
        "\" boundClientHostname=\"\" nickname=\"\" clientId=\"\" numConfigurations=\"0\" "
        "numInterfacesInFirstConfiguration=\"0\" firstInterfaceClass=\"255\" firstInterfaceSubClass=\"0\" "
        "firstInterfaceProtocol=\"0\" hideClientInfo=\"false\" badSerial=\"false\" parentHubPort=\"0\" "
        "parentHubAddress=\"0\" parentHubContainerID=\"" + zero16 + "\" parentHubContainerIDPrefix=\"0\" containerID=\"" +
        zero16 + "\" containerIDPrefix=\"0\" numPorts=\"0\" boundTime=\"\" comPortName=\"/dev/ttyUSB0\" "
        "autoUse=\"server\"/>\n"
        "    </server>\n"
        "</state>\n";
    const wxString actual = run("GET CLIENT STATE");
    // Compared as std::string, for which gtest can print the difference between long texts line by
    // line.
    EXPECT_EQ(actual.ToStdString(), expected.ToStdString());
}

TEST_F(ReportsTest, AutoUseOfEveryKindInTheDocument) {
    fill();
    std::vector<ServerReport> servers;
    // Reading the document back also checks that the writer and the reader agree, as with the
    // escaped server name further down.
    ASSERT_TRUE(parseClientState(run("GET CLIENT STATE"), &servers));
    ASSERT_EQ(servers.size(), 2u);
    std::map<uint32_t, wxString> autoUse;
    for (const auto& d : servers[0].devices) autoUse[d.device.address] = d.autoUse;
    // count() is used because operator[] would insert an entry for the missing hub.
    EXPECT_EQ(autoUse.count(100), 0u);  // the hub
    EXPECT_EQ(autoUse[114], "devicePort");
    EXPECT_EQ(autoUse[115], "not-set");
    EXPECT_EQ(servers[1].devices.at(0).autoUse, "server");
    EXPECT_EQ(servers[1].devices.at(0).comPortName, "/dev/ttyACM0");
    EXPECT_EQ(servers[1].connection.serverName, "Second & <Co>");
    EXPECT_EQ(servers[0].ip, "127.0.0.1");

    // The order in which the switches win.
    const struct {
        // The settings pile up: each key stays set while the later rows run, so every row must win
        // over all rows before it. The rank therefore rises from port through device, devicePort
        // and server to all. The third row also replaces the "true" that fill() stored for device
        // 115.
        const char* key;
        const char* expected;
    } rows[] = {
        {"/AutoShare/SIM-0001.115", "port"},
        {"/AutoShare/SIM-0001.1.4617", "device"},
        {"/AutoShare/SIM-0001.1.4617.115", "devicePort"},
        {"/AutoShare/SIM-0001", "server"},
        {"/AutoShare/All", "all"},
    };
    for (const auto& row : rows) {
        app.values[row.key] = "1";
        // The same vector is used in each round, and the checks below rely on its first entry
        // being the server from the latest document.
        ASSERT_TRUE(parseClientState(run("GET CLIENT STATE"), &servers));
        for (const auto& d : servers[0].devices)
            if (d.device.address == 115) {
                EXPECT_EQ(d.autoUse, row.expected) << row.key;
            }
    }
}

TEST_F(ReportsTest, DeviceInfoGolden) {
    fill();
    // The ids are printed in hexadecimal, so 4617 appears as 0x1209. Nickname and serial are empty
    // for this device, and their lines are left out altogether.
    EXPECT_EQ(run("DEVICE INFO,simhost.114"),
              "ADDRESS: simhost.114\nVENDOR: Sim Vendor\nVENDOR ID: 0x1209\nPRODUCT: Sim Device\nPRODUCT ID: 0x0001\n"
              "IN USE BY: NO ONE\n");
    EXPECT_TRUE(run("DEVICE INFO,simhost.115").EndsWith("NICKNAME: Label Printer\nIN USE BY: YOU\n"));
    EXPECT_TRUE(run("DEVICE INFO,simhost.116").EndsWith("IN USE BY: bob AT 192.168.0.1 (bobs-pc)\n"));
    // This form ends without a newline, unlike the other IN USE BY lines, and the expected text
    // keeps that difference.
    EXPECT_TRUE(run("DEVICE INFO,simhost.117").EndsWith("IN USE BY: SOMEONE"));
    // The second server has no host name, so its device is asked for by the combined number, which
    // is repeated as the address in the reply.
    EXPECT_TRUE(run("DEVICE INFO,17179869185").StartsWith("ADDRESS: 17179869185\n"));
}

TEST_F(ReportsTest, ServerInfoGolden) {
    ServerConnectionState& s = addServer(3);
    // A connection time of 0 leaves two lines without a value: CONNECTED FOR and also SERIAL
    // NUMBER, although the server has the serial SIM-0001.
    s.connection.connectedTime = 0;
    app.ips[3] = "127.0.0.1";
    const wxString notConnectedYet = "NAME: Simulated Server\nVERSION: 4.9.0\nSTATE: Logged in\n"
                                     "ADDRESS: 127.0.0.1 (127.0.0.1)\nPORT: 7575\nCONNECTED FOR: \n"
                                     "CONNECTION ID: 3\nINTERFACE: lo\nSERIAL NUMBER: \nZELVIO: not available\n";
    // Case and surrounding spaces do not matter when the server is looked up, but the name must be
    // complete: the part "Simulated" alone gets an empty reply.
    EXPECT_EQ(run("SERVER INFO,  simulated SERVER "), notConnectedYet);
    EXPECT_EQ(run("SERVER INFO,Simulated"), "");

    s.connection.connectedTime = static_cast<int64_t>(std::time(nullptr)) - 5;
    s.connection.state = ConnectionEvent::kConnected;
    s.connection.error = true;
    // On a secure connection the certificate text gets a pair of brackets of its own, ahead of the
    // IP address.
    s.connection.secure = true;
    // Available but not enabled is a state of its own, worded differently from "not available"
    // above.
    s.connection.zelvioAvailable = true;
    app.certificates[3] = "CN=simhost";
    const wxString info = run("SERVER INFO,Simulated Server");
    EXPECT_NE(info.Find("STATE: Connected (error)\nADDRESS: 127.0.0.1 (CN=simhost) (127.0.0.1)\n"), wxNOT_FOUND) << info;
    // The clock may pass a full second between setting the time and building the report, so 6 is
    // accepted as well as 5.
    EXPECT_TRUE(info.Find("CONNECTED FOR: 5 sec\n") != wxNOT_FOUND || info.Find("CONNECTED FOR: 6 sec\n") != wxNOT_FOUND)
        << info;
    EXPECT_NE(info.Find("SERIAL NUMBER: SIM-0001\n"), wxNOT_FOUND) << info;
    EXPECT_TRUE(info.EndsWith("ZELVIO: not enabled\n")) << info;

    s.connection.state = ConnectionEvent::kConnecting;
    s.connection.error = false;
    app.certificates.clear();  // gone from the connection manager
    app.ips.clear();
    // The connection is still marked secure, so both pairs of brackets stay, now empty, where the
    // certificate and the IP address would be.
    EXPECT_NE(run("SERVER INFO,Simulated Server").Find("STATE: Connecting\nADDRESS: 127.0.0.1 () ()\n"), wxNOT_FOUND);
}

// True when a strict XML reader (expat) takes the whole document.
bool strictReaderTakes(const wxString& xml) {
    TempDir dir("orv-xml");
    const std::string file = dir.file("state.xml");
    const wxScopedCharBuffer utf8 = xml.utf8_str();
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before Python opens it. The explicit length writes the whole buffer even if
    // it held a zero byte.
    std::ofstream(file, std::ios::binary).write(utf8.data(), static_cast<std::streamsize>(utf8.length()));
    // The final True tells expat that no more input follows, so an unfinished document is an error
    // too. The exception is not caught, so Python exits with a nonzero status; its message is
    // discarded.
    const std::string check = "python3 -c 'import sys, xml.parsers.expat as e; "
                              "e.ParserCreate().Parse(open(sys.argv[1], \"rb\").read(), True)' " + file +
                              " 2>/dev/null";
    return std::system(check.c_str()) == 0;
}

TEST_F(ReportsTest, ServerTextCannotForgeLinesOrSpoilTheDocument) {
    // A server that names itself with a line of the client's log, a carriage
    // return and a terminal colour sequence, and devices of the same kind.
    const wxString evil = wxString::FromUTF8("Evil\n2026-12-15 00:00:00 ERROR :FORGED\r\x1b[31m");
    // The form expected in text replies: newline and carriage return become \n and \r spelled out,
    // other control characters a backslash, x and two hex digits.
    const wxString evilShown = "Evil\\n2026-12-15 00:00:00 ERROR :FORGED\\r\\x1b[31m";
    ServerConnectionState& s = addServer(3, "host\x07");
    s.connection.serverName = evil;
    // The toolkit's UTF-8 reader lets a surrogate and a code point beyond
    // U+10FFFF into a server's text: no reply could be written with them.
    s.connection.serverSerial = wxString::FromUTF8("SER\x1b]0;title\x07") + wxUniChar(0xD800);
    // Any time other than 0 will do; with 0, SERVER INFO would leave the serial number blank and
    // its escaping would go unchecked.
    s.connection.connectedTime = 1;
    // The last two bytes are the UTF-8 form of the single character U+009B, a control character
    // above ASCII. It is therefore shown as one \x9b, not as two escapes.
    DeviceEvent d = device(3, 114, wxString::FromUTF8("Disk\x1b[2J\x7f\xc2\x9b"));
    // The length 8 counts the zero byte in the middle; without it the text would end after
    // "Vendor".
    d.vendor = wxString::FromUTF8("Vendor\x00Z", 8);
    // The value lies one past the last Unicode code point, so it needs the long escape with eight
    // hex digits.
    d.deviceSerial = wxString("S\n1") + wxUniChar(0x110000);
    d.state = DeviceState::InUse;
    d.clientId = "mallory\r";
    d.boundConnectionUUID.fill(0x77);
    d.boundConnectionIp = {10, 0, 0, 1};
    d.boundClientHostname = "pc\x1b";
    // Letters outside ASCII and XML's special characters must come through unchanged. The tab is
    // the exception in LIST, where it is spelled out, while the document keeps it as a tab.
    DeviceEvent ordinary = device(3, 115, wxString::FromUTF8("Gerät & <Co>\t\"Ω\""));
    s.devices = {d, ordinary};

    const wxString list = run("LIST");
    EXPECT_NE(list.Find(evilShown + " (host\\x07:7575) \n"), wxNOT_FOUND) << list;
    // The host name shown escaped would be another name: the address is the number.
    EXPECT_NE(list.Find("--> Disk\\x1b[2J\\x7f\\x9b (12884902002) (In-use by:mallory\\r at 10.0.0.1)\n"), wxNOT_FOUND)
        << list;
    // An ordinary name stays as it is.
    EXPECT_NE(list.Find(wxString::FromUTF8("--> Gerät & <Co>\\t\"Ω\" (12884902003)")), wxNOT_FOUND) << list;
    const wxString info = run("DEVICE INFO,12884902002");  // connection 3, address 114
    EXPECT_TRUE(info.StartsWith("ADDRESS: 12884902002\nVENDOR: Vendor\\x00Z\n")) << info;
    EXPECT_NE(info.Find("PRODUCT: Disk\\x1b[2J\\x7f\\x9b\n"), wxNOT_FOUND) << info;
    EXPECT_NE(info.Find("SERIAL: S\\n1\\U00110000\n"), wxNOT_FOUND) << info;
    EXPECT_TRUE(info.EndsWith("IN USE BY: mallory\\r AT 10.0.0.1 (pc\\x1b)\n")) << info;
    // The lookup takes the name as the server sent it, control characters included; the escaped
    // form is used only in the reply.
    const wxString server = run("SERVER INFO," + evil);
    EXPECT_TRUE(server.StartsWith("NAME: " + evilShown + "\n")) << server;
    EXPECT_NE(server.Find("SERIAL NUMBER: SER\\x1b]0;title\\x07\\ud800\n"), wxNOT_FOUND) << server;
    // No text reply carries a control character other than its own line
    // ends, and every one can be written as UTF-8.
    for (const wxString& reply : {list, info, server}) EXPECT_TRUE(carriesAsUtf8(reply)) << reply;
    for (const wxString& reply : {list, info, server})
        for (wxUniChar c : reply) {
            const wxUint32 v = c.GetValue();
            // The range 0x80 to 0x9f is refused together with 0x7f and everything below 0x20 but
            // the newline. Letters such as ä, at 0xe4, lie above it and pass.
            EXPECT_TRUE(v == '\n' || (v >= 0x20 && v != 0x7f && !(v >= 0x80 && v < 0xa0))) << std::hex << v;
        }

    // The document: what XML 1.0 allows stays, the rest is written out, and
    // strict readers take it whole.
    const wxString xml = run("GET CLIENT STATE");
    EXPECT_TRUE(strictReaderTakes(xml)) << xml;
    std::vector<ServerReport> servers;
    ASSERT_TRUE(parseClientState(xml, &servers));
    ASSERT_EQ(servers.size(), 1u);
    const wxString name = servers[0].connection.serverName;
    // The start and the end are checked separately, which leaves open how the carriage return
    // between them comes back. XML readers may turn one into a newline.
    EXPECT_TRUE(name.StartsWith("Evil\n2026-12-15 00:00:00 ERROR :FORGED") && name.EndsWith("\\x1b[31m")) << name;
    ASSERT_EQ(servers[0].devices.size(), 2u);
    // The escape was written into the document as ordinary text, so reading it back gives the
    // visible characters and does not restore the zero byte.
    EXPECT_EQ(servers[0].devices[0].device.vendor, "Vendor\\x00Z");
    EXPECT_EQ(servers[0].devices[1].device.product, wxString::FromUTF8("Gerät & <Co>\t\"Ω\""));
}

TEST_F(ReportsTest, HelpGolden) {
    // The help words each switch by what the command would do next. With this setting on, the text
    // offers to turn auto-use off; auto-find is on by default and is offered off too, while the
    // two reverse lookups are off and are offered on.
    app.values["/AutoShare/All"] = "1";
    const wxString expected =
        "\nOrvane Client (v6.0.2) API commands (<> = required, [] = optional, | = OR):\n\n"
        "List devices:\n    \"LIST\"\n"
        "Get the detailed full client state as an XML Document:\n    GET CLIENT STATE\n"
        "Use a device:\n    \"USE,<address>[,password]\"\n"
        "Stop using a device:\n    \"STOP USING,<address>\"\n"
        "Stop using all devices on all clients:\n    \"STOP USING ALL[,<address>[:port] | <Zelvio address>]\"\n"
        "Stop using all devices just for this client:\n    \"STOP USING ALL LOCAL\"\n"
        "Device Information:\n    \"DEVICE INFO,<address>\"\n"
        "Server Information:\n    \"SERVER INFO,<server name>\"\n"
        "Set device nickname:\n    \"DEVICE RENAME,<address>,<nickname>\"\n"
        "Rename server:\n    \"SERVER RENAME,<hubaddress:port>,<new name>\"\n"
        "Turn auto-use all devices off:\n    \"AUTO USE ALL\"\n"
        "Turn Auto-use all devices on this hub on/off:\n    \"AUTO USE HUB,<server name>\"\n"
        "Turn Auto-use any device on this port on/off:\n    \"AUTO USE PORT,<address>\"\n"
        "Turn Auto-use this device on any port on/off:\n    \"AUTO USE DEVICE,<address>\"\n"
        "Turn Auto-use this device on this port on/off:\n    \"AUTO USE DEVICE PORT,<address>\"\n"
        "Clear all auto-use settings:\n    \"AUTO USE CLEAR ALL\"\n"
        "Specify server to connect to:\n    \"MANUAL HUB ADD,<address>[:port] | <Zelvio address>\"\n"
        "Remove a manually specified hub:\n    \"MANUAL HUB REMOVE,<address>[:port] | <Zelvio address>\"\n"
        "Remove all manually specified hubs:\n    \"MANUAL HUB REMOVE ALL\"\n"
        "Add a reverse client to the server:\n    \"ADD REVERSE,<server serial>,<client address[:port]>\"\n"
        "Remove a reverse client from the server:\n    \"REMOVE REVERSE,<server serial>,<client address[:port]>\"\n"
        "List all reverse clients:\n    \"LIST REVERSE,<server serial>\"\n"
        "List manually specified hubs:\n    \"MANUAL HUB LIST\"\n"
        "Get path of the client log:\n    \"GET LOG PATH\"\n"
        "Clear client log:\n    \"CLEAR LOG\"\n"
        "Set a custom device event:\n    \"CUSTOM EVENT,<address>,<event>\"\n"
        "Turn auto-find off:\n    \"AUTOFIND\"\n"
        "Turn reverse lookup on:\n    \"REVERSE\"\n"
        "Turn reverse SSL lookup on:\n    \"SSLREVERSE\"\n"
        "Shutdown the client:\n    \"EXIT\"\n"
        "Help:\n    \"HELP\"\n"
        "\nE.g: To get a list of devices, /usr/bin/orvclient -t \"LIST\""
        "\nE.g: Use a device, /usr/bin/orvclient -t \"USE,QNAP.114\"";
    EXPECT_EQ(run("HELP"), expected);
}

}  // namespace
