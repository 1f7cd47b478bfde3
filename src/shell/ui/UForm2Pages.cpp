// The main window's tool buttons and the pages it never shows (banks list, export, duplicates and
// fetch history).
#include "access/ui/UGestionUtilisateurs.h"
#include "bank/ui/UBridgeUsersModal.h"
#include "bank/ui/UListeBanques.h"
#include "exports/ui/UCartesBancairesModal.h"
#include "exports/ui/UGrillesExport.h"
#include "exports/ui/URelevesBancairesModal.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "store/ui/ActionProtegee.h"
#include "shell/UClarvelCGV.h"
#include "shell/ui/ULogsModal.h"
#include "shell/ui/UBoutonsBridge.h"
#include "shell/ui/UForm2.h"
#include "shell/ui/UForm2Modeles.h"
#include "platform/ui/TailleAuTexte.h"
#include "store/UIdentificationSociete.h"
#include "store/Udatamodule1.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A tool button as wide as designed, wider when its text needs it (larger fonts), as high as the
// strip.
void largeurAuMoins(QPushButton* b, int largeur)
{
    // Keeps the wider of the designed width and what LargeurAuMoins finds the text needs, with a
    // fixed height of 28.
    LargeurAuMoins(b, largeur);
    b->setFixedHeight(28);
}

// Source tag for the logs and for action() in this file.
const QString kForm2 = QStringLiteral("Form2");
const QString kTitre = QStringLiteral("Clarvel");
// Message shown by every button here that needs the dossier database open.
const QString kBaseNonConnectee = QStringLiteral("Base SQLite non connectee.");

// A combo that refreshes its items just before it drops down.
class TComboDeroulant : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Runs just before the list opens. When empty, the combo behaves like a plain QComboBox.
    std::function<void()> avantOuverture;
    void showPopup() override
    {
        if (avantOuverture) avantOuverture();
        QComboBox::showPopup();
    }
};

// No value gives an empty string, and a value gives a regional amount text. The duplicates grid
// uses this.
QString montant(const std::optional<double>& v) { return v ? Regional::Amount2Regional(*v) : QString(); }

} // namespace

// ---- Hidden pages ----

