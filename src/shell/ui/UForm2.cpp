// The main window: its layout, its creation and first showing, title and status bar, and the
// progress window of a synchronisation.
#include "shell/ui/UForm2.h"

#include "access/UConnexionClarvel.h"
#include "bank/UProviders.h"
#include "exports/ui/UGrillesExport.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "store/ui/ActionProtegee.h"
#include "shell/UClarvelVersion.h"
#include "shell/UCommandes.h"
#include "shell/ui/USplashClarvel.h"
#include "shell/ui/USyncAutoControles.h"
#include "shell/ui/UVeilleInactivite.h"
#include "store/UIdentificationSociete.h"
#include "store/Udatamodule1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

// Set by the constructor and cleared by the destructor only while it still points at that window,
// so destroying an older window never clears a newer one's pointer.
TForm2* Form2 = nullptr;

namespace {

// The source name given as the last argument of every journal entry written from this file.
const QString kForm2 = QStringLiteral("Form2");
const QString kTitre = QStringLiteral("Clarvel");

// Creates a named, empty container; a height of zero or less (the default -1) leaves the height to
// the layout, a positive one fixes it, as Panel3 at 28 px.
QWidget* panneau(QWidget* parent, const char* nom, int hauteur = -1)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(nom));
    if (hauteur > 0) w->setFixedHeight(hauteur);
    return w;
}

// The object name is set so the button can be found by its design name.
QPushButton* bouton(QWidget* parent, const char* nom, const QString& texte)
{
    auto* b = new QPushButton(texte, parent);
    b->setObjectName(QString::fromLatin1(nom));
    return b;
}

