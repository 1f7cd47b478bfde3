#include "shell/Demarrage.h"

#include "access/UConnexionClarvel.h"
#include "access/UORVSecurityUsers.h"
#include "access/Uokmail.h"
#include "bank/UProviders.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "shell/UClarvelCGV.h"
#include "shell/UCommandes.h"
#include "shell/UForm2Core.h"
#include "store/UIdentificationSociete.h"
#include "store/Udatamodule1.h"
#include "store/Utools.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

void ecrireLigne(FILE* flux, const QString& texte)
{
    const QByteArray octets = (texte + u'\n').toUtf8();
    std::fwrite(octets.constData(), 1, static_cast<size_t>(octets.size()), flux);
    std::fflush(flux);
}

QString texteErreur(const std::exception& e)
{
    if (const auto* sql = dynamic_cast<const SqlError*>(&e)) return sql->message();
    return QString::fromUtf8(e.what());
}

// Owns the run's data module and banks catalogue, and publishes them as DataModule1 and Providers
// while they live: silent runs need the catalogue as much as the desktop does.
class DataModuleDuRun {
public:
    explicit DataModuleDuRun(const QString& dossierProgramme)
        : dm_(std::make_unique<TDataModule1>(dossierProgramme))
    {
        DataModule1 = dm_.get();
        Providers = &catalogue_;
    }
    ~DataModuleDuRun()
    {
        if (DataModule1 == dm_.get()) DataModule1 = nullptr;
        if (Providers == &catalogue_) Providers = nullptr;
    }
    DataModuleDuRun(const DataModuleDuRun&) = delete;
    DataModuleDuRun& operator=(const DataModuleDuRun&) = delete;

    // Runs the creation sequence; false with its error text.
    bool creer(QString& erreur)
    {
        try {
            dm_->DataModuleCreate();
            return true;
        } catch (const std::exception& e) {
            erreur = texteErreur(e);
        } catch (...) {
            erreur = QStringLiteral("erreur inconnue");
        }
        // The journal takes the line when the database could be opened; the caller writes the same
        // text on standard error in any case.
        dm_->EcrireJournal(QStringLiteral("PROGRAMME"),
                          QStringLiteral("Demarrage impossible : ") + erreur,
                          QStringLiteral("ECHEC"), QStringLiteral("Application"));
        return false;
    }

    // A start stopped by a base this user may not write is mailed as well: a scheduled run is
    // followed through its reports, and the report address can still be read from the base.
    void rapporterBaseNonInscriptible(const QString& dossierProgramme, const QString& texte, const QDateTime& debut)
    {
        if (dm_->raisonBaseNonInscriptible.isEmpty() || !dm_->UnConnection_dossier.isOpen()) return;
        initialise_prog(dossierProgramme);
        TOKMail::Demarrer();
        dm_->EnvoyerRapportSynchronisation(false, 0, debut, appClock().now(),
                                           QStringLiteral("Commande non executee : ") + texte, {});
        TOKMail::Arreter();
    }

    TDataModule1& dm() { return *dm_; }

private:
    std::unique_ptr<TDataModule1> dm_;
    TProviders catalogue_;
};

// A failed export prints -1 where a successful one prints its count, whatever stopped it: a
// scheduler reads the number as much as the exit code.
void signalerEchecExport(const QStringList& arguments)
{
    if (ModeExportCommandeDemande(arguments)) ecrireLigne(stdout, QStringLiteral("-1"));
}

QString texteEchecDemarrage(const QString& erreur)
{
    return QStringLiteral("Clarvel ne peut pas démarrer : ") + erreur;
}

const QString kForm2 = QStringLiteral("Form2");

} // namespace

// ---- The main window's creation steps ----

TForm2Core::TForm2Core(TDataModule1& dm_, QString dossier, QStringList args, Crochets c)
    : dm(dm_), dossierProgramme(std::move(dossier)), arguments(std::move(args)), crochets(std::move(c))
{
}

void TForm2Core::terminerCommandeRefusee(const QString& texte)
{
    EnvoyerRapportEchecCommande(texte, debutRun);
    ExitCode = FModeExportCommande ? CodeSortieExportEchec : CodeSortieSynchroEchec;
    signalerEchecExport(arguments);
}

