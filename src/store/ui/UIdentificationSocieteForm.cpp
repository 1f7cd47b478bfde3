/*
 * Builds a modal dialog for the company identity and the report recipient, and moves its values to
 * and from TIdentificationSociete. The first show fills the fields through
 * TIdentificationSociete::ChargerEcran. Enregistrer gathers them with saisie and hands them to
 * TIdentificationSociete::Enregistrer; only a successful save sets FEnregistre and closes the
 * dialog with accept. InstallerFormulaireSociete registers a callback with TIdentificationSociete
 * that opens this dialog on a given connection and returns FEnregistre.
 */
#include "store/ui/UIdentificationSocieteForm.h"

#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "store/ui/ActionProtegee.h"
#include "store/UIdentificationSociete.h"
#include "store/Udatamodule1.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kTitre = QStringLiteral("Identification societe - rapports Clarvel");
const QString kSource = QStringLiteral("Societe");

// Creates a line edit and its label, both owned by owner, and adds them as one form row. The
// label's name drops the first four characters of nom. Every caller here passes a name starting
// with "Edit", so "EditSiret" gives "LabelSiret".
QLineEdit* ajouterChamp(QWidget* owner, QFormLayout* form, const char* nom, const QString& libelle)
{
    auto* e = new QLineEdit(owner);
    e->setObjectName(QString::fromLatin1(nom));
    auto* l = new QLabel(libelle, owner);
    l->setObjectName(QStringLiteral("Label") + QString::fromLatin1(nom).mid(4));
    l->setBuddy(e);
    form->addRow(l, e);
    return e;
}

} // namespace

