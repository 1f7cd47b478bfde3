/*
 * Tests TIdentificationSociete, which checks, reads, migrates and saves the issuing company held
 * in T_IDENTIFICATION_SOCIETE. The static checks for email, company name and console code are pure
 * functions. The readers trim and normalise stored values and set an error text when a value is
 * missing or invalid. EnsureTable brings an older table up to the current columns, ChargerEcran
 * fills a TSocieteSaisie for the form, and Enregistrer validates that entry, writes the row and
 * adds a journal line. VerifierSocieteEmettrice and ConfigurerSocieteEmettrice combine these by
 * opening a form callback while the company is incomplete. Most tests run on a TempInstallation
 * whose seeded row starts incomplete, and ScopedFixedClock pins the stored timestamps.
 */
#include "store/UIdentificationSociete.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using TIS = TIdentificationSociete;

namespace {

// Builds an entry that passes every check but has spaces around several fields, so a save shows
// which fields Enregistrer trims. The console code is lowercase to show that it is stored in
// uppercase.
TSocieteSaisie saisieValide()
{
    TSocieteSaisie s;
    s.RaisonSociale = QStringLiteral("  Boulangerie Martin  ");
    s.Siret = QStringLiteral(" 12345678900011 ");
    s.Adresse = QStringLiteral("3 rue des Lilas");
    s.CodePostal = QStringLiteral("69003");
    s.Ville = QStringLiteral("Lyon");
    s.Telephone = QStringLiteral("0400000000");
    s.Email = QStringLiteral(" compta@martin.fr ");
    s.ContactNom = QStringLiteral("Paul Martin");
    s.ContactEmail = QStringLiteral("paul@martin.fr");
    s.RepertoireExport = QStringLiteral("/srv/exports ");
    s.CodeSecuriteConsole = QStringLiteral(" ab12cd34 ");
    s.BridgeExternalUserId = QStringLiteral(" societe-42 ");
    return s;
}

// Removes every company row so that tests can cover the case where no row exists at all.
void viderTable(TempInstallation& inst) { inst.db().exec(QStringLiteral("DELETE FROM T_IDENTIFICATION_SOCIETE")); }

} // namespace

