/*
 * Holds the global data module pointer and the start-up, folder and connection helpers of
 * TDataModule1. The constructor turns the program folder into an absolute, cleaned path ending in
 * "/". DataModuleCreate builds the data, statement, file and common folders from that path and
 * creates them. It then opens the memory tables and the database, loads the current user and
 * company, and journals the entry. Both loaders reset their fields before reading, so an empty
 * table leaves those defaults in place.
 */
#include "store/Udatamodule1.h"

#include "platform/Regional.h"
#include "store/Deploiement.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

TDataModule1* DataModule1 = nullptr;

namespace {

// An empty folder stays empty rather than becoming "/", which would point to the root; "C:/app"
// becomes "C:/app/".
QString withSlash(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/')) return folder;
    return folder + u'/';
}

// Identifiers come from the program's own constants; quoting keeps even a stray one inert.
QString quoteIdentifier(const QString& name)
{
    // Embedded quotes are doubled, so a"b becomes "a""b" and cannot end the quoted name early.
    QString q = name;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

} // namespace

TDataModule1::TDataModule1(const QString& programFolder)
    : chemin_prog(withSlash(QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath())))
{
}

TDataModule1::~TDataModule1()
{
    // The global is cleared only while it still points to this object, so destroying another
    // instance leaves the live one reachable.
    if (DataModule1 == this) DataModule1 = nullptr;
}

void TDataModule1::creerDossier(const QString& path)
{
    // Trailing slashes are removed so the check looks at the entry itself; size > 1 keeps a lone
    // "/".
    QString bare = path;
    while (bare.size() > 1 && bare.endsWith(u'/')) bare.chop(1);
    const QFileInfo fi(bare);
    // A file holding the folder's name would make mkpath fail; this case gets its own message.
    if (fi.exists() && !fi.isDir())
        throw std::runtime_error(
            QStringLiteral("Impossible de créer le dossier %1 : un fichier porte déjà ce nom").arg(path).toStdString());
    if (!QDir().mkpath(path))
        throw std::runtime_error(QStringLiteral("Impossible de créer le dossier %1").arg(path).toStdString());
}

void TDataModule1::DataModuleCreate()
{
    // 1. Defaults.
    user_courant_id = 0;
    user_courant_login.clear();
    user_courant_nom.clear();
    user_courant_niveau = 0;
    user_courant_droits.clear();
    societe_courante_id = 0;
    societe_courante_raison.clear();
    utilisateur_token_soc.clear();
    bridge_token.clear();
    bridge_token_expire_at = QDateTime();
    // ChargerSocieteCourante later replaces this with "RAZ" or with the company's stored default.
    mode_persistance = QStringLiteral("INCREMENTAL");
    FTotalNouvellesEcritures = 0;
    FDateDerniereSync = QDateTime();
    FDateRecupSessionCourante = QDateTime();
    // 2.
    separation_string = QStringLiteral("'");
    nom_dossier = QStringLiteral("ORVBANK.db");
    // 3.-4. Folders.
    chemin_data = chemin_prog + QStringLiteral("datas/");
    creerDossier(chemin_data);
    chemin_releve = chemin_data + QStringLiteral("releves/");
    chemin_dossiers = chemin_data + QStringLiteral("dossiers/");
    chemin_commun = chemin_data + QStringLiteral("commun/");
    creerDossier(chemin_releve);
    creerDossier(chemin_dossiers);
    creerDossier(chemin_commun);
    chemin_sql = chemin_prog + QStringLiteral("sql/");
    // 5.
    EnsureBridgeMemTablesOpen();
    // 6. Database and schema.
    CreerTablesSiInexistantes();
    // 7.-8.
    ChargerUserCourant();
    ChargerSocieteCourante();
    // 9.
    LogOperation(QStringLiteral("PROGRAMME"), QStringLiteral("Entrée dans le programme"), QStringLiteral("OK"),
                 QStringLiteral("Application"));
    JournaliserAvertissementDeploiement();
}

void TDataModule1::JournaliserAvertissementDeploiement()
{
    // Journal lines are written to the database, so nothing is tried before it is open.
    if (!UnConnection_dossier.isOpen()) return;
    const QString texte = PrendreAvertissementDeploiement();
    if (!texte.isEmpty())
        LogOperation(QStringLiteral("PROGRAMME"), texte, QStringLiteral("ALERTE"), QStringLiteral("Application"));
}

