/*
 * Checks the data behind the tree's nodes without opening the main window: the order in which
 * sibling labels sort, and the way device and connection events are taken over into item data. The
 * order is tested on pairs through compareTreeLabels and then through a real tree control that
 * sorts its children. The record tests fill an event with recognisable values, hand it to the item
 * data and read the result back. For devices this goes through fieldsOf, whose list positions some
 * assertions use, so a new entry in the middle of that list moves the indices they rely on.
 */
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <string>
#include <vector>

#include "DisplayHelpers.h"
#include "OrvTreeCtrl.h"
#include "TreeItemData.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so the table can state a direction whatever size of
// number comes back: 7 gives 1 - 0 = 1 and -3 gives 0 - 1 = -1.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(TreeSortOrderTest, ConnectingLabelsLastOtherwiseByCodePoint) {
    // The label that has to sort last is an argument of the comparison, so this text must match
    // the literals in the table exactly. One extra character, as in the "(2)" row, makes a label
    // an ordinary one.
    const wxString connecting = "Connecting to USB server...";
    struct Case {
        const char* first;
        const char* second;
        int expected;
    } cases[] = {
        {"Beta", "alpha", -1},                        // upper case before lower case
        {"alpha", "Beta", 1},
        {"Connecting to USB server...", "zeta", 1},  // connecting goes last whatever the name
        {"Zeta", "Connecting to USB server...", -1},
        {"Connecting to USB server...", "Connecting to USB server...", 0},
        {"Connecting to USB server... (2)", "Connecting to USB server...", -1},  // only exact equality counts
        {"Hub", "Hub 2", -1},                        // a prefix sorts first
        {"Hub 2", "Hub", 1},
        {"same", "same", 0},
        {"(1) printer", "[Hub] a", -1},              // bracketed prefixes sort by their code points
        {"\xc3\x84rger", "Zebra", 1},                // beyond ASCII: by code point, not by locale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
        // The table holds UTF-8 bytes, so the conversion must name that encoding. The bytes c3 84
        // become the single code point 196, which is above 'Z' at 90 and puts that label after
        // "Zebra".
        EXPECT_EQ(sign(compareTreeLabels(wxString::FromUTF8(c.first), wxString::FromUTF8(c.second), connecting)),
                  c.expected);
    }
}

TEST(TreeSortOrderTest, TheTreeSortsChildrenInThatOrder) {
    wxFrame frame(nullptr, wxID_ANY, "sort");
    auto* tree = new OrvTreeCtrl;
    // The control is created in two steps with the frame as its parent. The frame destroys its
    // children, so there is no delete for the plain new above.
    tree->Create(&frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_DEFAULT_STYLE | wxTR_MULTIPLE);
    const wxTreeItemId root = tree->AddRoot("USB Servers");
    for (const char* label : {"beta", "Connecting to USB server...", "Alpha", "alp", "Beta"})
        tree->AppendItem(root, label);
    // Sorts the direct children of the root with the control's own comparison, which is what ties
    // this test to the pairs above.
    tree->SortChildren(root);
    std::vector<std::string> order;
    // The cookie carries the position of the walk, so the first and the following calls must share
    // the same variable.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId i = tree->GetFirstChild(root, cookie); i.IsOk(); i = tree->GetNextChild(root, cookie))
        order.push_back(tree->GetItemText(i).ToStdString());
    // 'A' and 'B' (65, 66) come before 'a' and 'b' (97, 98). By its first letter 'C' (67) the
    // connecting label would stand between "Beta" and "alp", so its last place shows the special
    // rule.
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "Beta", "alp", "beta", "Connecting to USB server..."}));
}

// Consecutive bytes starting at the seed: bytes16(1) is 1 to 16 and bytes16(2) is 2 to 17. Arrays
// of different seeds differ at each position, so two mixed-up fields can't compare equal.
std::array<uint8_t, 16> bytes16(uint8_t seed) {
    std::array<uint8_t, 16> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i);
    return out;
}