void TForm2::construirePagesCachees()
{
    // Banks list page: its grid is never seen, the banks list window takes its place.
    tsListeBanques = new QWidget(PageControl1);
    tsListeBanques->setObjectName(QStringLiteral("tsListeBanques"));
    auto* vb = new QVBoxLayout(tsListeBanques);
    auto* hautBanques = new QWidget(tsListeBanques);
    hautBanques->setObjectName(QStringLiteral("PanelListeBanques"));
    auto* hb = new QHBoxLayout(hautBanques);
    Button1 = new QPushButton(QStringLiteral("Liste des banques"), hautBanques);
    Button1->setObjectName(QStringLiteral("Button1"));
    hb->addWidget(Button1);
    hb->addStretch(1);
    vb->addWidget(hautBanques);
    auto* grilleBanques = new QTableView(tsListeBanques);
    grilleBanques->setObjectName(QStringLiteral("cxGridProviders"));
    ConfigurerGrilleLecture(grilleBanques);
    // The providers model is parented to the form, which owns it for the form's lifetime.
    grilleBanques->setModel(CreerModeleProviders(this));
    vb->addWidget(grilleBanques, 1);
    PageControl1->addTab(tsListeBanques, QStringLiteral("Liste des banques"));
    // Button1 keeps this connection when InitialiserBoutonsModaux later moves it into the tool
    // strip.
    connect(Button1, &QPushButton::clicked, this, [this] { action(kForm2, [this] { Button1Click(); }); });

    // Export page: selection, result, raw rows.
    tsExportation = new QWidget(PageControl1);
    tsExportation->setObjectName(QStringLiteral("tsExportation"));
    auto* ve = new QVBoxLayout(tsExportation);
    // Page 0 is the selection, 1 the result and 2 the raw rows. BtnGoExportClick switches to page
    // 1 and BtnNouvelleSelectionClick back to page 0.
    pcExport = new QStackedWidget(tsExportation);
    pcExport->setObjectName(QStringLiteral("pcExport"));
    ve->addWidget(pcExport);

    auto* selection = new QWidget(pcExport);
    selection->setObjectName(QStringLiteral("tsSelectionExport"));
    auto* hs = new QHBoxLayout(selection);
    auto* combo = new TComboDeroulant(selection);
    // Lets the combo refill its accounts each time it drops down. Errors stay inside action().
    combo->avantOuverture = [this] { action(kForm2, [this] { cbCompteExportDropDown(); }); };
    cbCompteExport = combo;
    cbCompteExport->setObjectName(QStringLiteral("cbCompteExport"));
    edDateMinExport = new QLineEdit(selection);
    edDateMinExport->setObjectName(QStringLiteral("edDateMinExport"));
    edDateMaxExport = new QLineEdit(selection);
    edDateMaxExport->setObjectName(QStringLiteral("edDateMaxExport"));
    chkReexportNiveau9 = new QCheckBox(QStringLiteral("Reexport (niveau 9)"), selection);
    chkReexportNiveau9->setObjectName(QStringLiteral("chkReexportNiveau9"));
    auto* go = new QPushButton(QStringLiteral("GO"), selection);
    go->setObjectName(QStringLiteral("BtnGoExport"));
    for (QWidget* w : std::initializer_list<QWidget*>{cbCompteExport, edDateMinExport, edDateMaxExport, chkReexportNiveau9, go})
        hs->addWidget(w);
    pcExport->addWidget(selection);
    connect(go, &QPushButton::clicked, this, [this] { action(kForm2, [this] { BtnGoExportClick(); }); });

    auto* resultat = new QWidget(pcExport);
    resultat->setObjectName(QStringLiteral("tsResultatExport"));
    auto* vr = new QVBoxLayout(resultat);
    auto* boutons = new QHBoxLayout;
    auto* exporter = new QPushButton(QStringLiteral("Export CSV"), resultat);
    exporter->setObjectName(QStringLiteral("Button11"));
    auto* nouvelle = new QPushButton(QString::fromUtf8("Nouvelle sélection"), resultat);
    nouvelle->setObjectName(QStringLiteral("BtnNouvelleSelection"));
    boutons->addWidget(exporter);
    boutons->addWidget(nouvelle);
    boutons->addStretch(1);
    vr->addLayout(boutons);
    grilleexport = new QTableView(resultat);
    grilleexport->setObjectName(QStringLiteral("grilleexport"));
    ConfigurerGrilleLecture(grilleexport);
    // The detail and recap models read the data module's export tables. ChargerExportEnMemTable
    // fills those tables, and then each model must be reloaded.
    modeleExport = new ModeleDetailExport(dm_.KBMemTableExportFinal, this);
    grilleexport->setModel(modeleExport);
    grilleRecapExport = new QTableView(resultat);
    grilleRecapExport->setObjectName(QStringLiteral("grilleRecapExport"));
    ConfigurerGrilleLecture(grilleRecapExport);
    modeleRecapExport = new ModeleRecapExport(dm_.kMemetablerecapcomptesexport, this);
    grilleRecapExport->setModel(modeleRecapExport);
    vr->addWidget(grilleexport, 1);
    vr->addWidget(grilleRecapExport);
    pcExport->addWidget(resultat);
    connect(exporter, &QPushButton::clicked, this, [this] { action(QStringLiteral("Form2.Button11Click"), [this] { Button11Click(); }); });
    connect(nouvelle, &QPushButton::clicked, this, [this] { BtnNouvelleSelectionClick(); });

    grilleExportBrute = new QTableView(pcExport);
    grilleExportBrute->setObjectName(QStringLiteral("grilleExportBrute"));
    ConfigurerGrilleLecture(grilleExportBrute);
    {
        using M = TModeleLignes<ExportRow>;
        // This local montant hides the file-level one. The raw grid keeps the double itself rather
        // than a formatted text, and an empty value gives an empty cell.
        const auto montant = [](const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); };
        grilleExportBrute->setModel(new M(
            dm_.FDMemTableExport,
            {{QStringLiteral("ecriture_id"), QStringLiteral("ecriture_id"), 80, true,
              [](const ExportRow& r) { return QVariant(r.ecriture_id); }},
             {QStringLiteral("iban"), QStringLiteral("iban"), 200, true, [](const ExportRow& r) { return QVariant(r.iban); }},
             {QStringLiteral("Date_ecriture"), QStringLiteral("Date_ecriture"), 100, true,
              [](const ExportRow& r) { return QVariant(r.Date_ecriture.toString(QStringLiteral("dd/MM/yyyy"))); }},
             {QStringLiteral("libelle_origine"), QStringLiteral("libelle_origine"), 300, true,
              [](const ExportRow& r) { return QVariant(r.libelle_origine); }},
             {QStringLiteral("debit"), QStringLiteral("debit"), 90, true, [montant](const ExportRow& r) { return montant(r.debit); }},
             {QStringLiteral("credit"), QStringLiteral("credit"), 90, true,
              [montant](const ExportRow& r) { return montant(r.credit); }}},
            this));
    }
    pcExport->addWidget(grilleExportBrute);
    PageControl1->addTab(tsExportation, QStringLiteral("Exportation"));

    // Moving in the recap filters the detail on that account, a moment later.
    TimerSyncCompte = new QTimer(this);
    TimerSyncCompte->setObjectName(QStringLiteral("TimerSyncCompte"));
    // The timer is single-shot and restarted on every change of current row. A quick run of moves
    // within 50 ms therefore filters the detail only once, on the last row reached.
    TimerSyncCompte->setInterval(50);
    TimerSyncCompte->setSingleShot(true);
    connect(TimerSyncCompte, &QTimer::timeout, this, [this] { TimerSyncCompteTimer(); });
    // The selection model exists only once setModel has run on grilleRecapExport, so this
    // connection must come after it.
    connect(grilleRecapExport->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { TimerSyncCompte->start(); });

    // Duplicates and fetch history page (never shown).
    tsDoublons = new QWidget(PageControl1);
    tsDoublons->setObjectName(QStringLiteral("tsDoublons"));
    auto* vdh = new QVBoxLayout(tsDoublons);
    auto* separateur = new QSplitter(Qt::Vertical, tsDoublons);
    vdh->addWidget(separateur);
    // Adds a labelled, read-only grid pane to the splitter and returns the grid.
    // lierGrillesCachees binds the models later.
    auto grillePanneau = [separateur](const QString& titre, const char* nom) {
        auto* p = new QWidget(separateur);
        auto* v = new QVBoxLayout(p);
        v->addWidget(new QLabel(titre, p));
        auto* g = new QTableView(p);
        g->setObjectName(QString::fromLatin1(nom));
        ConfigurerGrilleLecture(g);
        v->addWidget(g, 1);
        separateur->addWidget(p);
        return g;
    };
    cxGridDoublons = grillePanneau(QStringLiteral("Doublons fonctionnels suspects"), "cxGridDoublons");
    cxGridHistoriqueRecup = grillePanneau(QString::fromUtf8("Historique des récupérations"), "cxGridHistoriqueRecup");
    PageControl1->addTab(tsDoublons, QStringLiteral("Doublons / Historique"));
    PageControl1->setTabVisible(PageControl1->indexOf(tsDoublons), false);
}

