#include "shell/Demarrage.h"

#include "access/Uokmail.h"
#include "bank/UProviders.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/SqlConnection.h"
#include "shell/UCommandes.h"
#include "store/Udatamodule1.h"
#include "store/Utools.h"

#include <cstdio>
#include <exception>
#include <memory>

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

    TDataModule1& dm() { return *dm_; }

private:
    std::unique_ptr<TDataModule1> dm_;
    TProviders catalogue_;
};

QString texteEchecDemarrage(const QString& erreur)
{
    return QStringLiteral("Clarvel ne peut pas démarrer : ") + erreur;
}

int executerCommande(const QString& dossierProgramme, const QStringList& arguments)
{
    const bool modeExport = ModeExportCommandeDemande(arguments);
    const int codeEchec = CodeSortieEchecCommande(arguments);
    // Kept for the failure report.
    const QDateTime debut = appClock().now();

    DataModuleDuRun run(dossierProgramme);
    QString erreur;
    if (!run.creer(erreur)) {
        ecrireLigne(stderr, texteEchecDemarrage(erreur));
        return codeEchec;
    }
    TDataModule1& dm = run.dm();

    initialise_prog(dossierProgramme);
    TOKMail::Demarrer();
    // A refused command is reported by mail to the company's report address.
    DefinirEnvoiRapportEchecCommande([](const QString& detail, const QDateTime& debutRun) {
        if (DataModule1) DataModule1->EnvoyerRapportSynchronisation(false, 0, debutRun, appClock().now(), detail, {});
    });

    QString refus;
    if (!VerifierCodeSecuriteCommande(dm.UnConnection_dossier, arguments, refus)) {
        dm.LogOperation(QStringLiteral("SECURITE_COMMANDE"), refus, QStringLiteral("REFUSE"),
                        QStringLiteral("Form2.FormCreate"));
        EnvoyerRapportEchecCommande(refus, debut);
        ecrireLigne(stderr, refus);
        return codeEchec;
    }
    dm.LogOperation(QStringLiteral("SECURITE_COMMANDE"), QStringLiteral("Authentification console acceptee"),
                    QStringLiteral("OK"), QStringLiteral("Form2.FormCreate"));

    // A command runs as the fixed command user, whoever started it.
    dm.user_courant_id = 0;
    dm.user_courant_login = QStringLiteral("COMMANDE_SILENCIEUSE");
    dm.user_courant_nom = QStringLiteral("Commande silencieuse");
    dm.user_courant_niveau = 9;
    dm.user_courant_droits = QStringLiteral("SYSTEM");

    // The jobs themselves are not part of this version: say so plainly rather than report a success.
    const QString indisponible =
        modeExport ? QStringLiteral("Commande export non disponible dans cette version de Clarvel")
                   : QStringLiteral("Commande synchro non disponible dans cette version de Clarvel");
    dm.LogOperation(QStringLiteral("PROGRAMME"), indisponible, QStringLiteral("ECHEC"), QStringLiteral("Form2"));
    ecrireLigne(stderr, indisponible);
    return codeEchec;
}

} // namespace

int ExecuterCommandeSilencieuse(const QString& dossierProgramme, const QStringList& arguments)
{
    try {
        return executerCommande(dossierProgramme, arguments);
    } catch (const std::exception& e) {
        ecrireLigne(stderr, QStringLiteral("Erreur inattendue du mode commande : ") + texteErreur(e));
    } catch (...) {
        ecrireLigne(stderr, QStringLiteral("Erreur inattendue du mode commande"));
    }
    return CodeSortieEchecCommande(arguments);
}

int ExecuterDemarrageInteractif(const QString& dossierProgramme)
{
    QString erreur;
    try {
        DataModuleDuRun run(dossierProgramme);
        if (run.creer(erreur)) {
            initialise_prog(dossierProgramme);
            TOKMail::Demarrer();
            ecrireLigne(stdout, QStringLiteral("Clarvel : base locale prête (%1). La fenêtre principale n'est pas "
                                               "encore disponible dans cette version.")
                                    .arg(run.dm().chemin_data + run.dm().nom_dossier));
            return 0;
        }
    } catch (const std::exception& e) {
        erreur = texteErreur(e);
    } catch (...) {
        erreur = QStringLiteral("erreur inconnue");
    }
    const QString texte = texteEchecDemarrage(erreur);
    ecrireLigne(stderr, texte);
    prompts().error(QStringLiteral("Clarvel"), texte);
    return 1;
}
