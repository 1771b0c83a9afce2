#pragma once
// The texts of the device properties dialog and the questions it asks the
// server, from one device record and its server's version: no window
// involved, each rule tested by a table.

#include <wx/string.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>

#include "ServerVersion.h"

class DeviceTreeItemData;

namespace deviceprops {

// Who uses the device, in the user's language: the client holding it (user,
// host, address) when it is another one and may be named, "You are using
// this device", or nobody (empty for a free hub).
wxString inUseText(const DeviceTreeItemData& device);

// The address of the client holding a device: the IPv4 address unless it is
// all zero, else the IPv6 address.
wxString boundAddressText(const std::array<uint8_t, 4>& ip4, const std::array<uint8_t, 16>& ip6);

// What to ask the server about a device in use: since when (servers from
// 4.3.8) and when it was last accessed (from 4.7.1, never for a hub).
struct UsageQuestions {
    bool boundTime = false;
    bool lastAccess = false;
};
UsageQuestions usageQuestions(const DeviceTreeItemData& device, const ServerVersion& version);

// The product, product id and address rows are left out for a hub with a
// container id.
bool showsProductRows(const DeviceTreeItemData& device);

// The name field: the nickname, else the product.
wxString nameText(const DeviceTreeItemData& device);
// "0x%04X".
wxString idText(uint16_t id);
// The serial, or "(none)" in the user's language.
wxString serialText(const wxString& serial);

// How many seconds ago a time a server gives for a device was, at `now`:
// since when the device is in use, or its last access. Servers give it as
// the moment itself (seconds since 1970) or as the seconds since then; a
// value from the year 2000 on is a moment, a smaller one a number of
// seconds. Nothing of this kind happened before 2000 nor happens later than
// now: such a time is unknown (nullopt), never a negative or a decades-long
// duration. A moment up to a minute ahead is taken as now, as the server's
// clock may be a little ahead of this one.
std::optional<int64_t> secondsAgo(int64_t value, std::time_t now);

// "HH:MM:SS" of a number of seconds, the hours counted on past 24.
wxString spanText(int64_t seconds);
// "Since <local date and time> (<span> ago)", in the user's language.
wxString inUseSinceText(std::time_t since, int64_t seconds);
// "Last accessed N sec ago" in the user's language, that the time is
// unknown, or empty when the server knows no access (INT32_MIN).
wxString lastAccessText(int64_t value, std::time_t now);

}  // namespace deviceprops
