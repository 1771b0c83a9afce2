#pragma once
// Where a gathered message goes and with which icon, and what a nickname
// answer becomes: no window involved, tested by tables.

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "SerializablePayloads.h"

class DisplayNicknameChangeDialogPayload;

namespace messagelist {

// Row icons of the message list, in the order of its image list.
enum Icon : int { ErrorIcon = 0, WarningIcon = 1, InformationIcon = 2 };
// The error icon bit wins over the warning bit; neither: information.
Icon iconFor(int64_t style);

// A message as its row shows it: the list has one line per row, so the lines
// of a message (a heading, then its reason) are joined with a blank, and
// blank lines and the blanks around each line go.
wxString rowText(const wxString& message);

// Gathered messages go to the log instead of a window in the service's window
// front end and when the program logs to a target of its own.
bool goesToLog(bool serviceMode, const wxString& logTarget);

}  // namespace messagelist

namespace nickname {

// The request that names a device `text`, or nothing when the text holds a
// comma (the servers keep nicknames in comma-separated lists). The device is
// named by its identity unless the request says to name it by address, or
// `qualifyByAddress` (asked only when the request does not) says so.
std::optional<SetDeviceNicknamePayload> request(const DisplayNicknameChangeDialogPayload& prompt,
                                                const wxString& text,
                                                const std::function<bool()>& qualifyByAddress);

}  // namespace nickname
