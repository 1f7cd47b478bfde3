/*
 * Records and checks the acceptance of the terms of sale and use by the current operating-system
 * user on this installation. The text is built once from fixed ASCII lines and hashed, and an
 * identity is derived from the machine id, the program folder and the user. A proof joins that
 * identity, the version and the hash, and is then enciphered. Assurer is the entry point: it
 * checks T_ACCEPTATION_CGV through CGVDejaAcceptees, shows the window installed by DefinirFenetre
 * only in an interactive run, records the acceptance, and journals each outcome in
 * T_LOG_OPERATIONS. The imposed user and the window are function-local statics shared by every
 * call, so DefinirUtilisateurOS and DefinirFenetre take effect only for the checks made after
 * them.
 */
#include "shell/UClarvelCGV.h"

#include "platform/Clock.h"
#include "platform/OsUser.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Utools.h"
#include "store/Utoolscrypt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

namespace {

// The version is part of the lookup key, the unique index and the proof, so changing it makes
// every earlier row fail the lookup and asks every user again, even when the text is unchanged.
const QString kVersion = QStringLiteral("2026-08-02");

// The lines of the terms; joined with CR LF by Texte(). Plain ASCII on purpose: the hash must not
// depend on how an editor or a compiler treats accents.
const char* const kLignes[] = {
    "CONDITIONS GENERALES DE VENTE ET D'UTILISATION DU LOGICIEL CLARVEL",
    "Version 2026-08-02",
    "",
    "Article 1 - Objet",
    "Les presentes conditions generales regissent la mise a disposition et l'utilisation du logiciel",
    "Clarvel, qui recupere les donnees bancaires de l'entreprise utilisatrice aupres d'un service",
    "d'agregation bancaire agree, les conserve dans une base locale et produit des releves et des",
    "fichiers destines a sa comptabilite.",
    "",
    "Article 2 - Acceptation",
    "L'utilisation du logiciel suppose l'acceptation sans reserve des presentes conditions. Cette",
    "acceptation est demandee a chaque utilisateur du systeme d'exploitation, sur chaque installation,",
    "pour chaque version des conditions. Elle est enregistree dans la base locale avec une empreinte",
    "du texte accepte et une preuve chiffree. Les commandes planifiees (synchro, export) ne",
    "fonctionnent qu'apres une acceptation faite par le meme utilisateur dans le programme.",
    "",
    "Article 3 - Licence",
    "L'editeur concede a l'entreprise utilisatrice un droit d'utilisation personnel, non exclusif et",
    "non cessible du logiciel, pour ses besoins internes et pour la duree de son abonnement. Toute",
    "copie, modification, decompilation ou mise a disposition d'un tiers est interdite, sauf dans les",
    "limites permises par la loi.",
    "",
    "Article 4 - Service d'agregation bancaire",
    "La connexion aux banques passe par un prestataire d'agregation agree par l'autorite de controle.",
    "L'entreprise utilisatrice donne elle-meme son consentement a ce prestataire pour chacun de ses",
    "comptes; ce consentement doit etre renouvele periodiquement, le logiciel signalant les",
    "consentements proches de leur fin. Les conditions du prestataire s'appliquent a ce service.",
    "",
    "Article 5 - Donnees",
    "Les donnees bancaires recuperees restent la propriete de l'entreprise utilisatrice. Elles sont",
    "conservees sur ses postes, dans la base locale du logiciel, dont elle assure la sauvegarde. Les",
    "secrets de connexion sont conserves sous forme chiffree. L'editeur n'a pas acces a ces donnees.",
    "Les rapports de synchronisation sont envoyes a l'adresse de messagerie choisie par l'entreprise.",
    "",
    "Article 6 - Obligations de l'utilisateur",
    "L'entreprise utilisatrice veille a la confidentialite des mots de passe et du code de securite des",
    "commandes, attribue les niveaux d'acces a bon escient et controle les ecritures avant de les",
    "integrer a sa comptabilite. Les fichiers produits ne dispensent pas de ce controle.",
    "",
    "Article 7 - Responsabilite",
    "L'editeur apporte le soin d'un professionnel a la conception du logiciel. Il ne repond pas des",
    "interruptions du service d'agregation, des donnees transmises par les banques, ni des dommages",
    "indirects. Sa responsabilite est limitee au montant de l'abonnement des douze derniers mois.",
    "",
    "Article 8 - Evolution des conditions",
    "L'editeur peut faire evoluer les presentes conditions. Une nouvelle version est presentee au",
    "demarrage du logiciel et doit etre acceptee pour continuer a l'utiliser.",
    "",
    "Article 9 - Droit applicable",
    "Les presentes conditions sont soumises au droit francais. Tout litige releve des tribunaux",
    "competents du siege de l'editeur, apres une tentative de reglement amiable.",
};

QString construireTexte()
{
    // Each line is converted from Latin-1, which maps ASCII bytes one to one, so the resulting
    // QString and its UTF-8 form stay byte-identical to the literals.
    QStringList lignes;
    for (const char* l : kLignes) lignes << QString::fromLatin1(l);
    return lignes.join(QStringLiteral("\r\n"));
}

// Lower-case hex, 64 digits for any input; callers that need upper case, like HashCGV, convert the
// result themselves.
QString sha256Hex(const QByteArray& octets)
{
    return QString::fromLatin1(QCryptographicHash::hash(octets, QCryptographicHash::Sha256).toHex());
}

// Holds the user imposed by DefinirUtilisateurOS; an empty uid means no user is imposed.
struct UtilisateurOS {
    QString uid;
    QString login;
};

// Constructed on first use and shared by every call in the process, so one DefinirUtilisateurOS
// affects all later identities.
UtilisateurOS& utilisateurImpose()
{
    static UtilisateurOS u;
    return u;
}

// Starts empty, so until DefinirFenetre runs, Assurer counts the window as refused and Afficher
// shows nothing.
TClarvelCGV::TFenetre& fenetre()
{
    static TClarvelCGV::TFenetre f;
    return f;
}

// A SqlError gives its own message, which is preferred over the generic what() text of other
// exceptions.
QString texteErreur(const std::exception& e)
{
    if (const auto* sql = dynamic_cast<const SqlError*>(&e)) return sql->message();
    return QString::fromUtf8(e.what());
}

QString texteSansCle()
{
    return QStringLiteral("la preuve d'acceptation ne peut pas etre calculee : ") + TexteCleChiffrementInvalide();
}

} // namespace

