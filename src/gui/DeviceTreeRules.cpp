/*
 * Turns device and hub records into what the tree shows: an icon index, the label text and a bold
 * flag, plus a version test for hub nodes. The functions keep no state of their own. deviceLabel()
 * puts the label together and takes its status part from inUseText(); both read the same record
 * and treat a device that is being released as no longer held here.
 */
#include "DeviceTreeRules.h"

#include <arpa/inet.h>

#include "SettingKeys.h"
#include "DeviceEvent.h"
#include "TreeIcons.h"
#include "TreeItemData.h"
#include "Translation.h"

// The first match wins, so the order of the tests is part of the rule: a product called "FTDI
// Bluetooth" gets the Bluetooth icon. Upper-casing the name first makes the match ignore case.
int chooseDeviceIcon(const DeviceEvent& d) {
    const wxString product = d.product.Upper();
    auto has = [&product](const char* word) { return product.Find(word) != wxNOT_FOUND; };
    if (has("IPHONE") || has("IPOD") || has("IPAD")) return treeicon::Iphone;
    if (has("BLUETOOTH")) return treeicon::Bluetooth;
    if (has("CP210") || has("FTDI")) return treeicon::Serial;
    if (has("WHEEL")) return treeicon::Wheel;
    if (has("ILOK")) return treeicon::Ilok;
    // The first interface's class counts only for a device with exactly one configuration; none or
    // several give the star.
    if (d.numConfigurations != 1) return treeicon::Star;
    switch (d.firstInterfaceClass) {
        case 1: return treeicon::Audio;
        case 2: return treeicon::Serial;
        case 3:
            if (d.firstInterfaceProtocol == 1) return treeicon::Keyboard;
            if (d.firstInterfaceProtocol == 2) return treeicon::Mouse;
            return treeicon::Star;
        case 7: return treeicon::Printer;
        case 8: return treeicon::MassStorage;
        case 9: return treeicon::Hub;
        case 11: return treeicon::Smartcard;
        case 14: return treeicon::Webcam;
        default: return treeicon::Star;
    }
}

bool isAllZero(const std::array<uint8_t, 16>& bytes) {
    for (uint8_t b : bytes)
        if (b) return false;
    return true;
}

namespace {

wxString addressText(int family, const void* bytes) {
    // The size fits the longest IPv6 text with its NUL, so IPv4 fits too. A failed conversion
    // gives an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes, text, sizeof text)) return wxString();
    return wxString(text);
}

}  // namespace

wxString inUseText(const DeviceTreeItemData& r) {
    // This client's own use first: it knows of a bind, a request or a
    // release before the server's record shows it.
    if (r.use == DeviceUses::Phase::LettingGo) return translate("USE_BEING_RELEASED");
    if (r.heldHere()) return translate("IN_USE_BY_YOU");
    if (!r.isInUse()) return r.askedHere() ? translate("USE_ASKED_FOR") : wxString();
    if (r.hideClientInfo) return translate("IN_USE_ELSEWHERE");
    wxString client = r.clientId;
    const size_t cut = client.find(" (");
    // Drops a bracketed suffix: "Desk (lab-pc)" becomes "Desk". A cut at position 0 is skipped, as
    // it would leave no name at all.
    if (cut != wxString::npos && cut != 0) client.Truncate(cut);
    wxString host = r.boundClientHostname;
    if (host.empty()) {
        // An all-zero IPv4 address means none is recorded, and the IPv6 address is shown instead.
        const bool noIpv4 = r.boundConnectionIp == std::array<uint8_t, 4>{};
        host = noIpv4 ? addressText(AF_INET6, r.boundConnectionIp6.data())
                      : addressText(AF_INET, r.boundConnectionIp.data());
    }
    return wxString::Format(translate("IN_USE_BY_AT"), client, host);
}

DeviceLabel deviceLabel(const DeviceTreeItemData& r, bool portText) {
    DeviceLabel label;
    label.bold = r.heldHere() && r.use != DeviceUses::Phase::LettingGo;

    wxString port;
    if (portText && r.parentHubPort != 0)
        port = wxString::Format("(%s %u) ", translate("PORT_TEXT"), static_cast<unsigned>(r.parentHubPort));

    wxString name = r.nickname;
    if (name.empty()) {
        // With no nickname a device shows its product but a hub its port count: 4 ports give "4-",
        // the translated port word and "Hub".
        if (!r.isHub())
            name = r.product;
        else if (r.numPorts != 0)
            name = wxString::Format("%u-%s %sHub", static_cast<unsigned>(r.numPorts), translate("PORT_TEXT"),
                                    r.idVendor == kOwnVendorId ? "Orvane " : "");
        else
            name = "Hub";
    }

    label.text = wxString::Format("%s%s %s", port, name, inUseText(r));
    if (label.bold && !r.osDeviceNames.empty()) label.text = "(" + r.osDeviceNames + ") " + label.text;
    if (!r.extraText.empty()) label.text += " " + r.extraText;
    return label;
}

settings::Key<settings::Type::Bool> showHubsKey(const wxString& serverSerial) {
    return settings::showHubsKey(serverSerial);
}

bool serverShowsHubs(uint8_t major, uint8_t minor, uint8_t revision) {
    // A lower part decides only when the higher ones are equal: 4.6.2 fails, 4.6.3 and 4.7.0 pass,
    // and 5.0.0 passes on its major number.
    if (major != 4) return major > 4;
    if (minor != 6) return minor > 6;
    return revision >= 3;
}
