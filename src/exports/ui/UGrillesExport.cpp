/*
 * Implements the export window and the two table models behind its grids. Both models read the
 * data module's in-memory tables by reference. TFormExportBase, configured by a
 * ConfigFenetreExport, stacks a selection page and a result page. Charger fills the export table
 * through ChargerExportEnMemTable, and AfficherChargement resets the recap model, clears the
 * detail filter and refreshes the warning and footer totals. Choosing a recap row filters the
 * detail grid to that iban. The CSV export checks level, folder, mode and re-export confirmation,
 * takes a global named lock, reloads the entries and writes the file, and the window reloads
 * itself on every exit after that reload.
 */
#include "exports/ui/UGrillesExport.h"
#include "store/ui/ActionProtegee.h"

#include "platform/NamedLock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "platform/ui/TailleAuTexte.h"
#include "exports/UExportUtils.h"
#include "store/Udatamodule1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

using Regional::Trim;

namespace {

// An absent amount gives an empty cell rather than a formatted zero.
QString montant(const std::optional<double>& v) { return v ? Regional::Amount2Regional(*v) : QString(); }

} // namespace

// ---------------------------------------------------------------- detail grid

ModeleDetailExport::ModeleDetailExport(MemTable<ExportFinalRow>& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table)
{
    // The model starts unfiltered, so the first totals cover every row of the table.
    calculerTotaux();
}

int ModeleDetailExport::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    // When a filter is active, the count is the number of matching indices; a filter that matched
    // nothing gives 0 rows, not the whole table.
    return filtre_ ? static_cast<int>(visibles_.size()) : static_cast<int>(table_.rows.size());
}

int ModeleDetailExport::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NbColonnes; }

// Maps a view row to a table row through visibles_ when filtered. It returns null when the row is
// outside the view or when the stored index is past the table's current end.
const ExportFinalRow* ModeleDetailExport::Ligne(int row) const
{
    if (row < 0 || row >= rowCount()) return nullptr;
    const int i = filtre_ ? visibles_[static_cast<size_t>(row)] : row;
    return i < static_cast<int>(table_.rows.size()) ? &table_.rows[static_cast<size_t>(i)] : nullptr;
}

QVariant ModeleDetailExport::data(const QModelIndex& index, int role) const
{
    const ExportFinalRow* r = index.isValid() ? Ligne(index.row()) : nullptr;
    if (!r) return {};
    // Only the debit and credit columns are right-aligned; every other role apart from display
    // gives an empty value.
    if (role == Qt::TextAlignmentRole && (index.column() == ColDebit || index.column() == ColCredit))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    // 0 in deja_exportee means not yet exported; any other value is shown as already exported.
    case ColStatut: return r->deja_exportee == 0 ? QStringLiteral("A exporter") : QStringLiteral("Deja exportee");
    case ColIban: return r->iban;
    case ColType: return r->type_compte;
    case ColDateEcriture: return Regional::DateFr(r->Date_ecriture);
    case ColDateValeur: return r->date_valeur;
    case ColLibelleOrigine: return r->libelle_origine;
    case ColDescription: return r->description;
    case ColDebit: return montant(r->debit);
    case ColCredit: return montant(r->credit);
    case ColUpdatedAt: return r->updated_at;
    case ColReference: return r->reference;
    case ColAccountId: return r->account_id;
    case ColEcritureId: return QString::number(r->ecriture_id);
    default: return {};
    }
}

QVariant ModeleDetailExport::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The order must match the column enum, and the array holds NbColonnes titles.
    static const char* const titres[NbColonnes] = {"Statut",      "iban",   "Type",   "Date ecriture", "Date valeur",
                                                   "Libelle d'origine", "Libelle Bridge", "Debit", "Credit",
                                                   "updated_at",  "Reference", "Account ID", "ecriture_id"};
    return section >= 0 && section < NbColonnes ? QString::fromUtf8(titres[section]) : QVariant();
}

// Drops any iban filter and recomputes the totals over all rows. The reset brackets make attached
// views re-read the table, which the data module may have refilled.
void ModeleDetailExport::Recharger()
{
    beginResetModel();
    filtre_ = false;
    visibles_.clear();
    calculerTotaux();
    endResetModel();
}

