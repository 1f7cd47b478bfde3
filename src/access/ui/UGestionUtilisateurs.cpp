/*
 * Gives an administrator a modal window over the T_USERS table: a table model lists the users and
 * a form below it edits one of them. Ouvrir checks the connection and the caller's level, then
 * Init stores the connection and login before exec. The first show fills the level list, makes
 * sure the schema exists and loads the list. Picking a row loads the form; Enregistrer validates
 * and then inserts or updates; Supprimer runs its own checks before deleting. FUserId is 0 while
 * the form holds a new user, and each handler runs inside Proteger, which turns an escaped error
 * into a message and a journal entry.
 */
#include "access/ui/UGestionUtilisateurs.h"
#include "store/ui/ActionProtegee.h"

#include "access/UORVSecurityUsers.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "platform/ui/TailleAuTexte.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <vector>

using Regional::Trim;

namespace {

// Window title, also the caption of every message the dialog shows.
const QString kTitre = QStringLiteral("Utilisateurs Clarvel");

// One row of the list, already formatted for display: niveau holds the text from LibelleNiveau and
// actif holds "Oui" or "Non".
struct LigneUtilisateur {
    // Database key kept so that a selected row can be reloaded by ChargerFiche; it is not shown in
    // any column.
    qint64 id = 0;
    QString login, nom, fonction, niveau, actif;
};

} // namespace

// The users as read by the last refresh, sorted by login.
class ModeleUtilisateurs : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Changed only through remplacer, so the view is told of each replacement.
    std::vector<LigneUtilisateur> lignes;

    // A flat table: an item has no child rows, and the top level has one row per user.
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : static_cast<int>(lignes.size()); }
    // Five columns, in the order used by data and headerData: login, name, function, level,
    // active.
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // An invalid index or a row past the end gives an empty value instead of reading outside
        // lignes.
        if (!index.isValid() || index.row() >= rowCount()) return {};
        // The Actif column, which holds only Oui or Non, is centred; the other columns keep the
        // default alignment.
        if (role == Qt::TextAlignmentRole && index.column() == 4) return QVariant(Qt::AlignCenter);
        if (role != Qt::DisplayRole) return {};
        const LigneUtilisateur& l = lignes[static_cast<size_t>(index.row())];
        switch (index.column()) {
        case 0: return l.login;
        case 1: return l.nom;
        case 2: return l.fonction;
        case 3: return l.niveau;
        case 4: return l.actif;
        default: return {};
        }
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override
    {
        // Only the five column captions exist; any other section or orientation gives an empty
        // value.
        if (o != Qt::Horizontal || role != Qt::DisplayRole || s < 0 || s >= 5) return {};
        static const char* const t[5] = {"Login", "Nom", "Fonction", "Niveau", "Actif"};
        return QString::fromLatin1(t[s]);
    }
    // Takes the rows by value and moves them in; the begin/end reset pair makes the view drop its
    // current rows and selection and read the new ones.
    void remplacer(std::vector<LigneUtilisateur> l)
    {
        beginResetModel();
        lignes = std::move(l);
        endResetModel();
    }
};