bool TDataModule1::dossier_execsql(const QString& xstsql, const QString& xstsql1, const QString& xstsql2)
{
    QString sql = xstsql;
    // The parts are joined with newlines and empty ones are skipped: "A" and "B" give "A\nB".
    if (!xstsql1.isEmpty()) sql += u'\n' + xstsql1;
    if (!xstsql2.isEmpty()) sql += u'\n' + xstsql2;
    UnConnection_dossier.exec(sql);
    return true;
}

bool TDataModule1::dossier_TableExists(const QString& ATableName)
{
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT name FROM sqlite_master WHERE (type='table') AND (upper(name)=:n)"));
    // Both sides are upper-cased, so "t_users" finds "T_USERS".
    q.bind("n", Regional::UpperCase(ATableName));
    int count = 0;
    while (q.next()) ++count;
    return count > 0;
}

bool TDataModule1::dossier_champsexists(const QString& ATableName, const QString& Afieldname)
{
    // LIMIT 0 reads no rows; only the column layout is needed.
    const QString sql =
        QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(quoteIdentifier(Regional::UpperCase(ATableName)));
    {
        // A statement is prepared from the layout this connection last read; only running one makes
        // it read the layout again, so a column that another program has just added is seen by the
        // statement prepared next.
        SqlQuery probe(UnConnection_dossier, sql);
        probe.next();
    }
    SqlQuery q(UnConnection_dossier, sql);
    // Both names are trimmed and upper-cased, so " Iban" matches "IBAN".
    const QString wanted = Regional::UpperCase(Regional::Trim(Afieldname));
    for (int i = 0; i < q.columnCount(); ++i)
        if (Regional::UpperCase(Regional::Trim(q.columnName(i))) == wanted) return true;
    return false;
}

void TDataModule1::EnsureBridgeMemTablesOpen()
{
    // Only these five tables are set active here; the export and users tables are left as they
    // are.
    for (auto* active : {&FDMemTable1.active, &FDMemTableaccount.active, &FDMemTableDoublons.active,
                         &FDMemTableHistoriqueRecup.active, &FDMemTableHistoriqueBancaire.active})
        *active = true;
}

void TDataModule1::ChargerUserCourant()
{
    // These "INCONNU" defaults remain when no user is active; otherwise the active user with the
    // lowest user_id is used.
    user_courant_id = 0;
    user_courant_login = QStringLiteral("INCONNU");
    user_courant_nom = QStringLiteral("INCONNU");
    user_courant_niveau = 0;
    user_courant_droits.clear();
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT user_id, user_login, user_nom, niveau_acces, user_droits FROM T_USERS "
                              "WHERE user_actif = 1 ORDER BY user_id LIMIT 1"));
    if (q.next()) {
        user_courant_id = q.integer(0);
        user_courant_login = q.text(1);
        user_courant_nom = q.text(2);
        user_courant_niveau = static_cast<int>(q.integer(3));
        user_courant_droits = q.text(4);
    }
}

void TDataModule1::ChargerSocieteCourante()
{
    societe_courante_id = 0;
    societe_courante_raison.clear();
    utilisateur_token_soc.clear();
    mode_persistance = QStringLiteral("RAZ");
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("SELECT societe_id, raison_sociale, bridge_external_user_id, mode_persistance_default "
                              "FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1"));
    if (q.next()) {
        societe_courante_id = q.integer(0);
        societe_courante_raison = q.text(1);
        utilisateur_token_soc = q.text(2);
        // A NULL default keeps "RAZ"; an empty text replaces it.
        if (!q.isNull(3)) mode_persistance = q.text(3);
    }
}

void TDataModule1::dossier_base_disconnect()
{
    if (UnConnection_dossier.isOpen()) {
        // nom_dossier is cleared only when a connection was actually open.
        nom_dossier.clear();
        UnConnection_dossier.close();
    }
}

bool TDataModule1::dossier_base_connect(const QString& xnomdossier, const QString& xemplacement)
{
    dossier_base_disconnect();
    // If the close left the connection open, nothing new is opened.
    if (UnConnection_dossier.isOpen()) return false;
    raz();
    // An empty location falls back to chemin_dossiers; the name "ABC" then opens chemin_dossiers +
    // "ABC.db".
    const QString folder = xemplacement.isEmpty() ? chemin_dossiers : withSlash(xemplacement);
    UnConnection_dossier.open(folder + xnomdossier + QStringLiteral(".db"));
    dossier_execsql(QStringLiteral("PRAGMA synchronous = FULL"));
    dossier_execsql(QStringLiteral("PRAGMA temp_store = MEMORY"));
    return true;
}