// Matching is exact on the trimmed iban; an empty iban removes the filter. Example: rows with
// ibans A, B, A filtered with "A " give visibles_ {0, 2} and 2 rows.
void ModeleDetailExport::Filtrer(const QString& ibanBrut)
{
    const QString iban = Trim(ibanBrut);
    beginResetModel();
    visibles_.clear();
    filtre_ = !iban.isEmpty();
    if (filtre_) {
        const auto& rows = table_.rows;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].iban == iban) visibles_.push_back(static_cast<int>(i));
    }
    calculerTotaux();
    endResetModel();
}

// Sums only the rows currently visible, skipping absent amounts. Example: debits 10 and none, with
// credits none and 5, give totalDebit_ 10 and totalCredit_ 5.
void ModeleDetailExport::calculerTotaux()
{
    totalDebit_ = totalCredit_ = 0;
    const int n = rowCount();
    for (int i = 0; i < n; ++i) {
        const ExportFinalRow* r = Ligne(i);
        if (r->debit) totalDebit_ += *r->debit;
        if (r->credit) totalCredit_ += *r->credit;
    }
}

// ---------------------------------------------------------------- recap grid

ModeleRecapExport::ModeleRecapExport(MemTable<RecapCompteRow>& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table)
{
}

int ModeleRecapExport::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.rows.size());
}

int ModeleRecapExport::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NbColonnes; }

QVariant ModeleRecapExport::data(const QModelIndex& index, int role) const
{
    // Only the row is bounds-checked; an unknown column falls to the default case and gives an
    // empty value.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const RecapCompteRow& r = table_.rows[static_cast<size_t>(index.row())];
    const int c = index.column();
    if (role == Qt::TextAlignmentRole && (c == ColTotalDebit || c == ColTotalCredit || c == ColSolde || c == ColNbEcritures))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (c) {
    case ColIban: return r.iban;
    case ColType: return r.type_compte;
    case ColBanque: return r.nom_banque;
    case ColClient: return r.client_raison_sociale;
    case ColObservation: return r.observation;
    case ColDateMini: return Regional::DateFr(r.Date_mini);
    case ColDateMaxi: return Regional::DateFr(r.Date_maxi);
    case ColTotalDebit: return Regional::Amount2Regional(r.TotalDebit);
    case ColTotalCredit: return Regional::Amount2Regional(r.TotalCredit);
    case ColSolde: return Regional::Amount2Regional(r.Solde_reconstitue_a_date_maxi);
    // The entry count is returned as is, without regional formatting.
    case ColNbEcritures: return r.Nbre_ecritures;
    case ColUpdatedAt: return r.updated_at;
    default: return {};
    }
}

QVariant ModeleRecapExport::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titres[NbColonnes] = {"iban",        "Type",        "Banque", "Client",
                                                   "Observation", "Date mini",   "Date maxi", "Total debit",
                                                   "Total credit", "Solde",      "Nb ecritures", "updated_at"};
    return section >= 0 && section < NbColonnes ? QString::fromUtf8(titres[section]) : QVariant();
}

// The rows live in the data module's table, so a reset is enough for the views to pick up new
// contents.
void ModeleRecapExport::Recharger()
{
    beginResetModel();
    endResetModel();
}

// ---------------------------------------------------------------- window

namespace {

// Read-only grid that selects whole rows, one at a time.
QTableView* nouvelleGrille(QWidget* parent, const char* nom)
{
    auto* v = new QTableView(parent);
    v->setObjectName(QString::fromLatin1(nom));
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setSortingEnabled(false);
    v->setWordWrap(false);
    v->verticalHeader()->hide();
    // Fixed row heights: the view never measures 100,000 rows.
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->verticalHeader()->setDefaultSectionSize(20);
    v->horizontalHeader()->setHighlightSections(false);
    return v;
}

} // namespace

