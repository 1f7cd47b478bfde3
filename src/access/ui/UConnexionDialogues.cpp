/*
 * Builds the three access dialogs: creation of the first administrator, login, and password
 * recovery with a mailed code. Each one is laid out by hand with fixed pixel coordinates through
 * the small builders in the anonymous namespace. Each action button runs a LogiqueAcces call
 * inside ActionProtegee, under the same title and source. The returned result then decides whether
 * the dialog is accepted or which field gets the focus. The login dialog opens the recovery dialog
 * modally with the login and masked address it was given. TDialoguesConnexionQt runs the first two
 * dialogs modally without a parent and passes back the signed-in user.
 */
#include "access/ui/UConnexionDialogues.h"

#include "platform/ui/TailleAuTexte.h"
#include "platform/SqlConnection.h"
#include "store/ui/ActionProtegee.h"

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace {

// Title and source passed to ActionProtegee by every handler of this file.
const QString kTitre = QStringLiteral("Clarvel");
const QString kSource = QStringLiteral("UConnexionClarvel");

// Fixed dialog, centred by the window system, with the dialogs' common font.
void preparerDialogue(QDialog* d, const char* nom, const QString& caption, int largeur, int hauteur)
{
    // The object name is set, so the dialog can be found by name, and its size is fixed below.
    d->setObjectName(QString::fromLatin1(nom));
    d->setWindowTitle(caption);
    d->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    d->setFixedSize(largeur, hauteur);
    d->setSizeGripEnabled(false);
}

// A width of zero or less sizes the label to its text, and the height is then ignored. The
// creation dialog passes 0, 0 this way.
QLabel* titre(QWidget* owner, const QString& texte, int points, int left, int top, int w, int h)
{
    auto* l = new QLabel(texte, owner);
    l->setObjectName(QStringLiteral("LabelTitre"));
    QFont f = owner->font();
    f.setPointSize(points);
    f.setBold(true);
    l->setFont(f);
    l->move(left, top);
    // Any positive width takes the given box, whatever the text needs.
    if (w > 0) l->resize(w, h);
    else l->adjustSize();
    return l;
}

// The text wraps inside the given box from its top-left, so long French sentences never widen the
// fixed dialog.
QLabel* texteFixe(QWidget* owner, const char* nom, const QString& texte, int left, int top, int w, int h)
{
    auto* l = new QLabel(texte, owner);
    l->setObjectName(QString::fromLatin1(nom));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setGeometry(left, top, w, h);
    return l;
}

// Every field is 25 pixels high. Only the left, top and width vary between dialogs.
QLineEdit* edit(QWidget* owner, const char* nom, const QString& texte, int left, int top, int w, bool motDePasse)
{
    auto* e = new QLineEdit(texte, owner);
    e->setObjectName(QString::fromLatin1(nom));
    e->setGeometry(left, top, w, 25);
    if (motDePasse) {
        e->setEchoMode(QLineEdit::Password);
        // One "*" per character, whatever the style's own mask.
        e->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    }
    return e;
}

QCheckBox* caseAfficher(QWidget* owner, int left, int top, int w)
{
    auto* c = new QCheckBox(QStringLiteral("Afficher le mot de passe"), owner);
    c->setObjectName(QStringLiteral("CheckAfficher"));
    c->setGeometry(left, top, w, 22);
    return c;
}

QPushButton* bouton(QWidget* owner, const char* nom, const QString& texte, int left, int top, int w, int h)
{
    // Each button gets an object name and an exact geometry.
    auto* b = new QPushButton(texte, owner);
    b->setObjectName(QString::fromLatin1(nom));
    b->setGeometry(left, top, w, h);
    // Auto-default is turned off, so focusing a button never makes it the default. Enter then
    // always fires the one button given setDefault.
    b->setAutoDefault(false);
    return b;
}

// All listed fields switch together, so a password and its confirmation are always shown or hidden
// at the same time.
void montrer(std::initializer_list<QLineEdit*> edits, bool clair)
{
    for (QLineEdit* e : edits) e->setEchoMode(clair ? QLineEdit::Normal : QLineEdit::Password);
}

} // namespace

