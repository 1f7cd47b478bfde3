/*
 * Builds the bank-card version of the shared export window. A settings block handed to
 * TFormExportBase selects the "Cartes" source and the "CARD" filter, and the constructor adds four
 * buttons to the inherited action rows. Edit, delete and corrections go through CorrectionsCartes
 * using the ecriture_id of the focused detail row, and the grid is reloaded with Charger() when a
 * change is reported as done. The accounting export runs a fixed chain of checks, reloads the rows
 * for the chosen mode, writes them through ExportComptableCartes and logs a DEBUT line, then an OK
 * or ECHEC line, under one operation name.
 */
#include "exports/ui/UCartesBancairesModal.h"

#include "exports/UCorrectionsCartes.h"
#include "exports/UExportComptableCartes.h"
#include "exports/ui/UCorrectionsCartesModal.h"
#include "exports/ui/UExportComptableCartesOptions.h"
#include "exports/ui/UModifierCarteModal.h"
#include "platform/NamedLock.h"
#include "platform/Prompts.h"
#include "store/Udatamodule1.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>

namespace {

// Operation name for every journal line of the accounting export, kept apart from the CSV export's
// operationCsv.
const QString kOperationCompta = QStringLiteral("EXPORT_CARTES_COMPTABLE");

// Settings that turn the shared export window into the card window; filtre "CARD" is also passed
// to ChargerExportEnMemTable by the accounting export.
ConfigFenetreExport configCartes()
{
    ConfigFenetreExport c;
    c.nomObjet = QStringLiteral("FormCartesBancairesModal");
    c.titre = QStringLiteral("Cartes bancaires");
    c.nomPages = QStringLiteral("pcCartes");
    c.nomCombo = QStringLiteral("cbCarte");
    c.libelleCombo = QStringLiteral("Selection carte :");
    c.source = QStringLiteral("Cartes");
    c.filtre = QStringLiteral("CARD");
    c.motCsv = QStringLiteral("cartes");
    c.operationCsv = QStringLiteral("EXPORT_CARTES");
    c.cartes = true;
    return c;
}

} // namespace

TFormCartesBancairesModal::TFormCartesBancairesModal(QWidget* AOwner, TDataModule1& dm, const QString& AInitialIban)
    : TFormExportBase(AOwner, dm, configCartes())
{
    FInitialIban = AInitialIban;
    // A non-empty initial IBAN also sets the full-history flag, so the window opens on that card's
    // whole history.
    FHistoriqueComplet = !AInitialIban.isEmpty();
    BtnModifier = AjouterBouton(PanelActions, "BtnModifier", QStringLiteral("Modifier"));
    BtnSupprimer = AjouterBouton(PanelActions, "BtnSupprimer", QStringLiteral("Supprimer"));
    BtnCorrections = AjouterBouton(PanelActions, "BtnCorrections", QStringLiteral("Corrections..."));
    BtnExportComptable = AjouterBouton(PanelActions, "BtnExportComptable", QStringLiteral("Export compta"));
    // The slots inside the inherited rows are fixed: Modifier, Supprimer and Corrections go at
    // indexes 1, 2 and 3 of the top row, and the accounting export at index 4 of the bottom row.
    ligneHaut_->insertWidget(1, BtnModifier);
    ligneHaut_->insertWidget(2, BtnSupprimer);
    ligneHaut_->insertWidget(3, BtnCorrections);
    ligneBas_->insertWidget(4, BtnExportComptable);
    QObject::connect(BtnModifier, &QPushButton::clicked, this, [this] { BtnModifierClick(); });
    QObject::connect(BtnSupprimer, &QPushButton::clicked, this, [this] { BtnSupprimerClick(); });
    QObject::connect(BtnCorrections, &QPushButton::clicked, this, [this] { BtnCorrectionsClick(); });
    QObject::connect(BtnExportComptable, &QPushButton::clicked, this, [this] { BtnExportComptableClick(); });
    // The filter goes on the viewport, which receives a table view's mouse events, so eventFilter
    // sees the double clicks before the view does.
    viewDetail->viewport()->installEventFilter(this);
}

void TFormCartesBancairesModal::Executer(QWidget* AOwner, TDataModule1& dm, const QString& AInitialIban)
{
    // Built on the stack: the dialog lives only for the modal exec() and is destroyed when it
    // returns.
    TFormCartesBancairesModal form(AOwner, dm, AInitialIban);
    form.exec();
}

