// The cards window, its edit dialog, the corrections window and the accounting export options,
// driven headless.
#include "FenetresTestSupport.h"
#include "exports/ExportsTestSupport.h"
#include "exports/ui/UCartesBancairesModal.h"
#include "exports/ui/UCorrectionsCartesModal.h"
#include "exports/ui/UExportComptableCartesOptions.h"
#include "exports/ui/UModifierCarteModal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>

using namespace exports_test;
using namespace fenetres_test;

namespace {

// Fixture for the cards window tests: each test gets the scripted prompts of AvecPrompts and an
// ExportInstallation `t` filled with the reference data before it starts.
class Cartes : public AvecPrompts {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so the application and the scripted prompts exist before the
        // data is filled.
        AvecPrompts::SetUp();
        remplirJeuDeReference(t);
    }
    // Sets the current user's level before the window is built, because the tests read the
    // buttons' states right after opening. A non-empty `iban` preselects that card, and the window
    // then opens on its result page. The directory field is pointed at `t.out` so every export
    // lands in this test's output folder.
    std::unique_ptr<TFormCartesBancairesModal> ouvrir(int niveau, const QString& iban = {})
    {
        t.dm().user_courant_niveau = niveau;
        auto f = std::make_unique<TFormCartesBancairesModal>(nullptr, t.dm(), iban);
        f->show();
        enfant<QLineEdit>(f.get(), "EditRepertoire")->setText(t.out);
        return f;
    }
    // The page currently shown by the stack `pcCartes`; the tests compare its objectName with
    // "tsResultat" to know the results are displayed.
    static QWidget* page(QWidget* f) { return enfant<QStackedWidget>(f, "pcCartes")->currentWidget(); }
    static void clic(QWidget* f, const char* nom) { enfant<QPushButton>(f, nom)->click(); }
    ExportInstallation t;
};

// Each level opens its own window: level 6 gets no export and no correction, 7 and 8 export only,
// and 9 also gets the re-export box and edit/delete. Navigation and closing buttons stay enabled
// at every level.
TEST_F(Cartes, LevelGatesOfEveryButton)
{
    struct Cas {
        int niveau;
        bool reexport, exporter, corriger;
    };
    for (const Cas& c : {Cas{6, false, false, false}, Cas{7, false, true, false}, Cas{8, false, true, false},
                         Cas{9, true, true, true}}) {
        SCOPED_TRACE(c.niveau);
        auto f = ouvrir(c.niveau);
        // isVisibleTo checks visibility relative to the window, so the result holds even though
        // the box's own page may not be the one shown.
        EXPECT_EQ(enfant<QCheckBox>(f.get(), "chkReexport")->isVisibleTo(f.get()), c.reexport);
        for (const char* nom : {"BtnExportCSV", "BtnExportComptable", "BtnParcourir", "EditRepertoire"})
            EXPECT_EQ(enfant<QWidget>(f.get(), nom)->isEnabled(), c.exporter) << nom;
        for (const char* nom : {"BtnModifier", "BtnSupprimer"})
            EXPECT_EQ(enfant<QWidget>(f.get(), nom)->isEnabled(), c.corriger) << nom;
        for (const char* nom : {"BtnCorrections", "BtnGo", "BtnNouvelleSelection", "BtnFermerSelection", "BtnFermerResultat"})
            EXPECT_TRUE(enfant<QWidget>(f.get(), nom)->isEnabled()) << nom;
    }
}