TEST(SocieteChecks, EmailCases)
{
    // Each case gives an address and whether EmailValide accepts it. Surrounding spaces are
    // allowed. An address is refused if it has a blank or tab inside, a second '@', nothing before
    // the '@', or no dot with text on both sides after the '@'.
    struct Case {
        const char* email;
        bool ok;
    } cases[] = {
        {"a@b.fr", true},
        {"  compta@societe.example.com  ", true},
        {"jean.dupont@b.co", true},
        {"", false},
        {"   ", false},
        {"@societe.fr", false},      // starts with "@"
        {"compta@societe", false},   // no dot after the "@"
        {"compta@societe.", false},  // ends with the dot
        {"a@b@c.fr", false},         // second "@"
        {"com pta@societe.fr", false},
        {"compta@.fr", false},       // dot right after the "@"
        {"jean.dupont@fr", false},   // only dot is before the "@"
        {"compta@soc\tiete.fr", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TIS::EmailValide(QString::fromUtf8(c.email)), c.ok) << c.email;
}

TEST(SocieteChecks, CompanyNamePlaceholder)
{
    EXPECT_TRUE(TIS::RaisonSocialeValide(QStringLiteral("SARL Dupont")));
    EXPECT_TRUE(TIS::RaisonSocialeValide(QStringLiteral("A renseigner bientot")));
    // The placeholder "A renseigner" counts as no name whatever its case, surrounding spaces or
    // trailing dot. A longer name that merely starts with it is accepted above.
    for (const char* n : {"", "   ", "A renseigner", "a renseigner.", "  A RENSEIGNER  "})
        EXPECT_FALSE(TIS::RaisonSocialeValide(QString::fromUtf8(n))) << n;
}

TEST(SocieteChecks, ConsoleCodeCases)
{
    // Normalising trims and uppercases the code. Validity requires exactly eight letters or digits
    // after trimming, so a dash, an accented letter, seven characters or nine characters all fail.
    EXPECT_EQ(TIS::NormaliserCodeSecuriteConsole(QStringLiteral("  ab12cd34 ")), QStringLiteral("AB12CD34"));
    struct Case {
        const char* code;
        bool ok;
    } cases[] = {
        {"AB12CD34", true}, {"ab12cd34", true},  {" 00000000 ", true}, {"AB12CD3", false},
        {"AB12CD345", false}, {"AB-2CD34", false}, {"AB12CD3É", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TIS::CodeSecuriteConsoleValide(QString::fromUtf8(c.code)), c.ok) << c.code;
}

TEST(SocieteChecks, GeneratedCodesAreValidHexAndFresh)
{
    const QString a = TIS::GenererCodeSecuriteConsole();
    const QString b = TIS::GenererCodeSecuriteConsole();
    EXPECT_TRUE(TIS::CodeSecuriteConsoleValide(a)) << a.toStdString();
    // Every generated character must be a digit or an uppercase A to F, which is a narrower set
    // than the validator accepts.
    for (const QChar ch : a) EXPECT_TRUE(QStringLiteral("0123456789ABCDEF").contains(ch)) << a.toStdString();
    // Two codes drawn one after the other must differ, so a fixed or reused value would fail here.
    EXPECT_NE(a, b);
}

TEST(SocieteReaders, SeededCompanyIsIncomplete)
{
    TempInstallation inst;
    QString v, err;
    // The seeded row has no usable name, email or code. Each reader therefore returns false,
    // leaves the value empty and sets its own error text.
    EXPECT_FALSE(TIS::LireRaisonSociale(inst.db(), v, err));
    EXPECT_EQ(err, QStringLiteral("Raison sociale de la societe emettrice non renseignee"));
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(TIS::LireEmailRapport(inst.db(), v, err));
    EXPECT_EQ(err, QStringLiteral("Email des rapports de synchronisation absent ou invalide"));
    EXPECT_FALSE(TIS::LireCodeSecuriteConsole(inst.db(), v, err));
    EXPECT_EQ(err, QStringLiteral("Code de securite console absent ou invalide"));

    // Same answers with no row at all.
    viderTable(inst);
    EXPECT_FALSE(TIS::LireRaisonSociale(inst.db(), v, err));
    EXPECT_EQ(err, QStringLiteral("Raison sociale de la societe emettrice non renseignee"));
}

TEST(SocieteReaders, StoredValuesAreTrimmedAndNormalised)
{
    TempInstallation inst;
    // The stored values carry surrounding spaces and the code is lowercase, to show that the
    // readers trim and that the code reader also uppercases.
    inst.db().exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = '  SAS Test ', "
                                  "email = ' r@t.fr ', code_securite_console = ' ab12cd34'"));
    QString v, err;
    ASSERT_TRUE(TIS::LireRaisonSociale(inst.db(), v, err));
    EXPECT_EQ(v, QStringLiteral("SAS Test"));
    ASSERT_TRUE(TIS::LireEmailRapport(inst.db(), v, err));
    EXPECT_EQ(v, QStringLiteral("r@t.fr"));
    ASSERT_TRUE(TIS::LireCodeSecuriteConsole(inst.db(), v, err));
    EXPECT_EQ(v, QStringLiteral("AB12CD34"));

    // Stored values that fail validation, here the placeholder name and a dash in the code, are
    // treated like missing ones: the reader returns false and gives an empty value.
    inst.db().exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'a renseigner.', "
                                  "code_securite_console = 'AB-2CD34'"));
    EXPECT_FALSE(TIS::LireRaisonSociale(inst.db(), v, err));
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(TIS::LireCodeSecuriteConsole(inst.db(), v, err));
    EXPECT_TRUE(v.isEmpty());
}