void TFormCartesBancairesModal::AppliquerNiveau(int niveau)
{
    // User levels: 7 and above may run the accounting export, 9 and above may edit or delete; the
    // double-click edit checks level 9 again on its own.
    BtnExportComptable->setEnabled(niveau >= 7);
    BtnModifier->setEnabled(niveau >= 9);
    BtnSupprimer->setEnabled(niveau >= 9);
}

void TFormCartesBancairesModal::RemplirComboComptes()
{
    cbCompte->clear();
    // The first item's data is an empty IBAN and stands for all cards.
    cbCompte->addItem(QStringLiteral("-- Toutes les cartes --"), QString());
    // A card account has type_compte "card" in any letter case, or a bank name containing "/
    // CARTE" once upper-cased; COALESCE turns null columns into empty texts before both tests.
    SqlQuery q(dm_.UnConnection_dossier,
               QStringLiteral("SELECT iban, type_compte, nom_banque, client_raison_sociale FROM T_COMPTES "
                              "WHERE LOWER(COALESCE(type_compte, '')) = 'card' "
                              "OR UPPER(COALESCE(nom_banque, '')) LIKE '%/ CARTE%' ORDER BY nom_banque, iban"));
    while (q.next()) {
        // Label example: IBAN AAA, bank B and client C give "AAA  [B / C]"; with no client the " /
        // C" part is left out.
        QString t = q.text(0) + QStringLiteral("  [") + q.text(2);
        if (!q.text(3).isEmpty()) t += QStringLiteral(" / ") + q.text(3);
        t += u']';
        // The item data is the bare IBAN, not the display label.
        cbCompte->addItem(t, q.text(0));
    }
    cbCompte->setCurrentIndex(0);
}

qint64 TFormCartesBancairesModal::EcritureIdCourante() const
{
    const QModelIndex cur = viewDetail->currentIndex();
    // With no focused cell the id is 0, and the CorrectionsCartes calls receive it as it is.
    if (!cur.isValid()) return 0;
    // The id is read as text from the hidden ColEcritureId column of the focused row, whatever
    // column has the focus, and CorrectionsCartes converts it.
    return CorrectionsCartes::EcritureIdCourante(
        modeleDetail()->index(cur.row(), ModeleDetailExport::ColEcritureId).data().toString());
}

void TFormCartesBancairesModal::BtnModifierClick()
{
    Proteger([this] {
        // The edit dialog is passed as a callback, so CorrectionsCartes decides whether it is
        // shown and what happens to the values. Only a Fait result reloads the grid; any other
        // result leaves the display unchanged.
        const auto r = CorrectionsCartes::ModifierSelection(dm_, EcritureIdCourante(), [this](CorrectionsCartes::ValeursCarte& v) {
            return TFormModifierCarteModal::Executer(this, v);
        });
        if (r == CorrectionsCartes::Resultat::Fait) Charger();
    });
}

void TFormCartesBancairesModal::BtnSupprimerClick()
{
    Proteger([this] {
        // As with the edit, only a Fait result reloads the grid.
        if (CorrectionsCartes::SupprimerSelection(dm_, EcritureIdCourante()) == CorrectionsCartes::Resultat::Fait)
            Charger();
    });
}

void TFormCartesBancairesModal::viewDetailCellDblClick(int row, Qt::MouseButton bouton)
{
    // The level is checked again at click time because a double click does not go through the
    // disabled BtnModifier; double clicks with other buttons and negative rows do nothing.
    if (bouton != Qt::LeftButton || NiveauCourant() < 9 || row < 0) return;
    // Moves the focus to column 0 of the clicked row so that EcritureIdCourante reads that row's
    // id.
    viewDetail->setCurrentIndex(modeleDetail()->index(row, 0));
    BtnModifierClick();
}

bool TFormCartesBancairesModal::eventFilter(QObject* o, QEvent* e)
{
    if (o == viewDetail->viewport() && e->type() == QEvent::MouseButtonDblClick) {
        auto* me = static_cast<QMouseEvent*>(e);
        const QModelIndex idx = viewDetail->indexAt(me->position().toPoint());
        // A double click outside any row starts no edit, but the return below still swallows it.
        if (idx.isValid()) viewDetailCellDblClick(idx.row(), me->button());
        return true; // handled: no other double-click behaviour on a read-only grid
    }
    // Every other object and event goes to the base filter unchanged.
    return TFormExportBase::eventFilter(o, e);
}

