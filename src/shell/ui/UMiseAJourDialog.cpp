/*
 * Builds and runs the modal update notice and, when the user accepts it, opens the maker's site
 * through a replaceable hook. AfficherMiseAJour lays out the version line, the release notes and
 * the two buttons, centres the dialog and blocks in exec(). Only an accepted dialog goes on to
 * ouvrirSiteEditeur, which derives the address from the deployment's version host through
 * siteEditeur and hands it to the opener returned by OuvertureSiteEditeur.
 * InstallerDialogueMiseAJour registers AfficherMiseAJour with TClarvelVersion and asks for the
 * owner window each time the dialog is shown.
 */
#include "shell/ui/UMiseAJourDialog.h"

#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/ui/TailleAuTexte.h"
#include "shell/UClarvelVersion.h"
#include "store/Deploiement.h"

#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shared by the dialog's title and by both warnings, so every message of the update path carries
// the same title.
const QString kTitre = QStringLiteral("Mise a jour Clarvel disponible");

// The maker's home page, on the host the update check asks.
QUrl siteEditeur()
{
    // The result is an empty QUrl in three cases: no base text, an address that does not parse or
    // has no host, or a scheme other than https or http. The caller reads an empty result as "not
    // configured". The trailing slash points the address at the root of the host.
    const QString base = UrlBaseBridge(Deploiement().Version.Hote);
    if (base.isEmpty()) return QUrl();
    const QUrl url(base + u'/');
    if (!url.isValid() || url.host().isEmpty()) return QUrl();
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return QUrl();
    return url;
}

void ouvrirSiteEditeur()
{
    const QUrl url = siteEditeur();
    if (url.isEmpty()) {
        // The warning quotes the raw VERSION/Hote setting, so the user sees what was actually
        // configured.
        prompts().warning(kTitre, QStringLiteral("L'adresse du site de l'editeur n'est pas renseignee (") +
                                      ReglageDeploiement("VERSION", "Hote") + QStringLiteral(")."));
        return;
    }
    const auto& ouvrir = OuvertureSiteEditeur();
    // A cleared opener and an opener that returns false give the same warning. In both cases the
    // function returns normally.
    if (!ouvrir || !ouvrir(url))
        prompts().warning(kTitre, QStringLiteral("Impossible d'ouvrir le site de l'editeur : ") + url.toString());
}

} // namespace

std::function<bool(const QUrl&)>& OuvertureSiteEditeur()
{
    // A function-local static, built on the first call and shared by every caller. Assigning
    // through the returned reference replaces the opener for the rest of the run.
    static std::function<bool(const QUrl&)> ouvrir = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return ouvrir;
}

bool AfficherMiseAJour(QWidget* AOwner, const QString& AVersionInstallee, const QString& ANouvelleVersion,
                       const QString& ANotes)
{
    // The dialog lives on the stack. Every widget below is parented to it, directly or through the
    // panel, and is destroyed when the function returns.
    QDialog f(AOwner);
    f.setObjectName(QStringLiteral("FormMiseAJour"));
    f.setWindowTitle(kTitre);
    f.setSizeGripEnabled(true);
    f.setFont(QFont(QStringLiteral("Segoe UI"), 10));
    f.setMinimumSize(620, 380);
    // The centring below uses this size: at 720x460, f.rect().center() is (360, 230), and the move
    // puts that point on the centre of the available screen.
    f.resize(720, 460);

    auto* colonne = new QVBoxLayout(&f);
    colonne->setContentsMargins(0, 0, 0, 0);
    colonne->setSpacing(0);

    auto* titre = new QLabel(QStringLiteral("  Version installee : ") + AVersionInstallee +
                                 QStringLiteral("     Nouvelle version : ") + ANouvelleVersion,
                             &f);
    titre->setObjectName(QStringLiteral("LabelVersions"));
    QFont grasse = f.font();
    grasse.setPointSize(12);
    grasse.setBold(true);
    titre->setFont(grasse);
    titre->setFixedHeight(54);
    titre->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    colonne->addWidget(titre);

    auto* notes = new QPlainTextEdit(&f);
    notes->setObjectName(QStringLiteral("MemoNotes"));
    notes->setReadOnly(true);
    notes->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    notes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    notes->setPlainText(QStringLiteral("NOUVEAUTES\n\n") + Regional::Trim(ANotes));
    colonne->addWidget(notes, 1);

    // The bottom panel keeps both buttons at its right edge whatever the window's width.
    auto* panneau = new QWidget(&f);
    panneau->setObjectName(QStringLiteral("PanelBas"));
    panneau->setFixedHeight(54);
    auto* ligne = new QHBoxLayout(panneau);
    ligne->setContentsMargins(0, 12, 16, 12);
    ligne->setSpacing(10);
    ligne->addStretch(1);
    auto* voir = new QPushButton(QStringLiteral("Voir la mise a jour"), panneau);
    voir->setObjectName(QStringLiteral("BoutonVoir"));
    LargeurAuMoins(voir, 160);
    voir->setFixedHeight(30);
    // Default button, so Enter accepts. Plus tard has autoDefault off, so having focus never makes
    // it take Enter.
    voir->setDefault(true);
    auto* plusTard = new QPushButton(QStringLiteral("Plus tard"), panneau);
    plusTard->setObjectName(QStringLiteral("BoutonPlusTard"));
    LargeurAuMoins(plusTard, 120);
    plusTard->setFixedHeight(30);
    plusTard->setAutoDefault(false);
    ligne->addWidget(voir, 0, Qt::AlignTop);
    ligne->addWidget(plusTard, 0, Qt::AlignTop);
    colonne->addWidget(panneau);

    QObject::connect(voir, &QPushButton::clicked, &f, &QDialog::accept);
    QObject::connect(plusTard, &QPushButton::clicked, &f, &QDialog::reject);

    // Centred on the screen, not on the owner.
    if (QScreen* ecran = AOwner && AOwner->screen() ? AOwner->screen() : QGuiApplication::primaryScreen())
        f.move(ecran->availableGeometry().center() - f.rect().center());

    // A rejection (Plus tard, Escape or the close box) returns false and opens nothing. An
    // accepted dialog returns true even when the site then fails to open, because
    // ouvrirSiteEditeur only warns.
    if (f.exec() != QDialog::Accepted) return false;
    ouvrirSiteEditeur();
    return true;
}

void InstallerDialogueMiseAJour(std::function<QWidget*()> owner)
{
    TClarvelVersion::DefinirDialogue(
        [owner = std::move(owner)](const QString& installee, const QString& nouvelle, const QString& notes) {
            // The owner function is called at each showing, not at installation, so the dialog
            // sits over whichever window it returns then. With no function, the dialog has no
            // owner.
            return AfficherMiseAJour(owner ? owner() : nullptr, installee, nouvelle, notes);
        });
}
