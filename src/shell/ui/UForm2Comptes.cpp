// The main window's accounts grid (columns by level, consent colours, owner name, double click)
// and its last-synchronisation panel.
#include "bank/UProviders.h"
#include "exports/ui/UCartesBancairesModal.h"
#include "exports/ui/URelevesBancairesModal.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/ui/ActionProtegee.h"
#include "shell/ui/UForm2.h"
#include "shell/ui/UForm2Modeles.h"
#include "platform/ui/TailleAuTexte.h"
#include "store/Udatamodule1.h"

#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString kForm2 = QStringLiteral("Form2");
const QString kTitre = QStringLiteral("Clarvel");

// The accounts view as designed: field, caption, width.
struct ColonneDessinee {
    const char* champ;
    const char* titre;
    int largeur;
};
// The first columns of the accounts grid, in this order, whether or not the query returns them.
// ConfigurerColonnesComptes takes their widths from here, and an added field gets its width from
// largeurColonneAjoutee instead.
const ColonneDessinee kColonnesDessinees[] = {
    {"compte_id", "ID", 32},
    {"iban", "IBAN", 185},
    {"type_compte", "Type", 40},
    {"date_fin_consentement", "Fin consentement", 110},
    {"nom_banque", "Banque", 160},
    {"client_raison_sociale", "Client", 180},
    {"account_id_bridge", "Account ID Bridge", 90},
    {"dernier_solde_bridge", "Dernier solde Bridge", 130},
    {"dernier_solde_bridge_date", "Date dernier solde", 140},
    {"dernier_updated_at", "Dernier updated_at", 103},
    {"date_creation", "Date création", 105},
    {"heure_creation", "Heure création", 90},
    {"user_creation", "Créé par", 110},
    {"date_modification", "Date modification", 115},
    {"heure_modification", "Heure modification", 100},
    {"user_modification", "Modifie par", 110},
};

