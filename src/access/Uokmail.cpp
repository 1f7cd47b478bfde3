/*
 * Sends every outgoing mail of the program and keeps the SMTP password it needs. Demarrer
 * deciphers the deployment's password into a file-level variable that only the sender reads, and
 * Arreter overwrites it. Each public sender checks its inputs, loads the issuing company's name
 * and signature through ChargerSociete, builds a CRLF text body and hands it to
 * EnvoyerEmailChilkatSimple, which checks the SMTP settings again before building the message and
 * the client. Failures come back as a French text in `erreur`. They are also written as journal
 * lines through the optional callback, tagged with an operation name and a result of "OK", "ECHEC"
 * or "INFO".
 */
#include "access/Uokmail.h"

#include "platform/MailClient.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Deploiement.h"
#include "store/UIdentificationSociete.h"
#include "store/Utoolscrypt.h"

#include <QFileInfo>
#include <QStringList>
#include <exception>

using Regional::SameText;
using Regional::Trim;

namespace {

// Line separator used for every mail body and for the default signature.
const QString kCRLF = QStringLiteral("\r\n");
// Source name attached to every journal line written through `journal`.
const char* const kSource = "Uokmail";

// The SMTP password, deciphered once at start-up; only the sender reads it.
QString GSmtpPassword;

// At program end the password is wiped from memory, whoever forgot to stop the component.
struct EffacementFinal {
    // It runs during static destruction. It is declared after GSmtpPassword in the same file, so
    // the password object is still alive when this destructor overwrites it.
    ~EffacementFinal() { TOKMail::Arreter(); }
} effacementFinal;

// Turns the UTF-8 string literals used as operation and result names into QString.
QString L(const char* s) { return QString::fromUtf8(s); }

// Returns the database message for a SqlError and what() for any other exception. The error texts
// are then French database messages where there are some.
QString texteErreur(const std::exception& e)
{
    if (const auto* sql = dynamic_cast<const SqlError*>(&e)) return sql->message();
    return QString::fromUtf8(e.what());
}

// Every journal line of this file goes through here, with kSource as its source. Nothing is
// written when the callback is empty.
void journal(const TLogOperationProc& proc, const char* operation, const QString& message, const char* resultat)
{
    TOKMail::EcrireLog(L(operation), message, L(resultat), L(kSource), proc);
}

} // namespace

// It must run before any send: SMTPConstantesOK reports an empty password whenever this has not
// run or the deciphering gave nothing.
void TOKMail::Demarrer() { GSmtpPassword = Decrypt(Deploiement().Smtp.MotDePasseCrypte); }

void TOKMail::Arreter()
{
    // The characters are overwritten before the buffer is released. Clearing alone would leave the
    // old text in freed memory.
    GSmtpPassword.fill(u'\0');
    GSmtpPassword.clear();
}

void TOKMail::EcrireLog(const QString& operation, const QString& message, const QString& resultat,
                        const QString& source, const TLogOperationProc& log)
{
    // An empty callback is allowed and simply writes nothing.
    if (log) log(operation, message, resultat, source);
}

bool TOKMail::ColumnExists(SqlConnection& connection, const QString& table, const QString& column)
{
    // Delegates to the company module, so both modules test columns the same way.
    return TIdentificationSociete::ColumnExists(connection, table, column);
}

