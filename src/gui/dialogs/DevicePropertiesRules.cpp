/*
 * Turns a device record, its server's version and raw time values into the texts and choices of
 * the properties dialog. The functions keep no state between calls and need no order. Time values
 * from a server go through secondsAgo, which settles whether a value is a moment or a span, and
 * the text functions format the seconds that result.
 */
#include "DevicePropertiesRules.h"

#include <arpa/inet.h>

#include <wx/datetime.h>

#include <algorithm>
#include <climits>

#include "TreeItemData.h"
#include "Translation.h"

namespace deviceprops {

wxString boundAddressText(const std::array<uint8_t, 4>& ip4, const std::array<uint8_t, 16>& ip6) {
    if (std::any_of(ip4.begin(), ip4.end(), [](uint8_t b) { return b != 0; }))
        return wxString::Format("%u.%u.%u.%u", ip4[0], ip4[1], ip4[2], ip4[3]);
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, ip6.data(), text, sizeof text)) return wxString();
    return wxString(text);
}

// The order of the checks matters: a device held here says so even when client details are hidden.
// Empty user and host lines are left out, while the address line is always added.
wxString inUseText(const DeviceTreeItemData& d) {
    if (d.heldHere()) return translate("YOU_ARE_USING_THIS_DEVICE");
    if (!d.isInUse()) return d.isHub() ? wxString() : translate("NO_ONE_IS_USING_THIS_DEVICE");
    if (d.hideClientInfo) return translate("DEVICE_INUSE_ELSEWHERE");
    wxString text = translate("DEVICE_USED_BY_HEADING") + "\n\n";
    if (!d.clientId.empty()) text += wxString::Format(translate("DEVICE_USED_BY_USER"), d.clientId) + "\n";
    if (!d.boundClientHostname.empty())
        text += wxString::Format(translate("DEVICE_USED_BY_HOST"), d.boundClientHostname) + "\n";
    text += wxString::Format(translate("DEVICE_USED_BY_IP"), boundAddressText(d.boundConnectionIp, d.boundConnectionIp6)) +
            "\n";
    return text;
}

UsageQuestions usageQuestions(const DeviceTreeItemData& d, const ServerVersion& version) {
    UsageQuestions q;
    if (!d.isInUse()) return q;
    q.boundTime = version.atLeast(4, 3, 8);
    q.lastAccess = version.atLeast(4, 7, 1) && !d.isHub();
    return q;
}

bool showsProductRows(const DeviceTreeItemData& d) {
    if (!d.isHub()) return true;
    return std::all_of(d.containerID.begin(), d.containerID.end(), [](uint8_t b) { return b == 0; });
}

wxString nameText(const DeviceTreeItemData& d) { return d.nickname.empty() ? d.product : d.nickname; }

wxString idText(uint16_t id) { return wxString::Format("0x%04X", static_cast<unsigned>(id)); }

wxString serialText(const wxString& serial) { return serial.empty() ? translate("NO_SERIAL_NUMBER") : serial; }

wxString spanText(int64_t seconds) {
    const bool negative = seconds < 0;
    // Negated as unsigned, since the lowest int64_t has no positive counterpart. Hours are not
    // wrapped: 93784 seconds give 26:03:04.
    const uint64_t s = negative ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
    return wxString::Format("%s%02llu:%02llu:%02llu", negative ? "-" : "", static_cast<unsigned long long>(s / 3600),
                            static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
}

std::optional<int64_t> secondsAgo(int64_t value, std::time_t now) {
    constexpr int64_t kEarliest = 946'684'800;  // 2000-01-01 00:00:00 UTC
    constexpr int64_t kClockAhead = 60;
    const int64_t at = static_cast<int64_t>(now);
    // With now at 1,700,000,000, a value of 1,699,999,000 is a moment 1000 seconds ago,
    // 1,700,000,030 counts as 0, and 1,700,000,061 is unknown.
    if (value >= kEarliest) {
        if (value > at + kClockAhead) return std::nullopt;
        return std::max<int64_t>(at - value, 0);
    }
    // A span may not reach back before 2000: for the same now the longest accepted is 753,315,200
    // seconds.
    if (value < 0 || value > at - kEarliest) return std::nullopt;
    return value;
}

wxString inUseSinceText(std::time_t since, int64_t seconds) {
    const wxDateTime at(static_cast<time_t>(since));
    return wxString::Format(translate("DEVICE_IN_USE_SINCE"), at.Format("%Y-%m-%d %H:%M:%S"), spanText(seconds));
}

wxString lastAccessText(int64_t value, std::time_t now) {
    // Tested first, because secondsAgo rejects negative values and the line would say unknown
    // instead of staying empty.
    if (value == INT32_MIN) return wxString();
    const std::optional<int64_t> ago = secondsAgo(value, now);
    if (!ago) return translate("DEVICE_LAST_ACCESS_UNKNOWN");
    // Limited before the cast, as the format is given an int.
    return wxString::Format(translate("DEVICE_LAST_ACCESSED"), static_cast<int>(std::min<int64_t>(*ago, INT32_MAX)));
}

}  // namespace deviceprops
