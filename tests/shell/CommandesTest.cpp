/*
 * Unit tests for the command-line helpers in UCommandes. They cover spotting the synchro and
 * export keywords in an argument list, the exit code of a failed command, and checking the console
 * security code against the one stored for the company. They also cover sending failure reports,
 * and reading export dates and the seven export arguments. Most tests are tables: each row goes
 * through the function, both its result and its output string are compared, and the row's text is
 * streamed into the failure message to name it. Tests that need a database build a
 * TempInstallation and write the stored code straight through SQL.
 */
#include "shell/UCommandes.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Decodes each literal as UTF-8 so argument lists can be written inline; an empty initializer
// gives an empty list.
QStringList args(std::initializer_list<const char*> l)
{
    QStringList out;
    for (const char* a : l) out << QString::fromUtf8(a);
    return out;
}

// The UPDATE has no WHERE clause, so the code is written to every company row of the installation.
void definirCode(TempInstallation& inst, const QString& code)
{
    SqlQuery q(inst.db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET code_securite_console = :c"));
    q.bind("c", code);
    q.exec();
}

} // namespace

// Each form sits at index 1 of a three-element list. Any case, one leading '/', '-' or '--', and
// surrounding spaces are accepted; a suffix, three dashes, a backslash, '/-', an empty string or a
// prefix are not.
TEST(CommandLine, KeywordForms)
{
    struct Case {
        const char* arg;
        bool synchro;
    } cases[] = {
        {"synchro", true},  {"SYNCHRO", true},   {"/synchro", true},  {"-Synchro", true},
        {"--synchro", true}, {"  synchro ", true}, {"synchro2", false}, {"---synchro", false},
        {"\\synchro", false}, {"/-synchro", false}, {"", false},        {"sync", false},
    };
    for (const auto& c : cases) {
        const QStringList l = {QStringLiteral("x"), QString::fromUtf8(c.arg), QStringLiteral("y")};
        // The expected 2 is the 1-based position of the middle element; 0 means the keyword was
        // not found.
        EXPECT_EQ(PositionParametreCommande(l, QStringLiteral("synchro")), c.synchro ? 2 : 0) << c.arg;
        EXPECT_EQ(ModeSynchroCommandeDemande(l), c.synchro) << c.arg;
        // Silent mode tracks synchro exactly here, because no row holds an export keyword.
        EXPECT_EQ(ModeCommandeSilencieuseDemandee(l), c.synchro) << c.arg;
        EXPECT_FALSE(ModeExportCommandeDemande(l)) << c.arg;
    }
    // The first matching argument wins.
    EXPECT_EQ(PositionParametreCommande(args({"a", "EXPORT", "b", "export"}), QStringLiteral("export")), 2);
    // An empty list gives 0 rather than failing.
    EXPECT_EQ(PositionParametreCommande({}, QStringLiteral("export")), 0);
}

TEST(CommandLine, ExitCodeOfAFailure)
{
    // A failed synchro exits with 1 and a failed export with 255.
    EXPECT_EQ(CodeSortieEchecCommande(args({"synchro", "ABCDEFGH"})), 1);
    EXPECT_EQ(CodeSortieEchecCommande(args({"export", "ABCDEFGH"})), 255);
    // With both keywords the export decides.
    EXPECT_EQ(CodeSortieEchecCommande(args({"synchro", "-export"})), 255);
}

TEST(CommandLine, ProcessCommandLineIsRecordedOnce)
{
    // The recorded list is what the overloads without arguments read; "--Export" is at index 0, so
    // its 1-based position is 1.
    DefinirLigneCommande(args({"--Export", "AB12CD34"}));
    EXPECT_TRUE(ModeExportCommandeDemande());
    EXPECT_FALSE(ModeSynchroCommandeDemande());
    EXPECT_EQ(PositionParametreCommande(QStringLiteral("export")), 1);
    // After recording an empty list, silent mode reads false.
    DefinirLigneCommande({});
    EXPECT_FALSE(ModeCommandeSilencieuseDemandee());
}