// Widgets are placed at fixed coordinates inside haut and PanelBottom, then ElargirAuTexte widens
// each panel when its text needs more room; the layout only stacks the two panels.
TGestionUtilisateurs::TGestionUtilisateurs(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("GestionUtilisateurs"));
    setWindowTitle(kTitre);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    // 486 is the 438 minimum height of haut plus the 48 pixels of the button panel.
    resize(640, 486);
    setMinimumSize(640, 486);

    auto* haut = new QWidget(this);
    // Creates a label at a fixed point, sized to its text by adjustSize; callers resize it when
    // they need another size.
    auto label = [&](const char* nom, const QString& t, int x, int y) {
        auto* l = new QLabel(t, haut);
        l->setObjectName(QString::fromLatin1(nom));
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    // Every line edit is 21 pixels high, the same as the level combo.
    auto edit = [&](const char* nom, int x, int y, int w) {
        auto* e = new QLineEdit(haut);
        e->setObjectName(QString::fromLatin1(nom));
        e->setGeometry(x, y, w, 21);
        return e;
    };
    QLabel* titre = label("LabelTitre", QStringLiteral("Utilisateurs d'acces a Clarvel"), 16, 12);
    QFont tf(QStringLiteral("Tahoma"));
    tf.setPointSize(10);
    tf.setBold(true);
    titre->setFont(tf);
    titre->resize(300, 18);

    // The model belongs to the dialog, not to the view; the destructor detaches it from the view.
    modele_ = new ModeleUtilisateurs(this);
    lvUsers = new QTableView(haut);
    lvUsers->setObjectName(QStringLiteral("lvUsers"));
    lvUsers->setGeometry(16, 40, 608, 200);
    lvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvUsers->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, so the selection handler has a single user to load.
    lvUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    lvUsers->verticalHeader()->hide();
    lvUsers->setModel(modele_);
    LargeursColonnes(lvUsers, {110, 190, 150, 100, 50});
    // Loads the first selected row; when the selection is cleared, as ViderFiche does, rows is
    // empty and the form is left as it is.
    QObject::connect(lvUsers->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = lvUsers->selectionModel()->selectedRows();
        if (!rows.isEmpty()) lvUsersSelectItem(rows.first().row());
    });

    label("LabelLogin", QStringLiteral("Login"), 16, 256);
    EditLogin = edit("EditLogin", 16, 272, 290);
    label("LabelNom", QStringLiteral("Nom"), 330, 256);
    EditNom = edit("EditNom", 330, 272, 294);
    label("LabelFonction", QStringLiteral("Fonction"), 16, 300);
    EditFonction = edit("EditFonction", 16, 316, 290);
    label("LabelEmail", QStringLiteral("Email"), 330, 300);
    EditEmail = edit("EditEmail", 330, 316, 294);
    label("LabelMotDePasse", QStringLiteral("Mot de passe"), 16, 344);
    EditMotDePasse = edit("EditMotDePasse", 16, 360, 290);
    EditMotDePasse->setEchoMode(QLineEdit::Password);
    label("LabelNiveau", QString::fromUtf8("Niveau d'accès"), 330, 344);
    ComboNiveau = new QComboBox(haut);
    ComboNiveau->setObjectName(QStringLiteral("ComboNiveau"));
    ComboNiveau->setGeometry(330, 360, 294, 21);
    // The level can only be one of the items RemplirComboNiveau adds.
    ComboNiveau->setEditable(false);
    QLabel* aide = label("LabelAidePwd", QStringLiteral("Email obligatoire. Mot de passe vide en modification = inchange."),
                         16, 388);
    aide->setStyleSheet(QStringLiteral("color: gray;"));
    // Within the left column, on two lines when the font is wider than designed: "Compte actif"
    // stands to its right.
    aide->setWordWrap(true);
    // With word wrap on, heightForWidth(290) gives the height of the wrapped text, so a second
    // line fits inside the left column.
    aide->setGeometry(16, 388, 290, aide->heightForWidth(290));
    CheckActif = new QCheckBox(QStringLiteral("Compte actif"), haut);
    CheckActif->setObjectName(QStringLiteral("CheckActif"));
    CheckActif->setGeometry(330, 390, 200, 17);
    // A new user starts active; ViderFiche checks it again for each new form.
    CheckActif->setChecked(true);
    // Set before ElargirAuTexte so the panel keeps at least its designed size.
    haut->setMinimumSize(640, 438);
    ElargirAuTexte(haut);

    auto* PanelBottom = new QWidget(this);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    PanelBottom->setFixedHeight(48);
    auto bouton = [&](const char* nom, const QString& t, int x, int w) {
        auto* b = new QPushButton(t, PanelBottom);
        b->setObjectName(QString::fromLatin1(nom));
        b->setGeometry(x, 12, w, 25);
        // No button becomes the dialog's default when it takes focus.
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* BtnNouveau = bouton("BtnNouveau", QStringLiteral("Nouveau"), 16, 110);
    BtnSupprimer = bouton("BtnSupprimer", QStringLiteral("Supprimer"), 132, 110);
    QPushButton* BtnEnregistrer = bouton("BtnEnregistrer", QStringLiteral("Enregistrer"), 402, 110);
    QPushButton* BtnFermer = bouton("BtnFermer", QStringLiteral("Fermer"), 520, 104);
    // The button panel starts as wide as haut after the fields were placed, before it is widened
    // to its own texts.
    PanelBottom->resize(haut->width(), 48);
    ElargirAuTexte(PanelBottom);

    // haut takes any extra height through its stretch of 1, while PanelBottom keeps its fixed 48
    // pixels.
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(haut, 1);
    l->addWidget(PanelBottom);

    QObject::connect(BtnNouveau, &QPushButton::clicked, this, [this] { BtnNouveauClick(); });
    QObject::connect(BtnSupprimer, &QPushButton::clicked, this, [this] { BtnSupprimerClick(); });
    QObject::connect(BtnEnregistrer, &QPushButton::clicked, this, [this] { BtnEnregistrerClick(); });
    QObject::connect(BtnFermer, &QPushButton::clicked, this, [this] { BtnFermerClick(); });
}

