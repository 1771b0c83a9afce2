#pragma once
// What the device password dialog asks and sends, by the server's version:
// servers before 4.1.9 take the bare password, later ones a user name, a
// backslash and the password.

#include <wx/string.h>

#include "ServerVersion.h"

namespace passwordrules {

// Whether the server takes "user\password".
bool takesUserName(const ServerVersion& version);
// The answer for the server; empty means nothing is sent.
wxString answer(const ServerVersion& version, const wxString& user, const wxString& password);

}  // namespace passwordrules
