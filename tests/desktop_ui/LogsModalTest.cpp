// The journal viewer and its XLSX export, driven headless.
#include "DesktopUiSupport.h"

#include "shell/ui/ULogsModal.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;

class LogsModal : public DesktopUi {
protected:
    // ajouterLignes inserts n rows that differ only by the message "ligne i". It reuses one
    // prepared query, resetting it before each new binding, and commits once at the end of a
    // single transaction.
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
    // Levels 6 to 8 expect only the information box and register no modal callback, so vu stays
    // false. Only level 9 sees the window. The final check covers both outcomes.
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
    // The 5003 rows and the LONG row make at least 5004 entries, yet the label shows 5000. The
    // viewer caps its load at 5000 rows, and newest first puts the LONG row at row 0.
    ajouterLignes(5003);
    // Repeating "mot " 120 times gives a 480-character message. That is long enough to wrap in the
    // 430-pixel message column and make its row taller.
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
    // Row 0 holds the largest log_id, which is how newest-first order is checked.
    EXPECT_EQ(m->index(0, 0).data().toString(), inst.scalar(QStringLiteral("SELECT MAX(log_id) FROM T_LOG_OPERATIONS")));
    EXPECT_EQ(m->index(0, 6).data().toString(), longMessage);
    EXPECT_GT(grid->rowHeight(0), grid->rowHeight(1)); // the long message's row grows
    EXPECT_EQ(grid->columnWidth(6), 430);
}

TEST_F(LogsModal, EmptyJournalHasNothingToExport)
{
    // With the journal emptied, the label reads 0. The export button must stop at the information
    // box before asking for a file, which the failing ChoisirFichier hook enforces.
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
    // The message mixes C0 control characters, a lone surrogate (0xD800), DEL and U+0085 with the
    // XML-special characters & and <. The workbook must still parse, with the special characters
    // kept as text.
    inst.dm().LogOperation(QStringLiteral("TEST"),
                           QStringLiteral("Début\x01 fin\x0B\x1F | é & <b> ") + QChar(0xD800) + QStringLiteral(" \x7F\u0085"),
                           QStringLiteral("OK"), QStringLiteral("Test"));
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("logs.xlsx"));
    // The fixed clock decides the proposed file name: 2026-07-08 09:10:11 becomes
    // logs_bridgeio_20260708_091011.xlsx.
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
    // avant is the row count before export. The export journals its own LOG line and reloads the
    // form, so the list grows by exactly one and that line comes first.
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
    // The script runs with python3. The file path becomes sys.argv[1]. testzip() returns None only
    // when every member's CRC checks out, and the sheet XML must parse before the shared strings
    // are printed one per line.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), chemin});
    // A 30-second limit keeps a stuck interpreter from hanging the test. A non-zero exit prints
    // the script's stderr beside the failure.
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString sortie = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(sortie.contains(QStringLiteral("Opération")));
    // The expected text shows each control character replaced by one space. "Début\x01 fin"
    // becomes "Début  fin", and "\x0B\x1F" before " |" becomes two more spaces. The é, & and <b>
    // are kept as written.
    EXPECT_TRUE(sortie.contains(QStringLiteral("Début  fin   | é & <b>")));
}

