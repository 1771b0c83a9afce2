/*
 * Builds request lines for the service and interprets what comes back. Both builders run their
 * text through one character test and answer an empty optional after logging a refusal, so a
 * caller must check before sending. For the version gate, a reply goes through
 * parseServiceVersion, which reads each piece with leadingNumber, and the result is compared with
 * the minimum. No state is kept between calls.
 */
#include "ServiceRequests.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdlib>

namespace servicegui {

namespace {

bool cutsRequest(wxUniChar c, bool allowLineEnds) {
    const auto code = c.GetValue();
    if (allowLineEnds && (code == '\n' || code == '\r' || code == '\t')) return false;
    return code < 0x20 || code == 0x7f;
}

bool hasCut(const wxString& text, bool allowLineEnds) {
    for (wxUniChar c : text)
        if (cutsRequest(c, allowLineEnds)) return true;
    return false;
}

}  // namespace

std::optional<wxString> buildCommand(const wxString& word, const std::vector<wxString>& args) {
    wxString command = word;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool last = i + 1 == args.size();
        // With "a" and "b,c" the command ends in ",a,b,c"; with "a,b" and "c" the first argument
        // is refused, since its comma would shift the ones after it.
        if (hasCut(args[i], false) || (!last && args[i].Find(',') != wxNOT_FOUND)) {
            wxLogError("Service GUI: request %s not sent, argument %zu would change its meaning", word, i + 1);
            return std::nullopt;
        }
        command << "," << args[i];
    }
    return command;
}

std::optional<wxString> buildEventCommand(const wxString& xml) {
    if (hasCut(xml, true)) {
        wxLogError("Service GUI: event not forwarded, its text holds a control character");
        return std::nullopt;
    }
    return "EVT," + xml;
}

std::optional<long> leadingNumber(const wxString& reply, bool* whole) {
    const std::string text = reply.utf8_string();
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // No digits were consumed, so `whole` keeps the caller's value. For "12 ms" the result is 12
    // and `whole` becomes false.
    if (end == begin) return std::nullopt;
    if (whole) *whole = *end == '\0';
    return value;
}

bool isTrueReply(const wxString& reply) { return reply == "1" || reply.CmpNoCase("TRUE") == 0; }

ServiceVersion parseServiceVersion(const wxString& reply) {
    long parts[3] = {0, 0, 0};
    size_t start = 0;
    // "3.9" stops after two pieces and leaves the revision 0; "3.10.2-x" gives 3, 10 and 2.
    for (int i = 0; i < 3 && start <= reply.length(); ++i) {
        size_t dot = reply.find('.', start);
        const wxString piece = reply.substr(start, dot == wxString::npos ? wxString::npos : dot - start);
        parts[i] = leadingNumber(piece).value_or(0);
        if (dot == wxString::npos) break;
        start = dot + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

std::optional<GateRefusal> checkServiceVersion(const Result<wxString>& answer) {
    if (!answer)
        return GateRefusal{wxString::Format(
                               "There was an error communicating with the service, please restart the service (%s)",
                               answer.error()),
                           false};
    const wxString& reply = *answer;
    // Tested before parsing, because such text would otherwise read as version 0.0.0 and the
    // message would lose the service's own words.
    if (reply.StartsWith("ERROR:"))
        return GateRefusal{
            wxString::Format("You need to upgrade your client/service to at least version 3.9.7 to use the service "
                             "GUI (%s)",
                             reply),
            true};
    const ServiceVersion version = parseServiceVersion(reply);
    // Members compare in declaration order as numbers: 3.10.0 passes because 10 exceeds 9, while
    // 3.9.6 is refused.
    if (version >= kMinimumServiceVersion) return std::nullopt;
    return GateRefusal{wxString::Format("You need to upgrade your client/service to at least version 3.9.7 to use "
                                        "the service GUI. The service is running %ld.%ld.%ld",
                                        version.major, version.minor, version.revision),
                       true};
}

}  // namespace servicegui