// Opened at level 7 with one card preselected, so the window lands straight on the result page.
// Each attendre registers the expected warning before the call that raises it.
TEST_F(Cartes, RefusalsBelowTheirLevels)
{
    auto f = ouvrir(7, kIbanA + QStringLiteral("CB01"));
    ASSERT_EQ(page(f.get())->objectName(), "tsResultat");
    focaliserCarte(f.get(), QStringLiteral("CB-1"));
    attendre(Prompts::Kind::Warning, QStringLiteral("La correction des cartes est reservee au niveau 9."));
    f->BtnModifierClick();
    attendre(Prompts::Kind::Warning, QStringLiteral("La suppression des lignes de carte est reservee au niveau 9."));
    f->BtnSupprimerClick();
    // A double click below level 9 does nothing and says nothing.
    f->viewDetailCellDblClick(0, Qt::LeftButton);

    // The level is lowered after opening, while the export buttons are still enabled at 7, so the
    // refusal comes from the click handlers themselves. Two identical warnings are registered, one
    // for each click.
    t.dm().user_courant_niveau = 6;
    attendre(Prompts::Kind::Warning, QStringLiteral("Export reserve aux niveaux 7, 8 et 9."));
    attendre(Prompts::Kind::Warning, QStringLiteral("Export reserve aux niveaux 7, 8 et 9."));
    f->BtnExportCSVClick();
    f->BtnExportComptableClick();
    // Both refused exports are journaled under DROITS with the current user's login.
    EXPECT_EQ(t.inst.journal(QStringLiteral("DROITS")),
              (QStringList{"DROITS|Tentative export CSV cartes refusee pour MARIE|REFUSE|Cartes",
                           "DROITS|Tentative export comptable cartes refusee pour MARIE|REFUSE|Cartes"}));
    // The refused edit and delete left no trace in the corrections table.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_CORRECTIONS_CARTES")), "0");
}

TEST_F(Cartes, PickerAndFullHistoryOfOneCard)
{
    // The card suffix is given in lower case, yet the combo still selects the entry shown with
    // "CB01".
    auto f = ouvrir(9, (kIbanA + QStringLiteral("cb01")));
    auto* combo = enfant<QComboBox>(f.get(), "cbCarte");
    // One "all cards" entry plus the cards, three items in all, with the preselected card at index
    // 1.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "-- Toutes les cartes --");
    EXPECT_EQ(combo->itemText(1), kIbanA + "CB01  [Banque Alpha / CARTE / Client SA]");
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(enfant<QLabel>(f.get(), "LabelAvertissement")->text(), "Historique complet : 3 a exporter, 0 deja exportee(s).");
    QTableView* detail = enfant<QTableView>(f.get(), "viewDetail");
    EXPECT_EQ(detail->model()->rowCount(), 3);
    EXPECT_TRUE(detail->isColumnHidden(12)); // ecriture_id
    capture(f.get(), QStringLiteral("cartes"));
}

