/*
 * Shared helpers for exports: cleaning text for CSV and OFX cells and file names, choosing the
 * company's export folder, saving files in Windows-1252, and recording exports in the database.
 * SauverAnsi writes a temporary file in the target folder, publier gives it a free final name, and
 * the caller's callback then records it; if that callback throws, the file is removed.
 * MarquerEcrituresExportees stamps each line and adds one T_EXPORTS row in a single transaction,
 * so a file and its recording stand or fall together. SommeEcrite sums amounts as they are
 * written, in whole cents.
 */
#include "exports/UExportUtils.h"

#include "platform/Ansi1252.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/UIdentificationSociete.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

using Regional::Trim;

namespace {

// The message reaches std::runtime_error as UTF-8 through toStdString.
[[noreturn]] void echec(const QString& texte) { throw std::runtime_error(texte.toStdString()); }

QString avecSlash(const QString& dossier)
{
    return dossier.endsWith(u'/') ? dossier : dossier + u'/';
}

// "<dossier>/<nom>_<n>.<ext>" for the n-th candidate (n > 1).
QString candidat(const QString& chemin, int n)
{
    // "/x/releve.ofx" with n 3 gives "/x/releve_3.ofx"; a name whose only dot is its first
    // character is treated as having no extension.
    if (n <= 1) return chemin;
    const QFileInfo fi(chemin);
    const QString nom = fi.fileName();
    const qsizetype point = nom.lastIndexOf(u'.');
    const QString base = point > 0 ? nom.left(point) : nom;
    const QString ext = point > 0 ? nom.mid(point) : QString();
    return avecSlash(fi.path()) + base + u'_' + QString::number(n) + ext;
}

// Gives the complete temporary file its final name, never over an existing file.
QString publier(const QString& temporaire, const QString& chemin)
{
    const QByteArray src = QFile::encodeName(temporaire);
    // Tries up to 9999 names; link fails on an existing target, so no file is ever overwritten,
    // and the temporary name is then dropped.
    for (int n = 1; n < 10000; ++n) {
        const QString cible = candidat(chemin, n);
        const QByteArray dst = QFile::encodeName(cible);
        if (::link(src.constData(), dst.constData()) == 0) {
            ::unlink(src.constData());
            return cible;
        }
        if (errno == EEXIST) continue;
        // File systems without hard links: a plain rename once the name is seen free.
        if (QFileInfo::exists(cible)) continue;
        // Any other rename failure stops at once with the system error text.
        if (std::rename(src.constData(), dst.constData()) == 0) return cible;
        echec(QStringLiteral("Impossible d'enregistrer le fichier %1 : %2")
                  .arg(cible, QString::fromLocal8Bit(std::strerror(errno))));
    }
    echec(QStringLiteral("Impossible d'enregistrer le fichier %1 : trop de fichiers du même nom").arg(chemin));
}

// Blank or missing stamp text, in SQL (the same blanks as the program's Trim).
#define CLARVEL_VIDE(col) "TRIM(COALESCE(" col ", ''), char(32, 9, 10, 13)) = ''"

} // namespace

// The first export's date, time and user stay once set; the format and the export count change at
// every export.
const char* const kSqlMarquerEcriture =
    "UPDATE T_ECRITURES SET "
    "date_export = CASE WHEN " CLARVEL_VIDE("date_export") " THEN :d ELSE date_export END, "
    "heure_export = CASE WHEN " CLARVEL_VIDE("heure_export") " THEN :h ELSE heure_export END, "
    "user_export = CASE WHEN " CLARVEL_VIDE("user_export") " THEN :u ELSE user_export END, "
    "format_dernier_export = :f, nb_exports = COALESCE(nb_exports, 0) + 1 "
    "WHERE ecriture_id = :id";

// SQL form of IbanNormalise, for comparing stored IBANs with normalised ones.
const char* const kSqlIbanNormalise = "UPPER(REPLACE(REPLACE(TRIM(iban), ' ', ''), '-', ''))";

