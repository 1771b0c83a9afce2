// The tree's rules that need no window: icons of new devices, labels, the
// show-hubs key, and the hot-key value.

#include <gtest/gtest.h>

#include "DeviceEvent.h"
#include "DeviceTreeRules.h"
#include "HotKeys.h"
#include "TreeIcons.h"
#include "TreeItemData.h"

namespace {

// The product text outranks the descriptors. The first row has interface class 8, which alone
// gives MassStorage in the "Stick" row, yet its name makes it Iphone. "ftdi chip" stays Serial
// with 3 configurations, while "Composite", whose name matches nothing, falls to Star with 2,
// although its class is 8 as well. Class 3 is split by protocol: 1 is Keyboard, 2 is Mouse, 0 is
// Star.
TEST(TreeRulesTest, IconOfANewDeviceByProductThenDescriptors) {
    struct Case {
        const char* product;
        uint8_t configurations, interfaceClass, protocol;
        int icon;
    };
    const Case cases[] = {
        {"Apple iPad", 1, 8, 0, treeicon::Iphone},     {"BT bluetooth dongle", 1, 224, 0, treeicon::Bluetooth},
        {"CP2104 bridge", 1, 0, 0, treeicon::Serial},  {"ftdi chip", 3, 0, 0, treeicon::Serial},
        {"Racing Wheel", 1, 3, 0, treeicon::Wheel},    {"iLok 3", 1, 0, 0, treeicon::Ilok},
        {"Composite", 2, 8, 0, treeicon::Star},        {"Headset", 1, 1, 0, treeicon::Audio},
        {"Modem", 1, 2, 0, treeicon::Serial},          {"Keys", 1, 3, 1, treeicon::Keyboard},
        {"Pointer", 1, 3, 2, treeicon::Mouse},         {"Pad", 1, 3, 0, treeicon::Star},
        {"Laser", 1, 7, 0, treeicon::Printer},         {"Stick", 1, 8, 0, treeicon::MassStorage},
        {"Hub", 1, 9, 0, treeicon::Hub},               {"Reader", 1, 11, 0, treeicon::Smartcard},
        {"Cam", 1, 14, 0, treeicon::Webcam},           {"Vendor", 1, 255, 0, treeicon::Star},
    };
    for (const Case& c : cases) {
        DeviceEvent d;
        d.product = c.product;
        d.numConfigurations = c.configurations;
        d.firstInterfaceClass = c.interfaceClass;
        d.firstInterfaceProtocol = c.protocol;
        EXPECT_EQ(chooseDeviceIcon(d), c.icon) << c.product;
    }
}

TEST(TreeRulesTest, HubLabelsAndPortText) {
    // One hub is changed step by step, so each expectation rests on the fields set before it and
    // the order of the blocks matters.
    DeviceTreeItemData hub;
    hub.firstInterfaceClass = DeviceTreeItemData::kHubClass;
    hub.product = "Generic hub";
    hub.numPorts = 4;
    hub.parentHubPort = 1;
    EXPECT_EQ(deviceLabel(hub, true).text, "(Port 1) 4-Port Hub ");
    EXPECT_EQ(deviceLabel(hub, false).text, "4-Port Hub ");
    hub.idVendor = kOwnVendorId;
    EXPECT_EQ(deviceLabel(hub, false).text, "4-Port Orvane Hub ");
    // The vendor id is still the own one here, yet with no port count the label drops the vendor's
    // word too and shrinks to the bare "Hub ".
    hub.numPorts = 0;
    EXPECT_EQ(deviceLabel(hub, false).text, "Hub ");
    // A nickname replaces the generated text; the trailing space stays.
    hub.nickname = "Rack";
    EXPECT_EQ(deviceLabel(hub, false).text, "Rack ");
}

TEST(TreeRulesTest, ShowHubsKeyKeepsTheServersSerialInsideItsKey) {
    EXPECT_EQ(showHubsKey("SRV-1").text, "/General/ShowHubs.SRV-1");
    // A slash in a serial would open a further level of the configuration path, so it is written
    // as %2F. Dots become %2E and the capitals A and S become %41 and %53, while the plain serial
    // above keeps its capitals.
    EXPECT_EQ(showHubsKey("../AutoShare/All").text, "/General/ShowHubs.%l%2E%2E%2F%41uto%53hare%2F%41ll");
}

TEST(HotKeysTest, ModifierTexts) {
    using namespace hotkeys;
    // The bits are ALT 1, CTRL 2 and SHIFT 4, so 7 gives all three, in the fixed order SHIFT,
    // CTRL, ALT.
    EXPECT_EQ(formatHotKeyModifiers(7), "SHIFT+CTRL+ALT");
    EXPECT_EQ(formatHotKeyModifiers(0), "");
    EXPECT_EQ(formatHotKeyModifiers(8 | 16), "WIN");
    // The key after the last plus sign adds nothing to the modifiers.
    EXPECT_EQ(parseHotKeyModifiers("CTRL+5"), 2u);
    EXPECT_EQ(parseHotKeyModifiers("SHIFT+ALT+1"), 5u);
    EXPECT_EQ(parseHotKeyModifiers("ctrl+1"), 0u) << "case-sensitive";
}

TEST(HotKeysTest, ValueReadsLeniently) {
    using namespace hotkeys;
    // An entry takes five fields: kind, serial, address, modifiers and key code. The "x" where a
    // number belongs reads as 0.
    const auto entries = parseHotKeys("U,SRV1,12,2,49,S,SRV2,x,1,50,Q,SRV3,7");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (HotKeyEntry{true, "SRV1", 12, 2, 49}));
    EXPECT_EQ(entries[1], (HotKeyEntry{false, "SRV2", 0, 1, 50}));
    EXPECT_EQ(entries[2], (HotKeyEntry{false, "SRV3", 7, 0, 0})) << "short last entry, unknown kind";
    // Writing back normalises: the unknown kind Q comes out as S, and the short entry is filled up
    // to five fields.
    EXPECT_EQ(formatHotKeys(entries), "U,SRV1,12,2,49,S,SRV2,0,1,50,S,SRV3,7,0,0");
    EXPECT_TRUE(parseHotKeys("").empty());
}