// Looks up a field in the designed list without regard to case. The pointer points into the static
// array, so it stays valid. Null means the field becomes an added column.
const ColonneDessinee* colonneDessinee(const QString& champ)
{
    for (const auto& c : kColonnesDessinees)
        if (champ.compare(QLatin1String(c.champ), Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

// Width of a column the grid adds for a field it was not designed with.
int largeurColonneAjoutee(const QString& champ)
{
    // The tests run in order and the first match wins. For example, an added "date_maj_iban"
    // contains "iban" and gets 230 before the "date" test could give it 105, and "bank_account_id"
    // gets 130.
    const QString n = champ.toLower();
    if (n == QLatin1String("compte_id")) return 75;
    if (n.contains(QLatin1String("iban"))) return 230;
    if (n.contains(QLatin1String("account_id"))) return 130;
    if (n.contains(QLatin1String("nom_banque"))) return 170;
    if (n == QLatin1String("client_raison_sociale")) return 220;
    if (n.contains(QLatin1String("type_compte"))) return 115;
    if (n.contains(QLatin1String("updated_at"))) return 180;
    if (n.contains(QLatin1String("date"))) return 105;
    if (n.contains(QLatin1String("heure"))) return 90;
    return 135;
}

const QColor kOrange(0xFF, 0xC0, 0x00);
const QColor kRouge(0xDC, 0x35, 0x45);

} // namespace

bool ChampCompteVisiblePourNiveau(const QString& champ, int niveau)
{
    // The name is trimmed and lowered first, so every test below ignores case and surrounding
    // spaces.
    const QString n = Regional::LowerCase(Regional::Trim(champ));
    // These two names, and any name containing one of the four words, are hidden at every level.
    if (n == QLatin1String("societe_id") || n == QLatin1String("chemin_compta")) return false;
    for (const char* mot : {"velmora", "email", "telephone", "adresse"})
        if (n.contains(QLatin1String(mot))) return false;
    // From level 9 up, every other field shows. Below level 9, any name containing "solde" or
    // "balance" is also hidden, so dernier_solde_bridge shows only from level 9.
    if (niveau >= 9) return true;
    return !n.contains(QLatin1String("solde")) && !n.contains(QLatin1String("balance"));
}

TEtatConsentement EtatConsentement(const QVariant& dateFin, const QDate& aujourdhui)
{
    // A null, blank or unparsable date gives Aucun, the same result as a far-off date.
    if (dateFin.isNull()) return TEtatConsentement::Aucun;
    const QString texte = Regional::Trim(dateFin.toString());
    if (texte.isEmpty()) return TEtatConsentement::Aucun;
    QDate fin;
    QDateTime dt;
    // The text is tried first as an ISO date-time, then as a French date, then as a plain ISO
    // date. The last try is made only for exactly 10 characters with dashes at positions 4 and 7,
    // for example "2031-12-31".
    if (TryStrToDateTimeISO(texte, dt)) fin = dt.date();
    if (!fin.isValid()) fin = Regional::ParseDateFr(texte);
    if (!fin.isValid() && texte.size() == 10 && texte[4] == u'-' && texte[7] == u'-') fin = Regional::ParseDateIso(texte);
    if (!fin.isValid()) return TEtatConsentement::Aucun;
    // Take today as the 1st of a month. An end date the day before gives Rouge. The 1st through
    // the 11th give Orange, because the bound is inclusive. The 12th gives Aucun.
    if (fin < aujourdhui) return TEtatConsentement::Rouge;
    if (fin <= aujourdhui.addDays(10)) return TEtatConsentement::Orange;
    return TEtatConsentement::Aucun;
}

// ---- Accounts model ----

TModeleComptes::TModeleComptes(TDataModule1* dm, QObject* parent) : QAbstractTableModel(parent), dm_(dm)
{
    // Before the first Charger the model already has the designed columns and titles, but no rows.
    // Every column maps to -1, so data shows nothing.
    for (const auto& c : kColonnesDessinees) {
        colonnes_ << QString::fromLatin1(c.champ);
        titres_ << QString::fromUtf8(c.titre);
        indexRequete_.push_back(-1);
    }
}

void TModeleComptes::Charger()
{
    // Without a data module the model is left untouched and ouvert stays as it was.
    if (!dm_) return;
    // The whole query is read into local storage before beginResetModel, so attached views keep
    // the old rows until the swap.
    SqlQuery q(dm_->UnConnection_dossier, QStringLiteral("SELECT * FROM T_COMPTES ORDER BY nom_banque, iban"));
    QStringList champs;
    for (int i = 0; i < q.columnCount(); ++i) champs << q.columnName(i);
    std::vector<std::vector<QVariant>> lignes;
    while (q.next()) {
        std::vector<QVariant> l;
        l.reserve(static_cast<size_t>(champs.size()));
        for (int i = 0; i < champs.size(); ++i) l.push_back(q.value(i));
        lignes.push_back(std::move(l));
    }
    beginResetModel();
    champsRequete_ = champs;
    lignes_ = std::move(lignes);
    // The designed columns first, then each other field in the query's order.
    colonnes_.clear();
    titres_.clear();
    for (const auto& c : kColonnesDessinees) {
        colonnes_ << QString::fromLatin1(c.champ);
        titres_ << QString::fromUtf8(c.titre);
    }
    // A query field that matches a designed name in any case is not added a second time. An added
    // field's title is its name with underscores turned into spaces, so "date_import" becomes
    // "date import".
    for (const QString& f : champs)
        if (!colonneDessinee(f)) {
            colonnes_ << f;
            titres_ << QString(f).replace(u'_', u' ');
        }
    // Maps each grid column to its position in the query, or to -1 when T_COMPTES lacks that
    // field. A designed field absent from the table still gets a column, shown empty.
    indexRequete_.assign(static_cast<size_t>(colonnes_.size()), -1);
    for (int c = 0; c < colonnes_.size(); ++c)
        for (int i = 0; i < champs.size(); ++i)
            if (champs[i].compare(colonnes_[c], Qt::CaseInsensitive) == 0) {
                indexRequete_[static_cast<size_t>(c)] = i;
                break;
            }
    // Set only here, after a full read. Callers check ouvert() before reading rows by index.
    ouvert_ = true;
    endResetModel();
}

// The resolver is applied only to nom_banque display values. An empty function leaves them as
// stored.
void TModeleComptes::definirResolutionBanque(std::function<QString(const QString&)> f) { texteBanque_ = std::move(f); }

int TModeleComptes::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(lignes_.size());
}

int TModeleComptes::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colonnes_.size(); }