QString TClarvelCGV::Version() { return kVersion; }

const QString& TClarvelCGV::Texte()
{
    // Built once on first call; later calls return the same reference.
    static const QString t = construireTexte();
    return t;
}

QString TClarvelCGV::HashCGV()
{
    // Cached like the text; upper-cased so the stored hash and the one in the proof have one
    // spelling, though both comparisons ignore case.
    static const QString h = sha256Hex(Texte().toUtf8()).toUpper();
    return h;
}

QString TClarvelCGV::IdentifiantInstallation(const QString& dossierProgramme)
{
    QByteArray machine;
    QFile f(QStringLiteral("/etc/machine-id"));
    // When the file cannot be opened, the machine part stays empty and the identifier rests on the
    // folder alone.
    if (f.open(QIODevice::ReadOnly)) machine = f.readAll().trimmed();
    // The same folder reached through a link is the same installation.
    const QFileInfo info(dossierProgramme);
    // canonicalFilePath is empty when the folder does not exist; the cleaned absolute path then
    // stands in, so a missing folder still gives a stable identifier.
    QString dossier = info.canonicalFilePath();
    if (dossier.isEmpty()) dossier = QDir::cleanPath(info.absoluteFilePath());
    // The two parts are joined without a separator before hashing, which gives 64 lower-case hex
    // digits.
    return sha256Hex(machine + dossier.toUtf8());
}

QString TClarvelCGV::JetonUtilisateur(const QString& uid, const QString& login)
{
    // For example, uid "1000" and login "compta" hash "1000compta"; the first 24 of the 64 hex
    // digits are kept.
    return sha256Hex((uid + login).toUtf8()).left(24);
}

TClarvelCGV::Identite TClarvelCGV::IdentiteCourante()
{
    const UtilisateurOS& impose = utilisateurImpose();
    // The uid decides for both fields: with an empty imposed uid, the process's own uid and login
    // are used even if an imposed login was given.
    const QString uid = impose.uid.isEmpty() ? OsUser::uid() : impose.uid;
    const QString login = impose.uid.isEmpty() ? OsUser::loginName() : impose.login;
    Identite id;
    // chemin_prog is the run's program folder, so two copies of the program on one machine are two
    // installations.
    id.installation = IdentifiantInstallation(chemin_prog);
    id.jeton = JetonUtilisateur(uid, login);
    // Cut to 120 UTF-16 units to fit the utilisateur_windows column; an empty login falls back to
    // KVNomUtilisateurWindows. The token above is still built from the empty login.
    id.utilisateur = Regional::CutUtf16(login.isEmpty() ? KVNomUtilisateurWindows() : login, 120);
    return id;
}

void TClarvelCGV::DefinirUtilisateurOS(const QString& uid, const QString& login)
{
    utilisateurImpose() = UtilisateurOS{uid, login};
}

