/*
 * Dialog for choosing or entering the owner of a bank account: the grid lists the active owners
 * read from SQLite through TBridgeProprietaires, and the four edit fields hold the owner being
 * worked on. The static SelectionnerProprietaire builds the window, calls Init to store the
 * connection and defaults, runs it modally and copies FSelected out. On first show FormShow
 * creates the table if needed, fills the grid and writes the defaults into the fields. Every save
 * goes through SauverCourant, which writes the fields under FCurrentId (0 means a new owner),
 * keeps the saved row in FSelected and reloads the grid; "Selectionner" saves and then accepts.
 */
#include "bank/ui/UBridgeProprietaires.h"

#include "platform/Prompts.h"
#include "platform/ui/TailleAuTexte.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/ui/ActionProtegee.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

using Regional::Trim;

namespace {

const QString kTitre = QStringLiteral("Proprietaire du compte bancaire");
const QString kSource = QStringLiteral("UBridgeProprietaires");

// Header text and starting width of one grid column; indexed by column number, so the order must
// match the cases of ProprietairesModel::data.
struct Colonne {
    const char* titre;
    int largeur;
};
// Exactly five entries: headerData and the constructor's width loop index 0 to 4 into this array.
const Colonne kColonnes[] = {
    {"ID", 50}, {"Societe / client", 220}, {"Email", 220}, {"Telephone", 110}, {"Observation", 220}};

} // namespace

// The active owners, read-only.
class ProprietairesModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // Flat table: only the invisible root has rows.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only display text is served; a row past the vector gives an empty value instead of
        // reading out of range.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
        const TBridgeProprietaireCompte& r = rows[static_cast<size_t>(index.row())];
        switch (index.column()) {
        case 0: return QString::number(r.ProprietaireId);
        case 1: return r.Nom;
        case 2: return r.Email;
        case 3: return r.Telephone;
        // Column 4 (Observation) and any other column land here.
        default: return r.Observation;
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        // The range check keeps the kColonnes lookup inside its five entries.
        if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 5) return {};
        return QString::fromLatin1(kColonnes[section].titre);
    }
    void remplacer(std::vector<TBridgeProprietaireCompte> r)
    {
        // The reset brackets the swap so that views drop their indexes into the old vector; it
        // also clears the grid's current row, which is why SauverCourant highlights the saved
        // owner again.
        beginResetModel();
        rows = std::move(r);
        endResetModel();
    }

    // Public because the form reads the rows directly to copy a row into the fields and to find a
    // saved id.
    std::vector<TBridgeProprietaireCompte> rows;
};

