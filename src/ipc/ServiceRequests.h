#pragma once
// What the service front end says to a client running as a service, and how
// it reads the replies: the commands of the Application operations, the
// number and truth rules of their replies, and the version gate of the
// start-up. Pure: nothing here touches a socket or a window.

#include <wx/string.h>

#include <optional>
#include <vector>

#include "Result.h"

namespace servicegui {

// "WORD,arg1,arg2,...". The channel's language has no escape: a "," splits
// arguments and the byte 0x04 ends the request. So a request whose argument
// would be split (a "," in any but the last argument, which the service reads
// whole) or cut (0x04, or any other control character) is never sent: an
// error record names it and the result is empty.
std::optional<wxString> buildCommand(const wxString& word, const std::vector<wxString>& args);
// "EVT,<xml>": the whole XML is read as one argument; only control
// characters other than line ends and tabs refuse it.
std::optional<wxString> buildEventCommand(const wxString& xml);

// The leading signed decimal number of a reply (blanks before it allowed).
// Empty when there is none; `whole` says whether the number was the whole reply.
std::optional<long> leadingNumber(const wxString& reply, bool* whole = nullptr);
// "1" or "TRUE" in any letter case.
bool isTrueReply(const wxString& reply);

// The oldest service the front end works with.
struct ServiceVersion {
    long major = 0;
    long minor = 0;
    long revision = 0;
    auto operator<=>(const ServiceVersion&) const = default;
};
inline constexpr ServiceVersion kMinimumServiceVersion{3, 9, 7};

// The reply of "VERSION" split at "."; each of the first three pieces is its
// leading number, 0 when missing or not a number.
ServiceVersion parseServiceVersion(const wxString& reply);

// The start-up's answer to the reply of the "VERSION" request (or to why the
// request failed): empty when the service is accepted, otherwise the text of
// the message that ends the start-up and whether it is shown as an error
// (else a warning).
struct GateRefusal {
    wxString message;
    bool isError = true;
};
std::optional<GateRefusal> checkServiceVersion(const Result<wxString>& answer);

// The messages of the front end.
inline constexpr const char* kServiceNotRunning =
    "The Orvane Client service is not currently running.\n\nPlease install/start the service first";

}  // namespace servicegui
