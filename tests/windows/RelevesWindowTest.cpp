// The statements window driven headless: level gates, pages, grids and their filter, the warning
// line, the exports through the core writers and their refusals.
#include "FenetresTestSupport.h"
#include "exports/ExportsTestSupport.h"
#include "exports/ui/URelevesBancairesModal.h"
#include "platform/NamedLock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>

using namespace exports_test;
using namespace fenetres_test;

namespace {

// Each test gets its own export installation and prompt capture; each expected prompt is queued
// with attendre before the click or call that must raise it, because the prompt appears during
// that call.
class Releves : public AvecPrompts {
protected:
    void SetUp() override
    {
        AvecPrompts::SetUp();
        // The reference data set is what the counts below rely on: five entries still to export
        // across two non-card accounts, three on kIbanA and two on kIbanB.
        remplirJeuDeReference(t);
    }
    // The level is set on the data module before the window is built and shown, so the window
    // already sees it when the gate tests read the controls. The destination folder is redirected
    // to t.out so t.fichiers() sees every file an export writes. iban preselects an account and
    // historique opens on the full history.
    std::unique_ptr<TFormRelevesBancairesModal> ouvrir(int niveau, const QString& iban = {}, bool historique = false)
    {
        t.dm().user_courant_niveau = niveau;
        auto f = std::make_unique<TFormRelevesBancairesModal>(nullptr, t.dm(), iban, historique);
        f->show();
        enfant<QLineEdit>(f.get(), "EditRepertoire")->setText(t.out);
        return f;
    }
    // The stack pcReleves has two pages, tsSelection for the criteria and tsResultat for the
    // grids; tests tell them apart by objectName.
    static QWidget* page(QWidget* f) { return enfant<QStackedWidget>(f, "pcReleves")->currentWidget(); }
    static QString avertissement(QWidget* f) { return enfant<QLabel>(f, "LabelAvertissement")->text(); }
    static void clic(QWidget* f, const char* nom) { enfant<QPushButton>(f, nom)->click(); }
    ExportInstallation t;
};

// Level 6 gets no export at all, levels 7 and 8 get the exports but not the re-export box, and
// only level 9 gets both. Without an initial iban the window always opens on the selection page.
TEST_F(Releves, LevelGatesTheReexportBoxAndTheExportControls)
{
    struct Cas {
        int niveau;
        bool reexport, exporter;
    };
    for (const Cas& c : {Cas{6, false, false}, Cas{7, false, true}, Cas{8, false, true}, Cas{9, true, true}}) {
        SCOPED_TRACE(c.niveau);
        auto f = ouvrir(c.niveau);
        // isVisibleTo(f) checks the box's own visibility inside the window, independent of whether
        // the window itself is on screen.
        EXPECT_EQ(enfant<QCheckBox>(f.get(), "chkReexport")->isVisibleTo(f.get()), c.reexport);
        EXPECT_EQ(enfant<QCheckBox>(f.get(), "chkReexport")->isEnabled(), c.reexport);
        for (const char* nom : {"BtnExportCSV", "BtnExportOFX", "BtnParcourir", "EditRepertoire"})
            EXPECT_EQ(enfant<QWidget>(f.get(), nom)->isEnabled(), c.exporter) << nom;
        EXPECT_EQ(page(f.get())->objectName(), "tsSelection");
    }
}

// At level 6 the buttons are disabled, so the click handlers are called directly to check the
// refusal inside them as well.
TEST_F(Releves, ButtonsBelowLevelSevenAreRefusedAndJournaled)
{
    auto f = ouvrir(6);
    // The login is set after the window is opened, and the journal lines still carry it, so it is
    // read when a button is pressed.
    t.dm().user_courant_login = QStringLiteral("PAUL");
    // Two identical warnings are queued, one for each handler called below, in that order.
    attendre(Prompts::Kind::Warning, QStringLiteral("Export reserve aux niveaux 7, 8 et 9."));
    attendre(Prompts::Kind::Warning, QStringLiteral("Export reserve aux niveaux 7, 8 et 9."));
    f->BtnExportCSVClick();
    f->BtnExportOFXClick();
    EXPECT_EQ(t.inst.journal(QStringLiteral("DROITS")),
              (QStringList{"DROITS|Tentative export CSV releves refusee pour PAUL|REFUSE|Releves",
                           "DROITS|Tentative export OFX releves refusee pour PAUL|REFUSE|Releves"}));
    // A refused export must leave the output folder empty.
    EXPECT_TRUE(t.fichiers().isEmpty());
}

TEST_F(Releves, PickerListsNonCardAccountsAndGoShowsGridsWithFootersAndRecapFilter)
{
    auto f = ouvrir(9);
    auto* combo = enfant<QComboBox>(f.get(), "cbCompte");
    // Three entries: the all-accounts entry at index 0, then one entry per non-card account.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "-- Tous les comptes (hors cartes) --");
    // Each entry shows the IBAN, then bank and client in brackets, then the account type with its
    // stored case ("checking" against "Savings").
    EXPECT_EQ(combo->itemText(1), kIbanA + "  [Banque Alpha / Client SA]  (checking)");
    EXPECT_EQ(combo->itemText(2), kIbanB + "  [Banque Beta / Client SA]  (Savings)");

    clic(f.get(), "BtnGo");
    EXPECT_EQ(page(f.get())->objectName(), "tsResultat");
    // The default selection hides entries already exported, so all five reference entries are
    // counted as to export.
    EXPECT_EQ(avertissement(f.get()), "5 ecriture(s) a exporter. Les ecritures deja exportees sont masquees.");
    QTableView* recap = enfant<QTableView>(f.get(), "viewRecap");
    QTableView* detail = enfant<QTableView>(f.get(), "viewDetail");
    ASSERT_EQ(recap->model()->rowCount(), 2);
    EXPECT_EQ(detail->model()->rowCount(), 5);
    EXPECT_EQ(detail->model()->headerData(0, Qt::Horizontal).toString(), "Statut");
    EXPECT_EQ(detail->model()->index(0, 0).data().toString(), "A exporter");
    EXPECT_TRUE(recap->isColumnHidden(9)); // the rebuilt balance
    // The footers use a comma and two decimals; the debit total 52,50 is 12,50 from kIbanA plus
    // 40,00 from kIbanB, as the filtered check below confirms.
    EXPECT_EQ(enfant<QLabel>(f.get(), "PiedDebit")->text(), "52,50");
    EXPECT_EQ(enfant<QLabel>(f.get(), "PiedCredit")->text(), "1334,51");
    EXPECT_EQ(enfant<QLabel>(f.get(), "PiedNombre")->text(), "5");

    // Focusing the second recap row keeps only that account's rows, and the footers follow.
    const QString ibanLigne2 = recap->model()->index(1, 0).data().toString();
    recap->setCurrentIndex(recap->model()->index(1, 0));
    const int n = detail->model()->rowCount();
    // kIbanA owns three of the five entries and kIbanB the other two.
    EXPECT_EQ(n, ibanLigne2 == kIbanA ? 3 : 2);
    for (int i = 0; i < n; ++i) EXPECT_EQ(detail->model()->index(i, 1).data().toString(), ibanLigne2);
    EXPECT_EQ(enfant<QLabel>(f.get(), "PiedNombre")->text(), QString::number(n));
    EXPECT_EQ(enfant<QLabel>(f.get(), "PiedDebit")->text(), ibanLigne2 == kIbanA ? "12,50" : "40,00");

    // "Nouvelle sélection" goes back with the values kept; a selection without entries stays there.
    clic(f.get(), "BtnNouvelleSelection");
    EXPECT_EQ(page(f.get())->objectName(), "tsSelection");
    // A minimum date after all the reference entries makes Go find nothing, so it shows the
    // information and stays on the selection page.
    enfant<QLineEdit>(f.get(), "edDateMin")->setText(QStringLiteral("01/06/2026"));
    attendre(Prompts::Kind::Information, QStringLiteral("Aucune ecriture trouvee pour cette selection."));
    clic(f.get(), "BtnGo");
    EXPECT_EQ(page(f.get())->objectName(), "tsSelection");
    capture(f.get(), QStringLiteral("releves_selection"));
}

TEST_F(Releves, FullHistoryFromALowerCaseIbanThenCsvWritesOnlyWhatWasNotExported)
{
    // One entry of account A already exported.
    t.dm().ChargerExportEnMemTable(kIbanA, QStringLiteral("05/01/2026"), QStringLiteral("05/01/2026"), {}, false,
                                   QStringLiteral("NOCARD"));
    ASSERT_EQ(t.dm().ExporterCSVCompte({}, t.out + QStringLiteral("avant"), {}, {}, QStringLiteral("EXPORT"), false), 1);

    // The lower-case IBAN still selects account A, so the match ignores case; historique true
    // opens straight on the results, with exported rows shown.
    auto f = ouvrir(8, kIbanA.toLower(), true);
    EXPECT_EQ(enfant<QComboBox>(f.get(), "cbCompte")->currentData().toString(), kIbanA);
    EXPECT_EQ(page(f.get())->objectName(), "tsResultat");
    // Account A has three entries: the two still to export plus the one exported above.
    EXPECT_EQ(avertissement(f.get()), "Historique complet : 2 a exporter, 1 deja exportee(s).");
    EXPECT_EQ(enfant<QTableView>(f.get(), "viewDetail")->model()->index(2, 0).data().toString(), "Deja exportee");
    capture(f.get(), QStringLiteral("releves_resultat"));

    attendre(Prompts::Kind::Information, QStringLiteral("2 ecriture(s) exportee(s) en CSV.\n") + t.out);
    clic(f.get(), "BtnExportCSV");
    // After the CSV export the history view stays open and its counts are refreshed: the two
    // written entries move to the exported side, 0 and 3.
    EXPECT_EQ(avertissement(f.get()), "Historique complet : 0 a exporter, 3 deja exportee(s).");
    EXPECT_EQ(t.fichiers(QStringLiteral("*.csv")).size(), 1);
    // Each export journals a DEBUT line with account, mode, folder and user, then an OK line with
    // the count written.
    EXPECT_EQ(t.inst.journal(QStringLiteral("EXPORT_RELEVES")),
              (QStringList{"EXPORT_RELEVES|Debut export CSV releves. Compte=" + kIbanA + " Mode=EXPORT Repertoire=" + t.out +
                               " Utilisateur=MARIE|DEBUT|Releves",
                           "EXPORT_RELEVES|Export CSV releves termine : 2 ecriture(s)|OK|Releves"}));

    // A fresh selection hides exported entries again: nothing left for this account.
    clic(f.get(), "BtnNouvelleSelection");
    // A new selection leaves history mode, so Go hides exported entries again and account A has
    // none left.
    EXPECT_FALSE(f->HistoriqueComplet());
    attendre(Prompts::Kind::Information, QStringLiteral("Aucune ecriture trouvee pour cette selection."));
    clic(f.get(), "BtnGo");
}

TEST_F(Releves, UnknownInitialIbanKeepsAllAccounts)
{
    // An IBAN with an extra suffix matches no listed account, so the combo stays on the
    // all-accounts entry.
    auto f = ouvrir(9, kIbanA + QStringLiteral("CB01"));
    EXPECT_EQ(enfant<QComboBox>(f.get(), "cbCompte")->currentIndex(), 0);
}

TEST_F(Releves, FolderChecksAndReexportConfirmationStopBeforeAnyFile)
{
    auto f = ouvrir(9);
    clic(f.get(), "BtnGo");
    auto* rep = enfant<QLineEdit>(f.get(), "EditRepertoire");

    // A folder made only of spaces counts as empty.
    rep->setText(QStringLiteral("   "));
    attendre(Prompts::Kind::Warning, QStringLiteral("Indiquez un repertoire de destination."));
    clic(f.get(), "BtnExportCSV");

    // A plain file where the folder should be cannot become a folder.
    QFile bloque(t.inst.folder() + QStringLiteral("fichier"));
    ASSERT_TRUE(bloque.open(QIODevice::WriteOnly));
    bloque.close();
    // The folder cannot be created under a regular file; the message shows the path with a
    // trailing slash added.
    rep->setText(t.inst.folder() + QStringLiteral("fichier/sous"));
    attendre(Prompts::Kind::Warning, QStringLiteral("Repertoire inaccessible en ecriture :\n") + t.inst.folder() +
                                         QStringLiteral("fichier/sous/"));
    clic(f.get(), "BtnExportOFX");

    // Re-export answered No: nothing written, "ANNULE" journaled.
    rep->setText(t.out);
    // With re-export checked, every export first asks for confirmation; the answer given here is
    // No. "Compte" is empty because the selection covers all accounts.
    enfant<QCheckBox>(f.get(), "chkReexport")->setChecked(true);
    attendre(Prompts::Kind::WarningQuestion,
             QStringLiteral("ATTENTION - REEXPORTATION\n\nLes ecritures deja exportees vont etre exportees une nouvelle "
                            "fois.\nSi le fichier precedent a deja ete integre en comptabilite, cela peut y creer des "
                            "doublons.\n\nFormat : OFX\nCompte : \n\nConfirmer la reexportation ?"),
             false);
    clic(f.get(), "BtnExportOFX");
    // The refusal is journaled as ANNULE with the user, format and account.
    EXPECT_EQ(t.inst.journal(QStringLiteral("REEXPORT")),
              QStringList{"REEXPORT|Reexportation abandonnee par MARIE. Format=OFX Compte=|ANNULE|Releves"});
    EXPECT_TRUE(t.fichiers().isEmpty());
}

TEST_F(Releves, ExportsAreRefusedWhileTheSynchronisationLockIsHeld)
{
    // The lock path is derived from the data folder, so the window's export takes this same lock.
    NamedLock autre(NamedLock::CheminVerrouSynchronisation(t.dm().chemin_data));
    // Another process holds it: a second open file description of the same file.
    ASSERT_TRUE(autre.tryLock());
    auto f = ouvrir(9);
    clic(f.get(), "BtnGo");
    // Go still works while the lock is held; only the export is refused, journaled as ECHEC, with
    // no file written.
    attendre(Prompts::Kind::Warning, QStringLiteral("Export refuse : une synchronisation ou un export est deja en cours"));
    clic(f.get(), "BtnExportCSV");
    EXPECT_TRUE(t.fichiers().isEmpty());
    EXPECT_EQ(t.inst.journal(QStringLiteral("EXPORT_RELEVES")),
              QStringList{"EXPORT_RELEVES|Export refuse : une synchronisation ou un export est deja en cours|ECHEC|Releves"});
}

TEST_F(Releves, CsvAndOfxOfTwoIbansMatchTheGoldenFilesAndTheOfxReaders)
{
    auto f = ouvrir(9);
    auto* rep = enfant<QLineEdit>(f.get(), "EditRepertoire");
    clic(f.get(), "BtnGo");
    rep->setText(t.out + QStringLiteral("csv"));
    // After the CSV export the window reloads the default selection, finds nothing left, reports
    // it and goes back to the selection page, hence two prompts in this order.
    attendre(Prompts::Kind::Information, QStringLiteral("5 ecriture(s) exportee(s) en CSV."));
    attendre(Prompts::Kind::Information, QStringLiteral("Aucune ecriture trouvee pour cette selection."));
    clic(f.get(), "BtnExportCSV");
    EXPECT_EQ(page(f.get())->objectName(), "tsSelection");

    // The same entries again as OFX, through the re-export.
    enfant<QCheckBox>(f.get(), "chkReexport")->setChecked(true);
    clic(f.get(), "BtnGo");
    // With re-export checked, the same five entries show as already exported and none as to
    // export.
    EXPECT_EQ(avertissement(f.get()), "Reexport : 0 a exporter, 5 deja exportee(s).");
    rep->setText(t.out + QStringLiteral("ofx"));
    // The expected text is only a fragment of the full re-export confirmation; the answer is Yes.
    attendre(Prompts::Kind::WarningQuestion, QStringLiteral("Format : OFX"), true);
    // The OFX export wrote two files for the two accounts, in the ofx subfolder.
    attendre(Prompts::Kind::Information, QStringLiteral("5 ecriture(s) exportee(s) dans 2 fichier(s) OFX.\n") + t.out +
                                             QStringLiteral("ofx/"));
    clic(f.get(), "BtnExportOFX");
    EXPECT_TRUE(t.inst.journal(QStringLiteral("EXPORT_RELEVES"))
                    .contains("EXPORT_RELEVES|Export OFX termine : 5 ecriture(s), 2 fichier(s), mode REEXPORT, repertoire " +
                              t.out + "ofx/|OK|Releves"));
    // A confirmed re-export is journaled as ALERTE.
    EXPECT_TRUE(t.inst.journal(QStringLiteral("REEXPORT"))
                    .contains("REEXPORT|REEXPORTATION confirmee par MARIE. Format=OFX Compte= : des ecritures deja "
                              "exportees vont etre reexportees.|ALERTE|Releves"));

    int transactions = 0;
    // verifierContreGolden returns how many files were compared; for OFX it also adds up the
    // transactions read back, five in all.
    EXPECT_EQ(verifierContreGolden(t.out + QStringLiteral("csv")), 2);
    EXPECT_EQ(verifierContreGolden(t.out + QStringLiteral("ofx"), &transactions), 2);
    EXPECT_EQ(transactions, 5);
}

} // namespace

