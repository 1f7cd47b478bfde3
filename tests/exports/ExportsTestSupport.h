#pragma once
// An installation with a fixed clock and helpers that store accounts and entries directly, for the
// export, card and correction tests; plus the two outside readers of OFX files.
#include "platform/Ansi1252.h"
#include "support/Fichiers.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace exports_test {

// One stored entry; what is left empty is stored NULL (texts) or as given.
struct Ecriture {
    QString iban{};
    qint64 compte = 1;
    QString idBridge{};
    QString date{};        // "yyyy-mm-dd", empty: NULL
    std::optional<double> montant{};
    QString description{};
    QString original{};
    QString valeur{};      // value_date
    QString typeCompte = QStringLiteral("checking");
    QString banque = QStringLiteral("Banque Alpha");
    QString accountId = QStringLiteral("A1");
    QString updatedAt = QStringLiteral("2026-01-31T10:00:00Z");
};

class ExportInstallation {
public:
    explicit ExportInstallation(const QDateTime& now = QDateTime(QDate(2026, 3, 15), QTime(10, 20, 30)))
        : clock(now)
    {
        dm().user_courant_login = QStringLiteral("MARIE");
        dm().user_courant_niveau = 9;
        out = inst.folder() + QStringLiteral("sortie/");
    }

    TDataModule1& dm() { return inst.dm(); }
    SqlConnection& db() { return inst.db(); }
    QString scalar(const QString& sql) { return inst.scalar(sql); }

    qint64 compte(const QString& iban, const QString& type = QStringLiteral("checking"),
                  const QString& banque = QStringLiteral("Banque Alpha"), double soldeInitial = 0)
    {
        SqlQuery q(db(), QStringLiteral("INSERT INTO T_COMPTES (iban, type_compte, nom_banque, client_raison_sociale, "
                                        "solde_initial) VALUES (:i, :t, :b, 'Client SA', :s)"));
        q.bind("i", iban).bind("t", type).bind("b", banque).bind("s", soldeInitial).exec();
        return db().lastInsertId();
    }

    qint64 ecriture(const Ecriture& e)
    {
        SqlQuery q(db(), QStringLiteral(
                             "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, bank_name, "
                             "account_type, date_ecriture, description, provider_description, amount, amount_txt, "
                             "value_date, updated_at) VALUES (:c, 1, :id, :a, :i, :b, :t, :d, :de, :o, :m, :mt, :v, :u)"));
        q.bind("c", e.compte);
        if (e.idBridge.isEmpty()) q.bindNull("id");
        else q.bind("id", e.idBridge);
        q.bind("a", e.accountId).bind("i", e.iban).bind("b", e.banque).bind("t", e.typeCompte);
        if (e.date.isEmpty()) q.bindNull("d");
        else q.bind("d", e.date);
        q.bind("de", e.description).bind("o", e.original).bind("m", e.montant);
        q.bind("mt", e.montant ? QString::number(*e.montant, 'f', 2) : QString());
        if (e.valeur.isEmpty()) q.bindNull("v");
        else q.bind("v", e.valeur);
        q.bind("u", e.updatedAt);
        q.exec();
        return db().lastInsertId();
    }

