// The one place that starts a synchronisation: level, one run per process and per machine (the
// system-wide lock), token, driver, consent alerts and the report mail after every run that took
// the lock. The boxes of a run that took the lock wait until it is released: a box left open must
// not make the scheduled synchronisation skip, nor hide behind the progress window.
#include "bank/UProviders.h"
#include "platform/Clock.h"
#include "platform/NamedLock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "shell/UForm2Core.h"
#include "store/Udatamodule1.h"

#include <QStringList>
#include <exception>

namespace {

const QString kSynchro = QStringLiteral("SYNCHRO");
const QString kForm2 = QStringLiteral("Form2");
const QString kTitre = QStringLiteral("Synchronisation bancaire");

QString texteErreur(const std::exception& e)
{
    if (const auto* sql = dynamic_cast<const SqlError*>(&e)) return sql->message();
    return QString::fromUtf8(e.what());
}

// Consent alerts as one trimmed text (lines joined by CR LF) and their count.
QString alertesConsentement(TDataModule1& dm, int* nb)
{
    QStringList liste;
    dm.VerifierExpirationConsentements(&liste);
    if (nb) *nb = static_cast<int>(liste.size());
    return Regional::Trim(liste.join(QStringLiteral("\r\n")));
}

} // namespace

void TForm2Core::Button4Click()
{
    if (dm.user_courant_niveau < 8) {
        dm.LogOperation(QStringLiteral("DROITS"),
                        QStringLiteral("Tentative de synchronisation manuelle refusee pour ") + dm.user_courant_login,
                        QStringLiteral("REFUSE"), QStringLiteral("Form2.Button4Click"));
        prompts().warning(kTitre, QStringLiteral("Synchronisation reservee aux niveaux 8 et 9."));
        return;
    }
    // An installation without any account yet is filled by the synchronisation itself.
    LancerSynchro(false);
}

void TForm2Core::SyncProgressHandler(const QString& AEtape)
{
    if (FModeSynchroCommande) return;
    if (crochets.majFenetreSync)
        crochets.majFenetreSync(AEtape);
    else if (crochets.majBandeauSync)
        crochets.majBandeauSync(AEtape);
}

void TForm2Core::ReinitialiserEcranExport()
{
    if (dm.KBMemTableExportFinal.active) dm.KBMemTableExportFinal.clear();
    if (dm.kMemetablerecapcomptesexport.active) dm.kMemetablerecapcomptesexport.clear();
    if (dm.FDMemTableExport.active) dm.FDMemTableExport.clear();
}