TEST(HotKeysTest, ASerialWithACommaCannotShiftTheEntriesAfterIt) {
    using namespace hotkeys;
    // Fields are split at commas, so a comma within a serial is written as %2C. The percent sign
    // itself must become %25, or a serial holding one could be mistaken for an escape when read
    // back.
    const std::vector<HotKeyEntry> entries = {{true, "EVIL,U,X,1,2,49", 3, 2, 48}, {false, "SRV2", 4, 1, 50},
                                              {true, "100%", 5, 2, 51}};
    const wxString value = formatHotKeys(entries);
    EXPECT_EQ(value, "U,EVIL%2CU%2CX%2C1%2C2%2C49,3,2,48,S,SRV2,4,1,50,U,100%25,5,2,51");
    EXPECT_EQ(parseHotKeys(value), entries);
}

TEST(HotKeysTest, DialogChoicesOfOneDevice) {
    using namespace hotkeys;
    DeviceHotKeys keys(parseHotKeys("U,OTHER,9,2,49,S,SRV1,3,5,52"), "SRV1", 3);
    const std::vector<wxString> offered = keys.freeCombinations();
    // CTRL and ALT with the digits 0 to 9 make 20 combinations; the other device's CTRL+1
    // (modifier 2, key code 49) is left out.
    EXPECT_EQ(offered.size(), 19u);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "CTRL+1"), 0) << "taken by another device";
    EXPECT_EQ(offered.front(), "CTRL+0");
    EXPECT_EQ(offered.back(), "ALT+9");
    EXPECT_EQ(keys.current(false), "SHIFT+ALT+4") << "a hand-written entry is shown as it is";
    EXPECT_EQ(keys.current(true), "");

    keys.set(true, "CTRL+0");
    EXPECT_EQ(formatHotKeys(keys.entries()), "U,OTHER,9,2,49,S,SRV1,3,5,52,U,SRV1,3,2,48");
    // An existing entry is rewritten where it stands (5,52 becomes 1,55), while the new one above
    // went to the end. An empty choice removes the entry of that kind.
    keys.set(false, "ALT+7");
    keys.set(true, "");
    EXPECT_EQ(formatHotKeys(keys.entries()), "U,OTHER,9,2,49,S,SRV1,3,1,55");
    keys.set(false, "");
    // The other device's entry is the last one left, so removing it must give an empty value,
    // without stray commas.
    DeviceHotKeys alone(keys.entries(), "OTHER", 9);
    alone.set(true, "");
    EXPECT_EQ(formatHotKeys(alone.entries()), "");
}

}  // namespace
