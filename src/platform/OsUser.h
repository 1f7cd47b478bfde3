#pragma once
#include <QString>

namespace OsUser {
// Login name of the account running the process (from the password database), trimmed.
// Empty when the system cannot tell.
QString loginName(bool* ok = nullptr);
// The user name the session's environment announces (USERNAME, then USER, then LOGNAME); empty if none.
QString environmentUserName();
// Numeric user id as text.
QString uid();
} // namespace OsUser