// Builds both pages and wires the buttons. Models are created here but bound to the views only in
// FormShow.
TFormExportBase::TFormExportBase(QWidget* AOwner, TDataModule1& dm, const ConfigFenetreExport& config)
    : QDialog(AOwner), dm_(dm), config_(config)
{
    setObjectName(config.nomObjet);
    setWindowTitle(config.titre);
    resize(1120, 640);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    pcPages = new QStackedWidget(this);
    pcPages->setObjectName(config.nomPages);

    // Selection page.
    tsSelection = new QWidget;
    tsSelection->setObjectName(QStringLiteral("tsSelection"));
    tsSelection->setWindowTitle(QString::fromUtf8("Sélection"));
    auto* LabelIban = new QLabel(config.libelleCombo, tsSelection);
    LabelIban->setObjectName(QStringLiteral("LabelIban"));
    cbCompte = new QComboBox(tsSelection);
    cbCompte->setObjectName(config.nomCombo);
    cbCompte->setEditable(false);
    cbCompte->setFixedWidth(560);
    auto* LabelDateDebut = new QLabel(QString::fromUtf8("Date début :"), tsSelection);
    LabelDateDebut->setObjectName(QStringLiteral("LabelDateDebut"));
    edDateMin = new QLineEdit(tsSelection);
    edDateMin->setObjectName(QStringLiteral("edDateMin"));
    edDateMin->setPlaceholderText(QStringLiteral("jj/mm/aaaa"));
    edDateMin->setFixedWidth(110);
    auto* LabelDateFin = new QLabel(QStringLiteral("Date fin :"), tsSelection);
    LabelDateFin->setObjectName(QStringLiteral("LabelDateFin"));
    edDateMax = new QLineEdit(tsSelection);
    edDateMax->setObjectName(QStringLiteral("edDateMax"));
    edDateMax->setPlaceholderText(QStringLiteral("jj/mm/aaaa"));
    edDateMax->setFixedWidth(110);
    chkReexport = new QCheckBox(QString::fromUtf8("Réexporter les écritures déjà exportées (niveau 9)"), tsSelection);
    chkReexport->setObjectName(QStringLiteral("chkReexport"));
    // Hidden until FormShow shows it for level 9. ReexportCoche treats a hidden box as unchecked.
    chkReexport->setVisible(false);
    QPushButton* BtnGo = AjouterBouton(tsSelection, "BtnGo", QStringLiteral("GO"));
    BtnGo->setDefault(true);
    // Buttons made by AjouterBouton are not auto-default, so Enter on the selection page triggers
    // GO.
    BtnGo->setAutoDefault(true);
    QPushButton* BtnFermerSelection = AjouterBouton(tsSelection, "BtnFermerSelection", QStringLiteral("Fermer"));
    {
        auto* l = new QVBoxLayout(tsSelection);
        l->setContentsMargins(24, 24, 24, 24);
        l->setSpacing(12);
        // Immediately invoked lambda that appends the first row layout to the page layout and
        // returns it.
        auto* ligne = [&] {
            auto* h = new QHBoxLayout;
            l->addLayout(h);
            return h;
        }();
        ligne->addWidget(LabelIban);
        ligne->addWidget(cbCompte);
        ligne->addStretch();
        auto* dates = new QHBoxLayout;
        l->addLayout(dates);
        dates->addWidget(LabelDateDebut);
        dates->addWidget(edDateMin);
        dates->addSpacing(24);
        dates->addWidget(LabelDateFin);
        dates->addWidget(edDateMax);
        dates->addStretch();
        l->addWidget(chkReexport);
        auto* boutons = new QHBoxLayout;
        l->addLayout(boutons);
        boutons->addWidget(BtnGo);
        boutons->addWidget(BtnFermerSelection);
        boutons->addStretch();
        l->addStretch();
    }

    // Result page.
    tsResultat = new QWidget;
    tsResultat->setObjectName(QStringLiteral("tsResultat"));
    tsResultat->setWindowTitle(QString::fromUtf8("Résultat"));
    PanelActions = new QWidget(tsResultat);
    PanelActions->setObjectName(QStringLiteral("PanelActions"));
    PanelActions->setFixedHeight(76);
    QPushButton* BtnNouvelleSelection =
        AjouterBouton(PanelActions, "BtnNouvelleSelection", QString::fromUtf8("Nouvelle sélection"));
    auto* LabelRepertoire = new QLabel(QString::fromUtf8("Répertoire de destination"), PanelActions);
    LabelRepertoire->setObjectName(QStringLiteral("LabelRepertoire"));
    EditRepertoire = new QLineEdit(PanelActions);
    EditRepertoire->setObjectName(QStringLiteral("EditRepertoire"));
    EditRepertoire->setFixedWidth(545);
    BtnParcourir = AjouterBouton(PanelActions, "BtnParcourir", QStringLiteral("Parcourir..."));
    BtnExportCSV = AjouterBouton(PanelActions, "BtnExportCSV", QStringLiteral("Export CSV"));
    QPushButton* BtnFermerResultat = AjouterBouton(PanelActions, "BtnFermerResultat", QStringLiteral("Fermer"));
    {
        auto* v = new QVBoxLayout(PanelActions);
        v->setContentsMargins(8, 6, 8, 6);
        ligneHaut_ = new QHBoxLayout;
        ligneBas_ = new QHBoxLayout;
        v->addLayout(ligneHaut_);
        v->addLayout(ligneBas_);
        ligneHaut_->addWidget(BtnNouvelleSelection);
        ligneHaut_->addStretch();
        ligneHaut_->addWidget(BtnFermerResultat);
        ligneBas_->addWidget(LabelRepertoire);
        ligneBas_->addWidget(EditRepertoire);
        ligneBas_->addWidget(BtnParcourir);
        ligneBas_->addWidget(BtnExportCSV);
        ligneBas_->addStretch();
    }
    auto* PanelAvertissement = new QWidget(tsResultat);
    PanelAvertissement->setObjectName(QStringLiteral("PanelAvertissement"));
    PanelAvertissement->setFixedHeight(30);
    PanelAvertissement->setAutoFillBackground(true);
    PanelAvertissement->setStyleSheet(QStringLiteral("#PanelAvertissement { background: #ffffe1; border: 1px inset gray; }"));
    // Placeholder text only; MettreAJourAvertissement replaces it after each load.
    LabelAvertissement = new QLabel(QStringLiteral("ATTENTION : chargement des ecritures..."), PanelAvertissement);
    LabelAvertissement->setObjectName(QStringLiteral("LabelAvertissement"));
    LabelAvertissement->setAlignment(Qt::AlignCenter);
    LabelAvertissement->setWordWrap(true);
    LabelAvertissement->setStyleSheet(QStringLiteral("color: #800000; font-weight: bold;"));
    (new QHBoxLayout(PanelAvertissement))->addWidget(LabelAvertissement);
    {
        auto* l = PanelAvertissement->layout();
        l->setContentsMargins(4, 0, 4, 0);
    }

    recap_ = new ModeleRecapExport(dm_.kMemetablerecapcomptesexport, this);
    detail_ = new ModeleDetailExport(dm_.KBMemTableExportFinal, this);
    viewRecap = nouvelleGrille(tsResultat, "viewRecap");
    viewRecap->setFixedHeight(185);
    viewDetail = nouvelleGrille(tsResultat, "viewDetail");
    viewDetail->setShowGrid(true);

    auto* PiedDetail = new QWidget(tsResultat);
    PiedDetail->setObjectName(QStringLiteral("PiedDetail"));
    auto* pied = new QHBoxLayout(PiedDetail);
    pied->setContentsMargins(8, 2, 8, 2);
    // Adds an unnamed title label and a named bold value label to the footer, and returns the
    // value label for later updates.
    auto piedLabel = [&](const char* nom, const QString& titre) {
        auto* t = new QLabel(titre, PiedDetail);
        auto* v = new QLabel(PiedDetail);
        v->setObjectName(QString::fromLatin1(nom));
        QFont b = v->font();
        b.setBold(true);
        v->setFont(b);
        pied->addWidget(t);
        pied->addWidget(v);
        pied->addSpacing(24);
        return v;
    };
    PiedDebit = piedLabel("PiedDebit", QString::fromUtf8("Total débit :"));
    PiedCredit = piedLabel("PiedCredit", QString::fromUtf8("Total crédit :"));
    PiedNombre = piedLabel("PiedNombre", QString::fromUtf8("Écritures :"));
    pied->addStretch();

    {
        auto* l = new QVBoxLayout(tsResultat);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
        l->addWidget(PanelActions);
        l->addWidget(PanelAvertissement);
        l->addWidget(viewRecap);
        // Stretch factor 1 gives the detail grid all spare height; the other widgets keep their
        // fixed or natural sizes.
        l->addWidget(viewDetail, 1);
        l->addWidget(PiedDetail);
    }

    pcPages->addWidget(tsSelection);
    pcPages->addWidget(tsResultat);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pcPages);

    // BtnParcourirClick goes through this member; if it is left empty, Parcourir changes nothing.
    ChoisirRepertoire = [this](const QString& titre, const QString& depart) {
        return QFileDialog::getExistingDirectory(this, titre, depart);
    };

    QObject::connect(BtnGo, &QPushButton::clicked, this, [this] { BtnGoClick(); });
    QObject::connect(BtnFermerSelection, &QPushButton::clicked, this, [this] { BtnFermerClick(); });
    QObject::connect(BtnFermerResultat, &QPushButton::clicked, this, [this] { BtnFermerClick(); });
    QObject::connect(BtnNouvelleSelection, &QPushButton::clicked, this, [this] { BtnNouvelleSelectionClick(); });
    QObject::connect(BtnParcourir, &QPushButton::clicked, this, [this] { BtnParcourirClick(); });
    QObject::connect(BtnExportCSV, &QPushButton::clicked, this, [this] { BtnExportCSVClick(); });
}