TEST(SocieteReaders, ClosedConnectionAndDatabaseErrors)
{
    // A default-constructed SqlConnection is not open. Every reader reports the same not-connected
    // text, and ChargerEcran's version ends with a period. The value is cleared from its previous
    // "x" even on this failure.
    SqlConnection closed;
    QString v = QStringLiteral("x"), err;
    EXPECT_FALSE(TIS::LireRaisonSociale(closed, v, err));
    EXPECT_EQ(err, QStringLiteral("Base SQLite non connectee"));
    EXPECT_FALSE(TIS::LireEmailRapport(closed, v, err));
    EXPECT_EQ(err, QStringLiteral("Base SQLite non connectee"));
    EXPECT_FALSE(TIS::LireCodeSecuriteConsole(closed, v, err));
    EXPECT_EQ(err, QStringLiteral("Base SQLite non connectee"));
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(TIS::ColumnExists(closed, QStringLiteral("T_USERS"), QStringLiteral("user_id")));
    EXPECT_NO_THROW(TIS::EnsureTable(closed));
    TSocieteSaisie s;
    EXPECT_FALSE(TIS::ChargerEcran(closed, QStringLiteral("/opt/clarvel/"), s, err));
    EXPECT_EQ(err, QStringLiteral("Base SQLite non connectee."));
    EXPECT_FALSE(TIS::Enregistrer(closed, saisieValide(), err));
    EXPECT_EQ(err, QStringLiteral("Base SQLite non connectee"));

    // A name that is a view cannot be migrated: the reader hands back the engine's error, it does not throw.
    QTemporaryDir dir;
    SqlConnection db;
    db.open(dir.filePath(QStringLiteral("x.db")));
    db.exec(QStringLiteral("CREATE VIEW T_IDENTIFICATION_SOCIETE AS SELECT 1 AS societe_id"));
    EXPECT_FALSE(TIS::LireCodeSecuriteConsole(db, v, err));
    EXPECT_FALSE(err.isEmpty());
    // Comparing against the invalid-code text shows that the error comes from the database and not
    // from the value check.
    EXPECT_NE(err, QStringLiteral("Code de securite console absent ou invalide"));
    EXPECT_TRUE(v.isEmpty());
}

TEST(SocieteTable, EnsureTableMigratesAnOldLayout)
{
    QTemporaryDir dir;
    SqlConnection db;
    db.open(dir.filePath(QStringLiteral("old.db")));
    // This older layout has an uppercase EMAIL column, lacks the newer columns and already holds
    // one row.
    db.exec(QStringLiteral("CREATE TABLE T_IDENTIFICATION_SOCIETE (societe_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "raison_sociale TEXT(200), EMAIL TEXT(100))"));
    db.exec(QStringLiteral("INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale) VALUES ('Ancienne')"));
    TIS::EnsureTable(db);
    // The table name is given in lowercase here, so the column lookup does not depend on the table
    // name's case. Email is also found below, although it was created as EMAIL.
    for (const char* c : {"code_securite_console", "bridge_external_user_id", "repertoire_export", "user_modification"})
        EXPECT_TRUE(TIS::ColumnExists(db, QStringLiteral("t_identification_societe"), QString::fromLatin1(c))) << c;
    EXPECT_TRUE(TIS::ColumnExists(db, QStringLiteral("T_IDENTIFICATION_SOCIETE"), QStringLiteral("email")));
    // chemin_compta is not among the columns that EnsureTable adds.
    EXPECT_FALSE(TIS::ColumnExists(db, QStringLiteral("T_IDENTIFICATION_SOCIETE"), QStringLiteral("chemin_compta")));
    // A table name is a value here, never part of the statement.
    EXPECT_FALSE(TIS::ColumnExists(db, QStringLiteral("T_IDENTIFICATION_SOCIETE); DROP TABLE x; --"),
                                   QStringLiteral("email")));
    // Running it again changes nothing and keeps the row.
    EXPECT_NO_THROW(TIS::EnsureTable(db));
    QString v, err;
    ASSERT_TRUE(TIS::LireRaisonSociale(db, v, err));
    EXPECT_EQ(v, QStringLiteral("Ancienne"));
}

TEST(SocieteForm, LoadingASeededCompanyProposesFolderAndCode)
{
    TempInstallation inst;
    // The stored row has the placeholder name, a valid email and an invalid three-character code.
    // The form must show an empty name, keep the email, propose a new valid code and derive the
    // export folder from the installation folder.
    inst.db().exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'A renseigner', "
                                  "email = 'x@y.fr', code_securite_console = 'abc'"));
    TSocieteSaisie s;
    QString err;
    ASSERT_TRUE(TIS::ChargerEcran(inst.db(), QStringLiteral("/opt/clarvel"), s, err));
    EXPECT_TRUE(s.RaisonSociale.isEmpty());
    EXPECT_EQ(s.Email, QStringLiteral("x@y.fr"));
    // With no stored folder, the proposed export folder is the installation folder joined with
    // datas/releves.
    EXPECT_EQ(s.RepertoireExport, QStringLiteral("/opt/clarvel/datas/releves"));
    EXPECT_TRUE(TIS::CodeSecuriteConsoleValide(s.CodeSecuriteConsole));
    // Proposed only: nothing is stored until the user saves.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT code_securite_console FROM T_IDENTIFICATION_SOCIETE")),
              QStringLiteral("abc"));

    // Once a valid code and a folder are stored, the form shows them as stored, with the code in
    // uppercase.
    inst.db().exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET code_securite_console = 'ab12cd34', "
                                  "repertoire_export = '/data/out'"));
    ASSERT_TRUE(TIS::ChargerEcran(inst.db(), QStringLiteral("/opt/clarvel/"), s, err));
    EXPECT_EQ(s.CodeSecuriteConsole, QStringLiteral("AB12CD34"));
    EXPECT_EQ(s.RepertoireExport, QStringLiteral("/data/out"));
}

