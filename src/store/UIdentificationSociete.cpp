/*
 * Keeps the issuing company's identification in the row with the lowest societe_id of
 * T_IDENTIFICATION_SOCIETE and checks the fields that other processing depends on. EnsureTable
 * creates the table and adds any column an older database lacks, and each reading and saving path
 * calls it first. The Lire* methods share one path through lireValeur: read one column of that
 * row, normalise and check it, and give an error text when there is no row or the value fails.
 * ChargerEcran fills a form with stored values and defaults. Enregistrer checks the values and
 * then updates that row or inserts one. VerifierSocieteEmettrice falls back to a form callback,
 * installed through DefinirFormulaire, when no valid name is stored.
 */
#include "store/UIdentificationSociete.h"

#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QDir>
#include <QUuid>
#include <exception>

using Regional::SameText;
using Regional::Trim;
using Regional::UpperCase;

namespace {

// Error text for a closed connection; ChargerEcran uses its own wording with a final full stop
// instead.
const char* const kBaseNonConnectee = "Base SQLite non connectee";

// Layout for a new table only. A column added here reaches existing databases only if it is also
// listed in kColonnesAjoutees.
const char* const kCreationTable =
    "CREATE TABLE IF NOT EXISTS T_IDENTIFICATION_SOCIETE ("
    "societe_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "raison_sociale TEXT(200), forme_juridique TEXT(50), siret TEXT(20), siren TEXT(20), "
    "numero_tva TEXT(30), rcs TEXT(50), capital_social REAL, adresse TEXT(255), code_postal TEXT(20), "
    "ville TEXT(100), pays TEXT(50), telephone TEXT(30), email TEXT(100), site_web TEXT(150), "
    "contact_nom TEXT(120), contact_telephone TEXT(30), contact_email TEXT(100), "
    "repertoire_export TEXT(255), code_securite_console TEXT(8), bridge_user TEXT(80), "
    "bridge_external_user_id TEXT(80), bridge_external_user_proof TEXT(500), "
    "mode_recup_default TEXT(30), mode_persistance_default TEXT(30), "
    "date_creation DATE, heure_creation TIME, user_creation TEXT(50), "
    "date_modification DATE, heure_modification TIME, user_modification TEXT(50))";

// Name and SQL type are pasted as they stand into ALTER TABLE, so both are fixed text from the
// list below.
struct Colonne {
    const char* nom;
    const char* type;
};

// Columns that databases made by earlier layouts may lack, added in this order.
const Colonne kColonnesAjoutees[] = {
    {"raison_sociale", "TEXT(200)"},
    {"siret", "TEXT(20)"},
    {"siren", "TEXT(20)"},
    {"adresse", "TEXT(255)"},
    {"code_postal", "TEXT(20)"},
    {"ville", "TEXT(100)"},
    {"telephone", "TEXT(30)"},
    {"email", "TEXT(100)"},
    {"contact_nom", "TEXT(120)"},
    {"contact_email", "TEXT(100)"},
    {"repertoire_export", "TEXT(255)"},
    {"code_securite_console", "TEXT(8)"},
    {"bridge_user", "TEXT(80)"},
    {"bridge_external_user_id", "TEXT(80)"},
    {"bridge_external_user_proof", "TEXT(500)"},
    {"mode_recup_default", "TEXT(30)"},
    {"mode_persistance_default", "TEXT(30)"},
    {"date_creation", "DATE"},
    {"heure_creation", "TIME"},
    {"user_creation", "TEXT(50)"},
    {"date_modification", "DATE"},
    {"heure_modification", "TIME"},
    {"user_modification", "TEXT(50)"},
};

// Prefers the SqlError message when the exception is one; otherwise uses what(), read as UTF-8.
QString texteErreur(const std::exception& e)
{
    if (const auto* sql = dynamic_cast<const SqlError*>(&e)) return sql->message();
    return QString::fromUtf8(e.what());
}

// Reads one text column of the company row; false when there is no row.
bool lireColonneSociete(SqlConnection& connection, const char* colonne, QString& valeur)
{
    // The column name is pasted into the SELECT, so the table and its added columns must exist
    // first, or an older database would fail here.
    TIdentificationSociete::EnsureTable(connection);
    // Lowest societe_id first, the same row that Enregistrer updates, even if several rows exist.
    SqlQuery q(connection, QStringLiteral("SELECT %1 FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1")
                               .arg(QString::fromLatin1(colonne)));
    if (!q.next()) return false;
    valeur = q.text(0);
    return true;
}

// Shared body of the Lire* methods. It clears both outputs and succeeds only when a row exists and
// transformerEtVerifier returns a non-null string. A missing row and a null result both give
// texteInvalide, and an exception gives its message.
template <class Verifier>
bool lireValeur(SqlConnection& connection, const char* colonne, QString& valeur, QString& erreur,
                const char* texteInvalide, Verifier transformerEtVerifier)
{
    valeur.clear();
    erreur.clear();
    if (!connection.isOpen()) {
        erreur = QString::fromLatin1(kBaseNonConnectee);
        return false;
    }
    try {
        QString brut;
        if (lireColonneSociete(connection, colonne, brut)) {
            const QString v = transformerEtVerifier(brut);
            // The verifiers here refuse a value by returning QString(), so the test is on null.
            if (!v.isNull()) {
                valeur = v;
                return true;
            }
        }
        erreur = QString::fromUtf8(texteInvalide);
        return false;
    } catch (const std::exception& e) {
        erreur = texteErreur(e);
        return false;
    }
}

// The installed form callback. It stays empty until DefinirFormulaire runs, and
// ConfigurerSocieteEmettrice then has nothing to show and fails.
TAfficherFormulaireSociete& formulaireInstalle()
{
    static TAfficherFormulaireSociete f;
    return f;
}

} // namespace

