#pragma once
// Where a gathered message goes and with which icon: no window involved,
// tested by tables.

#include <wx/string.h>

#include <cstdint>

namespace messagelist {

// Row icons of the message list, in the order of its image list.
enum Icon : int { ErrorIcon = 0, WarningIcon = 1, InformationIcon = 2 };
// The error icon bit wins over the warning bit; neither: information.
Icon iconFor(int64_t style);

// Gathered messages go to the log instead of a window in the service's window
// front end and when the program logs to a target of its own.
bool goesToLog(bool serviceMode, const wxString& logTarget);

}  // namespace messagelist