TFormIdentificationSociete::TFormIdentificationSociete(QWidget* AOwner, SqlConnection& AConnection,
                                                       const QString& AProgramFolder)
    : QDialog(AOwner), FConnection(AConnection), programFolder_(AProgramFolder)
{
    setObjectName(QStringLiteral("FormIdentificationSociete"));
    setWindowTitle(kTitre);
    resize(620, 542);

    auto* titre = new QLabel(QStringLiteral("Identification de la societe et destinataire des rapports Clarvel"), this);
    titre->setObjectName(QStringLiteral("LabelTitre"));
    QFont f = titre->font();
    f.setBold(true);
    titre->setFont(f);
    titre->setWordWrap(true);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    EditRaisonSociale = ajouterChamp(this, form, "EditRaisonSociale", QStringLiteral("Raison sociale *"));
    EditSiret = ajouterChamp(this, form, "EditSiret", QStringLiteral("SIRET"));
    EditAdresse = ajouterChamp(this, form, "EditAdresse", QStringLiteral("Adresse"));
    EditCodePostal = ajouterChamp(this, form, "EditCodePostal", QStringLiteral("Code postal"));
    EditVille = ajouterChamp(this, form, "EditVille", QStringLiteral("Ville"));
    EditTelephone = ajouterChamp(this, form, "EditTelephone", QStringLiteral("Téléphone"));
    EditEmail = ajouterChamp(this, form, "EditEmail",
                             QStringLiteral("Courriel (Email) des rapports de synchronisation *"));
    EditContactNom = ajouterChamp(this, form, "EditContactNom", QStringLiteral("Nom du contact (optionnel)"));
    EditContactEmail = ajouterChamp(this, form, "EditContactEmail", QStringLiteral("Contact email"));
    // Kept in the form (loaded and saved) but not shown.
    form->setRowVisible(EditContactEmail, false);

    EditRepertoireExport = new QLineEdit(this);
    EditRepertoireExport->setObjectName(QStringLiteral("EditRepertoireExport"));
    auto* BtnChoisirRepertoire = new QPushButton(QStringLiteral("..."), this);
    BtnChoisirRepertoire->setObjectName(QStringLiteral("BtnChoisirRepertoire"));
    BtnChoisirRepertoire->setFixedWidth(32);
    BtnChoisirRepertoire->setAutoDefault(false);
    auto* ligneRepertoire = new QHBoxLayout;
    ligneRepertoire->addWidget(EditRepertoireExport, 1);
    ligneRepertoire->addWidget(BtnChoisirRepertoire);
    auto* labelRepertoire = new QLabel(QStringLiteral("Répertoire des exports"), this);
    labelRepertoire->setBuddy(EditRepertoireExport);
    form->addRow(labelRepertoire, ligneRepertoire);

    EditCodeSecuriteConsole = ajouterChamp(this, form, "EditCodeSecuriteConsole",
                                           QStringLiteral("Code de securite des commandes (8 caracteres) *"));
    // The line edit itself cuts typed or pasted text at eight characters, the count named in the
    // label.
    EditCodeSecuriteConsole->setMaxLength(8);
    EditBridgeExternalUserId = ajouterChamp(this, form, "EditBridgeExternalUserId",
                                            QStringLiteral("Identifiant utilisateur Bridge"));
    // The limit is taken from TIdentificationSociete's constant, so the field and that class use
    // the same number.
    EditBridgeExternalUserId->setMaxLength(TIdentificationSociete::LongueurMaxBridgeExternalUserId);

    MemoInfo = new QPlainTextEdit(this);
    MemoInfo->setObjectName(QStringLiteral("MemoInfo"));
    MemoInfo->setReadOnly(true);
    // The memo only carries the help text. NoFocus takes it out of the tab order between the
    // fields and the buttons.
    MemoInfo->setFocusPolicy(Qt::NoFocus);

    auto* BtnEnregistrer = new QPushButton(QStringLiteral("Enregistrer"), this);
    BtnEnregistrer->setObjectName(QStringLiteral("BtnEnregistrer"));
    // Enregistrer is the default button, and the other buttons have auto-default turned off. Enter
    // in a field therefore saves, rather than pressing "..." or Annuler when one of those has had
    // focus.
    BtnEnregistrer->setDefault(true);
    auto* BtnAnnuler = new QPushButton(QStringLiteral("Annuler"), this);
    BtnAnnuler->setObjectName(QStringLiteral("BtnAnnuler"));
    BtnAnnuler->setAutoDefault(false);
    auto* boutons = new QHBoxLayout;
    boutons->addStretch();
    boutons->addWidget(BtnEnregistrer);
    boutons->addWidget(BtnAnnuler);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(titre);
    layout->addLayout(form);
    layout->addWidget(MemoInfo, 1);
    layout->addLayout(boutons);

    // Typed letters go in upper case, where the cursor was.
    QObject::connect(EditCodeSecuriteConsole, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = Regional::UpperCase(text);
        // Text that is already in upper case is left alone, so the edit keeps its undo history,
        // which setText would clear. setText does not emit textEdited, so the call below does not
        // run this handler again.
        if (upper == text) return;
        // Read before setText, because setText moves the cursor to the end of the text.
        const int pos = EditCodeSecuriteConsole->cursorPosition();
        EditCodeSecuriteConsole->setText(upper);
        EditCodeSecuriteConsole->setCursorPosition(pos);
    });
    QObject::connect(BtnChoisirRepertoire, &QPushButton::clicked, this, [this] { BtnChoisirRepertoireClick(); });
    QObject::connect(BtnEnregistrer, &QPushButton::clicked, this, [this] { BtnEnregistrerClick(); });
    QObject::connect(BtnAnnuler, &QPushButton::clicked, this, [this] { BtnAnnulerClick(); });

    // ChoisirDossier is a replaceable member that starts as the system folder dialog.
    // BtnChoisirRepertoireClick does nothing while it is empty.
    ChoisirDossier = [](QWidget* parent, const QString& caption, const QString& depart) {
        return QFileDialog::getExistingDirectory(parent, caption, depart);
    };
}

void TFormIdentificationSociete::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent runs on every show. The shown_ flag limits loading to the first one, so hiding and
    // showing the dialog again does not overwrite what the user typed.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TFormIdentificationSociete::FormShow() { ChargerEcran(); }

