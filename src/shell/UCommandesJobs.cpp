// The jobs of the silent commands: one synchronisation, or one statement export of the accounts
// that are not cards, each ending with an exit code.
#include "exports/UExportUtils.h"
#include "platform/NamedLock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "shell/UCommandes.h"
#include "shell/UForm2Core.h"
#include "store/Udatamodule1.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <exception>

namespace {

// Source name given to every journal entry of these jobs.
const QString kForm2 = QStringLiteral("Form2");
const QString kExportCommande = QStringLiteral("EXPORT_COMMANDE");

QString texteErreur(const std::exception& e)
{
    // Shared by the catch blocks of both jobs so that SQL errors are journaled with their own
    // message rather than what().
    if (const auto* sql = dynamic_cast<const SqlError*>(&e)) return sql->message();
    return QString::fromUtf8(e.what());
}

void ecrireLigne(FILE* flux, const QString& texte)
{
    const QByteArray octets = (texte + u'\n').toUtf8();
    std::fwrite(octets.constData(), 1, static_cast<size_t>(octets.size()), flux);
    // Flushed at once so a calling script sees the line even if the process ends right after.
    std::fflush(flux);
}

// Resolves the IBAN or account number given to the export into the IBAN every account of it is
// loaded with (compared in the same form, so accounts whose IBANs differ only by case or blanks all
// go). False with the journal text.
bool resoudreIban(SqlConnection& c, QString& iban, QString& info, QString& erreur)
{
    {
        // The exact match on the same normalised expression comes first; on success `info` stays
        // empty and the IBAN is kept as given.
        SqlQuery q(c, QStringLiteral("SELECT 1 FROM T_COMPTES WHERE %1 = :t LIMIT 1").arg(QLatin1String(kSqlIbanNormalise)));
        q.bind("t", iban);
        if (q.next()) return true;
    }
    // Part of an account number: only accounts that are not cards, and only one IBAN may match.
    SqlQuery q(c, QStringLiteral("SELECT DISTINCT %1 FROM T_COMPTES WHERE instr(%1, :t) > 0 AND "
                                 "LOWER(COALESCE(type_compte, '')) <> 'card' AND "
                                 "instr(UPPER(COALESCE(nom_banque, '')), '/ CARTE') = 0 ORDER BY 1")
                      .arg(QLatin1String(kSqlIbanNormalise)));
    // The given text is searched anywhere inside the normalised IBANs, so part of an account
    // number can match.
    q.bind("t", iban);
    QStringList trouves;
    while (q.next()) trouves << q.text(0);
    if (trouves.isEmpty()) {
        erreur = QStringLiteral("IBAN ou numero de compte inconnu : ") + iban;
        return false;
    }
    // DISTINCT counts IBANs, not accounts: several accounts sharing one IBAN still resolve, but
    // two different IBANs are refused.
    if (trouves.size() > 1) {
        erreur = QStringLiteral("Numero de compte ambigu : ") + iban + QStringLiteral(" correspond a ") +
                 QString::number(trouves.size()) + QStringLiteral(" IBAN");
        return false;
    }
    info = QStringLiteral("Numero de compte ") + iban + QStringLiteral(" resolu en IBAN ") + trouves.first();
    // The caller's IBAN is replaced in place, so the export and its journal entries use the full
    // IBAN.
    iban = trouves.first();
    return true;
}

} // namespace

void TForm2Core::WMSynchroCommande()
{
    dm.LogOperation(QStringLiteral("PROGRAMME"), QStringLiteral("Demarrage avec le parametre synchro"),
                    QStringLiteral("DEBUT"), kForm2);
    const QString utilisateur = Regional::Trim(dm.utilisateur_token_soc);
    // An empty token user leaves Edit1 unchanged.
    if (!utilisateur.isEmpty()) Edit1 = utilisateur;
    bool ok = false;
    try {
        // Runs the launcher in its automatic form; any exception counts as a failure, so ExitCode
        // is set on every path.
        ok = LancerSynchro(true);
    } catch (const std::exception& e) {
        dm.LogOperation(QStringLiteral("SYNCHRO"), QStringLiteral("Erreur inattendue du mode commande : ") + texteErreur(e),
                        QStringLiteral("ECHEC"), kForm2);
        ok = false;
    } catch (...) {
        dm.LogOperation(QStringLiteral("SYNCHRO"), QStringLiteral("Erreur inattendue du mode commande : erreur inconnue"),
                        QStringLiteral("ECHEC"), kForm2);
        ok = false;
    }
    if (ok) {
        ExitCode = 0;
        dm.LogOperation(QStringLiteral("PROGRAMME"), QStringLiteral("Fin du mode synchro : succes"), QStringLiteral("OK"),
                        kForm2);
    } else {
        ExitCode = CodeSortieSynchroEchec;
        dm.LogOperation(QStringLiteral("PROGRAMME"), QStringLiteral("Fin du mode synchro : echec"),
                        QStringLiteral("ECHEC"), kForm2);
        // The launcher's last summary goes to standard error so a calling script can see why the
        // run failed.
        if (!dernierResume.isEmpty()) ecrireLigne(stderr, dernierResume);
    }
}

