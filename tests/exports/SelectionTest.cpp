/*
 * Builds a small base and checks what ChargerExportEnMemTable loads under each filter, from a
 * fixture covering a dated statement, an undated entry, card lines, a deleted entry and an
 * exported one. It checks the loaded rows, their values, the display copy and the per-IBAN recap.
 * It also checks the invalid-date path with its journal lines, and the account picker list from
 * ChargerComptesEnListe. Every case runs on one fixture, reloaded each time.
 */
#include "ExportsTestSupport.h"
#include "store/Udatamodule1.h"

using namespace exports_test;

namespace {

// Three entries on B (one without date), one on A, a card line, a deleted one and an exported one.
struct Fixture : ExportInstallation {
    Fixture()
    {
        // Only FR76A gets a T_COMPTES row, with an initial balance of 100. The other IBANs exist
        // only through their entries.
        compte(QStringLiteral("FR76A"), QStringLiteral("checking"), QStringLiteral("Banque Alpha"), 100);
        ecriture({.iban = QStringLiteral("FR76B"), .compte = 2, .idBridge = QStringLiteral("b1"),
                  .date = QStringLiteral("2026-01-05"), .montant = -12.5, .description = QStringLiteral("Achat; café"),
                  .original = QStringLiteral("CB;CAFE"), .valeur = QStringLiteral("2026-01-06T08:00:00Z"),
                  .updatedAt = QStringLiteral("2026-02-01")});
        // b2's value date is already day first; b1's is an ISO timestamp.
        ecriture({.iban = QStringLiteral("FR76B"), .compte = 2, .idBridge = QStringLiteral("b2"),
                  .date = QStringLiteral("2026-01-20"), .montant = 12.5, .valeur = QStringLiteral("07/01/2026"),
                  .updatedAt = QStringLiteral("2026-03-01")});
        // b3 has no entry date and a value date too short to read.
        ecriture({.iban = QStringLiteral("FR76B"), .compte = 2, .idBridge = QStringLiteral("b3"), .montant = 0,
                  .valeur = QStringLiteral("2026-1"), .updatedAt = QStringLiteral("2026-01-01")});
        ecriture({.iban = QStringLiteral("FR76A"), .compte = 1, .idBridge = QStringLiteral("a1"),
                  .date = QStringLiteral("2026-01-10"), .montant = 50});
        // The type "Card" is capitalised, yet the card filter still picks c1.
        ecriture({.iban = QStringLiteral("FR76ACB01"), .compte = 3, .idBridge = QStringLiteral("c1"),
                  .date = QStringLiteral("2026-01-11"), .montant = -5, .typeCompte = QStringLiteral("Card")});
        // c2 has type checking but a bank name containing "/ Carte", which is what makes it a card
        // line.
        ecriture({.iban = QStringLiteral("FR76ACB02"), .compte = 4, .idBridge = QStringLiteral("c2"),
                  .date = QStringLiteral("2026-01-11"), .montant = -6, .typeCompte = QStringLiteral("checking"),
                  .banque = QStringLiteral("Banque Alpha / Carte")});
        const qint64 del = ecriture({.iban = QStringLiteral("FR76A"), .compte = 1, .idBridge = QStringLiteral("a2"),
                                     .date = QStringLiteral("2026-01-12"), .montant = 1});
        // a2 is flagged deleted and never appears in any selection.
        db().exec(QStringLiteral("UPDATE T_ECRITURES SET supprimee = 1 WHERE ecriture_id = %1").arg(del));
        const qint64 exp = ecriture({.iban = QStringLiteral("FR76A"), .compte = 1, .idBridge = QStringLiteral("a3"),
                                     .date = QStringLiteral("2026-01-13"), .montant = -3});
        // A stamp with surrounding blanks still counts as exported, so a3 is loaded only in
        // re-export mode.
        db().exec(QStringLiteral("UPDATE T_ECRITURES SET user_export = ' X ' WHERE ecriture_id = %1").arg(exp));
    }
    QStringList refs()
    {
        QStringList r;
        for (const ExportRow& row : dm().FDMemTableExport.rows) r << row.reference;
        return r;
    }
};

} // namespace

