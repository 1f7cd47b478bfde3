/*
 * Lists the corrections made to card entries, newest first, and lets a level-9 user restore the
 * original bank values of one of them. The dialog reads T_CORRECTIONS_CARTES into
 * ModeleCorrections on its first show and again after each restore that reports Fait. Selecting a
 * row queries that row again by id_bridge to fill a five-line before/after panel, with changed
 * values in red. Each database step runs inside Proteger, which turns an exception into an error
 * box and an ERREUR log line so that it never leaves the dialog.
 */
#include "exports/ui/UCorrectionsCartesModal.h"
#include "store/ui/ActionProtegee.h"

#include "exports/UCorrectionsCartes.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "platform/ui/TailleAuTexte.h"
#include "store/Udatamodule1.h"

#include <QAbstractTableModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>

namespace {

const QString kTitre = QString::fromUtf8("Corrections des écritures de cartes");

// One grid row, every field already formatted as display text; the field order is the model's
// column order, 0 to 8.
struct LigneCorrection {
    QString cle, action, date, libelleOrigine, libelleCorrige, montantOrigine, montantCorrige, corrigeLe, par;
};

// A null amount shows as an empty text; any other amount is formatted by
// Regional::Amount2Regional.
QString montant(const SqlQuery& q, int i) { return q.isNull(i) ? QString() : Regional::Amount2Regional(q.real(i)); }

} // namespace

// The correction rows as read by the last refresh.
class ModeleCorrections : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // The dialog reads rows by index from this vector; writes go through remplacer so that
    // attached views get a model reset.
    std::vector<LigneCorrection> lignes;

    // A flat table: a valid parent never has child rows or columns.
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : static_cast<int>(lignes.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 9; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        // Columns 5 and 6, the two amounts, are right-aligned.
        if (role == Qt::TextAlignmentRole && (index.column() == 5 || index.column() == 6))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        const LigneCorrection& l = lignes[static_cast<size_t>(index.row())];
        // Pointers in column order, so the column number picks the field directly; columnCount
        // keeps index.column() within 0 to 8.
        const QString* c[9] = {&l.cle, &l.action, &l.date, &l.libelleOrigine, &l.libelleCorrige, &l.montantOrigine,
                               &l.montantCorrige, &l.corrigeLe, &l.par};
        return *c[index.column()];
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override
    {
        // Titles only for the nine horizontal sections; every other section and role gets an empty
        // value.
        if (o != Qt::Horizontal || role != Qt::DisplayRole || s < 0 || s >= 9) return {};
        static const char* const t[9] = {"Référence Bridge", "Action", "Date écriture", "Libellé d'origine",
                                         "Libellé corrigé", "Montant origine", "Montant corrigé", "Corrigé le", "Par"};
        return QString::fromUtf8(t[s]);
    }
    // Takes the rows by value and moves them in between beginResetModel and endResetModel. The
    // reset clears the view's selection, so Rafraichir clears the detail panel and the button
    // itself.
    void remplacer(std::vector<LigneCorrection> l)
    {
        beginResetModel();
        lignes = std::move(l);
        endResetModel();
    }
};