TFormBridgeProprietaires::TFormBridgeProprietaires(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FormBridgeProprietaires"));
    setWindowTitle(kTitre);
    resize(760, 520);

    auto* PanelTop = new QWidget(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    // The top panel has a fixed size and its children are placed by absolute coordinates, not by a
    // layout.
    PanelTop->setFixedHeight(160);
    PanelTop->setMinimumWidth(760);
    auto label = [PanelTop](const QString& texte, int left, int top) {
        auto* l = new QLabel(texte, PanelTop);
        l->move(left, top);
        return l;
    };
    auto ligne = [PanelTop](const char* nom, int left, int top, int w) {
        auto* e = new QLineEdit(PanelTop);
        e->setObjectName(QString::fromLatin1(nom));
        e->setGeometry(left, top, w, 23);
        return e;
    };
    label(QStringLiteral("Societe / client proprietaire"), 16, 14);
    EditNom = ligne("EditNom", 16, 32, 353);
    label(QStringLiteral("Courriel (Email)"), 400, 14);
    EditEmail = ligne("EditEmail", 400, 32, 337);
    label(QStringLiteral("Telephone"), 16, 62);
    EditTelephone = ligne("EditTelephone", 16, 80, 353);
    label(QStringLiteral("Observation"), 400, 62);
    MemoObservation = new QPlainTextEdit(PanelTop);
    MemoObservation->setObjectName(QStringLiteral("MemoObservation"));
    MemoObservation->setGeometry(400, 80, 337, 57);
    MemoObservation->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoObservation->setTabChangesFocus(true);
    auto* BtnNouveau = new QPushButton(QStringLiteral("Nouveau"), PanelTop);
    BtnNouveau->setObjectName(QStringLiteral("BtnNouveau"));
    BtnNouveau->setGeometry(16, 112, 105, 27);
    // Not auto-default, so focusing this button does not take Enter away from "Selectionner".
    BtnNouveau->setAutoDefault(false);
    auto* BtnEnregistrer = new QPushButton(QStringLiteral("Enregistrer"), PanelTop);
    BtnEnregistrer->setObjectName(QStringLiteral("BtnEnregistrer"));
    BtnEnregistrer->setGeometry(144, 112, 105, 27);
    BtnEnregistrer->setAutoDefault(false);
    ElargirAuTexte(PanelTop);

    model_ = new ProprietairesModel(this);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(model_);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Starting widths come from kColonnes; the user can still resize.
    for (int i = 0; i < 5; ++i) LargeurColonne(DBGrid1, i, kColonnes[i].largeur);

    auto* PanelBottom = new QWidget(this);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    PanelBottom->setFixedHeight(56);
    auto* BtnSelectionner = new QPushButton(QStringLiteral("Selectionner"), PanelBottom);
    BtnSelectionner->setObjectName(QStringLiteral("BtnSelectionner"));
    LargeurAuMoins(BtnSelectionner, 105);
    // Default button: Enter in a field saves and closes the window with the current owner.
    BtnSelectionner->setDefault(true);
    auto* BtnAnnuler = new QPushButton(QStringLiteral("Annuler"), PanelBottom);
    BtnAnnuler->setObjectName(QStringLiteral("BtnAnnuler"));
    LargeurAuMoins(BtnAnnuler, 105);
    BtnAnnuler->setAutoDefault(false);
    auto* bottom = new QHBoxLayout(PanelBottom);
    bottom->setContentsMargins(16, 0, 15, 0);
    bottom->addStretch();
    bottom->addWidget(BtnSelectionner);
    bottom->addSpacing(15);
    bottom->addWidget(BtnAnnuler);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PanelTop);
    // Only the grid takes the extra height; both panels keep their fixed heights.
    layout->addWidget(DBGrid1, 1);
    layout->addWidget(PanelBottom);

    QObject::connect(BtnNouveau, &QPushButton::clicked, this, [this] { BtnNouveauClick(); });
    QObject::connect(BtnEnregistrer, &QPushButton::clicked, this, [this] { BtnEnregistrerClick(); });
    QObject::connect(BtnSelectionner, &QPushButton::clicked, this, [this] { BtnSelectionnerClick(); });
    QObject::connect(BtnAnnuler, &QPushButton::clicked, this, [this] { BtnAnnulerClick(); });
    // A double click makes the row current, and that current row is what gets copied into the
    // fields.
    QObject::connect(DBGrid1, &QTableView::doubleClicked, this, [this] { ChargerCourantDepuisQuery(); });
}

TFormBridgeProprietaires::~TFormBridgeProprietaires()
{
    // The grid is unbound before the dialog's children are deleted, so the view never queries the
    // model while it is being destroyed.
    if (DBGrid1) DBGrid1->setModel(nullptr);
}

bool TFormBridgeProprietaires::SelectionnerProprietaire(SqlConnection& AConnection, qint64& AProprietaireId,
                                                        QString& ANom, QString& AEmail, const QString& ADefaultNom,
                                                        const QString& ADefaultEmail)
{
    // Cleared first so that a cancelled window leaves the outputs empty.
    AProprietaireId = 0;
    ANom.clear();
    AEmail.clear();
    // The form lives on the stack, parented to the active window, and is gone when this function
    // returns.
    TFormBridgeProprietaires form(QApplication::activeWindow());
    form.Init(AConnection, ADefaultNom, ADefaultEmail);
    if (form.exec() != QDialog::Accepted) return false;
    AProprietaireId = form.FSelected.ProprietaireId;
    ANom = form.FSelected.Nom;
    AEmail = form.FSelected.Email;
    // An accepted window whose owner has no e-mail still returns false, although the owner was
    // saved.
    return !AEmail.isEmpty();
}

void TFormBridgeProprietaires::JournaliserLien(SqlConnection& AConnection, qint64 AProprietaireId,
                                               const QString& ANom, const QString& AEmail,
                                               const QString& ALienBridge, const QString& AJsonReponse,
                                               const QString& AResultat, const QString& AMessage)
{
    // Pure forwarding to the data-layer journal.
    TBridgeProprietaires::JournaliserLien(AConnection, AProprietaireId, ANom, AEmail, ALienBridge, AJsonReponse,
                                          AResultat, AMessage);
}

void TFormBridgeProprietaires::Init(SqlConnection& AConnection, const QString& ADefaultNom,
                                    const QString& ADefaultEmail)
{
    // Only the address is kept: the connection must outlive the dialog.
    FConnection = &AConnection;
    FDefaultNom = Trim(ADefaultNom);
    FDefaultEmail = Trim(ADefaultEmail);
    FCurrentId = 0;
    // Reset so that a choice from an earlier use of the object cannot come back as the selection.
    FSelected = TBridgeProprietaireCompte{};
}