    // The files of the output folder, sorted.
    QStringList fichiers(const QString& filtre = QStringLiteral("*"))
    {
        return QDir(out).entryList({filtre}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    // What a correction may change on the entry of that Bridge reference, and its deleted flag.
    QString ligne(const QString& ref)
    {
        SqlQuery q(db(), QStringLiteral("SELECT date_ecriture||'|'||COALESCE(value_date,'')||'|'||description||'|'||"
                                        "amount||'|'||amount_txt||'|'||COALESCE(supprimee,0) FROM T_ECRITURES "
                                        "WHERE id_bridge = :r"));
        q.bind("r", ref);
        return q.next() ? q.text(0) : QString();
    }
    static QByteArray lire(const QString& chemin) { return fichiers_test::lire(chemin); }

    ScopedFixedClock clock;
    TempInstallation inst;
    QString out;
};

// The reference data set of the golden files: two accounts and two cards with a debit, a credit,
// a zero amount, amounts finer than a cent, entries without date or Bridge id, and labels that test
// every escape (a double quote in a statement label; C1 characters U+0085 and U+0092 where the
// labels had a blank, so that their files read the same as with the blank).
inline const QString kIbanA = QStringLiteral("FR7630001007941234567890185");
inline const QString kIbanB = QStringLiteral("FR7611315000011234567890138");

inline void remplirJeuDeReference(ExportInstallation& t)
{
    t.compte(kIbanA);
    t.compte(kIbanB, QStringLiteral("Savings"), QStringLiteral("Banque Beta"), 10);
    t.compte(kIbanA + QStringLiteral("CB01"), QStringLiteral("card"), QStringLiteral("Banque Alpha / CARTE"));
    t.compte(kIbanB + QStringLiteral("CB01"), QStringLiteral("card"), QStringLiteral("Banque Beta / CARTE"));
    // Statements: a debit, a credit, a zero amount, an entry without date nor Bridge id.
    t.ecriture({.iban = kIbanA, .compte = 1, .idBridge = QStringLiteral("TX-1001"), .date = QStringLiteral("2026-01-05"),
                .montant = -12.5, .description = QStringLiteral("Achat; Café \"Le Zinc\" & Co <Paris>"),
                .original = QStringLiteral("CB CAFE \"LE BON\" 04/01 ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                .valeur = QStringLiteral("2026-01-06")});
    t.ecriture({.iban = kIbanA, .compte = 1, .idBridge = QStringLiteral("TX-1002"), .date = QStringLiteral("2026-01-10"),
                .montant = 1234.504, .description = QString::fromUtf8("Virement reçu €\u0085œuvre"),
                .original = QString::fromUtf8("VIR SEPA\r\nSUITE\u0092é")});
    t.ecriture({.iban = kIbanA, .compte = 1, .idBridge = QStringLiteral("TX-1003"), .date = QStringLiteral("2026-01-12"),
                .montant = 0, .description = QString::fromUtf8("Frais annulés & remis <x>")});
    t.ecriture({.iban = kIbanB, .compte = 2, .montant = -40, .description = QString::fromUtf8("Retrait 日本 DAB"),
                .typeCompte = QStringLiteral("savings"), .banque = QStringLiteral("Banque Beta"),
                .accountId = QStringLiteral("B1")});
    t.ecriture({.iban = kIbanB, .compte = 2, .idBridge = QStringLiteral("TX-2001"), .date = QStringLiteral("2026-02-01"),
                .montant = 100.005, .description = QStringLiteral("Remise"), .original = QString::fromUtf8("REMISE CHQ n°12"),
                .typeCompte = QStringLiteral("savings"), .banque = QStringLiteral("Banque Beta"),
                .accountId = QStringLiteral("B1")});
    // Cards: a purchase, a refund, a zero line on one card; a purchase without date on the other.
    const QString carteA = kIbanA + QStringLiteral("CB01"), carteB = kIbanB + QStringLiteral("CB01");
    t.ecriture({.iban = carteA, .compte = 3, .idBridge = QStringLiteral("CB-1"), .date = QStringLiteral("2026-01-07"),
                .montant = -12.5, .description = QString::fromUtf8("Boulangerie \"Chez Léa\""),
                .original = QStringLiteral("CB BOUL; 06/01"), .typeCompte = QStringLiteral("card"),
                .accountId = QStringLiteral("C1")});
    t.ecriture({.iban = carteA, .compte = 3, .idBridge = QStringLiteral("CB-2"), .date = QStringLiteral("2026-01-08"),
                .montant = 5, .original = QStringLiteral("REMB & co\n"), .typeCompte = QStringLiteral("card"),
                .accountId = QStringLiteral("C1")});
    t.ecriture({.iban = carteA, .compte = 3, .idBridge = QStringLiteral("CB-3"), .date = QStringLiteral("2026-01-09"),
                .montant = 0, .description = QStringLiteral("Nul"), .typeCompte = QStringLiteral("card"),
                .accountId = QStringLiteral("C1")});
    t.ecriture({.iban = carteB, .compte = 4, .idBridge = QStringLiteral("CB-9"), .montant = -99.99,
                .description = QString::fromUtf8("Péage €<> œ 日"), .typeCompte = QStringLiteral("checking"),
                .banque = QStringLiteral("Banque Beta / CARTE"), .accountId = QStringLiteral("C2")});
}

// libofx's reader: exit code 0 and no line reporting an error.
inline void verifierOfxdump(const QString& chemin)
{
    QProcess p;
    p.start(QStringLiteral("ofxdump"), {chemin});
    ASSERT_TRUE(p.waitForFinished(60000)) << "ofxdump";
    const QString sortie = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << sortie.toStdString();
    for (const QString& l : sortie.split(u'\n'))
        EXPECT_FALSE(l.contains(QStringLiteral("ERROR"))) << l.toStdString();
}

// python3-ofxparse (Debian's interpreter): one "fitid|amount|memo" line per transaction.
inline QStringList lireOfxparse(const QString& chemin)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, ofxparse\n"
                            "with open(sys.argv[1], 'rb') as f:\n"
                            "    o = ofxparse.OfxParser.parse(f)\n"
                            "for t in o.account.statement.transactions:\n"
                            "    sys.stdout.buffer.write(('%s|%s|%s\\n' % (t.id, t.amount, t.memo)).encode('utf-8'))\n"),
             chemin});
    if (!p.waitForFinished(60000)) return {QStringLiteral("ofxparse: pas de fin")};
    if (p.exitCode() != 0) return {QStringLiteral("ofxparse: ") + QString::fromUtf8(p.readAllStandardError())};
    QStringList l = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    l.removeAll(QString());
    return l;
}

// Every file of `dossier` has the bytes of its golden namesake; an OFX file is also read by both
// outside readers. Returns the number of files and adds the transactions ofxparse read.
inline int verifierContreGolden(const QString& dossier, int* transactionsOfx = nullptr)
{
    const QString golden = QStringLiteral(CLARVEL_SOURCE_DIR "/tests/exports/golden/");
    int n = 0;
    for (const QString& nom : QDir(dossier).entryList(QDir::Files, QDir::Name)) {
        const QString chemin = dossier + u'/' + nom;
        EXPECT_EQ(ExportInstallation::lire(chemin), ExportInstallation::lire(golden + nom)) << nom.toStdString();
        ++n;
        if (nom.endsWith(QLatin1String(".ofx"))) {
            verifierOfxdump(chemin);
            const QStringList lu = lireOfxparse(chemin);
            EXPECT_FALSE(lu.join(u'\n').startsWith(QStringLiteral("ofxparse"))) << lu.join(u'\n').toStdString();
            if (transactionsOfx) *transactionsOfx += static_cast<int>(lu.size());
        }
    }
    return n;
}

} // namespace exports_test