// Only an exact, case-sensitive, full-length match counts as identical; two null strings are
// equal. The last row compares U+0141 with U+0041, which share their low byte.
TEST(ConsoleCode, ComparisonOfCodes)
{
    EXPECT_TRUE(CodesSecuriteIdentiques(QStringLiteral("AB12CD34"), QStringLiteral("AB12CD34")));
    EXPECT_TRUE(CodesSecuriteIdentiques(QString(), QString()));
    EXPECT_FALSE(CodesSecuriteIdentiques(QStringLiteral("AB12CD34"), QStringLiteral("AB12CD35")));
    EXPECT_FALSE(CodesSecuriteIdentiques(QStringLiteral("AB12CD34"), QStringLiteral("BB12CD34")));
    EXPECT_FALSE(CodesSecuriteIdentiques(QStringLiteral("AB12CD34"), QStringLiteral("AB12CD3")));
    EXPECT_FALSE(CodesSecuriteIdentiques(QStringLiteral("AB12CD34"), QStringLiteral("ab12cd34")));
    // Characters that differ only in their high byte are different.
    EXPECT_FALSE(CodesSecuriteIdentiques(QString(QChar(0x0141)), QString(QChar(0x0041))));
}

TEST(ConsoleCode, RefusalTexts)
{
    TempInstallation inst;
    const QString absent = QStringLiteral("Commande refusee : code de securite absent");
    const QString invalide = QStringLiteral("Commande refusee : authentification console invalide");
    const QString ensemble =
        QStringLiteral("Commande refusee : synchro et export ne peuvent pas etre demandes ensemble");
    const QString stockeAbsent = QStringLiteral("Commande refusee : Code de securite console absent ou invalide");

    QString msg;
    // The seeded company has no code yet.
    EXPECT_FALSE(VerifierCodeSecuriteCommande(inst.db(), args({"synchro", "AB12CD34"}), msg));
    // With no stored code, even a well-formed given code gets this refusal.
    EXPECT_EQ(msg, stockeAbsent);

    // The code is stored in lower case, yet the upper-case argument in the next table is accepted,
    // so this check ignores case, unlike CodesSecuriteIdentiques.
    definirCode(inst, QStringLiteral("ab12cd34"));
    // The code is the argument right after the keyword, trimmed, wherever the keyword sits. Both
    // keywords together get their own refusal. Nothing after the keyword means "absent". An empty,
    // 7- or 9-character argument, or one with a character such as '-' or 'É', means "invalide".
    struct Case {
        QStringList line;
        QString refus; // empty: accepted
    } cases[] = {
        {args({"synchro", "AB12CD34"}), {}},
        {args({"--EXPORT", " ab12cd34 ", "FR76", "-", "-", "CSV", "/tmp", "NON"}), {}},
        {args({"avant", "/Synchro", "ab12cd34"}), {}},
        {args({"synchro", "export", "AB12CD34"}), ensemble},
        {args({"export", "AB12CD34", "synchro"}), ensemble},
        {args({"synchro"}), absent},
        {args({"AB12CD34", "export"}), absent},
        {{}, absent},
        {args({"synchro", ""}), invalide},
        {args({"synchro", "AB12CD3"}), invalide},
        {args({"synchro", "AB12CD345"}), invalide},
        {args({"synchro", "AB-2CD34"}), invalide},
        {args({"synchro", "AB12CD3\xC3\x89"}), invalide},
        {args({"synchro", "AB12CD35"}), invalide},
    };
    for (const auto& c : cases) {
        // A non-empty sentinel shows whether an accepted line clears msg and a refused one
        // overwrites it.
        msg = QStringLiteral("avant");
        EXPECT_EQ(VerifierCodeSecuriteCommande(inst.db(), c.line, msg), c.refus.isEmpty()) << c.line.join(u' ').toStdString();
        EXPECT_EQ(msg, c.refus) << c.line.join(u' ').toStdString();
    }

    // A stored code that is not a code refuses every command, even one giving the same text.
    definirCode(inst, QStringLiteral("AB-2CD34"));
    // The given code's own form decides first: a malformed argument gets "invalide" even though it
    // equals the stored text, while a well-formed one meets the malformed stored code and gets the
    // stored-code refusal.
    EXPECT_FALSE(VerifierCodeSecuriteCommande(inst.db(), args({"synchro", "AB-2CD34"}), msg));
    EXPECT_EQ(msg, invalide);
    EXPECT_FALSE(VerifierCodeSecuriteCommande(inst.db(), args({"synchro", "AB12CD34"}), msg));
    EXPECT_EQ(msg, stockeAbsent);

    SqlConnection closed;
    // A default SqlConnection was never opened; the check refuses with a message of its own.
    EXPECT_FALSE(VerifierCodeSecuriteCommande(closed, args({"synchro", "AB12CD34"}), msg));
    EXPECT_EQ(msg, QStringLiteral("Commande refusee : Base SQLite non connectee"));
}

