/*
 * Builds the table of message types from MessageTypes.def at compile time and answers questions
 * about a type or a server version from it. A type byte indexes an array of pointers into the
 * table, so a lookup needs no search. wireTypeFor combines that entry's version rule with the
 * version predicates to choose the type byte to send.
 */
#include "MessageCatalogue.h"

#include <array>

namespace {

constexpr MsgTypeInfo kTypes[] = {
#define ORV_MSG(value, name, dir, answer, kind, payload, size, rule)                              \
    {value, #name, MsgDirection::dir, answer, MsgKind::kind, PayloadRule::payload, size, VersionRule::rule},
#include "MessageTypes.def"
#undef ORV_MSG
};

// Direct lookup by type byte.
constexpr std::array<const MsgTypeInfo*, 256> buildIndex() {
    // Value-initialized, so a type byte without an entry in kTypes stays null.
    std::array<const MsgTypeInfo*, 256> index{};
    for (const auto& t : kTypes) index[t.value] = &t;
    return index;
}
constexpr auto kIndex = buildIndex();

}  // namespace

std::span<const MsgTypeInfo> allMsgTypes() { return kTypes; }

const MsgTypeInfo* msgTypeInfo(uint8_t type) { return kIndex[type]; }

wxString msgTypeName(uint8_t type) {
    if (const MsgTypeInfo* info = msgTypeInfo(type)) return info->name;
    return wxString::Format("Unknown(%u)", unsigned{type});
}

bool serverTakesPackedIso(const ServerVersion& v) {
    // The revision does not count: 3.7.9 gives false, 3.8.0 gives true.
    return v.major > 3 || (v.major == 3 && v.minor > 7);
}

bool serverTakesIgnoreDevice(const ServerVersion& v) {
    return v.major > 2 || (v.major == 2 && v.minor > 4) || (v.major == 2 && v.minor == 4 && v.revision > 2);
}

bool serverTakesGadgets(const ServerVersion& v) {
    return v.major > 4 || (v.major == 4 && v.minor > 8) || (v.major == 4 && v.minor == 8 && v.revision > 0);
}

std::optional<uint8_t> wireTypeFor(uint8_t type, const ServerVersion& v) {
    const MsgTypeInfo* info = msgTypeInfo(type);
    // A type outside the catalogue has no version rule and goes out unchanged.
    if (!info) return type;
    switch (info->versionRule) {
        case VersionRule::None:
            return type;
        case VersionRule::PackedIso:
            return serverTakesPackedIso(v) ? typeByte(MsgType::PackedIsoTransfer) : type;
        // Old servers know these under older numbers; the bytes of the version
        // are compared one by one, as those servers expect.
        case VersionRule::RetypeDriverMsg50:
            // Each byte must pass its own test: 1.8.1 gets ClearHalt, while 1.8.2 and 1.10.0 keep
            // the type.
            return v.major < 2 && v.minor < 9 && v.revision < 2 ? typeByte(MsgType::ClearHalt) : type;
        case VersionRule::RetypeDriverMsg51:
            return v.major < 2 && v.minor < 9 && v.revision < 8 ? typeByte(MsgType::DriverMsg22) : type;
        case VersionRule::IgnoreDeviceFrom243:
            return serverTakesIgnoreDevice(v) ? std::optional<uint8_t>(type) : std::nullopt;
        case VersionRule::GadgetsAfter480:
            return serverTakesGadgets(v) ? std::optional<uint8_t>(type) : std::nullopt;
    }
    return type;
}
