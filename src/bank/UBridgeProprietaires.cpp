/*
 * Stores account owners and the journal of the connect links sent to them, using a connection
 * owned by the caller. Writes go through EnsureTable first, so the tables and indexes exist before
 * any insert or update; ListerActifs and RechercherParEmail do not call it. Sauver trims and
 * checks the fields, then picks between an update and an insert. A caller-supplied id wins;
 * otherwise an owner with the same e-mail (ignoring case) is updated; otherwise a new row is
 * added. Dates and times come from one reading of the application clock, stored as separate ISO
 * date and time text.
 */
#include "bank/UBridgeProprietaires.h"

#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"

using Regional::Trim;

namespace {

const char* const kOwners =
    "CREATE TABLE IF NOT EXISTS T_PROPRIETAIRES_COMPTES ("
    "proprietaire_id INTEGER PRIMARY KEY AUTOINCREMENT, nom VARCHAR(200) NOT NULL, email VARCHAR(120) NOT NULL, "
    "telephone VARCHAR(50), observation VARCHAR(255), actif INTEGER DEFAULT 1, date_creation DATE, "
    "heure_creation TIME, user_creation TEXT(50), date_modification DATE, heure_modification TIME, "
    "user_modification TEXT(50))";
// The index is unique, so an update that gives one owner another owner's exact e-mail fails with a
// database error, which is not caught here.
const char* const kOwnersIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_proprietaires_email ON T_PROPRIETAIRES_COMPTES (email)";
const char* const kLinks =
    "CREATE TABLE IF NOT EXISTS T_ENVOIS_LIENS_BRIDGE ("
    "envoi_id INTEGER PRIMARY KEY AUTOINCREMENT, proprietaire_id INTEGER, nom VARCHAR(200), email VARCHAR(120), "
    "lien_bridge TEXT, json_reponse TEXT, date_envoi DATE, heure_envoi TIME, resultat TEXT(30), message TEXT)";
// The journal is indexed by address, then by send date.
const char* const kLinksIndex =
    "CREATE INDEX IF NOT EXISTS idx_envois_bridge_email ON T_ENVOIS_LIENS_BRIDGE (email, date_envoi)";

} // namespace

void TBridgeProprietaires::EnsureTable(SqlConnection& connection)
{
    if (!connection.isOpen()) return;
    // Only reads once the tables exist (every start): no write lock to wait for then.
    SqlTransaction t(connection, SqlTransaction::Mode::Deferred);
    // All four statements run in order in one transaction, each table before its index.
    for (const char* sql : {kOwners, kOwnersIndex, kLinks, kLinksIndex}) connection.exec(QString::fromLatin1(sql));
    t.commit();
}

void TBridgeProprietaires::JournaliserLien(SqlConnection& connection, qint64 AProprietaireId, const QString& ANom,
                                           const QString& AEmail, const QString& ALienBridge,
                                           const QString& AJsonReponse, const QString& AResultat,
                                           const QString& AMessage)
{
    if (!connection.isOpen()) return;
    // The tables are ensured first, so a link can be journaled before any owner has been saved.
    EnsureTable(connection);
    const QDateTime maintenant = appClock().now();
    SqlQuery q(connection, QStringLiteral("INSERT INTO T_ENVOIS_LIENS_BRIDGE (proprietaire_id, nom, email, "
                                          "lien_bridge, json_reponse, date_envoi, heure_envoi, resultat, message) "
                                          "VALUES (:id, :nom, :email, :lien, :json, :d, :h, :resultat, :message)"));
    q.bind("id", AProprietaireId)
        .bind("nom", ANom)
        .bind("email", AEmail)
        .bind("lien", ALienBridge)
        .bind("json", AJsonReponse)
        .bind("d", Regional::DateIso(maintenant.date()))
        .bind("h", Regional::TimeText(maintenant.time()))
        .bind("resultat", AResultat)
        .bind("message", AMessage);
    q.exec();
}