// Searches the grid columns, not the query fields, without regard to case. It returns -1 when the
// field is absent, and definirTitre ignores -1.
int TModeleComptes::colonne(const QString& champ) const
{
    for (int i = 0; i < colonnes_.size(); ++i)
        if (colonnes_[i].compare(champ, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString TModeleComptes::champ(int colonne) const
{
    return colonne >= 0 && colonne < colonnes_.size() ? colonnes_[colonne] : QString();
}

// Looks up by query field rather than by grid column, so it reaches any field the query returned,
// shown or not. An out-of-range row or an unknown field gives an invalid QVariant.
QVariant TModeleComptes::brut(int ligne, const QString& champ) const
{
    if (ligne < 0 || ligne >= rowCount()) return {};
    for (int i = 0; i < champsRequete_.size(); ++i)
        if (champsRequete_[i].compare(champ, Qt::CaseInsensitive) == 0) return lignes_[static_cast<size_t>(ligne)][static_cast<size_t>(i)];
    return {};
}

QString TModeleComptes::valeur(int ligne, const QString& champ) const
{
    const QVariant v = brut(ligne, champ);
    // Null and missing values both become an empty string, so callers test isEmpty() for either
    // case.
    return v.isNull() ? QString() : v.toString();
}

void TModeleComptes::definirTitre(int colonne, const QString& titre)
{
    // An out-of-range column, including -1 from colonne(), is ignored.
    if (colonne < 0 || colonne >= titres_.size()) return;
    titres_[colonne] = titre;
    // Lets the view repaint just this one header section.
    Q_EMIT headerDataChanged(Qt::Horizontal, colonne, colonne);
}

QVariant TModeleComptes::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    // Both colour roles come from the row's consent end date and the application clock's today,
    // computed on every call. Rows therefore change colour when the day changes, without a reload.
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
        switch (EtatConsentement(brut(index.row(), QStringLiteral("date_fin_consentement")), appClock().today())) {
        case TEtatConsentement::Orange:
            // Orange rows get black text and red rows get white text, so the text stays readable
            // on the coloured background.
            return role == Qt::BackgroundRole ? QBrush(kOrange) : QBrush(Qt::black);
        case TEtatConsentement::Rouge:
            return role == Qt::BackgroundRole ? QBrush(kRouge) : QBrush(Qt::white);
        case TEtatConsentement::Aucun:
            return {};
        }
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    // The check at the top bounds the column, and indexRequete_ holds one entry per column after
    // either the constructor or Charger.
    const int i = indexRequete_[static_cast<size_t>(index.column())];
    if (i < 0) return {};
    const QVariant& v = lignes_[static_cast<size_t>(index.row())][static_cast<size_t>(i)];
    if (v.isNull()) return {};
    // Doubles are shown in the regional amount format. This test runs before the bank-name test.
    if (v.typeId() == QMetaType::Double) return Regional::Amount2Regional(v.toDouble());
    // A stored bank name goes through the resolver set by definirResolutionBanque. Every other
    // value is shown as its text.
    if (texteBanque_ && colonnes_[index.column()].compare(QLatin1String("nom_banque"), Qt::CaseInsensitive) == 0)
        return texteBanque_(v.toString());
    return v.toString();
}

QVariant TModeleComptes::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= titres_.size()) return {};
    return titres_[section];
}

Qt::ItemFlags TModeleComptes::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- Accounts grid ----

void TForm2::InitialiserGrilleComptes()
{
    // Without DataModule1 nothing is built. Repeated calls are cheap: the actions strip returns
    // early and the model is created and attached only once.
    if (!DataModule1) return;
    InitialiserActionsComptes();
    if (!FQryComptes) {
        FQryComptes = new TModeleComptes(&dm_, this);
        FQryComptes->setObjectName(QStringLiteral("FQryComptes"));
        cxGridComptes->setModel(FQryComptes);
    }
}