void TFormIdentificationSociete::ChargerEcran()
{
    TSocieteSaisie v;
    QString erreur;
    // On failure the message is shown and the fields keep their empty state. The help memo is not
    // filled either, and the dialog stays open.
    if (!TIdentificationSociete::ChargerEcran(FConnection, programFolder_, v, erreur)) {
        prompts().error(kTitre, erreur);
        return;
    }
    EditRaisonSociale->setText(v.RaisonSociale);
    EditSiret->setText(v.Siret);
    EditAdresse->setText(v.Adresse);
    EditCodePostal->setText(v.CodePostal);
    EditVille->setText(v.Ville);
    EditTelephone->setText(v.Telephone);
    EditEmail->setText(v.Email);
    EditContactNom->setText(v.ContactNom);
    EditContactEmail->setText(v.ContactEmail);
    EditRepertoireExport->setText(v.RepertoireExport);
    EditCodeSecuriteConsole->setText(v.CodeSecuriteConsole);
    EditBridgeExternalUserId->setText(v.BridgeExternalUserId);
    MemoInfo->setPlainText(
        QStringLiteral("L'email des rapports de synchronisation est obligatoire et controle a l'enregistrement.\n"
                       "Il recevra les rapports automatiques et les alertes de consentement.\n"
                       "Le code console est obligatoire pour les commandes synchro et export."));
}

TSocieteSaisie TFormIdentificationSociete::saisie() const
{
    TSocieteSaisie v;
    v.RaisonSociale = EditRaisonSociale->text();
    v.Siret = EditSiret->text();
    v.Adresse = EditAdresse->text();
    v.CodePostal = EditCodePostal->text();
    v.Ville = EditVille->text();
    v.Telephone = EditTelephone->text();
    v.Email = EditEmail->text();
    v.ContactNom = EditContactNom->text();
    v.ContactEmail = EditContactEmail->text();
    v.RepertoireExport = EditRepertoireExport->text();
    v.CodeSecuriteConsole = EditCodeSecuriteConsole->text();
    v.BridgeExternalUserId = EditBridgeExternalUserId->text();
    return v;
}

bool TFormIdentificationSociete::EnregistrerEcran(QString& AErreur)
{
    // The error text comes from TIdentificationSociete::Enregistrer, and the caller shows it.
    return TIdentificationSociete::Enregistrer(FConnection, saisie(), AErreur);
}

void TFormIdentificationSociete::BtnEnregistrerClick()
{
    // An error escaping the lambda is shown and journaled under kSource by ActionProtegee. A
    // refused save is only shown. In both cases the dialog stays open for correction.
    ActionProtegee(kTitre, kSource, [this] {
        QString erreur;
        if (!EnregistrerEcran(erreur)) {
            prompts().error(kTitre, QStringLiteral("Impossible d'enregistrer la societe emettrice :\n") + erreur);
            return;
        }
        // Set before accept, so the code that called exec reads true only after a completed save.
        FEnregistre = true;
        accept();
    });
}

void TFormIdentificationSociete::BtnAnnulerClick() { reject(); }

void TFormIdentificationSociete::BtnChoisirRepertoireClick()
{
    if (!ChoisirDossier) return;
    // The trimmed field text is the dialog's starting folder.
    const QString choisi = ChoisirDossier(this, QStringLiteral("Choisir le repertoire des exports bancaires"),
                                          Regional::Trim(EditRepertoireExport->text()));
    // Cancelling returns an empty text, so the field keeps its value. A chosen path such as
    // "C:/Exports" is stored as "C:\Exports" on Windows.
    if (!choisi.isEmpty()) EditRepertoireExport->setText(QDir::toNativeSeparators(choisi));
}

void InstallerFormulaireSociete()
{
    TIdentificationSociete::DefinirFormulaire([](SqlConnection& connection) {
        // Without a data module, the executable's folder stands in for the program folder.
        const QString dossier = DataModule1 ? DataModule1->chemin_prog : QCoreApplication::applicationDirPath();
        // The dialog lives on the stack with the active window as its parent, which may be null.
        // exec blocks until Enregistrer succeeds or the dialog is rejected.
        TFormIdentificationSociete form(QApplication::activeWindow(), connection, dossier);
        form.exec();
        return form.FEnregistre;
    });
}
