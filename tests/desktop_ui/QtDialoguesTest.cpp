// Qt's own dialogs and the program's message boxes as a user of the desktop program sees them.
#include "DesktopUiSupport.h"

#include "platform/ui/QtPrompts.h"
#include "platform/ui/TraductionsQt.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

namespace {

using namespace desktop_ui;

// The fixture adds nothing to DesktopUi.
class QtDialogues : public DesktopUi {};

// Strips the '&' mnemonic markers, so "&Annuler" compares equal to "Annuler".
QString sansRaccourci(QString texte) { return texte.remove(u'&'); }

TEST_F(QtDialogues, StandardDialogsSpeakFrenchWhenQtTranslationsAreInstalled)
{
    const QString qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_fr.qm");
    // The test is skipped rather than failed when Qt's French catalogue is not installed.
    if (!QFileInfo::exists(qm))
        GTEST_SKIP() << "Traductions francaises de Qt absentes (" << qm.toStdString()
                     << ") : paquet qt6-translations-l10n non installe (tools/setup.sh l'installe)";
    // InstallerTraductionsQt hands back the translator it installs. It is removed and deleted at
    // the end so that it does not outlive this test.
    QTranslator* traducteur = InstallerTraductionsQt();
    ASSERT_NE(traducteur, nullptr);

    // The company input box's buttons.
    QDialogButtonBox boutons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // A button box built directly shows the translation applies without opening any dialog.
    EXPECT_EQ(sansRaccourci(boutons.button(QDialogButtonBox::Cancel)->text()), "Annuler");
    bool vu = false;
    // The handler cancels the input dialog, so getText returns with ok set to false.
    quandModal(
        [](QWidget* w) {
            auto* b = w->findChild<QDialogButtonBox*>();
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(sansRaccourci(b->button(QDialogButtonBox::Cancel)->text()), "Annuler");
            b->button(QDialogButtonBox::Cancel)->click();
        },
        &vu);
    bool ok = true;
    QInputDialog::getText(nullptr, QStringLiteral("Renseigner société"), QStringLiteral("Nom :"), QLineEdit::Normal,
                          {}, &ok);
    EXPECT_TRUE(vu);
    EXPECT_FALSE(ok);

    // The journal workbook's save dialog.
    QTemporaryDir dossier;
    QFileDialog d(nullptr, QStringLiteral("Exporter les logs BridgeIO"), dossier.filePath(QStringLiteral("logs.xlsx")),
                  QStringLiteral("Fichier Excel (*.xlsx)"));
    // Save mode is what makes the accept label read "Enregistrer".
    d.setAcceptMode(QFileDialog::AcceptSave);
    vu = false;
    quandModal(
        [](QWidget* w) {
            auto* f = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->labelText(QFileDialog::LookIn), "Voir dans :");
            EXPECT_EQ(sansRaccourci(f->labelText(QFileDialog::FileName)), "Nom de fichier :");
            EXPECT_EQ(sansRaccourci(f->labelText(QFileDialog::Accept)), "Enregistrer");
            EXPECT_EQ(sansRaccourci(f->labelText(QFileDialog::Reject)), "Annuler");
            capture(f, QStringLiteral("enregistrer_classeur"));
            // Rejecting ends d.exec(), letting the test go on.
            f->reject();
        },
        &vu);
    d.exec();
    EXPECT_TRUE(vu);

    QCoreApplication::removeTranslator(traducteur);
    delete traducteur;
}

TEST_F(QtDialogues, YesNoQuestionsShowTheirIconAndAnswerInFrench)
{
    // Each case pairs a QtPrompts member-function pointer with its expected icon. Each question is
    // asked twice, once answered Yes and once No.
    QtPrompts p;
    const struct {
        const char* nom;
        bool (QtPrompts::*demander)(const QString&, const QString&, bool);
        QMessageBox::Icon icone;
    } cas[] = {{"question", &QtPrompts::question, QMessageBox::Question},
               {"warningQuestion", &QtPrompts::warningQuestion, QMessageBox::Warning}};
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        for (const bool oui : {true, false}) {
            bool vu = false;
            quandModal(
                [&](QWidget* w) {
                    auto* box = qobject_cast<QMessageBox*>(w);
                    ASSERT_NE(box, nullptr);
                    EXPECT_EQ(box->icon(), c.icone);
                    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "Oui");
                    EXPECT_EQ(box->button(QMessageBox::No)->text(), "Non");
                    // The box must default to No.
                    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                    box->button(oui ? QMessageBox::Yes : QMessageBox::No)->click();
                },
                &vu);
            // The member is called through its pointer, and the answer must equal the button
            // clicked.
            EXPECT_EQ((p.*c.demander)(QStringLiteral("Clarvel"), QStringLiteral("Confirmer ?"), false), oui);
            EXPECT_TRUE(vu);
        }
    }
}

} // namespace
