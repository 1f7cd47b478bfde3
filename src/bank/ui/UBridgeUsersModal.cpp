/*
 * Diagnostic dialog over the data module's Bridge users: the grid reads FDMemTableusers directly
 * through BridgeUsersModel, and Rafraichir asks the data module to reload that table inside a
 * model reset. Executer builds the window over the global DataModule1, presets the identifier and
 * runs it modally; on first show FormShow binds the model and loads the list. Creating a user
 * sends the typed identifier to the data module and then reloads. Errors from both actions go
 * through protege, which shows and journals them instead of letting them leave the handler.
 */
#include "bank/ui/UBridgeUsersModal.h"

#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "platform/ui/TailleAuTexte.h"
#include "store/Udatamodule1.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

// The rows of the data module's Bridge users table, read-only.
class BridgeUsersModel : public QAbstractTableModel {
public:
    // Holds a reference, not a copy: rows are read live from the data module, so every change to
    // that table must sit between beginReset and endReset.
    explicit BridgeUsersModel(TDataModule1& dm, QObject* parent) : QAbstractTableModel(parent), dm_(dm) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The row count is the size of the data module's row vector.
        return parent.isValid() ? 0 : static_cast<int>(dm_.FDMemTableusers.rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
        const BridgeUserRow& r = dm_.FDMemTableusers.rows[static_cast<size_t>(index.row())];
        // Column 0 is the external identifier; any other column shows the UUID.
        return index.column() == 0 ? r.external_user_id : r.uuid;
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // Every section other than 0 is labelled as the UUID column.
        return section == 0 ? QStringLiteral("Identifiant externe") : QStringLiteral("UUID Bridge");
    }
    // Public wrappers, since beginResetModel and endResetModel are protected in Qt's model base.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }

private:
    TDataModule1& dm_;
};

namespace {

const QString kTitre = QStringLiteral("Utilisateurs Bridge");

// No error leaves a button handler: it is shown and journaled.
template <class F>
void protege(TDataModule1& dm, F&& action)
{
    // Only SqlError and std::exception are caught; any other exception still leaves the handler.
    QString erreur;
    try {
        action();
        return;
    } catch (const SqlError& e) {
        // SqlError is handled first so that its own message() is shown.
        erreur = e.message();
    } catch (const std::exception& e) {
        erreur = QString::fromUtf8(e.what());
    }
    prompts().error(kTitre, erreur);
    // Journaling has its own guard: a failure to log is ignored so the error report itself never
    // throws.
    try {
        dm.LogOperation(QStringLiteral("ERREUR"), erreur, QStringLiteral("ECHEC"), QStringLiteral("UBridgeUsersModal"));
    } catch (...) {
    }
}

} // namespace

TFormBridgeUsersModal::TFormBridgeUsersModal(QWidget* AOwner, TDataModule1& dm) : QDialog(AOwner), dm_(dm)
{
    setObjectName(QStringLiteral("FormBridgeUsersModal"));
    setWindowTitle(kTitre);
    resize(720, 430);

    auto* PanelTop = new QWidget(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    PanelTop->setFixedHeight(64);
    auto* LabelUtilisateur = new QLabel(QStringLiteral("Identifiant utilisateur Bridge"), PanelTop);
    LabelUtilisateur->setObjectName(QStringLiteral("LabelUtilisateur"));
    EditUtilisateur = new QLineEdit(PanelTop);
    EditUtilisateur->setObjectName(QStringLiteral("EditUtilisateur"));
    EditUtilisateur->setFixedWidth(240);
    auto* BtnCreer = new QPushButton(QStringLiteral("Créer utilisateur"), PanelTop);
    BtnCreer->setObjectName(QStringLiteral("BtnCreer"));
    auto* BtnRafraichir = new QPushButton(QStringLiteral("Rafraîchir"), PanelTop);
    BtnRafraichir->setObjectName(QStringLiteral("BtnRafraichir"));
    auto* top = new QHBoxLayout(PanelTop);
    top->addWidget(LabelUtilisateur);
    top->addWidget(EditUtilisateur);
    top->addWidget(BtnCreer);
    top->addWidget(BtnRafraichir);
    top->addStretch();

    model_ = new BridgeUsersModel(dm_, this);
    GridUtilisateurs = new QTableView(this);
    GridUtilisateurs->setObjectName(QStringLiteral("GridUtilisateurs"));
    GridUtilisateurs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridUtilisateurs->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridUtilisateurs->setSelectionMode(QAbstractItemView::SingleSelection);
    GridUtilisateurs->verticalHeader()->hide();

    auto* PanelBottom = new QWidget(this);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    PanelBottom->setFixedHeight(48);
    // Placeholder until the first refresh writes the real count.
    LabelInfo = new QLabel(QStringLiteral("0 utilisateur Bridge"), PanelBottom);
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    auto* BtnFermer = new QPushButton(QStringLiteral("Fermer"), PanelBottom);
    BtnFermer->setObjectName(QStringLiteral("BtnFermer"));
    auto* bottom = new QHBoxLayout(PanelBottom);
    bottom->addWidget(LabelInfo);
    bottom->addStretch();
    bottom->addWidget(BtnFermer);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PanelTop);
    layout->addWidget(GridUtilisateurs, 1);
    layout->addWidget(PanelBottom);

    // What is typed goes in upper case, where the cursor was.
    QObject::connect(EditUtilisateur, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires only on user edits, not on setText, so rewriting the text here does not
        // call the handler again; the cursor is put back because setText moves it to the end.
        const QString upper = text.toUpper();
        if (upper == text) return;
        const int pos = EditUtilisateur->cursorPosition();
        EditUtilisateur->setText(upper);
        EditUtilisateur->setCursorPosition(pos);
    });
    QObject::connect(BtnCreer, &QPushButton::clicked, this, [this] { BtnCreerClick(); });
    QObject::connect(BtnRafraichir, &QPushButton::clicked, this, [this] { BtnRafraichirClick(); });
    QObject::connect(BtnFermer, &QPushButton::clicked, this, [this] { BtnFermerClick(); });
}