// ---- Tool buttons ----

void TForm2::InitialiserBoutonsModaux()
{
    // Panel3's layout must be a QHBoxLayout for this cast and for the insertions below.
    auto* strip = static_cast<QHBoxLayout*>(Panel3->layout());
    // 1. The banks list button moves to the tool strip, first.
    PageControl1->setTabVisible(PageControl1->indexOf(tsListeBanques), false);
    // Reparenting removes the button from the hidden page. Its click connection is unchanged.
    Button1->setParent(Panel3);
    strip->insertWidget(0, Button1);
    largeurAuMoins(Button1, 109);
    Button1->setText(QStringLiteral("Liste des banques"));
    Button1->setToolTip(QStringLiteral("Afficher et actualiser la liste des banques Bridge"));
    Button1->show();
    // The cache-reset button is optional. When it exists, it sits second in the strip and starts
    // hidden.
    if (btnResetCacheBanques) {
        strip->insertWidget(1, btnResetCacheBanques);
        btnResetCacheBanques->hide();
    }
    // 2.
    Button6->setText(QStringLiteral("Utilisateurs Bridge"));
    largeurAuMoins(Button6, 126);
    Button6->hide();
    Button10->hide();
    PageControl1->setTabVisible(PageControl1->indexOf(tsExportation), false);
    // 3. Run-time buttons, on the right of the strip.
    struct Def {
        QPushButton** b;
        const char* nom;
        QString texte;
        int largeur;
        QString astuce;
        void (TForm2::*clic)();
    };
    // Each entry gives where to store the button, its object name, text, minimum width, tooltip
    // and member handler. The loop adds the buttons in this order after the existing widgets.
    const Def defs[] = {
        {&FBtnLogsModal, "FBtnLogsModal", QStringLiteral("Logs"), 72, {}, &TForm2::BtnLogsModalClick},
        {&FBtnUtilisateursClarvel, "FBtnUtilisateursClarvel", QStringLiteral("Utilisateurs Clarvel"), 125,
         QStringLiteral("Comptes autorises a entrer dans Clarvel"), &TForm2::BtnUtilisateursClarvelClick},
        {&FBtnCartes, "FBtnCartes", QStringLiteral("Cartes"), 88, {}, &TForm2::BtnCartesClick},
        {&FBtnReleves, "FBtnReleves", QStringLiteral("Releves bancaires"), 118, {}, &TForm2::BtnRelevesClick},
        {&FBtnSociete, "FBtnSociete", QStringLiteral("Identification societe"), 130,
         QStringLiteral("Coordonnees de la societe emettrice, repertoire et format d'export par defaut"),
         &TForm2::BtnSocieteClick},
        {&FBtnCGV, "FBtnCGV", QStringLiteral("CGV"), 72, QStringLiteral("Lire les conditions generales Clarvel et Bridge.io"),
         &TForm2::BtnCGVClick},
    };
    for (const Def& d : defs) {
        auto* b = new QPushButton(d.texte, Panel3);
        b->setObjectName(QString::fromLatin1(d.nom));
        largeurAuMoins(b, d.largeur);
        b->setToolTip(d.astuce);
        strip->addWidget(b);
        *d.b = b;
        const auto clic = d.clic;
        // The object name also becomes the action() source, for example "Form2.FBtnCartes".
        const QString source = QStringLiteral("Form2.") + QString::fromLatin1(d.nom);
        // The member pointer is captured by value, so each button calls its own handler.
        connect(b, &QPushButton::clicked, this, [this, clic, source] { action(source, [this, clic] { (this->*clic)(); }); });
    }
    // 4. Double click on an account.
    cxGridComptes->viewport()->installEventFilter(this);
}

