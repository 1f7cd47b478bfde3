/*
 * Checks the export helpers: escaping text for OFX and CSV fields, turning text into parts of file
 * names, choosing the company's export folder, saving files in Windows-1252, and marking lines as
 * exported. Files are saved without ever replacing an existing one; a numbered name is chosen
 * instead, and the file vanishes again if the callback recording it throws. The marking writes
 * stamps on each line and one row in T_EXPORTS within one transaction, so a failure leaves
 * neither.
 */
#include "ExportsTestSupport.h"
#include "exports/UExportUtils.h"

using namespace exports_test;

TEST(ExportUtils, EscapingAndFileNameParts)
{
    // OfxText escapes &, < and >.
    EXPECT_EQ(OfxText(QStringLiteral("A&B <C>")), QStringLiteral("A&amp;B &lt;C&gt;"));
    // Text that is already escaped is escaped again, with no detection.
    EXPECT_EQ(OfxText(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));
    // CR and LF each become a space, giving two spaces here; quotes and accents stay.
    EXPECT_EQ(OfxText(QStringLiteral("a\r\nb\"é")), QStringLiteral("a  b\"é"));
    // A CSV cell is always quoted, with each inner quote doubled.
    EXPECT_EQ(CsvCell(QStringLiteral("dit \"oui\" \"non\"")), QStringLiteral("\"dit \"\"oui\"\" \"\"non\"\"\""));
    EXPECT_EQ(CsvCell(QString()), QStringLiteral("\"\""));
    // A line break inside a cell becomes a space.
    EXPECT_EQ(CsvCell(QStringLiteral("a\nb")), QStringLiteral("\"a b\""));
    // Leading spaces are dropped; inner spaces and slashes become underscores.
    EXPECT_EQ(SafeFilePart(QStringLiteral("  FR76 12/34")), QStringLiteral("FR76_12_34"));
    EXPECT_EQ(SafeFilePart(QStringLiteral("a\"*:<>?\\|b")), QStringLiteral("a________b"));
    // A name left empty after trimming falls back to "compte".
    EXPECT_EQ(SafeFilePart(QStringLiteral("   ")), QStringLiteral("compte"));
    // Dots are kept; only the slash is replaced, so no folder separator survives.
    EXPECT_EQ(SafeFilePart(QStringLiteral("../x")), QStringLiteral(".._x"));
    EXPECT_EQ(SafeFilePart(QString::fromUtf8("Ω")), QString::fromUtf8("Ω"));
}

TEST(ExportUtils, ControlCharactersAndQuotesInFileFields)
{
    // C0, DEL and the C1 range (U+0080 to U+009F, no Windows-1252 form) become blanks in every format;
    // U+00A0 and the euro sign are characters of the code page. Only the statement CSV, which quotes
    // nothing, turns the double quote into an apostrophe.
    const QString texte = QString::fromUtf8("a\tb\u007Fc\u0080d\u0085e\u009Ff\u00A0g€\"h\"");
    EXPECT_EQ(OfxText(texte), QString::fromUtf8("a b c d e f\u00A0g€\"h\""));
    EXPECT_EQ(CsvCell(texte), QString::fromUtf8("\"a b c d e f\u00A0g€\"\"h\"\"\""));
    EXPECT_EQ(ChampCsvReleve(texte), QString::fromUtf8("a b c d e f\u00A0g€'h'"));
    // The two literals are split so that \xA0 does not absorb the g; U+00A0 encodes as 0xA0 and
    // the euro sign as 0x80 in Windows-1252.
    EXPECT_EQ(Ansi1252::Encode(ChampCsvReleve(texte)), QByteArray("a b c d e f\xA0" "g\x80'h'"));
}

TEST(ExportUtils, CompanyFolderOrDefault)
{
    ExportInstallation t;
    // The default is datas/releves/ under the installation folder.
    const QString defaut = t.inst.folder() + QStringLiteral("datas/releves/");
    EXPECT_EQ(RepertoireExportSociete(&t.db(), t.inst.folder()), defaut);
    // With no database connection the default is used as well.
    EXPECT_EQ(RepertoireExportSociete(nullptr, t.inst.folder()), defaut);
    const QString propre = t.inst.folder() + QStringLiteral("compta/exports");
    // The stored folder has spaces around it; they are trimmed, a slash is added, and the folder
    // is created.
    t.db().exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET repertoire_export = '  %1 '").arg(propre));
    EXPECT_EQ(RepertoireExportSociete(&t.db(), t.inst.folder()), propre + u'/');
    EXPECT_TRUE(QDir(propre).exists());
    // A folder that cannot be made (a file stands in the way): the default.
    QFile bloc(t.inst.folder() + QStringLiteral("bloc"));
    ASSERT_TRUE(bloc.open(QIODevice::WriteOnly));
    bloc.close();
    // A file named bloc stands where a folder is needed, so the sub-folder cannot be made.
    t.db().exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET repertoire_export = '%1bloc/sous'").arg(t.inst.folder()));
    EXPECT_EQ(RepertoireExportSociete(&t.db(), t.inst.folder()), defaut);
}

