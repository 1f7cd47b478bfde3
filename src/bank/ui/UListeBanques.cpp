/*
 * Window listing the Bridge banks held in the run's Providers catalogue, plus the two operations
 * that refill that catalogue. Executer refuses while a sync is running, asks the data module for
 * the full list from Bridge, falls back to the local cache when that yields nothing, otherwise
 * adds new banks to the cache, journals the outcome and then shows the window with a summary line.
 * ProvidersModel reads the global catalogue live, so while the cache reset rebuilds the catalogue
 * the window's model is detached and shows no rows. CreerModeleProviders gives callers elsewhere
 * the same read-only model.
 */
#include "bank/ui/UListeBanques.h"

#include "bank/UProviders.h"
#include "platform/Prompts.h"
#include "store/ui/ActionProtegee.h"
#include "store/Udatamodule1.h"
#include "platform/ui/TailleAuTexte.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString kTitre = QStringLiteral("Liste des banques disponibles dans Bridge");
// Source name used for the journal entries and for ActionProtegee.
const QString kSource = QStringLiteral("Form2");
const QString kOp = QStringLiteral("PROVIDERS");

// Wait cursor for the enclosing scope; the destructor restores it also when an exception leaves
// the scope.
struct CurseurAttente {
    CurseurAttente() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CurseurAttente() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// The run's providers catalogue, read-only; detached while the catalogue is being replaced.
class ProvidersModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // Zero rows while detached, without a catalogue, or while the catalogue is closed; data()
        // checks its index against this count, so it never reads the rows in those cases.
        if (parent.isValid() || detache || !Providers || !Providers->Active()) return 0;
        return Providers->Count();
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
        // Rows appear in the catalogue's own order, ascending ID.
        const ProviderRow& r = Providers->FDMemTable1().rows[static_cast<size_t>(index.row())];
        switch (index.column()) {
        case 0: return QString::number(r.ID);
        case 1: return r.name;
        default: return r.country_code;
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* const noms[] = {"ID", "name", "country_code"};
        // Sections outside 0 to 2 give an empty header.
        return section >= 0 && section < 3 ? QString::fromLatin1(noms[section]) : QVariant();
    }
    // Each flip of the flag is wrapped in a reset, so views drop their indexes before the
    // catalogue changes and read it again afterwards.
    void detacher()
    {
        beginResetModel();
        detache = true;
        endResetModel();
    }
    void rattacher()
    {
        beginResetModel();
        detache = false;
        endResetModel();
    }
    bool detache = false;
};

QAbstractItemModel* CreerModeleProviders(QObject* parent) { return new ProvidersModel(parent); }

TFormListeBanques::TFormListeBanques(QWidget* AOwner, TDataModule1& dm, const QString& AResume)
    : QDialog(AOwner), dm_(dm)
{
    setObjectName(QStringLiteral("FormListeBanques"));
    setWindowTitle(kTitre);
    setFont(QFont(QStringLiteral("Segoe UI"), 10));
    resize(900, 600);
    setMinimumSize(680, 420);
    setSizeGripEnabled(true);

    auto* PanelTop = new QWidget(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    PanelTop->setFixedHeight(48);
    PanelTop->setAutoFillBackground(true);
    QPalette pal = PanelTop->palette();
    pal.setColor(QPalette::Window, QColor(216, 230, 242));
    pal.setColor(QPalette::WindowText, Qt::black);
    PanelTop->setPalette(pal);
    // The two leading spaces serve as a left margin inside the coloured panel.
    LabelResume = new QLabel(QStringLiteral("  ") + AResume, PanelTop);
    LabelResume->setObjectName(QStringLiteral("LabelResume"));
    QFont f = LabelResume->font();
    f.setBold(true);
    LabelResume->setFont(f);
    LabelResume->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* top = new QHBoxLayout(PanelTop);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(LabelResume);

    model_ = new ProvidersModel(this);
    GridBanques = new QTableView(this);
    GridBanques->setObjectName(QStringLiteral("GridBanques"));
    GridBanques->setModel(model_);
    GridBanques->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridBanques->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridBanques->setSelectionMode(QAbstractItemView::SingleSelection);
    QFont titres = GridBanques->horizontalHeader()->font();
    titres.setBold(true);
    GridBanques->horizontalHeader()->setFont(titres);
    GridBanques->horizontalHeader()->setStretchLastSection(true);
    // The name column starts at 420 pixels; the last column takes the remaining width.
    LargeurColonne(GridBanques, 1, 420);
    // Executer has already filled the catalogue, so the first bank is made current when there is
    // one.
    if (model_->rowCount() > 0) GridBanques->setCurrentIndex(model_->index(0, 0));

    auto* PanelBottom = new QWidget(this);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    PanelBottom->setFixedHeight(52);
    auto* BtnReset = new QPushButton(QStringLiteral("Reinitialiser le cache"), PanelBottom);
    BtnReset->setObjectName(QStringLiteral("BtnResetCacheBanques"));
    BtnReset->setToolTip(QStringLiteral("Vider puis recharger completement le cache des banques"));
    LargeurAuMoins(BtnReset, 180);
    BtnReset->setFixedHeight(32);
    BtnReset->setAutoDefault(false);
    auto* BtnFermer = new QPushButton(QStringLiteral("Fermer"), PanelBottom);
    BtnFermer->setObjectName(QStringLiteral("BtnFermer"));
    LargeurAuMoins(BtnFermer, 110);
    BtnFermer->setFixedHeight(32);
    BtnFermer->setDefault(true);
    auto* bottom = new QHBoxLayout(PanelBottom);
    bottom->setContentsMargins(12, 10, 14, 10);
    bottom->addWidget(BtnReset);
    bottom->addStretch();
    bottom->addWidget(BtnFermer);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PanelTop);
    layout->addWidget(GridBanques, 1);
    layout->addWidget(PanelBottom);

    // The window passes itself so the reset can detach and reattach its own model.
    QObject::connect(BtnReset, &QPushButton::clicked, this, [this] { BtnResetCacheBanquesClick(dm_, this); });
    // "Fermer" is both the default and the cancel button: Enter and Escape close the window.
    QObject::connect(BtnFermer, &QPushButton::clicked, this, &QDialog::accept);
}