bool TForm2Core::FormCreate()
{
    // 1. The command flags hold for the whole run.
    FModeSynchroCommande = ModeSynchroCommandeDemande(arguments);
    FModeExportCommande = ModeExportCommandeDemande(arguments);
    debutRun = appClock().now();

    // 2. Program folder and deployment settings.
    initialise_prog(dossierProgramme);
    TOKMail::Demarrer();
    DefinirEnvoiRapportEchecCommande([](const QString& detail, const QDateTime& debut) {
        if (DataModule1) DataModule1->EnvoyerRapportSynchronisation(false, 0, debut, appClock().now(), detail, {});
    });

    // 3. The console code of a command.
    if (commande()) {
        QString refus;
        if (!VerifierCodeSecuriteCommande(dm.UnConnection_dossier, arguments, refus)) {
            dm.LogOperation(QStringLiteral("SECURITE_COMMANDE"), refus, QStringLiteral("REFUSE"),
                            QStringLiteral("Form2.FormCreate"));
            ecrireLigne(stderr, refus);
            terminerCommandeRefusee(refus);
            return false;
        }
        dm.LogOperation(QStringLiteral("SECURITE_COMMANDE"), QStringLiteral("Authentification console acceptee"),
                        QStringLiteral("OK"), QStringLiteral("Form2.FormCreate"));
    }

    // 4. Inactivity: loaded in every run, counting only in a desktop run.
    inactivite.ChargerConfigInactivite(CheminIniClarvel(dossierProgramme));
    inactivite.ReinitialiserInactivite();
    timerInactiviteActif = !commande() && inactivite.FInactiviteMinutes >= 1;
    if (inactivite.FInactiviteMinutes >= 1)
        dm.LogOperation(QStringLiteral("PROGRAMME"),
                        QStringLiteral("Fermeture automatique apres inactivite activee : ") +
                            QString::number(inactivite.FInactiviteMinutes) + QStringLiteral(" minute(s)"),
                        QStringLiteral("INFO"), kForm2);
    else
        dm.LogOperation(QStringLiteral("PROGRAMME"), QStringLiteral("Fermeture automatique apres inactivite desactivee"),
                        QStringLiteral("INFO"), kForm2);

    // 5. The daily synchronisation: its settings are read, its timer only runs on the desktop.
    ChargerHeureSyncAuto(CheminIniClarvel(dossierProgramme));
    FDerniereSyncAutoJour = QDate();
    timerSyncAutoActif = !commande();

    // 6. Progress of a synchronisation.
    dm.OnSyncProgress = [this](const QString& etape) { SyncProgressHandler(etape); };

    // 8. Bridge user and terms of use.
    Edit1 = Regional::Trim(dm.utilisateur_token_soc);
    QString messageCgv;
    if (!TClarvelCGV::Assurer(dm.UnConnection_dossier, !commande(), messageCgv)) {
        if (commande()) {
            ecrireLigne(stderr, messageCgv);
            // Filed by the mail component as a command report, not as a synchronisation report.
            terminerCommandeRefusee(QStringLiteral("Commande refusee : ") + messageCgv);
        } else {
            prompts().warning(QStringLiteral("Clarvel"), messageCgv);
        }
        return false;
    }

    // 9. The user.
    if (commande()) {
        dm.user_courant_id = 0;
        dm.user_courant_login = QStringLiteral("COMMANDE_SILENCIEUSE");
        dm.user_courant_nom = QStringLiteral("Commande silencieuse");
        dm.user_courant_niveau = 9;
        dm.user_courant_droits = QStringLiteral("SYSTEM");
    } else {
        TORVUtilisateur u;
        if (!dm.UnConnection_dossier.isOpen() || !crochets.connexion || !crochets.connexion(u)) {
            dm.LogOperation(QStringLiteral("CONNEXION"), QStringLiteral("Fermeture avant authentification Clarvel"),
                            QStringLiteral("ANNULE"), kForm2);
            return false;
        }
        dm.user_courant_id = u.Id;
        dm.user_courant_login = u.Login;
        dm.user_courant_nom = u.Nom;
        dm.user_courant_niveau = u.Niveau;
        dm.user_courant_droits = u.Droits;
    }

    // 10. Title and cursor.
    if (crochets.mettreAJourTitre) crochets.mettreAJourTitre();
    if (crochets.curseurAttente) crochets.curseurAttente(false);
    return true;
}

void TForm2Core::ExecuterCommande()
{
    if (FModeSynchroCommande)
        WMSynchroCommande();
    else if (FModeExportCommande)
        WMExportCommande();
}