void TOKMail::EnsureTable(SqlConnection& connection)
{
    // A closed connection is left alone without error, as the header states.
    if (!connection.isOpen()) return;
    const QString table = QStringLiteral("T_PARAMETRES_SMTP");
    const QString colonne = QStringLiteral("signature");
    // When the column is already there, no write transaction is opened at all.
    if (ColumnExists(connection, table, colonne)) return;
    // CREATE TABLE IF NOT EXISTS does nothing on an older table that lacks the column. The column
    // is therefore checked again and added separately.
    auto completer = [&] {
        connection.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS T_PARAMETRES_SMTP (id INTEGER PRIMARY KEY AUTOINCREMENT, signature TEXT)"));
        if (!ColumnExists(connection, table, colonne))
            connection.exec(QStringLiteral("ALTER TABLE T_PARAMETRES_SMTP ADD COLUMN signature TEXT"));
    };
    // The caller already holds a transaction, and SQLite cannot nest BEGIN. The work then joins
    // that transaction and the caller commits or rolls back.
    if (connection.inTransaction()) {
        completer();
        return;
    }
    // Taken at once, so that two programs starting together never both add the column.
    connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    // Any failure rolls back the transaction opened here and rethrows, so the caller sees the
    // database error.
    try {
        completer();
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
}

bool TOKMail::ChargerSociete(SqlConnection& connection, QString& raisonSociale, QString& signature, QString& erreur)
{
    // The outputs are cleared first, so a failed call never leaves values from an earlier call.
    raisonSociale.clear();
    signature.clear();
    erreur.clear();
    if (!connection.isOpen()) {
        erreur = QStringLiteral("Base SQLite non connectee");
        return false;
    }
    try {
        // A missing company name is reported with the company module's message, before the SMTP
        // table is even created.
        if (!TIdentificationSociete::LireRaisonSociale(connection, raisonSociale, erreur)) return false;
        // It is called here so that the SELECT below never fails on a database without the table
        // or the column.
        EnsureTable(connection);
        // Only the first row by id counts, and a table with no rows gives the default signature.
        SqlQuery q(connection, QStringLiteral("SELECT signature FROM T_PARAMETRES_SMTP ORDER BY id LIMIT 1"));
        if (q.next()) signature = q.text(0);
        // A blank signature falls back to the company name. For a name "X" the signature becomes
        // "Cordialement," CRLF "X".
        if (Trim(signature).isEmpty()) signature = QStringLiteral("Cordialement,") + kCRLF + raisonSociale;
        return true;
    } catch (const std::exception& e) {
        // Both outputs are emptied on an exception, so callers never get a name without its
        // signature.
        erreur = texteErreur(e);
        raisonSociale.clear();
        signature.clear();
        return false;
    }
}

// The checks run in a fixed order and the first failing one sets `erreur`. An empty `erreur` at
// the end means every check passed.
bool TOKMail::SMTPConstantesOK(QString& erreur)
{
    erreur.clear();
    const TDeploiement::TSmtp& s = Deploiement().Smtp;
    // Each text names the setting to fill in.
    const auto vide = [](const char* cle) { return ReglageDeploiement("SMTP", cle) + QStringLiteral(" vide"); };
    // The user must contain "@", because it is required to be a full address. The sender is
    // checked more strictly through MailClient::AdresseValide.
    if (Trim(s.Hote).isEmpty())
        erreur = vide("Hote");
    else if (Trim(s.Utilisateur).isEmpty())
        erreur = vide("Utilisateur");
    else if (!s.Utilisateur.contains(u'@'))
        erreur = ReglageDeploiement("SMTP", "Utilisateur") + QStringLiteral(" doit etre une adresse complete");
    else if (Trim(GSmtpPassword).isEmpty()) {
        // Without a usable key the password cannot be deciphered, whatever the file holds.
        if (!CleChiffrementValide())
            erreur = QStringLiteral("Mot de passe SMTP illisible : ") + TexteCleChiffrementInvalide();
        else if (Trim(s.MotDePasseCrypte).isEmpty())
            erreur = QStringLiteral("Mot de passe SMTP vide : ") + vide("MotDePasseCrypte");
        else
            erreur = QStringLiteral("Mot de passe SMTP vide : ") + ReglageDeploiement("SMTP", "MotDePasseCrypte") +
                     QStringLiteral(" invalide");
    } else if (Trim(s.Expediteur).isEmpty())
        erreur = vide("Expediteur");
    else if (!MailClient::AdresseValide(Trim(s.Expediteur)))
        erreur = ReglageDeploiement("SMTP", "Expediteur") + QStringLiteral(" invalide");
    // True only when no branch above set a message.
    return erreur.isEmpty();
}

// It is called before a bank link is created, so a link is never made that could not then be
// mailed.
bool TOKMail::VerifierSMTPPret(SqlConnection& connection, QString& erreur, const TLogOperationProc& proc)
{
    erreur.clear();
    // The settings are checked before any database read, so a deployment problem is reported even
    // when the database is fine.
    if (!SMTPConstantesOK(erreur)) {
        journal(proc, "PARAM_MAIL", QStringLiteral("Constantes SMTP invalides : ") + erreur, "ECHEC");
        return false;
    }
    QString raison;
    // The name it gives is overwritten by ChargerSociete below, which clears it and reads it
    // again.
    if (!TIdentificationSociete::VerifierSocieteEmettrice(connection, raison, erreur)) {
        journal(proc, "PARAM_MAIL", QStringLiteral("Societe emettrice non renseignee : ") + erreur, "ECHEC");
        return false;
    }
    QString signature;
    // No journal line is written for this failure; only `erreur` carries the reason.
    if (!ChargerSociete(connection, raison, signature, erreur)) return false;
    journal(proc, "PARAM_MAIL",
        QStringLiteral("SMTP fixe et societe emettrice verifies avant creation du lien Bridge : ") + raison, "OK");
    return true;
}

// Pure text building with no database or mail access. Blank inputs get neutral French defaults.
QString TOKMail::CorpsMailLienBridge(const QString& nomClient, const QString& lien, const QString& raisonSociale,
                                     const QString& signature)
{
    QString nom = Trim(nomClient);
    if (nom.isEmpty()) nom = QStringLiteral("Madame, Monsieur");
    QString societe = Trim(raisonSociale);
    if (societe.isEmpty()) societe = QStringLiteral("la societe emettrice");
    QString sig = signature;
    // The default signature uses the company text already defaulted above. With an empty company
    // name it ends with "la societe emettrice".
    if (Trim(sig).isEmpty()) sig = QStringLiteral("Cordialement,") + kCRLF + societe;
    // Each empty QString becomes a blank line once the lines are joined with CRLF.
    const QStringList lignes = {
        QStringLiteral("Bonjour ") + nom + u',',
        QString(),
        QStringLiteral("Pour connecter ou renouveler l'autorisation de votre compte bancaire, "
                       "merci de cliquer sur le lien securise ci-dessous :"),
        QString(),
        lien,
        QString(),
        QStringLiteral("Vous serez redirige vers l'interface Bridge afin de choisir votre banque "
                       "et valider l'autorisation."),
        QString(),
        QStringLiteral("Aucun identifiant bancaire n'est transmis a ") + societe + u'.',
        QStringLiteral("L'autorisation sert uniquement a permettre la connexion bancaire demandee."),
        QString(),
        QStringLiteral("Ce lien est personnel. Ne le transmettez pas a une autre personne."),
        QString(),
        QStringLiteral("Message envoye automatiquement par ") + societe + u'.',
        QStringLiteral("Merci de ne pas repondre a cet email."),
        QString(),
        sig,
    };
    // The lines are joined, not terminated, so the body does not end with a line break.
    return lignes.join(kCRLF);
}

// The only place a message is built and sent. The order of checks decides which error is reported
// first: SMTP settings, then the recipient, then the company, then the attachment.
bool TOKMail::EnvoyerEmailChilkatSimple(const QString& raisonSociale, const QString& adresse, const QString& nom,
                                        const QString& sujet, const QString& corps, QString& erreur,
                                        const QString& copie, const QString& pieceJointe)
{
    erreur.clear();
    // The settings are checked again on every send, because callers may reach this without
    // VerifierSMTPPret.
    if (!SMTPConstantesOK(erreur)) return false;
    if (Trim(adresse).isEmpty()) {
        erreur = QStringLiteral("Email destinataire vide");
        return false;
    }
    // Only the presence of "@" is checked here, on the untrimmed address.
    if (!adresse.contains(u'@')) {
        erreur = QStringLiteral("Email destinataire invalide : ") + adresse;
        return false;
    }
    if (Trim(raisonSociale).isEmpty()) {
        erreur = QStringLiteral("Societe emettrice non renseignee");
        return false;
    }

    const TDeploiement::TSmtp& s = Deploiement().Smtp;
    MailMessage m;
    // The sender's display name tells the recipient not to reply. For a company "X" it reads "X -
    // Ne pas repondre".
    m.fromName = Trim(raisonSociale) + QStringLiteral(" - Ne pas repondre");
    m.fromAddress = Trim(s.Expediteur);
    m.toAddress = Trim(adresse);
    // Without a name, the recipient's display name is the address itself.
    m.toName = Trim(nom).isEmpty() ? m.toAddress : Trim(nom);
    m.subject = sujet;
    m.body = corps;
    const QString copieT = Trim(copie);
    // A copy to the recipient's own address, compared ignoring case, is dropped rather than sent
    // twice.
    if (!copieT.isEmpty() && !SameText(copieT, m.toAddress)) {
        m.copyAddress = copieT;
        m.copyName = QStringLiteral("Traitement automatique Clarvel");
    }
    const QString pj = Trim(pieceJointe);
    if (!pj.isEmpty()) {
        // The attachment must be an existing regular file. A directory or a missing path stops the
        // send before any connection is made.
        if (!QFileInfo(pj).isFile()) {
            erreur = QStringLiteral("Piece jointe introuvable : ") + pj;
            return false;
        }
        m.attachmentPath = pj;
    }

    MailSettings reglages;
    reglages.host = Trim(s.Hote);
    reglages.user = Trim(s.Utilisateur);
    // This is the password deciphered by Demarrer. SMTPConstantesOK above has already refused an
    // empty one.
    reglages.password = GSmtpPassword;
    reglages.caFile = Trim(s.FichierCA);
    reglages.hostSetting = ReglageDeploiement("SMTP", "Hote");
    // The client is built for this single send. Its result and its `erreur` are returned as they
    // come.
    return MailClient(reglages).send(m, erreur);
}

bool TOKMail::EnvoyerMailLienBridge(SqlConnection& connection, const QString& emailClient, const QString& nomClient,
                                    const QString& lienBridge, QString& erreur, const TLogOperationProc& proc)
{
    erreur.clear();
    // Every early refusal both sets `erreur` and writes an "ECHEC" line, so the two never
    // disagree.
    auto refuser = [&](const QString& texte) {
        erreur = texte;
        journal(proc, "MAIL_BRIDGE", texte, "ECHEC");
        return false;
    };
    if (Trim(emailClient).isEmpty()) return refuser(QStringLiteral("Email client vide"));
    if (!emailClient.contains(u'@')) return refuser(QStringLiteral("Email client invalide : ") + emailClient);
    if (Trim(lienBridge).isEmpty()) return refuser(QStringLiteral("Lien Bridge vide"));

    QString raison;
    QString signature;
    // When the company cannot be loaded, one setup of the issuing company is attempted and then
    // read again. A second failure ends the send.
    if (!ChargerSociete(connection, raison, signature, erreur)) {
        if (!TIdentificationSociete::ConfigurerSocieteEmettrice(connection, raison, erreur)) {
            journal(proc, "MAIL_BRIDGE", QStringLiteral("Societe emettrice non renseignee : ") + erreur, "ECHEC");
            return false;
        }
        if (!ChargerSociete(connection, raison, signature, erreur)) {
            journal(proc, "MAIL_BRIDGE", QStringLiteral("Impossible de relire la societe emettrice : ") + erreur, "ECHEC");
            return false;
        }
    }
    // Without a client name the greeting uses the email address.
    const QString destinataire = Trim(nomClient).isEmpty() ? emailClient : Trim(nomClient);
    const QString sujet = QStringLiteral("Lien d'autorisation bancaire - ") + raison;
    const QString corps = CorpsMailLienBridge(destinataire, lienBridge, raison, signature);
    // The trimmed address is sent, while the journal line below shows the address as given.
    if (EnvoyerEmailChilkatSimple(raison, Trim(emailClient), destinataire, sujet, corps, erreur)) {
        journal(proc, "MAIL_BRIDGE", QStringLiteral("Lien Bridge envoye a ") + emailClient, "OK");
        return true;
    }
    journal(proc, "MAIL_BRIDGE", QStringLiteral("Erreur envoi mail Bridge : ") + erreur, "ECHEC");
    return false;
}

// The code travels in clear in the mail body. The "OK" journal line names only the login, not the
// address or the code.
bool TOKMail::EnvoyerCodeRecuperation(SqlConnection& connection, const QString& email, const QString& login,
                                      const QString& code, QString& erreur, const TLogOperationProc& proc)
{
    erreur.clear();
    QString raison;
    QString signature;
    // Unlike the bank link, no company setup is attempted here; a missing company just fails.
    if (!ChargerSociete(connection, raison, signature, erreur)) {
        journal(proc, "MOT_DE_PASSE_OUBLIE", QStringLiteral("Lecture identification societe impossible : ") + erreur,
            "ECHEC");
        return false;
    }
    const QString sujet = QStringLiteral("[Clarvel] Code de recuperation du mot de passe");
    const QStringList lignes = {
        QStringLiteral("Une recuperation de mot de passe Clarvel a ete demandee."),
        QString(),
        QStringLiteral("Societe : ") + raison,
        QStringLiteral("Utilisateur : ") + login,
        QStringLiteral("Code temporaire : ") + code,
        QString(),
        QStringLiteral("Ce code est valable 10 minutes et ne peut etre utilise qu'une fois."),
        QStringLiteral("Si vous n'avez pas demande ce code, prevenez votre administrateur."),
        QString(),
        QStringLiteral("Message automatique. Merci de ne pas repondre."),
    };
    // The login is used as the recipient's display name.
    const bool envoye = EnvoyerEmailChilkatSimple(raison, Trim(email), login, sujet, lignes.join(kCRLF), erreur);
    if (envoye)
        journal(proc, "MOT_DE_PASSE_OUBLIE", QStringLiteral("Code de recuperation envoye a une adresse masquee pour ") + login,
            "OK");
    else
        journal(proc, "MOT_DE_PASSE_OUBLIE", QStringLiteral("Envoi du code impossible : ") + erreur, "ECHEC");
    return envoye;
}

bool TOKMail::EnvoyerRapportSynchronisation(SqlConnection& connection, bool succes, int nouvellesEcritures,
                                            const QDateTime& debut, const QDateTime& fin, const QString& detail,
                                            const QString& alertesConsentement, QString& erreur,
                                            const TLogOperationProc& proc)
{
    erreur.clear();
    // Everything runs inside one try, so any database or other exception becomes `erreur` and an
    // "ECHEC" line.
    try {
        if (!connection.isOpen()) {
            erreur = QStringLiteral("Base SQLite non connectee");
            journal(proc, "RAPPORT_SYNC", erreur, "ECHEC");
            return false;
        }
        // The report goes to the email of the first company row by societe_id, with the company
        // name as sender and recipient name.
        SqlQuery q(connection, QStringLiteral("SELECT raison_sociale, email FROM T_IDENTIFICATION_SOCIETE "
                                              "ORDER BY societe_id LIMIT 1"));
        // A missing company or a blank email is journaled as "INFO" and returns false with an
        // empty `erreur`. It is a skipped report, not a failure.
        if (!q.next()) {
            journal(proc, "RAPPORT_SYNC", QStringLiteral("Rapport non envoye : identification societe absente"), "INFO");
            return false;
        }
        const QString raison = Trim(q.text(0));
        const QString email = Trim(q.text(1));
        // The query is reset before the mail is sent, so the database is no longer being read
        // during the slower SMTP exchange.
        q.reset();
        if (email.isEmpty()) {
            journal(proc, "RAPPORT_SYNC", QStringLiteral("Rapport non envoye : email societe non renseigne"), "INFO");
            return false;
        }

        const QString statut = succes ? QStringLiteral("SUCCES") : QStringLiteral("ECHEC");
        const QString alertes = Trim(alertesConsentement);
        // A detail such as "  commande 12" is trimmed, matched ignoring case and made a command
        // report. A command report has a different subject and title and no count of new entries.
        const bool commande = Trim(detail).startsWith(QStringLiteral("COMMANDE"), Qt::CaseInsensitive);
        QString sujet;
        QStringList lignes;
        if (commande) {
            sujet = QStringLiteral("[Clarvel] Rapport de commande silencieuse - ") + statut;
            lignes << QStringLiteral("Rapport automatique de commande Clarvel");
        } else {
            sujet = QStringLiteral("[Clarvel] Rapport de synchronisation - ") + statut;
            // The consent alert appears in the subject only for synchronisation reports. Both
            // kinds get the alert block in the body.
            if (!alertes.isEmpty()) sujet += QStringLiteral(" - ALERTE CONSENTEMENT");
            lignes << QStringLiteral("Rapport automatique de synchronisation Clarvel");
        }
        lignes << QString() << QStringLiteral("Societe : ") + raison << QStringLiteral("Statut : ") + statut
               << QStringLiteral("Debut : ") + Regional::DateTimeFr(debut)
               << QStringLiteral("Fin : ") + Regional::DateTimeFr(fin);
        if (!commande) lignes << QStringLiteral("Nouvelles ecritures : ") + QString::number(nouvellesEcritures);
        lignes << QString() << QStringLiteral("Detail : ") + detail;

        QString corps;
        // Unlike the other mails, every line here ends with CRLF, so the blocks added below follow
        // directly.
        for (const QString& l : lignes) corps += l + kCRLF;
        if (!alertes.isEmpty()) {
            // A 60-character line of "=" frames the alert title.
            const QString barre(60, u'=');
            corps += kCRLF + barre + kCRLF + QStringLiteral("ALERTES CONSENTEMENT DSP2") + kCRLF + barre + kCRLF +
                     alertes + kCRLF;
        }
        corps += kCRLF + QStringLiteral("Message automatique. Merci de ne pas repondre a cet email.");

        // A send failure is journaled under "RAPPORT_SYNC" even for a command report; only the
        // success line uses "RAPPORT_COMMANDE".
        if (!EnvoyerEmailChilkatSimple(raison, email, raison, sujet, corps, erreur)) {
            journal(proc, "RAPPORT_SYNC", QStringLiteral("Erreur envoi rapport de synchronisation : ") + erreur, "ECHEC");
            return false;
        }
        if (commande)
            journal(proc, "RAPPORT_COMMANDE", QStringLiteral("Rapport de commande ") + statut + QStringLiteral(" envoye a ") + email,
                "OK");
        else
            journal(proc, "RAPPORT_SYNC",
                QStringLiteral("Rapport de synchronisation ") + statut + QStringLiteral(" envoye a ") + email, "OK");
        return true;
    } catch (const std::exception& e) {
        erreur = texteErreur(e);
        journal(proc, "RAPPORT_SYNC", QStringLiteral("Erreur preparation rapport de synchronisation : ") + erreur, "ECHEC");
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Data module wrappers: the data module's connection and journal, the reason discarded.

bool TDataModule1::EnvoyerMailLienBridge(const QString& AEmailClient, const QString& ANomClient,
                                         const QString& ALienBridge)
{
    // The reason is dropped. The caller only learns success, and the details stay in the journal
    // written through logProc.
    QString erreur;
    return TOKMail::EnvoyerMailLienBridge(UnConnection_dossier, AEmailClient, ANomClient, ALienBridge, erreur,
                                          logProc());
}

bool TDataModule1::EnvoyerRapportSynchronisation(bool ASucces, int ANbEcritures, const QDateTime& ADebutSync,
                                                 const QDateTime& AFinSync, const QString& ADetail,
                                                 const QString& AAlertesConsentement)
{
    // Like the wrapper above, this uses the data module's connection and journal and gives back
    // only the boolean.
    QString erreur;
    return TOKMail::EnvoyerRapportSynchronisation(UnConnection_dossier, ASucces, ANbEcritures, ADebutSync, AFinSync,
                                                  ADetail, AAlertesConsentement, erreur, logProc());
}
