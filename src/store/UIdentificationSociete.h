#pragma once
#include <QString>
#include <functional>

class SqlConnection;

// The values the company form shows and saves, one per field of the form.
struct TSocieteSaisie {
    QString RaisonSociale;
    QString Siret;
    QString Adresse;
    QString CodePostal;
    QString Ville;
    QString Telephone;
    QString Email;
    QString ContactNom;
    QString ContactEmail;
    QString RepertoireExport;
    QString CodeSecuriteConsole;
    // The company's Bridge external user identifier ("Identifiant utilisateur Bridge").
    QString BridgeExternalUserId;
};

// Shows the company form modally on the given connection; true when the form closed by saving.
// The desktop program provides it; the core library never builds a window itself.
using TAfficherFormulaireSociete = std::function<bool(SqlConnection&)>;

// The company record: the row of T_IDENTIFICATION_SOCIETE with the lowest societe_id.
// Class-level operations only; each takes the connection and does not keep it.
class TIdentificationSociete {
public:
    TIdentificationSociete() = delete;

    static constexpr int LongueurMaxBridgeExternalUserId = 80;

    // Creates the table when missing and adds the columns older databases lack.
    // Nothing happens on a closed connection; errors are let through.
    static void EnsureTable(SqlConnection& connection);
    // True when the table has the column (names compared ignoring case); false on a closed connection.
    static bool ColumnExists(SqlConnection& connection, const QString& table, const QString& column);

    // Readers: true with the value, or false with a French error text and an empty value.
    static bool LireRaisonSociale(SqlConnection& connection, QString& raisonSociale, QString& erreur);
    static bool LireEmailRapport(SqlConnection& connection, QString& email, QString& erreur);
    static bool LireCodeSecuriteConsole(SqlConnection& connection, QString& code, QString& erreur);

    // Checks, pure functions of one text.
    static bool RaisonSocialeValide(const QString& raisonSociale);
    static bool EmailValide(const QString& email);
    static QString NormaliserCodeSecuriteConsole(const QString& code);
    static bool CodeSecuriteConsoleValide(const QString& code);
    // A fresh 8-character console code (the first hexadecimal digits of a new UUID); empty on failure.
    static QString GenererCodeSecuriteConsole();

    // What the form shows when it opens: the stored values, the placeholder name cleared, the export
    // folder proposed as <programFolder>/datas/releves when empty and a fresh console code proposed
    // when the stored one is not valid. False with a French error text (values left empty) when the
    // connection is closed or the reading fails.
    static bool ChargerEcran(SqlConnection& connection, const QString& programFolder, TSocieteSaisie& valeurs,
                             QString& erreur);
    // Checks and saves the form's values (one UPDATE of the company row, or one INSERT when the table
    // is empty), journals the save and refreshes the data module's Bridge user identifier.
    // False with a French error text; nothing is written then.
    static bool Enregistrer(SqlConnection& connection, const TSocieteSaisie& valeurs, QString& erreur);

    // Opens the company form and, once saved, reads the company name again. False with a French
    // text when the connection is closed, no form can be shown or the form was cancelled.
    static bool ConfigurerSocieteEmettrice(SqlConnection& connection, const TAfficherFormulaireSociete& afficher,
                                           QString& raisonSociale, QString& erreur);
    // The company name, or the company form when it is missing.
    static bool VerifierSocieteEmettrice(SqlConnection& connection, const TAfficherFormulaireSociete& afficher,
                                         QString& raisonSociale, QString& erreur);
    // Same, with the form the desktop program installed (none in a silent run).
    static bool ConfigurerSocieteEmettrice(SqlConnection& connection, QString& raisonSociale, QString& erreur);
    static bool VerifierSocieteEmettrice(SqlConnection& connection, QString& raisonSociale, QString& erreur);

    // The desktop program installs its form here at start; an empty function removes it.
    static void DefinirFormulaire(TAfficherFormulaireSociete afficher);
    static const TAfficherFormulaireSociete& Formulaire();
};
