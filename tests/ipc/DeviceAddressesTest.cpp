// Device addresses with several servers on one host: every address LIST
// prints names its own device in every command that takes an address, the
// forms the commands take (a table), and servers whose names mimic another's
// address or hold what a request cannot carry.

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "ClientFixture.h"
#include "EnvironmentLocale.h"
#include "LocaleText.h"
#include "LogLine.h"
#include "Payloads.h"

namespace {

using ipctest::ClientTest;

// Where a command's event went: connection id and device address.
using Target = std::pair<uint16_t, uint32_t>;

class DeviceAddressesTest : public ClientTest {
protected:
    // A server with one device named after it.
    void addServerWithDevice(uint16_t id, const wxString& hostname, uint32_t port, uint32_t address,
                             const wxString& product) {
        ServerConnectionState& s = addServer(id, hostname);
        s.connection.port = port;
        s.connection.serverName = product + " server";
        s.devices = {device(id, address, product)};
    }

    // The device the event of `request` is for; none when it posted none.
    std::optional<Target> posted(const wxString& request) {
        const size_t before = recorder.events.size();
        run(request);
        for (size_t i = before; i < recorder.events.size(); ++i) {
            const wxThreadEvent& e = *recorder.events[i];
            switch (static_cast<EventId>(e.GetId())) {
                case EventId::IPCRequest:
                    continue;
                case EventId::RenameDevice:
                case EventId::CustomDeviceEvent:
                case EventId::SendDevicePassword: {
                    const auto p = e.GetPayload<AddressConnIdStringPayload>();
                    return Target{p.connectionId, p.address};
                }
                default: {
                    const auto p = e.GetPayload<QualifiedAddressPayload>();
                    return Target{p.connectionId, p.address};
                }
            }
        }
        return std::nullopt;
    }

    // The address of the device line of `product` in the LIST text `list`;
    // empty when there is no such line.
    static wxString printedAddress(const wxString& list, const wxString& product) {
        const wxString start = "   --> " + product + " (";
        const size_t line = list.find(start);
        if (line == wxString::npos) return wxString();
        const size_t end = list.find(") \n", line);
        if (end == wxString::npos) return wxString();
        return list.Mid(line + start.length(), end - line - start.length());
    }