// Unlike the builders above, the label gets no object name and takes its height from the text's
// size hint.
void AjouterLabel(QWidget* AOwner, const QString& ACaption, int ALeft, int ATop, int AWidth)
{
    auto* l = new QLabel(ACaption, AOwner);
    l->move(ALeft, ATop);
    l->resize(AWidth, l->sizeHint().height());
}

// ---- First access ----

TFormCreationAdminORV::TFormCreationAdminORV(QWidget* AOwner, SqlConnection& AConnection,
                                             const QString& AEmailDefaut)
    : QDialog(AOwner), FConnection(AConnection)
{
    // The field values set below are defaults the user may change: the login "ADMIN", the name
    // "Administrateur" and the email passed by the caller.
    preparerDialogue(this, "FormCreationAdminORV", QStringLiteral("Clarvel - Creation de l'administrateur"), 610,
                     410);
    titre(this, QStringLiteral("Premier acces a Clarvel"), 15, 24, 18, 0, 0);
    texteFixe(this, "LabelIntro",
              QStringLiteral("Creez l'administrateur de Clarvel. Conservez son email : il servira a recuperer le "
                             "mot de passe."),
              24, 52, 560, 44);
    AjouterLabel(this, QStringLiteral("Identifiant *"), 24, 108, 140);
    EditLogin = edit(this, "EditLogin", QStringLiteral("ADMIN"), 190, 103, 370, false);
    AjouterLabel(this, QStringLiteral("Nom *"), 24, 148, 140);
    EditNom = edit(this, "EditNom", QStringLiteral("Administrateur"), 190, 143, 370, false);
    AjouterLabel(this, QStringLiteral("Email de recuperation *"), 24, 188, 160);
    EditEmail = edit(this, "EditEmail", AEmailDefaut, 190, 183, 370, false);
    AjouterLabel(this, QStringLiteral("Mot de passe *"), 24, 228, 140);
    EditMotDePasse = edit(this, "EditMotDePasse", {}, 190, 223, 370, true);
    AjouterLabel(this, QStringLiteral("Confirmation *"), 24, 268, 140);
    EditConfirmation = edit(this, "EditConfirmation", {}, 190, 263, 370, true);
    CheckAfficher = caseAfficher(this, 190, 298, 260);
    // The password rule is shown here; the checks themselves are made by the call in ValiderClick.
    QLabel* regle = texteFixe(this, "LabelRegle",
                              QStringLiteral("Minimum : 8 caracteres, avec au moins une lettre et un chiffre."), 24,
                              327, 560, 34);
    // The rule text is greyed by giving it the palette's disabled text colour, while the label
    // stays enabled.
    QPalette pal = regle->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
    regle->setPalette(pal);
    QPushButton* creer = bouton(this, "BtnCreer", QStringLiteral("Creer"), 370, 365, 120, 30);
    creer->setDefault(true);
    QPushButton* quitter = bouton(this, "BtnQuitter", QStringLiteral("Quitter"), 498, 365, 88, 30);

    QObject::connect(CheckAfficher, &QCheckBox::clicked, this, [this] { AfficherClick(); });
    QObject::connect(creer, &QPushButton::clicked, this, [this] { ValiderClick(); });
    // Quitting rejects the dialog, so CreationAdministrateur returns false.
    QObject::connect(quitter, &QPushButton::clicked, this, &QDialog::reject);
    // This is called once all child widgets exist.
    ElargirAuTexte(this);
}

void TFormCreationAdminORV::AfficherClick()
{
    montrer({EditMotDePasse, EditConfirmation}, CheckAfficher->isChecked());
}