void TIdentificationSociete::EnsureTable(SqlConnection& connection)
{
    // Does nothing on a closed connection; the readers then fail on their own checks or queries.
    if (!connection.isOpen()) return;
    const QString table = QStringLiteral("T_IDENTIFICATION_SOCIETE");
    // Each test and its creation in one write transaction: another program starting at the same
    // moment may be doing the same.
    SqlSchemaStep(
        connection,
        [&] {
            SqlQuery q(connection,
                       QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND upper(name) = :t"));
            q.bind("t", table);
            return q.next();
        },
        [&] { connection.exec(QString::fromLatin1(kCreationTable)); });
    // The table step runs before this loop, because ALTER TABLE needs the table. A column that is
    // already present is left alone, so running this again adds nothing.
    for (const Colonne& c : kColonnesAjoutees) {
        const QString nom = QString::fromLatin1(c.nom);
        SqlSchemaStep(
            connection, [&] { return ColumnExists(connection, table, nom); },
            [&] {
                connection.exec(QStringLiteral("ALTER TABLE T_IDENTIFICATION_SOCIETE ADD COLUMN %1 %2")
                                    .arg(nom, QString::fromLatin1(c.type)));
            });
    }
}

bool TIdentificationSociete::ColumnExists(SqlConnection& connection, const QString& table, const QString& column)
{
    if (!connection.isOpen()) return false;
    // The table name goes in as a bound value, so no name can change the statement.
    SqlQuery q(connection, QStringLiteral("SELECT name FROM pragma_table_info(:t)"));
    q.bind("t", table);
    while (q.next()) {
        // SameText compares without regard to case, like SQLite column names.
        if (SameText(q.text(0), column)) return true;
    }
    return false;
}

bool TIdentificationSociete::LireRaisonSociale(SqlConnection& connection, QString& raisonSociale, QString& erreur)
{
    return lireValeur(connection, "raison_sociale", raisonSociale, erreur,
                      "Raison sociale de la societe emettrice non renseignee", [](const QString& brut) {
                          const QString v = Trim(brut);
                          return RaisonSocialeValide(v) ? v : QString();
                      });
}

bool TIdentificationSociete::LireEmailRapport(SqlConnection& connection, QString& email, QString& erreur)
{
    return lireValeur(connection, "email", email, erreur, "Email des rapports de synchronisation absent ou invalide",
                      [](const QString& brut) {
                          const QString v = Trim(brut);
                          return EmailValide(v) ? v : QString();
                      });
}

bool TIdentificationSociete::LireCodeSecuriteConsole(SqlConnection& connection, QString& code, QString& erreur)
{
    return lireValeur(connection, "code_securite_console", code, erreur, "Code de securite console absent ou invalide",
                      [](const QString& brut) {
                          const QString v = NormaliserCodeSecuriteConsole(brut);
                          return CodeSecuriteConsoleValide(v) ? v : QString();
                      });
}

bool TIdentificationSociete::RaisonSocialeValide(const QString& raisonSociale)
{
    const QString v = Trim(raisonSociale);
    // Refuses the placeholder of a new installation. Example: "  a renseigner. " trims to "a
    // renseigner.", matches "A renseigner." without regard to case and is refused.
    return !v.isEmpty() && !SameText(v, QStringLiteral("A renseigner")) &&
           !SameText(v, QStringLiteral("A renseigner."));
}

// Checks only the shape: no character at or below space, exactly one @ that is not first, and the
// last dot at least two places after the @ and not last.
bool TIdentificationSociete::EmailValide(const QString& email)
{
    const QString v = Trim(email);
    if (v.isEmpty()) return false;
    for (const QChar ch : v) {
        if (ch.unicode() <= 0x20) return false;
    }
    const qsizetype arobase = v.indexOf(u'@');
    if (arobase < 1) return false;
    if (v.indexOf(u'@', arobase + 1) >= 0) return false;
    const qsizetype point = v.lastIndexOf(u'.');
    if (point < arobase + 2) return false;
    return point < v.size() - 1;
}

QString TIdentificationSociete::NormaliserCodeSecuriteConsole(const QString& code)
{
    // Trim, then upper case, so a code typed in lower case or with spaces around it compares equal
    // to the stored form.
    return UpperCase(Trim(code));
}

bool TIdentificationSociete::CodeSecuriteConsoleValide(const QString& code)
{
    const QString v = NormaliserCodeSecuriteConsole(code);
    // Measured after normalising: exactly 8 characters, each an ASCII digit or capital letter. Any
    // other letter that UpperCase produces fails the range test.
    if (v.size() != 8) return false;
    for (const QChar ch : v) {
        const char16_t u = ch.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z'))) return false;
    }
    return true;
}

// Takes the first 8 ASCII letters or digits from the upper-cased text of a random UUID, skipping
// braces and hyphens. That text is hexadecimal, so the code uses only 0-9 and A-F. Returns empty
// for a null UUID.
QString TIdentificationSociete::GenererCodeSecuriteConsole()
{
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull()) return {};
    const QString texte = UpperCase(uuid.toString());
    QString code;
    for (const QChar ch : texte) {
        const char16_t u = ch.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z')) {
            code += ch;
            if (code.size() == 8) return code;
        }
    }
    return {};
}