QString TClarvelCGV::TextePreuve(const Identite& identite)
{
    // The fields are joined by '|', e.g. CLARVEL_CGV|<64 hex>|<24 hex>|version|<64 hex>. Any
    // change in installation, user, version or text gives a different proof.
    return QStringLiteral("CLARVEL_CGV|") + identite.installation + u'|' + identite.jeton + u'|' + kVersion + u'|' +
           HashCGV();
}

QString TClarvelCGV::PreuveCGV(const Identite& identite)
{
    // Without a valid key the result is empty, which EnregistrerAcceptation turns into
    // texteSansCle.
    if (!CleChiffrementValide()) return {};
    return encrypt(TextePreuve(identite));
}

void TClarvelCGV::JournalCGV(SqlConnection& connection, const QString& message, const QString& resultat)
{
    // A closed connection is skipped silently, so callers may journal without checking first.
    if (!connection.isOpen()) return;
    try {
        const QDateTime now = appClock().now();
        SqlQuery q(connection, QStringLiteral("INSERT INTO T_LOG_OPERATIONS (date_log, heure_log, user_login, "
                                              "user_niveau, operation, message, resultat, source) VALUES (:d, :h, "
                                              ":u, 0, 'CGV', :m, :r, 'CLARVEL_CGV')"));
        // The row's user is the environment user name, not the imposed one; the level is fixed at
        // 0 in the statement.
        q.bind("d", Regional::DateIso(now.date()))
            .bind("h", Regional::TimeText(now.time()))
            .bind("u", OsUser::environmentUserName())
            .bind("m", Regional::CutUtf16(message, 4000))
            .bind("r", resultat);
        q.exec();
    } catch (...) {
        // The terms journal never disturbs the check it reports on.
    }
}

void TClarvelCGV::EnsureTableCGV(SqlConnection& connection)
{
    // Only reads once the tables exist (every start): no write lock to wait for then.
    SqlTransaction t(connection, SqlTransaction::Mode::Deferred);
    connection.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS T_ACCEPTATION_CGV (acceptation_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "installation_id TEXT(160) NOT NULL, windows_token TEXT(40) NOT NULL, cgv_version TEXT(20) NOT NULL, "
        "cgv_hash TEXT(80) NOT NULL, preuve TEXT(1000) NOT NULL, date_acceptation TEXT(19) NOT NULL, "
        "utilisateur_windows TEXT(120))"));
    connection.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS UX_ACCEPTATION_CGV ON T_ACCEPTATION_CGV "
                                   "(installation_id, windows_token, cgv_version)"));
    t.commit();
}

bool TClarvelCGV::CGVDejaAcceptees(SqlConnection& connection)
{
    // Creating the table first lets a first run find no row and answer false instead of failing on
    // a missing table.
    EnsureTableCGV(connection);
    const Identite id = IdentiteCourante();
    SqlQuery q(connection, QStringLiteral("SELECT cgv_hash, preuve FROM T_ACCEPTATION_CGV WHERE installation_id = "
                                          ":installation AND windows_token = :windows AND cgv_version = :version "
                                          "ORDER BY acceptation_id DESC LIMIT 1"));
    q.bind("installation", id.installation).bind("windows", id.jeton).bind("version", kVersion);
    // No row for this installation, user and version means not accepted.
    if (!q.next()) return false;
    // A row whose stored hash differs from the current text's hash counts as not accepted, so the
    // text cannot change under one version label unnoticed.
    if (QString::compare(q.text(0), HashCGV(), Qt::CaseInsensitive) != 0) return false;
    // Without a key no proof can be checked: nothing passes.
    if (!CleChiffrementValide()) return false;
    const QString preuve = Decrypt(q.text(1));
    // The stored proof must decipher to the proof rebuilt now. A row copied from another
    // installation or user, or an undecipherable proof, fails; an empty result also fails.
    return !preuve.isEmpty() && QString::compare(preuve, TextePreuve(id), Qt::CaseInsensitive) == 0;
}

