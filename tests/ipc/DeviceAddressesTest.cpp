// Device addresses with several servers on one host: every address LIST
// prints names its own device in every command that takes an address, the
// forms the commands take (a table), and servers whose names mimic another's
// address.

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "ClientFixture.h"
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
        std::optional<Target> device;  // none: "ERROR: Invalid address"
    };
    const Row rows[] = {
        // The host name alone; where several servers have it, the first by connection id.
        {"simhost.114", Target{3, 114}},
        {"SimHost.114", Target{3, 114}},
        {"vm.1", Target{4, 1}},
        {"fe80::1.2", Target{7, 2}},
        {"twin.1", Target{9, 1}},
        {"lab.example.com.3", Target{13, 3}},
        {"vm. 1", Target{4, 1}},  // blanks before the device address, as ever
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
        // Nothing, or more than one server.
        {"twin:7575.1", std::nullopt},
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
        if (!row.device) {
            EXPECT_EQ(run(wxString("USE,") + row.address), "ERROR: Invalid address");
        }
    }
}

TEST_F(DeviceAddressesTest, AHostNameOfSeveralServersIsTakenForTheFirstAndLogged) {
    addServerWithDevice(4, "vm", 39683, 1, "Lab");
    addServerWithDevice(6, "vm", 39973, 1, "Flaky");
    addServerWithDevice(9, "twin", 7575, 1, "Twin A");
    addServerWithDevice(10, "twin", 7575, 1, "Twin B");
    testbus::LogCapture log;
    EXPECT_EQ(posted("USE,vm.1"), (Target{4, 1}));
    EXPECT_TRUE(log.contains("Device address \"vm.1\": 2 servers have this host name, the first (connection 4) is "
                             "taken; LIST shows an address for each of them"));
    EXPECT_EQ(run("STOP USING,twin:7575.1"), "ERROR: invalid address");
    EXPECT_TRUE(log.contains("Device address \"twin:7575.1\" refused: 2 connected servers have the host name "
                             "\"twin\" and the port 7575; name the device by the number LIST shows"));
    EXPECT_EQ(run("USE,nowhere.1"), "ERROR: Invalid address");
    EXPECT_TRUE(log.contains("Device address \"nowhere.1\" refused: no connected server has the host name \"nowhere\""));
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
        {"vm:39973.1", {12, 1}, "Mimic"},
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

}  // namespace
