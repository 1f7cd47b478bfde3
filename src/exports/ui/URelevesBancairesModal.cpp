/*
 * Builds the statements window on the shared export base. Its configuration uses the NOCARD loader
 * filter. It adds an "Export OFX" button, gated by level through AppliquerNiveau. It fills the
 * account picker with non-card accounts only. ExporterOFX runs several checks in order before
 * loading the selection under the system-wide lock and writing OFX files. It reloads the grids on
 * every return that follows the load.
 */
#include "exports/ui/URelevesBancairesModal.h"

#include "exports/UExportUtils.h"
#include "platform/NamedLock.h"
#include "platform/Prompts.h"
#include "store/Udatamodule1.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QPushButton>

namespace {

// Everything that makes this window the statements one rather than the card one; cartes stays
// false.
ConfigFenetreExport configReleves()
{
    ConfigFenetreExport c;
    c.nomObjet = QStringLiteral("FormRelevesBancairesModal");
    c.titre = QString::fromUtf8("Relevés bancaires");
    c.nomPages = QStringLiteral("pcReleves");
    c.nomCombo = QStringLiteral("cbCompte");
    c.libelleCombo = QStringLiteral("Selection  IBAN :");
    c.source = QStringLiteral("Releves");
    c.filtre = QStringLiteral("NOCARD");
    c.motCsv = QStringLiteral("releves");
    c.operationCsv = QStringLiteral("EXPORT_RELEVES");
    return c;
}

} // namespace

TFormRelevesBancairesModal::TFormRelevesBancairesModal(QWidget* AOwner, TDataModule1& dm, const QString& AInitialIban,
                                                       bool AHistoriqueComplet)
    : TFormExportBase(AOwner, dm, configReleves())
{
    FInitialIban = AInitialIban;
    FHistoriqueComplet = AHistoriqueComplet;
    BtnExportOFX = AjouterBouton(PanelActions, "BtnExportOFX", QStringLiteral("Export OFX"));
    // The OFX button goes in at position 4 of the action panel's bottom row.
    ligneBas_->insertWidget(4, BtnExportOFX);
    QObject::connect(BtnExportOFX, &QPushButton::clicked, this, [this] { BtnExportOFXClick(); });
}

void TFormRelevesBancairesModal::Executer(QWidget* AOwner, TDataModule1& dm, const QString& AInitialIban,
                                          bool AHistoriqueComplet)
{
    TFormRelevesBancairesModal form(AOwner, dm, AInitialIban, AHistoriqueComplet);
    form.exec();
}

// Runs after the base class's own gating; OFX export needs level 7 or more.
void TFormRelevesBancairesModal::AppliquerNiveau(int niveau) { BtnExportOFX->setEnabled(niveau >= 7); }

void TFormRelevesBancairesModal::RemplirComboComptes()
{
    cbCompte->clear();
    // The first item's empty IBAN stands for every account that the query below keeps.
    cbCompte->addItem(QStringLiteral("-- Tous les comptes (hors cartes) --"), QString());
    // An account is left out when its type is "card" in any case, or when its bank name contains
    // "/ CARTE" in any case. Null columns count as empty strings.
    SqlQuery q(dm_.UnConnection_dossier,
               QStringLiteral("SELECT iban, type_compte, nom_banque, client_raison_sociale FROM T_COMPTES "
                              "WHERE LOWER(COALESCE(type_compte, '')) <> 'card' "
                              "AND UPPER(COALESCE(nom_banque, '')) NOT LIKE '%/ CARTE%' ORDER BY nom_banque, iban"));
    while (q.next()) {
        // Each item reads "X  [B / C]  (T)" for IBAN X, bank B, client C and type T. The " / C"
        // part is dropped when the client is empty. The item's data is the bare IBAN.
        QString t = q.text(0) + QStringLiteral("  [") + q.text(2);
        if (!q.text(3).isEmpty()) t += QStringLiteral(" / ") + q.text(3);
        t += QStringLiteral("]  (") + q.text(1) + u')';
        cbCompte->addItem(t, q.text(0));
    }
    cbCompte->setCurrentIndex(0);
}

void TFormRelevesBancairesModal::BtnExportOFXClick() { Proteger([this] { ExporterOFX(); }); }

void TFormRelevesBancairesModal::ExporterOFX()
{
    // The checks run in this order: level, folder, export mode, re-export confirmation, then the
    // lock. Each one shows its own message and stops the export.
    if (!NiveauExportSuffisant(QStringLiteral("export OFX releves"))) return;
    QString dossier;
    if (!VerifierRepertoire(dossier)) return;
    const QString mode = ModeExport();
    if (mode.isEmpty()) return;
    if (!ConfirmerReexport(QStringLiteral("OFX"))) return;
    NamedLock verrou;
    if (!PrendreVerrou(verrou)) return;
    // The memory table is reloaded with the export's selection; the re-export flag follows the
    // mode. The grids no longer show what the user reviewed until they are reloaded.
    const int charges = dm_.ChargerExportEnMemTable(IbanSelectionne(), edDateMin->text(), edDateMax->text(), {},
                                                    mode == QLatin1String("REEXPORT"), config_.filtre);
    // The destructor runs on every return from here on and reloads the grids through Proteger, so
    // an error while reloading is shown and journaled instead of escaping a destructor. It is
    // declared after the lock, so it runs while the lock is still held unless unlock was already
    // called.
    struct Recharge {
        TFormRelevesBancairesModal* f;
        ~Recharge() { f->Proteger([this] { f->Charger(); }); }
    } recharge{this};
    if (charges <= 0 || !dm_.FDMemTableExport.active || dm_.FDMemTableExport.isEmpty()) {
        prompts().information(config_.titre, QStringLiteral("Aucune ecriture a exporter avec cette option."));
        return;
    }
    int fichiers = 0;
    // n is the number of entries written, and fichiers receives the number of files.
    const int n = EcrireRelevesOFX(dm_.UnConnection_dossier, dm_.FDMemTableExport, dossier, mode, Login(), fichiers);
    // The lock is released before the journal line and the messages, so the user's reading time
    // does not hold up other exports.
    verrou.unlock();
    if (n > 0) {
        Journal(QStringLiteral("EXPORT_RELEVES"),
                QStringLiteral("Export OFX termine : %1 ecriture(s), %2 fichier(s), mode %3, repertoire %4")
                    .arg(QString::number(n), QString::number(fichiers), mode, dossier),
                QStringLiteral("OK"));
        prompts().information(config_.titre, QStringLiteral("%1 ecriture(s) exportee(s) dans %2 fichier(s) OFX.\n")
                                                     .arg(QString::number(n), QString::number(fichiers)) +
                                                 dossier);
    } else {
        prompts().information(config_.titre, QStringLiteral("Aucune ecriture a exporter."));
    }
}
