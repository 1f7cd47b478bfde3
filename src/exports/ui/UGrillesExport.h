#pragma once
#include "store/MemTables.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class NamedLock;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QWidget;
class TDataModule1;

// The detail rows of an export selection (KBMemTableExportFinal), read-only, with an optional
// filter on one IBAN kept as a list of row numbers so that 100,000 rows filter without copying.
class ModeleDetailExport : public QAbstractTableModel {
public:
    enum Colonne {
        ColStatut, ColIban, ColType, ColDateEcriture, ColDateValeur, ColLibelleOrigine, ColDescription,
        ColDebit, ColCredit, ColUpdatedAt, ColReference, ColAccountId, ColEcritureId, NbColonnes
    };
    ModeleDetailExport(MemTable<ExportFinalRow>& table, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // The table's rows changed: the filter is dropped and the totals computed again.
    void Recharger();
    // Only the rows of that IBAN (trimmed; empty: every row).
    void Filtrer(const QString& iban);
    const ExportFinalRow* Ligne(int row) const;
    // Footer totals over the rows shown.
    double totalDebit() const { return totalDebit_; }
    double totalCredit() const { return totalCredit_; }
    int nombre() const { return rowCount(); }

private:
    void calculerTotaux();
    MemTable<ExportFinalRow>& table_;
    bool filtre_ = false;
    std::vector<int> visibles_;
    double totalDebit_ = 0, totalCredit_ = 0;
};

// One row per account of the selection (kMemetablerecapcomptesexport), read-only.
class ModeleRecapExport : public QAbstractTableModel {
public:
    enum Colonne {
        ColIban, ColType, ColBanque, ColClient, ColObservation, ColDateMini, ColDateMaxi, ColTotalDebit,
        ColTotalCredit, ColSolde, ColNbEcritures, ColUpdatedAt, NbColonnes
    };
    ModeleRecapExport(MemTable<RecapCompteRow>& table, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void Recharger();

private:
    MemTable<RecapCompteRow>& table_;
};

// What differs between the statements window and its twin for card lines.
struct ConfigFenetreExport {
    QString nomObjet;        // the window's objectName
    QString titre;           // caption
    QString nomPages;        // the page control's objectName
    QString nomCombo;        // the account picker's objectName
    QString libelleCombo;    // its label
    QString source;          // journal source
    QString filtre;          // loader filter: "NOCARD" or "CARD"
    QString motCsv;          // "releves" or "cartes" in the CSV journal lines
    QString operationCsv;    // "EXPORT_RELEVES" or "EXPORT_CARTES"
    bool cartes = false;     // card window: ecriture_id column kept (hidden)
};

// The statements window and the cards window share everything here: the two pages, the grids
// over the data module's memory tables, the warning line, the folder checks, the re-export
// confirmation and the statement CSV export. Each button handler shows and journals what goes
// wrong; nothing is thrown out of it.
class TFormExportBase : public QDialog {
public:
    TFormExportBase(QWidget* AOwner, TDataModule1& dm, const ConfigFenetreExport& config);
    ~TFormExportBase() override;

    void FormShow();
    void Charger();
    // Shows what the last load put in the memory tables (`n` rows loaded): grids, filter off,
    // warning line, then the result page, or the selection page with a message when nothing.
    void AfficherChargement(int n);
    void BtnGoClick() { Proteger([this] { Charger(); }); }
    void BtnNouvelleSelectionClick();
    void BtnParcourirClick();
    void BtnExportCSVClick();
    void BtnFermerClick();
    void viewRecapFocusedRecordChanged(int row);
    void AppliquerFiltreDetail(const QString& iban);
    void MettreAJourAvertissement();
    bool ConfirmerReexport(const QString& format);
    bool VerifierRepertoire(QString& dossier);
    QString IbanSelectionne() const;
    bool HistoriqueComplet() const { return FHistoriqueComplet; }

    // The folder picker (title, start folder) -> chosen folder or empty; tests replace it.
    std::function<QString(const QString&, const QString&)> ChoisirRepertoire;

    ModeleDetailExport* modeleDetail() const { return detail_; }
    ModeleRecapExport* modeleRecap() const { return recap_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Fills the account picker: the first item stands for every account (empty IBAN).
    virtual void RemplirComboComptes() = 0;
    // Extra level gating of a subclass, after the common one.
    virtual void AppliquerNiveau(int) {}

    // Runs a handler's work; an error is shown, journaled and stops it. False when it stopped.
    bool Proteger(const std::function<void()>& action);
    // The system-wide lock of the synchronisation and exports, taken without waiting; false,
    // with the message and a journal line, when someone holds it.
    bool PrendreVerrou(NamedLock& verrou);
    // "EXPORT", or "REEXPORT" when the box is ticked; empty (after the message) when refused.
    QString ModeExport();
    // Exports are for levels 7 to 9: false, with the journal line "Tentative " + `quoi` + " refusee
    // pour <login>" and the message, below that.
    bool NiveauExportSuffisant(const QString& quoi);
    bool ReexportCoche() const;
    void Journal(const QString& operation, const QString& message, const QString& resultat);
    void AfficherPage(bool resultat);
    int NiveauCourant() const;
    QString Login() const;
    QPushButton* AjouterBouton(QWidget* parent, const char* nom, const QString& texte);

    TDataModule1& dm_;
    ConfigFenetreExport config_;
    QString FInitialIban;
    bool FHistoriqueComplet = false;

    QStackedWidget* pcPages = nullptr;
    QWidget* tsSelection = nullptr;
    QWidget* tsResultat = nullptr;
    QComboBox* cbCompte = nullptr;
    QLineEdit* edDateMin = nullptr;
    QLineEdit* edDateMax = nullptr;
    QCheckBox* chkReexport = nullptr;
    QWidget* PanelActions = nullptr;
    // The action panel's two rows: the subclass inserts its own buttons (after "Nouvelle
    // sélection" on the top row, after "Export CSV" on the bottom row).
    QHBoxLayout* ligneHaut_ = nullptr;
    QHBoxLayout* ligneBas_ = nullptr;
    QLineEdit* EditRepertoire = nullptr;
    QPushButton* BtnParcourir = nullptr;
    QPushButton* BtnExportCSV = nullptr;
    QLabel* LabelAvertissement = nullptr;
    QTableView* viewRecap = nullptr;
    QTableView* viewDetail = nullptr;
    QLabel* PiedDebit = nullptr;
    QLabel* PiedCredit = nullptr;
    QLabel* PiedNombre = nullptr;

private:
    void MettreAJourPied();
    ModeleDetailExport* detail_ = nullptr;
    ModeleRecapExport* recap_ = nullptr;
    bool shown_ = false;
};