// Each cell of the workbook as "reference|type|value|number format", the type "n" for a number
// (dates included) and "s" for a text, with the text itself as value.
QStringList cellulesClasseur(const QString& chemin)
{
    // The script maps each cell's style index s through cellXfs to a numFmtId, then to a custom
    // formatCode. Built-in formats print an empty format field. A shared string is resolved by
    // index, and the str and inlineStr types are folded into s.
    const char* script = R"(
import sys, zipfile, xml.etree.ElementTree as ET
m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
z = zipfile.ZipFile(sys.argv[1])
styles = ET.fromstring(z.read('xl/styles.xml'))
codes = {int(f.get('numFmtId')): f.get('formatCode') for f in styles.iter(m + 'numFmt')}
xfs = [int(x.get('numFmtId', 0)) for x in styles.find(m + 'cellXfs')]
partages = []
if 'xl/sharedStrings.xml' in z.namelist():
    partages = [''.join(si.itertext()) for si in ET.fromstring(z.read('xl/sharedStrings.xml'))]
for c in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter(m + 'c'):
    t = c.get('t', 'n')
    v = c.find(m + 'v')
    v = '' if v is None else v.text
    if t == 's':
        v = partages[int(v)]
    elif t in ('str', 'inlineStr'):
        t, v = 's', ''.join(c.itertext())
    print('%s|%s|%s|%s' % (c.get('r'), t, v, codes.get(xfs[int(c.get('s', 0))], '')))
)";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), chemin});
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only return from void
    // functions, and this one returns the cell list.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Empty parts are dropped, so the script's trailing newline adds no blank cell.
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// This test has no fixture. EcrireLogsXlsx is called directly on hand-built rows, so no form or
// database is involved.
TEST(LogsWorkbook, CellsKeepTheirNativeTypesAndUnreadableValuesStayWholeAsText)
{
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("logs.xlsx"));
    std::vector<TLigneLog> lignes(2);
    // The fields follow the columns A to I: id, date, time, user, level, operation, message,
    // result, source. Row 1 of the sheet holds the titles, so these rows land on sheet rows 2 and
    // 3.
    lignes[0] = {42, "2026-01-02", "03:04:05", "ADMIN", "9", "LOG", "Export", "OK", "Logs"};
    // What another writer might have left: the values stay as they are, nothing is made up.
    lignes[1] = {41, "02/01/2026", "25:00:00", "", "", "", "", "", ""};
    EcrireLogsXlsx(chemin, lignes);
    const QStringList cellules = cellulesClasseur(chemin);
    auto cellule = [&](const QString& ref) {
        // The anchored pattern needs "|" right after the reference, so "A1" cannot match "A10".
        // Zero or several matches both give "absente".
        const QStringList c = cellules.filter(QRegularExpression(QStringLiteral("^") + ref + QStringLiteral("\\|")));
        return c.size() == 1 ? c.front() : QStringLiteral("absente");
    };

    EXPECT_EQ(cellule(QStringLiteral("A1")), "A1|s|ID|");
    EXPECT_EQ(cellule(QStringLiteral("E1")), "E1|s|Niveau|");
    EXPECT_EQ(cellule(QStringLiteral("A2")), "A2|n|42|");
    // A date is stored as a day count from 1899-12-30, the spreadsheet epoch. This counts the days
    // from that epoch to 2026-01-02.
    const int jours = static_cast<int>(QDate(1899, 12, 30).daysTo(QDate(2026, 1, 2)));
    EXPECT_EQ(cellule(QStringLiteral("B2")), QStringLiteral("B2|n|%1|dd/mm/yyyy").arg(jours));
    const QStringList heure = cellule(QStringLiteral("C2")).split(u'|');
    ASSERT_EQ(heure.size(), 4);
    EXPECT_EQ(heure[1], "n");
    // 03:04:05 is 11045 seconds, stored as the fraction of a day 11045/86400 ≈ 0.127835, with the
    // hh:mm:ss format.
    EXPECT_NEAR(heure[2].toDouble(), (3 * 3600 + 4 * 60 + 5) / 86400.0, 1e-9);
    EXPECT_EQ(heure[3], "hh:mm:ss");
    EXPECT_EQ(cellule(QStringLiteral("D2")), "D2|s|ADMIN|");
    EXPECT_EQ(cellule(QStringLiteral("E2")), "E2|n|9|");
    EXPECT_EQ(cellule(QStringLiteral("F2")), "F2|s|LOG|");

    EXPECT_EQ(cellule(QStringLiteral("A3")), "A3|n|41|");
    // A date not in ISO form and an hour of 25 do not convert, so they are written unchanged as
    // text cells with no number format.
    EXPECT_EQ(cellule(QStringLiteral("B3")), "B3|s|02/01/2026|");
    EXPECT_EQ(cellule(QStringLiteral("C3")), "C3|s|25:00:00|");
    // An empty level writes no cell at all, so E3 is missing from the sheet.
    EXPECT_EQ(cellule(QStringLiteral("E3")), "absente");
}

TEST_F(LogsModal, AWorkbookThatCannotBeWrittenIsReportedAndNotJournaledAsDone)
{
    TFormLogsModal f(nullptr, inst.dm());
    f.Initialiser(inst.db());
    // The file is chosen under a folder that does not exist, so writing must fail.
    f.ChoisirFichier = [](QWidget*, const QString&, const QString&) {
        return QStringLiteral("/dossier-absent-clarvel/logs.xlsx");
    };
    f.show();
    expect(Kind::Error, QStringLiteral("/dossier-absent-clarvel/logs.xlsx"));
    child<QPushButton>(&f, "BtnExporterXLSX")->click();
    // The failure shows an error box naming the path, adds no LOG journal line and leaves the
    // viewer open.
    EXPECT_TRUE(inst.journal(QStringLiteral("LOG")).isEmpty());
    EXPECT_TRUE(f.isVisible());
}

} // namespace