TFormListeBanques::~TFormListeBanques()
{
    // Unbinding first keeps the view from querying the model while children are deleted.
    if (GridBanques) GridBanques->setModel(nullptr);
}

void TFormListeBanques::Executer(QWidget* AOwner, TDataModule1& dm, bool ASyncEnCours)
{
    // During a sync nothing is loaded and no window opens.
    if (ASyncEnCours) {
        prompts().information(kTitre, QStringLiteral("Attendez la fin de la synchronisation."));
        return;
    }
    QString resume;
    // When ActionProtegee reports false, no OK entry is journaled and the window does not open.
    const bool lu = ActionProtegee(kTitre, kSource, [&dm, &resume] {
        dm.LogOperation(kOp, QStringLiteral("Ouverture de la liste des banques"), QStringLiteral("DEBUT"), kSource);
        CurseurAttente attente;
        int n = dm.ChargerTousLesProviders();
        // Zero or fewer banks from Bridge means the cache is shown instead: e.g. 240 cached banks
        // give "Bridge injoignable - affichage du cache local : 240 banque(s)."; with 250 from
        // Bridge and 3 newly cached the summary reads "250 banques verifiees depuis Bridge - 3
        // nouvelle(s) ajoutee(s) au cache."
        if (n <= 0) {
            n = dm.ChargerProvidersDepuisCache();
            resume = QStringLiteral("Bridge injoignable - affichage du cache local : ") + QString::number(n) +
                     QStringLiteral(" banque(s).");
        } else {
            const int a = dm.EnregistrerProvidersDansCache();
            resume = QString::number(n) + QStringLiteral(" banques verifiees depuis Bridge - ") + QString::number(a) +
                     QStringLiteral(" nouvelle(s) ajoutee(s) au cache.");
        }
    });
    if (!lu) return;
    // The OK entry carries the same summary the window shows.
    dm.LogOperation(kOp, resume, QStringLiteral("OK"), kSource);
    TFormListeBanques form(AOwner, dm, resume);
    form.exec();
}

void TFormListeBanques::BtnResetCacheBanquesClick(TDataModule1& dm, TFormListeBanques* AFenetre)
{
    // Nothing happens unless the user confirms.
    if (!prompts().question(kTitre, QStringLiteral("Reinitialiser completement le cache des banques ?\n"
                                                   "(la liste sera rechargee depuis Bridge)")))
        return;
    int n = 0;
    const bool fait = ActionProtegee(kTitre, kSource, [&] {
        CurseurAttente attente;
        // AFenetre may be null; then only the catalogue is reset and no model is touched.
        if (AFenetre) AFenetre->model_->detacher();
        // The guard's destructor runs also when the reset throws, so the grid is never left
        // detached; it then makes the first bank current again.
        struct Rattacher {
            TFormListeBanques* f;
            ~Rattacher()
            {
                if (!f) return;
                f->model_->rattacher();
                if (f->model_->rowCount() > 0) f->GridBanques->setCurrentIndex(f->model_->index(0, 0));
            }
        } rattacher{AFenetre};
        n = dm.ReinitialiserCacheProviders();
    });
    if (!fait) return;
    // A count of zero or less is reported as Bridge unreachable with the existing cache kept.
    if (n <= 0) prompts().warning(kTitre, QStringLiteral("Bridge injoignable : le cache existant a ete conserve."));
    else
        prompts().information(kTitre, QStringLiteral("Cache reinitialise : ") + QString::number(n) +
                                          QStringLiteral(" banques rechargees."));
}
