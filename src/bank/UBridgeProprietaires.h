#pragma once
#include <QString>
#include <vector>

class SqlConnection;

// An account owner: the person who receives a bank connect link.
struct TBridgeProprietaireCompte {
    qint64 ProprietaireId = 0; // row of T_PROPRIETAIRES_COMPTES; 0 for none
    QString Nom;               // company or client name
    QString Email;             // address the link is mailed to
    QString Telephone;
    QString Observation;       // free note
};

// The account owners (T_PROPRIETAIRES_COMPTES) and the journal of the connect links sent
// (T_ENVOIS_LIENS_BRIDGE). Class-level operations on a connection they do not keep; database
// errors are let through.
class TBridgeProprietaires {
public:
    TBridgeProprietaires() = delete;

    // Creates both tables and their indexes when missing; nothing on a closed connection.
    static void EnsureTable(SqlConnection& connection);
    // One row of the link journal, dated by the clock; nothing on a closed connection.
    static void JournaliserLien(SqlConnection& connection, qint64 AProprietaireId, const QString& ANom,
                                const QString& AEmail, const QString& ALienBridge, const QString& AJsonReponse,
                                const QString& AResultat, const QString& AMessage);
    // The active owners by name, then e-mail.
    static std::vector<TBridgeProprietaireCompte> ListerActifs(SqlConnection& connection);
    // The first owner whose e-mail equals `email` ignoring case; 0 when none.
    static qint64 RechercherParEmail(SqlConnection& connection, const QString& email);

    // Checks and saves an owner. `ACurrentId` is the owner being edited (0: a new one); a known
    // e-mail makes a new owner the one already stored. On success `ACurrentId` is the saved row and
    // `ASelection` what was saved; false with the French text to show when a check fails.
    static bool Sauver(SqlConnection& connection, qint64& ACurrentId, const QString& ANom, const QString& AEmail,
                       const QString& ATelephone, const QString& AObservation, TBridgeProprietaireCompte& ASelection,
                       QString& AMessage);
};