// Runs the accounting export twice: first cancelled in the options dialog, then carried through.
// The written files are then compared with the golden files and the journal lines are checked.
TEST_F(Cartes, AccountingExportMatchesTheGoldenFilesAndJournals)
{
    auto f = ouvrir(9);
    clic(f.get(), "BtnGo");
    ASSERT_EQ(page(f.get())->objectName(), "tsResultat");
    // The target becomes a subfolder, which the success message and the journal then show with a
    // trailing slash.
    enfant<QLineEdit>(f.get(), "EditRepertoire")->setText(t.out + QStringLiteral("cartes"));

    // Cancelled in the options: journaled, nothing written.
    surProchainModal([&](QWidget* d) { enfant<QPushButton>(d, "BtnAnnuler")->click(); }, f.get());
    // The handler is armed before the click that opens the dialog, and the cards window is passed
    // as `sauf` so it is not mistaken for the options dialog.
    attendre(Prompts::Kind::Information, QStringLiteral("Export comptable annule dans la boite d'options"));
    clic(f.get(), "BtnExportComptable");

    surProchainModal(
        [&](QWidget* d) {
            EXPECT_EQ(d->windowTitle(), "Options de l'export comptable des cartes");
            // The journal code is typed with spaces and in lower case; the journal line below
            // shows it as BQ1.
            enfant<QLineEdit>(d, "FEditJournal")->setText(QStringLiteral(" bq1 "));
            enfant<QLineEdit>(d, "FEditCompte511")->setText(QStringLiteral("5110001"));
            capture(d, QStringLiteral("options_export_comptable"));
            enfant<QPushButton>(d, "BtnExporter")->click();
        },
        f.get());
    // Three entries become six accounting lines, two per entry, written into two files.
    attendre(Prompts::Kind::Information, QStringLiteral("3 ecriture(s) exportee(s) en 6 lignes comptables.\n2 fichier(s) "
                                                        "cree(s) dans :\n") +
                                             t.out + QStringLiteral("cartes/"));
    clic(f.get(), "BtnExportComptable");
    // The zero line stays to export.
    EXPECT_EQ(enfant<QLabel>(f.get(), "LabelAvertissement")->text(),
              "1 ecriture(s) a exporter. Les ecritures deja exportees sont masquees.");

    // The count is expected to equal the two files named in the success message.
    EXPECT_EQ(verifierContreGolden(t.out + QStringLiteral("cartes")), 2);
    const QStringList j = t.inst.journal(QStringLiteral("EXPORT_CARTES_COMPTABLE"));
    // Five lines in all, starting with the cancellation, then the start line with the typed
    // options and ending with the totals. The middle lines are not checked here.
    ASSERT_EQ(j.size(), 5);
    EXPECT_EQ(j[0], "EXPORT_CARTES_COMPTABLE|Export comptable annule dans la boite d'options|ANNULE|Cartes");
    EXPECT_EQ(j[1], "EXPORT_CARTES_COMPTABLE|Debut export comptable cartes. Journal=BQ1 Compte511=5110001 "
                    "Contrepartie=4711100 Mode=EXPORT Repertoire=" + t.out + "cartes/ Utilisateur=MARIE|DEBUT|Cartes");
    EXPECT_EQ(j[4], "EXPORT_CARTES_COMPTABLE|Export comptable termine : 3 ecriture(s), 6 ligne(s) comptable(s), 2 "
                    "fichier(s)|OK|Cartes");
}

TEST_F(Cartes, ReexportOfEitherExportIsConfirmedAsAWarningAndNoStopsIt)
{
    // Each button is paired with the format name that its warning and journal line show.
    const struct {
        const char* bouton;
        const char* format;
    } cas[] = {{"BtnExportCSV", "CSV"}, {"BtnExportComptable", "CSV COMPTABLE CARTES"}};
    auto f = ouvrir(9);
    // Ticked before Go, so the selection includes entries that were already exported, and each
    // export first asks for confirmation.
    enfant<QCheckBox>(f.get(), "chkReexport")->setChecked(true);
    clic(f.get(), "BtnGo");
    ASSERT_EQ(page(f.get())->objectName(), "tsResultat");
    for (const auto& c : cas) {
        SCOPED_TRACE(c.bouton);
        // The answer is false (No). With no card preselected, the Compte part is empty in both the
        // message and the journal.
        attendre(Prompts::Kind::WarningQuestion,
                 QStringLiteral("ATTENTION - REEXPORTATION\n\nLes ecritures deja exportees vont etre exportees une "
                                "nouvelle fois.\nSi le fichier precedent a deja ete integre en comptabilite, cela peut "
                                "y creer des doublons.\n\nFormat : ") +
                     QString::fromLatin1(c.format) + QStringLiteral("\nCompte : \n\nConfirmer la reexportation ?"),
                 false);
        clic(f.get(), c.bouton);
    }
    EXPECT_EQ(t.inst.journal(QStringLiteral("REEXPORT")),
              (QStringList{"REEXPORT|Reexportation abandonnee par MARIE. Format=CSV Compte=|ANNULE|Cartes",
                           "REEXPORT|Reexportation abandonnee par MARIE. Format=CSV COMPTABLE CARTES Compte=|ANNULE|Cartes"}));
    // Declining stopped both exports before anything was written.
    EXPECT_TRUE(t.fichiers().isEmpty());
}