    // Every command that takes an address reaches `expected` through `address`.
    void expectReachedEverywhere(const wxString& address, Target expected, const wxString& product) {
        SCOPED_TRACE(address);
        for (const char* command : {"USE,", "STOP USING,", "DEVICE RENAME,", "CUSTOM EVENT,", "AUTO USE PORT,",
                                        "AUTO USE DEVICE,", "AUTO USE DEVICE PORT,"}) {
            const bool use = wxString(command) == "USE,";
            const std::optional<Target> reached = posted(command + address + (use ? "" : ",x"));
            ASSERT_TRUE(reached) << command;
            EXPECT_EQ(*reached, expected) << command;
        }
        EXPECT_EQ(posted("USE," + address + ",s3cret"), expected);
        const wxString info = run("DEVICE INFO," + address);
        EXPECT_TRUE(info.StartsWith("ADDRESS: " + address + "\n")) << info;
        EXPECT_NE(info.Find("PRODUCT: " + product + "\n"), wxNOT_FOUND) << info;
    }
};

TEST_F(DeviceAddressesTest, EveryAddressListPrintsReachesItsDeviceInEveryCommand) {
    addServerWithDevice(3, "simhost", 7575, 114, "Alone");
    addServerWithDevice(4, "vm", 39683, 1, "Lab");
    addServerWithDevice(6, "VM", 39973, 1, "Flaky");  // the same host in other letters
    addServerWithDevice(7, "fe80::1", 7575, 2, "Six");
    addServerWithDevice(8, "fe80::1", 7576, 2, "Seven");
    addServerWithDevice(9, "twin", 7575, 1, "Twin A");  // two machines with one name and port
    addServerWithDevice(10, "twin", 7575, 1, "Twin B");
    addServerWithDevice(11, "", 7574, 5, "Nameless");
    addServerWithDevice(13, "lab.example.com", 7575, 3, "Dotted");
    addServerWithDevice(14, "lab.example.com", 7580, 3, "Dotted too");

    struct Printed {
        const char* address;
        Target device;
        const char* product;
    };
    const Printed printed[] = {
        {"simhost.114", {3, 114}, "Alone"},          // one server on its host: as before
        {"vm:39683.1", {4, 1}, "Lab"},               // two: the port the server line shows tells them apart
        {"VM:39973.1", {6, 1}, "Flaky"},
        {"[fe80::1]:7575.2", {7, 2}, "Six"},         // a host name with ":" in brackets
        {"[fe80::1]:7576.2", {8, 2}, "Seven"},
        {"38654705665", {9, 1}, "Twin A"},           // same name and port: only the number tells
        {"42949672961", {10, 1}, "Twin B"},
        {"47244640261", {11, 5}, "Nameless"},
        {"lab.example.com:7575.3", {13, 3}, "Dotted"},
        {"lab.example.com:7580.3", {14, 3}, "Dotted too"},
    };
    const wxString list = run("LIST");
    for (const Printed& p : printed) {
        EXPECT_NE(list.Find(wxString::Format("   --> %s (%s) \n", p.product, p.address)), wxNOT_FOUND)
            << p.address << "\n" << list;
        expectReachedEverywhere(p.address, p.device, p.product);
    }
    EXPECT_NE(list.Find("Flaky server (VM:39973) \n"), wxNOT_FOUND) << list;
}

TEST_F(DeviceAddressesTest, FormsTheCommandsTake) {
    addServerWithDevice(3, "simhost", 7575, 114, "Alone");
    addServerWithDevice(4, "vm", 39683, 1, "Lab");
    addServerWithDevice(6, "vm", 39973, 1, "Flaky");
    addServerWithDevice(7, "fe80::1", 7575, 2, "Six");
    addServerWithDevice(8, "fe80::1", 7576, 2, "Seven");
    addServerWithDevice(9, "twin", 7575, 1, "Twin A");
    addServerWithDevice(10, "twin", 7575, 1, "Twin B");
    addServerWithDevice(11, "", 7574, 5, "Nameless");
    addServerWithDevice(13, "lab.example.com", 7575, 3, "Dotted");
    addServerWithDevice(14, "lab.example.com", 7580, 3, "Dotted too");

    struct Row {
        const char* address;
        std::optional<Target> device;  // none: "ERROR: Invalid address", or:
        size_t servers = 0;            // a text that names several servers: how many (the answer lists them)
    };
    const Row rows[] = {
        // The host name alone, where one server has it.
        {"simhost.114", Target{3, 114}},
        {"SimHost.114", Target{3, 114}},
        {"simhost. 114", Target{3, 114}},  // blanks before the device address, as ever
        // Where several have it, none of them.
        {"vm.1", std::nullopt, 2},
        {"fe80::1.2", std::nullopt, 2},
        {"twin.1", std::nullopt, 2},
        {"lab.example.com.3", std::nullopt, 2},
        {"vm. 1", std::nullopt, 2},
        // Host name and port, also where the host has one server.
        {"simhost:7575.114", Target{3, 114}},
        {"vm:39683.1", Target{4, 1}},
        {"VM:39973.1", Target{6, 1}},
        {"vm:39973.77", Target{6, 77}},  // whether the device exists is the command's matter
        {"[vm]:39973.1", Target{6, 1}},
        {"[fe80::1]:7576.2", Target{8, 2}},
        {"fe80::1:7576.2", Target{8, 2}},
        {"[FE80::1]:7575.2", Target{7, 2}},
        {"lab.example.com:7580.3", Target{14, 3}},
        // One number: the connection id above the device address.
        {"4294967303", Target{1, 7}},
        {"25769803777", Target{6, 1}},
        {"281474976710655", Target{65535, 4294967295}},
        {"simhost.4294967295", Target{3, 4294967295}},
        // Numbers beyond their fields, which cut would name another device.
        {"simhost.4294967410", std::nullopt},   // 2^32 + 114
        {"simhost. 4294967410", std::nullopt},
        {"simhost:7575.4294967410", std::nullopt},
        {"simhost.18446744073709551730", std::nullopt},  // beyond 64 bits too
        {"281479271677959", std::nullopt},      // 2^48 + 2^32 + 7
        {"18446744073709551615", std::nullopt},
        // More than one server, or nothing.
        {"twin:7575.1", std::nullopt, 2},
        {"vm:1.1", std::nullopt},
        {"vm:.1", std::nullopt},
        {"vm: 39683.1", std::nullopt},
        {"vm:+39683.1", std::nullopt},
        {"vm:39683x.1", std::nullopt},
        {"vm:39683:39683.1", std::nullopt},
        {"[vm:39683.1", std::nullopt},
        {"[vm].1", std::nullopt},
        {" vm:39683.1", std::nullopt},
        {":7574.5", std::nullopt},
        {".5", std::nullopt},  // no host name is no name
        {"vm:39683.", std::nullopt},
        {"vm:39683.-1", std::nullopt},
        {"elsewhere:7575.1", std::nullopt},
        {"12x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const std::optional<Target> reached = posted(wxString("USE,") + row.address);
        EXPECT_EQ(reached, row.device);
        if (row.device) continue;
        const wxString answer = run(wxString("USE,") + row.address);
        if (row.servers == 0)
            EXPECT_EQ(answer, "ERROR: Invalid address");
        else
            EXPECT_TRUE(answer.StartsWith(wxString::Format("ERROR: \"%s\" names %zu servers; name one by the address "
                                                           "LIST shows for it: ",
                                                           row.address, row.servers)))
                << answer;
    }    // A zero byte inside the text does not end it: what follows is not left out.
    for (wxString address : {wxString("simhost.114"), wxString("4294967303")}) {
        address += wxUniChar(0);
        address += "7";
        EXPECT_FALSE(posted("USE," + address));
    }
}

// A text that names several servers names none of them, in every command
// that takes an address: a server may report another's host name (and port)
// at any time. The answer lists each with the address LIST shows for the
// device there, which names it alone.
TEST_F(DeviceAddressesTest, ATextThatNamesSeveralServersNamesNoneAndTheAnswerListsEach) {
    addServerWithDevice(4, "vm", 39683, 1, "Lab");
    addServerWithDevice(6, "vm", 39973, 1, "Flaky");
    addServerWithDevice(9, "twin", 7575, 1, "Twin A");
    addServerWithDevice(10, "twin", 7575, 1, "Twin B");
    struct Several {
        const char* address;
        const char* each;
        const char* logged;
    };
    const Several rows[] = {
        {"vm.1", "Lab server (vm:39683.1), Flaky server (vm:39973.1)",
         "Device address \"vm.1\" refused: 2 connected servers have the host name \"vm\""},
        {"VM.7", "Lab server (vm:39683.7), Flaky server (vm:39973.7)",
         "Device address \"VM.7\" refused: 2 connected servers have the host name \"VM\""},
        {"twin:7575.1", "Twin A server (38654705665), Twin B server (42949672961)",
         "Device address \"twin:7575.1\" refused: 2 connected servers have the host name \"twin\" and the port 7575"},
        {"twin.1", "Twin A server (38654705665), Twin B server (42949672961)",
         "Device address \"twin.1\" refused: 2 connected servers have the host name \"twin\""},
    };
    for (const Several& row : rows) {
        SCOPED_TRACE(row.address);
        testbus::LogCapture log;
        const wxString answer =
            wxString::Format("ERROR: \"%s\" names 2 servers; name one by the address LIST shows for it: %s",
                             row.address, row.each);
        for (const char* command : {"USE,%s", "USE,%s,s3cret", "STOP USING,%s", "DEVICE INFO,%s", "DEVICE RENAME,%s,x",
                                    "CUSTOM EVENT,%s,x", "AUTO USE PORT,%s", "AUTO USE DEVICE,%s",
                                    "AUTO USE DEVICE PORT,%s"}) {
            const wxString request = wxString::Format(command, row.address);
            EXPECT_FALSE(posted(request)) << request;
            EXPECT_EQ(run(request), answer) << request;
        }
        EXPECT_TRUE(log.contains(row.logged));
    }
    // Each address the answer lists reaches its own device.
    EXPECT_EQ(posted("USE,vm:39683.1"), (Target{4, 1}));
    EXPECT_EQ(posted("USE,vm:39973.1"), (Target{6, 1}));
    EXPECT_EQ(posted("USE,42949672961"), (Target{10, 1}));
    testbus::LogCapture log;
    EXPECT_EQ(run("USE,nowhere.1"), "ERROR: Invalid address");
    EXPECT_TRUE(log.contains("Device address \"nowhere.1\" refused: no connected server has the host name \"nowhere\""));
}

TEST_F(DeviceAddressesTest, NumbersBeyondTheirFieldsAreRefusedNotCutToAnotherDevice) {
    addServerWithDevice(1, "victim", 7575, 1, "Victim");
    testbus::LogCapture log;
    for (const char* address : {"victim.4294967297", "281479271677953"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(posted(wxString("STOP USING,") + address));
        EXPECT_EQ(run(wxString("STOP USING,") + address), "ERROR: invalid address");
        EXPECT_EQ(run(wxString("DEVICE INFO,") + address), "ERROR: invalid address");
        EXPECT_EQ(run(wxString("USE,") + address + ",s3cret"), "ERROR: Invalid address");
        EXPECT_EQ(run(wxString("AUTO USE PORT,") + address), "ERROR: Invalid address");
    }
    EXPECT_TRUE(log.contains("Device address \"victim.4294967297\" refused: the device address 4294967297 after its "
                             "last \".\" is beyond 32 bits"));
    EXPECT_TRUE(log.contains("Device address \"281479271677953\" refused: the number 281479271677953 is beyond 48 "
                             "bits (a 16-bit connection id above a 32-bit device address)"));
    // The device itself, in both forms.
    EXPECT_EQ(posted("STOP USING,victim.1"), (Target{1, 1}));
    EXPECT_EQ(posted("STOP USING,4294967297"), (Target{1, 1}));
}

// A server named like another's "host:port" takes neither that server's
// addresses nor leaves it its own: a text that reads both ways names neither.
TEST_F(DeviceAddressesTest, ATextThatNamesOneServerByHostNameAndAnotherByPortNamesNeither) {
    addServerWithDevice(6, "vm", 39973, 1, "Flaky");
    addServerWithDevice(12, "vm:39973", 7575, 1, "Mimic");
    testbus::LogCapture log;
    EXPECT_EQ(run("USE,vm:39973.1"), "ERROR: \"vm:39973.1\" names 2 servers; name one by the address LIST shows for "
                                     "it: Flaky server (vm.1), Mimic server ([vm:39973]:7575.1)");
    EXPECT_TRUE(log.contains("Device address \"vm:39973.1\" refused: \"vm:39973\" is the host name of one server and "
                             "the host name \"vm\" with the port 39973 of another"));
    EXPECT_EQ(posted("USE,vm.1"), (Target{6, 1}));
    EXPECT_EQ(posted("USE,[vm:39973]:7575.1"), (Target{12, 1}));
    const wxString list = run("LIST");
    EXPECT_EQ(printedAddress(list, "Flaky"), "vm.1") << list;
    EXPECT_EQ(printedAddress(list, "Mimic"), "[vm:39973]:7575.1") << list;
}

// The host names a server might give itself to make its LIST address name
// another server's device once a command has split its request: each prints
// a form the request carries, and the device of server "victim" is reached
// only through its own address.
struct HostileName {
    wxString hostname;
    const char* hostilePrinted;  // the address LIST prints for its device 1
    const char* victimPrinted;   // and for the victim's device 2
};

const std::vector<HostileName>& hostileNames() {
    static const wxString longName = "victim.2," + wxString('x', 246);  // 255 bytes, the most a server sends
    static const std::vector<HostileName> names = {
        // "," splits the request: the address would end before it.
        {"victim.2,x", "21474836481", "victim.2"},
        {"victim.2,,x", "21474836481", "victim.2"},
        {"victim.2, s3cret", "21474836481", "victim.2"},
        {"victim.2,", "21474836481", "victim.2"},
        {",victim.2", "21474836481", "victim.2"},
        {wxString::FromUTF8("victim.2,Ã¼"), "21474836481", "victim.2"},
        {wxString::FromUTF8("å.2,x"), "21474836481", "victim.2"},
        {longName, "21474836481", "victim.2"},
        // Blanks, which a request and a reader lose at the ends.
        {" victim", "21474836481", "victim.2"},
        {"victim ", "21474836481", "victim.2"},
        {"vic tim", "21474836481", "victim.2"},
        {wxString::FromUTF8("victimÂ "), "21474836481", "victim.2"},      // no-break space
        {wxString::FromUTF8("victimã"), "21474836481", "victim.2"},  // ideographic space
        {"victim	", "21474836481", "victim.2"},
        // Format characters, which show nothing or show the text in another
        // order: "victim" and a zero-width space would show as "victim.1".
        {wxString::FromUTF8("victim\xE2\x80\x8B"), "21474836481", "victim.2"},          // zero-width space
        {wxString::FromUTF8("\xE2\x80\x8Bvictim"), "21474836481", "victim.2"},
        {wxString::FromUTF8("vic\xC2\xADtim"), "21474836481", "victim.2"},             // soft hyphen
        {wxString::FromUTF8("victim\xE2\x80\x8C"), "21474836481", "victim.2"},          // zero-width non-joiner
        {wxString::FromUTF8("victim\xE2\x81\xA0"), "21474836481", "victim.2"},          // word joiner
        {wxString::FromUTF8("victim\xEF\xBB\xBF"), "21474836481", "victim.2"},          // zero-width no-break space
        {wxString::FromUTF8("victim\xE2\x80\x8E"), "21474836481", "victim.2"},          // left-to-right mark
        {wxString::FromUTF8("victim\xE2\x80\x8F"), "21474836481", "victim.2"},          // right-to-left mark
        {wxString::FromUTF8("\xE2\x80\xAE" "2.mitciv"), "21474836481", "victim.2"},     // right-to-left override
        {wxString::FromUTF8("\xE2\x80\xAD" "victim"), "21474836481", "victim.2"},       // left-to-right override
        {wxString::FromUTF8("\xE2\x81\xA7" "victim" "\xE2\x81\xA9"), "21474836481", "victim.2"},  // isolate
        {wxString::FromUTF8("victim\xF3\xA0\x80\x81"), "21474836481", "victim.2"},      // language tag
        // The rest of Unicode's default-ignorable characters show nothing
        // too, though they are marks or letters: "victim" and any of them
        // would show as "victim.1".
        {wxString::FromUTF8("victim\xCD\x8F"), "21474836481", "victim.2"},              // grapheme joiner
        {wxString::FromUTF8("victim\xE1\x85\x9F"), "21474836481", "victim.2"},          // Hangul fillers
        {wxString::FromUTF8("victim\xE1\x85\xA0"), "21474836481", "victim.2"},
        {wxString::FromUTF8("vic\xE3\x85\xA4tim"), "21474836481", "victim.2"},
        {wxString::FromUTF8("victim\xEF\xBE\xA0"), "21474836481", "victim.2"},
        {wxString::FromUTF8("victim\xEF\xB8\x8F"), "21474836481", "victim.2"},          // variation selectors
        {wxString::FromUTF8("victim\xF3\xA0\x84\x80"), "21474836481", "victim.2"},
        {wxString::FromUTF8("victim\xE1\x9E\xB4"), "21474836481", "victim.2"},          // Khmer inherent vowel
        {wxString::FromUTF8("victim\xE1\xA0\x8B"), "21474836481", "victim.2"},          // Mongolian selector
        {wxString::FromUTF8("victim\xE2\x81\xA5"), "21474836481", "victim.2"},          // kept for more of them
        {wxString::FromUTF8("victim\xEF\xBF\xB0"), "21474836481", "victim.2"},
        {wxString::FromUTF8("victim\xF3\xA0\x82\x80"), "21474836481", "victim.2"},
        // Bytes that are no UTF-8, as a hello reads a host name: each marked,
        // and its own byte kept in a selector that shows nothing, so that
        // "victim\xFF" and "victim\xFE" are two names that read alike.
        {nameFromLocale("victim\xFF"), "21474836481", "victim.2"},
        {nameFromLocale("victim\xFE"), "21474836481", "victim.2"},
        // Code points UTF-8 cannot carry, which the toolkit's reader lets
        // into a server's hello: no request carries them.
        {wxString("victim") + wxUniChar(0x110000), "21474836481", "victim.2"},
        {wxString("victim") + wxUniChar(0xD800), "21474836481", "victim.2"},
        // Dots and digits that mimic the victim's addresses read back as
        // the mimic's own: the device address follows the last ".".
        {"victim.2", "victim.2.1", "victim.2"},
        {"12884901890", "12884901890.1", "victim.2"},
        {"victim.2.1", "victim.2.1.1", "victim.2"},
        // Letter case, ":" and brackets: the forms with the port.
        {"VICTIM", "VICTIM:7576.1", "victim:7575.2"},
        {"victim:7575", "[victim:7575]:7576.1", "victim.2"},
        {"[victim]:7575", "[[victim]:7575]:7576.1", "victim.2"},
        {"victim]:7575", "victim]:7575.1", "victim.2"},
        {"[victim", "[victim.1", "victim.2"},
        // Quotes and other letters are carried as they are.
        {"\"victim.2\"", "\"victim.2\".1", "victim.2"},
        {"'victim'", "'victim'.1", "victim.2"},
        {wxString::FromUTF8("vÃ¯" "ctim"), "vÃ¯" "ctim.1", "victim.2"},
        {wxString('a', 255), nullptr, "victim.2"},  // at the limit: as it is (checked below)
    };
    return names;
}

TEST_F(DeviceAddressesTest, HostileHostNamesPrintAFormTheRequestCarriesAndReachOnlyTheirOwnDevice) {
    // None of them makes the toolkit fail to write a text as UTF-8.
    testbus::AssertionLog assertions;
    for (const HostileName& name : hostileNames()) {
        SCOPED_TRACE(escapeControlCharacters(name.hostname));
        client.table.clear();
        addServerWithDevice(3, "victim", 7575, 2, "Victim");
        addServerWithDevice(5, name.hostname, 7576, 1, "Hostile");
        const wxString list = run("LIST");
        const wxString hostile =
            name.hostilePrinted ? wxString::FromUTF8(name.hostilePrinted) : name.hostname + ".1";
        EXPECT_EQ(printedAddress(list, "Hostile"), hostile) << list;
        EXPECT_EQ(printedAddress(list, "Victim"), name.victimPrinted) << list;
        expectReachedEverywhere(printedAddress(list, "Hostile"), Target{5, 1}, "Hostile");
        expectReachedEverywhere(printedAddress(list, "Victim"), Target{3, 2}, "Victim");
        EXPECT_TRUE(testbus::AssertionLog::failed.empty()) << testbus::AssertionLog::failed.front();
        testbus::AssertionLog::failed.clear();
    }
}

// All of them at once, each beside the others: still every address reaches
// its own device.
TEST_F(DeviceAddressesTest, HostileHostNamesTogetherStillReachOnlyTheirOwnDevice) {
    addServerWithDevice(3, "victim", 7575, 2, "Victim");
    uint16_t id = 10;
    for (const HostileName& name : hostileNames()) {
        addServerWithDevice(id, name.hostname, 7576, 2, wxString::Format("Hostile %u", static_cast<unsigned>(id)));
        ++id;
    }
    const wxString list = run("LIST");
    for (const auto& [serverId, server] : client.table) {
        const wxString product = server.devices.front().product;
        const wxString address = printedAddress(list, product);
        ASSERT_FALSE(address.empty()) << product << "\n" << list;
        EXPECT_EQ(address.Find(','), wxNOT_FOUND) << address;
        expectReachedEverywhere(address, Target{serverId, 2}, product);
    }
}

// A server picks its host name: one that reads as another server's
// "host:port", or as another's host name the way a reply escapes it, or one
// too long for the commands, never makes a printed address reach a device
// other than its own.
TEST_F(DeviceAddressesTest, AServersNameNeverMakesAPrintedAddressReachAnotherDevice) {
    addServerWithDevice(4, "vm", 39683, 1, "Lab");
    addServerWithDevice(6, "vm", 39973, 1, "Flaky");
    addServerWithDevice(12, "vm:39973", 7575, 1, "Mimic");
    addServerWithDevice(15, "host\x07", 7575, 114, "Bell");
    addServerWithDevice(16, "host\\x07", 7575, 114, "Escaped");
    addServerWithDevice(17, wxString('a', 300), 7575, 9, "Long");

    struct Printed {
        const char* address;
        Target device;
        const char* product;
    };
    const Printed printed[] = {
        {"vm:39683.1", {4, 1}, "Lab"},
        {"25769803777", {6, 1}, "Flaky"},  // its "vm:39973.1" is the mimic's
        {"[vm:39973]:7575.1", {12, 1}, "Mimic"},  // its "vm:39973.1" would read as the other's too
        {"64424509554", {15, 114}, "Bell"},  // shown escaped, its name would be the next one's
        {"host\\x07.114", {16, 114}, "Escaped"},
        {"73014444041", {17, 9}, "Long"},  // cut to what the commands take, it would name nothing
    };
    const wxString list = run("LIST");
    for (const Printed& p : printed) {
        EXPECT_NE(list.Find(wxString::Format("   --> %s (%s) \n", p.product, p.address)), wxNOT_FOUND)
            << p.address << "\n" << list;
        expectReachedEverywhere(p.address, p.device, p.product);
    }
}

// Host names compare in ASCII letters alone, whatever the user's locale: a
// UTF-8 locale's case mapping takes a Kelvin sign for "k", a dotted capital I
// for "i" and a dotless small i for "I", which would make such a server's
// name the victim's and take the victim's addresses.
TEST_F(DeviceAddressesTest, HostNamesOfOtherLettersThatALocaleFoldsToAnothersNameOnlyTheirOwnServer) {
    const wxString kelvin = wxString(wxUniChar(0x212A)) + "itchen";
    const wxString dotted = wxString("v") + wxUniChar(0x130) + "ctim";
    const wxString dotless = wxString("V") + wxUniChar(0x131) + "CTIM";
    for (const std::string& name : environmentlocale::both()) {
        SCOPED_TRACE(name);
        environmentlocale::Scope locale(name);
        client.table.clear();
        addServerWithDevice(3, "victim", 7575, 2, "Victim");
        addServerWithDevice(4, "kitchen", 7575, 2, "Kitchen");
        addServerWithDevice(5, kelvin, 7576, 1, "Kelvin");
        addServerWithDevice(6, dotted, 7576, 1, "Dotted");
        addServerWithDevice(7, dotless, 7576, 1, "Dotless");
        const wxString list = run("LIST");
        const struct {
            wxString address;
            Target device;
            const char* product;
        } printed[] = {
            {"victim.2", {3, 2}, "Victim"},
            {"kitchen.2", {4, 2}, "Kitchen"},
            {kelvin + ".1", {5, 1}, "Kelvin"},
            {dotted + ".1", {6, 1}, "Dotted"},
            {dotless + ".1", {7, 1}, "Dotless"},
        };
        for (const auto& p : printed) {
            EXPECT_EQ(printedAddress(list, p.product), p.address) << list;
            expectReachedEverywhere(p.address, p.device, p.product);
        }
    }
}

}  // namespace
