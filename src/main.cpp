#include "platform/Prompts.h"
#include "shell/Demarrage.h"
#include "shell/UCommandes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <memory>

namespace {

// Message boxes of the desktop program.
class BoitesDeMessage final : public Prompts {
public:
    void information(const QString& title, const QString& text) override
    {
        QMessageBox::information(nullptr, title, text);
    }
    void warning(const QString& title, const QString& text) override { QMessageBox::warning(nullptr, title, text); }
    void error(const QString& title, const QString& text) override { QMessageBox::critical(nullptr, title, text); }
    bool question(const QString& title, const QString& text, bool defaultYes) override
    {
        return QMessageBox::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No,
                                     defaultYes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
    }
};

} // namespace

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
    setPrompts(std::make_shared<BoitesDeMessage>());
    const int code = ExecuterDemarrageInteractif(QCoreApplication::applicationDirPath());
    setPrompts(nullptr);
    return code;
}
