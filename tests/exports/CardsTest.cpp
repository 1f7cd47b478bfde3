// Card lines: corrections (edit, delete, restore) kept across synchronisations, and the card
// accounting export.
#include "ExportsTestSupport.h"
#include "exports/UCorrectionsCartes.h"
#include "exports/UExportComptableCartes.h"
#include "platform/Prompts.h"
#include "store/Udatamodule1.h"

using namespace exports_test;
using namespace CorrectionsCartes;
using K = Prompts::Kind;

namespace {

// The shared fixture holds three lines: a card line with a Bridge id, a card line without one, and
// a non-card line. Every dialog goes through the script, which expects each prompt in order.
struct Fixture : ExportInstallation {
    Fixture()
    {
        setPrompts(script);
        ligne = ecriture({.iban = QStringLiteral("FR76ACB01"), .compte = 3, .idBridge = QStringLiteral("CB-1"),
                          .date = QStringLiteral("2026-01-07"), .montant = -12.5, .description = QStringLiteral("Boulangerie"),
                          .original = QStringLiteral("CB BOUL"), .valeur = QStringLiteral("2026-01-08"),
                          .typeCompte = QStringLiteral("card")});
        locale = ecriture({.iban = QStringLiteral("FR76ACB01"), .compte = 3, .date = QStringLiteral("2026-01-09"),
                           .montant = -3, .description = QStringLiteral("Sans id"), .typeCompte = QStringLiteral("card")});
        nonCarte = ecriture({.iban = QStringLiteral("FR76A"), .compte = 1, .idBridge = QStringLiteral("X-1"),
                             .date = QStringLiteral("2026-01-09"), .montant = -3});
    }
    ~Fixture()
    {
        // The stream after the check is evaluated only on failure, so front() is read only when
        // the list is not empty.
        EXPECT_TRUE(script->unexpected().empty()) << script->unexpected().front().toStdString();
        EXPECT_TRUE(script->allAnswered());
        // Removes the script so that no later test's prompts reach this fixture's expectations.
        setPrompts(nullptr);
    }
    // The stored line as date|value date|provider description|description|amount|amount
    // text|deleted flag, with a NULL date shown as 'NULL' and other NULLs as empty.
    QString ligneEnBase(qint64 id)
    {
        return scalar(QStringLiteral("SELECT COALESCE(date_ecriture,'NULL')||'|'||COALESCE(value_date,'')||'|'||"
                                     "COALESCE(provider_description,'')||'|'||description||'|'||amount||'|'||amount_txt||'|'||"
                                     "COALESCE(supprimee,0) FROM T_ECRITURES WHERE ecriture_id = %1")
                          .arg(id));
    }
    // The correction row for one key, its old and new values side by side, ending with the
    // correction stamp and user.
    QString correction(const QString& cle)
    {
        return scalar(QStringLiteral("SELECT action||'|'||ecriture_id_origine||'|'||ancienne_date_ecriture||'|'||"
                                     "nouvelle_date_ecriture||'|'||ancienne_date_valeur||'|'||nouvelle_date_valeur||'|'||"
                                     "ancien_libelle_original||'|'||nouveau_libelle_original||'|'||"
                                     "ancien_libelle_bridgeio||'|'||nouveau_libelle_bridgeio||'|'||ancien_montant||'|'||"
                                     "nouveau_montant||'|'||date_correction||' '||heure_correction||'|'||user_correction "
                                     "FROM T_CORRECTIONS_CARTES WHERE id_bridge = '%1'")
                          .arg(cle));
    }
    // What a synchronisation does with a Bridge line it brings back.
    void resynchroniser(qint64 id)
    {
        // WHERE 0 copies the columns with no rows; IF NOT EXISTS lets a second call reuse the
        // table, which is emptied next.
        db().exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sauve AS SELECT * FROM T_ECRITURES WHERE 0"));
        db().exec(QStringLiteral("DELETE FROM sauve"));
        db().exec(QStringLiteral("INSERT INTO sauve SELECT * FROM T_ECRITURES WHERE ecriture_id = %1").arg(id));
        // The saved copy is put back to the bank's values and undeleted, as the bank would send it
        // again.
        db().exec(QStringLiteral("UPDATE sauve SET id_bridge = TRIM(id_bridge), date_ecriture = '2026-01-07', "
                                 "description = 'Boulangerie', provider_description = 'CB BOUL', amount = -12.5, "
                                 "supprimee = 0"));
        // The line is deleted, then inserted anew with INSERT OR IGNORE; whatever the database
        // does on that insert is what the tests observe.
        db().exec(QStringLiteral("DELETE FROM T_ECRITURES WHERE ecriture_id = %1").arg(id));
        db().exec(QStringLiteral("INSERT OR IGNORE INTO T_ECRITURES SELECT * FROM sauve"));
    }
    std::shared_ptr<ScriptedPrompts> script = std::make_shared<ScriptedPrompts>();
    qint64 ligne = 0, locale = 0, nonCarte = 0;
};

// An editor callback that replaces every edited value with the given ones and accepts the edit by
// returning true.
EditeurCarte editer(QDate date, QString valeur, QString original, QString bridge, double montant)
{
    return [=](ValeursCarte& v) {
        v = {date, valeur, original, bridge, montant};
        return true;
    };
}

} // namespace