TEST(ConsoleCode, FailureReportSenderFailureIsJournaled)
{
    TempInstallation inst;
    QString recu;
    // The installed sender receives the detail text unchanged.
    DefinirEnvoiRapportEchecCommande([&](const QString& detail, const QDateTime&) { recu = detail; });
    EnvoyerRapportEchecCommande(QStringLiteral("Commande refusee : code de securite absent"), QDateTime());
    EXPECT_EQ(recu, QStringLiteral("Commande refusee : code de securite absent"));

    DefinirEnvoiRapportEchecCommande(
        [](const QString&, const QDateTime&) { throw std::runtime_error("serveur SMTP injoignable"); });
    // An exception from the sender must not leave EnvoyerRapportEchecCommande; it is turned into
    // the journal entry checked next.
    EXPECT_NO_THROW(EnvoyerRapportEchecCommande(QStringLiteral("x"), QDateTime()));
    // The entry joins category, message with the exception's text, status ECHEC and origin,
    // separated by '|'.
    EXPECT_EQ(inst.journal(QStringLiteral("RAPPORT_COMMANDE")),
              QStringList{QStringLiteral("RAPPORT_COMMANDE|Envoi du rapport d'echec impossible : serveur SMTP "
                                         "injoignable|ECHEC|Form2")});
    DefinirEnvoiRapportEchecCommande({});
    // With an empty sender, sending is a no-op that does not throw.
    EXPECT_NO_THROW(EnvoyerRapportEchecCommande(QStringLiteral("x"), QDateTime()));
}

// Accepted forms are aaaa-mm-jj and jj/mm/aaaa, trimmed, both normalized to jj/mm/aaaa. The words
// '-', '*', 'tous' in any case, and the empty string, mean no bound and give an empty date.
// Impossible days such as 2026-02-30 or 2023-02-29 fail, while 2024-02-29 passes as a leap day.
// One-digit or signed months and other separators also fail.
TEST(CommandLine, ExportDates)
{
    struct Case {
        const char* texte;
        bool ok;
        const char* date;
    } cases[] = {
        {"2026-01-31", true, "31/01/2026"}, {"31/01/2026", true, "31/01/2026"}, {" 2024-02-29 ", true, "29/02/2024"},
        {"-", true, ""},  {"*", true, ""}, {"tous", true, ""}, {"TOUS", true, ""}, {"", true, ""},
        {"2026-02-30", false, ""}, {"31-01-2026", false, ""}, {"2026/01/31", false, ""}, {"2026-1-31", false, ""},
        {"2026-+1-31", false, ""}, {"31/13/2026", false, ""}, {"2023-02-29", false, ""}, {"aaaa-mm-jj", false, ""},
    };
    for (const auto& c : cases) {
        // Only successful rows check the date, so a failure may leave the sentinel in place.
        QString date = QStringLiteral("avant");
        EXPECT_EQ(NormaliserDate(QString::fromUtf8(c.texte), date), c.ok) << c.texte;
        if (c.ok) {
            EXPECT_EQ(date, QString::fromUtf8(c.date)) << c.texte;
        }
    }
}

