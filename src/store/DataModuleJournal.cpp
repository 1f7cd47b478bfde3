#include "platform/Clock.h"
#include "platform/OsUser.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

using Regional::CutUtf16;
using Regional::Trim;

void TDataModule1::LogOperation(const QString& AOperation, const QString& AMessage, const QString& AResultat,
                                const QString& ASource) noexcept
{
    if (!UnConnection_dossier.isOpen()) return;
    try {
        QString op = CutUtf16(Trim(AOperation), 80);
        if (op.isEmpty()) op = QStringLiteral("INFO");
        const QString msg = CutUtf16(AMessage, 4000);
        const QString res = CutUtf16(AResultat, 255);
        QString src = CutUtf16(ASource, 80);
        if (src.isEmpty()) src = QStringLiteral("BRIDGEIO");
        const QString login = Trim(user_courant_login).isEmpty() ? GetCurrentUserName() : user_courant_login;
        // One reading, so a line written at midnight never gets one day's date and the next day's time.
        const QDateTime now = appClock().now();
        SqlQuery& q = UnConnection_dossier.cached(
                   QStringLiteral("INSERT INTO T_LOG_OPERATIONS (date_log, heure_log, user_login, user_niveau, "
                                  "operation, message, resultat, source) VALUES (:d, :h, :u, :n, :op, :msg, :res, "
                                  ":src)"));
        q.bind("d", Regional::DateIso(now.date()))
            .bind("h", Regional::TimeText(now.time()))
            .bind("u", login)
            .bind("n", user_courant_niveau)
            .bind("op", op)
            .bind("msg", msg)
            .bind("res", res)
            .bind("src", src);
        q.exec();
        q.reset();
    } catch (...) {
        // The journal never disturbs its caller.
    }
}

QString TDataModule1::GetCurrentUserName() const
{
    const QString name = OsUser::environmentUserName();
    return name.isEmpty() ? QStringLiteral("UNKNOWN") : name;
}

TLogOperationProc TDataModule1::logProc()
{
    return [this](const QString& op, const QString& msg, const QString& res, const QString& src) {
        LogOperation(op, msg, res, src);
    };
}