TFormCorrectionsCartesModal::TFormCorrectionsCartesModal(QWidget* AOwner, TDataModule1& dm) : QDialog(AOwner), dm_(dm)
{
    setObjectName(QStringLiteral("FormCorrectionsCartesModal"));
    setWindowTitle(kTitre);
    resize(1120, 620);

    auto* LabelAide = new QLabel(QString::fromUtf8("Restaurer = revenir aux valeurs bancaires d'origine. Une suppression "
                                                   "annulée sera réimportée à la prochaine synchronisation."),
                                 this);
    LabelAide->setObjectName(QStringLiteral("LabelAide"));
    LabelAide->setWordWrap(true);

    modele_ = new ModeleCorrections(this);
    lvCorrections = new QTableView(this);
    lvCorrections->setObjectName(QStringLiteral("lvCorrections"));
    // A read-only grid that selects one whole row at a time; CleSelectionnee and
    // ActionSelectionnee rely on selectedRows() holding at most one row.
    lvCorrections->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvCorrections->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvCorrections->setSelectionMode(QAbstractItemView::SingleSelection);
    lvCorrections->verticalHeader()->hide();
    // A selected row would draw every title in bold, wider than its column.
    lvCorrections->horizontalHeader()->setHighlightSections(false);
    lvCorrections->setModel(modele_);
    // Widths of the nine columns, in the model's column order.
    LargeursColonnes(lvCorrections, {150, 100, 90, 200, 200, 95, 95, 130, 90});
    // Every selection change, including one that clears the selection, passes the first selected
    // row, or -1, to lvCorrectionsSelectItem.
    QObject::connect(lvCorrections->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = lvCorrections->selectionModel()->selectedRows();
        lvCorrectionsSelectItem(rows.isEmpty() ? -1 : rows.first().row());
    });

    // Before / after panel.
    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("PanelDetail"));
    auto* g = new QGridLayout(detail);
    // Makes a bold label owned by the panel for the two column titles.
    auto gras = [detail](const QString& t) {
        auto* l = new QLabel(t, detail);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    g->addWidget(gras(QStringLiteral("AVANT (valeur bancaire)")), 0, 1);
    g->addWidget(gras(QString::fromUtf8("APRÈS (corrigé)")), 0, 2);
    // Row titles and object-name suffixes of the five rows; index r matches AfficherDetail's
    // Poser: 0 entry date, 1 value date, 2 raw label, 3 Bridge label, 4 amount.
    static const char* const lignes[5] = {"Date écriture", "Date valeur", "Libellé bancaire brut", "Libellé Bridge",
                                          "Montant"};
    static const char* const noms[5] = {"Date", "Valeur", "Original", "Bridge", "Montant"};
    // Grid row 0 holds the titles, so entry r goes on row r + 1, with its title in column 0, the
    // old value in column 1 and the new one in column 2.
    for (int r = 0; r < 5; ++r) {
        g->addWidget(new QLabel(QString::fromUtf8(lignes[r]), detail), r + 1, 0);
        avant_[r] = new QLabel(detail);
        avant_[r]->setObjectName(QStringLiteral("LabelAvant") + QLatin1String(noms[r]));
        apres_[r] = new QLabel(detail);
        apres_[r]->setObjectName(QStringLiteral("LabelApres") + QLatin1String(noms[r]));
        g->addWidget(avant_[r], r + 1, 1);
        g->addWidget(apres_[r], r + 1, 2);
    }
    // Only the two value columns stretch; the title column keeps its natural width.
    g->setColumnStretch(1, 1);
    g->setColumnStretch(2, 1);

    auto* bas = new QWidget(this);
    bas->setObjectName(QStringLiteral("PanelBas"));
    LabelTotal = new QLabel(QStringLiteral("0 correction(s)"), bas);
    LabelTotal->setObjectName(QStringLiteral("LabelTotal"));
    BtnRestaurer = new QPushButton(QStringLiteral("Restaurer"), bas);
    BtnRestaurer->setObjectName(QStringLiteral("BtnRestaurer"));
    auto* BtnFermer = new QPushButton(QStringLiteral("Fermer"), bas);
    BtnFermer->setObjectName(QStringLiteral("BtnFermer"));
    auto* hb = new QHBoxLayout(bas);
    hb->addWidget(LabelTotal);
    hb->addStretch();
    hb->addWidget(BtnRestaurer);
    hb->addWidget(BtnFermer);

    auto* l = new QVBoxLayout(this);
    l->addWidget(LabelAide);
    l->addWidget(lvCorrections, 1);
    l->addWidget(detail);
    l->addWidget(bas);

    QObject::connect(BtnRestaurer, &QPushButton::clicked, this, [this] { BtnRestaurerClick(); });
    QObject::connect(BtnFermer, &QPushButton::clicked, this, [this] { BtnFermerClick(); });
}

// Children are deleted in creation order, and modele_ was created before the view, so the model is
// detached first to keep the view from using a deleted model.
TFormCorrectionsCartesModal::~TFormCorrectionsCartesModal() { lvCorrections->setModel(nullptr); }

void TFormCorrectionsCartesModal::Executer(QWidget* AOwner, TDataModule1& dm)
{
    // Built on the stack and destroyed when the modal exec() returns.
    TFormCorrectionsCartesModal form(AOwner, dm);
    form.exec();
}

void TFormCorrectionsCartesModal::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent comes after each hide and show; the flag limits FormShow and its database check to
    // the first one.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

// Returns true when the action runs without an exception; otherwise the message is shown, logged
// as ERREUR / ECHEC under "Cartes", and false is returned.
bool TFormCorrectionsCartesModal::Proteger(const std::function<void()>& action)
{
    QString erreur;
    if (ExecuterSansEchappement(action, erreur)) return true;
    prompts().error(kTitre, erreur);
    dm_.LogOperation(QStringLiteral("ERREUR"), erreur, QStringLiteral("ECHEC"), QStringLiteral("Cartes"));
    return false;
}

void TFormCorrectionsCartesModal::FormShow()
{
    // With no open database the dialog closes itself at once as Rejected.
    if (!dm_.UnConnection_dossier.isOpen()) {
        prompts().error(kTitre, QStringLiteral("Base SQLite non connectee."));
        done(QDialog::Rejected);
        return;
    }
    // Restaurer stays disabled until a row is selected.
    BtnRestaurer->setEnabled(false);
    Proteger([this] { Rafraichir(); });
}

