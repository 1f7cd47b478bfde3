// Redundant account identifiers in the database: deactivation and purge of their duplicate rows.
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <QHash>
#include <QSet>
#include <optional>
#include <vector>

using Regional::Trim;

namespace {

// Every lookup below walks the (iban, account_id) index one distinct value at a time, so its cost
// follows the number of IBANs and identifiers, never the number of stored entries.
class IndexIbanAccount {
public:
    // Prepares the four statements once; each lookup steps to the next value with a strictly
    // greater bound, so a run visits each distinct value once.
    explicit IndexIbanAccount(SqlConnection& c)
        : premierIban_(c, QStringLiteral("SELECT iban FROM T_ECRITURES WHERE iban IS NOT NULL ORDER BY iban LIMIT 1")),
          ibanSuivant_(c, QStringLiteral("SELECT iban FROM T_ECRITURES WHERE iban > :p ORDER BY iban LIMIT 1")),
          premierAccount_(c, QStringLiteral("SELECT account_id FROM T_ECRITURES WHERE iban = :i AND account_id IS "
                                            "NOT NULL ORDER BY account_id LIMIT 1")),
          accountSuivant_(c, QStringLiteral("SELECT account_id FROM T_ECRITURES WHERE iban = :i AND account_id > :p "
                                            "ORDER BY account_id LIMIT 1"))
    {
    }

    // The stored IBANs in ascending order (NULL left out); `f` returns false to stop.
    template <class F>
    void ibans(F&& f)
    {
        // Empty table gives no value and f is never called.
        std::optional<QString> v = premier(premierIban_);
        while (v && f(*v)) v = suivant(ibanSuivant_, nullptr, *v);
    }

    // The distinct non-NULL identifiers of one IBAN in ascending order; `f` returns false to stop.
    template <class F>
    void accounts(const QString& iban, F&& f)
    {
        // The IBAN is bound here for the first identifier; suivant rebinds it for each later one.
        premierAccount_.bind("i", iban);
        std::optional<QString> v = premier(premierAccount_);
        while (v && f(*v)) v = suivant(accountSuivant_, &iban, *v);
    }

private:
    // Reads at most one row, then resets so the same statement can be bound and run again.
    static std::optional<QString> premier(SqlQuery& q)
    {
        std::optional<QString> v;
        if (q.next()) v = q.text(0);
        q.reset();
        return v;
    }
    // Passing a null iban is for the IBAN walk, whose statement has no :i parameter.
    static std::optional<QString> suivant(SqlQuery& q, const QString* iban, const QString& p)
    {
        if (iban) q.bind("i", *iban);
        q.bind("p", p);
        return premier(q);
    }

    SqlQuery premierIban_;
    SqlQuery ibanSuivant_;
    SqlQuery premierAccount_;
    SqlQuery accountSuivant_;
};

// One stored entry of an identifier on an IBAN, as the purge needs it.
struct LigneCanal {
    // Key used to move marks onto, or delete, this exact row.
    qint64 ecritureId = 0;
    QString idBridge;
    // The bank's date and amount: those kept in the line's card correction when it has one, so a
    // corrected line still meets its copy under the other identifier.
    QString date;
    std::optional<double> montant;
    // True when the line has an export date or a non-zero export count.
    bool exportee = false;
    // Deletion mark, carried to the kept line by the purge.
    bool supprimee = false;
    // True when a card correction row exists for this id_bridge, whatever its action.
    bool corrigee = false;
};

// Lines come back in id_bridge order, which fixes which copies pair up in the purge.
std::vector<LigneCanal> LireLignesCanal(SqlConnection& c, const QString& iban, const QString& account)
{
    SqlQuery q(c, QStringLiteral(
                      "SELECT e.ecriture_id, e.id_bridge, e.date_ecriture, e.amount, e.date_export, "
                      "COALESCE(e.nb_exports, 0), COALESCE(e.supprimee, 0), c.id_bridge, c.ancienne_date_ecriture, "
                      "c.ancien_montant FROM T_ECRITURES e LEFT JOIN T_CORRECTIONS_CARTES c ON c.id_bridge = "
                      "e.id_bridge WHERE e.iban = :iban AND e.account_id = :acc ORDER BY e.id_bridge"));
    q.bind("iban", iban).bind("acc", account);
    std::vector<LigneCanal> out;
    while (q.next()) {
        LigneCanal l;
        l.ecritureId = q.integer(0);
        l.idBridge = q.text(1);
        l.corrigee = !q.isNull(7);
        // The correction's old date replaces the stored one only if the correction has one; else
        // the stored date stands.
        l.date = (l.corrigee && !q.isNull(8)) ? q.text(8) : q.text(2);
        if (l.corrigee && !q.isNull(9))
            l.montant = q.real(9);
        else if (!q.isNull(3))
            l.montant = q.real(3);
        // An empty date_export text does not count as exported by itself.
        l.exportee = (!q.isNull(4) && !q.text(4).isEmpty()) || q.integer(5) != 0;
        l.supprimee = q.integer(6) != 0;
        out.push_back(std::move(l));
    }
    return out;
}

// A date D with amount 12.5 gives "D|12.5"; 17 significant digits keep amounts that differ only
// far after the decimal point on distinct keys.
QString CleDateMontant(const LigneCanal& l)
{
    // Rows without a date or an amount never match (as with SQL equality on NULL).
    if (l.date.isEmpty() || !l.montant) return {};
    return l.date + u'|' + QString::number(*l.montant, 'g', 17);
}

} // namespace

