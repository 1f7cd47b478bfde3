// Export selection: the stored entries of a selection in FDMemTableExport, their display copy and
// the per-account recap.
#include "exports/UExportUtils.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <algorithm>

using Regional::CutUtf16;
using Regional::Trim;

namespace {

// Descriptions and original labels lose every ';', the character that separates the CSV columns.
QString sansPointVirgule(const QString& s)
{
    QString r = s;
    r.remove(u';');
    return r;
}

// Value date as "dd/mm/yyyy"; the entry date's text when the stored one cannot be read.
QString dateValeur(const QString& valeur, const QString& dateEcritureFr)
{
    // No stored value date: the entry date's text is used instead.
    if (valeur.isEmpty()) return dateEcritureFr;
    const QDate d = Regional::ParseDateFr(valeur);
    if (d.isValid()) return Regional::DateFr(d);
    // Unparsed text of at least ten characters is read as "yyyy-mm-dd..." and reordered by
    // position into "dd/mm/yyyy".
    if (valeur.size() >= 10) return valeur.mid(8, 2) + u'/' + valeur.mid(5, 2) + u'/' + valeur.left(4);
    return dateEcritureFr;
}

// A column counts as empty when it is null or holds only the listed whitespace characters; %1 is
// the column name.
const char* const kVide = "TRIM(COALESCE(%1, ''), char(32, 9, 10, 13)) = ''";

} // namespace

