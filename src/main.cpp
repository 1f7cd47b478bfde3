#include "access/UConnexionClarvel.h"
#include "access/ui/UConnexionDialogues.h"
#include "platform/Prompts.h"
#include "platform/ui/QtPrompts.h"
#include "platform/ui/TraductionsQt.h"
#include "shell/Demarrage.h"
#include "shell/UCommandes.h"
#include "shell/ui/UForm2.h"
#include "shell/ui/UFormCGV.h"
#include "shell/ui/UMiseAJourDialog.h"
#include "store/ui/UIdentificationSocieteForm.h"

#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    DefinirLigneCommande(arguments);

    // A command keyword means a run without any display: no widget may be built on that path.
    if (ModeCommandeSilencieuseDemandee(arguments)) {
        // A scheduler may close our standard output (a pipe whose reader is gone): the number
        // printed is then lost, but the run must still finish its journal and keep its exit code.
        std::signal(SIGPIPE, SIG_IGN);
        QCoreApplication app(argc, argv);
        return ExecuterCommandeSilencieuse(QCoreApplication::applicationDirPath(), arguments);
    }

    // Without any display Qt would abort with an English message: say it plainly instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("Clarvel : aucun affichage graphique disponible. Lancez Clarvel depuis une session graphique, "
                   "ou utilisez les commandes synchro et export.\n",
                   stderr);
        return 1;
    }

    QApplication app(argc, argv);
    InstallerTraductionsQt();
    setPrompts(std::make_shared<QtPrompts>());
    InstallerFormulaireSociete();
    TFormCGVClarvel::Installer();
    TConnexionClarvel::DefinirDialogues(std::make_shared<TDialoguesConnexionQt>());
    InstallerDialogueMiseAJour([]() -> QWidget* { return Form2; });
    const int code = ExecuterDemarrageInteractif(QCoreApplication::applicationDirPath(), TForm2::Demarrage());
    TConnexionClarvel::DefinirDialogues(nullptr);
    setPrompts(nullptr);
    return code;
}
