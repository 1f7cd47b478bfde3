#include "shell/UCommandes.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

QStringList args(std::initializer_list<const char*> l)
{
    QStringList out;
    for (const char* a : l) out << QString::fromUtf8(a);
    return out;
}

void definirCode(TempInstallation& inst, const QString& code)
{
    SqlQuery q(inst.db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET code_securite_console = :c"));
    q.bind("c", code);
    q.exec();
}

} // namespace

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
        EXPECT_EQ(PositionParametreCommande(l, QStringLiteral("synchro")), c.synchro ? 2 : 0) << c.arg;
        EXPECT_EQ(ModeSynchroCommandeDemande(l), c.synchro) << c.arg;
        EXPECT_EQ(ModeCommandeSilencieuseDemandee(l), c.synchro) << c.arg;
        EXPECT_FALSE(ModeExportCommandeDemande(l)) << c.arg;
    }
    // The first matching argument wins.
    EXPECT_EQ(PositionParametreCommande(args({"a", "EXPORT", "b", "export"}), QStringLiteral("export")), 2);
    EXPECT_EQ(PositionParametreCommande({}, QStringLiteral("export")), 0);
}

TEST(CommandLine, ExitCodeOfAFailure)
{
    EXPECT_EQ(CodeSortieEchecCommande(args({"synchro", "ABCDEFGH"})), 1);
    EXPECT_EQ(CodeSortieEchecCommande(args({"export", "ABCDEFGH"})), 255);
    // With both keywords the export decides.
    EXPECT_EQ(CodeSortieEchecCommande(args({"synchro", "-export"})), 255);
}

TEST(CommandLine, ProcessCommandLineIsRecordedOnce)
{
    DefinirLigneCommande(args({"--Export", "AB12CD34"}));
    EXPECT_TRUE(ModeExportCommandeDemande());
    EXPECT_FALSE(ModeSynchroCommandeDemande());
    EXPECT_EQ(PositionParametreCommande(QStringLiteral("export")), 1);
    DefinirLigneCommande({});
    EXPECT_FALSE(ModeCommandeSilencieuseDemandee());
}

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
    EXPECT_EQ(msg, stockeAbsent);

    definirCode(inst, QStringLiteral("ab12cd34"));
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
        msg = QStringLiteral("avant");
        EXPECT_EQ(VerifierCodeSecuriteCommande(inst.db(), c.line, msg), c.refus.isEmpty()) << c.line.join(u' ').toStdString();
        EXPECT_EQ(msg, c.refus) << c.line.join(u' ').toStdString();
    }

    // A stored code that is not a code refuses every command, even one giving the same text.
    definirCode(inst, QStringLiteral("AB-2CD34"));
    EXPECT_FALSE(VerifierCodeSecuriteCommande(inst.db(), args({"synchro", "AB-2CD34"}), msg));
    EXPECT_EQ(msg, invalide);
    EXPECT_FALSE(VerifierCodeSecuriteCommande(inst.db(), args({"synchro", "AB12CD34"}), msg));
    EXPECT_EQ(msg, stockeAbsent);

    SqlConnection closed;
    EXPECT_FALSE(VerifierCodeSecuriteCommande(closed, args({"synchro", "AB12CD34"}), msg));
    EXPECT_EQ(msg, QStringLiteral("Commande refusee : Base SQLite non connectee"));
}

TEST(ConsoleCode, FailureReportSenderFailureIsJournaled)
{
    TempInstallation inst;
    QString recu;
    DefinirEnvoiRapportEchecCommande([&](const QString& detail, const QDateTime&) { recu = detail; });
    EnvoyerRapportEchecCommande(QStringLiteral("Commande refusee : code de securite absent"), QDateTime());
    EXPECT_EQ(recu, QStringLiteral("Commande refusee : code de securite absent"));

    DefinirEnvoiRapportEchecCommande(
        [](const QString&, const QDateTime&) { throw std::runtime_error("serveur SMTP injoignable"); });
    EXPECT_NO_THROW(EnvoyerRapportEchecCommande(QStringLiteral("x"), QDateTime()));
    EXPECT_EQ(inst.journal(QStringLiteral("RAPPORT_COMMANDE")),
              QStringList{QStringLiteral("RAPPORT_COMMANDE|Envoi du rapport d'echec impossible : serveur SMTP "
                                         "injoignable|ECHEC|Form2")});
    DefinirEnvoiRapportEchecCommande({});
    EXPECT_NO_THROW(EnvoyerRapportEchecCommande(QStringLiteral("x"), QDateTime()));
}