// Idempotent; the lookups below call it first so they work on a database that lacks the table.
void TDataModule1::EnsureTableAccountsDesactives()
{
    UnConnection_dossier.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS T_ACCOUNTS_DESACTIVES (account_id TEXT(80) PRIMARY KEY, iban TEXT(80), "
        "item_id TEXT(80), garde_account_id TEXT(80), date_desactivation TEXT(40), motif TEXT(255), "
        "nb_ecritures_purgees INTEGER DEFAULT 0)"));
}

// The id is trimmed before the lookup, so surrounding spaces still match a stored identifier.
bool TDataModule1::EstAccountIdDesactive(const QString& AAccountId)
{
    const QString id = Trim(AAccountId);
    if (id.isEmpty()) return false;
    EnsureTableAccountsDesactives();
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT 1 FROM T_ACCOUNTS_DESACTIVES WHERE account_id = :a LIMIT 1"));
    q.bind("a", id);
    return q.next();
}

// True when the IBAN carries another identifier ranked above AAccountId: by NumeroAccountId, or by
// plain text order when that gives a negative value for AAccountId.
bool TDataModule1::ExisteAccountIdPlusRecentEnBase(const QString& AAccountId, const QString& AIban)
{
    if (AAccountId.isEmpty() || AIban.isEmpty()) return false;
    const qint64 own = NumeroAccountId(AAccountId);
    bool trouve = false;
    IndexIbanAccount index(UnConnection_dossier);
    index.accounts(AIban, [&](const QString& brut) {
        // The exact same identifier, and blank ones, are skipped.
        if (brut == AAccountId) return true;
        const QString v = Trim(brut);
        if (v.isEmpty()) return true;
        if (own < 0) {
            trouve = QString::compare(v, AAccountId) > 0;
        } else {
            const qint64 o = NumeroAccountId(v);
            // An identifier without a number never counts as more recent than a numbered one.
            trouve = o >= 0 && o > own;
        }
        // Walking stops at the first greater identifier found.
        return !trouve;
    });
    return trouve;
}