TEST(Selection, FiltersOfTypeStampDatesAndIban)
{
    Fixture t;
    struct Case {
        QString iban, dmin, dmax;
        bool inclure;
        QString filtre;
        QStringList attendu;
    } cases[] = {
        {{}, {}, {}, false, QStringLiteral("NOCARD"), {"a1", "b3", "b1", "b2"}},
        {{}, {}, {}, true, QStringLiteral("nocard"), {"a1", "a3", "b3", "b1", "b2"}},
        {{}, {}, {}, false, QStringLiteral("card"), {"c1", "c2"}},
        {{}, {}, {}, false, QString(), {"a1", "c1", "c2", "b3", "b1", "b2"}},
        {{}, {}, {}, false, QStringLiteral("autre"), {"a1", "c1", "c2", "b3", "b1", "b2"}},
        {QStringLiteral("FR76B"), QStringLiteral("5/1/2026"), QStringLiteral(" 19/01/2026 "), false, QStringLiteral("NOCARD"), {"b1"}},
        {QStringLiteral("fr76b"), {}, {}, false, QStringLiteral("NOCARD"), {}},
    };
    for (const auto& c : cases) {
        // The filter is matched without case: "nocard" equals NOCARD, and an empty or unknown
        // filter drops the type condition. The IBAN is matched with case: "fr76b" finds nothing.
        // "5/1/2026" and " 19/01/2026 " parse despite the single digits and blanks, and both
        // bounds are inclusive, which keeps b1 on 5 January.
        const int n = t.dm().ChargerExportEnMemTable(c.iban, c.dmin, c.dmax, {}, c.inclure, c.filtre);
        EXPECT_EQ(t.refs(), c.attendu) << c.filtre.toStdString() << c.inclure;
        EXPECT_EQ(n, c.attendu.size());
    }
    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, true, QStringLiteral("NOCARD"));
    // deja_exportee is 1 only for a3, the row with a user_export stamp.
    for (const ExportRow& r : t.dm().FDMemTableExport.rows)
        EXPECT_EQ(r.deja_exportee, r.reference == QLatin1String("a3") ? 1 : 0);
}

TEST(Selection, RowValuesDisplayOrderAndRecap)
{
    Fixture t;
    ASSERT_EQ(t.dm().ChargerExportEnMemTable(QStringLiteral("FR76B"), {}, {}, {}, false, QStringLiteral("NOCARD")), 3);
    const auto& rows = t.dm().FDMemTableExport.rows;
    // b3 has no date: it comes first in the load order (NULL sorts first) and keeps an empty date.
    EXPECT_FALSE(rows[0].Date_ecriture.isValid());
    EXPECT_EQ(rows[0].date_valeur, QString()) << "short unreadable value date: the (empty) entry date";
    EXPECT_FALSE(rows[0].debit.has_value());
    EXPECT_FALSE(rows[0].credit.has_value());
    // Semicolons are removed from both labels: "Achat; café" keeps its blank, and "CB;CAFE" closes
    // up.
    EXPECT_EQ(rows[1].description, QStringLiteral("Achat café"));
    EXPECT_EQ(rows[1].libelle_origine, QStringLiteral("CBCAFE"));
    EXPECT_EQ(rows[1].date_valeur, QStringLiteral("06/01/2026"));
    // A negative amount goes to debit as its magnitude, and credit stays empty.
    EXPECT_EQ(*rows[1].debit, 12.5);
    EXPECT_FALSE(rows[1].credit.has_value());
    EXPECT_EQ(rows[2].date_valeur, QStringLiteral("07/01/2026"));
    EXPECT_EQ(*rows[2].credit, 12.5);

    QStringList affichage;
    for (const auto& r : t.dm().KBMemTableExportFinal.rows) affichage << r.reference;
    // The display copy runs by descending date, b2 then b1, with the undated b3 last.
    EXPECT_EQ(affichage, (QStringList{"b2", "b1", "b3"}));

    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD"));
    const auto& recap = t.dm().kMemetablerecapcomptesexport.rows;
    ASSERT_EQ(recap.size(), 2u);
    EXPECT_EQ(recap[0].iban, QStringLiteral("FR76B")); // greater IBAN first
    // The count includes the undated b3, while the date range only covers dated entries.
    // updated_at is the latest of the three.
    EXPECT_EQ(recap[0].Nbre_ecritures, 3);
    EXPECT_EQ(recap[0].Date_mini, QDate(2026, 1, 5));
    EXPECT_EQ(recap[0].Date_maxi, QDate(2026, 1, 20));
    EXPECT_EQ(recap[0].updated_at, QStringLiteral("2026-03-01"));
    EXPECT_EQ(recap[0].nom_banque, QString()) << "no T_COMPTES row";
    // FR76B has no T_COMPTES row, so no bank name and a reconstructed balance of 0.
    EXPECT_DOUBLE_EQ(recap[0].Solde_reconstitue_a_date_maxi, 0);
    EXPECT_EQ(recap[1].nom_banque, QStringLiteral("Banque Alpha"));
    // The 150 is 100 initial plus a1's 50. Deleted a2 and exported a3, not loaded in this run, add
    // nothing.
    EXPECT_DOUBLE_EQ(recap[1].Solde_reconstitue_a_date_maxi, 150);
}