void TForm2::RafraichirFenetreComptes()
{
    // Does nothing while the dossier database is closed.
    if (!dm_.UnConnection_dossier.isOpen()) return;
    QString erreur;
    // The grid must exist before Charger runs. Titles, widths and visibility are applied only
    // after Charger has built the column set. Any failure is reported through the error text and
    // written to Memo1 instead of reaching the caller.
    const bool ok = ExecuterSansEchappement(
        [this] {
            InitialiserGrilleComptes();
            FQryComptes->Charger();
            AppliquerAffichageMemoComptes();
            ConfigurerColonnesComptes();
        },
        erreur);
    if (!ok) Memo1->appendPlainText(QStringLiteral("Erreur chargement grille comptes : ") + erreur);
}

void TForm2::AppliquerAffichageMemoComptes()
{
    // Long texts show as text; a bank name still holding a provider placeholder shows the bank.
    FQryComptes->definirResolutionBanque([this](const QString& v) { return ResoudreNomBanque(v); });
}

QString TForm2::ResoudreNomBanque(const QString& valeur) const
{
    // Without DataModule1 the stored text is shown unchanged.
    return DataModule1 ? dm_.ResoudreNomBanque(valeur) : valeur;
}

void TForm2::ConfigurerColonnesComptes()
{
    if (!FQryComptes) return;
    const int niveau = dm_.user_courant_niveau;
    // Titles first: the widths make room for them.
    FQryComptes->definirTitre(FQryComptes->colonne(QStringLiteral("client_raison_sociale")), QString::fromUtf8("Société / client"));
    FQryComptes->definirTitre(FQryComptes->colonne(QStringLiteral("date_fin_consentement")), QStringLiteral("Fin consentement"));
    // Runs over every grid column after Charger, so added fields also get visibility and a width.
    // Hidden columns get their width too, ready for the day they are shown.
    for (int c = 0; c < FQryComptes->columnCount(); ++c) {
        const QString champ = FQryComptes->champ(c);
        const bool visible = ChampCompteVisiblePourNiveau(champ, niveau);
        cxGridComptes->setColumnHidden(c, !visible);
        const ColonneDessinee* d = colonneDessinee(champ);
        LargeurColonne(cxGridComptes, c, d ? d->largeur : largeurColonneAjoutee(champ));
    }
}

void TForm2::InitialiserActionsComptes()
{
    // Built once. This early return stops a second call from stacking another strip.
    if (FPanelComptesActions) return;
    FPanelComptesActions = new QWidget(Panelpourvoircomptes);
    FPanelComptesActions->setObjectName(QStringLiteral("FPanelComptesActions"));
    FPanelComptesActions->setFixedHeight(24);
    auto* h = new QHBoxLayout(FPanelComptesActions);
    h->setContentsMargins(0, 0, 0, 0);
    FBtnRenseignerSociete = new QPushButton(QString::fromUtf8("Renseigner société"), FPanelComptesActions);
    FBtnRenseignerSociete->setObjectName(QStringLiteral("FBtnRenseignerSociete"));
    LargeurAuMoins(FBtnRenseignerSociete, 155);
    FBtnRenseignerSociete->setToolTip(
        QString::fromUtf8("Renseigner le nom de la société ou du client propriétaire du compte bancaire sélectionné"));
    h->addWidget(FBtnRenseignerSociete);
    h->addStretch(1);
    // Placed at the top of Panelpourvoircomptes, whose layout must be a QVBoxLayout for this cast
    // to hold.
    static_cast<QVBoxLayout*>(Panelpourvoircomptes->layout())->insertWidget(0, FPanelComptesActions);
    connect(FBtnRenseignerSociete, &QPushButton::clicked, this,
            [this] { action(QStringLiteral("Form2"), [this] { BtnRenseignerSocieteClick(); }); });
}

