// Consent end dates of the Bridge items and the alerts on consents that end soon or have ended.
#include "bank/BridgeRequest.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QStringList>
#include <optional>

using Regional::Trim;

namespace {

// The first page of items, asked for in batches of 500; getPages takes the following pages from
// each answer.
const QString kFirstPath = QStringLiteral("/v3/aggregation/items?limit=500");
// Upper bound on the pages read in one run; at 500 items a page that allows up to 100,500 items
// before paging stops short.
constexpr int kMaxPages = 201;

} // namespace

// Accepts any text whose first ten characters have the shape YYYY-MM-DD (dashes at positions 4 and
// 7) and keeps only those ten, so a timestamp such as YYYY-MM-DDThh:mm:ssZ becomes a plain SQL
// date; anything shorter or otherwise shaped gives an empty string, which the caller stores as
// NULL.
QString TDataModule1::BridgeIsoToSqlDate(const QString& AIso)
{
    if (AIso.size() >= 10 && AIso.at(4) == u'-' && AIso.at(7) == u'-') return AIso.left(10);
    return {};
}

// Returns true only when every page was read and none failed; otherwise false, with the reason
// written to ARaison when it is non-null. Rows already updated by earlier pages stay updated, and
// a database error is rethrown rather than turned into false.
bool TDataModule1::MajDatesFinConsentementDepuisItems(const QString& xtoken, QString* ARaison)
{
    const QString op = QStringLiteral("INFO");
    const QString src = QStringLiteral("MajDatesFinConsentementDepuisItems");
    // Single exit for failures: records the reason only if the caller asked for one, then yields
    // false.
    auto echec = [ARaison](const QString& raison) {
        if (ARaison) *ARaison = raison;
        return false;
    };
    if (Trim(xtoken).isEmpty()) return echec(QStringLiteral("token Bridge absent"));
    if (!UnConnection_dossier.isOpen()) return echec(QStringLiteral("base du dossier non ouverte"));
    // Both columns must exist before any request is made, since the updates below name them
    // directly.
    if (!dossier_TableExists(QStringLiteral("T_COMPTES")) ||
        !dossier_champsexists(QStringLiteral("T_COMPTES"), QStringLiteral("item_id_bridge")) ||
        !dossier_champsexists(QStringLiteral("T_COMPTES"), QStringLiteral("date_fin_consentement")))
        return echec(QStringLiteral("T_COMPTES sans colonnes item_id_bridge et date_fin_consentement"));

    BridgeRequest req(this);
    BridgeRequestOptions opt;
    opt.accept = true;
    opt.bearer = true;
    opt.token = xtoken;
    opt.commonLines = false;
    // A failed connection is both logged and returned, so the caller has the same text as the log.
    if (!req.connect(opt)) {
        LogOperation(op, QStringLiteral("Impossible de lire les items Bridge : ") + req.lastErrorText(),
                     QStringLiteral("ECHEC"), src);
        return echec(QStringLiteral("connexion à Bridge impossible : ") + req.lastErrorText());
    }

    // Both statements are prepared once and reused for every item of every page, with a reset
    // before each new binding.
    SqlQuery setDate(UnConnection_dossier,
                     QStringLiteral("UPDATE T_COMPTES SET date_fin_consentement = :dt WHERE item_id_bridge = :item_id"));
    SqlQuery setNull(UnConnection_dossier,
                     QStringLiteral("UPDATE T_COMPTES SET date_fin_consentement = NULL WHERE item_id_bridge = :item_id"));
    // items counts every resource seen, including those skipped for lacking an id, so items can
    // exceed dated + undated.
    int items = 0, dated = 0, undated = 0;
    std::optional<SqlError> dbError;
    // The callback returns false to stop paging; res then reports why the run ended.
    const BridgePagingResult res = req.getPages(
        kFirstPath, {}, opt, kMaxPages, [&](JsonObject& page, const BridgeAnswer&, int) {
            const int n = page.SizeOfArray(QStringLiteral("resources"));
            // A negative count means the page has no readable resources array; paging stops there.
            if (n < 0) return false;
            items += n;
            try {
                for (int i = 0; i < n; ++i) {
                    // Selects the element that the [i] in the paths below refers to.
                    page.putI(i);
                    const QString id = page.stringOf(QStringLiteral("resources[i].id"));
                    if (id.isEmpty()) continue;
                    const QString dt =
                        BridgeIsoToSqlDate(page.stringOf(QStringLiteral("resources[i].authentication_expires_at")));
                    // An item with no usable expiry date gets NULL, so a date from an earlier run
                    // does not linger on its accounts.
                    if (!dt.isEmpty()) {
                        setDate.reset();
                        setDate.bind("dt", dt).bind("item_id", id);
                        setDate.exec();
                        ++dated;
                    } else {
                        setNull.reset();
                        setNull.bind("item_id", id);
                        setNull.exec();
                        ++undated;
                    }
                }
            } catch (const SqlError& e) {
                // Handed back to the caller once the request frame is out of the way.
                dbError = e;
                // Stopping the paging here keeps later pages from being written after a database
                // failure.
                return false;
            }
            return true;
        });
    // Rethrown only after getPages has returned, outside the request's callback.
    if (dbError) throw *dbError;

    // A failed last answer is logged by its transport error if nothing came back, else by its HTTP
    // status and body; an unreadable page is logged only when the last answer was usable.
    if (res.failed && !res.last.usable) {
        if (!res.last.answered)
            LogOperation(op, res.last.errorText, QStringLiteral("ECHEC"), src);
        else
            LogOperation(op,
                         QStringLiteral("Lecture items Bridge impossible, HTTP %1 : ").arg(res.last.status) +
                             BridgeRequest::BodyForJournal(res.last.body),
                         QStringLiteral("ECHEC"), src);
    } else if (res.unreadablePage > 0) {
        LogOperation(op, QStringLiteral("Lecture items Bridge impossible, réponse illisible (page %1)").arg(res.unreadablePage),
                     QStringLiteral("ECHEC"), src);
    }
    // The summary is logged even on failure, with counts covering only the pages read.
    LogOperation(op,
                 QStringLiteral("Dates de fin consentement Bridge mises a jour depuis les items : %1 item(s), %2 "
                                "date(s) lue(s), %3 item(s) sans date")
                     .arg(items)
                     .arg(dated)
                     .arg(undated),
                 QStringLiteral("OK"), src);
    if (res.complete && !res.failed) return true;
    // PagingShortfall builds the reason from res, covering both a failed answer and a page cap
    // reached.
    return echec(BridgeRequest::PagingShortfall(res));
}