namespace {

TEST_F(Releves, HundredThousandEntriesOpenAndScrollWithoutAWidgetPerRow)
{
    // The final export table is filled directly, with no selection: 60000 rows on kIbanA and 40000
    // on kIbanB, dates cycling over 365 days, debit 1.0 each, so the debit footer is 100000,00.
    auto& table = t.dm().KBMemTableExportFinal;
    table.reopen();
    for (int n = 0; n < 100000; ++n) {
        ExportFinalRow r;
        r.ecriture_id = n + 1;
        r.iban = n < 60000 ? kIbanA : kIbanB;
        r.Date_ecriture = QDate(2025, 1, 1).addDays(n % 365);
        r.description = QStringLiteral("Ligne %1").arg(n);
        r.debit = 1.0;
        table.rows.push_back(r);
    }
    // The recap is rebuilt from these rows before the window opens, so the recap grid lists both
    // accounts.
    t.dm().RemplirRecapComptesExport();
    auto f = ouvrir(9);
    // Widgets are counted before loading so the check below can tell whether the grid created
    // child widgets per row.
    const int widgetsAvant = f->findChildren<QWidget*>().size();
    // AfficherChargement shows the already loaded rows directly, without going through Go.
    f->AfficherChargement(100000);
    QTableView* detail = enfant<QTableView>(f.get(), "viewDetail");
    EXPECT_EQ(detail->model()->rowCount(), 100000);
    EXPECT_EQ(enfant<QLabel>(f.get(), "PiedDebit")->text(), "100000,00");
    detail->scrollToBottom();
    // Processing events lets the scroll and layout settle before indexAt reads the row at the
    // bottom of the viewport.
    QApplication::processEvents();
    const QModelIndex bas = detail->indexAt(QPoint(5, detail->viewport()->height() - 5));
    EXPECT_GT(bas.row(), 99000);
    // Column 6 of the detail grid holds the description.
    EXPECT_EQ(detail->model()->index(99999, 6).data().toString(), "Ligne 99999");
    // The grid paints rows from the model: no widget appears per row.
    EXPECT_LT(f->findChildren<QWidget*>().size(), widgetsAvant + 20);

    QTableView* recap = enfant<QTableView>(f.get(), "viewRecap");
    ASSERT_EQ(recap->model()->index(0, 0).data().toString(), kIbanA);
    recap->setCurrentIndex(recap->model()->index(0, 0));
    // Focusing the recap row of kIbanA filters the detail grid to its 60000 rows, and the count
    // footer follows.
    EXPECT_EQ(detail->model()->rowCount(), 60000);
    EXPECT_EQ(enfant<QLabel>(f.get(), "PiedNombre")->text(), "60000");
}

} // namespace