// Deletes the old identifier's lines that have a same-date, same-amount copy under the kept
// identifier, after moving their export, deletion and correction marks onto that copy; returns the
// number of rows deleted. Nothing happens if an argument is empty.
int TDataModule1::PurgerEcrituresAccountIdDesactive(const QString& AIban, const QString& AOldAccountId,
                                                    const QString& AGardeAccountId)
{
    if (AIban.isEmpty() || AOldAccountId.isEmpty() || AGardeAccountId.isEmpty()) return 0;
    SqlConnection& c = UnConnection_dossier;
    // Reads, mark transfers and deletions commit together at the end.
    SqlTransaction tx(c);

    const std::vector<LigneCanal> anciennes = LireLignesCanal(c, AIban, AOldAccountId);
    const std::vector<LigneCanal> gardees = LireLignesCanal(c, AIban, AGardeAccountId);
    // The kept identifier's lines of each (date, amount), in id_bridge order.
    QHash<QString, std::vector<const LigneCanal*>> gardeParCle;
    // Pointers into gardees, which stays unchanged for the rest of the method.
    for (const LigneCanal& l : gardees) {
        const QString cle = CleDateMontant(l);
        if (!cle.isEmpty()) gardeParCle[cle].push_back(&l);
    }

    // Copies all export columns at once from the old row, so the kept line's export history
    // matches it.
    SqlQuery reporterExport(c, QStringLiteral(
                                   "UPDATE T_ECRITURES SET (date_export, heure_export, user_export, "
                                   "format_dernier_export, nb_exports) = (SELECT date_export, heure_export, "
                                   "user_export, format_dernier_export, nb_exports FROM T_ECRITURES WHERE "
                                   "ecriture_id = :old) WHERE ecriture_id = :garde"));
    SqlQuery reporterSuppression(c, QStringLiteral("UPDATE T_ECRITURES SET supprimee = (SELECT supprimee FROM "
                                                   "T_ECRITURES WHERE ecriture_id = :old) WHERE ecriture_id = :garde"));
    SqlQuery correctionExiste(c, QStringLiteral("SELECT 1 FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle"));
    SqlQuery recleCorrection(c, QStringLiteral("UPDATE T_CORRECTIONS_CARTES SET id_bridge = :garde, "
                                               "ecriture_id_origine = :eid WHERE id_bridge = :old"));
    // A modified line keeps its modification under its new reference, as the insert trigger would
    // have applied it had the line come back.
    SqlQuery appliquerModification(
        c, QStringLiteral("UPDATE T_ECRITURES SET date_ecriture = c.nouvelle_date_ecriture, value_date = "
                          "c.nouvelle_date_valeur, provider_description = c.nouveau_libelle_original, description = "
                          "c.nouveau_libelle_bridgeio, amount = c.nouveau_montant, amount_txt = printf('%.2f', "
                          "c.nouveau_montant) FROM (SELECT * FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle AND "
                          "action = 'MODIFICATION') AS c WHERE T_ECRITURES.ecriture_id = :eid"));
    SqlQuery supprimer(c, QStringLiteral("DELETE FROM T_ECRITURES WHERE ecriture_id = :id"));

    // Old lines of each (date, amount) in id_bridge order: the first k go, k being the smaller of the
    // two channels' counts; the i-th purged line hands its marks to the kept channel's i-th line.
    QHash<QString, int> dejaPurgees;
    int total = 0;
    for (const LigneCanal& l : anciennes) {
        const QString cle = CleDateMontant(l);
        if (cle.isEmpty()) continue;
        const auto g = gardeParCle.constFind(cle);
        if (g == gardeParCle.constEnd()) continue;
        int& rang = dejaPurgees[cle];
        // With 3 old lines and 2 kept lines of one key, the first two old lines are purged and
        // paired with the kept lines in order; the third stays.
        if (rang >= static_cast<int>(g->size())) continue;
        const LigneCanal& garde = *(*g)[static_cast<std::size_t>(rang)];
        ++rang;

        // Marks are only added, never removed: a kept line already exported or deleted is left as
        // it is.
        if (l.exportee && !garde.exportee) {
            reporterExport.bind("old", l.ecritureId).bind("garde", garde.ecritureId).exec();
            reporterExport.reset();
        }
        if (l.supprimee && !garde.supprimee) {
            reporterSuppression.bind("old", l.ecritureId).bind("garde", garde.ecritureId).exec();
            reporterSuppression.reset();
        }
        // The correction is moved only when the kept line has none of its own, so an existing
        // correction on the kept line is never overwritten.
        if (l.corrigee && !garde.idBridge.isEmpty()) {
            correctionExiste.bind("cle", garde.idBridge);
            const bool gardeCorrigee = correctionExiste.next();
            correctionExiste.reset();
            if (!gardeCorrigee) {
                recleCorrection.bind("garde", garde.idBridge).bind("eid", garde.ecritureId).bind("old", l.idBridge);
                recleCorrection.exec();
                recleCorrection.reset();
                // Runs after the re-key so the MODIFICATION row is found under the kept line's
                // id_bridge; other actions change no column.
                appliquerModification.bind("cle", garde.idBridge).bind("eid", garde.ecritureId).exec();
                appliquerModification.reset();
            }
        }
        supprimer.bind("id", l.ecritureId);
        // exec's result is added per row, so total counts rows actually deleted.
        total += supprimer.exec();
        supprimer.reset();
    }
    tx.commit();
    return total;
}

