#include "PasswordRules.h"

namespace passwordrules {

bool takesUserName(const ServerVersion& version) { return version.atLeast(4, 1, 9); }

bool showsUserRow(const ServerVersion& version, bool userAsked) { return userAsked && takesUserName(version); }

wxString answer(const ServerVersion& version, const wxString& user, const wxString& password) {
    // The user name goes also when its row was hidden: then it is the client's identity.
    return takesUserName(version) ? user + "\\" + password : password;
}

}  // namespace passwordrules
