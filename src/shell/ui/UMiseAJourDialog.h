#pragma once
#include <QString>
#include <functional>

class QUrl;
class QWidget;

// The update dialog: installed and new version, the release notes, "Voir la mise a jour" (opens
// the maker's site) and "Plus tard". True when the user chose to see the update.
bool AfficherMiseAJour(QWidget* AOwner, const QString& AVersionInstallee, const QString& ANouvelleVersion,
                       const QString& ANotes);

// Makes this dialog the one the update check shows, over the window `owner` gives at that time.
void InstallerDialogueMiseAJour(std::function<QWidget*()> owner);

// How "Voir la mise a jour" opens the maker's site: the desktop's default browser unless a test
// puts its own here. True when the address could be handed over.
std::function<bool(const QUrl&)>& OuvertureSiteEditeur();