void TFormBridgeProprietaires::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent fires on every show; the guard makes FormShow run only on the first.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TFormBridgeProprietaires::FormShow()
{
    // Without an open connection nothing can be listed or saved.
    if (!FConnection || !FConnection->isOpen()) {
        prompts().error(kTitre,
                        QStringLiteral("Base SQLite non connectee. Impossible de lire les proprietaires de comptes."));
        // Closed once the modal loop runs, so that the caller sees a cancelled window.
        QTimer::singleShot(0, this, [this] { reject(); });
        return;
    }
    // Table creation and loading run under ActionProtegee; the defaults below are applied even
    // when that fails.
    ActionProtegee(kTitre, kSource, [this] {
        TBridgeProprietaires::EnsureTable(*FConnection);
        ChargerListe();
    });
    // The fields are filled only when at least one default is non-empty.
    if (!FDefaultNom.isEmpty() || !FDefaultEmail.isEmpty()) {
        EditNom->setText(FDefaultNom);
        EditEmail->setText(FDefaultEmail);
    }
}

void TFormBridgeProprietaires::ChargerListe()
{
    // Replaces the whole grid with a fresh read; callers reach this only with a non-null
    // FConnection.
    model_->remplacer(TBridgeProprietaires::ListerActifs(*FConnection));
}

void TFormBridgeProprietaires::ChargerCourantDepuisQuery()
{
    const QModelIndex courant = DBGrid1->currentIndex();
    // No current row: fields and FCurrentId stay as they were.
    if (!courant.isValid() || courant.row() >= model_->rowCount()) return;
    const TBridgeProprietaireCompte& r = model_->rows[static_cast<size_t>(courant.row())];
    // Remembering the row's id makes the next save update this owner instead of creating a new
    // one.
    FCurrentId = r.ProprietaireId;
    EditNom->setText(r.Nom);
    EditEmail->setText(r.Email);
    EditTelephone->setText(r.Telephone);
    MemoObservation->setPlainText(r.Observation);
}

void TFormBridgeProprietaires::ViderEdition()
{
    // Zero marks the fields as a new owner for the next save.
    FCurrentId = 0;
    EditNom->clear();
    EditEmail->clear();
    EditTelephone->clear();
    MemoObservation->clear();
    EditNom->setFocus();
}

bool TFormBridgeProprietaires::SauverCourant()
{
    if (!FConnection) return false;
    QString message;
    // Sauver receives the id by reference; whatever it leaves there becomes FCurrentId on success.
    qint64 id = FCurrentId;
    TBridgeProprietaireCompte selection;
    if (!TBridgeProprietaires::Sauver(*FConnection, id, EditNom->text(), EditEmail->text(), EditTelephone->text(),
                                      MemoObservation->toPlainText(), selection, message)) {
        // On failure Sauver's message is shown, and FCurrentId and FSelected keep their previous
        // values.
        prompts().information(kTitre, message);
        return false;
    }
    FCurrentId = id;
    FSelected = selection;
    // After the reload the loop highlights the saved owner; if it is not among the active rows, no
    // row is highlighted.
    ChargerListe();
    for (int i = 0; i < model_->rowCount(); ++i) {
        if (model_->rows[static_cast<size_t>(i)].ProprietaireId == FCurrentId) {
            DBGrid1->setCurrentIndex(model_->index(i, 0));
            DBGrid1->selectRow(i);
            break;
        }
    }
    return true;
}

void TFormBridgeProprietaires::BtnEnregistrerClick()
{
    ActionProtegee(kTitre, kSource, [this] {
        // The confirmation appears only when the save succeeded.
        if (SauverCourant()) prompts().information(kTitre, QStringLiteral("Proprietaire du compte bancaire enregistre."));
    });
}

void TFormBridgeProprietaires::BtnSelectionnerClick()
{
    ActionProtegee(kTitre, kSource, [this] {
        // Nothing typed: the highlighted row is the choice.
        if (Trim(EditNom->text()).isEmpty() && Trim(EditEmail->text()).isEmpty()) ChargerCourantDepuisQuery();
        // Accepting only after a successful save guarantees FSelected holds the stored owner.
        if (SauverCourant()) accept();
    });
}

// A rejected window makes SelectionnerProprietaire return false.
void TFormBridgeProprietaires::BtnAnnulerClick() { reject(); }