TFormExportBase::~TFormExportBase()
{
    // The memory tables belong to the data module: the views let go of them first.
    if (viewDetail) viewDetail->setModel(nullptr);
    if (viewRecap) viewRecap->setModel(nullptr);
}

// autoDefault is turned off so that these buttons never take the Enter key from the default
// button.
QPushButton* TFormExportBase::AjouterBouton(QWidget* parent, const char* nom, const QString& texte)
{
    auto* b = new QPushButton(texte, parent);
    b->setObjectName(QString::fromLatin1(nom));
    b->setAutoDefault(false);
    return b;
}

// FormShow runs only on the first show; later re-shows keep the current page and data.
void TFormExportBase::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

int TFormExportBase::NiveauCourant() const { return dm_.user_courant_niveau; }

bool TFormExportBase::NiveauExportSuffisant(const QString& quoi)
{
    // Levels 7 and above pass. Below 7, the attempt is logged as DROITS/REFUSE with the user's
    // login, and a warning is shown.
    if (NiveauCourant() >= 7) return true;
    Journal(QStringLiteral("DROITS"), QStringLiteral("Tentative ") + quoi + QStringLiteral(" refusee pour ") + Login(),
            QStringLiteral("REFUSE"));
    prompts().warning(config_.titre, QStringLiteral("Export reserve aux niveaux 7, 8 et 9."));
    return false;
}
QString TFormExportBase::Login() const { return dm_.user_courant_login; }