void TForm2::Button1Click()
{
    TSuspensionInactivite suspension(core_.inactivite);
    // The sync-in-progress flag is passed to the banks list window.
    TFormListeBanques::Executer(this, dm_, core_.FSyncEnCours);
}

void TForm2::BtnResetCacheBanquesClick()
{
    // The static reset runs inside action() with this file's source tag.
    action(kForm2, [this] { TFormListeBanques::BtnResetCacheBanquesClick(dm_); });
}

void TForm2::BtnLogsModalClick()
{
    TSuspensionInactivite suspension(core_.inactivite);
    TFormLogsModal::Executer(this, dm_);
}

void TForm2::BtnUtilisateursClarvelClick()
{
    if (!dm_.UnConnection_dossier.isOpen()) {
        prompts().warning(kTitre, kBaseNonConnectee);
        return;
    }
    TSuspensionInactivite suspension(core_.inactivite);
    TGestionUtilisateurs::Ouvrir(&dm_.UnConnection_dossier, dm_.user_courant_login, dm_.user_courant_niveau);
}

void TForm2::BtnCartesClick()
{
    TSuspensionInactivite suspension(core_.inactivite);
    TFormCartesBancairesModal::Executer(this, dm_, QString());
}

void TForm2::BtnRelevesClick()
{
    TSuspensionInactivite suspension(core_.inactivite);
    TFormRelevesBancairesModal::Executer(this, dm_, QString(), false);
}

