// Last synchronisation status and import history.
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

namespace {

// The stored status date: first the regional "dd/mm/yyyy hh:nn:ss", then "yyyy-mm-dd hh:nn:ss" read by
// position; an invalid date-time when neither reading gives a real date and time.
QDateTime LireDateStatut(const QString& ATexte)
{
    const QString t = Regional::Trim(ATexte);
    if (t.isEmpty()) return {};
    QDateTime dt = QDateTime::fromString(t, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    if (dt.isValid()) return dt;
    // The positional reading needs at least the 19 characters of "yyyy-mm-dd hh:nn:ss" and dashes
    // at indexes 4 and 7, so a text of another shape is rejected before any number is read.
    if (t.size() < 19 || t.at(4) != u'-' || t.at(7) != u'-') return {};
    bool okA = false, okM = false, okJ = false;
    const int a = t.mid(0, 4).toInt(&okA);
    const int m = t.mid(5, 2).toInt(&okM);
    const int j = t.mid(8, 2).toInt(&okJ);
    if (!okA || !okM || !okJ) return {};
    // A time part that is not a number counts as 0, so only the date has to parse; the length
    // check above ensures each two-character slice exists.
    const auto nombreOuZero = [&](int pos) {
        bool ok = false;
        const int v = t.mid(pos, 2).toInt(&ok);
        return ok ? v : 0;
    };
    // QDate and QTime do the range checks: a month of 13 or an hour of 25 gives an invalid part,
    // and the whole reading then returns an invalid date-time.
    const QDate d(a, m, j);
    const QTime h(nombreOuZero(11), nombreOuZero(14), nombreOuZero(17));
    if (!d.isValid() || !h.isValid()) return {};
    return QDateTime(d, h);
}

QString TexteAmount(double v) { return Regional::Amount2Regional(v); }

} // namespace

// Writes nothing unless the dossier connection is open and T_IDENTIFICATION_SOCIETE has the
// derniere_sync_nb column.
void TDataModule1::PersisterStatutDerniereSync(int ANbEcritures, const QDateTime& ADateSync)
{
    if (!UnConnection_dossier.isOpen() ||
        !dossier_champsexists(QStringLiteral("T_IDENTIFICATION_SOCIETE"), QStringLiteral("derniere_sync_nb")))
        return;
    // A count of zero or below keeps the stored status as it was and only writes a journal line.
    if (ANbEcritures > 0) {
        // The UPDATE has no WHERE, so every row of T_IDENTIFICATION_SOCIETE receives the same
        // count and date.
        SqlQuery q(UnConnection_dossier, QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET derniere_sync_nb = :n, "
                                                        "derniere_sync_date = :d"));
        // The date part is written as ISO, which is the form the positional reading of
        // LireDateStatut parses back when the regional reading fails.
        q.bind("n", ANbEcritures)
            .bind("d", Regional::DateIso(ADateSync.date()) + u' ' + Regional::TimeText(ADateSync.time()))
            .exec();
    } else {
        LogOperation(QStringLiteral("INFO"),
                     QStringLiteral("Statut derniere synchronisation conserve : 0 nouvelle ecriture"));
    }
}

void TDataModule1::ChargerStatutDerniereSync(int& ANbEcritures, QDateTime& ADateSync)
{
    // Outputs are reset first, so every early return leaves a count of 0 and an invalid date.
    ANbEcritures = 0;
    ADateSync = {};
    if (!UnConnection_dossier.isOpen() ||
        !dossier_champsexists(QStringLiteral("T_IDENTIFICATION_SOCIETE"), QStringLiteral("derniere_sync_nb")))
        return;
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT derniere_sync_nb, derniere_sync_date FROM T_IDENTIFICATION_SOCIETE LIMIT 1"));
    // Only the first row returned is read; an empty table leaves the reset values.
    if (!q.next()) return;
    // A NULL count reads as 0.
    ANbEcritures = q.isNull(0) ? 0 : static_cast<int>(q.integer(0));
    ADateSync = LireDateStatut(q.text(1));
}