void TFormExportBase::Journal(const QString& operation, const QString& message, const QString& resultat)
{
    dm_.LogOperation(operation, message, resultat, config_.source);
}

// Returns true when the action ran through ExecuterSansEchappement without error. Otherwise the
// error is shown and logged as ERREUR/ECHEC.
bool TFormExportBase::Proteger(const std::function<void()>& action)
{
    QString erreur;
    if (ExecuterSansEchappement(action, erreur)) return true;
    prompts().error(config_.titre, erreur);
    Journal(QStringLiteral("ERREUR"), erreur, QStringLiteral("ECHEC"));
    return false;
}

void TFormExportBase::FormShow()
{
    // Without an open database the dialog is rejected before any model is bound.
    if (!dm_.UnConnection_dossier.isOpen()) {
        prompts().error(config_.titre, QStringLiteral("Base SQLite non connectee."));
        done(QDialog::Rejected);
        return;
    }
    // Bound once, columns set once (the models read the data module's tables directly).
    viewDetail->setModel(detail_);
    viewRecap->setModel(recap_);
    // The 13 detail widths and 12 recap widths follow the column enums in order.
    LargeursColonnes(viewDetail, {90, 200, 56, 80, 70, 200, 200, 80, 80, 120, 100, 100, 60});
    viewDetail->setColumnHidden(ModeleDetailExport::ColEcritureId, true);
    LargeursColonnes(viewRecap, {200, 74, 107, 136, 150, 80, 80, 90, 90, 90, 80, 120});
    viewRecap->setColumnHidden(ModeleRecapExport::ColSolde, true);
    // The selection model exists only once setModel has run, so this connection must come after
    // the binding above.
    QObject::connect(viewRecap->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                     [this](const QModelIndex& cur, const QModelIndex&) { viewRecapFocusedRecordChanged(cur.row()); });

    // Errors while reading the export folder, filling the combo or loading are reported by
    // Proteger instead of escaping from the show event.
    Proteger([this] {
        EditRepertoire->setText(QDir::toNativeSeparators(RepertoireExportSociete(&dm_.UnConnection_dossier, dm_.chemin_prog)));
        const int niveau = NiveauCourant();
        // Re-export is offered only at level 9 and starts unchecked on every first show.
        chkReexport->setVisible(niveau >= 9);
        chkReexport->setEnabled(niveau >= 9);
        chkReexport->setChecked(false);
        const bool export7 = niveau >= 7;
        BtnExportCSV->setEnabled(export7);
        EditRepertoire->setEnabled(export7);
        BtnParcourir->setEnabled(export7);
        AppliquerNiveau(niveau);

        RemplirComboComptes();
        // Preselects the initial iban with a case-insensitive match on item data; if none matches,
        // the combo keeps the selection RemplirComboComptes left.
        if (!FInitialIban.isEmpty())
            for (int i = 0; i < cbCompte->count(); ++i)
                if (Regional::SameText(cbCompte->itemData(i).toString(), FInitialIban)) {
                    cbCompte->setCurrentIndex(i);
                    break;
                }
        edDateMin->clear();
        edDateMax->clear();
        // In full-history mode entries load at once and the selection page is skipped.
        if (FHistoriqueComplet) Charger();
        else AfficherPage(false);
    });
}