bool TIdentificationSociete::ChargerEcran(SqlConnection& connection, const QString& programFolder,
                                          TSocieteSaisie& valeurs, QString& erreur)
{
    // Reset first so that every failure leaves an empty form. Having no row is not a failure: it
    // falls through to the defaults below.
    valeurs = TSocieteSaisie{};
    erreur.clear();
    if (!connection.isOpen()) {
        erreur = QStringLiteral("Base SQLite non connectee.");
        return false;
    }
    try {
        EnsureTable(connection);
        SqlQuery q(connection,
                   QStringLiteral("SELECT raison_sociale, siret, adresse, code_postal, ville, telephone, email, "
                                  "contact_nom, contact_email, repertoire_export, code_securite_console, "
                                  "bridge_external_user_id FROM T_IDENTIFICATION_SOCIETE "
                                  "ORDER BY societe_id LIMIT 1"));
        if (q.next()) {
            valeurs.RaisonSociale = q.text(0);
            valeurs.Siret = q.text(1);
            valeurs.Adresse = q.text(2);
            valeurs.CodePostal = q.text(3);
            valeurs.Ville = q.text(4);
            valeurs.Telephone = q.text(5);
            valeurs.Email = q.text(6);
            valeurs.ContactNom = q.text(7);
            valeurs.ContactEmail = q.text(8);
            valeurs.RepertoireExport = q.text(9);
            // Normalised on reading so that the validity test below judges the stored code in the
            // same form that Enregistrer writes.
            valeurs.CodeSecuriteConsole = NormaliserCodeSecuriteConsole(q.text(10));
            valeurs.BridgeExternalUserId = q.text(11);
            // The placeholder of a new installation is never shown as a name.
            if (!RaisonSocialeValide(valeurs.RaisonSociale)) valeurs.RaisonSociale.clear();
        }
    } catch (const std::exception& e) {
        // Drops the values read before the exception, so the caller never gets a partly filled
        // form.
        valeurs = TSocieteSaisie{};
        erreur = texteErreur(e);
        return false;
    }
    // Applied after the read, so it covers both a missing row and an empty stored folder. Example:
    // programFolder "C:/App" gives "C:\App\datas\releves" on Windows.
    if (Trim(valeurs.RepertoireExport).isEmpty()) {
        QString base = programFolder;
        if (!base.endsWith(u'/')) base += u'/';
        valeurs.RepertoireExport = QDir::toNativeSeparators(base + QStringLiteral("datas/releves"));
    }
    // Only proposed: it is stored when the user saves.
    if (!CodeSecuriteConsoleValide(valeurs.CodeSecuriteConsole))
        valeurs.CodeSecuriteConsole = GenererCodeSecuriteConsole();
    return true;
}