TEST_F(Cartes, OptionsDialogAsksAgainUntilBothValuesAreValid)
{
    struct Cas {
        QString journal, compte, message;
    };
    // Five refused pairs: a journal code with a space, an empty journal code, and then three
    // account numbers: too short, not starting with 511, and containing a letter.
    const std::vector<Cas> cas = {
        {QStringLiteral("AB C"), QStringLiteral("511"), QStringLiteral("Le code journal est obligatoire")},
        {QStringLiteral(""), QStringLiteral("511"), QStringLiteral("Le code journal est obligatoire")},
        {QStringLiteral("od"), QStringLiteral("51"), QStringLiteral("Le compte carte / caisse est obligatoire")},
        {QStringLiteral("od"), QStringLiteral("6110"), QStringLiteral("Le compte carte / caisse est obligatoire")},
        {QStringLiteral("od"), QStringLiteral("511A"), QStringLiteral("Le compte carte / caisse est obligatoire")},
    };
    // All five warnings are registered up front, in the order the refusals come.
    for (const Cas& c : cas) attendre(Prompts::Kind::Warning, c.message);
    // Counts the showings of the dialog: the first five get the bad pairs and the sixth gets the
    // valid one.
    size_t etape = 0;
    // Held in a std::function so that the lambda can queue itself again by reference for the next
    // showing.
    std::function<void(QWidget*)> saisir = [&](QWidget* d) {
        QLineEdit* j = enfant<QLineEdit>(d, "FEditJournal");
        QLineEdit* c = enfant<QLineEdit>(d, "FEditCompte511");
        if (etape < cas.size()) {
            j->setText(cas[etape].journal);
            c->setText(cas[etape].compte);
        } else {
            // What was typed is still there when the dialog comes back.
            EXPECT_EQ(c->text(), "511A");
            // The valid pair; the journal comes back as OD-1 below, so the hyphen is accepted and
            // the letters are upper-cased.
            j->setText(QStringLiteral("od-1"));
            c->setText(QStringLiteral("511"));
        }
        ++etape;
        // Each refusal shows the same dialog again.
        if (etape <= cas.size())
            QTimer::singleShot(0, [&] { saisir(QApplication::activeModalWidget()); });
        enfant<QPushButton>(d, "BtnExporter")->click();
    };
    surProchainModal(saisir);
    QString journal, compte;
    // Called without a parent window; it returns true once the dialog is accepted and leaves the
    // checked values in `journal` and `compte`.
    EXPECT_TRUE(TFormExportComptableCartesOptions::Executer(nullptr, journal, compte));
    EXPECT_EQ(journal, "OD-1");
    EXPECT_EQ(compte, "511");
}

TEST_F(Cartes, EditDialogRefusesBadAmountsAndEmptyBridgeLabel)
{
    CorrectionsCartes::ValeursCarte v{QDate(2026, 1, 7), QStringLiteral("2026-01-06"), QStringLiteral("CB BOUL"),
                                      QStringLiteral("Boulangerie"), -12.5};
    TFormModifierCarteModal d(nullptr, v);
    d.show();
    // The amount is shown with a decimal comma and two decimals, and the given value date checks
    // the box and sets the date.
    EXPECT_EQ(d.EditMontant->text(), "-12,50");
    EXPECT_TRUE(d.chkDateValeur->isChecked());
    EXPECT_EQ(d.DateValeur->date(), QDate(2026, 1, 6));
    capture(&d, QStringLiteral("modifier_carte"));
    // Refused: a thousands separator, two commas, letters and an empty field. Each one leaves the
    // dialog open; the dot form "12.5" is accepted further down.
    for (const char* faux : {"1 234,56", "12,5,0", "abc", ""}) {
        SCOPED_TRACE(faux);
        d.EditMontant->setText(QString::fromLatin1(faux));
        attendre(Prompts::Kind::Warning, QStringLiteral("Montant invalide."));
        d.BtnEnregistrerClick();
        EXPECT_TRUE(d.isVisible());
    }
    d.EditMontant->setText(QStringLiteral("12.5"));
    // A label made only of spaces counts as empty.
    d.EditBridgeIO->setText(QStringLiteral("  "));
    attendre(Prompts::Kind::Warning, QStringLiteral("Le libelle BridgeIO ne peut pas etre vide."));
    d.BtnEnregistrerClick();
    EXPECT_TRUE(d.isVisible());

    // The BridgeIO label is trimmed, the original label may be empty, and unticking the value date
    // gives an empty date string. The entry date is kept as given.
    d.EditBridgeIO->setText(QStringLiteral(" Pain "));
    d.EditOriginal->setText(QString());
    d.chkDateValeur->setChecked(false);
    d.BtnEnregistrerClick();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const auto r = d.Valeurs();
    EXPECT_EQ(r.montant, 12.5);
    EXPECT_EQ(r.libelleBridge, "Pain");
    EXPECT_EQ(r.libelleOriginal, "");
    EXPECT_EQ(r.dateValeur, "");
    EXPECT_EQ(r.dateEcriture, QDate(2026, 1, 7));
}