void TForm2::BtnSocieteClick()
{
    const QString titre = QStringLiteral("Identification societe");
    // Opening the company form needs DataModule1 and level 9. A refusal is logged only when a data
    // module exists to log it, and the message shows in both cases.
    if (!DataModule1 || dm_.user_courant_niveau < 9) {
        if (DataModule1)
            dm_.LogOperation(QStringLiteral("DROITS"),
                             QStringLiteral("Tentative d'ouverture Identification societe refusee pour ") +
                                 dm_.user_courant_login,
                             QStringLiteral("REFUSE"), QStringLiteral("Societe"));
        prompts().warning(titre, QStringLiteral("Identification societe reservee au niveau 9 (administrateur)."));
        return;
    }
    if (!dm_.UnConnection_dossier.isOpen()) {
        prompts().warning(titre, kBaseNonConnectee);
        return;
    }
    dm_.LogOperation(QStringLiteral("SOCIETE"),
                     QStringLiteral("Ouverture de la fiche identification societe par ") + dm_.user_courant_login,
                     QStringLiteral("DEBUT"), QStringLiteral("Societe"));
    QString nom;
    QString erreur;
    bool enregistre = false;
    {
        TSuspensionInactivite suspension(core_.inactivite);
        enregistre = TIdentificationSociete::ConfigurerSocieteEmettrice(dm_.UnConnection_dossier, nom, erreur);
    }
    if (enregistre) {
        // Stores the saved name, refreshes the edits from the data module, then refreshes the
        // window title.
        dm_.societe_courante_raison = nom;
        // The Bridge user identifier may have changed with the company record.
        core_.Edit1 = Regional::Trim(dm_.utilisateur_token_soc);
        afficherEdits();
        MettreAJourTitreApplication();
        prompts().information(titre, QStringLiteral("Identification societe enregistree : ") + nom);
    } else if (!erreur.isEmpty()) {
        prompts().warning(titre, erreur);
    }
}

void TForm2::BtnCGVClick()
{
    if (!dm_.UnConnection_dossier.isOpen()) {
        prompts().warning(kTitre, kBaseNonConnectee);
        return;
    }
    TSuspensionInactivite suspension(core_.inactivite);
    TClarvelCGV::Afficher(dm_.UnConnection_dossier);
}

// ---- Bridge buttons ----

namespace {
TContexteBoutonsBridge contexteBridge(TForm2* f)
{
    TContexteBoutonsBridge c;
    c.owner = f;
    c.core = &f->core();
    c.Memo1 = f->Memo1;
    c.Memo2 = f->Memo2;
    // Reads the named field of the grid's current row, trimmed. It gives an empty string when the
    // accounts model is not loaded, or when no row is current, because valeur() returns empty for
    // row -1.
    c.FieldStr = [f](const QString& champ) {
        if (!f->FQryComptes || !f->FQryComptes->ouvert()) return QString();
        return Regional::Trim(f->FQryComptes->valeur(f->cxGridComptes->currentIndex().row(), champ));
    };
    // Reloads the accounts grid, the logs grid and the export combo, in that order.
    c.rafraichir = [f] {
        f->RafraichirFenetreComptes();
        f->RafraichirGrilleLogs();
        f->RafraichirComboComptes();
    };
    // Copies the values kept in core into the two edit fields.
    c.majEdits = [f] {
        f->Edit1->setText(f->core().Edit1);
        f->Edit2->setText(f->core().Edit2);
    };
    return c;
}
} // namespace

void TForm2::BoutonBridge(const QString& source, void (*handler)(TContexteBoutonsBridge&))
{
    // A fresh context is built for each click, so it always refers to the current grid and memos.
    action(source, [this, handler] {
        TContexteBoutonsBridge c = contexteBridge(this);
        handler(c);
    });
    // Runs after the handler, whatever its outcome, so the edits show any values the handler
    // changed.
    afficherEdits();
}

// Each of the four buttons forwards to the global handler of the same name, reached through "::".
void TForm2::Button2Click() { BoutonBridge(QStringLiteral("Form2.Button2Click"), ::Button2Click); }
void TForm2::Button3Click() { BoutonBridge(QStringLiteral("Form2.Button3Click"), ::Button3Click); }
void TForm2::Button8Click() { BoutonBridge(QStringLiteral("Form2.Button8Click"), ::Button8Click); }
void TForm2::Button9Click() { BoutonBridge(QStringLiteral("Form2.Button9Click"), ::Button9Click); }

void TForm2::Button10Click()
{
    TSuspensionInactivite suspension(core_.inactivite);
    // The Edit1 value kept in core is passed to the users window.
    TFormBridgeUsersModal::Executer(this, core_.Edit1);
}

// ---- Export page ----