// The state is the only thing that varies between two events made here, so a test that applies two
// of them in turn sees the effect of the state change alone.
DeviceEvent sampleDevice(DeviceState state) {
    DeviceEvent d;
    d.vendor = "Vendor";
    d.product = "Dongle";
    d.idVendor = 0x1234;
    d.idProduct = 0x5678;
    d.address = 0x01020304;
    d.connectionId = 7;
    d.state = state;
    d.serverSerial = "SRV-1";
    d.serverName = "bench";
    d.serverInterfaceName = "eth0";
    d.deviceSerial = "DEV-9";
    d.connectionUUID = bytes16(1);
    d.boundConnectionUUID = bytes16(2);
    d.boundConnectionIp = {10, 0, 0, 5};
    d.boundConnectionIp6 = bytes16(3);
    d.boundClientHostname = "desk";
    d.nickname = "my dongle";
    d.clientId = "client-1";
    d.numConfigurations = 1;
    d.numInterfacesInFirstConfiguration = 2;
    d.firstInterfaceClass = 3;
    d.firstInterfaceSubClass = 4;
    d.firstInterfaceProtocol = 5;
    d.hideClientInfo = true;
    d.badSerial = true;
    d.parentHubPort = 6;
    d.parentHubAddress = 0x0a0b0c0d;
    d.parentHubContainerID = bytes16(4);
    d.parentHubContainerIDPrefix = 7;
    d.containerID = bytes16(5);
    d.containerIDPrefix = 8;
    d.numPorts = 9;
    d.boundTime = "2026-12-14 10:00:00";
    return d;
}

// Every field of the record as text, in declaration order, so two records
// can be compared whole and a difference shows where it is.
std::vector<std::string> fieldsOf(const DeviceTreeItemData& r) {
    // Two digits per byte keep the length fixed and the bytes apart: 10, 0, 0, 5 reads "0a000005".
    auto hex = [](const auto& bytes) {
        std::string out;
        for (uint8_t b : bytes) out += wxString::Format("%02x", b).ToStdString();
        return out;
    };
    auto s = [](const wxString& text) { return text.ToStdString(); };
    // The cast brings integers, flags and enum values to one type. It also makes a uint8_t print
    // as a number.
    auto n = [](auto value) { return std::to_string(static_cast<long long>(value)); };
    // Entries 0 to 34 are fields of the record. Entries 35 and 36 come from the event the record
    // keeps, so the product appears twice, at 1 and at 35.
    return {s(r.vendor), s(r.product), n(r.idVendor), n(r.idProduct), n(r.address), n(r.connectionId), n(r.state),
            hex(r.connectionUUID), hex(r.boundConnectionUUID), hex(r.boundConnectionIp), hex(r.boundConnectionIp6),
            s(r.boundClientHostname), s(r.serverSerial), s(r.serverName), s(r.serverInterfaceName),
            s(r.deviceSerial), s(r.nickname), s(r.clientId), n(r.numConfigurations),
            n(r.numInterfacesInFirstConfiguration), n(r.firstInterfaceClass), n(r.firstInterfaceSubClass),
            n(r.firstInterfaceProtocol), n(r.hideClientInfo), n(r.badSerial), s(r.osDeviceNames),
            s(r.videoDevicePath), s(r.extraText), n(r.parentHubPort), n(r.parentHubAddress),
            hex(r.parentHubContainerID), n(r.parentHubContainerIDPrefix), hex(r.containerID),
            n(r.containerIDPrefix), n(r.numPorts), s(r.deviceEvent().product), s(r.deviceEvent().boundTime)};
}

TEST(DeviceTreeItemDataTest, DefaultRecordIsEmptyDeviceNode) {
    DeviceTreeItemData empty;
    EXPECT_EQ(empty.itemType, TreeItemData::kDevice);
    // An empty text, "0" and a row of hex zeros all contain nothing but '0' characters, so one
    // condition covers texts, numbers and byte arrays.
    for (const std::string& field : fieldsOf(empty))
        EXPECT_EQ(field.find_first_not_of('0'), std::string::npos) << field;
}

TEST(DeviceTreeItemDataTest, UpdateTakesEveryDeviceFieldAndTheCopyKeepsAll36) {
    DeviceTreeItemData record;
    // These three texts are not set by sampleDevice. They are in place before the update, so the
    // test can see that it leaves the video path and the extra text alone.
    record.osDeviceNames = "/dev/ttyUSB0";
    record.videoDevicePath = "/dev/video2";
    record.extraText = "(busy)";
    record.updateFromDeviceEvent(sampleDevice(DeviceState::Free));

    const std::vector<std::string> fields = fieldsOf(record);
    EXPECT_EQ(fields[0], "Vendor");
    EXPECT_EQ(fields[35], "Dongle") << "the whole record is kept";
    EXPECT_EQ(fields[36], "2026-12-14 10:00:00") << "with what the fields do not hold";
    EXPECT_EQ(record.parentHubAddress, 0x0a0b0c0du);
    EXPECT_EQ(record.containerID, bytes16(5));
    EXPECT_EQ(record.videoDevicePath, "/dev/video2");
    EXPECT_EQ(record.extraText, "(busy)");

    // fieldsOf does not list the item type, so the copy's type is checked separately from the
    // rest.
    const DeviceTreeItemData copy(record);
    EXPECT_EQ(copy.itemType, TreeItemData::kDevice);
    EXPECT_EQ(fieldsOf(copy), fields) << "including the window-only texts";
}

