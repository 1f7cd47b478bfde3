/*
 * Builds and runs the modal window for the Clarvel terms, in either a reading mode or an
 * acceptance mode. The constructor shows the text from TClarvelCGV::Texte in a read-only editor
 * and adds two buttons that open addresses from the deployment settings. It ends the row with
 * either a refuse and accept pair or a single close button. AfficherFenetreCGV builds the window
 * on the stack, runs it modally and reports whether it was accepted. Installer hands TClarvelCGV a
 * callback that runs AfficherFenetreCGV. Both address buttons go through one local helper that
 * checks the address before asking the desktop to open it.
 */
#include "shell/ui/UFormCGV.h"

#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/ui/TailleAuTexte.h"
#include "shell/UClarvelCGV.h"
#include "store/Deploiement.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Opens an address of the deployment settings in the default browser; says so when none is set.
void ouvrirAdresse(const QString& adresse, const QString& quoi, const char* cle)
{
    // Trimming first means an address made only of spaces counts as unset: it gets the information
    // message instead of an attempt to open an empty URL.
    const QString a = Regional::Trim(adresse);
    if (a.isEmpty()) {
        // The message ends with what ReglageDeploiement returns for the "CGV" section and the key
        // passed in, such as "UrlEditeur" from OuvrirTolvane, so the user can tell which setting
        // is empty.
        prompts().information(QStringLiteral("Conditions generales Clarvel"),
                              QStringLiteral("Aucune adresse n'est definie pour ") + quoi +
                                  QStringLiteral(" (") + ReglageDeploiement("CGV", cle) + QStringLiteral(")."));
        return;
    }
    // openUrl returns false when the desktop finds nothing to open the URL with; the warning then
    // shows the trimmed address.
    if (!QDesktopServices::openUrl(QUrl(a)))
        prompts().warning(QStringLiteral("Conditions generales Clarvel"),
                          QStringLiteral("Impossible d'ouvrir l'adresse : ") + a);
}

} // namespace

