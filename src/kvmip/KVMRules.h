#pragma once
// The decisions of the KVM controller and its device-tree extensions that
// need no window and no bus: which adapter belongs to a target, the icons of
// KVM devices, the device menu's selection text and grouping offer. The
// controller (KVMIP) is thin over them; they are tested as tables.

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <vector>

#include "DeviceEvent.h"
#include "EventPayloads.h"
#include "SerializablePayloads.h"

namespace kvm {

// A serial board of another vendor that the controller records like an
// adapter but builds nothing for.
inline constexpr uint16_t kOtherBoardVendor = 0x2E8A;
inline constexpr uint16_t kOtherBoardProduct = 0x000A;

// The key of a device in one number: connection id in the high half.
inline uint64_t deviceKey(uint16_t connectionId, uint32_t address) {
    return uint64_t{connectionId} << 32 | address;
}
template <class Record>
bool sameDevice(const Record& a, uint16_t connectionId, uint32_t address) {
    return a.connectionId == connectionId && a.address == address;
}

// What the client core knows of a server's devices (LocalApplication's lists
// in the program, tables in tests).
struct DeviceDirectory {
    // The device's nickname; empty when it has none or is unknown.
    std::function<wxString(uint16_t connectionId, uint32_t address)> nickname;
    struct Found {
        uint16_t idVendor = 0;
        uint16_t idProduct = 0;
        wxString serial;
    };
    // The device's ids and serial; nothing when it is unknown.
    std::function<std::optional<Found>(uint16_t connectionId, uint32_t address)> find;
};

// The adapter a target should use, chosen from the server's records of one
// kind. A device nickname is a group: an adapter whose nickname equals the
// reference's is taken (when `nicknameMatchMustBeFree`, only while nobody
// uses it). Otherwise the candidates are the free adapters without a
// nickname behind the reference's hub (same parent hub container id, or the
// same parent hub address when the reference's container id is unset).
struct AdapterChoice {
    enum Outcome { NoCandidate, Use, Several };
    Outcome outcome = NoCandidate;
    uint32_t address = 0;  // for Use: on the reference's connection
};
AdapterChoice chooseAdapter(const OsDeviceBoundEventPayload& reference, const std::list<DeviceEvent>& records,
                            bool nicknameMatchMustBeFree, const DeviceDirectory& directory);

// The tree icon of a device: the KVM icons for the three adapter kinds,
// `current` for anything else.
int deviceIcon(uint16_t idVendor, uint16_t idProduct, int current);
// The ATX adapter's icon after a power LED level report (1: on) and after an
// edge report (3: the LED ended on).
int powerLedLevelIcon(uint32_t level);
int powerLedEdgesIcon(uint32_t edges);
// The extra text of a node during a firmware update: "" once complete.
wxString firmwareProgressText(const wxString& percent);

// The devices of the device menu's selection text ("connectionId|address"
// joined by ","), in order. Entries that are not two numbers are skipped.
std::vector<QualifiedAddressPayload> parseSelection(const wxString& selection);

// What the grouping submenu offers for a selection of two or more devices:
// nothing across servers; rename and ungroup when all carry one non-empty
// nickname; otherwise grouping them together.
enum class GroupingOffer { None, GroupTogether, RenameOrUngroup };
GroupingOffer groupingOffer(const std::vector<QualifiedAddressPayload>& selection, const DeviceDirectory& directory);

// The name offered when grouping: the nickname of the first video-capture
// adapter found in the selection, else the first non-empty nickname.
wxString defaultGroupName(const std::vector<QualifiedAddressPayload>& selection, const DeviceDirectory& directory);

// A group is one whole nickname, and the grouping prompts refuse a name with
// a comma in it.
inline bool isValidGroupName(const wxString& name) { return name.Find(',') == wxNOT_FOUND; }

}  // namespace kvm