// The local device names are dropped when the record was in use, present or not, and the new state
// is no longer a use. The other transitions in the table keep them.
TEST(DeviceTreeItemDataTest, LocalDevicePathsGoOnlyWhenTheDeviceStopsBeingInUse) {
    struct Case {
        DeviceState before, after;
        bool kept;
    } cases[] = {
        {DeviceState::InUse, DeviceState::Free, false},
        {DeviceState::InUse, DeviceState::InUse, true},
        {DeviceState::Free, DeviceState::Free, true},
        {DeviceState::Free, DeviceState::InUse, true},
        {DeviceState::InUseNotPresent, DeviceState::Gone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(toValue(c.before)) + " -> " + std::to_string(toValue(c.after)));
        DeviceTreeItemData record;
        record.updateFromDeviceEvent(sampleDevice(c.before));
        // Written between the two updates: the first one establishes the old state, and the second
        // must find both that state and the names.
        record.osDeviceNames = "/dev/ttyACM0,/dev/ttyACM1";
        record.videoDevicePath = "/dev/video0";
        record.extraText = "42%";
        record.updateFromDeviceEvent(sampleDevice(c.after));
        EXPECT_EQ(record.osDeviceNames, c.kept ? "/dev/ttyACM0,/dev/ttyACM1" : "");
        EXPECT_EQ(record.videoDevicePath, "/dev/video0");
        EXPECT_EQ(record.extraText, "42%");
        EXPECT_EQ(record.state, c.after);
    }
}

// A hub is recognised by interface class 9 alone, a placeholder by that class together with
// missing ids. Setting just the vendor id ends the placeholder but not the hub.
TEST(DeviceTreeItemDataTest, HubPlaceholderIsAHubWithoutIds) {
    DeviceTreeItemData placeholder;
    placeholder.firstInterfaceClass = 9;
    placeholder.nickname = "Root Hub";
    EXPECT_TRUE(placeholder.isHubPlaceholder());
    placeholder.idVendor = 1;
    EXPECT_FALSE(placeholder.isHubPlaceholder());
    EXPECT_TRUE(placeholder.isHub());
}

TEST(ConnectionTreeItemDataTest, SnapshotOfTheConnectionRecord) {
    ConnectionEvent c;
    c.serverSerial = "S1";
    c.serverName = "lab";
    c.hostname = "lab.local";
    c.host = "10.0.0.2";
    c.interfaceName = "eth1";
    c.port = 7575;
    c.serverMajor = 4;
    c.serverMinor = 6;
    c.serverRevision = 3;
    c.error = true;
    c.secure = true;
    c.remoteAdmin = true;
    c.connectionId = 12;
    c.state = ConnectionEvent::kHelloAccepted;
    c.connectedTime = 1700000000;
    c.uuid = bytes16(9);
    c.transportId = bytes16(10);
    c.zelvioAvailable = true;
    c.zelvioEnabled = true;
    c.zelvioId = bytes16(11);
    c.zelvioPin = {1, 2, 3, 4};
    c.zelvioAuthorized = 0xff;
    const ConnectionTreeItemData data(c);
    EXPECT_EQ(data.itemType, TreeItemData::kConnection);
    // Joining the texts checks five fields at once, since a missing or swapped one changes the
    // result.
    EXPECT_EQ(data.serverSerial + data.serverName + data.hostname + data.host + data.interfaceName,
              "S1lablab.local10.0.0.2eth1");
    EXPECT_EQ(data.port, 7575u);
    // Weights keep the parts apart: 4 * 100 + 6 * 10 + 3 = 463, while swapping major and minor
    // would give 643.
    EXPECT_EQ(data.serverMajor * 100 + data.serverMinor * 10 + data.serverRevision, 463);
    EXPECT_TRUE(data.error && data.secure && data.remoteAdmin && data.zelvioAvailable && data.zelvioEnabled);
    EXPECT_EQ(data.connectionId, 12);
    EXPECT_EQ(data.state, ConnectionState::HelloAccepted);
    EXPECT_EQ(data.connectedTime, 1700000000);
    EXPECT_EQ(data.uuid, bytes16(9));
    EXPECT_EQ(data.transportId, bytes16(10));
    EXPECT_EQ(data.zelvioId, bytes16(11));
    EXPECT_EQ(data.zelvioPin, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(static_cast<int8_t>(data.zelvioAuthorized), -1) << "a signed byte";
}

}  // namespace