bool TForm2Core::ExigerEmailRapportSociete()
{
    if (commande()) return true;
    QString email;
    QString erreur;
    if (TIdentificationSociete::LireEmailRapport(dm.UnConnection_dossier, email, erreur)) return true;
    dm.LogOperation(QStringLiteral("SOCIETE"), QStringLiteral("Email des rapports absent ou invalide au demarrage : ") + erreur,
                    QStringLiteral("ALERTE"), kForm2);
    if (crochets.curseurAttente) crochets.curseurAttente(false);
    if (dm.user_courant_niveau < 9) {
        dm.LogOperation(QStringLiteral("DROITS"),
                        QStringLiteral("Identification societe requise mais utilisateur non administrateur : ") +
                            dm.user_courant_login,
                        QStringLiteral("REFUSE"), QStringLiteral("Societe"));
        prompts().warning(QStringLiteral("Clarvel"),
                          QStringLiteral("L'identification de la societe doit etre completee par un administrateur "
                                         "(niveau 9). Clarvel va se fermer."));
        return false;
    }
    prompts().information(QStringLiteral("Clarvel"),
                          QStringLiteral("L'email des rapports de synchronisation doit etre renseigne avant d'utiliser "
                                         "Clarvel.\r\n\r\nLa fiche Identification societe va maintenant s'ouvrir."));
    QString raison;
    QString erreurForm;
    inactivite.SuspendreInactivite();
    bool enregistre = false;
    try {
        enregistre = TIdentificationSociete::ConfigurerSocieteEmettrice(dm.UnConnection_dossier, raison, erreurForm);
    } catch (...) {
        enregistre = false;
    }
    inactivite.ReprendreInactivite();
    if (!enregistre) {
        dm.LogOperation(QStringLiteral("SOCIETE"),
                        QStringLiteral("Identification obligatoire abandonnee : fermeture de Clarvel"),
                        QStringLiteral("ECHEC"), kForm2);
        prompts().warning(QStringLiteral("Clarvel"),
                          QStringLiteral("L'email des rapports reste obligatoire. Clarvel va se fermer."));
        return false;
    }
    // The form may have given the company's Bridge user identifier: the token request that follows
    // needs it now, not at the next start.
    Edit1 = Regional::Trim(dm.utilisateur_token_soc);
    if (TIdentificationSociete::LireEmailRapport(dm.UnConnection_dossier, email, erreur)) {
        dm.LogOperation(QStringLiteral("SOCIETE"), QStringLiteral("Email des rapports valide au demarrage : ") + email,
                        QStringLiteral("OK"), kForm2);
        if (crochets.curseurAttente) crochets.curseurAttente(true);
        return true;
    }
    dm.LogOperation(QStringLiteral("SOCIETE"),
                    QStringLiteral("Email des rapports toujours invalide apres identification : ") + erreur,
                    QStringLiteral("ECHEC"), kForm2);
    prompts().warning(QStringLiteral("Clarvel"), QStringLiteral("L'email des rapports n'est pas valide. Clarvel va se fermer."));
    return false;
}

// ---- The two kinds of run ----

int ExecuterCommandeSilencieuse(const QString& dossierProgramme, const QStringList& arguments)
{
    const int codeEchec = CodeSortieEchecCommande(arguments);
    const QDateTime debut = appClock().now();
    try {
        DataModuleDuRun run(dossierProgramme);
        QString erreur;
        if (!run.creer(erreur)) {
            const QString texte = texteEchecDemarrage(erreur);
            ecrireLigne(stderr, texte);
            run.rapporterBaseNonInscriptible(dossierProgramme, texte, debut);
            signalerEchecExport(arguments);
            return codeEchec;
        }
        TForm2Core form(run.dm(), dossierProgramme, arguments);
        if (!form.FormCreate()) return form.ExitCode;
        // The job starts once the message loop runs, as a posted message would.
        if (QCoreApplication::instance()) {
            QTimer::singleShot(0, QCoreApplication::instance(), [&form] {
                form.ExecuterCommande();
                QCoreApplication::exit(0);
            });
            QCoreApplication::exec();
        } else {
            form.ExecuterCommande();
        }
        TOKMail::Arreter();
        return form.ExitCode;
    } catch (const std::exception& e) {
        ecrireLigne(stderr, QStringLiteral("Erreur inattendue du mode commande : ") + texteErreur(e));
    } catch (...) {
        ecrireLigne(stderr, QStringLiteral("Erreur inattendue du mode commande"));
    }
    signalerEchecExport(arguments);
    return codeEchec;
}

int ExecuterDemarrageInteractif(const QString& dossierProgramme, const TDemarrageBureau& bureau)
{
    // The splash goes away on every path out of the start, a failure included.
    struct Splash {
        const TDemarrageBureau& b;
        bool libere = false;
        void etat(const QString& texte, int pourcentage) const
        {
            if (!libere && b.etat) b.etat(texte, pourcentage);
        }
        void liberer()
        {
            if (!libere && b.libererSplash) b.libererSplash();
            libere = true;
        }
        ~Splash() { liberer(); }
    } splash{bureau};

    QString erreur;
    try {
        splash.etat(QStringLiteral("Initialisation de Clarvel..."), 10);
        splash.etat(QStringLiteral("Ouverture de la base locale..."), 30);
        DataModuleDuRun run(dossierProgramme);
        if (run.creer(erreur)) {
            if (!bureau.fenetre) throw std::runtime_error("fenetre principale absente");
            std::unique_ptr<TFenetreBureau> fenetre = bureau.fenetre(run.dm(), dossierProgramme);
            // The login shows while the splash is still up.
            const bool continuer = fenetre->FormCreate();
            splash.etat(QStringLiteral("Chargement de l'interface..."), 90);
            splash.liberer();
            // A start that ended at a step (refused terms, cancelled login) keeps the step's code.
            if (continuer) fenetre->Executer();
            const int code = fenetre->core().ExitCode;
            fenetre.reset();
            TOKMail::Arreter();
            return code;
        }
    } catch (const std::exception& e) {
        erreur = texteErreur(e);
    } catch (...) {
        erreur = QStringLiteral("erreur inconnue");
    }
    TOKMail::Arreter();
    splash.liberer();
    const QString texte = texteEchecDemarrage(erreur);
    ecrireLigne(stderr, texte);
    prompts().error(QStringLiteral("Clarvel"), texte);
    return 1;
}
