#pragma once
#include "store/ui/ActionProtegee.h"
#include "shell/Demarrage.h"
#include "shell/UForm2Core.h"
#include "store/MemTables.h"
#include "store/Udatamodule1.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTableView;
class QTabWidget;
class QTimer;
class QWidget;
class TControlesSyncAuto;
struct TContexteBoutonsBridge;
class TDataModule1;
class TVeilleInactivite;
class ModeleDetailExport;
class ModeleRecapExport;

// ---- What the accounts grid shows, without widgets ----

// A field of T_COMPTES shown for that level: never the company key, the accounting path or any
// contact detail; balances only at level 9.
bool ChampCompteVisiblePourNiveau(const QString& champ, int niveau);

// The colour of a consent end date seen on `aujourdhui`: ended (red), ending within 10 days
// (orange), later or unreadable (none). Read as a date-time, else as "dd/mm/yyyy", else as
// "yyyy-mm-dd".
enum class TEtatConsentement { Aucun, Orange, Rouge };
TEtatConsentement EtatConsentement(const QVariant& dateFin, const QDate& aujourdhui);

// The rows of "SELECT * FROM T_COMPTES ORDER BY nom_banque, iban": the designed columns first,
// then the other fields of the query in their order. The whole row takes the consent colour.
class TModeleComptes : public QAbstractTableModel {
public:
    TModeleComptes(TDataModule1* dm, QObject* parent);

    // Reads the accounts again; throws (SqlError) and keeps the previous rows on failure.
    void Charger();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Field name of a column; -1 / empty when none (names compared ignoring case).
    int colonne(const QString& champ) const;
    QString champ(int colonne) const;
    // The fields the query gave, in their order.
    const QStringList& champsRequete() const { return champsRequete_; }
    bool ouvert() const { return ouvert_; }
    // A field of a row, as text (empty when missing), or as read.
    QString valeur(int ligne, const QString& champ) const;
    QVariant brut(int ligne, const QString& champ) const;
    // How the bank name column shows its value (a provider placeholder becomes the bank's name).
    void definirResolutionBanque(std::function<QString(const QString&)> f);
    void definirTitre(int colonne, const QString& titre);

private:
    TDataModule1* dm_;
    bool ouvert_ = false;
    QStringList colonnes_;      // field of each column
    QStringList titres_;        // caption of each column
    QStringList champsRequete_;
    std::vector<std::vector<QVariant>> lignes_; // by query field
    std::vector<int> indexRequete_;             // query field of each column, -1 when absent
    std::function<QString(const QString&)> texteBanque_;
};

// ---- The main window ----

class TForm2 : public QMainWindow, public TFenetreBureau {
public:
    TForm2(TDataModule1& dm, const QString& dossierProgramme, const QStringList& arguments = {});
    ~TForm2() override;

    // The run's desktop start: splash, and this window as the main window.
    static TDemarrageBureau Demarrage();

    // TFenetreBureau
    TForm2Core& core() override { return core_; }
    bool FormCreate() override;
    // The window's own creation steps (run-time controls, hidden grids, accounts grid), before
    // the core's.
    void CreerControles();
    void Executer() override;

    // First showing (once): report e-mail gate, providers, title, level gates, token, refreshes.
    void FormShow();
    // The run ended while the window was coming up (report e-mail gate): nothing more happens.
    bool Termine() const { return termine_; }

    // Title and status bar.
    void MettreAJourTitreApplication();
    void MettreAJourStatutUtilisateur();
    void AjusterStatusBarPrincipal();

    // Accounts grid.
    void InitialiserGrilleComptes();
    void RafraichirFenetreComptes();
    void AppliquerAffichageMemoComptes();
    QString ResoudreNomBanque(const QString& valeur) const;
    void ConfigurerColonnesComptes();
    void InitialiserActionsComptes();
    void BtnRenseignerSocieteClick();
    // Double click on a row of the accounts grid (the left button only reaches here).
    void cxGridComptesDBTableView1CellDblClick(int ligne);

    // Tool buttons.
    void InitialiserBoutonsModaux();
    void Button1Click();
    void BtnResetCacheBanquesClick();
    void BtnLogsModalClick();
    void BtnUtilisateursClarvelClick();
    void BtnCartesClick();
    void BtnRelevesClick();
    void BtnSocieteClick();
    void BtnCGVClick();
    void Button2Click();
    void Button3Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button4Click();

    // Hidden export page and its combo.
    void RafraichirComboComptes();
    void cbCompteExportDropDown();
    QString GetIbanSelectionne() const;
    void BtnGoExportClick();
    void Button11Click();
    void BtnNouvelleSelectionClick();
    void TimerSyncCompteTimer();
    void ReinitialiserEcranExport();

    // Logs tab: never built, so these do nothing.
    void AppliquerVisibiliteLogs() {}
    void RafraichirGrilleLogs() {}
    // Journal line plus a time-stamped line in the log memo.
    void Log(const QString& message);

