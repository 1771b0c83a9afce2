/*
 * Decides the icon, row text and destination of a gathered message, and builds the request that a
 * typed nickname leads to. The functions keep no state; request() alone may ask its caller
 * something, through the callback.
 */
#include "MessageListRules.h"

#include <wx/arrstr.h>
#include <wx/defs.h>

#include "WindowTypes.h"

namespace messagelist {

Icon iconFor(int64_t style) {
    if (style & wxICON_ERROR) return ErrorIcon;
    if (style & wxICON_EXCLAMATION) return WarningIcon;
    return InformationIcon;
}

wxString rowText(const wxString& message) {
    wxString row;
    wxString rest = message;
    rest.Replace("\r\n", "\n");
    rest.Replace("\r", "\n");
    // With '\0' as the escape character, a backslash at the end of a line does not swallow the
    // break.
    for (const wxString& piece : wxSplit(rest, '\n', '\0')) {
        const wxString line = wxString(piece).Trim(true).Trim(false);
        // Skipped before the separator is added, so "Busy:\n\n disk " becomes "Busy: disk".
        if (line.empty()) continue;
        if (!row.empty()) row += ' ';
        row += line;
    }
    return row;
}

bool goesToLog(bool serviceMode, const wxString& logTarget) { return serviceMode || !logTarget.empty(); }

}  // namespace messagelist

namespace nickname {

std::optional<SetDeviceNicknamePayload> request(const DisplayNicknameChangeDialogPayload& p, const wxString& text,
                                                const std::function<bool()>& qualifyByAddress) {
    // Refused first, so qualifyByAddress is not called for a name that cannot be sent.
    if (text.Contains(",")) return std::nullopt;
    if (p.addressOnly || qualifyByAddress())
        return SetDeviceNicknamePayload(p.address, p.connectionId, 0xFFFF, 0xFFFF, wxString(), text);
    return SetDeviceNicknamePayload(p.address, p.connectionId, p.idVendor, p.idProduct, p.deviceSerial, text);
}

}  // namespace nickname
