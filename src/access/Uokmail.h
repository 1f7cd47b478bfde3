#pragma once
#include "store/Udatamodule1.h"

#include <QDateTime>
#include <QString>

class SqlConnection;

// Every mail of the program: the bank authorisation link to an account's owner, the password
// recovery code, and the synchronisation or silent-command report to the company's report address.
// All leave through EnvoyerEmailChilkatSimple, over the deployment's SMTP account (STARTTLS,
// authenticated). Class-level operations only; each returns false with a French reason in `erreur`
// and writes its journal lines through the optional callback (source "Uokmail").
class TOKMail {
public:
    TOKMail() = delete;

    // Start-up of the mail component: deciphers the deployment's SMTP password once, with the
    // cipher key in force. Arreter forgets it.
    static void Demarrer();
    static void Arreter();

    static void EcrireLog(const QString& operation, const QString& message, const QString& resultat,
                          const QString& source, const TLogOperationProc& log);
    static bool ColumnExists(SqlConnection& connection, const QString& table, const QString& column);
    // Creates T_PARAMETRES_SMTP (id, signature) when missing, adds "signature" when it lacks it.
    static void EnsureTable(SqlConnection& connection);
    // The company name and the mail signature ("Cordialement," and the name when none is set).
    static bool ChargerSociete(SqlConnection& connection, QString& raisonSociale, QString& signature, QString& erreur);
    // The SMTP deployment settings pass their checks.
    static bool SMTPConstantesOK(QString& erreur);
    // Settings and issuing company ready, before a bank link is created.
    static bool VerifierSMTPPret(SqlConnection& connection, QString& erreur, const TLogOperationProc& log = {});
    static QString CorpsMailLienBridge(const QString& nomClient, const QString& lien, const QString& raisonSociale,
                                       const QString& signature);
    // The one sender. `copie` and `pieceJointe` are optional.
    static bool EnvoyerEmailChilkatSimple(const QString& raisonSociale, const QString& adresse, const QString& nom,
                                          const QString& sujet, const QString& corps, QString& erreur,
                                          const QString& copie = {}, const QString& pieceJointe = {});
    static bool EnvoyerMailLienBridge(SqlConnection& connection, const QString& emailClient, const QString& nomClient,
                                      const QString& lienBridge, QString& erreur, const TLogOperationProc& log = {});
    static bool EnvoyerCodeRecuperation(SqlConnection& connection, const QString& email, const QString& login,
                                        const QString& code, QString& erreur, const TLogOperationProc& log = {});
    // A detail text starting with "COMMANDE" (any case, after blanks) makes it a command report.
    static bool EnvoyerRapportSynchronisation(SqlConnection& connection, bool succes, int nouvellesEcritures,
                                              const QDateTime& debut, const QDateTime& fin, const QString& detail,
                                              const QString& alertesConsentement, QString& erreur,
                                              const TLogOperationProc& log = {});
};