void TForm2::RafraichirComboComptes()
{
    // The IBAN is read before clearing, so the selection survives the reload. If that IBAN has
    // gone, the first account is chosen. An empty list leaves the index at -1.
    const QString iban = GetIbanSelectionne();
    std::vector<TDataModule1::ElementListeCompte> liste;
    dm_.ChargerComptesEnListe(liste);
    cbCompteExport->clear();
    for (const auto& e : liste) cbCompteExport->addItem(e.texte, e.iban);
    int index = -1;
    for (int i = 0; i < cbCompteExport->count(); ++i)
        if (cbCompteExport->itemData(i).toString() == iban) {
            index = i;
            break;
        }
    if (index < 0 && cbCompteExport->count() > 0) index = 0;
    cbCompteExport->setCurrentIndex(index);
}

void TForm2::cbCompteExportDropDown()
{
    // The list is not refilled while a sync is running.
    if (!core_.FSyncEnCours) RafraichirComboComptes();
}

QString TForm2::GetIbanSelectionne() const
{
    // No current item gives an empty IBAN.
    return cbCompteExport->currentIndex() < 0 ? QString() : cbCompteExport->currentData().toString();
}

void TForm2::BtnGoExportClick()
{
    const int n = dm_.ChargerExportEnMemTable(GetIbanSelectionne(), edDateMinExport->text(), edDateMaxExport->text(), {},
                                              chkReexportNiveau9->isChecked(), {});
    // All three models are reloaded even when nothing was found, so the grids never show rows from
    // an earlier export.
    modeleExport->Recharger();
    modeleRecapExport->Recharger();
    static_cast<TModeleLignes<ExportRow>*>(grilleExportBrute->model())->Recharger();
    // A selection with no rows shows a message and stays on the selection page. Otherwise the
    // result page is shown.
    if (n <= 0) {
        prompts().information(kTitre, QStringLiteral("Pas de selection"));
        return;
    }
    pcExport->setCurrentIndex(1);
}

void TForm2::Button11Click()
{
    const bool reexport = chkReexportNiveau9->isChecked();
    const QString mode = reexport ? QStringLiteral("REEXPORT") : QStringLiteral("EXPORT");
    // Export needs level 7 and re-export needs level 9. Level 8 with the re-export box checked is
    // refused. A refusal is only logged, with no message.
    if (dm_.user_courant_niveau < 7 || (reexport && dm_.user_courant_niveau < 9)) {
        dm_.LogOperation(QStringLiteral("DROITS"), QStringLiteral("Tentative d'export refusee pour ") + dm_.user_courant_login,
                         QStringLiteral("REFUSE"), QStringLiteral("Form2.Button11Click"));
        return;
    }
    dm_.LogOperation(QStringLiteral("EXPORT"), QString::fromUtf8("Lancement export comptable. Mode demandé=") + mode,
                     QStringLiteral("DEBUT"), kForm2);
    // The mode decides export or re-export. Every other selector is left empty.
    const int n = dm_.ExporterCSVCompte(QString(), QString(), QString(), QString(), mode, false);
    dm_.LogOperation(QStringLiteral("EXPORT"), QString::number(n) + QString::fromUtf8(" écriture(s) exportée(s)"),
                     QStringLiteral("OK"), kForm2);
}

void TForm2::BtnNouvelleSelectionClick() { pcExport->setCurrentIndex(0); }

void TForm2::TimerSyncCompteTimer()
{
    TimerSyncCompte->stop();
    // Filtering applies only while the final export table is active, and only to a recap row
    // within that table.
    if (!dm_.KBMemTableExportFinal.active) return;
    const int ligne = grilleRecapExport->currentIndex().row();
    if (ligne < 0 || ligne >= static_cast<int>(dm_.kMemetablerecapcomptesexport.rows.size())) return;
    const QString iban = dm_.kMemetablerecapcomptesexport.rows[static_cast<size_t>(ligne)].iban;
    // A recap row without an IBAN leaves the current filter as it is.
    if (!iban.isEmpty()) modeleExport->Filtrer(iban);
}

void TForm2::ReinitialiserEcranExport()
{
    // The filter is cleared before core resets the tables, then all three models are reloaded on
    // the emptied data.
    modeleExport->Filtrer(QString());
    core_.ReinitialiserEcranExport();
    modeleExport->Recharger();
    modeleRecapExport->Recharger();
    static_cast<TModeleLignes<ExportRow>*>(grilleExportBrute->model())->Recharger();
}

void TForm2::Log(const QString& message)
{
    dm_.LogOperation(QStringLiteral("INFO"), message, QString(), kForm2);
    Memo1->appendPlainText(u'[' + Regional::TimeText(appClock().now().time()) + QStringLiteral("] ") + message);
    // Lets the memo repaint before returning, so the line appears during long runs.
    QCoreApplication::processEvents();
}