void TDataModule1::ChargerDerniereSyncParCompte(MemTable<DerniereSyncRow>* AMem)
{
    // A null table, a closed connection or a missing history table leaves AMem exactly as it was,
    // not cleared.
    if (!AMem || !UnConnection_dossier.isOpen() || !dossier_TableExists(QStringLiteral("T_HISTORIQUE_IMPORTS")))
        return;
    // Opened if needed, then emptied, so each call replaces the previous content instead of adding
    // to it.
    if (!AMem->active) AMem->open();
    AMem->clear();
    // The latest import of every IBAN in one grouped query.
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT h.import_id, h.iban, c.nom_banque, c.client_raison_sociale, h.date_import, "
                              "h.heure_import, h.nb_ecritures_inserees, h.account_id FROM T_HISTORIQUE_IMPORTS h "
                              "JOIN (SELECT MAX(import_id) AS dernier FROM T_HISTORIQUE_IMPORTS GROUP BY iban) m "
                              "ON h.import_id = m.dernier LEFT JOIN T_COMPTES c ON c.iban = h.iban "
                              "ORDER BY h.date_import DESC, h.heure_import DESC"));
    // One row per IBAN comes back, taking the highest import_id as its latest import; the LEFT
    // JOIN keeps imports whose IBAN has no account, with empty bank and company texts.
    while (q.next()) {
        DerniereSyncRow r;
        r.import_id = q.integer(0);
        r.iban = q.text(1);
        r.nom_banque = q.text(2);
        r.client_raison = q.text(3);
        r.date_import = Regional::ParseDateIso(q.text(4));
        r.heure_import = q.text(5);
        r.nb_ecritures = static_cast<int>(q.integer(6));
        r.account_id = q.text(7);
        AMem->rows.push_back(std::move(r));
    }
}

void TDataModule1::LireDetailImport(qint64 AImportId, QStringList* ADetail)
{
    // A null list is left alone; any other list is cleared before the checks below, so a
    // non-positive id or a closed connection yields an empty list.
    if (!ADetail) return;
    ADetail->clear();
    if (AImportId <= 0 || !UnConnection_dossier.isOpen()) return;
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT h.*, c.nom_banque AS nom_banque_compte, c.client_raison_sociale AS "
                              "raison_compte FROM T_HISTORIQUE_IMPORTS h LEFT JOIN T_COMPTES c ON c.iban = h.iban "
                              "WHERE h.import_id = :id"));
    q.bind("id", AImportId);
    if (!q.next()) return;
    // Columns are read by name because h.* does not fix their positions.
    const auto txt = [&](const char* col) { return q.text(QString::fromLatin1(col)); };
    const auto nb = [&](const char* col) { return QString::number(q.integer(QString::fromLatin1(col))); };
    const double debit = q.real(QStringLiteral("total_debit"));
    const double credit = q.real(QStringLiteral("total_credit"));
    QStringList& d = *ADetail;
    d << QStringLiteral("=== Synchronisation #") + QString::number(AImportId) + QStringLiteral(" ===") << QString();
    d << QStringLiteral("Banque       : ") + txt("nom_banque_compte");
    d << QStringLiteral("Societe      : ") + txt("raison_compte");
    d << QStringLiteral("IBAN         : ") + txt("iban");
    d << QStringLiteral("Account_id   : ") + txt("account_id") << QString();
    d << QStringLiteral("Date import  : ") + txt("date_import");
    d << QStringLiteral("Heure import : ") + txt("heure_import");
    d << QStringLiteral("User         : ") + txt("user_import");
    d << QStringLiteral("Mode recup   : ") + txt("mode_recup") << QString();
    d << QStringLiteral("=== Periode couverte ===");
    d << QStringLiteral("Du : ") + txt("date_debut_couverture");
    d << QStringLiteral("Au : ") + txt("date_fin_couverture") << QString();
    d << QStringLiteral("=== Compteurs ===");
    d << QStringLiteral("Ecritures brutes recues  : ") + nb("nb_ecritures_brutes");
    d << QStringLiteral("Ecritures inserees       : ") + nb("nb_ecritures_inserees");
    d << QStringLiteral("Ecritures doublons       : ") + nb("nb_ecritures_doublons") << QString();
    d << QStringLiteral("=== Totaux financiers ===");
    d << QStringLiteral("Total debit  : ") + TexteAmount(debit) + QStringLiteral(" EUR");
    d << QStringLiteral("Total credit : ") + TexteAmount(credit) + QStringLiteral(" EUR");
    // The net balance adds the two totals as stored, so a debit only lowers it when it is stored
    // as a negative amount.
    d << QStringLiteral("Solde net    : ") + TexteAmount(credit + debit) + QStringLiteral(" EUR") << QString();
    d << QStringLiteral("=== Parametres Bridge ===");
    d << QStringLiteral("Since utilise       : ") + txt("since_utilise");
    d << QStringLiteral("Updated_at max recu : ") + txt("updated_at_max_recu");
}