void TFormCartesBancairesModal::BtnCorrectionsClick()
{
    Proteger([this] {
        TFormCorrectionsCartesModal::Executer(this, dm_);
        // Corrections can change the stored lines, so the grid is reloaded, but only when the
        // result page is the one on view.
        if (pcPages->currentWidget() == tsResultat) Charger();
    });
}

void TFormCartesBancairesModal::BtnExportComptableClick()
{
    Proteger([this] {
        if (!NiveauExportSuffisant(QStringLiteral("export comptable cartes"))) return;
        // A table that is empty at this point stops the export before any question is asked.
        if (dm_.KBMemTableExportFinal.isEmpty()) {
            prompts().information(config_.titre, QStringLiteral("Aucune ecriture a exporter."));
            return;
        }
        const QString mode = ModeExport();
        // An empty mode ends the export with no message.
        if (mode.isEmpty()) return;
        if (!ConfirmerReexport(QStringLiteral("CSV COMPTABLE CARTES"))) return;
        QString journal, compte;
        // Cancelling the options dialog is both logged as ANNULE and shown to the user.
        if (!TFormExportComptableCartesOptions::Executer(this, journal, compte)) {
            const QString m = QStringLiteral("Export comptable annule dans la boite d'options");
            Journal(kOperationCompta, m, QStringLiteral("ANNULE"));
            prompts().information(config_.titre, m);
            return;
        }
        QString dossier;
        if (!VerifierRepertoire(dossier)) return;
        // The lock is held from here on; it is released explicitly right after the writing, on
        // success or on throw, so the log line and the message box that follow do not hold it.
        NamedLock verrou;
        if (!PrendreVerrou(verrou)) return;
        // Reloads the rows for the selected card and date range; the re-export flag is true only
        // for the mode "REEXPORT", and the card filter keeps the rows to card accounts.
        const int charges = dm_.ChargerExportEnMemTable(IbanSelectionne(), edDateMin->text(), edDateMax->text(), {},
                                                        mode == QLatin1String("REEXPORT"), config_.filtre);
        // A count of zero or less stops here, and Charger() refreshes the window after the reload
        // above.
        if (charges <= 0) {
            prompts().information(config_.titre, QStringLiteral("Aucune ecriture a exporter avec cette option."));
            Charger();
            return;
        }
        // The DEBUT line records every setting of the run, including the fixed contra account
        // taken from ExportComptableCartes.
        Journal(kOperationCompta,
                QStringLiteral("Debut export comptable cartes. Journal=") + journal + QStringLiteral(" Compte511=") +
                    compte + QStringLiteral(" Contrepartie=") + ExportComptableCartes::kCompteContrepartie +
                    QStringLiteral(" Mode=") + mode + QStringLiteral(" Repertoire=") + dossier +
                    QStringLiteral(" Utilisateur=") + Login(),
                QStringLiteral("DEBUT"));
        try {
            int fichiers = 0;
            const int n = ExportComptableCartes::ExporterComptableCartes(dm_, journal, compte, dossier, mode, fichiers);
            verrou.unlock();
            // Each entry gives two accounting lines, so the line count is 2 * n; for example, 15
            // entries in 2 files log "15 ecriture(s), 30 ligne(s) comptable(s), 2 fichier(s)".
            Journal(kOperationCompta,
                    QStringLiteral("Export comptable termine : %1 ecriture(s), %2 ligne(s) comptable(s), %3 fichier(s)")
                        .arg(n)
                        .arg(2 * n)
                        .arg(fichiers),
                    QStringLiteral("OK"));
            prompts().information(config_.titre,
                                  QStringLiteral("%1 ecriture(s) exportee(s) en %2 lignes comptables.\n%3 fichier(s) "
                                                 "cree(s) dans :\n")
                                          .arg(n)
                                          .arg(2 * n)
                                          .arg(fichiers) +
                                      dossier);
        } catch (const std::exception& e) {
            verrou.unlock();
            // For an SqlError the text comes from message(); any other exception gives its what()
            // text, read as UTF-8.
            const QString texte = [&] {
                if (auto* s = dynamic_cast<const SqlError*>(&e)) return s->message();
                return QString::fromUtf8(e.what());
            }();
            Journal(kOperationCompta, QStringLiteral("Erreur export comptable : ") + texte, QStringLiteral("ECHEC"));
            prompts().warning(config_.titre, QStringLiteral("Echec de l'export comptable :\n") + texte);
        }
        // Runs after both success and failure, so the grid shows the state the database was left
        // in.
        Charger();
    });
}