// Binds the hidden duplicates and fetch-history grids to the data module's tables.
void TForm2::lierGrillesCachees()
{
    // Built once, and modeleDoublons_ marks it done. The grids come from construirePagesCachees,
    // which must run first.
    if (!DataModule1 || modeleDoublons_) return;
    using MD = TModeleLignes<DoublonRow>;
    auto* doublons = new MD(
        dm_.FDMemTableDoublons,
        {{QStringLiteral("functional_key"), QString::fromUtf8("Clé fonctionnelle"), 150, true,
          [](const DoublonRow& r) { return QVariant(r.functional_key); }},
         {QStringLiteral("transaction_id"), QStringLiteral("ID transaction"), 110, true,
          [](const DoublonRow& r) { return QVariant(r.transaction_id); }},
         {QStringLiteral("account_id"), QStringLiteral("Compte"), 90, true,
          [](const DoublonRow& r) { return QVariant(r.account_id); }},
         {QStringLiteral("item_id"), QStringLiteral("Item"), 90, true, [](const DoublonRow& r) { return QVariant(r.item_id); }},
         {QStringLiteral("iban"), QStringLiteral("IBAN"), 180, true, [](const DoublonRow& r) { return QVariant(r.iban); }},
         {QStringLiteral("libelle"), QString::fromUtf8("Libellé"), 250, true,
          [](const DoublonRow& r) { return QVariant(r.libelle); }},
         {QStringLiteral("date_ecriture"), QString::fromUtf8("Date écriture"), 90, true,
          [](const DoublonRow& r) { return r.date_ecriture.isValid() ? QVariant(Regional::DateFr(r.date_ecriture)) : QVariant(); }},
         {QStringLiteral("montant"), QStringLiteral("Montant"), 90, true,
          [](const DoublonRow& r) { return QVariant(montant(r.montant)); }},
         {QStringLiteral("duplicate_reason"), QStringLiteral("Motif"), 160, true,
          [](const DoublonRow& r) { return QVariant(r.duplicate_reason); }}},
        this);
    modeleDoublons_ = doublons;
    cxGridDoublons->setModel(doublons);
    doublons->Appliquer(cxGridDoublons);
    using MH = TModeleLignes<HistoriqueRecupRow>;
    auto* historique = new MH(
        dm_.FDMemTableHistoriqueRecup,
        {{QStringLiteral("date_recup"), QString::fromUtf8("Date récupération"), 130, true,
          [](const HistoriqueRecupRow& r) { return QVariant(Regional::DateTimeFr(r.date_recup)); }},
         {QStringLiteral("account_id"), QStringLiteral("Compte"), 90, true,
          [](const HistoriqueRecupRow& r) { return QVariant(r.account_id); }},
         {QStringLiteral("item_id"), QStringLiteral("Item"), 90, true,
          [](const HistoriqueRecupRow& r) { return QVariant(r.item_id); }},
         {QStringLiteral("iban"), QStringLiteral("IBAN"), 180, true, [](const HistoriqueRecupRow& r) { return QVariant(r.iban); }},
         {QStringLiteral("libelle_compte"), QString::fromUtf8("Libellé compte"), 180, true,
          [](const HistoriqueRecupRow& r) { return QVariant(r.libelle_compte); }},
         {QStringLiteral("type_compte"), QStringLiteral("Type"), 70, true,
          [](const HistoriqueRecupRow& r) { return QVariant(r.type_compte); }},
         {QStringLiteral("date_debut"), QString::fromUtf8("Date début"), 90, true,
          [](const HistoriqueRecupRow& r) { return QVariant(r.date_debut); }},
         {QStringLiteral("date_fin"), QStringLiteral("Date fin"), 90, true,
          [](const HistoriqueRecupRow& r) { return QVariant(r.date_fin); }},
         {QStringLiteral("nb_ecritures_recup"), QString::fromUtf8("Nb écritures"), 90, true,
          [](const HistoriqueRecupRow& r) { return QVariant(r.nb_ecritures_recup); }}},
        this);
    modeleHistorique_ = historique;
    cxGridHistoriqueRecup->setModel(historique);
    historique->Appliquer(cxGridHistoriqueRecup);
}
