// The journal viewer and its XLSX export, driven headless.
#include "DesktopUiSupport.h"

#include "shell/ui/ULogsModal.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;

class LogsModal : public DesktopUi {
protected:
    void ajouterLignes(int n)
    {
        SqlTransaction t(inst.db());
        SqlQuery q(inst.db(), QStringLiteral("INSERT INTO T_LOG_OPERATIONS (date_log, heure_log, user_login, "
                                             "user_niveau, operation, message, resultat, source) VALUES "
                                             "('2026-01-02', '03:04:05', 'ADMIN', 9, 'TEST', :m, 'OK', 'Test')"));
        for (int i = 0; i < n; ++i) {
            q.reset();
            q.bind("m", QStringLiteral("ligne %1").arg(i));
            q.exec();
        }
        t.commit();
    }
    TempInstallation inst;
};

TEST_F(LogsModal, OnlyLevelNineOpensTheViewer)
{
    for (int niveau : {6, 7, 8, 9}) {
        SCOPED_TRACE(niveau);
        inst.dm().user_courant_niveau = niveau;
        bool vu = false;
        if (niveau < 9) {
            expect(Kind::Information, QStringLiteral("La consultation des logs est reservee au niveau 9."));
        } else {
            quandModal(
                [](QWidget* w) {
                    EXPECT_EQ(w->windowTitle(), "Logs BridgeIO");
                    child<QPushButton>(w, "BtnFermer")->click();
                },
                &vu);
        }
        TFormLogsModal::Executer(nullptr, inst.dm());
        EXPECT_EQ(vu, niveau == 9);
    }
}

TEST_F(LogsModal, ShowsTheLatest5000RowsNewestFirstWithWholeMessages)
{
    ajouterLignes(5003);
    const QString longMessage = QString(QStringLiteral("mot ")).repeated(120);
    inst.dm().LogOperation(QStringLiteral("LONG"), longMessage, QStringLiteral("OK"), QStringLiteral("Test"));
    TFormLogsModal f(nullptr, inst.dm());
    f.Initialiser(inst.db());
    f.show();
    EXPECT_EQ(child<QLabel>(&f, "LabelTotal")->text(), "5000 log(s)");
    QTableView* grid = child<QTableView>(&f, "GridLogs");
    QAbstractItemModel* m = grid->model();
    const QStringList titres{"ID", "Date", "Heure", "Utilisateur", "Niveau", "Opération", "Message", "Résultat",
                             "Source"};
    ASSERT_EQ(m->columnCount(), titres.size());
    for (int c = 0; c < titres.size(); ++c) EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), titres[c]);
    EXPECT_EQ(m->index(0, 0).data().toString(), inst.scalar(QStringLiteral("SELECT MAX(log_id) FROM T_LOG_OPERATIONS")));
    EXPECT_EQ(m->index(0, 6).data().toString(), longMessage);
    EXPECT_GT(grid->rowHeight(0), grid->rowHeight(1)); // the long message's row grows
    EXPECT_EQ(grid->columnWidth(6), 430);
}

TEST_F(LogsModal, EmptyJournalHasNothingToExport)
{
    inst.db().exec(QStringLiteral("DELETE FROM T_LOG_OPERATIONS"));
    TFormLogsModal f(nullptr, inst.dm());
    f.Initialiser(inst.db());
    f.ChoisirFichier = [](QWidget*, const QString&, const QString&) -> QString {
        ADD_FAILURE() << "no save dialog expected";
        return {};
    };
    f.show();
    EXPECT_EQ(child<QLabel>(&f, "LabelTotal")->text(), "0 log(s)");
    expect(Kind::Information, QStringLiteral("Aucun log a exporter."));
    child<QPushButton>(&f, "BtnExporterXLSX")->click();
}

TEST_F(LogsModal, ExportWritesAWorkbookThatOpensEvenWithControlCharacters)
{
    inst.dm().LogOperation(QStringLiteral("TEST"),
                           QStringLiteral("Début\x01 fin\x0B\x1F | é & <b> ") + QChar(0xD800) + QStringLiteral(" \x7F\u0085"),
                           QStringLiteral("OK"), QStringLiteral("Test"));
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("logs.xlsx"));
    ScopedFixedClock horloge(QDateTime(QDate(2026, 7, 8), QTime(9, 10, 11)));
    TFormLogsModal f(nullptr, inst.dm());
    f.Initialiser(inst.db());
    f.ChoisirFichier = [&](QWidget*, const QString& titre, const QString& propose) {
        EXPECT_EQ(titre, "Exporter les logs BridgeIO");
        EXPECT_EQ(propose, "logs_bridgeio_20260708_091011.xlsx");
        return chemin;
    };
    f.show();
    capture(&f, QStringLiteral("journal"));
    const int avant = static_cast<int>(f.Lignes().size());
    expect(Kind::Information, QStringLiteral("Export XLSX termine :\n") + chemin);
    child<QPushButton>(&f, "BtnExporterXLSX")->click();

    // Reloaded: the export's own line comes first.
    ASSERT_EQ(static_cast<int>(f.Lignes().size()), avant + 1);
    EXPECT_EQ(f.Lignes().front().operation, "LOG");
    EXPECT_EQ(f.Lignes().front().message, QStringLiteral("Export XLSX des logs : ") + chemin);
    EXPECT_EQ(f.Lignes().front().source, "Logs");

    // A valid zip whose sheet and shared strings parse, holding the titles and the cleaned text.
    const char* script = R"(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
names = z.namelist()
texts = []
if 'xl/sharedStrings.xml' in names:
    root = ET.fromstring(z.read('xl/sharedStrings.xml'))
    texts = [''.join(t.itertext()) for t in root]
print('\n'.join(texts))
)";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), chemin});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString sortie = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(sortie.contains(QStringLiteral("Opération")));
    EXPECT_TRUE(sortie.contains(QStringLiteral("Début  fin   | é & <b>")));
}

TEST_F(LogsModal, AWorkbookThatCannotBeWrittenIsReportedAndNotJournaledAsDone)
{
    TFormLogsModal f(nullptr, inst.dm());
    f.Initialiser(inst.db());
    f.ChoisirFichier = [](QWidget*, const QString&, const QString&) {
        return QStringLiteral("/dossier-absent-clarvel/logs.xlsx");
    };
    f.show();
    expect(Kind::Error, QStringLiteral("/dossier-absent-clarvel/logs.xlsx"));
    child<QPushButton>(&f, "BtnExporterXLSX")->click();
    EXPECT_TRUE(inst.journal(QStringLiteral("LOG")).isEmpty());
    EXPECT_TRUE(f.isVisible());
}

} // namespace