bool TClarvelCGV::EnregistrerAcceptation(SqlConnection& connection, QString& erreur)
{
    erreur.clear();
    try {
        EnsureTableCGV(connection);
        const Identite id = IdentiteCourante();
        // Computed before the transaction opens, so a missing key returns without taking a write
        // lock.
        const QString preuve = PreuveCGV(id);
        if (preuve.isEmpty()) {
            erreur = texteSansCle();
            return false;
        }
        // The row is written in its own transaction, which the commit below ends; an exception
        // before the commit skips it.
        SqlTransaction t(connection);
        // The subquery reuses the acceptation_id of an existing row for the same triple, so
        // REPLACE overwrites it in place. When there is none it yields NULL and SQLite assigns a
        // new id.
        SqlQuery q(connection,
                   QStringLiteral("INSERT OR REPLACE INTO T_ACCEPTATION_CGV (acceptation_id, installation_id, "
                                  "windows_token, cgv_version, cgv_hash, preuve, date_acceptation, "
                                  "utilisateur_windows) VALUES ((SELECT acceptation_id FROM T_ACCEPTATION_CGV WHERE "
                                  "installation_id = :installation AND windows_token = :windows AND cgv_version = "
                                  ":version), :installation, :windows, :version, :hash, :preuve, :date, "
                                  ":utilisateur)"));
        const QDateTime now = appClock().now();
        q.bind("installation", id.installation)
            .bind("windows", id.jeton)
            .bind("version", kVersion)
            .bind("hash", HashCGV())
            .bind("preuve", preuve)
            .bind("date", Regional::DateIso(now.date()) + u' ' + Regional::TimeText(now.time()))
            .bind("utilisateur", id.utilisateur);
        // Database errors from the table, the query or the commit land in the catch blocks below
        // and become the reason in erreur.
        q.exec();
        t.commit();
        return true;
    } catch (const std::exception& e) {
        erreur = texteErreur(e);
    } catch (...) {
        erreur = QStringLiteral("erreur inconnue");
    }
    return false;
}

bool TClarvelCGV::Assurer(SqlConnection& connection, bool interactif, QString& message)
{
    message.clear();
    // Checked first because every later step, journal rows included, needs an open database.
    if (!connection.isOpen()) {
        message = QStringLiteral("Base SQLite non connectee pour les CGV");
        return false;
    }
    try {
        // Only this check is guarded here; EnregistrerAcceptation catches its own errors, and
        // JournalCGV never throws.
        if (CGVDejaAcceptees(connection)) {
            message = QStringLiteral("CGV ") + kVersion + QStringLiteral(" deja acceptees");
            return true;
        }
    } catch (const std::exception& e) {
        message = QStringLiteral("Verification des CGV impossible : ") + texteErreur(e);
        return false;
    }
    // A silent run never shows the window: it can only pass on an acceptance already recorded by
    // an interactive run of the same user.
    if (!interactif) {
        // Without a key no acceptance can pass: the key is what to fix, not the terms.
        if (!CleChiffrementValide())
            message = QStringLiteral("CGV non verifiables : ") + TexteCleChiffrementInvalide();
        else
            message = QStringLiteral("CGV non acceptees. Lancez Clarvel normalement une fois avant d'utiliser une "
                                 "commande silencieuse.");
        JournalCGV(connection, message, QStringLiteral("BLOQUE"));
        return false;
    }
    JournalCGV(connection, QStringLiteral("Affichage obligatoire des CGV version ") + kVersion,
               QStringLiteral("DEBUT"));
    bool accepte = false;
    // With no window installed, or when it throws, the terms count as refused.
    if (fenetre()) {
        try {
            accepte = fenetre()(true);
        } catch (...) {
            accepte = false;
        }
    }
    if (!accepte) {
        message = QStringLiteral("Conditions generales refusees par l'utilisateur");
        JournalCGV(connection, message, QStringLiteral("REFUSE"));
        return false;
    }
    QString erreur;
    // The user's acceptance is lost if this write fails, so the next start asks again.
    if (!EnregistrerAcceptation(connection, erreur)) {
        message = QStringLiteral("Enregistrement de l'acceptation des CGV impossible : ") + erreur;
        JournalCGV(connection, message, QStringLiteral("ECHEC"));
        return false;
    }
    message = QStringLiteral("CGV ") + kVersion + QStringLiteral(" lues et acceptees");
    // The installation identifier goes into the journal only on acceptance, so that row links to
    // the installation id stored in T_ACCEPTATION_CGV.
    JournalCGV(connection, message + QStringLiteral(" | installation=") + IdentiteCourante().installation,
               QStringLiteral("ACCEPTE"));
    return true;
}

void TClarvelCGV::Afficher(SqlConnection& connection)
{
    JournalCGV(connection, QStringLiteral("Consultation manuelle des CGV version ") + kVersion,
               QStringLiteral("DEBUT"));
    // Reading mode: the window's result is ignored and any exception is swallowed, so the closing
    // journal row is always written.
    if (fenetre()) {
        try {
            fenetre()(false);
        } catch (...) {
        }
    }
    JournalCGV(connection, QStringLiteral("Fin de consultation des CGV version ") + kVersion, QStringLiteral("OK"));
}

// Replaces the window shared by all later calls; an empty function makes Assurer refuse and
// Afficher show nothing.
void TClarvelCGV::DefinirFenetre(TFenetre f) { fenetre() = std::move(f); }