void TForm2Core::WMExportCommande()
{
    dm.LogOperation(QStringLiteral("PROGRAMME"), QStringLiteral("Demarrage avec le parametre export"),
                    QStringLiteral("DEBUT"), kForm2);
    // Starts at -1 so that an exception thrown before a count is returned reads as a failure.
    int n = -1;
    try {
        n = LancerExportCommande();
    } catch (const std::exception& e) {
        dm.LogOperation(kExportCommande, QStringLiteral("Erreur inattendue du mode commande : ") + texteErreur(e),
                        QStringLiteral("ECHEC"), kForm2);
        n = -1;
    } catch (...) {
        dm.LogOperation(kExportCommande, QStringLiteral("Erreur inattendue du mode commande : erreur inconnue"),
                        QStringLiteral("ECHEC"), kForm2);
        n = -1;
    }
    // The exact number goes to standard output: the exit status keeps only 8 bits.
    ecrireLigne(stdout, QString::number(n));
    // -1 is also printed, before the exit code is chosen, so standard output always holds exactly
    // one number.
    if (n < 0) {
        ExitCode = CodeSortieExportEchec;
        dm.LogOperation(QStringLiteral("PROGRAMME"), QStringLiteral("Fin du mode export : echec"),
                        QStringLiteral("ECHEC"), kForm2);
    } else {
        // Counts above 254 are capped: 300 entries give exit code 254 and print 300, which leaves
        // 255 for failure.
        ExitCode = std::min(n, CodeSortieExportMaximum);
        dm.LogOperation(QStringLiteral("PROGRAMME"),
                        QStringLiteral("Fin du mode export : ") + QString::number(n) +
                            QStringLiteral(" ecriture(s) exportee(s)"),
                        QStringLiteral("OK"), kForm2);
    }
}

int TForm2Core::LancerExportCommande()
{
    auto journal = [this](const QString& message, const QString& resultat) {
        dm.LogOperation(kExportCommande, message, resultat, kForm2);
    };
    // Every failure path journals the message, prints it to standard error and returns -1 through
    // this lambda.
    auto echec = [&](const QString& message) {
        journal(message, QStringLiteral("ECHEC"));
        ecrireLigne(stderr, message);
        return -1;
    };

    // 1. Arguments.
    ParametresExportCommande p;
    QString erreur;
    if (!LireParametresExportCommande(arguments, p, erreur)) return echec(erreur);

    // 2. The destination folder, created with its parents when missing.
    QString dossier = QDir::cleanPath(QFileInfo(p.dossier).absoluteFilePath());
    if (!dossier.endsWith(u'/')) dossier += u'/';
    // mkpath also succeeds when the folder already exists; isDir confirms that the path is a
    // folder.
    if (!QDir().mkpath(dossier) || !QFileInfo(dossier).isDir()) return echec(QStringLiteral("Repertoire inaccessible : ") + dossier);

    // 3. The IBAN, or the part of an account number, that was given.
    if (!p.iban.isEmpty()) {
        QString info;
        // Resolved before the lock is taken, so an unknown or ambiguous IBAN is refused without
        // occupying the lock.
        if (!resoudreIban(dm.UnConnection_dossier, p.iban, info, erreur)) return echec(erreur);
        if (!info.isEmpty()) journal(info, QStringLiteral("INFO"));
    }

    // 4. Under the system-wide lock, never waiting for it.
    NamedLock verrou(NamedLock::CheminVerrouSynchronisation(dm.chemin_data));
    try {
        QString erreurVerrou;
        // Does not wait: an error text means the lock could not be created, and no text means
        // another run holds it.
        if (!verrou.tryLock(&erreurVerrou)) {
            if (!erreurVerrou.isEmpty()) return echec(QStringLiteral("Impossible de creer le verrou global : ") + erreurVerrou);
            return echec(QStringLiteral("Export refuse : une synchronisation ou un export est deja en cours"));
        }
        journal(QStringLiteral("Debut export silencieux. IBAN=") + (p.iban.isEmpty() ? QStringLiteral("TOUS") : p.iban) +
                    QStringLiteral(" Dates=") + (p.dateDebut.isEmpty() ? QStringLiteral("TOUTES") : p.dateDebut) +
                    QStringLiteral("..") + (p.dateFin.isEmpty() ? QStringLiteral("TOUTES") : p.dateFin) +
                    QStringLiteral(" Format=") + p.format + QStringLiteral(" Mode=") + p.mode +
                    QStringLiteral(" Repertoire=") + dossier,
                QStringLiteral("DEBUT"));
        // Loads the selection into the export memory table; the reexport choice is passed as a
        // flag, and "NOCARD" keeps card accounts out.
        const int lignes = dm.ChargerExportEnMemTable(p.iban, p.dateDebut, p.dateFin, QString(),
                                                      p.mode == u"REEXPORT", QStringLiteral("NOCARD"), true);
        if (lignes <= 0) {
            journal(QStringLiteral("Aucune ecriture a exporter avec les criteres demandes"), QStringLiteral("INFO"));
            // An empty selection counts as success with 0 entries, giving exit code 0 rather than
            // a failure.
            return 0;
        }
        int n = 0;
        int fichiers = 0;
        if (p.format == u"CSV") {
            n = dm.ExporterCSVCompte(QString(), dossier, QString(), QString(), p.mode, true);
        } else {
            QString erreurOfx;
            n = ExporterRelevesOFXSilencieux(&dm.UnConnection_dossier, &dm.FDMemTableExport, dossier, p.mode,
                                             dm.user_courant_login, fichiers, erreurOfx);
            // A negative OFX result becomes an exception so the catch below reports it with the
            // exporter's own text.
            if (n < 0) throw std::runtime_error(erreurOfx.toStdString());
        }
        journal(QStringLiteral("Export silencieux termine : ") + QString::number(n) + QStringLiteral(" ecriture(s)") +
                    (p.format == u"OFX" ? QStringLiteral(", ") + QString::number(fichiers) + QStringLiteral(" fichier(s)")
                                        : QString()),
                QStringLiteral("OK"));
        return n;
    } catch (const std::exception& e) {
        return echec(QStringLiteral("Erreur export silencieux : ") + texteErreur(e));
    } catch (...) {
        return echec(QStringLiteral("Erreur export silencieux : erreur inconnue"));
    }
}
