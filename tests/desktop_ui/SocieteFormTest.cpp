// The company form over the company record, driven headless.
#include "DesktopUiSupport.h"

#include "store/UIdentificationSociete.h"
#include "store/ui/UIdentificationSocieteForm.h"
#include "support/TempInstallation.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;

class SocieteForm : public DesktopUi {
protected:
    // Each test builds a fresh fixture, so each gets a new installation with no company record.
    TempInstallation inst;
};

// Sends one KeyPress per character, with key code 0 and the character as text. Unlike setText,
// this lets the field apply its input rules as it would for typing.
void taper(QLineEdit* e, const QString& texte)
{
    for (const QChar c : texte) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(e, &press);
    }
}

TEST_F(SocieteForm, NewInstallationProposesFolderAndCodeThenSavesWithTheBridgeIdentifier)
{
    // The form gets the database and the program folder, from which it proposes the export folder.
    TFormIdentificationSociete f(nullptr, inst.db(), inst.dm().chemin_prog);
    f.show();
    EXPECT_EQ(f.windowTitle(), "Identification societe - rapports Clarvel");
    EXPECT_EQ(child<QLabel>(&f, "LabelTitre")->text(),
              "Identification de la societe et destinataire des rapports Clarvel");
    EXPECT_EQ(child<QLabel>(&f, "LabelBridgeExternalUserId")->text(), "Identifiant utilisateur Bridge");
    EXPECT_EQ(child<QLabel>(&f, "LabelEmail")->text(), "Courriel (Email) des rapports de synchronisation *");
    EXPECT_EQ(f.EditRaisonSociale->text(), "");
    EXPECT_TRUE(f.EditRepertoireExport->text().endsWith(QStringLiteral("datas/releves")));
    // A fresh form proposes a console code that already passes CodeSecuriteConsoleValide.
    EXPECT_TRUE(TIdentificationSociete::CodeSecuriteConsoleValide(f.EditCodeSecuriteConsole->text()));
    EXPECT_FALSE(f.EditContactEmail->isVisible());
    EXPECT_EQ(f.MemoInfo->toPlainText(),
              "L'email des rapports de synchronisation est obligatoire et controle a l'enregistrement.\n"
              "Il recevra les rapports automatiques et les alertes de consentement.\n"
              "Le code console est obligatoire pour les commandes synchro et export.");

    // A refused save says why and keeps the form open.
    expect(Kind::Error, QStringLiteral("Impossible d'enregistrer la societe emettrice :\n"
                                       "La raison sociale de la societe emettrice est obligatoire."));
    // With no company name, the save is refused with the error above. The form stays open and
    // FEnregistre stays false.
    child<QPushButton>(&f, "BtnEnregistrer")->click();
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.FEnregistre);

    // The company name is typed with spaces around it and is saved trimmed as "Societe Test".
    f.EditRaisonSociale->setText(QStringLiteral("  Societe Test  "));
    f.EditEmail->setText(QStringLiteral("compta@societe.fr"));
    // The console code is typed in capitals, 8 at most; the identifier 80 at most.
    f.EditCodeSecuriteConsole->clear();
    // Ten lowercase characters are typed, and the field keeps the first eight in capitals:
    // "AB12CD34".
    taper(f.EditCodeSecuriteConsole, QStringLiteral("ab12cd34ef"));
    EXPECT_EQ(f.EditCodeSecuriteConsole->text(), "AB12CD34");
    // Ninety characters are typed, and eighty are kept.
    taper(f.EditBridgeExternalUserId, QString(90, u'x'));
    EXPECT_EQ(f.EditBridgeExternalUserId->text().size(), 80);
    f.EditBridgeExternalUserId->setText(QStringLiteral("SOC-001"));
    f.EditContactEmail->setText(QStringLiteral("contact@societe.fr"));
    // ChoisirDossier stands in for the folder picker. The button must call it with this caption
    // and put the returned path into the field.
    f.ChoisirDossier = [](QWidget*, const QString& caption, const QString&) {
        EXPECT_EQ(caption, "Choisir le repertoire des exports bancaires");
        return QStringLiteral("/srv/exports");
    };
    child<QPushButton>(&f, "BtnChoisirRepertoire")->click();
    EXPECT_EQ(f.EditRepertoireExport->text(), "/srv/exports");
    capture(&f, QStringLiteral("societe"));

    child<QPushButton>(&f, "BtnEnregistrer")->click();
    EXPECT_TRUE(f.FEnregistre);
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT raison_sociale || '|' || code_securite_console || '|' || "
                                         "bridge_external_user_id || '|' || contact_email || '|' || repertoire_export "
                                         "FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1")),
              "Societe Test|AB12CD34|SOC-001|contact@societe.fr|/srv/exports");
    // Saving also copies the Bridge identifier into the installation's utilisateur_token_soc.
    EXPECT_EQ(inst.dm().utilisateur_token_soc, "SOC-001");
    // The console code must not be written to the journal.
    EXPECT_FALSE(inst.journalText().contains(QStringLiteral("AB12CD34")));

    // Opened again, the form shows what was saved.
    TFormIdentificationSociete g(nullptr, inst.db(), inst.dm().chemin_prog);
    g.show();
    EXPECT_EQ(g.EditRaisonSociale->text(), "Societe Test");
    EXPECT_EQ(g.EditBridgeExternalUserId->text(), "SOC-001");
    EXPECT_EQ(g.EditCodeSecuriteConsole->text(), "AB12CD34");
}

TEST_F(SocieteForm, InstalledFormCancelledLeavesTheCompanyUnconfigured)
{
    // Once the form is installed, the company checks open it modally. The first check is
    // cancelled, and the second is filled in and saved.
    InstallerFormulaireSociete();
    quandModal([](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Identification societe - rapports Clarvel");
        child<QPushButton>(w, "BtnAnnuler")->click();
    });
    QString raison, erreur;
    // With the form cancelled, the check fails with this message.
    EXPECT_FALSE(TIdentificationSociete::VerifierSocieteEmettrice(inst.db(), raison, erreur));
    EXPECT_EQ(erreur, "Assurez vous que la societe emettrice ait sa raison sociale et son couriel (email)");

    quandModal([](QWidget* w) {
        child<QLineEdit>(w, "EditRaisonSociale")->setText(QStringLiteral("Societe Test"));
        child<QLineEdit>(w, "EditEmail")->setText(QStringLiteral("compta@societe.fr"));
        child<QPushButton>(w, "BtnEnregistrer")->click();
    });
    EXPECT_TRUE(TIdentificationSociete::ConfigurerSocieteEmettrice(inst.db(), raison, erreur));
    EXPECT_EQ(raison, "Societe Test");
    // The empty form hook is restored so that later tests do not open this window.
    TIdentificationSociete::DefinirFormulaire({});
}

} // namespace