void TFormExportBase::AfficherPage(bool resultat) { pcPages->setCurrentWidget(resultat ? tsResultat : tsSelection); }

QString TFormExportBase::IbanSelectionne() const
{
    // With no selection (index -1) the iban is empty.
    return cbCompte->currentIndex() < 0 ? QString() : cbCompte->currentData().toString();
}

bool TFormExportBase::ReexportCoche() const { return !chkReexport->isHidden() && chkReexport->isChecked(); }

void TFormExportBase::Charger()
{
    // Already-exported entries are included in full-history mode or when re-export is ticked.
    const bool inclure = FHistoriqueComplet || ReexportCoche();
    AfficherChargement(dm_.ChargerExportEnMemTable(IbanSelectionne(), edDateMin->text(), edDateMax->text(), {}, inclure,
                                                   config_.filtre));
}

void TFormExportBase::AfficherChargement(int n)
{
    recap_->Recharger();
    AppliquerFiltreDetail({});
    MettreAJourAvertissement();
    // With nothing loaded, the user is told so and stays on the selection page; the models have
    // still been reset to the empty table.
    if (n <= 0) {
        prompts().information(config_.titre, QStringLiteral("Aucune ecriture trouvee pour cette selection."));
        AfficherPage(false);
    } else {
        AfficherPage(true);
    }
}

void TFormExportBase::MettreAJourAvertissement()
{
    int total = 0, aExporter = 0;
    // An inactive table counts as zero entries. Example: 10 rows, 3 with deja_exportee 0, give "3
    // ecriture(s) a exporter" normally, or "Reexport : 3 a exporter, 7 deja exportee(s)." when
    // re-export is ticked.
    if (dm_.KBMemTableExportFinal.active)
        for (const ExportFinalRow& r : dm_.KBMemTableExportFinal.rows) {
            ++total;
            if (r.deja_exportee == 0) ++aExporter;
        }
    const QString n = QString::number(aExporter), m = QString::number(total - aExporter);
    if (FHistoriqueComplet)
        LabelAvertissement->setText(QStringLiteral("Historique complet : ") + n + QStringLiteral(" a exporter, ") + m +
                                    QStringLiteral(" deja exportee(s)."));
    else if (ReexportCoche())
        LabelAvertissement->setText(QStringLiteral("Reexport : ") + n + QStringLiteral(" a exporter, ") + m +
                                    QStringLiteral(" deja exportee(s)."));
    else
        LabelAvertissement->setText(n + QStringLiteral(" ecriture(s) a exporter. Les ecritures deja exportees sont masquees."));
}