TEST(CardCorrections, ModifyTwiceKeepsTheBankValuesThenDeleteAndRestore)
{
    Fixture t;
    // -12.345 is stored rounded to two decimals; the log below shows it as -12,35.
    ASSERT_EQ(ModifierSelection(t.dm(), t.ligne, editer(QDate(2026, 1, 6), {}, QString(), QStringLiteral("Pain"), -12.345)),
              Resultat::Fait);
    // One minute later, so the second correction's stamp reads 10:21:30 rather than the fixture
    // clock's 10:20:30.
    t.clock->advanceSecs(60);
    t.dm().user_courant_login = QStringLiteral("PAUL");
    ASSERT_EQ(ModifierSelection(t.dm(), t.ligne,
                                editer(QDate(2026, 1, 5), QStringLiteral("2026-01-04"), QStringLiteral("BRUT"),
                                       QStringLiteral("Pain 2"), -7.005)),
              Resultat::Fait);
    // The second edit's -7.005 is stored as -7.01, in the amount and in its text form alike.
    EXPECT_EQ(t.ligneEnBase(t.ligne), QStringLiteral("2026-01-05|2026-01-04|BRUT|Pain 2|-7.01|-7.01|0"));
    // A single correction row per key: the old side keeps the bank's values from before the first
    // edit, while the new side, the stamp and the user come from the latest edit.
    EXPECT_EQ(t.correction(QStringLiteral("CB-1")),
              QStringLiteral("MODIFICATION|1|2026-01-07|2026-01-05|2026-01-08|2026-01-04|CB BOUL|BRUT|Boulangerie|Pain 2|"
                             "-12.5|-7.01|2026-03-15 10:21:30|PAUL"));
    EXPECT_EQ(t.inst.journal(QStringLiteral("CARTE_MODIFICATION")).last(),
              QStringLiteral("CARTE_MODIFICATION|Ligne carte modifiee : ecriture_id=1 ref=CB-1 | avant : 2026-01-06 Pain "
                             "-12,35 | apres : 2026-01-05 Pain 2 -7,01|OK|Cartes"));

    // Delete: confirmed; the correction becomes a deletion and keeps the bank's values.
    t.script->expect(K::Question, QStringLiteral("Supprimer definitivement cette ligne de carte ?\n05/01/2026 - Pain 2\n-7,01"), true);
    ASSERT_EQ(SupprimerSelection(t.dm(), t.ligne), Resultat::Fait);
    EXPECT_TRUE(t.correction(QStringLiteral("CB-1")).startsWith(QStringLiteral("SUPPRESSION|1|2026-01-07|2026-01-05|")));
    // With the card line deleted, only the fixture's card line without an id loads, hence 1.
    EXPECT_EQ(t.dm().ChargerExportEnMemTable({}, {}, {}, {}, true, QStringLiteral("CARD")), 1) << "deleted lines never load";

    // Restore: visible again with the bank's values, the correction gone.
    t.script->expect(K::Question, QStringLiteral("Annuler la suppression"), true);
    t.script->expect(K::Information, QStringLiteral("Suppression annulee."));
    ASSERT_EQ(RestaurerCorrection(t.dm(), QStringLiteral("CB-1")), Resultat::Fait);
    // The bank's values are back, with the amount text in two-decimal form, -12.50.
    EXPECT_EQ(t.ligneEnBase(t.ligne), QStringLiteral("2026-01-07|2026-01-08|CB BOUL|Boulangerie|-12.5|-12.50|0"));
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_CORRECTIONS_CARTES")), QStringLiteral("0"));
    EXPECT_EQ(t.inst.journal(QStringLiteral("CARTE_RESTAURATION")).last(),
              QStringLiteral("CARTE_RESTAURATION|Correction restauree (SUPPRESSION) : ref=CB-1 | valeurs d'origine : "
                             "2026-01-07 Boulangerie -12,50 | lignes mises a jour : 1|OK|Cartes"));
}

