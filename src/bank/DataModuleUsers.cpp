/*
 * Manages Bridge aggregation users from the data module. One method posts an upper-cased external
 * user id to the users endpoint and journals the outcome, and a wrapper shows that outcome in a
 * dialog. A listing reads one page of users into the in-memory users table. A diagnostic reads a
 * transactions file from the program folder and journals each entry. Each network call connects a
 * BridgeRequest with its own options, then reads the BridgeAnswer: `answered` separates "no reply"
 * from a reply, and `usable` separates an accepted reply from a refused one.
 */
#include "bank/BridgeRequest.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

namespace {

const QString kSourceCreation = QStringLiteral("CreerUtilisateurBridgeSiAbsent");
const QString kOpCreation = QStringLiteral("UTILISATEUR_BRIDGE");
const QString kUsersPath = QStringLiteral("/v3/aggregation/users");

} // namespace

bool TDataModule1::CreerUtilisateurBridgeSiAbsent(const QString& AUserBridgeId, QString& AErreur)
{
    const QString echec = QStringLiteral("ECHEC");
    AErreur.clear();
    // The id is trimmed and upper-cased, so " abc " is sent as "ABC"; an id of only spaces is
    // refused before any connection is tried.
    const QString id = Regional::UpperCase(Regional::Trim(AUserBridgeId));
    if (id.isEmpty()) {
        AErreur = QStringLiteral("Utilisateur Bridge obligatoire");
        return false;
    }

    BridgeRequestOptions opts;
    opts.contentType = true;
    opts.only2xx = true;
    opts.commonLines = false;
    BridgeRequest req(this);
    // A failed connect is journaled as ECHEC, and the request's own error text is what the caller
    // receives.
    if (!req.connect(opts)) {
        AErreur = req.lastErrorText();
        LogOperation(kOpCreation, QStringLiteral("Connexion Bridge impossible : ") + AErreur, echec, kSourceCreation);
        return false;
    }
    const BridgeAnswer a = req.postMember(kUsersPath, QStringLiteral("external_user_id"), id, opts);
    // An unanswered post has no HTTP status, so its journal line carries only the error text.
    if (!a.answered) {
        AErreur = a.errorText;
        LogOperation(kOpCreation, QStringLiteral("Creation utilisateur Bridge impossible : ") + AErreur, echec,
                     kSourceCreation);
        return false;
    }
    // The journal line is written both on success and on refusal; the filtered body feeds both
    // that line and the error text returned on refusal.
    const QString body = BridgeRequest::BodyForJournal(a.body);
    LogOperation(kOpCreation,
                 QStringLiteral("Creation utilisateur Bridge ") + id + QStringLiteral(" | HTTP=")
                     + QString::number(a.status) + QStringLiteral(" | ") + body,
                 a.usable ? QStringLiteral("OK") : echec, kSourceCreation);
    if (a.usable)
        return true;
    // For example, a refusal with status 409 gives "Bridge a refuse la creation (HTTP 409) : "
    // followed by the body.
    AErreur = QStringLiteral("Bridge a refuse la creation (HTTP %1) : ").arg(a.status) + body;
    return false;
}

void TDataModule1::creation_utilisateur(const QString& xuser)
{
    QString erreur;
    const QString titre = QStringLiteral("Utilisateurs Bridge");
    // The success text repeats the trim and upper-case, so the dialog shows the id exactly as it
    // was sent.
    if (CreerUtilisateurBridgeSiAbsent(xuser, erreur))
        prompts().information(titre, QStringLiteral("Utilisateur ") + Regional::UpperCase(Regional::Trim(xuser))
                                         + QStringLiteral(" cree avec succes!"));
    else
        prompts().error(titre, QStringLiteral("Erreur pendant la creation de l'utilisateur Bridge :\r\n") + erreur);
}

void TDataModule1::liste_utilisateurs()
{
    // The table is reopened before any request, and rows are appended only after a usable answer.
    FDMemTableusers.reopen();
    BridgeRequest req(this, BridgeJournalSink());
    req.writeOpeningLines();

    BridgeRequestOptions opts;
    opts.accept = false;
    if (!req.connect(opts))
        return;
    const BridgeAnswer a = req.get(kUsersPath, opts);
    if (!a.usable)
        return;

    JsonObject json;
    json.Load(a.body);
    const QString generatedAt = json.stringOf(QStringLiteral("generated_at"));
    // Only this page is shown: the listing is a diagnostic.
    const QString nextUri = json.stringOf(QStringLiteral("pagination.next_uri"));
    // For each resource, putI(i) sets the index that the "[i]" in the following paths reads.
    const int n = json.SizeOfArray(QStringLiteral("resources"));
    const QString sep = QStringLiteral(" ; ");
    for (int i = 0; i < n; ++i) {
        json.putI(i);
        const QString uuid = json.stringOf(QStringLiteral("resources[i].uuid"));
        const QString ext = json.stringOf(QStringLiteral("resources[i].external_user_id"));
        // generated_at and next_uri are repeated on every row's journal line, so each line stands
        // alone.
        LogOperation(QStringLiteral("JSON"), uuid + sep + ext + sep + generatedAt + sep + nextUri);
        BridgeUserRow row;
        // Both values are cut to 80 UTF-16 units before they go into the row.
        row.uuid = Regional::CutUtf16(uuid, 80);
        row.external_user_id = Regional::CutUtf16(ext, 80);
        FDMemTableusers.rows.push_back(std::move(row));
    }
}

void TDataModule1::json_ecritures()
{
    LogOperation(QStringLiteral("JSON"), QStringLiteral("--- Début JSON ---"));
    JsonObject json;
    // The file name is fixed and is looked up in chemin_prog. A load failure is journaled as INFO
    // with the loader's error text, and nothing else is read.
    if (!json.LoadFile(chemin_prog + QStringLiteral("JSON 14052025 151417.txt"))) {
        LogOperation(QStringLiteral("INFO"), json.lastErrorText());
        return;
    }
    const int n = json.SizeOfArray(QStringLiteral("resources"));
    const QString sep = QStringLiteral(" ; ");
    for (int i = 0; i < n; ++i) {
        json.putI(i);
        LogOperation(QStringLiteral("JSON"), json.stringOf(QStringLiteral("resources[i].id")) + sep
                                                 + json.stringOf(QStringLiteral("resources[i].clean_description")) + sep
                                                 + json.stringOf(QStringLiteral("resources[i].date")) + sep
                                                 + json.stringOf(QStringLiteral("resources[i].amount")));
    }
}
