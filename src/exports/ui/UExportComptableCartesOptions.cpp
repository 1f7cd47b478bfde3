/*
 * Builds the options dialog for the card accounting export, a fixed-size form placed with absolute
 * coordinates. Executer runs it until the journal code and the 511 account pass the
 * ExportComptableCartes checks. One dialog object is reused across attempts, so text typed before
 * a rejected attempt is still in the fields when the dialog reopens.
 */
#include "exports/ui/UExportComptableCartesOptions.h"

#include "exports/UExportComptableCartes.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/ui/TailleAuTexte.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace {

const QString kTitre = QStringLiteral("Options de l'export comptable des cartes");

// With a width, the label gets that fixed box, which is needed for wrapping to take effect;
// without one it is moved to (x, y) and sized to its text. gras makes it bold and retour turns on
// wrapping.
QLabel* label(QWidget* parent, const QString& texte, int x, int y, int w = 0, int h = 0, bool gras = false,
              bool retour = false)
{
    auto* l = new QLabel(texte, parent);
    if (gras) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    l->setWordWrap(retour);
    if (w > 0) l->setGeometry(x, y, w, h);
    else {
        l->move(x, y);
        l->adjustSize();
    }
    return l;
}

} // namespace

TFormExportComptableCartesOptions::TFormExportComptableCartesOptions(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FormExportComptableCartesOptions"));
    setWindowTitle(kTitre);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    setFont(f);
    // The bottom panel is placed at 260 - 48, so a change to the height here must also change that
    // offset.
    setFixedSize(540, 260);
    label(this, QStringLiteral("Ces renseignements sont obligatoires et doivent etre saisis a chaque export."), 20, 18,
          500, 34, true, true);
    label(this, QStringLiteral("Code journal :"), 20, 66);
    FEditJournal = new QLineEdit(this);
    FEditJournal->setObjectName(QStringLiteral("FEditJournal"));
    FEditJournal->setGeometry(190, 62, 170, 24);
    FEditJournal->setMaxLength(10);
    label(this, QStringLiteral("Compte carte / caisse (511...) :"), 20, 103);
    FEditCompte511 = new QLineEdit(this);
    FEditCompte511->setObjectName(QStringLiteral("FEditCompte511"));
    FEditCompte511->setGeometry(190, 99, 170, 24);
    FEditCompte511->setMaxLength(20);
    label(this, QStringLiteral("Compte de contrepartie fixe :"), 20, 140);
    label(this, ExportComptableCartes::kCompteContrepartie, 190, 140, 0, 0, true)
        ->setObjectName(QStringLiteral("LabelContrepartie"));
    label(this, QStringLiteral("Achat : debit 4711100 / credit 511. Remboursement : ecriture inverse."), 20, 169, 500, 30,
          false, true);
    auto* bas = new QWidget(this);
    bas->setObjectName(QStringLiteral("PanelBas"));
    bas->setGeometry(0, 260 - 48, 540, 48);
    auto* BtnExporter = new QPushButton(QStringLiteral("Exporter"), bas);
    BtnExporter->setObjectName(QStringLiteral("BtnExporter"));
    BtnExporter->setGeometry(340, 11, 88, 26);
    BtnExporter->setDefault(true);
    auto* BtnAnnuler = new QPushButton(QStringLiteral("Annuler"), bas);
    BtnAnnuler->setObjectName(QStringLiteral("BtnAnnuler"));
    BtnAnnuler->setGeometry(438, 11, 88, 26);
    // Only Exporter is default, so Enter in either field accepts the dialog and sends the values
    // to validation in Executer.
    BtnAnnuler->setAutoDefault(false);
    QObject::connect(BtnExporter, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    QObject::connect(BtnAnnuler, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    ElargirAuTexte(this);
    FEditJournal->setFocus();
}

bool TFormExportComptableCartesOptions::Executer(QWidget* AOwner, QString& ACodeJournal, QString& ACompte511)
{
    TFormExportComptableCartesOptions dlg(AOwner);
    // The loop returns only on cancel or on a valid pair; each warning goes back to exec with the
    // faulty field focused.
    for (;;) {
        dlg.FEditJournal->setFocus();
        // Any result other than Accepted, including closing the window, clears both outputs, so
        // the caller never receives partial values.
        if (dlg.exec() != QDialog::Accepted) {
            ACodeJournal.clear();
            ACompte511.clear();
            return false;
        }
        // The code is trimmed and upper-cased before the check, so " ab1 " is validated and
        // returned as "AB1"; the account is only trimmed.
        const QString code = Regional::UpperCase(Regional::Trim(dlg.FEditJournal->text()));
        const QString compte = Regional::Trim(dlg.FEditCompte511->text());
        if (!ExportComptableCartes::CodeJournalValide(code)) {
            prompts().warning(kTitre, QStringLiteral("Le code journal est obligatoire (1 a 10 lettres, chiffres, - ou _)."));
            dlg.FEditJournal->setFocus();
            continue;
        }
        if (!ExportComptableCartes::Compte511Valide(compte)) {
            prompts().warning(kTitre,
                              QStringLiteral("Le compte carte / caisse est obligatoire, numerique et doit commencer par 511."));
            dlg.FEditCompte511->setFocus();
            continue;
        }
        ACodeJournal = code;
        ACompte511 = compte;
        return true;
    }
}