// Rebuilds the list from scratch: expired consents become [IBAN NON SYNCHRONISE] lines, consents
// ending within 10 days [FIN DE CONSENTEMENT] lines, later ones nothing. It returns silently if no
// list is given, the database is closed or the column is missing.
void TDataModule1::VerifierExpirationConsentements(QStringList* AListeAlertes)
{
    if (!AListeAlertes) return;
    AListeAlertes->clear();
    if (!UnConnection_dossier.isOpen()) return;
    if (!dossier_TableExists(QStringLiteral("T_COMPTES")) ||
        !dossier_champsexists(QStringLiteral("T_COMPTES"), QStringLiteral("date_fin_consentement")))
        return;

    const QString op = QStringLiteral("CONSENTEMENT");
    const QString src = QStringLiteral("VerifierExpirationConsentements");
    // The latest entry of every IBAN in one pass over T_ECRITURES rather than one query per account.
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT c.iban, c.nom_banque, c.client_raison_sociale, c.date_fin_consentement, "
                              "e.derniere_ecriture FROM T_COMPTES c LEFT JOIN (SELECT iban, MAX(date_ecriture) AS "
                              "derniere_ecriture FROM T_ECRITURES GROUP BY iban) e ON e.iban = c.iban "
                              "WHERE c.date_fin_consentement IS NOT NULL ORDER BY c.date_fin_consentement"));
    // Fixed once, so every account of this run is judged against the same day.
    const QDate today = appClock().today();
    while (q.next()) {
        // A date-time in the column counts by its day.
        const QDate endDay = Regional::ParseDateIso(q.text(3).left(10));
        const QString bank = Trim(q.text(1));
        const QString iban = Trim(q.text(0));
        const QString company = Trim(q.text(2));
        if (!endDay.isValid()) {
            // Its alert cannot be computed: say so rather than lose it in silence.
            LogOperation(op,
                         QStringLiteral("Date de fin de consentement illisible (%1) pour Banque=%2 | IBAN=%3 | "
                                        "Societe=%4 : aucune alerte calculee pour ce compte")
                             .arg(q.text(3), bank, iban, company),
                         QStringLiteral("ECHEC"), src);
            continue;
        }
        QString last = Trim(q.text(4));
        if (last.isEmpty()) last = QStringLiteral("aucune ecriture connue");
        // Consent ending today is not expired: daysTo gives 0 and it falls in the 10-day window.
        if (endDay < today) {
            AListeAlertes->append(QStringLiteral("[IBAN NON SYNCHRONISE] Banque=") + bank + QStringLiteral(" | IBAN=") +
                                  iban + QStringLiteral(" | Societe=") + company +
                                  QStringLiteral(" | consentement expire le ") + Regional::DateFr(endDay) +
                                  QStringLiteral(" | derniere ecriture connue=") + last +
                                  QStringLiteral(" | nouvelles ecritures non synchronisables avant renouvellement"));
        } else {
            // For example, an end day three days ahead gives 3 and an alert; eleven days ahead
            // gives 11 and none.
            const qint64 days = today.daysTo(endDay);
            if (days <= 10)
                AListeAlertes->append(QStringLiteral("[FIN DE CONSENTEMENT] Banque=") + bank +
                                      QStringLiteral(" | IBAN=") + iban + QStringLiteral(" | Societe=") + company +
                                      QStringLiteral(" | expire dans %1 jour(s), le ").arg(days) +
                                      Regional::DateFr(endDay));
        }
    }
    // The OK message holds only when no account at all produced an alert; unreadable dates are
    // logged above but add nothing to the list.
    if (AListeAlertes->isEmpty())
        LogOperation(op, QStringLiteral("Aucune fin de consentement dans les 10 prochains jours"), QStringLiteral("OK"),
                     src);
    else
        LogOperation(op,
                     QStringLiteral("%1 alerte(s) de consentement ajoutee(s) au rapport de synchronisation")
                         .arg(AListeAlertes->size()),
                     QStringLiteral("ALERTE"), src);
}