TEST(CardCorrections, RestoreOfAModificationAndLocalKeys)
{
    Fixture t;
    // A line with no Bridge id gets a key built from its own id, LOCAL-<id>.
    ASSERT_EQ(ModifierSelection(t.dm(), t.locale, editer(QDate(2026, 2, 1), {}, QStringLiteral("o"), QStringLiteral("b"), 4)),
              Resultat::Fait);
    const QString cle = QStringLiteral("LOCAL-%1").arg(t.locale);
    EXPECT_TRUE(t.correction(cle).startsWith(QStringLiteral("MODIFICATION|2|2026-01-09|2026-02-01|")));
    t.script->expect(K::Question, QStringLiteral("Restaurer les valeurs bancaires d'origine ?\n2026-01-09 - Sans id - -3,00"), true);
    t.script->expect(K::Information, QStringLiteral("Valeurs bancaires d'origine restaurees."));
    ASSERT_EQ(RestaurerCorrection(t.dm(), cle), Resultat::Fait);
    // The line had no value date and no provider description, so these come back empty; the amount
    // text is restored as -3.00.
    EXPECT_EQ(t.ligneEnBase(t.locale), QStringLiteral("2026-01-09|||Sans id|-3.0|-3.00|0"));

    // Deleted, then the line itself vanishes: the correction is lifted all the same.
    t.script->expect(K::Question, QStringLiteral("Supprimer definitivement"), true);
    ASSERT_EQ(SupprimerSelection(t.dm(), t.locale), Resultat::Fait);
    // The line itself is deleted behind the correction's back.
    t.db().exec(QStringLiteral("DELETE FROM T_ECRITURES WHERE ecriture_id = %1").arg(t.locale));
    t.script->expect(K::Question, QStringLiteral("Annuler la suppression"), true);
    t.script->expect(K::Information, QStringLiteral("La correction a ete levee, mais l'ecriture n'a pas pu etre retrouvee en base."));
    // The correction is still lifted, and the user is told that the line was not found.
    ASSERT_EQ(RestaurerCorrection(t.dm(), cle), Resultat::Fait);
    t.script->expect(K::Warning, QStringLiteral("Correction introuvable."));
    // Nothing is left to restore, so the call is refused with a warning.
    EXPECT_EQ(RestaurerCorrection(t.dm(), cle), Resultat::Refuse);
}

TEST(CardCorrections, BroughtBackBySynchronisation)
{
    Fixture t;
    ASSERT_EQ(ModifierSelection(t.dm(), t.ligne,
                                editer(QDate(2026, 1, 6), QStringLiteral("2026-01-06"), QStringLiteral("O"),
                                       QStringLiteral("Corrige"), -2)),
              Resultat::Fait);
    // The line still stored: INSERT OR IGNORE changes nothing.
    t.db().exec(QStringLiteral("INSERT OR IGNORE INTO T_ECRITURES (compte_id, import_id, id_bridge, iban, account_type, "
                               "amount) VALUES (3, 2, 'CB-1', 'FR76ACB01', 'card', -12.5)"));
    // Removed, then fetched anew: it comes back corrected.
    t.resynchroniser(t.ligne);
    // The reinserted line has a new id, looked up by its Bridge id.
    const QString id = t.scalar(QStringLiteral("SELECT ecriture_id FROM T_ECRITURES WHERE id_bridge = 'CB-1'"));
    ASSERT_FALSE(id.isEmpty());
    // The bank's values set by the resync are replaced by the corrected ones.
    EXPECT_EQ(t.ligneEnBase(id.toLongLong()), QStringLiteral("2026-01-06|2026-01-06|O|Corrige|-2.0|-2.00|0"));

    // Deleted, removed and fetched anew: it stays away, without error.
    t.script->expect(K::Question, QStringLiteral("Supprimer definitivement"), true);
    ASSERT_EQ(SupprimerSelection(t.dm(), id.toLongLong()), Resultat::Fait);
    t.resynchroniser(id.toLongLong());
    // A line deleted by correction does not come back when resynced, and no error is raised.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = 'CB-1'")), QStringLiteral("0"));
}