TEST(Selection, InvalidDateBoundAndJournal)
{
    Fixture t;
    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD"));
    // 31 February is rejected: the load returns 0 and empties the loaded rows, while the display
    // copy still holds the four rows of the previous load.
    EXPECT_EQ(t.dm().ChargerExportEnMemTable({}, QStringLiteral("31/02/2026"), {}, {}, false, {}), 0);
    EXPECT_TRUE(t.dm().FDMemTableExport.isEmpty());
    EXPECT_EQ(t.dm().KBMemTableExportFinal.rows.size(), 4u) << "the display keeps the previous selection";
    EXPECT_EQ(t.inst.journal().last(), QStringLiteral("INFO|ERREUR : date min invalide [31/02/2026]||BRIDGEIO"));

    // Re-export mode on FR76A loads a1 and the exported a3, hence "2 écritures". The level 9 in
    // the message is the user level set by the installation.
    t.dm().ChargerExportEnMemTable(QStringLiteral("FR76A"), QStringLiteral("01/01/2026"), {}, QStringLiteral("2026"), true,
                                   QStringLiteral("NOCARD"));
    const QStringList j = t.inst.journal().mid(t.inst.journal().size() - 8);
    QStringList m;
    // Only the message field, the second of the pipe-separated journal fields, is compared.
    for (const QString& l : j) m << l.section(u'|', 1, 1);
    EXPECT_EQ(m, (QStringList{QStringLiteral("Récap export : 1 compte(s)"), QStringLiteral("--- Chargement mémoire ---"),
                              QStringLiteral("IBAN : FR76A"), QStringLiteral("Date min : 01/01/2026"),
                              QStringLiteral("Date max : (aucune)"), QStringLiteral("updated_at min : 2026"),
                              QStringLiteral("Mode réexport niveau 9 : les écritures déjà exportées peuvent être incluses"),
                              QStringLiteral("Chargées : 2 écritures")}));
}

TEST(Selection, AccountPickerList)
{
    Fixture t;
    t.compte(QStringLiteral("FR00"), QStringLiteral("savings"), QStringLiteral("Aaa"));
    std::vector<TDataModule1::ElementListeCompte> l;
    t.dm().ChargerComptesEnListe(l);
    // The first item is the all-accounts header with an empty IBAN, and only IBANs with a
    // T_COMPTES row follow. FR00 sorts before FR76A.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].texte, QStringLiteral("-- Tous les comptes --"));
    EXPECT_TRUE(l[0].iban.isEmpty());
    EXPECT_EQ(l[1].texte, QStringLiteral("FR00  [Aaa / Client SA]  (savings)"));
    EXPECT_EQ(l[2].iban, QStringLiteral("FR76A"));
}
