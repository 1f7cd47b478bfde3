#include "shell/ui/UMiseAJourDialog.h"

#include "shell/UClarvelVersion.h"

bool AfficherMiseAJour(QWidget*, const QString&, const QString&, const QString&) { return false; }

void InstallerDialogueMiseAJour(std::function<QWidget*()>) {}