TFormBridgeUsersModal::~TFormBridgeUsersModal()
{
    // The grid must not outlive its rows' owner; unbind before the model goes.
    if (GridUtilisateurs) GridUtilisateurs->setModel(nullptr);
}

void TFormBridgeUsersModal::Executer(QWidget* AOwner, const QString& AUtilisateurInitial)
{
    // Without a data module no window is shown.
    if (!DataModule1) return;
    TFormBridgeUsersModal form(AOwner, *DataModule1);
    // setText does not trigger the upper-case handler, so the initial value is trimmed and
    // upper-cased here.
    form.EditUtilisateur->setText(Regional::Trim(AUtilisateurInitial).toUpper());
    form.exec();
}

void TFormBridgeUsersModal::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TFormBridgeUsersModal::FormShow()
{
    // The model is bound only at first show; until then the grid has no model.
    GridUtilisateurs->setModel(model_);
    // Widths are set after the model is bound, when the two columns exist.
    LargeursColonnes(GridUtilisateurs, {280, 360});
    Rafraichir();
}

void TFormBridgeUsersModal::Rafraichir()
{
    protege(dm_, [this] {
        // Both guards are destroyed during unwinding, before protege's handler runs, so a failing
        // reload still ends the model reset and restores the cursor before the error is shown.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct CursorBack {
            ~CursorBack() { QApplication::restoreOverrideCursor(); }
        } back;
        // The reset begins before the reload because the model reads the table live; the guard
        // declared after it ends the reset before the cursor is restored.
        model_->beginReset();
        struct ResetEnd {
            BridgeUsersModel* m;
            ~ResetEnd() { m->endReset(); }
        } end{model_};
        dm_.liste_utilisateurs();
        // The count label changes only when the reload succeeded; otherwise it keeps its previous
        // text.
        LabelInfo->setText(QString::number(dm_.FDMemTableusers.recordCount()) + QStringLiteral(" utilisateur(s) Bridge"));
    });
}

void TFormBridgeUsersModal::BtnRafraichirClick() { Rafraichir(); }

void TFormBridgeUsersModal::BtnCreerClick()
{
    // An identifier made only of spaces is refused before the data module is called.
    if (Regional::Trim(EditUtilisateur->text()).isEmpty()) {
        prompts().information(kTitre, QStringLiteral("Saisissez un identifiant utilisateur."));
        EditUtilisateur->setFocus();
        return;
    }
    protege(dm_, [this] { dm_.creation_utilisateur(EditUtilisateur->text()); });
    // The list is reloaded even when creation failed, showing the table as the data module now
    // holds it.
    Rafraichir();
}

// The result is ignored by Executer; closing only ends the modal loop.
void TFormBridgeUsersModal::BtnFermerClick() { done(QDialog::Rejected); }