void TFormExportBase::AppliquerFiltreDetail(const QString& iban)
{
    // Filtrer recomputes the totals, so the footer must be updated after it.
    detail_->Filtrer(iban);
    MettreAJourPied();
}

void TFormExportBase::MettreAJourPied()
{
    PiedDebit->setText(Regional::Amount2Regional(detail_->totalDebit()));
    PiedCredit->setText(Regional::Amount2Regional(detail_->totalCredit()));
    PiedNombre->setText(QString::number(detail_->nombre()));
}

void TFormExportBase::viewRecapFocusedRecordChanged(int row)
{
    // Row -1, sent when the current row is cleared, is ignored and the detail keeps its filter.
    if (row < 0 || row >= recap_->rowCount()) return;
    AppliquerFiltreDetail(recap_->index(row, ModeleRecapExport::ColIban).data().toString());
}

void TFormExportBase::BtnNouvelleSelectionClick()
{
    // Clears full history and the preset iban so the next load follows the selection page.
    FHistoriqueComplet = false;
    FInitialIban.clear();
    AfficherPage(false);
}

void TFormExportBase::BtnParcourirClick()
{
    // A cancelled choice returns an empty string and keeps the current folder.
    const QString choisi = ChoisirRepertoire ? ChoisirRepertoire(QStringLiteral("Repertoire de destination"),
                                                                 Trim(EditRepertoire->text()))
                                             : QString();
    if (!choisi.isEmpty()) EditRepertoire->setText(choisi);
}

void TFormExportBase::BtnFermerClick() { done(QDialog::Accepted); }

// Normalises the folder to forward slashes with a trailing slash (C:\Export becomes C:/Export/),
// creates it if needed and checks it is a writable directory. dossier is written even when the
// check fails.
bool TFormExportBase::VerifierRepertoire(QString& dossier)
{
    dossier = Trim(EditRepertoire->text());
    if (dossier.isEmpty()) {
        prompts().warning(config_.titre, QStringLiteral("Indiquez un repertoire de destination."));
        return false;
    }
    dossier = QDir::fromNativeSeparators(dossier);
    if (!dossier.endsWith(u'/')) dossier += u'/';
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dossier) || !QFileInfo(dossier).isDir() || !QFileInfo(dossier).isWritable()) {
        prompts().warning(config_.titre, QStringLiteral("Repertoire inaccessible en ecriture :\n") + dossier);
        return false;
    }
    return true;
}

bool TFormExportBase::ConfirmerReexport(const QString& format)
{
    // Without re-export there is nothing to confirm. Otherwise confirmation is logged as ALERTE,
    // and refusal as ANNULE with the format and account.
    if (!ReexportCoche()) return true;
    const QString iban = IbanSelectionne();
    const QString texte = QStringLiteral("ATTENTION - REEXPORTATION\n\n"
                                         "Les ecritures deja exportees vont etre exportees une nouvelle fois.\n"
                                         "Si le fichier precedent a deja ete integre en comptabilite, cela peut y "
                                         "creer des doublons.\n\nFormat : ") +
                          format + QStringLiteral("\nCompte : ") + iban + QStringLiteral("\n\nConfirmer la reexportation ?");
    if (prompts().warningQuestion(config_.titre, texte, false)) {
        Journal(QStringLiteral("REEXPORT"),
                QStringLiteral("REEXPORTATION confirmee par ") + Login() + QStringLiteral(". Format=") + format +
                    QStringLiteral(" Compte=") + iban + QStringLiteral(" : des ecritures deja exportees vont etre reexportees."),
                QStringLiteral("ALERTE"));
        return true;
    }
    Journal(QStringLiteral("REEXPORT"),
            QStringLiteral("Reexportation abandonnee par ") + Login() + QStringLiteral(". Format=") + format +
                QStringLiteral(" Compte=") + iban,
            QStringLiteral("ANNULE"));
    return false;
}

