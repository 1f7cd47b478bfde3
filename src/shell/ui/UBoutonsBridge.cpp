/*
 * Handles four main-window buttons that talk to the Bridge aggregation API: create a connect
 * session and mail its link to a chosen owner, fetch a token, list items, and list accounts. Each
 * public ButtonNClick returns at once without a core; otherwise it runs its helper through
 * proteger, so an exception becomes an error box and a journal line instead of escaping. The
 * helpers share one TContexteBoutonsBridge. Memo1 receives exchange lines through versMemo1, Memo2
 * receives the response text, and core->Edit1 and Edit2 hold the user id and token, which majEdits
 * redisplays. The link path is a chain of checks, each showing its own message and stopping the
 * chain.
 */
#include "shell/ui/UBoutonsBridge.h"

#include "access/Uokmail.h"
#include "bank/BridgeRequest.h"
#include "bank/ui/UBridgeProprietaires.h"
#include "platform/JsonObject.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "store/ui/ActionProtegee.h"
#include "shell/UForm2Core.h"
#include "store/Udatamodule1.h"

#include <QPlainTextEdit>

namespace {

const QString kTitre = QStringLiteral("Clarvel");
const QString kSource = QStringLiteral("Form2");
const QString kCheminConnectSessions = QStringLiteral("/v3/aggregation/connect-sessions");
const QString kCheminToken = QStringLiteral("/v3/aggregation/authorization/token");
const QString kCheminItems = QStringLiteral("/v3/aggregation/items");
const QString kOK = QStringLiteral("OK");
const QString kEchec = QStringLiteral("ECHEC");

// Every widget access checks for null, so the helpers also run when a memo is absent.
void ligne(const TContexteBoutonsBridge& c, const QString& texte)
{
    if (c.Memo1) c.Memo1->appendPlainText(texte);
}

void viderMemos(const TContexteBoutonsBridge& c)
{
    if (c.Memo1) c.Memo1->clear();
    if (c.Memo2) c.Memo2->clear();
}

void afficherReponse(const TContexteBoutonsBridge& c, const QString& texte)
{
    if (c.Memo2) c.Memo2->setPlainText(texte);
}

QString memo2(const TContexteBoutonsBridge& c) { return c.Memo2 ? c.Memo2->toPlainText() : QString(); }

void majEdits(const TContexteBoutonsBridge& c)
{
    if (c.majEdits) c.majEdits();
}

// The exchange lines of these buttons go to the visible log, not to the journal. The frame never
// hands a header value to its sink, and error bodies reach it masked.
BridgeLineSink versMemo1(const TContexteBoutonsBridge& c)
{
    // The sink keeps a reference to c. It is only handed to requests created inside helpers that
    // receive c, so c outlives every call. The first argument is ignored.
    return [&c](const QString&, const QString& message) { ligne(c, message); };
}

// A response body as indented JSON ("{}" when it is not JSON).
QString jsonIndente(const QByteArray& corps)
{
    JsonObject json;
    json.Load(corps);
    return json.emit(false);
}

// No error leaves a button: it is shown with its own text and journaled.
template <class F>
void proteger(const TContexteBoutonsBridge& c, F&& action)
{
    QString erreur;
    // ExecuterSansEchappement returns true when the action ends normally. Otherwise it fills
    // erreur, which is then shown and journaled.
    if (ExecuterSansEchappement(std::forward<F>(action), erreur)) return;
    prompts().error(kTitre, erreur);
    if (c.core) c.core->dm.LogOperation(QStringLiteral("ERREUR"), erreur, kEchec, kSource);
}

// ---- Connect link, one helper per step ----

struct TProprietaire {
    qint64 id = 0;
    QString nom;
    QString email;
};

bool niveauAutorise(const TContexteBoutonsBridge& c)
{
    TDataModule1& dm = c.core->dm;
    // Only levels above 8 pass, so level 8 is refused and the attempt is journaled under the
    // DROITS operation.
    if (dm.user_courant_niveau > 8) return true;
    dm.LogOperation(QStringLiteral("DROITS"),
                    QStringLiteral("Tentative d'ajout de compte bancaire refusee pour ") + dm.user_courant_login,
                    QStringLiteral("REFUSE"), kSource);
    prompts().warning(kTitre, QStringLiteral("Demande de compte bancaire reservee au niveau 9 (administrateur)."));
    return false;
}

bool baseConnectee(const TContexteBoutonsBridge& c)
{
    if (c.core->dm.UnConnection_dossier.isOpen()) return true;
    prompts().error(kTitre, QStringLiteral("Base SQLite non connectee. Impossible de creer le lien bancaire."));
    return false;
}

// No session is created while its link could not be mailed.
bool mailPret(const TContexteBoutonsBridge& c)
{
    TDataModule1& dm = c.core->dm;
    QString erreur;
    // The SMTP check runs before any owner is chosen or any request is sent. The data module's log
    // procedure is passed along for its lines.
    if (TOKMail::VerifierSMTPPret(dm.UnConnection_dossier, erreur, dm.logProc())) return true;
    ligne(c, QStringLiteral("Creation du lien Bridge annulee : SMTP non configure ou non valide. ") + erreur);
    prompts().warning(kTitre, QStringLiteral("Parametrage SMTP non valide.\r\nAucune session Bridge n'a ete creee.\r\n")
                                  + erreur);
    return false;
}

QString champ(const TContexteBoutonsBridge& c, const QString& nom)
{
    // Without FieldStr, every field reads as empty, so the owner defaults are empty too.
    return c.FieldStr ? Regional::Trim(c.FieldStr(nom)) : QString();
}

// For example, an empty client email and a contact email "x" give "x".
QString premierNonVide(const QString& a, const QString& b) { return a.isEmpty() ? b : a; }

bool choisirProprietaire(const TContexteBoutonsBridge& c, TProprietaire& p)
{
    const QString emailDefaut =
        premierNonVide(champ(c, QStringLiteral("client_email")), champ(c, QStringLiteral("banque_contact_email")));
    const QString nomDefaut = premierNonVide(champ(c, QStringLiteral("client_raison_sociale")),
                                             champ(c, QStringLiteral("banque_contact_nom")));
    // Client fields are preferred over bank-contact fields as defaults. A false result means no
    // owner was selected, and p must not be used.
    if (TFormBridgeProprietaires::SelectionnerProprietaire(c.core->dm.UnConnection_dossier, p.id, p.nom, p.email,
                                                           nomDefaut, emailDefaut))
        return true;
    ligne(c, QStringLiteral("Creation du lien Bridge annulee : proprietaire non selectionne."));
    return false;
}

// The token goes through the data module like every other caller's, so an expired or missing one
// is renewed instead of being sent as it is.
bool tokenPret(TContexteBoutonsBridge& c)
{
    TForm2Core& core = *c.core;
    // Edit2 is overwritten and redisplayed even when the renewal gives nothing; the blank check
    // comes after.
    core.Edit2 = core.dm.ObtenirTokenBridge(core.Edit2, core.Edit1);
    majEdits(c);
    if (!Regional::Trim(core.Edit2).isEmpty()) return true;
    prompts().warning(kTitre,
                      QStringLiteral("Token Bridge manquant. Recupere d'abord le token Bridge avant de creer la session."));
    return false;
}

// Sends the connect-session request; true with the indented response text on a success status.
bool creerSession(const TContexteBoutonsBridge& c, const TProprietaire& p, JsonObject& reponse, QString& texte)
{
    BridgeRequest requete(&c.core->dm, versMemo1(c));
    BridgeRequestOptions options;
    options.contentType = true;
    // The session call sends a JSON body and the current token from Edit2 as a bearer.
    options.bearer = true;
    options.token = c.core->Edit2;
    // A failed connection or an unusable answer returns false with no box from this helper. Only
    // the request's own lines reach Memo1.
    if (!requete.connect(options)) return false;
    ligne(c, QStringLiteral("Creation session Bridge pour : ") + p.nom + QStringLiteral(" <") + p.email
                 + QStringLiteral(">"));
    // The body has one member, user_email, taken from the selected owner.
    const BridgeAnswer a = requete.postMember(kCheminConnectSessions, QStringLiteral("user_email"), p.email, options);
    if (!a.usable) return false;
    reponse.Load(a.body);
    // The indented text is both shown in Memo2 and returned, so the owner journal can store the
    // raw answer.
    texte = reponse.emit(false);
    afficherReponse(c, texte);
    return true;
}

QString lienDansReponse(const JsonObject& reponse)
{
    // Keys are tried in this order and the first non-blank value wins; for example, "url" beats
    // "redirect_url" when both are set.
    for (const char* chemin : {"url", "redirect_url", "connect_url", "session.url", "resource.url"}) {
        const QString lien = Regional::Trim(reponse.stringOf(QString::fromLatin1(chemin)));
        if (!lien.isEmpty()) return lien;
    }
    return {};
}

void envoyerLien(TContexteBoutonsBridge& c, const TProprietaire& p, const QString& lien, const QString& texte)
{
    SqlConnection& db = c.core->dm.UnConnection_dossier;
    ligne(c, QStringLiteral("Lien Bridge recupere : ") + lien);
    bool envoye = false;
    {
        // The suspension lives only during the send, so a slow SMTP exchange cannot trigger the
        // idle close. Its destructor resumes the count even if the send throws.
        TSuspensionInactivite pause(c.core->inactivite);
        envoye = c.core->dm.EnvoyerMailLienBridge(p.email, p.nom, lien);
    }
    if (envoye) {
        const QString m = QStringLiteral("Lien Bridge envoye par mail a ") + p.email;
        ligne(c, m);
        // Both outcomes journal the link and the response text; only the status and the message
        // differ.
        TFormBridgeProprietaires::JournaliserLien(db, p.id, p.nom, p.email, lien, texte, kOK, m);
        prompts().information(kTitre, QStringLiteral("Lien d'autorisation bancaire envoye a ") + p.email);
        return;
    }
    const QString m = QStringLiteral("Session Bridge creee, mais echec envoi mail a ") + p.email;
    ligne(c, m);
    TFormBridgeProprietaires::JournaliserLien(db, p.id, p.nom, p.email, lien, texte, kEchec, m);
    prompts().warning(kTitre, m + QStringLiteral("\r\nVerifie les parametres SMTP dans Uokmail / T_PARAMETRES_SMTP."));
}

void lienBancaire(TContexteBoutonsBridge& c)
{
    if (!niveauAutorise(c)) return;
    // The memos are cleared only after the level check, so a refused user leaves the previous
    // output in place.
    viderMemos(c);
    if (!baseConnectee(c) || !mailPret(c)) return;
    TProprietaire p;
    if (!choisirProprietaire(c, p) || !tokenPret(c)) return;
    JsonObject reponse;
    QString texte;
    if (!creerSession(c, p, reponse, texte)) return;
    const QString lien = lienDansReponse(reponse);
    // The session exists but no link was found. This is journaled as a failure with an empty link,
    // and no mail is sent.
    if (lien.isEmpty()) {
        const QString m = QStringLiteral("Session Bridge creee, mais lien utilisateur introuvable dans le JSON.");
        TFormBridgeProprietaires::JournaliserLien(c.core->dm.UnConnection_dossier, p.id, p.nom, p.email, QString(),
                                                  texte, kEchec, m);
        prompts().warning(kTitre, m + QStringLiteral("\r\nRegarde Memo2 pour verifier le champ retourne par Bridge."));
        return;
    }
    envoyerLien(c, p, lien, texte);
}

// ---- Token ----

// The token read back from the response shown in Memo2; empty with the reason otherwise.
QString tokenDeMemo2(const TContexteBoutonsBridge& c, QString& erreur)
{
    const QString texte = memo2(c);
    JsonObject json;
    // Both a successful parse and a leading "{" are required, so an array or a bare value is
    // rejected.
    if (!json.Load(texte) || !Regional::Trim(texte).startsWith(u'{')) {
        erreur = QStringLiteral("Réponse JSON Bridge invalide");
        return {};
    }
    if (!json.hasMember(QStringLiteral("access_token"))) {
        erreur = QStringLiteral("access_token absent dans la réponse Bridge");
        return {};
    }
    // A member that is present but blank returns empty without setting erreur.
    return Regional::Trim(json.stringOf(QStringLiteral("access_token")));
}

void demanderToken(TContexteBoutonsBridge& c)
{
    // btoken is emptied first, so a failed request leaves it empty.
    btoken.clear();
    viderMemos(c);
    BridgeRequest requete(&c.core->dm, versMemo1(c));
    BridgeRequestOptions options;
    options.contentType = true;
    // This request obtains the token itself, so it carries no bearer. Edit1 is sent as
    // external_user_id.
    if (!requete.connect(options)) return;
    const BridgeAnswer a =
        requete.postMember(kCheminToken, QStringLiteral("external_user_id"), c.core->Edit1, options);
    if (!a.usable) return;
    afficherReponse(c, jsonIndente(a.body));
    QString erreur;
    btoken = tokenDeMemo2(c, erreur);
    if (!erreur.isEmpty()) ligne(c, QStringLiteral("Erreur lecture token Bridge : ") + erreur);
    // Edit2 takes the read token even when it is empty, so a failed read blanks the displayed
    // token.
    c.core->Edit2 = btoken;
    majEdits(c);
}

// ---- Diagnostics ----

void listerItems(TContexteBoutonsBridge& c)
{
    viderMemos(c);
    BridgeRequest requete(&c.core->dm, versMemo1(c));
    BridgeRequestOptions options;
    options.accept = false;
    options.bearer = true;
    // The token in Edit2 is sent as it is, without the renewal through the data module that
    // listerComptes performs.
    options.token = c.core->Edit2;
    if (!requete.connect(options)) return;
    const BridgeAnswer a = requete.get(kCheminItems, options);
    if (a.usable) afficherReponse(c, jsonIndente(a.body));
}

void listerComptes(TContexteBoutonsBridge& c)
{
    TForm2Core& core = *c.core;
    TDataModule1& dm = core.dm;
    const QString op = QStringLiteral("COMPTES");
    // The renewed token is copied into btoken and Edit2 and redisplayed before the blank check.
    const QString token = dm.ObtenirTokenBridge(core.Edit2, core.Edit1);
    btoken = token;
    core.Edit2 = token;
    majEdits(c);
    if (Regional::Trim(token).isEmpty()) {
        dm.LogOperation(op, QStringLiteral("Liste comptes annulée : token Bridge manquant"), kEchec, kSource);
        prompts().warning(kTitre, QStringLiteral("Token Bridge manquant ou impossible à rafraîchir"));
        return;
    }
    dm.LogOperation(op, QStringLiteral("Chargement liste des comptes Bridge"), QStringLiteral("DEBUT"), kSource);
    // An incomplete list is not reported as a success, and says why; the accounts read are kept
    // and shown anyway.
    ListeComptesResult bilan;
    // True only for a complete list. Accounts read before a failure stay loaded either way.
    if (dm.liste_compte(token, true, &bilan)) {
        dm.LogOperation(op, QStringLiteral("Liste des comptes Bridge terminée"), kOK, kSource);
    } else {
        QStringList raisons;
        // For example, raisonListe "timeout" with an empty raisonDates journals "...incomplet :
        // timeout".
        for (const QString& r : {bilan.raisonListe, bilan.raisonDates})
            if (!r.isEmpty()) raisons << r;
        dm.LogOperation(op, QStringLiteral("Chargement des comptes Bridge incomplet : ") + raisons.join(QStringLiteral(" ; ")),
                        kEchec, kSource);
    }
    // The refresh runs after both outcomes, so partially loaded accounts are shown.
    if (c.rafraichir) c.rafraichir();
}

} // namespace

void Button3Click(TContexteBoutonsBridge& c)
{
    // A missing core is checked before proteger, so the click does nothing and shows no box.
    if (!c.core) return;
    proteger(c, [&c] { lienBancaire(c); });
}

void Button2Click(TContexteBoutonsBridge& c)
{
    if (!c.core) return;
    proteger(c, [&c] { demanderToken(c); });
}

void Button8Click(TContexteBoutonsBridge& c)
{
    if (!c.core) return;
    proteger(c, [&c] { listerItems(c); });
}

void Button9Click(TContexteBoutonsBridge& c)
{
    if (!c.core) return;
    proteger(c, [&c] { listerComptes(c); });
}