// The view is detached from the model before the dialog's children are destroyed.
TGestionUtilisateurs::~TGestionUtilisateurs() { lvUsers->setModel(nullptr); }

void TGestionUtilisateurs::Ouvrir(SqlConnection* AConnection, const QString& ACurrentLogin, int ACurrentNiveau)
{
    // A null or closed connection stops here with an error, before any window is built.
    if (!AConnection || !AConnection->isOpen()) {
        prompts().error(kTitre, QStringLiteral("Base SQLite non connectee."));
        return;
    }
    // Levels below 9 get a warning and no window; 9 is the administrator level offered by
    // RemplirComboNiveau.
    if (ACurrentNiveau < 9) {
        prompts().warning(kTitre, QStringLiteral("La gestion des utilisateurs est reservee au niveau 9 (administrateur)."));
        return;
    }
    // Built without a parent on the stack and shown with exec, so the call returns only once the
    // window is closed.
    TGestionUtilisateurs form(nullptr);
    form.Init(AConnection, ACurrentLogin);
    form.exec();
}

// Must run before the first show, since FormShow and every handler use FConnection; resetting
// FUserId makes the empty form a new user.
void TGestionUtilisateurs::Init(SqlConnection* AConnection, const QString& ACurrentLogin)
{
    FConnection = AConnection;
    FCurrentLogin = ACurrentLogin;
    FUserId = 0;
}

void TGestionUtilisateurs::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // shown_ makes FormShow run on the first show only; a later show keeps the list and the form
    // as they are.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

bool TGestionUtilisateurs::Proteger(const std::function<void()>& action)
{
    // ExecuterSansEchappement runs the action and reports an escaped error in erreur instead of
    // letting it leave; a return from inside the action counts as success.
    QString erreur;
    if (ExecuterSansEchappement(action, erreur)) return true;
    prompts().error(kTitre, erreur);
    // The failure is journaled under the current login with the ERREUR action and ECHEC result,
    // when a connection is set.
    if (FConnection)
        TORVSecurityUsers::JournaliserAction(*FConnection, FCurrentLogin, QStringLiteral("ERREUR"), erreur,
                                             QStringLiteral("ECHEC"));
    return false;
}

void TGestionUtilisateurs::FormShow()
{
    // The combo is filled outside Proteger as it needs no database; the schema is ensured before
    // the list is read, so a first run finds T_USERS.
    RemplirComboNiveau();
    Proteger([this] {
        TORVSecurityUsers::EnsureSchema(*FConnection);
        ChargerListe();
        ViderFiche();
    });
}