// "fr76 3000-1" gives "FR7630001".
QString IbanNormalise(const QString& iban)
{
    QString r = Regional::UpperCase(iban);
    r.remove(u' ');
    r.remove(u'-');
    return r;
}

QString SansControles(const QString& s)
{
    QString r = s;
    for (QChar& c : r) {
        const char16_t u = c.unicode();
        // C0 controls, DEL and C1 controls become spaces, keeping the length, so a line break
        // inside a label cannot split a record.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) c = u' ';
    }
    return r;
}

QString ChampCsvReleve(const QString& s)
{
    QString r = SansControles(s);
    // Double quotes become single quotes and the field gets no surrounding quotes.
    r.replace(u'"', u'\'');
    return r;
}

QString CsvCell(const QString& s)
{
    QString r = SansControles(s);
    // a"b becomes "a""b"; every cell is quoted, even an empty one.
    r.replace(u'"', QStringLiteral("\"\""));
    return u'"' + r + u'"';
}

QString OfxText(const QString& s)
{
    QString r = SansControles(s);
    // "&" is replaced first so the entities added after are not escaped again.
    r.replace(u'&', QStringLiteral("&amp;"));
    r.replace(u'<', QStringLiteral("&lt;"));
    r.replace(u'>', QStringLiteral("&gt;"));
    return r;
}

QString SafeFilePart(const QString& s)
{
    // "FR76 3000/1" gives "FR76_3000_1"; a blank input gives "compte".
    static const QString interdits = QStringLiteral(" \"*/:<>?\\|");
    QString r = Trim(s);
    for (QChar& c : r)
        if (interdits.contains(c)) c = u'_';
    return r.isEmpty() ? QStringLiteral("compte") : r;
}

// Reads the first company row's folder; an error, a blank value or a folder that cannot be created
// gives programFolder + "datas/releves/", whose creation is not checked.
QString RepertoireExportSociete(SqlConnection* connection, const QString& programFolder)
{
    QString dossier;
    if (connection && connection->isOpen()) {
        try {
            TIdentificationSociete::EnsureTable(*connection);
            SqlQuery q(*connection, QStringLiteral("SELECT repertoire_export FROM T_IDENTIFICATION_SOCIETE "
                                                   "ORDER BY societe_id LIMIT 1"));
            if (q.next()) dossier = Trim(q.text(0));
        } catch (...) {
            dossier.clear(); // the default folder below
        }
    }
    if (!dossier.isEmpty()) {
        dossier = avecSlash(dossier);
        if (QDir().mkpath(dossier) && QFileInfo(dossier).isDir()) return dossier;
    }
    const QString defaut = avecSlash(programFolder) + QStringLiteral("datas/releves/");
    QDir().mkpath(defaut);
    return defaut;
}

QString SauverAnsi(const QStringList& lignes, const QString& chemin,
                   const std::function<void(const QString&)>& enregistrer)
{
    const QString dossier = QFileInfo(chemin).absolutePath();
    if (!QDir().mkpath(dossier) || !QFileInfo(dossier).isDir())
        echec(QStringLiteral("Impossible de créer le dossier %1").arg(dossier));

    QString texte;
    qsizetype taille = 0;
    // Each line is followed by CR LF, the last one included, hence the 2 per line.
    for (const QString& l : lignes) taille += l.size() + 2;
    texte.reserve(taille);
    for (const QString& l : lignes) {
        texte += l;
        texte += QLatin1String("\r\n");
    }
    const QByteArray octets = Ansi1252::Encode(texte);

    // In the target folder, so the final link or rename stays on one file system; the leading dot
    // keeps it hidden.
    QTemporaryFile tmp(avecSlash(dossier) + QStringLiteral(".clarvel_XXXXXX.tmp"));
    if (!tmp.open()) echec(QStringLiteral("Impossible d'écrire le fichier %1 : %2").arg(chemin, tmp.errorString()));
    if (tmp.write(octets) != octets.size() || !tmp.flush())
        echec(QStringLiteral("Impossible d'écrire le fichier %1 : %2").arg(chemin, tmp.errorString()));
    // QTemporaryFile creates the file for its owner only; this makes the export readable by
    // others.
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
    tmp.close();
    // Linked under its final name, the temporary name goes; the object then finds nothing to remove.
    const QString final = publier(tmp.fileName(), chemin);
    // On a throwing callback the published file is removed, so no file stays unrecorded.
    if (enregistrer) {
        try {
            enregistrer(final);
        } catch (...) {
            QFile::remove(final);
            throw;
        }
    }
    return final;
}