void TForm2::BtnRenseignerSocieteClick()
{
    const QString titre = QString::fromUtf8("Nom société / client");
    // Three checks run in order, and each failure shows its own message and stops. First the
    // database must be open, then the current row must be within the loaded rows, then the query
    // must have returned a compte_id field.
    if (!dm_.UnConnection_dossier.isOpen()) {
        prompts().warning(titre, QString::fromUtf8("Base SQLite non connectée."));
        return;
    }
    const int ligne = cxGridComptes->currentIndex().row();
    if (!FQryComptes || !FQryComptes->ouvert() || ligne < 0 || ligne >= FQryComptes->rowCount()) {
        prompts().information(titre, QString::fromUtf8("Sélectionne d'abord un compte bancaire dans la grille."));
        return;
    }
    if (!FQryComptes->champsRequete().contains(QStringLiteral("compte_id"), Qt::CaseInsensitive)) {
        prompts().warning(titre, QStringLiteral("Champ compte_id introuvable dans T_COMPTES."));
        return;
    }
    // The id is read from the raw query value, so it works even when the compte_id column is
    // hidden.
    const qint64 id = FQryComptes->brut(ligne, QStringLiteral("compte_id")).toLongLong();
    QString nom = Regional::Trim(FQryComptes->valeur(ligne, QStringLiteral("client_raison_sociale")));
    // The input box starts with the current owner name. Cancelling leaves the row untouched.
    if (!prompts().inputText(titre, QString::fromUtf8("Nom de la société ou du client propriétaire du compte bancaire :"), nom))
        return;
    nom = Regional::Trim(nom);
    // An empty name is written only after confirmation, and writing it clears the owner.
    if (nom.isEmpty() &&
        !prompts().question(titre, QString::fromUtf8("Le nom société/client est vide. Confirmer l'effacement ?")))
        return;
    const QDateTime maintenant = appClock().now();
    // Besides the name, the UPDATE stamps the modification date, time and user. It touches only
    // the rows carrying this compte_id.
    SqlQuery q(dm_.UnConnection_dossier,
               QStringLiteral("UPDATE T_COMPTES SET client_raison_sociale = :nom, date_modification = :d, "
                              "heure_modification = :h, user_modification = :u WHERE compte_id = :id"));
    q.bind("nom", nom)
        .bind("d", Regional::DateIso(maintenant.date()))
        .bind("h", Regional::TimeText(maintenant.time()))
        .bind("u", dm_.user_courant_login)
        .bind("id", id);
    q.exec();
    dm_.LogOperation(QStringLiteral("COMPTES"),
                     QString::fromUtf8("Nom société/client renseigné pour compte_id=") + QString::number(id) +
                         QStringLiteral(" : ") + nom,
                     QStringLiteral("OK"), kForm2);
    // Reloads both the grid and the export combo so that each shows the new name.
    RafraichirFenetreComptes();
    RafraichirComboComptes();
}

bool TForm2::eventFilter(QObject* objet, QEvent* evenement)
{
    // InitialiserBoutonsModaux installs this filter on the grid's viewport. Every double click
    // there is consumed, whatever the button, so the view's own double-click handling never runs.
    if (cxGridComptes && objet == cxGridComptes->viewport() && evenement->type() == QEvent::MouseButtonDblClick) {
        // Only the left button opens the account's history.
        const auto* souris = static_cast<QMouseEvent*>(evenement);
        if (souris->button() != Qt::LeftButton) return true;
        const QModelIndex index = cxGridComptes->indexAt(souris->position().toPoint());
        // A double click outside any cell does nothing. A click on a cell first makes it current,
        // so the row handed on matches the selection.
        if (index.isValid()) {
            cxGridComptes->setCurrentIndex(index);
            action(QStringLiteral("Comptes"), [this, index] { cxGridComptesDBTableView1CellDblClick(index.row()); });
        }
        return true;
    }
    // All other events go on to the base filter.
    return QMainWindow::eventFilter(objet, evenement);
}

