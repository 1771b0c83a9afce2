#include "PasswordRules.h"

namespace passwordrules {

bool takesUserName(const ServerVersion& version) { return version.atLeast(4, 1, 9); }

wxString answer(const ServerVersion& version, const wxString& user, const wxString& password) {
    // The user name is the client's identity.
    return takesUserName(version) ? user + "\\" + password : password;
}

}  // namespace passwordrules