TEST(SocieteSave, RefusalsInOrderWriteNothing)
{
    TempInstallation inst;
    // Each case breaks one rule or two. When two are broken, the expected text belongs to the
    // first check, which fixes the order: name, then email, then console code, then the length of
    // the external user id.
    struct Case {
        void (*change)(TSocieteSaisie&);
        const char* erreur;
    } cases[] = {
        {[](TSocieteSaisie& s) {
             s.RaisonSociale = QStringLiteral(" a renseigner. ");
             s.Email.clear();
         },
         "La raison sociale de la societe emettrice est obligatoire."},
        {[](TSocieteSaisie& s) {
             s.Email = QStringLiteral("compta@societe");
             s.CodeSecuriteConsole.clear();
         },
         "L'email des rapports de synchronisation est obligatoire et doit etre valide."},
        {[](TSocieteSaisie& s) { s.CodeSecuriteConsole = QStringLiteral("AB12CD3"); },
         "Le code de securite console doit contenir exactement 8 lettres ou chiffres."},
        {[](TSocieteSaisie& s) { s.CodeSecuriteConsole = QStringLiteral("AB12CD345"); },
         "Le code de securite console doit contenir exactement 8 lettres ou chiffres."},
        {[](TSocieteSaisie& s) { s.CodeSecuriteConsole = QStringLiteral("AB-2CD34"); },
         "Le code de securite console doit contenir exactement 8 lettres ou chiffres."},
        {[](TSocieteSaisie& s) { s.BridgeExternalUserId = QString(81, u'u'); },
         "L'identifiant utilisateur Bridge ne doit pas depasser 80 caracteres."},
    };
    for (const auto& c : cases) {
        TSocieteSaisie s = saisieValide();
        c.change(s);
        QString err;
        EXPECT_FALSE(TIS::Enregistrer(inst.db(), s, err));
        EXPECT_EQ(err, QString::fromUtf8(c.erreur));
    }
    // No refusal may leave a journal line or touch the row, whose seeded name is still NULL.
    EXPECT_TRUE(inst.journal(QStringLiteral("SOCIETE")).isEmpty());
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COALESCE(raison_sociale, '<null>') FROM T_IDENTIFICATION_SOCIETE")),
              QStringLiteral("<null>"));
}

