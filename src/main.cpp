#include "platform/Prompts.h"
#include "platform/ui/QtPrompts.h"
#include "shell/Demarrage.h"
#include "shell/UCommandes.h"

#include <QApplication>
#include <QCoreApplication>
#include <memory>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    DefinirLigneCommande(arguments);

    // A command keyword means a run without any display: no widget may be built on that path.
    if (ModeCommandeSilencieuseDemandee(arguments)) {
        QCoreApplication app(argc, argv);
        return ExecuterCommandeSilencieuse(QCoreApplication::applicationDirPath(), arguments);
    }

    QApplication app(argc, argv);
    setPrompts(std::make_shared<QtPrompts>());
    const int code = ExecuterDemarrageInteractif(QCoreApplication::applicationDirPath());
    setPrompts(nullptr);
    return code;
}