TEST(CommandLine, ExportArguments)
{
    // Wraps the seven arguments between "avant --EXPORT" and "apres", so the parser must find the
    // keyword at index 1 and ignore what comes before the keyword and after the seventh argument.
    auto ligne = [](QStringList sept) {
        QStringList l{QStringLiteral("avant"), QStringLiteral("--EXPORT")};
        l << sept;
        l << QStringLiteral("apres");
        return l;
    };
    const QString syntaxe =
        QStringLiteral("Syntaxe : clarvel.exe export CODE8 IBAN date_debut date_fin CSV|OFX repertoire OUI|NON");
    // In the first row, "FR76 3000-1007 9412 3456 7890 185" loses its spaces and dash to give 27
    // characters. "TOUS", '*' or "tous" give an empty IBAN. The format is upper-cased, the folder
    // trimmed, and "yes" or "REEXPORT" map to REEXPORT while "0" or "non" map to EXPORT.
    struct Case {
        QStringList sept;
        QString erreur;
        // Expected normalized fields, left empty for rows that expect an error.
        QString iban{}, debut{}, fin{}, format{}, dossier{}, mode{};
    } cases[] = {
        {{"AB12CD34", "FR76 3000-1007 9412 3456 7890 185", "2026-01-01", "31/01/2026", "ofx", " /tmp/x ", "yes"},
         {}, "FR7630001007941234567890185", "01/01/2026", "31/01/2026", "OFX", "/tmp/x", "REEXPORT"},
        {{"AB12CD34", "tous", "-", "*", "CSV", "d", "0"}, {}, "", "", "", "CSV", "d", "EXPORT"},
        {{"AB12CD34", "*", "", "tous", "csv", "d", "REEXPORT"}, {}, "", "", "", "CSV", "d", "REEXPORT"},
        {{"AB12CD34", "12345678901", "-", "-", "CSV", "d", "non"}, {}, "12345678901", "", "", "CSV", "d", "EXPORT"},
        {{"AB12CD34", "FR76_3000", "-", "-", "CSV", "d", "NON"},
         QStringLiteral("IBAN ou numero de compte invalide : utilisez uniquement lettres et chiffres")},
        {{"AB12CD34", "FR76 30001", "-", "-", "CSV", "d", "NON"},
         QStringLiteral("IBAN incomplet : indiquez au minimum les 11 caracteres du numero de compte")},
        {{"AB12CD34", "TOUS", "2026-02-30", "-", "CSV", "d", "NON"},
         QStringLiteral("Date de debut invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -")},
        {{"AB12CD34", "TOUS", "-", "31-01-2026", "CSV", "d", "NON"},
         QStringLiteral("Date de fin invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -")},
        {{"AB12CD34", "TOUS", "2026-02-01", "2026-01-31", "CSV", "d", "NON"},
         QStringLiteral("La date de debut est posterieure a la date de fin")},
        {{"AB12CD34", "TOUS", "-", "-", "XLS", "d", "NON"}, QStringLiteral("Format invalide : utilisez CSV ou OFX")},
        {{"AB12CD34", "TOUS", "-", "-", "CSV", "  ", "NON"}, QStringLiteral("Le repertoire de destination est obligatoire")},
        {{"AB12CD34", "TOUS", "-", "-", "CSV", "d", "peut"}, QStringLiteral("Option reexport invalide : utilisez OUI ou NON")},
    };
    for (const auto& c : cases) {
        ParametresExportCommande p;
        QString erreur;
        const bool ok = LireParametresExportCommande(ligne(c.sept), p, erreur);
        // Success is expected exactly when the row names no error, and the error text must then be
        // empty.
        EXPECT_EQ(ok, c.erreur.isEmpty()) << c.sept.join(u' ').toStdString();
        EXPECT_EQ(erreur, c.erreur) << c.sept.join(u' ').toStdString();
        // After a refusal the fields of p are not compared.
        if (!ok) continue;
        EXPECT_EQ(p.iban, c.iban);
        EXPECT_EQ(p.dateDebut, c.debut);
        EXPECT_EQ(p.dateFin, c.fin);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.dossier, c.dossier);
        EXPECT_EQ(p.mode, c.mode);
    }
    // Too few arguments after the keyword, or no keyword at all.
    ParametresExportCommande p;
    QString erreur;
    // Only six arguments follow the keyword, one short of seven.
    EXPECT_FALSE(LireParametresExportCommande(args({"export", "AB12CD34", "TOUS", "-", "-", "CSV", "d"}), p, erreur));
    EXPECT_EQ(erreur, syntaxe);
    EXPECT_FALSE(LireParametresExportCommande(args({"AB12CD34", "TOUS", "-", "-", "CSV", "d", "NON", "x"}), p, erreur));
    EXPECT_EQ(erreur, syntaxe);
}