TEST(CardCorrections, RefusalsWriteNothing)
{
    Fixture t;
    // Level 8 is below the gate of 9, so each of the three actions is refused with its own
    // warning, in call order.
    t.dm().user_courant_niveau = 8;
    t.script->expect(K::Warning, QStringLiteral("La correction des cartes est reservee au niveau 9."));
    t.script->expect(K::Warning, QStringLiteral("La suppression des lignes de carte est reservee au niveau 9."));
    t.script->expect(K::Warning, QStringLiteral("La restauration est reservee au niveau 9."));
    EXPECT_EQ(ModifierSelection(t.dm(), t.ligne, editer(QDate(2026, 1, 1), {}, {}, QStringLiteral("x"), 1)), Resultat::Refuse);
    EXPECT_EQ(SupprimerSelection(t.dm(), t.ligne), Resultat::Refuse);
    EXPECT_EQ(RestaurerCorrection(t.dm(), QStringLiteral("CB-1")), Resultat::Refuse);

    t.dm().user_courant_niveau = 9;
    t.script->expect(K::Warning, QStringLiteral("Selectionnez d'abord une ligne dans la grille."));
    t.script->expect(K::Warning, QStringLiteral("Ecriture introuvable en base."));
    t.script->expect(K::Warning, QStringLiteral("Choisissez une date d'ecriture."));
    t.script->expect(K::Question, QStringLiteral("Supprimer definitivement"), false);
    // "abc" yields id 0, which asks the user to select a line first.
    EXPECT_EQ(ModifierSelection(t.dm(), EcritureIdCourante(QStringLiteral("abc")), {}), Resultat::Refuse);
    // A line that is not a card line is reported as not found in the database.
    EXPECT_EQ(ModifierSelection(t.dm(), t.nonCarte, editer(QDate(2026, 1, 1), {}, {}, QStringLiteral("x"), 1)), Resultat::Refuse);
    EXPECT_EQ(ModifierSelection(t.dm(), t.ligne, editer(QDate(), {}, {}, QStringLiteral("x"), 1)), Resultat::Refuse);
    // An editor that cancels abandons the change without any dialog.
    EXPECT_EQ(ModifierSelection(t.dm(), t.ligne, [](ValeursCarte&) { return false; }), Resultat::Abandonne);
    // Answering no to the confirmation abandons the deletion.
    EXPECT_EQ(SupprimerSelection(t.dm(), t.ligne), Resultat::Abandonne);
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_CORRECTIONS_CARTES")), QStringLiteral("0"));
    EXPECT_TRUE(t.inst.journal(QStringLiteral("CARTE_MODIFICATION")).isEmpty());

    // A failing update rolls the correction back too.
    t.db().exec(QStringLiteral("CREATE TRIGGER t_panne BEFORE UPDATE ON T_ECRITURES BEGIN SELECT RAISE(ABORT, 'panne'); END"));
    EXPECT_THROW(ModifierSelection(t.dm(), t.ligne, editer(QDate(2026, 1, 1), {}, {}, QStringLiteral("x"), 1)), SqlError);
    // The correction row written before the failing update is gone too, so both writes form one
    // unit.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_CORRECTIONS_CARTES")), QStringLiteral("0"));

    // Spaces around the id are ignored; an empty text gives 0.
    EXPECT_EQ(EcritureIdCourante(QStringLiteral(" 12 ")), 12);
    EXPECT_EQ(EcritureIdCourante(QString()), 0);
    // A blank Bridge id counts as none, giving the local key.
    EXPECT_EQ(CleCorrection(QStringLiteral("  "), 7), QStringLiteral("LOCAL-7"));
    // A dot or a comma is accepted as the decimal mark, with surrounding spaces; thousand
    // separators and exponents are rejected.
    struct Montant {
        QString texte;
        std::optional<double> attendu;
    } montants[] = {{QStringLiteral("12.5"), 12.5}, {QStringLiteral(" 12,5 "), 12.5}, {QStringLiteral("-3"), -3.0},
                    {QStringLiteral("1 234,56"), std::nullopt}, {QStringLiteral("1.234,56"), std::nullopt},
                    {QStringLiteral("abc"), std::nullopt}, {QStringLiteral("1e3"), std::nullopt}};
    for (const auto& m : montants) EXPECT_EQ(LireMontantSaisi(m.texte), m.attendu) << m.texte.toStdString();
}