void TFormCorrectionsCartesModal::Rafraichir()
{
    // The panel is cleared first because the reset below drops the selection and draws no new
    // detail.
    ViderDetail();
    std::vector<LigneCorrection> lignes;
    SqlQuery q(dm_.UnConnection_dossier,
               QStringLiteral("SELECT id_bridge, action, ancienne_date_ecriture, ancien_libelle_bridgeio, "
                              "nouveau_libelle_bridgeio, ancien_montant, nouveau_montant, date_correction, "
                              "heure_correction, user_correction FROM T_CORRECTIONS_CARTES "
                              "ORDER BY date_correction DESC, heure_correction DESC"));
    while (q.next()) {
        LigneCorrection l;
        l.cle = q.text(0);
        // The action is trimmed and upper-cased so that a value such as "Suppression " is still
        // recognised.
        l.action = Regional::UpperCase(Regional::Trim(q.text(1)));
        const bool suppression = l.action == QLatin1String("SUPPRESSION");
        l.date = q.text(2);
        l.libelleOrigine = q.text(3);
        // For a deletion the corrected label and amount take no database value: a fixed text and
        // an empty amount.
        l.libelleCorrige = suppression ? QStringLiteral("(ligne supprimee)") : q.text(4);
        l.montantOrigine = montant(q, 5);
        l.montantCorrige = suppression ? QString() : montant(q, 6);
        l.corrigeLe = q.text(7) + u' ' + q.text(8);
        l.par = q.text(9);
        lignes.push_back(std::move(l));
    }
    modele_->remplacer(std::move(lignes));
    // Counts the rows just loaded, for example "3 correction(s)".
    LabelTotal->setText(QString::number(modele_->rowCount()) + QStringLiteral(" correction(s)"));
    // The reset has dropped the selection, so the button is disabled again.
    BtnRestaurer->setEnabled(false);
}

QString TFormCorrectionsCartesModal::CleSelectionnee() const
{
    const QModelIndexList rows = lvCorrections->selectionModel()->selectedRows();
    // An empty key when nothing is selected; that empty text is what RestaurerCorrection then
    // receives.
    return rows.isEmpty() ? QString() : modele_->lignes[static_cast<size_t>(rows.first().row())].cle;
}

QString TFormCorrectionsCartesModal::ActionSelectionnee() const
{
    const QModelIndexList rows = lvCorrections->selectionModel()->selectedRows();
    // The trimmed, upper-cased action of the selected row, or an empty text when nothing is
    // selected.
    return rows.isEmpty() ? QString() : modele_->lignes[static_cast<size_t>(rows.first().row())].action;
}

void TFormCorrectionsCartesModal::ViderDetail()
{
    for (int i = 0; i < 5; ++i) {
        avant_[i]->clear();
        apres_[i]->clear();
        // The red colour is removed too, so it does not carry over to the next row shown.
        apres_[i]->setStyleSheet({});
    }
}

void TFormCorrectionsCartesModal::AfficherDetail(const QString& cle)
{
    ViderDetail();
    // An empty key leaves the panel empty and runs no query.
    if (cle.isEmpty()) return;
    // The row is read again because the model holds only the display columns, not the value dates
    // or the raw labels.
    SqlQuery q(dm_.UnConnection_dossier,
               QStringLiteral("SELECT action, ancienne_date_ecriture, nouvelle_date_ecriture, ancienne_date_valeur, "
                              "nouvelle_date_valeur, ancien_libelle_original, nouveau_libelle_original, "
                              "ancien_libelle_bridgeio, nouveau_libelle_bridgeio, ancien_montant, nouveau_montant "
                              "FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle"));
    q.bind("cle", cle);
    // When no row has that key, the panel stays empty.
    if (!q.next()) return;
    const bool suppression = Regional::UpperCase(Regional::Trim(q.text(0))) == QLatin1String("SUPPRESSION");
    // For a deletion only the before column is filled; the after cells stay empty and uncoloured.
    auto Poser = [&](int i, const QString& ancien, const QString& nouveau) {
        avant_[i]->setText(ancien);
        if (suppression) {
            apres_[i]->clear();
            return;
        }
        apres_[i]->setText(nouveau);
        // A changed value stands out in red.
        apres_[i]->setStyleSheet(nouveau != ancien ? QStringLiteral("color: red;") : QString());
    };
    Poser(0, q.text(1), q.text(2));
    Poser(1, q.text(3), q.text(4));
    Poser(2, q.text(5), q.text(6));
    Poser(3, q.text(7), q.text(8));
    // Amounts are compared as formatted texts, so two values that display the same figure count as
    // unchanged.
    Poser(4, montant(q, 9), montant(q, 10));
    // A deletion then shows its note on the Bridge label row, the only after cell that is not left
    // empty.
    if (suppression) apres_[3]->setText(QStringLiteral("(ligne supprimee de la base)"));
}

void TFormCorrectionsCartesModal::lvCorrectionsSelectItem(int row)
{
    if (row < 0) {
        ViderDetail();
        BtnRestaurer->setEnabled(false);
        return;
    }
    // The detail query runs through Proteger, so a database error shows a message and the button
    // is still set below.
    Proteger([&] { AfficherDetail(modele_->lignes[static_cast<size_t>(row)].cle); });
    // Restore is offered only at exactly level 9.
    BtnRestaurer->setEnabled(dm_.user_courant_niveau == 9);
}

void TFormCorrectionsCartesModal::BtnRestaurerClick()
{
    Proteger([this] {
        // Only a Fait result reloads the list; other results leave the list and the selection as
        // they were.
        if (CorrectionsCartes::RestaurerCorrection(dm_, CleSelectionnee()) == CorrectionsCartes::Resultat::Fait)
            Rafraichir();
    });
}