void TGestionUtilisateurs::RemplirComboNiveau()
{
    ComboNiveau->clear();
    // Each item carries its level number as data, which NiveauSelectionne and SelectionnerNiveau
    // use; the text is for display only.
    ComboNiveau->addItem(QStringLiteral("6 - Consultation"), 6);
    ComboNiveau->addItem(QStringLiteral("7 - Export"), 7);
    ComboNiveau->addItem(QStringLiteral("8 - Synchronisation + Export"), 8);
    ComboNiveau->addItem(QStringLiteral("9 - Administrateur"), 9);
    ComboNiveau->setCurrentIndex(0);
}

int TGestionUtilisateurs::NiveauSelectionne() const
{
    // With no current item the level falls back to 6, the lowest one offered.
    return ComboNiveau->currentIndex() < 0 ? 6 : ComboNiveau->currentData().toInt();
}

void TGestionUtilisateurs::SelectionnerNiveau(int niveau)
{
    // A level that is not offered selects the first item: a stored level of 5 shows as 6 -
    // Consultation, and saving the form then writes 6.
    const int i = ComboNiveau->findData(niveau);
    ComboNiveau->setCurrentIndex(i < 0 ? 0 : i);
}

// Text for the list's Niveau column; any other level is shown as its number, so 5 gives "5".
QString TGestionUtilisateurs::LibelleNiveau(int niveau)
{
    switch (niveau) {
    case 6: return QStringLiteral("Consultation");
    case 7: return QStringLiteral("Export");
    case 8: return QStringLiteral("Synchronisation + Export");
    case 9: return QStringLiteral("Administrateur");
    default: return QString::number(niveau);
    }
}

// Rights text written to user_droits beside the level; 6 and any level not listed give CONSULT.
QString TGestionUtilisateurs::DroitsPourNiveau(int niveau)
{
    switch (niveau) {
    case 7: return QStringLiteral("EXPORT");
    case 8: return QStringLiteral("IMPORT");
    case 9: return QStringLiteral("ADMIN");
    default: return QStringLiteral("CONSULT");
    }
}

// Reads every user sorted by login and replaces the model's rows in one reset; user_actif counts
// as active only when it is exactly 1.
void TGestionUtilisateurs::ChargerListe()
{
    std::vector<LigneUtilisateur> lignes;
    SqlQuery q(*FConnection, QStringLiteral("SELECT user_id, user_login, user_nom, user_fonction, niveau_acces, "
                                            "user_actif FROM T_USERS ORDER BY user_login"));
    while (q.next())
        lignes.push_back({q.integer(0), q.text(1), q.text(2), q.text(3),
                          LibelleNiveau(static_cast<int>(q.integer(4))),
                          q.integer(5) == 1 ? QStringLiteral("Oui") : QStringLiteral("Non")});
    modele_->remplacer(std::move(lignes));
}

void TGestionUtilisateurs::ViderFiche()
{
    // FUserId 0 marks the form as a new user, so the next Enregistrer inserts instead of updating.
    FUserId = 0;
    EditLogin->clear();
    EditNom->clear();
    EditFonction->clear();
    EditEmail->clear();
    EditMotDePasse->clear();
    SelectionnerNiveau(6);
    CheckActif->setChecked(true);
    // A new user's login, level and active flag are all editable, and there is nothing to delete
    // yet.
    EditLogin->setEnabled(true);
    ComboNiveau->setEnabled(true);
    CheckActif->setEnabled(true);
    BtnSupprimer->setEnabled(false);
    // Clearing the selection fires the selection handler with no rows, which does nothing.
    lvUsers->clearSelection();
    EditLogin->setFocus();
}

