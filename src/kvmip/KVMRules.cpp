/*
 * Pure decisions about KVM devices: nothing is kept between calls, and nicknames and ids come in
 * through a DeviceDirectory. A nickname doubles as a group name, with an empty one meaning
 * ungrouped, and adapter choice, grouping offer and default name all rest on that. The menu's
 * selection text becomes a list in its own order, which matters afterwards: the first entry sets
 * the connection and group the others are compared with.
 */
#include "KVMRules.h"

#include <wx/tokenzr.h>

#include "DeviceTreeRules.h"
#include "KVMDeviceIds.h"
#include "TreeIcons.h"

namespace kvm {

namespace {

// Connections are not compared here, so the caller must drop records of other connections first.
// Only the reference is tested for an unset container id.
bool behindSameHub(const OsDeviceBoundEventPayload& reference, const DeviceEvent& d) {
    if (isAllZero(reference.parentHubContainerID)) return d.parentHubAddress == reference.parentHubAddress;
    return d.parentHubContainerID == reference.parentHubContainerID &&
           d.parentHubContainerIDPrefix == reference.parentHubContainerIDPrefix;
}

}  // namespace

AdapterChoice chooseAdapter(const OsDeviceBoundEventPayload& reference, const std::list<DeviceEvent>& records,
                            bool nicknameMatchMustBeFree, const DeviceDirectory& directory) {
    const wxString group = directory.nickname(reference.connectionId, reference.address);
    if (!group.empty()) {
        for (const DeviceEvent& d : records) {
            if (d.connectionId != reference.connectionId || d.nickname != group) continue;
            // A busy match is passed over rather than ending the search, so a second adapter of
            // the same group can still be taken.
            if (nicknameMatchMustBeFree && d.isInUse()) continue;
            // A record without an address cannot be asked for: the hub decides.
            if (d.address != 0) return {AdapterChoice::Use, d.address};
            break;
        }
    }
    int candidates = 0;
    uint32_t last = 0;
    for (const DeviceEvent& d : records) {
        if (d.connectionId != reference.connectionId || d.isInUse()) continue;
        // A nicknamed adapter belongs to a group and is no candidate here. The name comes from the
        // directory, not from the record as in the first pass.
        if (!directory.nickname(d.connectionId, d.address).empty() || !behindSameHub(reference, d)) continue;
        ++candidates;
        last = d.address;
    }
    if (candidates == 0) return {};
    // With two candidates `last` is merely the later one in the list, so no address is given.
    if (candidates > 1) return {AdapterChoice::Several, 0};
    return {AdapterChoice::Use, last};
}

int deviceIcon(uint16_t idVendor, uint16_t idProduct, int current) {
    if (idVendor != ADAPTER_VENDOR_ID) return current;
    switch (idProduct) {
        case kvmProduct::VideoCapture: return treeicon::KvmDisplay;
        case kvmProduct::EmulatorAdapter: return treeicon::KvmKeyMouse;
        case kvmProduct::ATXAdapter: return treeicon::KvmAtx;
        default: return current;
    }
}

int powerLedLevelIcon(uint32_t level) { return level == 1 ? treeicon::KvmAtxGreen : treeicon::KvmAtxRed; }

int powerLedEdgesIcon(uint32_t edges) { return edges == 3 ? treeicon::KvmAtxGreen : treeicon::KvmAtxRed; }

// Compared as text: "42" gives "42%", "100" gives an empty string.
wxString firmwareProgressText(const wxString& percent) { return percent == "100" ? wxString() : percent + "%"; }

std::vector<QualifiedAddressPayload> parseSelection(const wxString& selection) {
    std::vector<QualifiedAddressPayload> devices;
    // wxTOKEN_STRTOK drops empty tokens, so a trailing comma adds no entry.
    wxStringTokenizer entries(selection, ",", wxTOKEN_STRTOK);
    while (entries.HasMoreTokens()) {
        const wxString entry = entries.GetNextToken();
        unsigned long connectionId = 0, address = 0;
        const wxString connectionText = entry.BeforeFirst('|');
        const wxString addressText = entry.AfterFirst('|');
        // The bounds are checked before the casts below, which would wrap: 65537 would become
        // connection 1. "1|2|3" is skipped too, because "2|3" is not a number.
        if (!entry.Contains("|") || !connectionText.ToCULong(&connectionId) || !addressText.ToCULong(&address) ||
            connectionId > 0xFFFF || address > 0xFFFFFFFFul)
            continue;
        // The payload takes the address first, the reverse of the text.
        devices.emplace_back(static_cast<uint32_t>(address), static_cast<uint16_t>(connectionId));
    }
    return devices;
}

GroupingOffer groupingOffer(const std::vector<QualifiedAddressPayload>& selection, const DeviceDirectory& directory) {
    if (selection.size() < 2) return GroupingOffer::None;
    const QualifiedAddressPayload& first = selection.front();
    const wxString group = directory.nickname(first.connectionId, first.address);
    bool sameGroup = true;
    for (size_t i = 1; i < selection.size(); ++i) {
        if (selection[i].connectionId != first.connectionId) return GroupingOffer::None;
        // The loop goes on after a mismatch, since a later entry on another connection must still
        // give None.
        if (directory.nickname(selection[i].connectionId, selection[i].address) != group) sameGroup = false;
    }
    // Ungrouped devices also compare equal, by their empty names, hence the second test.
    return sameGroup && !group.empty() ? GroupingOffer::RenameOrUngroup : GroupingOffer::GroupTogether;
}

wxString defaultGroupName(const std::vector<QualifiedAddressPayload>& selection, const DeviceDirectory& directory) {
    for (const QualifiedAddressPayload& entry : selection) {
        const auto found = directory.find(entry.connectionId, entry.address);
        if (found && found->idVendor == ADAPTER_VENDOR_ID && found->idProduct == kvmProduct::VideoCapture) {
            const wxString name = directory.nickname(entry.connectionId, entry.address);
            if (!name.empty()) return name;
            // Only the first video adapter is asked; if it has no nickname, the loop below takes
            // the first name in selection order.
            break;
        }
    }
    for (const QualifiedAddressPayload& entry : selection) {
        const wxString name = directory.nickname(entry.connectionId, entry.address);
        if (!name.empty()) return name;
    }
    return wxString();
}

}  // namespace kvm