TEST(ExportUtils, SavedFilesNeverReplaceAndVanishWhenTheRecordFails)
{
    ExportInstallation t;
    const QString chemin = t.out + QStringLiteral("sous/releve.ofx");
    EXPECT_EQ(SauverAnsi({QStringLiteral("un"), QString::fromUtf8("é")}, chemin), chemin);
    // Each line ends with CRLF, the last one included, and é is written as the single byte 0xE9.
    EXPECT_EQ(ExportInstallation::lire(chemin), QByteArray("un\r\n\xE9\r\n"));
    // An existing name is never replaced: _2, then _3, is added before the extension.
    EXPECT_EQ(SauverAnsi({QStringLiteral("deux")}, chemin), t.out + QStringLiteral("sous/releve_2.ofx"));
    EXPECT_EQ(SauverAnsi({QStringLiteral("trois")}, chemin), t.out + QStringLiteral("sous/releve_3.ofx"));
    EXPECT_EQ(ExportInstallation::lire(chemin), QByteArray("un\r\n\xE9\r\n"));

    QString vu;
    // The callback receives the final path while the file exists; its exception removes the file
    // and is passed on.
    EXPECT_THROW(SauverAnsi({QStringLiteral("quatre")}, chemin,
                            [&](const QString& final) {
                                vu = final;
                                EXPECT_TRUE(QFile::exists(final));
                                throw std::runtime_error("marquage");
                            }),
                 std::runtime_error);
    EXPECT_EQ(vu, t.out + QStringLiteral("sous/releve_4.ofx"));
    EXPECT_FALSE(QFile::exists(vu));
    // Nothing temporary is left behind.
    EXPECT_EQ(QDir(t.out + QStringLiteral("sous")).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(ExportUtils, MarksKeepTheFirstStampAndRowsCountTheUpdates)
{
    ExportInstallation t;
    const qint64 a = t.ecriture({.iban = QStringLiteral("FR01"), .idBridge = QStringLiteral("1"), .montant = -1});
    const qint64 b = t.ecriture({.iban = QStringLiteral("FR01"), .idBridge = QStringLiteral("2"), .montant = 2});
    // "x" and "0" are not valid ids and are skipped, so only the two real lines are counted.
    const QStringList ids = {QString::number(a), QStringLiteral("x"), QStringLiteral("0"), QString::number(b)};

    // With no ids, nothing is written, not even a T_EXPORTS row.
    MarquerEcrituresExportees(&t.db(), {}, 1, QStringLiteral("FR01"), QStringLiteral("ofx"), QStringLiteral("EXPORT"),
                              QStringLiteral("f0"), {}, {}, QStringLiteral("MARIE"), 0, 0);
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_EXPORTS")), QStringLiteral("0"));

    // The format is stored in upper case, ofx giving OFX.
    MarquerEcrituresExportees(&t.db(), ids, 1, QStringLiteral("FR01"), QStringLiteral("ofx"), QStringLiteral("EXPORT"),
                              QStringLiteral("f1"), QStringLiteral("2026-01-01"), QStringLiteral("2026-01-02"),
                              QStringLiteral("MARIE"), 1, 2);
    t.clock->set(QDateTime(QDate(2026, 3, 16), QTime(8, 0, 0)));
    // A day later, line a is exported again by another user, with a type longer than the column
    // keeps.
    MarquerEcrituresExportees(&t.db(), {QString::number(a)}, 1, QStringLiteral("FR01"), QStringLiteral("csv"),
                              QStringLiteral("REEXPORT-TRES-LONG-TYPE-ICI"), QStringLiteral("f2"), {}, {},
                              QStringLiteral("PAUL"), 1, 0);
    // The first date, time and user are kept; only the last format and the count change.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT date_export||' '||heure_export||' '||user_export||' '||"
                                      "format_dernier_export||' '||nb_exports FROM T_ECRITURES WHERE ecriture_id=%1")
                           .arg(a)),
              QStringLiteral("2026-03-15 10:20:30 MARIE CSV 2"));
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT format_dernier_export||nb_exports FROM T_ECRITURES WHERE ecriture_id=%1").arg(b)),
              QStringLiteral("OFX1"));
    // The second row's type is cut to 20 characters, REEXPORT-TRES-LONG-T.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT group_concat(format_export||'/'||nb_ecritures_exportees||'/'||type_export||'/'||"
                                      "date_export, ' ; ') FROM (SELECT * FROM T_EXPORTS ORDER BY export_id)")),
              QStringLiteral("OFX/2/EXPORT/2026-03-15 ; CSV/1/REEXPORT-TRES-LONG-T/2026-03-16"));

    // A failing statement leaves neither marks nor row.
    t.db().exec(QStringLiteral("CREATE TRIGGER t_echec BEFORE INSERT ON T_EXPORTS BEGIN SELECT RAISE(ABORT, 'disque plein'); END"));
    EXPECT_THROW(MarquerEcrituresExportees(&t.db(), {QString::number(b)}, 1, QStringLiteral("FR01"), QStringLiteral("OFX"),
                                           QStringLiteral("EXPORT"), QStringLiteral("f3"), {}, {}, QStringLiteral("MARIE"),
                                           0, 2),
                 SqlError);
    // The line's count stays at 1, and no transaction is left open.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT nb_exports FROM T_ECRITURES WHERE ecriture_id=%1").arg(b)), QStringLiteral("1"));
    EXPECT_FALSE(t.db().inTransaction());
    // A connection that was never opened is refused before any work, with a runtime_error.
    SqlConnection ferme;
    try {
        MarquerEcrituresExportees(&ferme, ids, 1, {}, {}, {}, {}, {}, {}, {}, 0, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Base SQLite non connectee");
    }
}