// An empty result means refused. The level is checked again here, independently of the checkbox
// being shown only at level 9.
QString TFormExportBase::ModeExport()
{
    if (!ReexportCoche()) return QStringLiteral("EXPORT");
    if (NiveauCourant() < 9) {
        prompts().warning(config_.titre, QStringLiteral("Reexportation reservee au niveau 9"));
        return {};
    }
    return QStringLiteral("REEXPORT");
}

bool TFormExportBase::PrendreVerrou(NamedLock& verrou)
{
    verrou.setPath(NamedLock::CheminVerrouSynchronisation(dm_.chemin_data));
    QString erreur;
    if (verrou.tryLock(&erreur)) return true;
    // An empty error means the lock is held by another synchronisation or export; a non-empty one
    // means the lock file could not be created. Both are logged under the CSV operation.
    const QString message = erreur.isEmpty()
                                ? QStringLiteral("Export refuse : une synchronisation ou un export est deja en cours")
                                : QStringLiteral("Impossible de creer le verrou global : ") + erreur;
    Journal(config_.operationCsv, message, QStringLiteral("ECHEC"));
    prompts().warning(config_.titre, message + u'.');
    return false;
}

void TFormExportBase::BtnExportCSVClick()
{
    Proteger([this] {
        // Checks run in this order before any lock is taken: level, non-empty table, folder, mode,
        // re-export confirmation.
        if (!NiveauExportSuffisant(QStringLiteral("export CSV ") + config_.motCsv)) return;
        if (dm_.KBMemTableExportFinal.isEmpty()) {
            prompts().information(config_.titre, QStringLiteral("Aucune ecriture a exporter."));
            return;
        }
        QString dossier;
        if (!VerifierRepertoire(dossier)) return;
        const QString mode = ModeExport();
        if (mode.isEmpty()) return;
        if (!ConfirmerReexport(QStringLiteral("CSV"))) return;
        NamedLock verrou;
        if (!PrendreVerrou(verrou)) return;
        const QString iban = IbanSelectionne();
        // recharge is declared after verrou, so it is destroyed first. It therefore reloads the
        // window on every exit after the reload below, including the no-entries return and errors
        // raised by the export.
        struct Recharge {
            TFormExportBase* f;
            ~Recharge()
            {
                // The window shows the new state whatever happened.
                f->Proteger([this] { f->Charger(); });
            }
        };
        // Export entries are reloaded: an "EXPORT" writes only the entries not yet exported.
        const int charges = dm_.ChargerExportEnMemTable(iban, edDateMin->text(), edDateMax->text(), {},
                                                        mode == QLatin1String("REEXPORT"), config_.filtre);
        Recharge recharge{this};
        if (charges <= 0) {
            prompts().information(config_.titre, QStringLiteral("Aucune ecriture a exporter avec cette option."));
            return;
        }
        Journal(config_.operationCsv,
                QStringLiteral("Debut export CSV ") + config_.motCsv + QStringLiteral(". Compte=") + iban +
                    QStringLiteral(" Mode=") + mode + QStringLiteral(" Repertoire=") + dossier +
                    QStringLiteral(" Utilisateur=") + Login(),
                QStringLiteral("DEBUT"));
        // Writes from the table just reloaded, so in EXPORT mode only entries not yet exported are
        // written.
        const int n = dm_.ExporterCSVCompte({}, dossier, {}, {}, mode, false);
        Journal(config_.operationCsv,
                QStringLiteral("Export CSV ") + config_.motCsv + QStringLiteral(" termine : ") + QString::number(n) +
                    QStringLiteral(" ecriture(s)"),
                QStringLiteral("OK"));
        // The lock is released before the final message box, so it is not held while the user
        // reads it.
        verrou.unlock();
        prompts().information(config_.titre,
                              QString::number(n) + QStringLiteral(" ecriture(s) exportee(s) en CSV.\n") + dossier);
    });
}