void TFormCreationAdminORV::ValiderClick()
{
    // On failure the dialog stays open. Only an email or confirmation problem moves the focus; any
    // other field leaves the focus where it was.
    ActionProtegee(kTitre, kSource, [this] {
        const IssueAcces r = LogiqueAcces::ValiderCreationAdministrateur(
            FConnection, EditLogin->text(), EditNom->text(), EditEmail->text(), EditMotDePasse->text(),
            EditConfirmation->text());
        if (r.ok) {
            accept();
            return;
        }
        if (r.focus == ChampAcces::Email) EditEmail->setFocus();
        else if (r.focus == ChampAcces::Confirmation) EditConfirmation->setFocus();
    });
}

// ---- Login ----

TFormConnexionORV::TFormConnexionORV(QWidget* AOwner, SqlConnection& AConnection)
    : QDialog(AOwner), FConnection(AConnection)
{
    // This dialog is smaller than the creation dialog, with no fields prefilled.
    preparerDialogue(this, "FormConnexionORV", QStringLiteral("Connexion Clarvel"), 520, 300);
    titre(this, QStringLiteral("Acces a Clarvel"), 16, 24, 18, 470, 28);
    texteFixe(this, "LabelAide", QStringLiteral("Saisissez votre utilisateur Clarvel, pas l'utilisateur Bridge.io."),
              24, 54, 470, 24);
    AjouterLabel(this, QStringLiteral("Utilisateur"), 24, 100, 120);
    EditLogin = edit(this, "EditLogin", {}, 160, 95, 330, false);
    AjouterLabel(this, QStringLiteral("Mot de passe"), 24, 145, 120);
    EditMotDePasse = edit(this, "EditMotDePasse", {}, 160, 140, 330, true);
    CheckAfficher = caseAfficher(this, 160, 174, 230);
    QPushButton* oublie = bouton(this, "BtnOublie", QStringLiteral("Mot de passe oublie"), 24, 225, 190, 32);
    QPushButton* connexion = bouton(this, "BtnConnexion", QStringLiteral("Connexion"), 282, 225, 120, 32);
    connexion->setDefault(true);
    QPushButton* quitter = bouton(this, "BtnQuitter", QStringLiteral("Quitter"), 410, 225, 80, 32);

    QObject::connect(CheckAfficher, &QCheckBox::clicked, this, [this] { AfficherClick(); });
    QObject::connect(oublie, &QPushButton::clicked, this, [this] { OublieClick(); });
    QObject::connect(connexion, &QPushButton::clicked, this, [this] { ConnexionClick(); });
    QObject::connect(quitter, &QPushButton::clicked, this, &QDialog::reject);
    ElargirAuTexte(this);
    // The focus is placed last, after the layout is done, so typing starts in the login field.
    EditLogin->setFocus();
}

void TFormConnexionORV::AfficherClick() { montrer({EditMotDePasse}, CheckAfficher->isChecked()); }

// Connecter fills FUtilisateur directly, and Connexion copies it out only after the dialog is
// accepted.
void TFormConnexionORV::ConnexionClick()
{
    ActionProtegee(kTitre, kSource, [this] {
        const IssueAcces r = LogiqueAcces::Connecter(FConnection, EditLogin->text(), EditMotDePasse->text(),
                                                     FUtilisateur);
        if (r.ok) {
            accept();
            return;
        }
        // The password is erased only when the result asks for it. The focus returns to the
        // password field in every failure case.
        if (r.viderMotDePasse) EditMotDePasse->clear();
        EditMotDePasse->setFocus();
    });
}

// The login typed in this dialog is the one used for the recovery request.
void TFormConnexionORV::OublieClick()
{
    ActionProtegee(kTitre, kSource, [this] {
        const DemandeRecuperation d = LogiqueAcces::DemanderCodeRecuperation(FConnection, EditLogin->text());
        // When no recovery dialog is to be opened, only a login problem moves the focus back to
        // the login field.
        if (!d.ouvrir) {
            if (d.focus == ChampAcces::Login) EditLogin->setFocus();
            return;
        }
        // The recovery dialog uses the login returned in the request's result, not the field's
        // text, and is run modally over this dialog.
        TFormRecuperationORV recuperation(this, FConnection, d.login, d.emailMasque);
        // After a successful reset the user is taken back to the password field to sign in with
        // the new password.
        if (recuperation.exec() == QDialog::Accepted) EditMotDePasse->setFocus();
    });
}