// When no row has the id, the form and FUserId stay as they were. Otherwise the login is locked,
// since the update addresses the row by user_id and does not write the login.
void TGestionUtilisateurs::ChargerFiche(qint64 userId)
{
    SqlQuery q(*FConnection, QStringLiteral("SELECT user_id, user_login, user_nom, user_fonction, user_email, "
                                            "niveau_acces, user_actif, COALESCE(admin_initial, 0) FROM T_USERS "
                                            "WHERE user_id = :id"));
    q.bind("id", userId);
    if (!q.next()) return;
    FUserId = userId;
    const QString login = q.text(1);
    const int niveau = static_cast<int>(q.integer(5));
    EditLogin->setText(login);
    EditNom->setText(q.text(2));
    EditFonction->setText(q.text(3));
    EditEmail->setText(q.text(4));
    EditMotDePasse->clear();
    SelectionnerNiveau(niveau);
    CheckActif->setChecked(q.integer(6) == 1);
    EditLogin->setEnabled(false);
    // The connected account cannot change its own level or active flag; the login comparison
    // ignores case.
    const bool moi = Regional::SameText(login, FCurrentLogin);
    ComboNiveau->setEnabled(!moi);
    CheckActif->setEnabled(!moi);
    // Deletion is offered only for another user at level 8 or below who is not the initial
    // administrator; a level-9 row or the admin_initial row leaves the button disabled.
    BtnSupprimer->setEnabled(!moi && niveau <= 8 && q.integer(7) == 0);
}

int TGestionUtilisateurs::CompterAdminsActifs(qint64 userId)
{
    // Only administrators that can still sign in (active, with a password) count.
    return TORVSecurityUsers::NombreAdministrateursUtilisables(*FConnection, userId);
}

// Any level above 8 counts as administrator; an id below 1 gives false without a query.
bool TGestionUtilisateurs::EstAdministrateur(qint64 userId)
{
    if (userId < 1) return false;
    SqlQuery q(*FConnection, QStringLiteral("SELECT niveau_acces FROM T_USERS WHERE user_id = :id"));
    q.bind("id", userId);
    return q.next() && q.integer(0) > 8;
}

bool TGestionUtilisateurs::EstAdministrateurInitial(qint64 userId)
{
    if (userId < 1) return false;
    // A NULL admin_initial counts as 0, so only a stored 1 marks the initial administrator.
    SqlQuery q(*FConnection, QStringLiteral("SELECT COALESCE(admin_initial, 0) FROM T_USERS WHERE user_id = :id"));
    q.bind("id", userId);
    return q.next() && q.integer(0) == 1;
}

void TGestionUtilisateurs::lvUsersSelectItem(int row)
{
    // Rows outside the model are ignored; the row's id, not its position, selects the user to
    // load.
    if (row < 0 || row >= modele_->rowCount()) return;
    const qint64 id = modele_->lignes[static_cast<size_t>(row)].id;
    Proteger([&] { ChargerFiche(id); });
}