bool TForm2Core::LancerSynchro(bool AAutomatique)
{
    auto journal = [this](const QString& message, const QString& resultat) {
        dm.LogOperation(kSynchro, message, resultat, kForm2);
    };
    // Shown at once before the lock is taken, collected after (see the end).
    QStringList boitesApres;
    bool verrouPris = false;
    auto boite = [&](const QString& texte) {
        if (AAutomatique) return;
        if (verrouPris) boitesApres << texte;
        else prompts().information(kTitre, texte);
    };

    // 1. Level.
    if (dm.user_courant_niveau < 8) {
        dm.LogOperation(QStringLiteral("DROITS"),
                        QStringLiteral("Synchronisation refusee pour ") + dm.user_courant_login + QStringLiteral(" (niveau ") +
                            QString::number(dm.user_courant_niveau) + u')',
                        QStringLiteral("REFUSE"), QStringLiteral("Form2.LancerSynchro"));
        if (!AAutomatique) prompts().warning(kTitre, QStringLiteral("Synchronisation reservee aux niveaux 8 et 9."));
        return false;
    }
    // 2. One run per process.
    if (FSyncEnCours) {
        journal(QStringLiteral("Synchronisation deja en cours - ignoree"), QStringLiteral("INFO"));
        return false;
    }
    // 3-4. One run per machine, without waiting.
    NamedLock verrou(NamedLock::CheminVerrouSynchronisation(dm.chemin_data));
    QString erreurVerrou;
    if (!verrou.tryLock(&erreurVerrou)) {
        if (!erreurVerrou.isEmpty()) {
            const QString texte = QStringLiteral("Impossible de creer le verrou global de synchronisation : ") + erreurVerrou;
            journal(texte, QStringLiteral("ECHEC"));
            boite(texte);
            return false;
        }
        journal(QStringLiteral("Synchronisation ignoree : une autre instance Clarvel synchronise deja"),
                QStringLiteral("INFO"));
        boite(QStringLiteral("Une synchronisation est deja en cours dans une autre instance Clarvel."));
        return true;
    }
    verrouPris = true;
    if (verrou.abandoned())
        journal(QStringLiteral("Verrou global recupere apres l'arret anormal d'une autre instance"), QStringLiteral("INFO"));
    else
        journal(QStringLiteral("Verrou global de synchronisation acquis"), QStringLiteral("OK"));

    const QDateTime debut = appClock().now();
    bool resultat = false;
    QString resume = QStringLiteral("Synchronisation non executee");
    QString alertes;
    QStringList incompletes;
    QStringList ecartees;
    bool consentementsFaits = false;

    // 5.
    inactivite.SuspendreInactivite();
    FSyncEnCours = true;
    dm.FTotalNouvellesEcritures = 0;

    // Whatever happens from here, the closing steps run and the lock is released: at the latest
    // when leaving, normally just before the boxes. The inactivity count resumes once the boxes
    // are answered, as before, so that none is closed under the person reading it.
    struct Fermeture {
        TForm2Core& f;
        NamedLock& verrou;
        bool faite = false;
        ~Fermeture()
        {
            fermer();
            f.inactivite.ReprendreInactivite();
        }
        void fermer()
        {
            if (faite) return;
            faite = true;
            f.FSyncEnCours = false;
            verrou.unlock();
            f.dm.LogOperation(kSynchro, QStringLiteral("Verrou global de synchronisation libere"), QStringLiteral("OK"),
                              kForm2);
        }
    } fermeture{*this, verrou};

    // 6.
    if (!FModeSynchroCommande) {
        if (crochets.afficherFenetreSync) crochets.afficherFenetreSync();
        if (crochets.majFenetreSync) crochets.majFenetreSync(QStringLiteral("Obtention du token Bridge..."));
    }

    // 7.
    try {
        // 7.1 Providers, for the bank names of the accounts.
        if (!Providers) throw std::runtime_error("Table memoire des providers non disponible");
        if (!Providers->Active()) {
            dm.LogOperation(QStringLiteral("PROVIDERS"), QStringLiteral("Initialisation des providers avant synchronisation"),
                            QStringLiteral("DEBUT"), kForm2);
            dm.ChargerProvidersAvecCache(7);
        }
        if (!Providers->Active()) throw std::runtime_error("Impossible d'ouvrir la table memoire des providers");
        dm.LogOperation(QStringLiteral("PROVIDERS"),
                        QStringLiteral("Providers prets pour synchronisation : ") + QString::number(Providers->Count()),
                        QStringLiteral("OK"), kForm2);

        // 7.2
        ReinitialiserEcranExport();

        // 7.3 - 7.4 Token.
        Edit2 = dm.ObtenirTokenBridge(Edit2, Edit1);
        if (Edit2.isEmpty()) {
            resume = QStringLiteral("Token Bridge manquant ou impossible a rafraichir");
            journal(QStringLiteral("Synchronisation annulee : ") + resume, QStringLiteral("ECHEC"));
            boite(resume);
        } else {
            // 7.5 The driver.
            SynchroResult r;
            {
                if (crochets.curseurAttente) crochets.curseurAttente(true);
                struct Apres {
                    TForm2Core& f;
                    ~Apres()
                    {
                        if (f.crochets.curseurAttente) f.crochets.curseurAttente(false);
                        if (f.crochets.fermerFenetreSync) f.crochets.fermerFenetreSync();
                    }
                } apres{*this};
                journal(QStringLiteral("Lancement synchronisation bancaire") +
                            (AAutomatique ? QStringLiteral(" (automatique)") : QStringLiteral(" (manuelle)")),
                        QStringLiteral("DEBUT"));
                r = dm.synchroniser_tout(Edit2, 10000);
            }
            incompletes = r.incompletes;
            ecartees = r.ecartees;
            QString nouvelles = QString::number(dm.FTotalNouvellesEcritures) +
                                QStringLiteral(" nouvelle(s) ecriture(s) ajoutee(s).");
            if (!ecartees.isEmpty())
                nouvelles += u' ' + QString::number(ecartees.size()) +
                             QStringLiteral(" transaction(s) illisible(s) ecartee(s), voir le journal.");
            if (r.complete) {
                resultat = true;
                resume = QStringLiteral("Synchronisation terminee. ") + nouvelles;
                journal(QStringLiteral("Synchronisation bancaire terminee"), QStringLiteral("OK"));
            } else {
                // Rows read before a failure are stored, but the run is not a success.
                // Accounts are named; a list that was not read whole (accounts, consent dates) also
                // says why, no account standing for it.
                QStringList comptes;
                for (const QString& l : r.incompletes) {
                    const QString sujet = l.section(QStringLiteral(" : "), 0, 0);
                    comptes << (sujet.startsWith(QLatin1String("account_id="))
                                    ? sujet
                                    : sujet + QStringLiteral(" (") + l.section(QStringLiteral(" : "), 1) + u')');
                }
                resume = QStringLiteral("Synchronisation incomplete : ") + comptes.join(QStringLiteral(", ")) +
                         QStringLiteral(". ") + nouvelles;
                journal(resume, QStringLiteral("ECHEC"));
            }

            // 7.6
            if (!FModeSynchroCommande) {
                if (crochets.rafraichirFenetreComptes) crochets.rafraichirFenetreComptes();
                if (crochets.afficherStatutSync) crochets.afficherStatutSync();
            }

            // 7.7 Consent alerts.
            int nb = 0;
            alertes = alertesConsentement(dm, &nb);
            consentementsFaits = true;
            if (nb > 0) {
                resume += u' ' + QString::number(nb) + QStringLiteral(" consentement(s) DSP2 a renouveler.");
                boite(QStringLiteral("Consentements DSP2 a renouveler :\r\n\r\n") + alertes);
            }
            // 7.8 - 7.9
            boite(resume);
            if (!FModeSynchroCommande && crochets.rafraichirComboComptes) crochets.rafraichirComboComptes();
        }
    } catch (const std::exception& e) {
        resultat = false;
        resume = QStringLiteral("Erreur de synchronisation : ") + texteErreur(e);
        journal(resume, QStringLiteral("ECHEC"));
        boite(resume);
    } catch (...) {
        resultat = false;
        resume = QStringLiteral("Erreur de synchronisation : erreur inconnue");
        journal(resume, QStringLiteral("ECHEC"));
        boite(resume);
    }

    // 9. Closing steps, in this order.
    if (crochets.fermerFenetreSync) crochets.fermerFenetreSync();
    if (!consentementsFaits) {
        try {
            alertes = alertesConsentement(dm, nullptr);
        } catch (const std::exception& e) {
            dm.LogOperation(QStringLiteral("CONSENTEMENT"),
                            QStringLiteral("Controle des consentements impossible : ") + texteErreur(e),
                            QStringLiteral("ECHEC"), kForm2);
        } catch (...) {
            dm.LogOperation(QStringLiteral("CONSENTEMENT"),
                            QStringLiteral("Controle des consentements impossible : erreur inconnue"),
                            QStringLiteral("ECHEC"), kForm2);
        }
    }
    dernierResume = resume;
    // The report's detail: the summary, then each incomplete fetch on its own line.
    QString detail = resume;
    for (const QString& l : incompletes) detail += QStringLiteral("\r\nRecuperation incomplete ") + l;
    for (const QString& l : ecartees) detail += QStringLiteral("\r\nTransaction illisible ecartee ") + l;
    dm.EnvoyerRapportSynchronisation(resultat, dm.FTotalNouvellesEcritures, debut, appClock().now(), detail, alertes);
    fermeture.fermer();
    for (const QString& texte : boitesApres) prompts().information(kTitre, texte);
    return resultat;
}