TEST(CardAccounting, OptionsChecksAndFailedMarking)
{
    using namespace ExportComptableCartes;
    // Journal codes of one to ten characters pass, eleven fail; spaces, lower case, accented
    // letters and the empty code are rejected.
    for (const char* ok : {"A", "BQ-1_X", "ABCDEFGHIJ"}) EXPECT_TRUE(CodeJournalValide(QString::fromLatin1(ok))) << ok;
    for (const char* ko : {"", "AB C", "ab", "ABCDEFGHIJK", "É"}) EXPECT_FALSE(CodeJournalValide(QString::fromUtf8(ko))) << ko;
    // Account numbers must start with 511 and be all digits, from 3 to 20 characters; 21 are
    // rejected.
    for (const char* ok : {"511", "51100000000000000000"}) EXPECT_TRUE(Compte511Valide(QString::fromLatin1(ok))) << ok;
    for (const char* ko : {"51", "6110", "511A", "511000000000000000000"})
        EXPECT_FALSE(Compte511Valide(QString::fromLatin1(ko))) << ko;

    Fixture t;
    t.ecriture({.iban = QStringLiteral("FR76BCB01"), .compte = 4, .idBridge = QStringLiteral("CB-7"),
                .date = QStringLiteral("2026-01-02"), .montant = 8, .typeCompte = QStringLiteral("card")});
    t.ecriture({.iban = QStringLiteral("FR76CCB01"), .compte = 0, .idBridge = QStringLiteral("CB-8"),
                .date = QStringLiteral("2026-01-02"), .montant = 8, .typeCompte = QStringLiteral("card")});
    // Only updates on account 4 fail, so the second card's marking step breaks.
    t.db().exec(QStringLiteral("CREATE TRIGGER t_panne BEFORE UPDATE ON T_ECRITURES WHEN OLD.compte_id = 4 "
                               "BEGIN SELECT RAISE(ABORT, 'panne'); END"));
    // Four card lines load: the fixture's two on card 3 plus the two added here; the non-card line
    // stays out.
    ASSERT_EQ(t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("CARD")), 4);
    int nb = 0;
    EXPECT_THROW(ExporterComptableCartes(t.dm(), QStringLiteral("BQ"), QStringLiteral("511"), t.out, QStringLiteral("EXPORT"), nb),
                 SqlError);
    // The count stops at one file, the one finished before the failure.
    EXPECT_EQ(nb, 1);
    // The failed card's file does not remain, although the journal says it was created.
    EXPECT_EQ(t.fichiers(), QStringList{QStringLiteral("cartes_comptables_FR76ACB01_C3_20260315_102030.csv")});
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT group_concat(id_bridge) FROM T_ECRITURES WHERE nb_exports > 0")),
              QStringLiteral("CB-1"));
    // The debit total 15.5 is 12.5 + 3 from the two lines of card 3.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT format_export||'/'||type_export||'/'||nb_ecritures_exportees||'/'||"
                                      "total_debit_exporte FROM T_EXPORTS")),
              QStringLiteral("CSV-COMPTA-CB/EXPORT/2/15.5"));
    const QStringList j = t.inst.journal(QStringLiteral("EXPORT_CARTES_COMPTABLE"));
    ASSERT_EQ(j.size(), 2);
    // Two lines give four accounting lines on the successful card.
    EXPECT_TRUE(j[0].contains(QStringLiteral("Carte_id=3 IBAN=FR76ACB01 Account_id=A1 Ecritures=2 Lignes_comptables=4|OK|Cartes")));
    EXPECT_TRUE(j[1].startsWith(QStringLiteral("EXPORT_CARTES_COMPTABLE|Fichier cree mais marquage SQLite en echec : ") + t.out +
                                QStringLiteral("cartes_comptables_FR76BCB01_C4_20260315_102030.csv - panne")));
}
