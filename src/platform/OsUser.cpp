/*
 * Reports who runs the process from three sources: the password database entry for the effective
 * user id, the environment variables, and the numeric id itself.
 */
#include "platform/OsUser.h"
#include "platform/Regional.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace OsUser {

QString loginName(bool* ok)
{
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* res = nullptr;
    // A 16 KiB buffer holds ordinary entries; a larger entry makes the call fail, which takes the
    // path that sets ok to false.
    const int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res);
    if (rc != 0 || res == nullptr || res->pw_name == nullptr) {
        if (ok) *ok = false;
        return {};
    }
    if (ok) *ok = true;
    return Regional::Trim(QString::fromLocal8Bit(res->pw_name));
}

QString environmentUserName()
{
    for (const char* var : {"USERNAME", "USER", "LOGNAME"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty()) return v;
    }
    return {};
}

QString uid() { return QString::number(static_cast<qulonglong>(geteuid())); }

} // namespace OsUser