int TDataModule1::ChargerExportEnMemTable(const QString& AIban, const QString& ADateMinFR, const QString& ADateMaxFR,
                                          const QString& AUpdatedAtMin, bool AInclureDejaExportees,
                                          const QString& AFiltreType, bool AIbanNormalise)
{
    auto info = [this](const QString& m) { LogOperation(QStringLiteral("INFO"), m); };
    // 1.-2.
    FDMemTableExport.reopen();
    const QString iban = Trim(AIban);
    const QString updMin = Trim(AUpdatedAtMin);
    // 3. Date bounds.
    QString dateMin, dateMax;
    if (!Trim(ADateMinFR).isEmpty()) {
        const QDate d = Regional::ParseDateFr(ADateMinFR);
        if (!d.isValid()) {
            info(QStringLiteral("ERREUR : date min invalide [") + ADateMinFR + u']');
            // A date that cannot be parsed stops the load before any query, returning 0.
            return 0;
        }
        dateMin = Regional::DateIso(d);
    }
    if (!Trim(ADateMaxFR).isEmpty()) {
        const QDate d = Regional::ParseDateFr(Trim(ADateMaxFR));
        if (!d.isValid()) {
            info(QStringLiteral("ERREUR : date max invalide [") + ADateMaxFR + u']');
            return 0;
        }
        dateMax = Regional::DateIso(d);
    }
    // 4.
    EnsureBridgeMemTablesOpen();
    // Cleared here, after the dates were checked.
    FDMemTableExport.clear();
    // 5. Condition, in a fixed order; every value is a parameter.
    const QString filtre = Regional::UpperCase(AFiltreType);
    // "1 = 1" lets every later clause begin with AND; logically deleted entries are never loaded.
    QString where = QStringLiteral("WHERE 1 = 1  AND COALESCE(supprimee, 0) = 0 ");
    // NOCARD and CARD split on the same card test (account type or "/ CARTE" in the bank name);
    // any other filter text adds no condition.
    if (filtre == QLatin1String("NOCARD"))
        where += QStringLiteral(" AND LOWER(COALESCE(account_type, '')) <> 'card'  AND UPPER(COALESCE(bank_name, '')) "
                                "NOT LIKE '%/ CARTE%' ");
    else if (filtre == QLatin1String("CARD"))
        where += QStringLiteral(" AND (LOWER(COALESCE(account_type, '')) = 'card'    OR UPPER(COALESCE(bank_name, '')) "
                                "LIKE '%/ CARTE%') ");
    // Normal export: all three export columns must be blank for the entry to be loaded.
    if (!AInclureDejaExportees)
        for (const char* col : {"date_export", "heure_export", "user_export"})
            where += QStringLiteral(" AND ") + QString::fromLatin1(kVide).arg(QLatin1String(col)) + u' ';
    if (!iban.isEmpty())
        // The accounts of that IBAN are found in the small accounts table, so the entries are still
        // read through their IBAN index rather than by computing every stored entry's IBAN.
        where += AIbanNormalise
                     ? QStringLiteral(" AND iban IN (SELECT iban FROM T_COMPTES WHERE %1 = :iban) ")
                           .arg(QLatin1String(kSqlIbanNormalise))
                     : QStringLiteral(" AND iban = :iban ");
    // Bounds are ISO texts, so the comparison on date_ecriture works as plain text order.
    if (!dateMin.isEmpty()) where += QStringLiteral(" AND date_ecriture >= :dmin ");
    if (!dateMax.isEmpty()) where += QStringLiteral(" AND date_ecriture <= :dmax ");
    if (!updMin.isEmpty()) where += QStringLiteral(" AND updated_at >= :umin ");
    // 6.
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT ecriture_id, compte_id, date_ecriture, value_date, description, amount, "
                              "provider_description, id_bridge, account_id, iban, account_type, updated_at, "
                              "date_export, heure_export, user_export FROM T_ECRITURES ") +
                   where + QStringLiteral(" ORDER BY iban, compte_id, date_ecriture, ecriture_id"));
    // The bound value is normalised only in normalised mode, where it is compared with
    // kSqlIbanNormalise applied to T_COMPTES.iban.
    if (!iban.isEmpty()) q.bind("iban", AIbanNormalise ? IbanNormalise(iban) : AIban);
    if (!dateMin.isEmpty()) q.bind("dmin", dateMin);
    if (!dateMax.isEmpty()) q.bind("dmax", dateMax);
    if (!updMin.isEmpty()) q.bind("umin", AUpdatedAtMin);
    // 7.
    int count = 0;
    while (q.next()) {
        const bool deja = EstDejaExportee(q.text(12), q.text(13), q.text(14));
        // EstDejaExportee judges the row from the same three export columns; such rows are dropped
        // unless re-export inclusion was asked.
        if (deja && !AInclureDejaExportees) continue;
        ExportRow r;
        r.ecriture_id = q.integer(0);
        r.compte_id = q.integer(1);
        r.id_bridge = CutUtf16(q.text(7), 80);
        r.deja_exportee = deja ? 1 : 0;
        // Only the first ten characters are parsed as an ISO date; a null column leaves the date
        // invalid.
        if (!q.isNull(2)) r.Date_ecriture = Regional::ParseDateIso(q.text(2).left(10));
        r.date_valeur = CutUtf16(dateValeur(q.text(3), Regional::DateFr(r.Date_ecriture)), 12);
        r.description = CutUtf16(sansPointVirgule(q.text(4)), 255);
        r.libelle_origine = CutUtf16(sansPointVirgule(q.text(6)), 255);
        // The signed amount is split: -42.1 gives debit 42.1, 42.1 gives credit 42.1, and zero or
        // null fills neither.
        if (!q.isNull(5)) {
            const double a = q.real(5);
            if (a < 0) r.debit = -a;
            else if (a > 0) r.credit = a;
        }
        // The reference written to the CSV is the id_bridge, already cut to 80 characters.
        r.reference = r.id_bridge;
        r.account_id = CutUtf16(q.text(8), 80);
        r.iban = CutUtf16(q.text(9), 80);
        r.type_compte = CutUtf16(q.text(10), 30);
        r.updated_at = CutUtf16(q.text(11), 40);
        FDMemTableExport.rows.push_back(std::move(r));
        ++count;
    }
    // 8. Display copy: accounts by descending IBAN, newest entries first.
    KBMemTableExportFinal.reopen();
    // The display copy holds the same rows as FDMemTableExport and is sorted separately, so the
    // export's IBAN grouping is kept.
    KBMemTableExportFinal.rows.reserve(FDMemTableExport.rows.size());
    for (const ExportRow& r : FDMemTableExport.rows)
        KBMemTableExportFinal.rows.push_back({r.ecriture_id, r.Date_ecriture, r.date_valeur, r.description,
                                              r.libelle_origine, r.deja_exportee, r.debit, r.credit, r.reference,
                                              r.account_id, r.iban, r.type_compte, r.updated_at});
    std::stable_sort(KBMemTableExportFinal.rows.begin(), KBMemTableExportFinal.rows.end(),
                     [](const ExportFinalRow& a, const ExportFinalRow& b) {
                         // IBANs in descending text order, so an empty IBAN comes last.
                         if (a.iban != b.iban) return a.iban > b.iban;
                         if (a.Date_ecriture != b.Date_ecriture) {
                             // A missing date counts as the earliest.
                             if (!a.Date_ecriture.isValid()) return false;
                             if (!b.Date_ecriture.isValid()) return true;
                             return a.Date_ecriture > b.Date_ecriture;
                         }
                         // Same IBAN and date: the reference breaks the tie, higher first;
                         // stable_sort keeps load order for full ties.
                         return a.reference > b.reference;
                     });
    // 9.
    RemplirRecapComptesExport();
    // 10.
    info(QStringLiteral("--- Chargement mémoire ---"));
    info(iban.isEmpty() ? QStringLiteral("IBAN : (tous)") : QStringLiteral("IBAN : ") + AIban);
    info(Trim(ADateMinFR).isEmpty() ? QStringLiteral("Date min : (aucune)") : QStringLiteral("Date min : ") + ADateMinFR);
    info(Trim(ADateMaxFR).isEmpty() ? QStringLiteral("Date max : (aucune)") : QStringLiteral("Date max : ") + ADateMaxFR);
    if (!updMin.isEmpty()) info(QStringLiteral("updated_at min : ") + AUpdatedAtMin);
    info(AInclureDejaExportees
             ? QStringLiteral("Mode réexport niveau 9 : les écritures déjà exportées peuvent être incluses")
             : QStringLiteral("Mode export normal : seules les écritures non exportées sont chargées"));
    info(QStringLiteral("Chargées : %1 écritures").arg(count));
    return count;
}

