// The platform layer stands under every subsystem: it includes none of them.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

TEST(CouchePlateforme, IncludesNoSubsystem)
{
    // The pattern matches only quoted includes whose path starts with one of the five subsystem
    // folders, and group 1 captures that path. MultilineOption lets ^ anchor at each line.
    const QRegularExpression inclusion(QStringLiteral(R"re(^\s*#\s*include\s*"((store|bank|exports|access|shell)/[^"]*)")re"),
                                       QRegularExpression::MultilineOption);
    // The platform sources are walked recursively under the source folder that the build defines.
    QDirIterator it(QStringLiteral(CLARVEL_SOURCE_DIR "/src/platform"), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                    QDir::Files, QDirIterator::Subdirectories);
    int fichiers = 0;
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        ++fichiers;
        const QString texte = QString::fromUtf8(f.readAll());
        for (auto m = inclusion.globalMatch(texte); m.hasNext();)
            ADD_FAILURE() << f.fileName().toStdString() << " includes " << m.next().captured(1).toStdString();
    }
    // Finding more than ten files shows the folder was found, so a wrong path cannot pass with
    // nothing scanned.
    EXPECT_GT(fichiers, 10);
}
