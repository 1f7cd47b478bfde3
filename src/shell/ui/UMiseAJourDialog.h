#pragma once
#include <QString>
#include <functional>

class QWidget;

// The update dialog: installed and new version, the release notes, "Voir la mise a jour" (opens
// the maker's site) and "Plus tard". True when the user chose to see the update.
bool AfficherMiseAJour(QWidget* AOwner, const QString& AVersionInstallee, const QString& ANouvelleVersion,
                       const QString& ANotes);

// Makes this dialog the one the update check shows, over the window `owner` gives at that time.
void InstallerDialogueMiseAJour(std::function<QWidget*()> owner);