TEST_F(Cartes, LineWithoutDateShowsNoDateUntilOneIsPicked)
{
    // A line without an entry date: the date field shows a special text and Valeurs returns an
    // invalid date until one is picked.
    CorrectionsCartes::ValeursCarte v{QDate(), QString(), QString(), QStringLiteral("Peage"), -99.99};
    TFormModifierCarteModal d(nullptr, v);
    EXPECT_EQ(d.DateEcriture->text(), "(aucune date)");
    EXPECT_FALSE(d.chkDateValeur->isChecked());
    EXPECT_FALSE(d.Valeurs().dateEcriture.isValid());
    d.DateEcriture->setDate(QDate(2026, 2, 3));
    EXPECT_EQ(d.Valeurs().dateEcriture, QDate(2026, 2, 3));
}

TEST_F(Cartes, LineModifiedDeletedAndRestoredThroughTheWindows)
{
    auto f = ouvrir(9);
    clic(f.get(), "BtnGo");
    const QString banque = t.ligne(QStringLiteral("CB-1"));
    // Kept to check that the restore brings back exactly these bank values; the last field is 0
    // while the line is not deleted.
    EXPECT_EQ(banque, "2026-01-07||Boulangerie \"Chez Léa\"|-12.5|-12.50|0");

    // Edited by a double click on its row.
    surProchainModal(
        [&](QWidget* d) {
            enfant<QLineEdit>(d, "EditMontant")->setText(QStringLiteral("-15,555"));
            enfant<QLineEdit>(d, "EditBridgeIO")->setText(QStringLiteral("Boulangerie corrigee"));
            enfant<QPushButton>(d, "BtnEnregistrer")->click();
        },
        f.get());
    focaliserCarte(f.get(), QStringLiteral("CB-1"));
    // Double-clicks the row made current by focaliserCarte.
    f->viewDetailCellDblClick(enfant<QTableView>(f.get(), "viewDetail")->currentIndex().row(), Qt::LeftButton);
    // "-15,555" is stored rounded to two decimals in both amount fields.
    EXPECT_EQ(t.ligne(QStringLiteral("CB-1")), "2026-01-07||Boulangerie corrigee|-15.56|-15.56|0");
    EXPECT_EQ(t.inst.journal(QStringLiteral("CARTE_MODIFICATION")).size(), 1);

    // Deleted: gone from the grid.
    focaliserCarte(f.get(), QStringLiteral("CB-1"));
    // Answered Yes. The prompt shows the date as dd/MM/yyyy, the corrected label and the corrected
    // amount with a comma.
    attendre(Prompts::Kind::Question, QStringLiteral("Supprimer definitivement cette ligne de carte ?\n07/01/2026 - "
                                                     "Boulangerie corrigee\n-15,56"),
             true);
    clic(f.get(), "BtnSupprimer");
    // The deleted line stays in the table with its last field set to 1, and the grid drops from
    // four rows to three.
    EXPECT_TRUE(t.ligne(QStringLiteral("CB-1")).endsWith(QStringLiteral("|1")));
    EXPECT_EQ(enfant<QTableView>(f.get(), "viewDetail")->model()->rowCount(), 3);

    // Restored from the corrections window: visible again with the bank's values.
    surProchainModal(
        [&](QWidget* c) {
            EXPECT_EQ(enfant<QLabel>(c, "LabelTotal")->text(), "1 correction(s)");
            QTableView* lv = enfant<QTableView>(c, "lvCorrections");
            EXPECT_EQ(lv->model()->index(0, 1).data().toString(), "SUPPRESSION");
            EXPECT_EQ(lv->model()->index(0, 4).data().toString(), "(ligne supprimee)");
            // The correction shows the bank's original amount -12,50, not the corrected -15,56.
            // Restore stays disabled until a row is selected.
            EXPECT_EQ(lv->model()->index(0, 5).data().toString(), "-12,50");
            EXPECT_EQ(lv->model()->index(0, 6).data().toString(), "");
            EXPECT_FALSE(enfant<QPushButton>(c, "BtnRestaurer")->isEnabled());
            lv->selectRow(0);
            EXPECT_EQ(enfant<QLabel>(c, "LabelAvantBridge")->text(), QString::fromUtf8("Boulangerie \"Chez Léa\""));
            EXPECT_EQ(enfant<QLabel>(c, "LabelApresBridge")->text(), "(ligne supprimee de la base)");
            EXPECT_EQ(enfant<QLabel>(c, "LabelApresMontant")->text(), "");
            capture(c, QStringLiteral("corrections_cartes"));
            // Both prompts are registered before the click: the confirmation is answered Yes, then
            // the information follows.
            attendre(Prompts::Kind::Question, QStringLiteral("Annuler la suppression de cette ecriture ?"), true);
            attendre(Prompts::Kind::Information,
                     QStringLiteral("Suppression annulee. La ligne reapparait dans les grilles et les exports."));
            enfant<QPushButton>(c, "BtnRestaurer")->click();
            EXPECT_EQ(enfant<QLabel>(c, "LabelTotal")->text(), "0 correction(s)");
            enfant<QPushButton>(c, "BtnFermer")->click();
        },
        f.get());
    clic(f.get(), "BtnCorrections");
    // Restoring the deletion also brings back the bank's label and amount, dropping the earlier
    // edit.
    EXPECT_EQ(t.ligne(QStringLiteral("CB-1")), banque);
    EXPECT_EQ(enfant<QTableView>(f.get(), "viewDetail")->model()->rowCount(), 4);
    EXPECT_EQ(t.inst.journal(QStringLiteral("CARTE_RESTAURATION")).size(), 1);
}

