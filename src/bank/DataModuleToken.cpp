#include "bank/BridgeRequest.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

namespace {

const QString kOpToken = QStringLiteral("TOKEN");
const QString kSourceBridge = QStringLiteral("Bridge");
constexpr int kDureeTokenMinutes = 1080;
// Margin kept before the expiry Bridge announces, so a request never leaves with a token about to lapse.
constexpr int kMargeExpirationSecondes = 5 * 60;

// "expires_at" of the token answer; invalid when absent or unreadable.
QDateTime LireExpirationBridge(const JsonObject& json)
{
    const QString t = Regional::Trim(json.stringOf(QStringLiteral("expires_at")));
    if (t.isEmpty())
        return {};
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, Qt::ISODate);
    return dt.isValid() ? dt.toLocalTime() : QDateTime();
}

} // namespace

void TDataModule1::OublierTokenBridge(const QString& ATokenRefuse)
{
    const QString refuse = Regional::Trim(ATokenRefuse);
    if (!refuse.isEmpty())
        bridge_tokens_refuses.insert(refuse);
    bridge_token.clear();
    bridge_token_expire_at = QDateTime();
}

// A token handed in by a caller (the main window's field) replaces ours when it differs. An expiry
// already set is kept, even though it was set for the previous token. A token Bridge refused is
// not taken back (the caller's field still holds it after the 401 cleared ours), and no token is
// trusted past the expiry Bridge gave for it.
static void AdopterToken(TDataModule1& dm, const QString& ATokenActuel)
{
    const QString t = Regional::Trim(ATokenActuel);
    if (t.isEmpty() || t == Regional::Trim(dm.bridge_token) || dm.bridge_tokens_refuses.contains(t))
        return;
    dm.bridge_token = t;
    if (!dm.bridge_token_expire_at.isValid())
        dm.bridge_token_expire_at = appClock().now().addSecs(kDureeTokenMinutes * 60);
    const QDateTime limite = dm.bridge_tokens_limites.value(t);
    if (limite.isValid() && limite < dm.bridge_token_expire_at)
        dm.bridge_token_expire_at = limite;
}

bool TDataModule1::TokenBridgeValide(const QString& ATokenActuel)
{
    AdopterToken(*this, ATokenActuel);
    return !Regional::Trim(bridge_token).isEmpty() && bridge_token_expire_at.isValid()
           && appClock().now() < bridge_token_expire_at;
}

QString TDataModule1::ObtenirTokenBridge(const QString& ATokenActuel, const QString& AExternalUserId)
{
    AdopterToken(*this, ATokenActuel);
    if (TokenBridgeValide(bridge_token))
        return bridge_token;
    LogOperation(kOpToken,
                 QStringLiteral("Token Bridge absent ou expiré : demande automatique pour external_user_id=")
                     + Regional::Trim(AExternalUserId),
                 QStringLiteral("INFO"), kSourceBridge);
    QString nouveau;
    if (!RafraichirTokenBridge(AExternalUserId, nouveau))
        return {};
    bridge_token = nouveau;
    return bridge_token;
}

bool TDataModule1::RafraichirTokenBridge(const QString& AExternalUserId, QString& AToken)
{
    const QString echec = QStringLiteral("ECHEC");
    AToken.clear();
    const QString id = Regional::Trim(AExternalUserId);
    if (id.isEmpty()) {
        LogOperation(kOpToken, QStringLiteral("Rafraîchissement impossible : external_user_id vide"), echec,
                     kSourceBridge);
        return false;
    }

    BridgeRequestOptions opts;
    opts.contentType = true;
    opts.commonLines = false;
    BridgeRequest req(this);
    if (!req.connect(opts)) {
        LogOperation(kOpToken, QStringLiteral("Connexion Bridge impossible : ") + req.lastErrorText(), echec,
                     kSourceBridge);
        return false;
    }
    const BridgeAnswer a = req.postMember(QStringLiteral("/v3/aggregation/authorization/token"),
                                          QStringLiteral("external_user_id"), id, opts);
    if (!a.answered) {
        LogOperation(kOpToken, QStringLiteral("Requête token Bridge impossible : ") + a.errorText, echec,
                     kSourceBridge);
        return false;
    }
    if (a.status >= 400) {
        LogOperation(kOpToken,
                     QStringLiteral("Erreur token Bridge HTTP %1 : ").arg(a.status) + BridgeRequest::BodyForJournal(a.body),
                     echec, kSourceBridge);
        return false;
    }
    JsonObject json;
    QString defaut;
    const QString cle = QStringLiteral("access_token");
    if (!json.Load(a.body))
        defaut = json.lastErrorText();
    else if (!json.hasMember(cle))
        defaut = QStringLiteral("membre access_token absent");
    else if (!json.isStringOf(cle))
        defaut = QStringLiteral("access_token n'est pas une chaîne");
    const QString token = defaut.isEmpty() ? Regional::Trim(json.stringOf(cle)) : QString();
    if (defaut.isEmpty() && token.isEmpty())
        defaut = QStringLiteral("access_token vide");
    if (!defaut.isEmpty()) {
        // The body may hold the token somewhere else, or cut short: it never reaches the journal.
        LogOperation(kOpToken,
                     QStringLiteral("Réponse Bridge sans access_token : %1 (réponse HTTP %2 de %3 octets)")
                         .arg(defaut)
                         .arg(a.status)
                         .arg(a.body.size()),
                     echec, kSourceBridge);
        return false;
    }

    const QDateTime now = appClock().now();
    QDateTime expiration = now.addSecs(kDureeTokenMinutes * 60);
    // Never trust the token longer than Bridge does.
    const QDateTime annoncee = LireExpirationBridge(json);
    if (annoncee.isValid()) {
        const QDateTime limite = annoncee.addSecs(-kMargeExpirationSecondes);
        if (limite < expiration)
            expiration = limite;
        bridge_tokens_limites.insert(token, limite);
    }
    bridge_token = token;
    bridge_token_expire_at = expiration;
    AToken = bridge_token;
    LogOperation(kOpToken,
                 QStringLiteral("Token Bridge rafraîchi pour external_user_id=") + id
                     + QStringLiteral(" ; expiration locale=") + Regional::DateTimeFr(expiration),
                 QStringLiteral("OK"), kSourceBridge);
    return true;
}