void TDataModule1::RemplirRecapComptesExport()
{
    // Without an active display table the recap is left as it was.
    if (!KBMemTableExportFinal.active) return;
    kMemetablerecapcomptesexport.reopen();
    SqlQuery compte(UnConnection_dossier,
                    QStringLiteral("SELECT nom_banque, type_compte, client_raison_sociale, observation, solde_initial "
                                   "FROM T_COMPTES WHERE iban = :iban LIMIT 1"));
    RecapCompteRow cur;
    double soldeInitial = 0;
    auto ecrire = [&] {
        // An empty IBAN never gets a recap row; since such rows sort last, their counts are built
        // up but dropped at the final write.
        if (cur.iban.isEmpty()) return;
        // Reconstructed balance = initial balance + credits − debits; e.g. 100 + 50 − 30 = 120.
        cur.Solde_reconstitue_a_date_maxi = soldeInitial + cur.TotalCredit - cur.TotalDebit;
        kMemetablerecapcomptesexport.rows.push_back(cur);
    };
    auto chargerInfos = [&](const QString& iban) {
        cur = RecapCompteRow();
        cur.iban = iban;
        soldeInitial = 0;
        compte.reset();
        compte.bind("iban", iban);
        // LIMIT 1 takes one account when several share the IBAN; with none found the names stay
        // empty and the initial balance is 0.
        if (compte.next()) {
            cur.nom_banque = ResoudreNomBanque(compte.text(0));
            cur.type_compte = compte.text(1);
            cur.client_raison_sociale = compte.text(2);
            cur.observation = compte.text(3);
            soldeInitial = compte.isNull(4) ? 0 : compte.real(4);
        }
    };
    QString courant;
    for (const ExportFinalRow& r : KBMemTableExportFinal.rows) {
        if (r.iban != courant) {
            // A change of IBAN writes the finished account before loading the next one's details.
            if (!courant.isEmpty()) ecrire();
            chargerInfos(r.iban);
        }
        ++cur.Nbre_ecritures;
        if (r.Date_ecriture.isValid()) {
            if (!cur.Date_mini.isValid() || r.Date_ecriture < cur.Date_mini) cur.Date_mini = r.Date_ecriture;
            if (!cur.Date_maxi.isValid() || r.Date_ecriture > cur.Date_maxi) cur.Date_maxi = r.Date_ecriture;
        }
        if (r.debit) cur.TotalDebit += *r.debit;
        if (r.credit) cur.TotalCredit += *r.credit;
        // updated_at is compared as text, keeping the greatest value.
        if (r.updated_at > cur.updated_at) cur.updated_at = r.updated_at;
        courant = r.iban;
    }
    // Writes the last account, which the loop never reaches.
    ecrire();
    LogOperation(QStringLiteral("INFO"),
                 QStringLiteral("Récap export : %1 compte(s)").arg(kMemetablerecapcomptesexport.rows.size()));
}

void TDataModule1::ChargerComptesEnListe(std::vector<ElementListeCompte>& AListe)
{
    AListe.clear();
    // First entry, with an empty IBAN: an empty IBAN makes ChargerExportEnMemTable load every
    // account.
    AListe.push_back({QStringLiteral("-- Tous les comptes --"), QString()});
    SqlQuery q(UnConnection_dossier, QStringLiteral("SELECT iban, type_compte, nom_banque, client_raison_sociale "
                                                    "FROM T_COMPTES ORDER BY nom_banque, iban"));
    while (q.next()) {
        // Label as "<iban>  [<bank> / <client>]  (<type>)", the client part only when it is
        // filled; the second value is the IBAN alone.
        QString t = q.text(0) + QStringLiteral("  [") + ResoudreNomBanque(q.text(2));
        if (!q.text(3).isEmpty()) t += QStringLiteral(" / ") + q.text(3);
        t += QStringLiteral("]  (") + q.text(1) + u')';
        AListe.push_back({t, q.text(0)});
    }
}