// Only the label of CB-2 is edited, so in the corrections window only the label's new value is
// shown in red.
TEST_F(Cartes, CorrectionsDetailShowsChangedValuesInRed)
{
    auto f = ouvrir(9);
    clic(f.get(), "BtnGo");
    surProchainModal(
        [&](QWidget* d) {
            enfant<QLineEdit>(d, "EditBridgeIO")->setText(QStringLiteral("Autre libelle"));
            enfant<QPushButton>(d, "BtnEnregistrer")->click();
        },
        f.get());
    focaliserCarte(f.get(), QStringLiteral("CB-2"));
    clic(f.get(), "BtnModifier");

    // The corrections window is opened at level 8: it can be read, but restoring needs level 9.
    t.dm().user_courant_niveau = 8;
    TFormCorrectionsCartesModal c(nullptr, t.dm());
    c.show();
    enfant<QTableView>(&c, "lvCorrections")->selectRow(0);
    EXPECT_EQ(enfant<QLabel>(&c, "LabelApresBridge")->text(), "Autre libelle");
    EXPECT_TRUE(enfant<QLabel>(&c, "LabelApresBridge")->styleSheet().contains(QStringLiteral("red")));
    EXPECT_FALSE(enfant<QLabel>(&c, "LabelApresMontant")->styleSheet().contains(QStringLiteral("red")));
    EXPECT_EQ(enfant<QLabel>(&c, "LabelApresMontant")->text(), "5,00");
    // Below level 9 the restore stays disabled.
    EXPECT_FALSE(enfant<QPushButton>(&c, "BtnRestaurer")->isEnabled());
}

} // namespace