void TGestionUtilisateurs::BtnEnregistrerClick()
{
    // The checks run in a fixed order; the first failing one shows a warning and returns from the
    // lambda, which Proteger treats as success, so nothing is written or journaled.
    Proteger([this] {
        const QString login = Trim(EditLogin->text());
        // Not trimmed: the password is hashed as typed, and only the emptiness tests use the
        // trimmed text.
        const QString motDePasse = EditMotDePasse->text();
        const int niveau = NiveauSelectionne();
        const bool nouveau = FUserId == 0;
        const QString email = Trim(EditEmail->text());
        if (login.isEmpty()) {
            prompts().warning(kTitre, QStringLiteral("Le login est obligatoire."));
            EditLogin->setFocus();
            return;
        }
        if (nouveau && Trim(motDePasse).isEmpty()) {
            prompts().warning(kTitre, QStringLiteral("Le mot de passe est obligatoire pour un nouvel utilisateur."));
            EditMotDePasse->setFocus();
            return;
        }
        // A minimal test: the text needs an @ that is not its first character, so "a@" passes and
        // "@b" does not.
        if (!email.contains(u'@') || email.startsWith(u'@')) {
            prompts().warning(kTitre, QStringLiteral("Un email valide est obligatoire pour recuperer le mot de passe."));
            EditEmail->setFocus();
            return;
        }
        QString regle;
        // An empty password skips the rule; for an existing user it means the stored hash is kept.
        if (!motDePasse.isEmpty() && !TORVSecurityUsers::MotDePasseValide(motDePasse, regle)) {
            prompts().warning(kTitre, regle);
            EditMotDePasse->setFocus();
            return;
        }
        // Saving at level 8 or below, or inactive, counts as a demotion; level 9 with Compte actif
        // checked gives false.
        const bool retrograde = niveau <= 8 || !CheckActif->isChecked();
        if (!nouveau && Regional::SameText(login, FCurrentLogin) && retrograde) {
            prompts().warning(kTitre, QStringLiteral("Le compte administrateur actuellement connecte ne peut pas etre "
                                                     "desactive ni retrograde."));
            return;
        }
        // A demoted or deactivated existing user is refused when CompterAdminsActifs for that id
        // returns 0.
        if (!nouveau && retrograde && CompterAdminsActifs(FUserId) == 0) {
            prompts().warning(kTitre, QStringLiteral("Impossible : cet utilisateur est le dernier administrateur actif.\n"
                                                     "Creez ou activez un autre administrateur avant de le modifier."));
            return;
        }
        // Logins are unique whatever the case of their letters, as they are looked up at login.
        if (nouveau && TORVSecurityUsers::LoginDejaUtilise(*FConnection, login)) {
            prompts().warning(kTitre, QStringLiteral("Ce login existe deja. Choisissez-en un autre."));
            EditLogin->setFocus();
            return;
        }
        // SqlError is reported here with its own message; any other error reaches Proteger.
        try {
            Ecrire(login, motDePasse, niveau, nouveau);
        } catch (const SqlError& e) {
            prompts().error(kTitre, QStringLiteral("Enregistrement impossible :\n") + e.message());
            return;
        }
        // The list is reloaded, the form emptied and the action journaled only after a successful
        // write.
        ChargerListe();
        ViderFiche();
        TORVSecurityUsers::JournaliserAction(
            *FConnection, FCurrentLogin,
            nouveau ? QStringLiteral("UTILISATEUR_CREATION") : QStringLiteral("UTILISATEUR_MODIFICATION"),
            (nouveau ? QStringLiteral("Utilisateur Clarvel cree : ") : QStringLiteral("Utilisateur Clarvel modifie : ")) +
                login,
            QStringLiteral("OK"));
        prompts().information(kTitre, QStringLiteral("Utilisateur enregistre."));
    });
}