    // Synchronisation panels and progress window.
    void InitialiserUIClarvel03();
    void AfficherStatutSync();
    void cxGridDerniereSyncViewDblClick(int ligne);
    void AfficherFenetreSync();
    void MajFenetreSync(const QString& AEtape);
    void FermerFenetreSync();

    // The inactivity check's view of the window.
    TInactivite::EtatFenetre EtatFenetre() const;

    // Controls, by their design names.
    QTabWidget* PageControl1 = nullptr;
    QWidget* tsTraitement = nullptr;
    QWidget* tsListeBanques = nullptr;
    QWidget* tsExportation = nullptr;
    QWidget* tsDoublons = nullptr;
    QWidget* PanelHaut = nullptr;
    QWidget* Panel3 = nullptr;
    QWidget* Panel5 = nullptr;
    QWidget* Panel6 = nullptr;
    QWidget* Panelpourvoircomptes = nullptr;
    QWidget* PanelTotalEcritures = nullptr;
    QWidget* FPanelComptesActions = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* Button10 = nullptr;
    QCheckBox* chkInclureObsoletes = nullptr;
    QPushButton* btnResetCacheBanques = nullptr;
    QPushButton* button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memolog = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QTableView* cxGridComptes = nullptr;
    TModeleComptes* FQryComptes = nullptr;
    QPushButton* FBtnRenseignerSociete = nullptr;
    QPushButton* FBtnLogsModal = nullptr;
    QPushButton* FBtnUtilisateursClarvel = nullptr;
    QPushButton* FBtnCartes = nullptr;
    QPushButton* FBtnReleves = nullptr;
    QPushButton* FBtnSociete = nullptr;
    QPushButton* FBtnCGV = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QLabel* StatusPanel2 = nullptr;
    QLabel* StatusPanel3 = nullptr;
    // Progress strip (hidden) and last-synchronisation panel.
    QWidget* pnlSync = nullptr;
    QLabel* lblEtapeSync = nullptr;
    QProgressBar* ProgressSync = nullptr;
    QWidget* pnlDerniereSync = nullptr;
    QLabel* lblStatutSync = nullptr;
    QTableView* cxGridDerniereSync = nullptr;
    MemTable<DerniereSyncRow> kbmDerniereSync;
    // Progress window, while open.
    QWidget* FFenSync = nullptr;
    QLabel* FLblSyncEtape = nullptr;
    QProgressBar* FBarSync = nullptr;
    // Hidden export page.
    QStackedWidget* pcExport = nullptr;
    QComboBox* cbCompteExport = nullptr;
    QLineEdit* edDateMinExport = nullptr;
    QLineEdit* edDateMaxExport = nullptr;
    QCheckBox* chkReexportNiveau9 = nullptr;
    QTableView* grilleexport = nullptr;
    QTableView* grilleRecapExport = nullptr;
    QTableView* grilleExportBrute = nullptr;
    ModeleDetailExport* modeleExport = nullptr;
    ModeleRecapExport* modeleRecapExport = nullptr;
    QTimer* TimerSyncCompte = nullptr;
    // Hidden duplicates and history page.
    QTableView* cxGridDoublons = nullptr;
    QTableView* cxGridHistoriqueRecup = nullptr;
    // Daily synchronisation controls and the idle watch.
    TControlesSyncAuto* FSyncAuto = nullptr;
    TVeilleInactivite* FVeille = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* objet, QEvent* evenement) override;

private:
    void construire();
    void construireTraitement();
    void construirePagesCachees();
    void lierGrillesCachees();
    TForm2Core::Crochets crochets();
    void curseurAttente(bool attente);
    void afficherEdits();
    void appliquerNiveaux();
    void verifierMiseAJour();
    // Runs a click handler: nothing it throws leaves it (shown and journaled).
    template <class F>
    void action(const QString& source, F&& f);
    void ouvrirCompte(const QString& iban, bool carte);
    // A Bridge button: its handler over the window's log, fields and accounts grid.
    void BoutonBridge(const QString& source, void (*handler)(TContexteBoutonsBridge&));

    TDataModule1& dm_;
    TForm2Core core_;
    bool formShowFait_ = false;
    bool termine_ = false;
    bool curseurAttente_ = false;
    bool quitterSurDerniereFenetre_ = true;
    class QEventLoop* boucle_ = nullptr;
    QAbstractTableModel* modeleDerniereSync_ = nullptr;
    QAbstractTableModel* modeleDoublons_ = nullptr;
    QAbstractTableModel* modeleHistorique_ = nullptr;
};

template <class F>
void TForm2::action(const QString& source, F&& f)
{
    if (!ActionProtegee(QStringLiteral("Clarvel"), source, std::forward<F>(f))) curseurAttente(false);
}

// The main window while it lives.
extern TForm2* Form2;