// ---- Recovery ----

TFormRecuperationORV::TFormRecuperationORV(QWidget* AOwner, SqlConnection& AConnection, const QString& ALogin,
                                           const QString& AEmailMasque)
    : QDialog(AOwner), FConnection(AConnection), FLogin(ALogin)
{
    // The login is fixed when the dialog is built; this dialog only asks for the code and the new
    // password.
    preparerDialogue(this, "FormRecuperationORV", QStringLiteral("Clarvel - Recuperation du mot de passe"), 590,
                     340);
    titre(this, QStringLiteral("Choisissez un nouveau mot de passe"), 15, 24, 18, 540, 28);
    texteFixe(this, "LabelTexte",
              QStringLiteral("Un code a ete envoye a ") + AEmailMasque +
                  QStringLiteral(". Il reste valable 10 minutes et trois essais maximum."),
              24, 55, 540, 42);
    AjouterLabel(this, QStringLiteral("Code recu"), 24, 112, 150);
    EditCode = edit(this, "EditCode", {}, 190, 107, 350, false);
    // The field accepts at most 6 characters, the length of the recovery codes.
    EditCode->setMaxLength(6);
    AjouterLabel(this, QStringLiteral("Nouveau mot de passe"), 24, 157, 160);
    EditMotDePasse = edit(this, "EditMotDePasse", {}, 190, 152, 350, true);
    AjouterLabel(this, QStringLiteral("Confirmation"), 24, 202, 150);
    EditConfirmation = edit(this, "EditConfirmation", {}, 190, 197, 350, true);
    CheckAfficher = caseAfficher(this, 190, 232, 250);
    QPushButton* valider = bouton(this, "BtnReinitialiser", QStringLiteral("Reinitialiser"), 340, 285, 120, 30);
    valider->setDefault(true);
    QPushButton* annuler = bouton(this, "BtnAnnuler", QStringLiteral("Annuler"), 468, 285, 96, 30);

    QObject::connect(CheckAfficher, &QCheckBox::clicked, this, [this] { AfficherClick(); });
    QObject::connect(valider, &QPushButton::clicked, this, [this] { ValiderClick(); });
    QObject::connect(annuler, &QPushButton::clicked, this, &QDialog::reject);
    ElargirAuTexte(this);
}

void TFormRecuperationORV::AfficherClick()
{
    montrer({EditMotDePasse, EditConfirmation}, CheckAfficher->isChecked());
}

void TFormRecuperationORV::ValiderClick()
{
    ActionProtegee(kTitre, kSource, [this] {
        const IssueAcces r = LogiqueAcces::ValiderRecuperation(FConnection, FLogin, EditCode->text(),
                                                               EditMotDePasse->text(), EditConfirmation->text());
        // On failure the dialog stays open with all fields kept, so the user can try another code
        // within the allowed tries.
        if (r.ok) accept();
    });
}

// ---- The dialogs of the access check ----

bool TDialoguesConnexionQt::CreationAdministrateur(SqlConnection& connection, const QString& emailDefaut)
{
    // It has no parent window, so it can run before any main window exists.
    TFormCreationAdminORV d(nullptr, connection, emailDefaut);
    return d.exec() == QDialog::Accepted;
}

bool TDialoguesConnexionQt::Connexion(SqlConnection& connection, TORVUtilisateur& utilisateur)
{
    TFormConnexionORV d(nullptr, connection);
    // A rejected or closed dialog returns false and leaves `utilisateur` untouched.
    if (d.exec() != QDialog::Accepted) return false;
    utilisateur = d.FUtilisateur;
    return true;
}