// Finds every IBAN still fed by several active identifiers, keeps the one with the highest number,
// and deactivates and purges each other one, recording it in T_ACCOUNTS_DESACTIVES and the
// journal.
void TDataModule1::DetecterEtDesactiverAccountIdInferieurs()
{
    EnsureTableAccountsDesactives();
    SqlConnection& c = UnConnection_dossier;
    int compteur = 0;

    // Already deactivated identifiers are excluded so a repeat run does not treat them again.
    QSet<QString> desactives;
    {
        SqlQuery q(c, QStringLiteral("SELECT account_id FROM T_ACCOUNTS_DESACTIVES WHERE account_id IS NOT NULL"));
        while (q.next()) desactives.insert(q.text(0));
    }

    // The IBANs whose entries come from more than one active identifier, each with those identifiers
    // (ascending, as the index gives them).
    std::vector<std::pair<QString, QStringList>> candidats;
    {
        // The index walk finishes before any write, so deletions cannot disturb the ongoing
        // lookups.
        IndexIbanAccount index(c);
        index.ibans([&](const QString& iban) {
            QStringList actifs;
            index.accounts(iban, [&](const QString& a) {
                if (!a.isEmpty() && !desactives.contains(a)) actifs << a;
                return true;
            });
            // An IBAN with a single active identifier has nothing to resolve.
            if (actifs.size() > 1) candidats.emplace_back(iban, actifs);
            return true;
        });
    }

    // The item of any one of the identifier's entries, read before the purge can delete it.
    SqlQuery item(c, QStringLiteral("SELECT item_id FROM T_ECRITURES WHERE account_id = :a LIMIT 1"));
    SqlQuery desactiver(c, QStringLiteral("INSERT OR IGNORE INTO T_ACCOUNTS_DESACTIVES (account_id, iban, item_id, "
                                          "garde_account_id, date_desactivation, motif, nb_ecritures_purgees) "
                                          "VALUES (:a, :iban, :item, :garde, :d, :motif, :n)"));
    for (const auto& [iban, bruts] : candidats) {
        QStringList actifs;
        for (const QString& a : bruts) actifs << Trim(a);
        // The greatest numeric identifier is the most recent channel; the first read wins among equals.
        QString garde = actifs.first();
        for (const QString& a : actifs)
            if (NumeroAccountId(a) > NumeroAccountId(garde)) garde = a;

        for (const QString& a : actifs) {
            if (a.isEmpty() || a == garde) continue;
            // The purge, the carried marks, the record and its journal line stand or fall together.
            SqlTransaction tx(c);
            item.bind("a", a);
            const QString itemId = item.next() ? item.text(0) : QString();
            item.reset();
            // The purge opens its own transaction inside this one.
            const int n = PurgerEcrituresAccountIdDesactive(iban, a, garde);
            const QDateTime now = appClock().now();
            desactiver.bind("a", a)
                .bind("iban", iban)
                .bind("item", itemId)
                .bind("garde", garde)
                .bind("d", Regional::DateIso(now.date()) + u' ' + Regional::TimeText(now.time()))
                .bind("motif", QStringLiteral("Doublon de canal : account_id inferieur a ") + garde +
                                   QStringLiteral(" sur le meme IBAN"))
                .bind("n", n)
                .exec();
            desactiver.reset();
            LogOperation(QStringLiteral("WARN"),
                         QStringLiteral("DESACTIVATION account_id=") + a + QStringLiteral(" (IBAN ") + iban +
                             QStringLiteral(", item ") + itemId + QStringLiteral(") -> garde=") + garde +
                             QStringLiteral(", ") + QString::number(n) +
                             QStringLiteral(" ecriture(s) en doublon purgee(s)"));
            tx.commit();
            // Counts identifiers deactivated, not rows purged.
            ++compteur;
        }
    }

    if (compteur > 0)
        LogOperation(QStringLiteral("WARN"), QStringLiteral("Controle doublons account_id : ") +
                                                 QString::number(compteur) +
                                                 QStringLiteral(" account_id desactive(s) - detail dans "
                                                                "T_ACCOUNTS_DESACTIVES"));
    else
        LogOperation(QStringLiteral("INFO"),
                     QStringLiteral("Controle doublons account_id : RAS (aucun IBAN multi-account actif)"));
}

// Only removes the deactivation record; lines already purged stay deleted. The record is matched
// on the trimmed id, while the journal shows the id as given.
void TDataModule1::ReactiverAccountId(const QString& AAccountId)
{
    EnsureTableAccountsDesactives();
    SqlQuery q(UnConnection_dossier, QStringLiteral("DELETE FROM T_ACCOUNTS_DESACTIVES WHERE account_id = :a"));
    q.bind("a", Trim(AAccountId)).exec();
    LogOperation(QStringLiteral("WARN"), QStringLiteral("REACTIVATION account_id=") + AAccountId +
                                             QStringLiteral(" (retire de T_ACCOUNTS_DESACTIVES sur demande)"));
}