void TForm2::cxGridComptesDBTableView1CellDblClick(int ligne)
{
    // Rows outside the loaded set are ignored, and so are rows without an IBAN.
    if (!FQryComptes || !FQryComptes->ouvert() || ligne < 0 || ligne >= FQryComptes->rowCount()) return;
    const QString iban = FQryComptes->valeur(ligne, QStringLiteral("iban"));
    if (iban.isEmpty()) return;
    const QString type = Regional::LowerCase(Regional::Trim(FQryComptes->valeur(ligne, QStringLiteral("type_compte"))));
    const QString banque = Regional::UpperCase(FQryComptes->valeur(ligne, QStringLiteral("nom_banque")));
    // A row counts as a card when its type, trimmed and lowered, is "card", or when its
    // upper-cased bank name contains "/ CARTE". For example, "Banque X / Carte" becomes "BANQUE X
    // / CARTE" and opens the cards window.
    const bool carte = type == QLatin1String("card") || banque.contains(QLatin1String("/ CARTE"));
    dm_.LogOperation(QStringLiteral("HISTORIQUE"),
                     QStringLiteral("Ouverture historique complet du compte ") + iban + QStringLiteral(" (") +
                         (carte ? QStringLiteral("carte") : QStringLiteral("compte")) + u')',
                     QStringLiteral("OK"), QStringLiteral("Comptes"));
    ouvrirCompte(iban, carte);
}

void TForm2::ouvrirCompte(const QString& iban, bool carte)
{
    // The suspension object lives until the function returns, which covers the whole time the
    // modal window is open.
    TSuspensionInactivite suspension(core_.inactivite);
    if (carte)
        TFormCartesBancairesModal::Executer(this, dm_, iban);
    else
        TFormRelevesBancairesModal::Executer(this, dm_, iban, true);
}

// ---- Progress strip and last-synchronisation panel ----

void TForm2::InitialiserUIClarvel03()
{
    // Built once, and pnlDerniereSync marks it done. The tsTraitement layout must be a
    // QVBoxLayout. The hidden progress strip goes at the top and the last-sync frame at the
    // bottom.
    if (pnlDerniereSync) return;
    auto* v = static_cast<QVBoxLayout*>(tsTraitement->layout());

    pnlSync = new QWidget(tsTraitement);
    pnlSync->setObjectName(QStringLiteral("pnlSync"));
    pnlSync->setFixedHeight(34);
    auto* hs = new QHBoxLayout(pnlSync);
    lblEtapeSync = new QLabel(QStringLiteral("Initialisation..."), pnlSync);
    lblEtapeSync->setObjectName(QStringLiteral("lblEtapeSync"));
    lblEtapeSync->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ProgressSync = new QProgressBar(pnlSync);
    ProgressSync->setObjectName(QStringLiteral("ProgressSync"));
    ProgressSync->setFixedWidth(190);
    // A 0..0 range makes the bar show busy motion instead of a percentage.
    ProgressSync->setRange(0, 0);
    hs->addWidget(lblEtapeSync, 1);
    hs->addWidget(ProgressSync);
    pnlSync->hide();
    v->insertWidget(0, pnlSync);

    auto* cadre = new QFrame(tsTraitement);
    cadre->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlDerniereSync = cadre;
    pnlDerniereSync->setObjectName(QStringLiteral("pnlDerniereSync"));
    pnlDerniereSync->setFixedHeight(175);
    auto* vd = new QVBoxLayout(pnlDerniereSync);
    vd->setContentsMargins(1, 1, 1, 1);
    vd->setSpacing(0);
    lblStatutSync = new QLabel(QStringLiteral("Aucune synchronisation effectuee"), pnlDerniereSync);
    lblStatutSync->setObjectName(QStringLiteral("lblStatutSync"));
    lblStatutSync->setFixedHeight(26);
    lblStatutSync->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cxGridDerniereSync = new QTableView(pnlDerniereSync);
    cxGridDerniereSync->setObjectName(QStringLiteral("cxGridDerniereSync"));
    ConfigurerGrilleLecture(cxGridDerniereSync);
    using M = TModeleLignes<DerniereSyncRow>;
    // The model reads kbmDerniereSync by reference. After the table is refilled, Recharger must be
    // called for the grid to show the new rows.
    auto* modele = new M(kbmDerniereSync,
                         {{QStringLiteral("import_id"), QStringLiteral("ID"), 50, false,
                           [](const DerniereSyncRow& r) { return QVariant(r.import_id); }},
                          {QStringLiteral("nom_banque"), QStringLiteral("Banque"), 130, true,
                           [](const DerniereSyncRow& r) { return QVariant(r.nom_banque); }},
                          {QStringLiteral("client_raison"), QStringLiteral("Societe"), 150, true,
                           [](const DerniereSyncRow& r) { return QVariant(r.client_raison); }},
                          {QStringLiteral("iban"), QStringLiteral("IBAN"), 180, true,
                           [](const DerniereSyncRow& r) { return QVariant(r.iban); }},
                          {QStringLiteral("date_import"), QStringLiteral("Date"), 80, true,
                           [](const DerniereSyncRow& r) {
                               // An invalid import date shows as an empty cell rather than as
                               // text.
                               return r.date_import.isValid() ? QVariant(Regional::DateFr(r.date_import)) : QVariant();
                           }},
                          {QStringLiteral("heure_import"), QStringLiteral("Heure"), 70, true,
                           [](const DerniereSyncRow& r) { return QVariant(r.heure_import); }},
                          {QStringLiteral("nb_ecritures"), QStringLiteral("Ecritures"), 80, true,
                           [](const DerniereSyncRow& r) { return QVariant(r.nb_ecritures); }}},
                         this);
    modeleDerniereSync_ = modele;
    cxGridDerniereSync->setModel(modele);
    modele->Appliquer(cxGridDerniereSync);
    // Passes only the clicked row. cxGridDerniereSyncViewDblClick looks it up again through the
    // model.
    connect(cxGridDerniereSync, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        action(QStringLiteral("Form2"), [this, index] { cxGridDerniereSyncViewDblClick(index.row()); });
    });
    vd->addWidget(lblStatutSync);
    vd->addWidget(cxGridDerniereSync, 1);
    v->addWidget(pnlDerniereSync);
}