void SommeEcrite::ajouter(double montant)
{
    // Rounded exactly as written: "12.50" becomes 1250 cents once the dot is removed.
    const QString ecrit = Regional::Amount2(montant);
    bool ok = false;
    const qint64 c = QString(ecrit).remove(u'.').toLongLong(&ok);
    qint64 somme = 0;
    // A text that is not an integer, or a sum that would overflow, goes to the floating remainder
    // instead.
    if (ok && !__builtin_add_overflow(centimes_, c, &somme)) centimes_ = somme;
    else horsCentimes_ += Regional::ParseDecimal(ecrit).value_or(0);
}

double SommeEcrite::valeur() const { return static_cast<double>(centimes_) / 100.0 + horsCentimes_; }

bool EstDejaExportee(const QString& dateExport, const QString& heureExport, const QString& userExport)
{
    // Any one of the three stamps, non-blank after trimming, counts as exported.
    return !Trim(dateExport).isEmpty() || !Trim(heureExport).isEmpty() || !Trim(userExport).isEmpty();
}

void MarquerEcrituresExportees(SqlConnection* connection, const QStringList& ids, qint64 compteId,
                               const QString& iban, const QString& format, const QString& typeExport,
                               const QString& fichier, const QString& dateDebut, const QString& dateFin,
                               const QString& login, double totalDebit, double totalCredit,
                               const std::function<void()>& avantValidation)
{
    // No ids: no stamp, no T_EXPORTS row, and no transaction.
    if (ids.isEmpty()) return;
    if (!connection || !connection->isOpen()) echec(QStringLiteral("Base SQLite non connectee"));
    const QDateTime now = appClock().now();
    const QString jour = Regional::DateIso(now.date());
    const QString heure = Regional::TimeText(now.time());
    const QString fmt = Regional::UpperCase(format);

    SqlTransaction tx(*connection);
    SqlQuery maj(*connection, QString::fromLatin1(kSqlMarquerEcriture));
    int nb = 0;
    for (const QString& ligne : ids) {
        bool ok = false;
        const qint64 id = Trim(ligne).toLongLong(&ok);
        // Non-numeric or non-positive ids are skipped and not counted.
        if (!ok || id <= 0) continue;
        maj.reset();
        maj.bind("d", jour).bind("h", heure).bind("u", login).bind("f", fmt).bind("id", id);
        maj.exec();
        // Counts executed updates, whether or not a row matched the id.
        ++nb;
    }
    SqlQuery ins(*connection,
                 QStringLiteral("INSERT INTO T_EXPORTS (compte_id, date_export, heure_export, user_export, "
                                "format_export, iban, date_debut_export, date_fin_export, nb_ecritures_exportees, "
                                "total_debit_exporte, total_credit_exporte, fichier_genere, type_export) VALUES "
                                "(:c, :d, :h, :u, :f, :i, :dd, :df, :n, :td, :tc, :fi, :t)"));
    ins.bind("c", compteId)
        .bind("d", jour)
        .bind("h", heure)
        .bind("u", login)
        .bind("f", fmt)
        .bind("i", iban)
        .bind("dd", dateDebut)
        .bind("df", dateFin)
        .bind("n", nb)
        .bind("td", totalDebit)
        .bind("tc", totalCredit)
        .bind("fi", fichier)
        .bind("t", Regional::CutUtf16(typeExport, 20));
    ins.exec();
    // Runs after both writes but before the commit, so a throw there leaves the transaction
    // uncommitted.
    if (avantValidation) avantValidation();
    tx.commit();
}
