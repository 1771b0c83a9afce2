// The KVM controller's decisions as tables: icons, LED icons, progress texts,
// the device menu's selection text, the grouping offer and its default name,
// and the choice of an adapter (group name first, else the only unnamed free
// one behind the reference's hub).

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "KVMDeviceIds.h"
#include "KVMRules.h"
#include "TreeIcons.h"

namespace {

using kvm::AdapterChoice;

// A directory over a table of (connection, address) -> (vendor, product, nickname).
struct Table {
    struct Row {
        uint16_t idVendor;
        uint16_t idProduct;
        wxString nickname;
    };
    // The key is connection first, then address, so the same address on two servers gives two
    // separate rows.
    std::map<std::pair<uint16_t, uint32_t>, Row> rows;

    // Both lambdas capture this and search rows at call time. The table must therefore outlive the
    // directory, and rows added or erased later are seen by a directory already handed out. A pair
    // without a row gives an empty nickname and no Found, which is how a device unknown to the
    // core is played.
    kvm::DeviceDirectory directory() const {
        return {[this](uint16_t c, uint32_t a) {
                    auto it = rows.find({c, a});
                    return it == rows.end() ? wxString() : it->second.nickname;
                },
                [this](uint16_t c, uint32_t a) -> std::optional<kvm::DeviceDirectory::Found> {
                    auto it = rows.find({c, a});
                    if (it == rows.end()) return std::nullopt;
                    // The third value is built from the address, so address 42 gives "S42" and no
                    // row has to store it.
                    return kvm::DeviceDirectory::Found{it->second.idVendor, it->second.idProduct,
                                                       wxString::Format("S%u", unsigned(a))};
                }};
    }
};

TEST(KVMRules, Icons) {
    struct Case {
        uint16_t vendor, product;
        int current, expected;
    };
    // Vendor and product must both match for a KVM icon. Product 0x0003 under vendor 0x1234 keeps
    // its current icon 5, and the adapter vendor's products 0x0004 and 0x0002 keep theirs too.
    for (const Case& c : {Case{ADAPTER_VENDOR_ID, 0x0003, 5, treeicon::KvmDisplay},
                          Case{ADAPTER_VENDOR_ID, 0x0001, 16, treeicon::KvmKeyMouse},
                          Case{ADAPTER_VENDOR_ID, 0x0007, 16, treeicon::KvmAtx},
                          Case{ADAPTER_VENDOR_ID, 0x0004, 24, 24}, Case{ADAPTER_VENDOR_ID, 0x0002, 10, 10},
                          Case{0x2E8A, 0x000A, 16, 16}, Case{0x1234, 0x0003, 5, 5}})
        EXPECT_EQ(kvm::deviceIcon(c.vendor, c.product, c.current), c.expected) << c.vendor << ":" << c.product;
    // The cases above compare against the same constants the code uses, so a renumbering would
    // pass unnoticed there. These lines pin the numbers themselves.
    EXPECT_EQ(treeicon::KvmDisplay, 19);
    EXPECT_EQ(treeicon::KvmKeyMouse, 20);
    EXPECT_EQ(treeicon::KvmAtx, 21);

    // Level 1 alone gives icon 23. Any other value tried, even a nonzero one such as 2 or 255,
    // gives 22.
    for (auto [level, icon] : {std::pair{1u, 23}, {0u, 22}, {2u, 22}, {255u, 22}})
        EXPECT_EQ(kvm::powerLedLevelIcon(level), icon) << level;
    // The value is compared whole and not as a bit mask: 3 gives icon 23, while 7, which contains
    // both bits of 3, gives 22.
    for (auto [edges, icon] : {std::pair{3u, 23}, {0u, 22}, {1u, 22}, {2u, 22}, {7u, 22}})
        EXPECT_EQ(kvm::powerLedEdgesIcon(edges), icon) << edges;
}

TEST(KVMRules, FirmwareProgressText) {
    // The input is handled as text, not as a number. Exactly "100" clears the progress, but
    // "100.0" is shown as "100.0%", and an empty input still gets its percent sign.
    for (auto [in, out] : {std::pair{"100", ""}, {"0", "0%"}, {"42", "42%"}, {"100.0", "100.0%"}, {"", "%"}})
        EXPECT_EQ(kvm::firmwareProgressText(in), out) << in;
}

TEST(KVMRules, SelectionText) {
    struct Case {
        const char* text;
        std::vector<std::pair<uint16_t, uint32_t>> devices;
    };
    // In the last case 65536 is one more than a 16-bit connection id holds and 4294967296 one more
    // than a 32-bit address holds. A bad entry is skipped by itself without ending the parse, so
    // 7|8 at the end is still found.
    const std::vector<Case> cases = {
        {"", {}},
        {"1|42", {{1, 42}}},
        {"1|42,2|4294967295,65535|0", {{1, 42}, {2, 4294967295u}, {65535, 0}}},
        // What is not two numbers in range is no device.
        {"1|42,,x|3,4|y,5,65536|1,1|4294967296,7|8", {{1, 42}, {7, 8}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint16_t, uint32_t>> got;
        for (const auto& d : kvm::parseSelection(c.text)) got.emplace_back(d.connectionId, d.address);
        EXPECT_EQ(got, c.devices) << c.text;
    }
}

TEST(KVMRules, GroupingOfferAndDefaultName) {
    Table table;
    // Address 10 exists on connections 1 and 2 with the same name, so a refusal to group them can
    // only come from the server. Address 13 has the product id of a capture adapter but another
    // vendor, so its name gets no precedence.
    table.rows = {{{1, 10}, {ADAPTER_VENDOR_ID, 0x0001, "Desk"}},  {{1, 11}, {ADAPTER_VENDOR_ID, 0x0003, "Desk"}},
                  {{1, 12}, {ADAPTER_VENDOR_ID, 0x0007, ""}},      {{1, 13}, {0x1234, 0x0003, "Printer"}},
                  {{1, 14}, {ADAPTER_VENDOR_ID, 0x0003, ""}},      {{2, 10}, {ADAPTER_VENDOR_ID, 0x0001, "Desk"}}};
    const auto directory = table.directory();
    using O = kvm::GroupingOffer;
    struct Case {
        std::vector<QualifiedAddressPayload> selection;
        O offer;
        const char* name;
    };
    // Selections are written address first, then connection, the reverse of the table's keys.
    // Devices 10 and 11 share the name "Desk" and so already form a group, which can be renamed or
    // ungrouped. Devices 10 and 12 differ in name, and 12 and 14 are equal only in having none,
    // which does not count as a group, so both pairs are offered grouping.
    const std::vector<Case> cases = {
        {{{10, 1}}, O::None, "Desk"},
        {{{10, 1}, {11, 1}}, O::RenameOrUngroup, "Desk"},
        {{{10, 1}, {12, 1}}, O::GroupTogether, "Desk"},
        {{{12, 1}, {14, 1}}, O::GroupTogether, ""},
        // A capture adapter's own name is the default, even an empty one...
        {{{13, 1}, {11, 1}}, O::GroupTogether, "Desk"},
        // ...and only when empty do the others' names count.
        {{{13, 1}, {14, 1}}, O::GroupTogether, "Printer"},
        // Devices of two servers are never grouped.
        {{{10, 1}, {10, 2}}, O::None, "Desk"},
        {{{12, 1}, {10, 1}, {10, 2}}, O::None, "Desk"},
        // Devices the core does not know have no name.
        {{{99, 1}, {98, 1}}, O::GroupTogether, ""},
    };
    for (const Case& c : cases) {
        std::string trace;
        // The trace prints connection before address, so the selection {10, 1} appears as "1|10"
        // in a failure message.
        for (const auto& d : c.selection) trace += std::to_string(d.connectionId) + "|" + std::to_string(d.address) + " ";
        EXPECT_EQ(kvm::groupingOffer(c.selection, directory), c.offer) << trace;
        EXPECT_EQ(kvm::defaultGroupName(c.selection, directory), c.name) << trace;
    }
    // An empty name is valid; a comma anywhere in the name makes it invalid.
    EXPECT_TRUE(kvm::isValidGroupName("Rack 4 / left"));
    EXPECT_TRUE(kvm::isValidGroupName(""));
    EXPECT_FALSE(kvm::isValidGroupName("Rack 4, left"));
    EXPECT_FALSE(kvm::isValidGroupName(","));
}

// The hub tag fills only the first byte of the container id, which is enough to tell two hubs
// apart. With tag and prefix left at 0 the record has no container id, and the hub's address
// decides.
DeviceEvent adapter(uint16_t connection, uint32_t address, const wxString& nickname, bool inUse = false,
                    uint32_t hubAddress = 50, uint8_t hubTag = 0, uint8_t prefix = 0) {
    DeviceEvent d;
    d.connectionId = connection;
    d.address = address;
    d.idVendor = ADAPTER_VENDOR_ID;
    d.idProduct = 0x0001;
    d.nickname = nickname;
    d.state = inUse ? DeviceState::InUse : DeviceState::Free;
    d.parentHubAddress = hubAddress;
    d.parentHubContainerID[0] = hubTag;
    d.parentHubContainerIDPrefix = prefix;
    return d;
}

TEST(KVMRules, ChoiceOfAnAdapter) {
    struct Case {
        const char* name;
        std::vector<DeviceEvent> records;
        bool mustBeFree;
        AdapterChoice::Outcome outcome;
        uint32_t address;
    };
    // Nothing in this payload holds the name "Desk". It comes from the table row for address 90
    // set below; address 91 has no row, which makes the other two references unnamed.
    OsDeviceBoundEventPayload named;  // the reference: "Desk" behind hub 50 (no container id)
    named.connectionId = 1;
    named.address = 90;
    named.parentHubAddress = 50;
    OsDeviceBoundEventPayload unnamed = named;
    unnamed.address = 91;
    // The copy keeps hub address 50, so the container id and the address point to different
    // candidates. Adapter 11 wins with tag 0xC and prefix 2 despite its hub address 77, while 10
    // has the wrong tag and 12 the wrong prefix, though both name hub 50.
    OsDeviceBoundEventPayload inContainer = unnamed;  // behind hub container 0xC, prefix 2
    inContainer.parentHubContainerID[0] = 0xC;
    inContainer.parentHubContainerIDPrefix = 2;

    using O = AdapterChoice::Outcome;
    // The expected address is 0 whenever no adapter is chosen. The order of the records matters:
    // with two free adapters named "Desk" the first is used, whereas two unnamed ones behind the
    // hub are ambiguous and give Several.
    const std::vector<std::pair<OsDeviceBoundEventPayload, Case>> cases = {
        {named, {"the group's adapter, even in use", {adapter(1, 10, "Desk", true), adapter(1, 11, "")}, false, O::Use, 10}},
        {named, {"in use and it must be free: the hub decides", {adapter(1, 10, "Desk", true), adapter(1, 11, "")}, true, O::Use, 11}},
        {named, {"the first of the group", {adapter(1, 10, "Desk"), adapter(1, 12, "Desk")}, true, O::Use, 10}},
        {named, {"exact name only", {adapter(1, 10, "desk"), adapter(1, 12, "Desk ")}, false, O::NoCandidate, 0}},
        {named, {"another server's group", {adapter(2, 10, "Desk")}, false, O::NoCandidate, 0}},
        {named, {"a group record without address", {adapter(1, 0, "Desk"), adapter(1, 11, "")}, false, O::Use, 11}},
        {unnamed, {"the only candidate", {adapter(1, 10, ""), adapter(1, 11, "Desk")}, false, O::Use, 10}},
        {unnamed, {"two candidates", {adapter(1, 10, ""), adapter(1, 11, "")}, false, O::Several, 0}},
        {unnamed, {"in use is no candidate", {adapter(1, 10, "", true), adapter(1, 11, "")}, false, O::Use, 11}},
        {unnamed, {"another hub's is no candidate", {adapter(1, 10, "", false, 51), adapter(1, 11, "")}, false, O::Use, 11}},
        {unnamed, {"none", {}, false, O::NoCandidate, 0}},
        {inContainer,
         {"the container id decides, not the address",
          {adapter(1, 10, "", false, 50, 0xD, 2), adapter(1, 11, "", false, 77, 0xC, 2), adapter(1, 12, "", false, 50, 0xC, 3)},
          false, O::Use, 11}},
    };
    Table table;
    table.rows[{1, 90}] = {ADAPTER_VENDOR_ID, 0x0003, "Desk"};
    for (const auto& [reference, c] : cases) {
        // The nickname the core knows is what counts for the candidates.
        for (const DeviceEvent& d : c.records) table.rows[{d.connectionId, d.address}] = {d.idVendor, d.idProduct, d.nickname};
        std::list<DeviceEvent> records(c.records.begin(), c.records.end());
        const AdapterChoice choice = kvm::chooseAdapter(reference, records, c.mustBeFree, table.directory());
        EXPECT_EQ(choice.outcome, c.outcome) << c.name;
        EXPECT_EQ(choice.address, c.address) << c.name;
        // The cases reuse addresses 10 to 12, so each one removes its rows and leaves only the
        // reference's. No name from one case can then influence the next.
        for (const DeviceEvent& d : c.records) table.rows.erase({d.connectionId, d.address});
    }
}

}  // namespace