bool TIdentificationSociete::Enregistrer(SqlConnection& connection, const TSocieteSaisie& valeurs, QString& erreur)
{
    // Every value is trimmed and checked before the database is touched, so an invalid entry
    // writes nothing. The order of the checks decides which single error is reported.
    erreur.clear();
    if (!connection.isOpen()) {
        erreur = QString::fromLatin1(kBaseNonConnectee);
        return false;
    }
    const QString raison = Trim(valeurs.RaisonSociale);
    const QString siret = Trim(valeurs.Siret);
    const QString adresse = Trim(valeurs.Adresse);
    const QString cp = Trim(valeurs.CodePostal);
    const QString ville = Trim(valeurs.Ville);
    const QString tel = Trim(valeurs.Telephone);
    const QString email = Trim(valeurs.Email);
    const QString contactNom = Trim(valeurs.ContactNom);
    const QString contactEmail = Trim(valeurs.ContactEmail);
    const QString repertoire = Trim(valeurs.RepertoireExport);
    const QString code = NormaliserCodeSecuriteConsole(valeurs.CodeSecuriteConsole);
    const QString bridgeId = Trim(valeurs.BridgeExternalUserId);

    if (!RaisonSocialeValide(raison)) {
        erreur = QStringLiteral("La raison sociale de la societe emettrice est obligatoire.");
        return false;
    }
    if (!EmailValide(email)) {
        erreur = QStringLiteral("L'email des rapports de synchronisation est obligatoire et doit etre valide.");
        return false;
    }
    if (!CodeSecuriteConsoleValide(code)) {
        erreur = QStringLiteral("Le code de securite console doit contenir exactement 8 lettres ou chiffres.");
        return false;
    }
    // The length is taken after trimming, so spaces around the identifier do not count.
    if (bridgeId.size() > LongueurMaxBridgeExternalUserId) {
        erreur = QStringLiteral("L'identifiant utilisateur Bridge ne doit pas depasser %1 caracteres.")
                     .arg(LongueurMaxBridgeExternalUserId);
        return false;
    }

    try {
        EnsureTable(connection);
        qint64 lignes = 0;
        {
            SqlQuery q(connection, QStringLiteral("SELECT COUNT(*) AS n FROM T_IDENTIFICATION_SOCIETE"));
            if (q.next()) lignes = q.integer(0);
        }
        const QDateTime maintenant = appClock().now();
        const QString date = Regional::DateIso(maintenant.date());
        const QString heure = Regional::TimeText(maintenant.time());
        // Any existing row means update: only the lowest societe_id is changed, and the two mode
        // columns keep their values. With no row, one is inserted with COMPTABLE_PERIODE and RAZ
        // as those modes.
        const bool miseAJour = lignes > 0;
        const QString sql =
            miseAJour
                ? QStringLiteral(
                      "UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = :raison, siret = :siret, "
                      "adresse = :adresse, code_postal = :cp, ville = :ville, telephone = :tel, email = :email, "
                      "contact_nom = :contact_nom, contact_email = :contact_email, "
                      "repertoire_export = :repertoire_export, code_securite_console = :code_console, "
                      "bridge_external_user_id = :bridge_id, date_modification = :dm, heure_modification = :hm, "
                      "user_modification = 'SYSTEM' "
                      "WHERE societe_id = (SELECT MIN(societe_id) FROM T_IDENTIFICATION_SOCIETE)")
                : QStringLiteral(
                      "INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale, siret, adresse, code_postal, ville, "
                      "telephone, email, contact_nom, contact_email, repertoire_export, code_securite_console, "
                      "bridge_external_user_id, mode_recup_default, mode_persistance_default, date_creation, "
                      "heure_creation, user_creation, date_modification, heure_modification, user_modification) "
                      "VALUES (:raison, :siret, :adresse, :cp, :ville, :tel, :email, :contact_nom, :contact_email, "
                      ":repertoire_export, :code_console, :bridge_id, 'COMPTABLE_PERIODE', 'RAZ', :dc, :hc, "
                      "'SYSTEM', :dm, :hm, 'SYSTEM')");
        SqlQuery q(connection, sql);
        q.bind("raison", raison)
            .bind("siret", siret)
            .bind("adresse", adresse)
            .bind("cp", cp)
            .bind("ville", ville)
            .bind("tel", tel)
            .bind("email", email)
            .bind("contact_nom", contactNom)
            .bind("contact_email", contactEmail)
            .bind("repertoire_export", repertoire)
            .bind("code_console", code)
            .bind("bridge_id", bridgeId)
            .bind("dm", date)
            .bind("hm", heure);
        // dc and hc appear only in the INSERT text, so they are bound only there, and an update
        // never changes the creation date and time.
        if (!miseAJour) q.bind("dc", date).bind("hc", heure);
        q.exec();

        // The journal entry and the token update run only after the write succeeded; an exception
        // from exec skips both.
        if (DataModule1) {
            // The console code itself never goes to the journal.
            DataModule1->LogOperation(
                QStringLiteral("SOCIETE"),
                QStringLiteral("Identification societe ") +
                    (miseAJour ? QStringLiteral("modifiee") : QStringLiteral("creee")) + QStringLiteral(" : ") +
                    raison + QStringLiteral(" | SIRET ") + siret + QStringLiteral(" | email ") + email +
                    QStringLiteral(" | repertoire export ") + repertoire +
                    QStringLiteral(" | code console configure") + QStringLiteral(" | par ") +
                    DataModule1->user_courant_login,
                QStringLiteral("OK"), QStringLiteral("Societe"));
            // The data module keeps the identifier of its own database's company.
            if (&DataModule1->UnConnection_dossier == &connection) DataModule1->utilisateur_token_soc = bridgeId;
        }
        // A missing DataModule1 does not fail the save; only the journal entry and the token
        // update are skipped.
        return true;
    } catch (const std::exception& e) {
        erreur = texteErreur(e);
        return false;
    }
}