void TGestionUtilisateurs::Ecrire(const QString& login, const QString& motDePasse, int niveau, bool nouveau)
{
    // The same instant gives both the date and the time columns.
    const QDateTime now = appClock().now();
    const QString jour = Regional::DateIso(now.date()), heure = Regional::TimeText(now.time());
    // The active flag is read from the check box, even when it is disabled for the connected
    // account.
    const int actif = CheckActif->isChecked() ? 1 : 0;
    // An insert stores the hash of the password, which the save handler has required for a new
    // user; cv starts empty.
    if (nouveau) {
        SqlQuery q(*FConnection,
                   QStringLiteral("INSERT INTO T_USERS (user_login, user_nom, user_fonction, user_email, cv, "
                                  "password_hash, niveau_acces, user_droits, user_actif, date_creation, heure_creation, "
                                  "user_creation) VALUES (:l, :n, :f, :e, '', :p, :niv, :d, :a, :dc, :hc, :uc)"));
        q.bind("l", login).bind("n", Trim(EditNom->text())).bind("f", Trim(EditFonction->text()));
        q.bind("e", Trim(EditEmail->text())).bind("p", TORVSecurityUsers::CreerHashMotDePasse(motDePasse));
        q.bind("niv", niveau).bind("d", DroitsPourNiveau(niveau)).bind("a", actif);
        q.bind("dc", jour).bind("hc", heure).bind("uc", FCurrentLogin);
        q.exec();
        return;
    }
    // A password of spaces only counts as none, leaving the stored hash and the security counters
    // untouched.
    const bool avecMotDePasse = !Trim(motDePasse).isEmpty();
    // A new password also lifts a lock and cancels a pending recovery code.
    const QString securite = avecMotDePasse
                                 ? QStringLiteral("password_hash = :p, password_change_required = 0, failed_attempts = 0, "
                                                  "locked_until_num = 0, reset_code_hash = '', reset_nonce = '', "
                                                  "reset_expires_num = 0, reset_attempts = 0, ")
                                 : QString();
    // The statement is assembled from fixed text only; securite adds columns, but every value is
    // still bound.
    SqlQuery q(*FConnection, QStringLiteral("UPDATE T_USERS SET user_nom = :n, user_fonction = :f, user_email = :e, "
                                            "cv = '', ") +
                                 securite +
                                 QStringLiteral("niveau_acces = :niv, user_droits = :d, user_actif = :a, "
                                                "date_modification = :dm, heure_modification = :hm, "
                                                "user_modification = :um WHERE user_id = :id"));
    q.bind("n", Trim(EditNom->text())).bind("f", Trim(EditFonction->text())).bind("e", Trim(EditEmail->text()));
    // The :p placeholder exists only when securite was added, so it is bound only then.
    if (avecMotDePasse) q.bind("p", TORVSecurityUsers::CreerHashMotDePasse(motDePasse));
    q.bind("niv", niveau).bind("d", DroitsPourNiveau(niveau)).bind("a", actif);
    q.bind("dm", jour).bind("hm", heure).bind("um", FCurrentLogin).bind("id", FUserId);
    q.exec();
}

// Before the confirmation the checks run in order: a user is loaded, it is not the connected
// account, not the initial administrator, and not an administrator at all.
void TGestionUtilisateurs::BtnSupprimerClick()
{
    Proteger([this] {
        const QString login = Trim(EditLogin->text());
        // FUserId 0 means no user was loaded, whatever the login field holds.
        if (FUserId == 0) {
            prompts().warning(kTitre, QStringLiteral("Selectionnez un utilisateur dans la liste."));
            return;
        }
        if (Regional::SameText(login, FCurrentLogin)) {
            prompts().warning(kTitre, QStringLiteral("Vous ne pouvez pas supprimer le compte actuellement connecte."));
            return;
        }
        if (EstAdministrateurInitial(FUserId)) {
            prompts().warning(kTitre, QStringLiteral("L'administrateur initial cree lors de la premiere mise en service "
                                                     "est protege et ne peut jamais etre supprime."));
            return;
        }
        if (EstAdministrateur(FUserId)) {
            prompts().warning(kTitre, QStringLiteral("Un compte administrateur ne peut pas etre supprime.\n"
                                                     "Si sa suppression est vraiment necessaire, attribuez-lui d'abord un "
                                                     "niveau inferieur depuis un autre compte administrateur."));
            return;
        }
        // The question defaults to no; declining leaves everything as it is.
        if (!prompts().question(kTitre, QStringLiteral("Supprimer definitivement l'utilisateur \"") + login +
                                            QStringLiteral("\" ?"),
                                false))
            return;
        try {
            // The admin_initial condition repeats the earlier check inside the statement, so this
            // query does not delete that row.
            SqlQuery q(*FConnection,
                       QStringLiteral("DELETE FROM T_USERS WHERE user_id = :id AND COALESCE(admin_initial, 0) = 0"));
            q.bind("id", FUserId);
            q.exec();
        } catch (const SqlError& e) {
            prompts().error(kTitre, QStringLiteral("Suppression impossible :\n") + e.message());
            return;
        }
        // As for a save, the reload and the journal entry follow only a successful delete.
        ChargerListe();
        ViderFiche();
        TORVSecurityUsers::JournaliserAction(*FConnection, FCurrentLogin, QStringLiteral("UTILISATEUR_SUPPRESSION"),
                                             QStringLiteral("Utilisateur Clarvel supprime : ") + login,
                                             QStringLiteral("OK"));
    });
}