void TForm2::AfficherStatutSync()
{
    if (!DataModule1) return;
    // The panel is built on first use, so the labels and model used below exist.
    if (!pnlDerniereSync) InitialiserUIClarvel03();
    int n = 0;
    QDateTime d;
    dm_.ChargerStatutDerniereSync(n, d);
    // Grey is the default. The label turns green only when a last sync exists and brought at least
    // one new entry, so a sync with n = 0 stays grey.
    QColor couleur(0x80, 0x80, 0x80);
    if (!d.isValid()) {
        lblStatutSync->setText(QStringLiteral("Aucune synchronisation effectuee"));
    } else {
        lblStatutSync->setText(QStringLiteral("Derniere synchronisation le ") + Regional::DateFr(d.date()) +
                               QStringLiteral(" a ") + d.time().toString(QStringLiteral("hh:mm")) +
                               QStringLiteral(" --- ") + QString::number(n) +
                               QStringLiteral(" nouvelle(s) ecriture(s) au total"));
        if (n > 0) couleur = QColor(0x00, 0x80, 0x00);
    }
    lblStatutSync->setStyleSheet(QStringLiteral("color: %1;").arg(couleur.name()));
    // The per-account table is refilled before the model reset, and the widths are then applied
    // again to the grid.
    dm_.ChargerDerniereSyncParCompte(&kbmDerniereSync);
    // modeleDerniereSync_ always holds a TModeleLignes<DerniereSyncRow>, created in
    // InitialiserUIClarvel03.
    auto* modele = static_cast<TModeleLignes<DerniereSyncRow>*>(modeleDerniereSync_);
    modele->Recharger();
    modele->Appliquer(cxGridDerniereSync);
}

void TForm2::cxGridDerniereSyncViewDblClick(int ligne)
{
    const auto* modele = static_cast<TModeleLignes<DerniereSyncRow>*>(modeleDerniereSync_);
    // Ligne returns null for a row outside the table, which ends the handler here.
    const DerniereSyncRow* r = modele ? modele->Ligne(ligne) : nullptr;
    if (!r) return;
    const QString iban = Regional::Trim(r->iban);
    if (iban.isEmpty()) return;
    const QString banque = Regional::UpperCase(Regional::Trim(r->nom_banque));
    // Here a card is recognised only by "/ CARTE" in the bank name, because these rows carry no
    // account type.
    ouvrirCompte(iban, banque.contains(QLatin1String("/ CARTE")));
}