TEST(SocieteSave, SavingTwiceUpdatesTheSameRow)
{
    // The clock is fixed so that the modification date and time can be compared exactly, in
    // yyyy-MM-dd and HH:mm:ss form.
    ScopedFixedClock clk(QDateTime(QDate(2026, 1, 31), QTime(8, 5, 9)));
    TempInstallation inst;
    // The current login is set on the data module. Below, user_modification is expected to hold
    // SYSTEM, while the journal line is expected to end with this login.
    inst.dm().user_courant_login = QStringLiteral("MARIE");
    QString err;
    ASSERT_TRUE(TIS::Enregistrer(inst.db(), saisieValide(), err)) << err.toStdString();

    SqlQuery q(inst.db(), QStringLiteral("SELECT COUNT(*), raison_sociale, siret, email, repertoire_export, "
                                         "code_securite_console, bridge_external_user_id, date_modification, "
                                         "heure_modification, user_modification FROM T_IDENTIFICATION_SOCIETE"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.integer(0), 1);
    EXPECT_EQ(q.text(1), QStringLiteral("Boulangerie Martin"));
    EXPECT_EQ(q.text(2), QStringLiteral("12345678900011"));
    EXPECT_EQ(q.text(3), QStringLiteral("compta@martin.fr"));
    EXPECT_EQ(q.text(4), QStringLiteral("/srv/exports"));
    EXPECT_EQ(q.text(5), QStringLiteral("AB12CD34"));
    EXPECT_EQ(q.text(6), QStringLiteral("societe-42"));
    EXPECT_EQ(q.text(7), QStringLiteral("2026-01-31"));
    EXPECT_EQ(q.text(8), QStringLiteral("08:05:09"));
    EXPECT_EQ(q.text(9), QStringLiteral("SYSTEM"));
    // Saving also copies the trimmed external user id into the data module's
    // utilisateur_token_soc, and the second save replaces it.
    EXPECT_EQ(inst.dm().utilisateur_token_soc, QStringLiteral("societe-42"));

    TSocieteSaisie s = saisieValide();
    s.RaisonSociale = QStringLiteral("Boulangerie Martin et fils");
    // This id is exactly 80 characters, the longest length accepted.
    s.BridgeExternalUserId = QString(80, u'b');
    ASSERT_TRUE(TIS::Enregistrer(inst.db(), s, err)) << err.toStdString();
    // The second save updates the existing row instead of inserting another one.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE")), QStringLiteral("1"));
    EXPECT_EQ(inst.dm().utilisateur_token_soc, QString(80, u'b'));

    const QStringList j = inst.journal(QStringLiteral("SOCIETE"));
    ASSERT_EQ(j.size(), 2);
    // The journal line lists the name, SIRET, email and export folder, and says only that a
    // console code is configured. It ends with the login, a status and a category. The check after
    // the next line makes sure the code itself never reaches the journal text.
    EXPECT_EQ(j[0], QStringLiteral("SOCIETE|Identification societe modifiee : Boulangerie Martin | SIRET "
                                   "12345678900011 | email compta@martin.fr | repertoire export /srv/exports | code "
                                   "console configure | par MARIE|OK|Societe"));
    EXPECT_TRUE(j[1].startsWith(QStringLiteral("SOCIETE|Identification societe modifiee : Boulangerie Martin et fils")));
    EXPECT_FALSE(inst.journalText().contains(QStringLiteral("AB12CD34"), Qt::CaseInsensitive));

    // What the form shows next time is what was saved.
    TSocieteSaisie lu;
    ASSERT_TRUE(TIS::ChargerEcran(inst.db(), inst.folder(), lu, err));
    EXPECT_EQ(lu.RaisonSociale, QStringLiteral("Boulangerie Martin et fils"));
    EXPECT_EQ(lu.ContactEmail, QStringLiteral("paul@martin.fr"));
    EXPECT_EQ(lu.CodeSecuriteConsole, QStringLiteral("AB12CD34"));
    EXPECT_EQ(lu.BridgeExternalUserId, QString(80, u'b'));
}

TEST(SocieteSave, EmptyTableGetsOneCreatedRow)
{
    // Starting from an empty table, the first save inserts a row with the default retrieval and
    // persistence modes and creation stamps, and is journalled as a creation. The second save
    // finds that row and is journalled as a modification.
    ScopedFixedClock clk(QDateTime(QDate(2026, 2, 1), QTime(23, 0, 1)));
    TempInstallation inst;
    viderTable(inst);
    QString err;
    ASSERT_TRUE(TIS::Enregistrer(inst.db(), saisieValide(), err)) << err.toStdString();
    SqlQuery q(inst.db(), QStringLiteral("SELECT COUNT(*), mode_recup_default, mode_persistance_default, date_creation, "
                                         "heure_creation, user_creation, user_modification "
                                         "FROM T_IDENTIFICATION_SOCIETE"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.integer(0), 1);
    EXPECT_EQ(q.text(1), QStringLiteral("COMPTABLE_PERIODE"));
    EXPECT_EQ(q.text(2), QStringLiteral("RAZ"));
    EXPECT_EQ(q.text(3), QStringLiteral("2026-02-01"));
    EXPECT_EQ(q.text(4), QStringLiteral("23:00:01"));
    EXPECT_EQ(q.text(5), QStringLiteral("SYSTEM"));
    EXPECT_EQ(q.text(6), QStringLiteral("SYSTEM"));

    ASSERT_TRUE(TIS::Enregistrer(inst.db(), saisieValide(), err));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE")), QStringLiteral("1"));
    const QStringList j = inst.journal(QStringLiteral("SOCIETE"));
    ASSERT_EQ(j.size(), 2);
    EXPECT_TRUE(j[0].startsWith(QStringLiteral("SOCIETE|Identification societe creee : Boulangerie Martin |")));
    EXPECT_TRUE(j[1].startsWith(QStringLiteral("SOCIETE|Identification societe modifiee : ")));
}

TEST(SocieteSave, OnlyTheLowestRowIsTheCompany)
{
    TempInstallation inst;
    // A second row is added after the seeded one. The save must update the seeded row, which has
    // the lowest societe_id, and leave the newer row untouched, while the reader returns the saved
    // name.
    inst.db().exec(QStringLiteral("INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale) VALUES ('Autre')"));
    QString err;
    ASSERT_TRUE(TIS::Enregistrer(inst.db(), saisieValide(), err));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT raison_sociale FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id "
                                         "DESC LIMIT 1")),
              QStringLiteral("Autre"));
    QString v;
    ASSERT_TRUE(TIS::LireRaisonSociale(inst.db(), v, err));
    EXPECT_EQ(v, QStringLiteral("Boulangerie Martin"));
}