TFormCGVClarvel::TFormCGVClarvel(QWidget* AOwner, bool AModeAcceptation) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FormCGVClarvel"));
    setWindowTitle(QStringLiteral("Conditions generales Clarvel"));
    setSizeGripEnabled(true);
    setMinimumSize(720, 520);
    resize(900, 690);
    QFont f = font();
    f.setPointSize(10);
    setFont(f);

    // The bottom margin is 0 because the button row below supplies its own 14-pixel bottom margin.
    auto* principal = new QVBoxLayout(this);
    principal->setContentsMargins(18, 14, 18, 0);

    LabelTitre = new QLabel(QStringLiteral("Conditions generales de vente et d'utilisation Clarvel"), this);
    LabelTitre->setObjectName(QStringLiteral("LabelTitre"));
    QFont ft = LabelTitre->font();
    ft.setPointSize(15);
    ft.setBold(true);
    LabelTitre->setFont(ft);
    principal->addWidget(LabelTitre);

    // Acceptance mode explains what accepting records; reading mode instead shows the version
    // returned by TClarvelCGV::Version.
    LabelNote = new QLabel(AModeAcceptation
                               ? QStringLiteral("Premiere utilisation : lisez ces conditions avant de continuer. Le "
                                                "bouton d'acceptation enregistre la version lue dans les logs.")
                               : QStringLiteral("Version ") + TClarvelCGV::Version() +
                                     QStringLiteral(". Les textes en ligne restent accessibles avec les boutons "
                                                    "ci-dessous."),
                           this);
    LabelNote->setObjectName(QStringLiteral("LabelNote"));
    LabelNote->setWordWrap(true);
    principal->addWidget(LabelNote);

    MemoCGV = new QPlainTextEdit(this);
    MemoCGV->setObjectName(QStringLiteral("MemoCGV"));
    MemoCGV->setReadOnly(true);
    // Keeping the vertical scroll bar always visible keeps the wrap width the same whether or not
    // the text is long enough to scroll.
    MemoCGV->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoCGV->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoCGV->setPlainText(TClarvelCGV::Texte());
    // Stretch factor 1 gives the text area all the extra height when the window is resized.
    principal->addWidget(MemoCGV, 1);

    auto* bas = new QHBoxLayout();
    bas->setContentsMargins(0, 14, 0, 14);
    BoutonCGVEditeur = new QPushButton(QStringLiteral("CGV Tolvane en ligne"), this);
    BoutonCGVEditeur->setObjectName(QStringLiteral("BoutonCGVEditeur"));
    LargeurAuMoins(BoutonCGVEditeur, 155);
    // The address buttons are not auto-default, so Enter never opens a browser; Enter goes to
    // BoutonConfirmer, the dialog's default button.
    BoutonCGVEditeur->setAutoDefault(false);
    BoutonCGVBridge = new QPushButton(QStringLiteral("Conditions Bridge.io"), this);
    BoutonCGVBridge->setObjectName(QStringLiteral("BoutonCGVBridge"));
    LargeurAuMoins(BoutonCGVBridge, 175);
    BoutonCGVBridge->setAutoDefault(false);
    bas->addWidget(BoutonCGVEditeur);
    bas->addWidget(BoutonCGVBridge);
    bas->addStretch(1);
    // The refuse button exists only in acceptance mode; in reading mode BoutonRefuser stays
    // nullptr.
    if (AModeAcceptation) {
        BoutonRefuser = new QPushButton(QStringLiteral("Refuser"), this);
        BoutonRefuser->setObjectName(QStringLiteral("BoutonRefuser"));
        LargeurAuMoins(BoutonRefuser, 95);
        BoutonRefuser->setAutoDefault(false);
        bas->addWidget(BoutonRefuser);
        connect(BoutonRefuser, &QPushButton::clicked, this, &QDialog::reject);
    }
    BoutonConfirmer = new QPushButton(AModeAcceptation ? QStringLiteral("J'ai lu et j'accepte") : QStringLiteral("Fermer"),
                                      this);
    BoutonConfirmer->setObjectName(QStringLiteral("BoutonConfirmer"));
    LargeurAuMoins(BoutonConfirmer, 180);
    // As the default button, BoutonConfirmer is triggered by Enter, so Enter accepts the terms in
    // acceptance mode.
    BoutonConfirmer->setDefault(true);
    bas->addWidget(BoutonConfirmer);
    principal->addLayout(bas);

    // The confirm button is the only control wired to accept; refuse, Escape and the close box all
    // end as rejected.
    connect(BoutonConfirmer, &QPushButton::clicked, this, &QDialog::accept);
    connect(BoutonCGVEditeur, &QPushButton::clicked, this, [this] { OuvrirTolvane(); });
    connect(BoutonCGVBridge, &QPushButton::clicked, this, [this] { OuvrirBridge(); });
}

void TFormCGVClarvel::OuvrirTolvane()
{
    ouvrirAdresse(Deploiement().Cgv.UrlEditeur, QStringLiteral("les conditions de l'editeur"), "UrlEditeur");
}

void TFormCGVClarvel::OuvrirBridge()
{
    ouvrirAdresse(Deploiement().Cgv.UrlBridge, QStringLiteral("les conditions de Bridge"), "UrlBridge");
}

bool TFormCGVClarvel::AfficherFenetreCGV(QWidget* AOwner, bool AModeAcceptation)
{
    // The window lives on the stack and is destroyed when this returns, so nothing outside keeps a
    // pointer to it.
    TFormCGVClarvel f(AOwner, AModeAcceptation);
    // Escape and the close box end as a refusal: only the confirm button accepts.
    return f.exec() == QDialog::Accepted;
}

void TFormCGVClarvel::Installer()
{
    // The active window is read each time the callback runs, not at installation, so the terms
    // window is owned by whichever window is active then; with no active window the dialog opens
    // without an owner.
    TClarvelCGV::DefinirFenetre([](bool modeAcceptation) {
        return AfficherFenetreCGV(QApplication::activeWindow(), modeAcceptation);
    });
}