// Lets the progress show while refusing every user input: nothing can start in the middle of a
// synchronisation.
void laisserPasserAffichage()
{
    // The excluded user input events are not dropped: they stay queued and are handled by the next
    // full pass of the event loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// Steps run in this order: the global pointer, the quit-on-last-window setting saved and turned
// off, the core's hooks, then the widgets.
TForm2::TForm2(TDataModule1& dm, const QString& dossierProgramme, const QStringList& arguments)
    : QMainWindow(nullptr), dm_(dm), core_(dm, dossierProgramme, arguments)
{
    Form2 = this;
    // The run ends when this window closes, not when the splash or a dialog before it does.
    quitterSurDerniereFenetre_ = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    // Hands the core its callbacks into this window; each hook calls a method of this window.
    core_.crochets = crochets();
    construire();
}

TForm2::~TForm2()
{
    // Destroys a progress window still open and drops a wait cursor this window still holds, so
    // none outlives the window.
    FermerFenetreSync();
    curseurAttente(false);
    // Puts back the quit-on-last-window setting saved by the constructor.
    QApplication::setQuitOnLastWindowClosed(quitterSurDerniereFenetre_);
    if (Form2 == this) Form2 = nullptr;
}

TDemarrageBureau TForm2::Demarrage()
{
    // The splash lives behind a shared pointer so the two lambdas below share one splash: the
    // first progress report creates and shows it, libererSplash destroys it, and a later report
    // would create a new one.
    auto splash = std::make_shared<std::unique_ptr<TSplashClarvel>>();
    TDemarrageBureau b;
    b.etat = [splash](const QString& texte, int pourcentage) {
        if (!*splash) {
            *splash = std::make_unique<TSplashClarvel>();
            (*splash)->show();
        }
        (*splash)->Etat(texte, pourcentage);
    };
    b.libererSplash = [splash] { splash->reset(); };
    // The window is built with no arguments, so its core gets an empty argument list.
    b.fenetre = [](TDataModule1& dm, const QString& dossier) -> std::unique_ptr<TFenetreBureau> {
        return std::make_unique<TForm2>(dm, dossier);
    };
    return b;
}

TForm2Core::Crochets TForm2::crochets()
{
    TForm2Core::Crochets c;
    // Runs TConnexionClarvel on the data module's folder connection for user u and returns its
    // result to the core.
    c.connexion = [this](TORVUtilisateur& u) { return TConnexionClarvel::Executer(dm_.UnConnection_dossier, u); };
    c.mettreAJourTitre = [this] { MettreAJourTitreApplication(); };
    c.afficherFenetreSync = [this] { AfficherFenetreSync(); };
    c.majFenetreSync = [this](const QString& etape) { MajFenetreSync(etape); };
    c.fermerFenetreSync = [this] { FermerFenetreSync(); };
    // Writes the step into the hidden progress strip's label, and does nothing while that label
    // has not been created.
    c.majBandeauSync = [this](const QString& etape) {
        if (!lblEtapeSync) return;
        lblEtapeSync->setText(etape);
        laisserPasserAffichage();
    };
    c.rafraichirFenetreComptes = [this] { RafraichirFenetreComptes(); };
    c.afficherStatutSync = [this] { AfficherStatutSync(); };
    c.rafraichirComboComptes = [this] { RafraichirComboComptes(); };
    c.curseurAttente = [this](bool attente) { curseurAttente(attente); };
    return c;
}

// The flag keeps at most one override cursor pushed by this window: override cursors stack, so
// true, true, false without the guard would leave a wait cursor; with it the second true is
// ignored.
void TForm2::curseurAttente(bool attente)
{
    if (attente == curseurAttente_) return;
    curseurAttente_ = attente;
    if (attente)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// ---- Layout ----

void TForm2::construire()
{
    setObjectName(QStringLiteral("Form2"));
    setMinimumSize(700, 500);
    // Set on the window, the 11 px Tahoma font is inherited by every child that sets no font of
    // its own.
    QFont police(QStringLiteral("Tahoma"));
    police.setPixelSize(11);
    setFont(police);

    auto* centre = new QWidget(this);
    centre->setObjectName(QStringLiteral("Centre"));
    auto* v = new QVBoxLayout(centre);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    // Three edits that nothing reads, above the pages.
    PanelHaut = panneau(centre, "PanelHaut");
    auto* h = new QHBoxLayout(PanelHaut);
    // Names and captions are paired by index; the loop's count of 3 must match both arrays.
    const char* noms[] = {"EditDateMini", "EditDateMaxi", "EditIdCompte"};
    const QString libelles[] = {QStringLiteral("Date mini (AAAA-MM-JJ)"), QStringLiteral("Date maxi"),
                                QStringLiteral("ID compte bancaire")};
    for (int i = 0; i < 3; ++i) {
        h->addWidget(new QLabel(libelles[i], PanelHaut));
        auto* e = new QLineEdit(PanelHaut);
        e->setObjectName(QString::fromLatin1(noms[i]));
        h->addWidget(e);
    }
    PanelHaut->hide();
    v->addWidget(PanelHaut);

    PageControl1 = new QTabWidget(centre);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // With the tab bar hidden, pages change only through setCurrentWidget.
    PageControl1->tabBar()->hide();
    // Stretch 1 gives the pages all the height the hidden top panel leaves.
    v->addWidget(PageControl1, 1);
    setCentralWidget(centre);

    construireTraitement();
    construirePagesCachees();
    // construirePagesCachees adds its pages to the same tab widget; this selects the processing
    // page as the one shown.
    PageControl1->setCurrentWidget(tsTraitement);

    // statusBar() creates the bar on its first call and installs it in the window.
    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    // A zero minimum lets the program-path panel shrink to nothing; AjusterStatusBarPrincipal sets
    // its maximum.
    StatusPanel1->setMinimumWidth(0);
    StatusPanel2 = new QLabel(StatusBar1);
    StatusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
    StatusPanel2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StatusPanel3 = new QLabel(StatusBar1);
    StatusPanel3->setObjectName(QStringLiteral("StatusPanel3"));
    // Only the first panel stretches; the other two get fixed widths in AjusterStatusBarPrincipal.
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusBar1->addWidget(StatusPanel2);
    StatusBar1->addWidget(StatusPanel3);
}

void TForm2::construireTraitement()
{
    tsTraitement = new QWidget(PageControl1);
    tsTraitement->setObjectName(QStringLiteral("tsTraitement"));
    PageControl1->addTab(tsTraitement, QStringLiteral("Traitement"));
    auto* v = new QVBoxLayout(tsTraitement);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    // Tool strip.
    Panel3 = panneau(tsTraitement, "Panel3", 28);
    auto* h3 = new QHBoxLayout(Panel3);
    h3->setContentsMargins(0, 0, 0, 0);
    h3->setSpacing(0);
    Button2 = bouton(Panel3, "Button2", QStringLiteral("Token utilisateur"));
    Button6 = bouton(Panel3, "Button6", QStringLiteral("Liste utilisateur"));
    Button8 = bouton(Panel3, "Button8", QStringLiteral("Liste items"));
    Button9 = bouton(Panel3, "Button9", QStringLiteral("Liste cptes bancaires"));
    Button10 = bouton(Panel3, "Button10", QString::fromUtf8("Création utilisateur"));
    chkInclureObsoletes = new QCheckBox(QString::fromUtf8("Inclure cptes obsolètes"), Panel3);
    chkInclureObsoletes->setObjectName(QStringLiteral("chkInclureObsoletes"));
    // Every tool is placed in the strip, then the next loop hides all but Button2.
    for (QWidget* w : std::initializer_list<QWidget*>{Button2, Button6, Button8, Button9, Button10, chkInclureObsoletes})
        h3->addWidget(w);
    for (QWidget* w : std::initializer_list<QWidget*>{Button6, Button8, Button9, Button10, chkInclureObsoletes})
        w->hide();
    h3->addStretch(1);
    v->addWidget(Panel3);

    // Bridge user and the two main actions.
    Panel5 = panneau(tsTraitement, "Panel5", 50);
    auto* h5 = new QHBoxLayout(Panel5);
    h5->setContentsMargins(4, 2, 4, 18);
    auto* lblUtilisateur = new QLabel(QStringLiteral("Utilisateur"), Panel5);
    lblUtilisateur->setObjectName(QStringLiteral("Label1"));
    Edit1 = new QLineEdit(Panel5);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFixedWidth(184);
    auto* lblToken = new QLabel(QStringLiteral("Beared token"), Panel5);
    lblToken->setObjectName(QStringLiteral("Label2"));
    // The token label and field stay hidden; the token itself is still kept in core_.Edit2.
    lblToken->hide();
    Edit2 = new QLineEdit(Panel5);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->hide();
    button3 = bouton(Panel5, "button3", QStringLiteral("Ajouter cpte bancaire"));
    button3->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    Button4 = bouton(Panel5, "Button4", QStringLiteral("Synchonisaton bancaire"));
    Button4->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    // A copy of the button's own font is made bold, so only Button4's text is bold.
    QFont gras = Button4->font();
    gras.setBold(true);
    Button4->setFont(gras);
    for (QWidget* w : std::initializer_list<QWidget*>{lblUtilisateur, Edit1, lblToken, Edit2, button3, Button4})
        h5->addWidget(w);
    h5->addStretch(1);
    v->addWidget(Panel5);
    // What is typed is the identifier the Bridge buttons and the synchronisation use.
    connect(Edit1, &QLineEdit::textEdited, this, [this](const QString& t) { core_.Edit1 = t; });
    connect(Edit2, &QLineEdit::textEdited, this, [this](const QString& t) { core_.Edit2 = t; });

    // Log memo on the left, accounts on the right.
    auto* corps = panneau(tsTraitement, "PanelCorps");
    auto* hc = new QHBoxLayout(corps);
    hc->setContentsMargins(0, 0, 0, 0);
    hc->setSpacing(0);
    Memo1 = new QPlainTextEdit(corps);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    // The log is read-only, 380 px wide, unwrapped, with both scroll bars always shown so long
    // lines scroll sideways.
    Memo1->setReadOnly(true);
    Memo1->setFixedWidth(380);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    hc->addWidget(Memo1);
    Panel6 = panneau(corps, "Panel6");
    auto* v6 = new QVBoxLayout(Panel6);
    v6->setContentsMargins(0, 0, 0, 0);
    v6->setSpacing(0);
    Panelpourvoircomptes = panneau(Panel6, "Panelpourvoircomptes");
    auto* vc = new QVBoxLayout(Panelpourvoircomptes);
    vc->setContentsMargins(0, 0, 0, 0);
    vc->setSpacing(0);
    cxGridComptes = new QTableView(Panelpourvoircomptes);
    cxGridComptes->setObjectName(QStringLiteral("cxGridComptes"));
    // The accounts grid cannot be edited and selects one whole row at a time.
    cxGridComptes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGridComptes->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGridComptes->setSelectionMode(QAbstractItemView::SingleSelection);
    cxGridComptes->setShowGrid(true);
    vc->addWidget(cxGridComptes, 1);
    v6->addWidget(Panelpourvoircomptes, 1);
    PanelTotalEcritures = panneau(Panel6, "PanelTotalEcritures", 24);
    PanelTotalEcritures->hide();
    v6->addWidget(PanelTotalEcritures);
    hc->addWidget(Panel6, 1);
    v->addWidget(corps, 1);

    // Each click goes to the window's own handler, which wraps the shared handler or the core's.
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
}

// ---- Creation and first showing ----

bool TForm2::FormCreate()
{
    // Window controls are created before the core's creation steps; the fields are refreshed
    // whatever the outcome, and on failure the idle watch is never created, so FVeille stays null.
    CreerControles();
    const bool ok = core_.FormCreate();
    afficherEdits();
    if (!ok) return false;
    // The idle watch reads the window's state through EtatFenetre and closes the window when it
    // acts; as a child of this window it is deleted with it.
    FVeille = new TVeilleInactivite(
        core_.inactivite, &dm_, [this] { return EtatFenetre(); }, [this] { close(); }, this);
    FVeille->Demarrer(core_.timerInactiviteActif);
    return true;
}

void TForm2::CreerControles()
{
    // In silent command mode the daily synchronisation timer is created but not started.
    const bool commande = ModeCommandeSilencieuseDemandee(core_.arguments);
    // Run-time controls.
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->hide();
    // Memolog and Memo1 are the same widget.
    Memolog = Memo1;
    FSyncAuto = new TControlesSyncAuto(core_, this, Button4);
    FSyncAuto->CreerControlesSyncAuto();
    FSyncAuto->ChargerHeureSyncAuto();
    FSyncAuto->ActiverTimer(!commande);
    // A child of the tool strip, connected to its click handler.
    btnResetCacheBanques = bouton(Panel3, "btnResetCacheBanques", QStringLiteral("Reinit. cache banques"));
    connect(btnResetCacheBanques, &QPushButton::clicked, this, [this] { BtnResetCacheBanquesClick(); });
    InitialiserUIClarvel03();
    InitialiserBoutonsModaux();
    lierGrillesCachees();
    InitialiserGrilleComptes();
}

// Shows the window maximised, runs FormShow only on the first call, and then waits in a local
// event loop until closeEvent quits it.
void TForm2::Executer()
{
    showMaximized();
    if (!formShowFait_) {
        formShowFait_ = true;
        FormShow();
    }
    // When the report e-mail gate ended the run or the window was already closed, no loop is
    // started.
    if (termine_ || !isVisible()) {
        hide();
        return;
    }
    QEventLoop boucle;
    // boucle_ points at this stack loop only while it runs; closeEvent uses it to end the wait.
    boucle_ = &boucle;
    boucle.exec();
    boucle_ = nullptr;
}

void TForm2::FormShow()
{
    // action catches whatever the body throws and then drops the wait cursor set in step 1, so a
    // failure never leaves it on.
    action(QStringLiteral("Form2.FormShow"), [this] {
        // 1.
        core_.inactivite.ReinitialiserInactivite();
        curseurAttente(true);
        // 2. The recap table of the statements and cards windows has no scroll event to hook: the
        // hidden export page starts its filter timer from its own recap grid instead.
        // 3.
        if (!core_.ExigerEmailRapportSociete()) {
            curseurAttente(false);
            termine_ = true;
            close();
            return;
        }
        // 4.
        dm_.ChargerProvidersAvecCache(7);
        // Providers may be null; then nothing is journaled.
        if (Providers) {
            // Gives "True" or "False" for an identifier's presence, making a line such as
            // "FDMemTable1 : 40 providers | 62=True | 122=False".
            const auto trouve = [](qint64 id) {
                return Providers->TrouverParId(id) ? QStringLiteral("True") : QStringLiteral("False");
            };
            dm_.LogOperation(QStringLiteral("PROVIDERS"),
                             QStringLiteral("FDMemTable1 : ") + QString::number(Providers->Count()) +
                                 QStringLiteral(" providers | 62=") + trouve(62) + QStringLiteral(" | 122=") + trouve(122),
                             QStringLiteral("INFO"), kForm2);
        }
        // 5. - 6.
        MettreAJourTitreApplication();
        // The level gates come after the title, which refreshes the status bar's user and level.
        appliquerNiveaux();
        AppliquerVisibiliteLogs();
        // 7.
        core_.Edit2 = dm_.ObtenirTokenBridge(core_.Edit2, core_.Edit1);
        afficherEdits();
        // 8.
        RafraichirComboComptes();
        RafraichirFenetreComptes();
        RafraichirGrilleLogs();
        // 9. - 11.
        dm_.LogOperation(QStringLiteral("PROGRAMME"), QString::fromUtf8("Entrée dans le programme"), QStringLiteral("OK"),
                         kForm2);
        AfficherStatutSync();
        curseurAttente(false);
    });
    // 12. Once per run, whatever happened above, unless the run is ending.
    if (!termine_) verifierMiseAJour();
}

void TForm2::verifierMiseAJour()
{
    // The flag is set before the check, so a check that fails is not tried again during the run.
    if (core_.FControleVersionEffectue) return;
    core_.FControleVersionEffectue = true;
    QString message;
    QString erreur;
    bool nouvelle = false;
    // When the check throws, its error text replaces the message and is journaled as INFO like any
    // other message; a new version gets a fixed text instead, and an empty message journals
    // nothing.
    if (!ExecuterSansEchappement([&] { nouvelle = TClarvelVersion::VerifierMiseAJour(message); }, erreur)) message = erreur;
    if (nouvelle)
        dm_.LogOperation(QStringLiteral("VERSION"), QStringLiteral("Une nouvelle version Clarvel est disponible"),
                         QStringLiteral("INFO"), kForm2);
    else if (!message.isEmpty())
        dm_.LogOperation(QStringLiteral("VERSION"), message, QStringLiteral("INFO"), kForm2);
}

// Thresholds: level 9 shows logs, users, company, account adding and re-export; level 8 enables
// synchronisation and its timer outside silent command mode; level 6 enables statements and cards.
// At level 8 button3 is hidden and the re-export box unchecked.
void TForm2::appliquerNiveaux()
{
    const int L = dm_.user_courant_niveau;
    FBtnLogsModal->setVisible(L >= 9);
    FBtnUtilisateursClarvel->setVisible(L >= 9);
    FBtnSociete->setVisible(L >= 9);
    FBtnSociete->setEnabled(L >= 9);
    button3->setVisible(L >= 9);
    button3->setEnabled(L >= 9);
    Button4->setEnabled(L >= 8);
    Button4->setToolTip(QStringLiteral("Synchronisation bancaire - niveaux 8 et 9"));
    FSyncAuto->AppliquerNiveau(L);
    FSyncAuto->ActiverTimer(L >= 8 && !ModeCommandeSilencieuseDemandee(core_.arguments));
    FBtnReleves->setEnabled(L >= 6);
    FBtnCartes->setEnabled(L >= 6);
    chkReexportNiveau9->setVisible(L >= 9);
    chkReexportNiveau9->setEnabled(L >= 9);
    // Below level 9 the re-export box is also unchecked, so a hidden box cannot stay on.
    if (L < 9) chkReexportNiveau9->setChecked(false);
}

void TForm2::afficherEdits()
{
    // Compared first so an unchanged field keeps its cursor position, which setText would reset.
    if (Edit1->text() != core_.Edit1) Edit1->setText(core_.Edit1);
    if (Edit2->text() != core_.Edit2) Edit2->setText(core_.Edit2);
}

TInactivite::EtatFenetre TForm2::EtatFenetre() const
{
    TInactivite::EtatFenetre e;
    e.commandeEnCours = core_.FModeSynchroCommande || core_.FModeExportCommande;
    // False while the daily synchronisation controls are not created.
    e.syncAutoCochee = FSyncAuto && FSyncAuto->Cochee();
    e.synchronisationEnCours = core_.FSyncEnCours;
    // Any modal widget of the application counts, not only one opened from this window.
    e.fenetreModaleOuverte = QApplication::activeModalWidget() != nullptr;
    e.pageTraitementActive = PageControl1->currentWidget() == tsTraitement;
    e.grilleComptesVisible = cxGridComptes && Panelpourvoircomptes && cxGridComptes->isVisible() &&
                             Panelpourvoircomptes->isVisible();
    return e;
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // A synchronisation in progress holds the lock and the store: the window waits for its end.
    if (core_.FSyncEnCours) {
        // The close is refused: a user's close does nothing until the synchronisation ends.
        event->ignore();
        return;
    }
    FermerFenetreSync();
    event->accept();
    // Null when Executer is not waiting, such as a close during FormShow; then there is no loop to
    // end.
    if (boucle_) boucle_->quit();
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    // The base class runs first so the panels are sized against the bar's new width.
    QMainWindow::resizeEvent(event);
    AjusterStatusBarPrincipal();
}

// ---- Title and status bar ----

void TForm2::MettreAJourTitreApplication()
{
    const QString version = TClarvelVersion::VersionExecutable();
    QString nom;
    // With the folder connection closed, the name stays empty and becomes "Non renseignee".
    if (dm_.UnConnection_dossier.isOpen()) {
        QString erreur;
        // A name read from the database also replaces the data module's saved name; on failure
        // that saved name is shown.
        if (TIdentificationSociete::LireRaisonSociale(dm_.UnConnection_dossier, nom, erreur))
            dm_.societe_courante_raison = nom;
        else
            nom = Regional::Trim(dm_.societe_courante_raison);
    }
    if (Regional::Trim(nom).isEmpty()) nom = QStringLiteral("Non renseignee");
    // The window's caption is also what the task bar shows.
    setWindowTitle(QStringLiteral("Clarvel - FileVersion : ") + version + QStringLiteral(" - Societe : ") + nom);
    // Every title update also refreshes the user and level panels.
    MettreAJourStatutUtilisateur();
}

void TForm2::MettreAJourStatutUtilisateur()
{
    StatusPanel1->setText(QStringLiteral("Programme : ") + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    // When the global DataModule1 is null, both the user and the level show as dashes.
    if (DataModule1) {
        const QString login = Regional::Trim(dm_.user_courant_login);
        StatusPanel2->setText(QStringLiteral("Utilisateur : ") + (login.isEmpty() ? QStringLiteral("-") : login) +
                              QStringLiteral("   |   Niveau : ") + QString::number(dm_.user_courant_niveau));
    } else {
        StatusPanel2->setText(QStringLiteral("Utilisateur : -   |   Niveau : -"));
    }
    StatusPanel3->clear();
    AjusterStatusBarPrincipal();
}

void TForm2::AjusterStatusBarPrincipal()
{
    // Does nothing until all three panels exist.
    if (!StatusPanel1 || !StatusPanel2 || !StatusPanel3) return;
    // Text width plus 28, at least 240: a 180 px text gives 240, a 300 px text gives 328.
    int w = QFontMetrics(StatusBar1->font()).horizontalAdvance(StatusPanel2->text()) + 28;
    if (w < 240) w = 240;
    StatusPanel3->setFixedWidth(30);
    StatusPanel3->clear();
    StatusPanel2->setFixedWidth(w);
    // A maximum, not a fixed width: the window may always be made narrower.
    StatusPanel1->setMaximumWidth(std::max(0, StatusBar1->width() - w - 34));
}

// ---- Progress window ----

void TForm2::AfficherFenetreSync()
{
    // Only one progress window at a time; further calls change nothing while it is open.
    if (FFenSync) return;
    FFenSync = new QFrame(this, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    FFenSync->setObjectName(QStringLiteral("FFenSync"));
    FFenSync->setWindowTitle(QStringLiteral("Synchronisation bancaire en cours"));
    FFenSync->setWindowModality(Qt::NonModal);
    // FFenSync is typed as a QWidget pointer, so the frame settings go through a cast to the
    // QFrame it was created as.
    static_cast<QFrame*>(FFenSync)->setFrameStyle(QFrame::Box | QFrame::Plain);
    static_cast<QFrame*>(FFenSync)->setLineWidth(1);
    FFenSync->setAutoFillBackground(true);
    FFenSync->setBackgroundRole(QPalette::Base);
    FFenSync->setFixedSize(420, 120);
    FLblSyncEtape = new QLabel(QStringLiteral("Initialisation..."), FFenSync);
    FLblSyncEtape->setObjectName(QStringLiteral("FLblSyncEtape"));
    // Label and bar are 380 px wide at x 20, leaving 20 px on each side of the 420 px frame.
    FLblSyncEtape->setGeometry(20, 24, 380, FLblSyncEtape->sizeHint().height());
    FBarSync = new QProgressBar(FFenSync);
    FBarSync->setObjectName(QStringLiteral("FBarSync"));
    FBarSync->setGeometry(20, 56, 380, 22);
    FBarSync->setRange(0, 0); // busy
    FBarSync->setTextVisible(false);
    const QPoint centre = mapToGlobal(rect().center());
    // Moving by half the frame's size (210, 60) from the window's centre in screen coordinates
    // centres the frame over the window.
    FFenSync->move(centre - QPoint(210, 60));
    FFenSync->show();
    // Lets the frame paint at once, before the synchronisation goes on.
    laisserPasserAffichage();
}

void TForm2::MajFenetreSync(const QString& AEtape)
{
    // Without the progress window the step goes to the hidden strip's label; with neither, only
    // pending display events are handled.
    if (!FFenSync) {
        if (lblEtapeSync) lblEtapeSync->setText(AEtape);
    } else if (FLblSyncEtape) {
        FLblSyncEtape->setText(AEtape);
    }
    laisserPasserAffichage();
}

void TForm2::FermerFenetreSync()
{
    // Nothing to do when no progress window is open.
    if (!FFenSync) return;
    FFenSync->close();
    delete FFenSync;
    // Nulling the pointers lets AfficherFenetreSync build a new window and makes MajFenetreSync
    // fall back to the strip.
    FFenSync = nullptr;
    FLblSyncEtape = nullptr;
    FBarSync = nullptr;
}

void TForm2::Button4Click()
{
    // The core runs the synchronisation; whatever it throws stays inside action, so the progress
    // window is always closed and the fields show any token or user the core changed.
    action(QStringLiteral("Form2.Button4Click"), [this] { core_.Button4Click(); });
    FermerFenetreSync();
    afficherEdits();
}