TEST(SocieteForm, ConfigureAndVerifyThroughTheForm)
{
    TempInstallation inst;
    QString nom, err;
    int ouvertures = 0;
    // This callback counts its openings and reports that the user cancelled.
    // VerifierSocieteEmettrice opens it once because the company is incomplete, and after the
    // cancel it returns false with the generic message.
    const TAfficherFormulaireSociete annule = [&](SqlConnection&) {
        ++ouvertures;
        return false;
    };
    EXPECT_FALSE(TIS::VerifierSocieteEmettrice(inst.db(), annule, nom, err));
    EXPECT_EQ(err, QStringLiteral("Assurez vous que la societe emettrice ait sa raison sociale et son couriel (email)"));
    EXPECT_EQ(ouvertures, 1);

    // No form installed (a silent run): refused without a window.
    TIS::DefinirFormulaire({});
    err.clear(); // the text must come from this call, not the one above
    // ConfigurerSocieteEmettrice without a callback argument uses the one installed by
    // DefinirFormulaire. An empty one means no window and the same refusal.
    EXPECT_FALSE(TIS::ConfigurerSocieteEmettrice(inst.db(), nom, err));
    EXPECT_EQ(err, QStringLiteral("Assurez vous que la societe emettrice ait sa raison sociale et son couriel (email)"));

    // This callback saves a valid entry as a user would through the form. After it returns true,
    // the company's name comes back in nom.
    const TAfficherFormulaireSociete enregistre = [&](SqlConnection& c) {
        ++ouvertures;
        QString e;
        return TIS::Enregistrer(c, saisieValide(), e);
    };
    ASSERT_TRUE(TIS::VerifierSocieteEmettrice(inst.db(), enregistre, nom, err)) << err.toStdString();
    EXPECT_EQ(nom, QStringLiteral("Boulangerie Martin"));
    EXPECT_EQ(ouvertures, 2);
    // A valid name: the form is not opened again.
    ASSERT_TRUE(TIS::VerifierSocieteEmettrice(inst.db(), annule, nom, err));
    EXPECT_EQ(ouvertures, 2);

    // An SqlError thrown from the callback is caught, and its message becomes the error text
    // instead of propagating.
    const TAfficherFormulaireSociete plante = [](SqlConnection&) -> bool { throw SqlError(QStringLiteral("disque plein")); };
    EXPECT_FALSE(TIS::ConfigurerSocieteEmettrice(inst.db(), plante, nom, err));
    EXPECT_EQ(err, QStringLiteral("disque plein"));
    SqlConnection closed;
    // A closed connection is refused with the not-connected text, even though the callback given
    // here would save.
    EXPECT_FALSE(TIS::ConfigurerSocieteEmettrice(closed, enregistre, nom, err));
    EXPECT_EQ(err, QStringLiteral("Base SQLite non connectee"));
}