// Shows the form through afficher, which returns true when the values were saved. The name is then
// read back from the database rather than taken from the form, so a saved but invalid name still
// fails.
bool TIdentificationSociete::ConfigurerSocieteEmettrice(SqlConnection& connection,
                                                        const TAfficherFormulaireSociete& afficher,
                                                        QString& raisonSociale, QString& erreur)
{
    raisonSociale.clear();
    erreur.clear();
    if (!connection.isOpen()) {
        erreur = QString::fromLatin1(kBaseNonConnectee);
        return false;
    }
    bool enregistre = false;
    // An empty callback counts as not saved and falls to the error below.
    if (afficher) {
        try {
            enregistre = afficher(connection);
        } catch (const std::exception& e) {
            erreur = texteErreur(e);
            return false;
        }
    }
    if (!enregistre) {
        erreur = QStringLiteral("Assurez vous que la societe emettrice ait sa raison sociale et son couriel (email)");
        return false;
    }
    return LireRaisonSociale(connection, raisonSociale, erreur);
}

bool TIdentificationSociete::VerifierSocieteEmettrice(SqlConnection& connection,
                                                      const TAfficherFormulaireSociete& afficher,
                                                      QString& raisonSociale, QString& erreur)
{
    // Cheap path first: the form is shown only when no valid name is stored. LireRaisonSociale
    // leaves erreur empty on success.
    if (LireRaisonSociale(connection, raisonSociale, erreur)) return true;
    return ConfigurerSocieteEmettrice(connection, afficher, raisonSociale, erreur);
}

bool TIdentificationSociete::ConfigurerSocieteEmettrice(SqlConnection& connection, QString& raisonSociale,
                                                        QString& erreur)
{
    // Same as the overload above, with the callback installed through DefinirFormulaire.
    return ConfigurerSocieteEmettrice(connection, formulaireInstalle(), raisonSociale, erreur);
}

bool TIdentificationSociete::VerifierSocieteEmettrice(SqlConnection& connection, QString& raisonSociale,
                                                      QString& erreur)
{
    // Same as the overload above, with the installed callback.
    return VerifierSocieteEmettrice(connection, formulaireInstalle(), raisonSociale, erreur);
}

void TIdentificationSociete::DefinirFormulaire(TAfficherFormulaireSociete afficher)
{
    // Replaces any earlier callback; an empty one leaves both configuring paths unable to save.
    formulaireInstalle() = std::move(afficher);
}

const TAfficherFormulaireSociete& TIdentificationSociete::Formulaire() { return formulaireInstalle(); }