std::vector<TBridgeProprietaireCompte> TBridgeProprietaires::ListerActifs(SqlConnection& connection)
{
    std::vector<TBridgeProprietaireCompte> rows;
    // A closed connection gives an empty list instead of an error.
    if (!connection.isOpen()) return rows;
    // Read as text whatever type the columns were declared with.
    SqlQuery q(connection,
               QStringLiteral("SELECT proprietaire_id, CAST(nom AS VARCHAR(200)), CAST(email AS VARCHAR(120)), "
                              "CAST(telephone AS VARCHAR(50)), CAST(observation AS VARCHAR(255)), actif "
                              "FROM T_PROPRIETAIRES_COMPTES WHERE actif = 1 ORDER BY nom, email"));
    while (q.next()) {
        TBridgeProprietaireCompte r;
        r.ProprietaireId = q.integer(0);
        r.Nom = q.text(1);
        r.Email = q.text(2);
        r.Telephone = q.text(3);
        r.Observation = q.text(4);
        // `actif` is selected but not copied into the row; the WHERE clause already keeps only
        // active owners.
        rows.push_back(std::move(r));
    }
    return rows;
}

qint64 TBridgeProprietaires::RechercherParEmail(SqlConnection& connection, const QString& email)
{
    SqlQuery q(connection, QStringLiteral("SELECT proprietaire_id FROM T_PROPRIETAIRES_COMPTES "
                                          "WHERE LOWER(email) = LOWER(:email) LIMIT 1"));
    q.bind("email", email);
    return q.next() ? q.integer(0) : 0;
}

bool TBridgeProprietaires::Sauver(SqlConnection& connection, qint64& ACurrentId, const QString& ANom,
                                  const QString& AEmail, const QString& ATelephone, const QString& AObservation,
                                  TBridgeProprietaireCompte& ASelection, QString& AMessage)
{
    AMessage.clear();
    const QString nom = Trim(ANom);
    const QString email = Trim(AEmail);
    const QString tel = Trim(ATelephone);
    const QString obs = Trim(AObservation);
    if (nom.isEmpty()) {
        AMessage = QStringLiteral("Le nom du client ou de la societe est obligatoire.");
        return false;
    }
    // The only format check is the presence of '@', so "a@" passes.
    if (email.isEmpty() || !email.contains(u'@')) {
        AMessage = QStringLiteral("Email obligatoire et valide.");
        return false;
    }
    EnsureTable(connection);
    // A typed e-mail that is already known updates that owner instead of creating a second one;
    // an owner picked in the list keeps its number even when its e-mail changes.
    qint64 id = ACurrentId;
    // Example: when ACurrentId is 0 and the typed e-mail is stored on owner 7, id becomes 7 and
    // the branch below updates row 7.
    if (id < 1) id = RechercherParEmail(connection, email);
    const QDateTime maintenant = appClock().now();
    const QString jour = Regional::DateIso(maintenant.date());
    const QString heure = Regional::TimeText(maintenant.time());
    if (id < 1) {
        SqlQuery q(connection,
                   QStringLiteral("INSERT INTO T_PROPRIETAIRES_COMPTES (nom, email, telephone, observation, actif, "
                                  "date_creation, heure_creation, user_creation) "
                                  "VALUES (:nom, :email, :tel, :obs, 1, :d, :h, 'SYSTEM')"));
        q.bind("nom", nom).bind("email", email).bind("tel", tel).bind("obs", obs).bind("d", jour).bind("h", heure);
        q.exec();
        // The new row's id comes from the connection's last insert.
        id = connection.lastInsertId();
    } else {
        SqlQuery q(connection,
                   QStringLiteral("UPDATE T_PROPRIETAIRES_COMPTES SET nom = :nom, email = :email, telephone = :tel, "
                                  "observation = :obs, actif = 1, date_modification = :d, heure_modification = :h, "
                                  "user_modification = 'SYSTEM' WHERE proprietaire_id = :id"));
        q.bind("nom", nom).bind("email", email).bind("tel", tel).bind("obs", obs).bind("d", jour).bind("h", heure);
        q.bind("id", id);
        q.exec();
    }
    // Writing the id back means a second save of the same form updates this row instead of
    // inserting another.
    ACurrentId = id;
    ASelection = TBridgeProprietaireCompte{id, nom, email, tel, obs};
    return true;
}
