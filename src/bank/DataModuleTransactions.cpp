// Transactions fetch of one Bridge account into FDMemTable1, and the small helpers of the memory
// tables of the synchronisation.
#include "bank/BridgeRequest.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"
#include "store/Utools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

using Regional::CutUtf16;
using Regional::Trim;

namespace {

const QString kInfo = QStringLiteral("INFO");
const QString kTransactionsPath = QStringLiteral("/v3/aggregation/transactions");
// Cap on the rows kept by one fetch when the caller asks for less than 1 (see capEffectif).
constexpr int kCapParDefaut = 2000;

// Field sizes of the transaction rows, in characters.
constexpr int kId = 80, kBanque = 120, kType = 30, kDateTexte = 30, kLibelle = 255, kMontantTexte = 40,
              kDevise = 10, kOperation = 80, kUpdatedAt = 40;

// The value of a text that is one finite decimal number, with a point or a comma as its separator
// ("-12.50", "-12,50", " 1e3 "), whatever the process locale; nothing otherwise. A text holding both
// a point and a comma ("1.234,56") is no such number: the evaluator would read 1.234 in silence.
std::optional<double> nombreDecimal(const QString& texte)
{
    // Trimmed first, because from_chars accepts no blank before or after the number: " 1e3 "
    // becomes "1e3".
    QByteArray a = Trim(texte).toLatin1();
    // "1,5" passes, but "1,2,3" and "1.234,56" do not; a text with two points goes on to
    // from_chars, which stops at the second point and so fails the end check below.
    if (a.count(',') > 1 || (a.contains(',') && a.contains('.'))) return std::nullopt;
    // At most one separator is left here, so turning a comma into a point gives the form
    // from_chars reads: "-12,50" becomes "-12.50".
    a.replace(',', '.');
    // from_chars takes a minus sign but no plus sign, so one leading plus is dropped.
    if (a.startsWith('+')) a.remove(0, 1);
    double v = 0;
    // from_chars does not depend on the process locale, so the same text gives the same value on
    // every machine.
    const auto [fin, erreur] = std::from_chars(a.constData(), a.constData() + a.size(), v);
    // The whole text must be used: "12abc" reads 12 but stops early and is refused. "inf" and
    // "nan" do read, but they are not finite and are refused too.
    if (a.isEmpty() || erreur != std::errc() || fin != a.constData() + a.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Why a transaction cannot be stored as the bank sent it: a value the JSON reader could not hold, or
// an amount that is not a number, or one the evaluator reads as another value ("-.5" gives 0). Empty
// when it can.
QString valeurIllisible(const JsonObject& page, const QString& montant, double evalue)
{
    // A value the JSON reader kept as unreadable takes priority over any check of the amount.
    const QString json = page.unreadableIn(QStringLiteral("resources[i]"));
    if (!json.isEmpty()) return json;
    // The amount is accepted only when its text reads to exactly the value stored for the row:
    // "-12,50" reads -12.5, and if -12.5 is stored the reason is empty.
    const std::optional<double> lu = nombreDecimal(montant);
    if (lu && *lu == evalue) return {};
    // The text is a number but the stored value differs, so the row would carry a wrong amount.
    if (lu) return QStringLiteral("montant mal lu par l'evaluateur : \"") + CutUtf16(montant, kMontantTexte) + u'"';
    // The text is not empty and is not a number.
    if (!montant.isEmpty()) return QStringLiteral("montant qui n'est pas un nombre : \"") + CutUtf16(montant, kMontantTexte) + u'"';
    // An empty text: the JSON member itself tells why, because it is missing, null, or something
    // with no text such as an object or a list.
    const QString chemin = QStringLiteral("resources[i].amount");
    if (!page.hasMember(chemin)) return QStringLiteral("montant absent");
    if (page.isNullOf(chemin)) return QStringLiteral("montant null");
    return QStringLiteral("montant qui n'est pas un nombre (objet ou liste)");
}

// The members read of each transaction of a page, as paths built once: a page of 500 reads 7,000.
struct Chemins {
    // Each path is "resources[i]." followed by the member name. The "[i]" is the entry the page
    // has been set on.
    static QString de(const char* membre) { return QStringLiteral("resources[i].") + QLatin1String(membre); }
    // Fourteen members: on a page of 500 transactions these make the 7,000 reads counted above,
    // and none of them rebuilds its path.
    const QString deleted = de("deleted"), id = de("id"), accountId = de("account_id"), date = de("date"),
                  cleanDescription = de("clean_description"), providerDescription = de("provider_description"),
                  amount = de("amount"), currencyCode = de("currency_code"), operationType = de("operation_type"),
                  bookingDate = de("booking_date"), transactionDate = de("transaction_date"),
                  valueDate = de("value_date"), updatedAt = de("updated_at"), future = de("future");
};

const Chemins& chemins()
{
    // A function-local static is built on the first call only, and since C++11 its initialisation
    // is thread-safe.
    static const Chemins c;
    return c;
}

// What the fetches share: one request frame, the page loop, the rows and the outcome.
struct FetchTransactions {
    // The cap counts the rows kept over all pages of this fetch, not per page.
    FetchTransactions(TDataModule1& m, int c) : dm(m), cap(c) {}
    TDataModule1& dm;
    int cap;
    // Rows kept so far; deleted and set-aside transactions are not counted.
    int rows = 0;
    bool moreAnnounced = false; // the cap stopped the paging while more rows were listed
    bool capInsidePage = false; // ... and rows of the last page read were left unread
    QStringList ecartees;       // "id=... account_id=... : reason" of each transaction left out
    // Account data looked up once per account id met in this fetch.
    struct InfoCompte {
        QString item, iban, banque, nom, type;
    };
    // Keyed by account id. A failed lookup is cached too, with empty fields, so it is not repeated
    // for the next transaction of that account.
    QHash<QString, InfoCompte> comptes;

    const InfoCompte& infoCompte(const QString& accountId)
    {
        auto it = comptes.constFind(accountId);
        // An account already met is answered from the cache, with no new lookup.
        if (it != comptes.constEnd()) return *it;
        InfoCompte c;
        // The lookup's return value is ignored. On failure its outputs were cleared, so the row
        // gets an empty item, IBAN, bank, name and type.
        dm.LookupCompteActif(accountId, c.item, c.iban, c.banque, c.nom, c.type);
        return *comptes.insert(accountId, c);
    }

    void lirePage(JsonObject& page)
    {
        // Each entry of "resources" is one transaction. The page index is set before any member is
        // read, because every path names resources[i].
        const int n = page.SizeOfArray(QStringLiteral("resources"));
        for (int i = 0; i < n; ++i) {
            page.putI(i);
            const Chemins& k = chemins();
            // Deleted transactions are skipped before the cap test, so they do not count against
            // the cap and do not mark rows as left unread.
            if (page.boolOf(k.deleted)) continue;
            // A transaction that is not deleted and comes after the cap is met is left unread.
            // Both flags are set, and run uses them to choose the continuation path.
            if (rows >= cap) {
                moreAnnounced = true;
                capInsidePage = true;
                return;
            }
            // Built where it is kept: a row is a few hundred bytes, moved for nothing otherwise.
            TransactionRow& r = dm.FDMemTable1.rows.emplace_back();
            r.id = CutUtf16(page.stringOf(k.id), kId);
            r.account_id = CutUtf16(page.stringOf(k.accountId), kId);
            // The row takes the account's item, IBAN, bank, name and type, each cut to its field
            // size.
            const InfoCompte& c = infoCompte(r.account_id);
            r.item_id = CutUtf16(c.item, kId);
            r.iban = CutUtf16(c.iban, kId);
            r.bank_name = CutUtf16(c.banque, kBanque);
            r.account_name = CutUtf16(c.nom, kBanque);
            r.account_type = CutUtf16(c.type, kType);
            // A missing or empty date leaves date and date_iso at their defaults; only a date that
            // is present but unreadable is logged.
            const QString date = page.stringOf(k.date);
            if (!date.isEmpty()) {
                r.date_iso = CutUtf16(date, kDateTexte);
                bool ok = true;
                // The result is the UTC day of the text, which can differ from the day written in
                // it when the text carries a time and a zone.
                r.date = TDataModule1::LireDateIsoUtc(date, &ok);
                // One unreadable date must not stop every synchronisation: the row goes on undated.
                if (!ok)
                    dm.LogOperation(kInfo, QStringLiteral("Date illisible \"") + date + QStringLiteral("\" pour la transaction id=") +
                                               r.id + QStringLiteral(" account_id=") + r.account_id +
                                               QStringLiteral(" : écriture gardée sans date"));
            }
            r.description = CutUtf16(page.stringOf(k.cleanDescription), kLibelle);
            r.provider_description = CutUtf16(page.stringOf(k.providerDescription), kLibelle);
            // The amount is also kept as text, cut to 40 characters, next to the number read from
            // it.
            const QString montant = page.stringOf(k.amount);
            r.amount_txt = CutUtf16(montant, kMontantTexte);
            r.amount = tabl(montant);
            r.currency_code = CutUtf16(page.stringOf(k.currencyCode), kDevise);
            r.operation_type = CutUtf16(page.stringOf(k.operationType), kOperation);
            r.booking_date = CutUtf16(page.stringOf(k.bookingDate), kDateTexte);
            r.transaction_date = CutUtf16(page.stringOf(k.transactionDate), kDateTexte);
            r.value_date = CutUtf16(page.stringOf(k.valueDate), kDateTexte);
            r.updated_at = CutUtf16(page.stringOf(k.updatedAt), kUpdatedAt);
            r.deleted = false;
            r.future = page.boolOf(k.future);
            // One unreadable value costs its own transaction, said aloud, and never a 0 amount.
            if (const QString illisible = valeurIllisible(page, montant, r.amount.value_or(0)); !illisible.isEmpty()) {
                // ecarter reads r before pop_back destroys it, because r refers to the last
                // element of the table, the row just built.
                ecarter(r, illisible);
                dm.FDMemTable1.rows.pop_back();
                continue;
            }
            // Only a kept row counts toward the cap.
            ++rows;
        }
        // The cap was met during this page or at its end. More rows exist only if the page links
        // to a next one; an empty link or the text "null" means there are none.
        if (rows >= cap) {
            const QString next = BridgeRequest::PathFromNextUri(page.stringOf(QStringLiteral("pagination.next_uri")));
            if (!next.isEmpty() && next.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0) moreAnnounced = true;
        }
    }

    void ecarter(const TransactionRow& r, const QString& raison)
    {
        // The same "id=... account_id=... : reason" text goes to the journal as an alert and into
        // the list returned to the caller.
        const QString ligne = QStringLiteral("id=") + r.id + QStringLiteral(" account_id=") + r.account_id +
                              QStringLiteral(" : ") + raison;
        dm.LogOperation(QStringLiteral("SYNCHRO"), QStringLiteral("Transaction illisible ecartee ") + ligne,
                        QStringLiteral("ALERTE"));
        ecartees << ligne;
    }

    // Pages from `path` with the given query (a continuation link carries its own), appended to
    // FDMemTable1.
    TransactionsFetchResult run(const QString& token, const QString& path, const BridgeQuery& query)
    {
        TransactionsFetchResult out;
        BridgeRequest req(&dm, dm.BridgeJournalSink());
        BridgeRequestOptions opt;
        opt.accept = true;
        opt.bearer = true;
        opt.token = token;
        opt.commonLines = true;
        opt.pageJson = true;
        opt.pageJsonLength = TDataModule1::kLongueurMessageJournal; // the journal keeps no more
        opt.keepUnreadableValues = true;
        // A failed connection returns at once with connected false, so the callers write no count
        // line.
        if (!req.connect(opt)) {
            out.failed = true;
            out.reason = QStringLiteral("connexion à Bridge impossible : ") + req.lastErrorText();
            return out;
        }
        out.connected = true;
        // The callback reads each page into FDMemTable1 and asks for the next page only while
        // fewer rows than the cap are kept.
        const BridgePagingResult res = req.getPages(path, query, opt, 0, [&](JsonObject& page, const BridgeAnswer&, int) {
            lirePage(page);
            return rows < cap;
        });
        // Copied on failure too, so the caller sees the rows and set-aside transactions that did
        // reach the table.
        out.rows = rows;
        out.ecartees = ecartees;
        // A paging fault is handled before the cap, so a failed fetch is never marked as cap
        // reached.
        if (res.unreadablePage > 0 || res.failed || res.badNextUri) {
            out.failed = true;
            out.reason = BridgeRequest::PagingShortfall(res);
        } else if (res.stoppedByCaller && moreAnnounced) {
            out.capReached = true;
            // Rows left unread on the last page are asked again with it: none is skipped.
            out.suite = capInsidePage ? res.lastPath : res.nextPath;
            out.reason = QStringLiteral("plafond de %1 lignes atteint alors que Bridge en annonçait d'autres").arg(cap);
            // When the continuation path is empty, the reason is left without its note about the
            // next synchronisation.
            if (!out.suite.isEmpty()) out.reason += QStringLiteral(" (suite à la prochaine synchronisation)");
        }
        // Complete means no failure, no cap with more rows to come, and paging that either ran to
        // its end or was stopped by the callback.
        out.complete = !out.failed && !out.capReached && (res.complete || res.stoppedByCaller);
        return out;
    }
};

// Fills FDMemTableaccount when a fetch finds it empty.
void chargerComptesSiVides(TDataModule1& dm, const QString& token)
{
    dm.EnsureBridgeMemTablesOpen();
    // An active, non-empty accounts table is used as it is; otherwise the account list is fetched
    // with the token.
    if (dm.FDMemTableaccount.active && !dm.FDMemTableaccount.isEmpty()) return;
    dm.LogOperation(kInfo, QStringLiteral("Chargement automatique de la liste des comptes..."));
    dm.liste_compte(token, false);
}

// Zero or a negative value asks for the default: 0 gives 2000, while 1 gives 1.
int capEffectif(int AMaxRows) { return AMaxRows < 1 ? kCapParDefaut : AMaxRows; }

BridgeQuery requeteDeBase(const QString& xcpte)
{
    // Pages of 500 transactions. The account id filter is added only when an id is given.
    BridgeQuery q{{QStringLiteral("limit"), QStringLiteral("500")}};
    if (!xcpte.isEmpty()) q.append({QStringLiteral("account_id"), xcpte});
    return q;
}

// Keeps the company's persistence mode aside for the length of one call.
class ModePersistanceForce {
public:
    // The current mode is saved before the new one is set. The destructor puts it back on a normal
    // return and on an exception alike.
    ModePersistanceForce(TDataModule1& dm, const QString& mode) : dm_(dm), avant_(dm.mode_persistance)
    {
        dm_.mode_persistance = mode;
    }
    ~ModePersistanceForce() { dm_.mode_persistance = avant_; }
    // The class cannot be copied, so the saved mode is restored exactly once.
    ModePersistanceForce(const ModePersistanceForce&) = delete;
    ModePersistanceForce& operator=(const ModePersistanceForce&) = delete;

private:
    TDataModule1& dm_;
    QString avant_;
};

// Two digits at s[at], or -1.
int deuxChiffres(const QString& s, qsizetype at)
{
    // A string too short to hold two characters at that position gives -1 instead of reading past
    // its end.
    if (at + 2 > s.size()) return -1;
    const char16_t a = s.at(at).unicode(), b = s.at(at + 1).unicode();
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9') return -1;
    // "07" gives 7.
    return (a - u'0') * 10 + (b - u'0');
}

} // namespace

QDate TDataModule1::LireDateIsoUtc(const QString& AIso, bool* AOk)
{
    // AOk starts true: an empty or blank text is not an error, and gives an invalid date with AOk
    // left true.
    if (AOk) *AOk = true;
    const QString t = Trim(AIso);
    if (t.isEmpty()) return {};
    auto echec = [AOk]() {
        if (AOk) *AOk = false;
        return QDate();
    };
    // The first ten characters must be a valid day. A text of exactly ten characters is that day.
    const QDate jour = Regional::ParseDateIso(t.left(10));
    if (!jour.isValid()) return echec();
    if (t.size() == 10) return jour;
    // Date-time: "T" (or a blank), hh:mm[:ss[.fraction]], then an optional zone (Z, +hh:mm, +hhmm, +hh).
    const QChar sep = t.at(10);
    // Only T, t or a blank may follow the day; any other eleventh character fails.
    if (sep != u'T' && sep != u't' && sep != u' ') return echec();
    qsizetype p = 11;
    const int hh = deuxChiffres(t, p);
    // Hours followed by a colon are required. The minutes are read at p+3, and p then points just
    // past them.
    if (hh < 0 || p + 2 >= t.size() || t.at(p + 2) != u':') return echec();
    const int mm = deuxChiffres(t, p + 3);
    if (mm < 0) return echec();
    p += 5;
    int ss = 0;
    // Seconds are optional. A fraction after a point or a comma needs at least one digit and is
    // otherwise ignored.
    if (p < t.size() && t.at(p) == u':') {
        ss = deuxChiffres(t, p + 1);
        if (ss < 0) return echec();
        p += 3;
        if (p < t.size() && (t.at(p) == u'.' || t.at(p) == u',')) {
            ++p;
            const qsizetype debut = p;
            while (p < t.size() && t.at(p).unicode() >= u'0' && t.at(p).unicode() <= u'9') ++p;
            if (p == debut) return echec();
        }
    }
    // 24:00:00 is the end of the day, i.e. the next one.
    const bool finDeJour = hh == 24 && mm == 0 && ss == 0;
    // 60 seconds is allowed for a leap second; hour 24 is allowed only as 24:00:00.
    if ((hh > 23 && !finDeJour) || mm > 59 || ss > 60) return echec();
    int decalageMin = 0;
    // With no zone after the time, the time is read as UTC.
    if (p < t.size()) {
        const QChar z = t.at(p);
        // Z is accepted only as the last character.
        if ((z == u'Z' || z == u'z') && p + 1 == t.size()) {
            // UTC already.
        } else if (z == u'+' || z == u'-') {
            // Offset hours must be 00 to 23. A bare +hh is allowed; otherwise +hh:mm or +hhmm,
            // which must end the text.
            const int oh = deuxChiffres(t, p + 1);
            if (oh < 0 || oh > 23) return echec();
            int om = 0;
            qsizetype q = p + 3;
            if (q < t.size()) {
                if (t.at(q) == u':') ++q;
                om = deuxChiffres(t, q);
                if (om < 0 || om > 59 || q + 2 != t.size()) return echec();
            }
            // The offset is subtracted below, so +02:00 gives 120 minutes taken off and -02:00
            // gives 120 added.
            decalageMin = (z == u'+' ? 1 : -1) * (oh * 60 + om);
        } else {
            return echec();
        }
    }
    // The local time minus its offset gives UTC.
    const int minutes = (finDeJour ? 24 * 60 : hh * 60 + mm) - decalageMin;
    // The UTC minutes are floor-divided by one day. 23:30 at -02:00 gives 1530 minutes, one day
    // after jour. 00:30 at +01:00 gives -30, and -((30+1439)/1440) = -1, the day before. 24:00Z
    // gives 1440, the next day.
    return jour.addDays(minutes >= 0 ? minutes / (24 * 60) : -((-minutes + 24 * 60 - 1) / (24 * 60)));
}

TransactionsFetchResult TDataModule1::aggregation_paginated_bootstrap(const QString& xtoken, const QString& xcpte,
                                                                      int AMaxRows)
{
    // Each fetch gets its own FetchTransactions, so the cap, counts and account cache start
    // afresh. FDMemTable1 is not cleared here; the rows are appended to what it already holds.
    FetchTransactions f(*this, capEffectif(AMaxRows));
    chargerComptesSiVides(*this, xtoken);
    const TransactionsFetchResult r = f.run(xtoken, kTransactionsPath, requeteDeBase(xcpte));
    // The count line is written only when the connection was made; a failed fetch still returns
    // its reason.
    if (r.connected)
        LogOperation(kInfo, QStringLiteral("Bootstrap account_id=") + xcpte + QStringLiteral(" : %1 lignes").arg(r.rows));
    return r;
}

TransactionsFetchResult TDataModule1::aggregation_paginated_with_since(const QString& xtoken, const QString& xcpte,
                                                                       const QString& xsince, int AMaxRows)
{
    FetchTransactions f(*this, capEffectif(AMaxRows));
    chargerComptesSiVides(*this, xtoken);
    BridgeQuery q = requeteDeBase(xcpte);
    // since is added only when given; when it is empty, the query is the same as the bootstrap
    // one.
    if (!xsince.isEmpty()) q.append({QStringLiteral("since"), xsince});
    const TransactionsFetchResult r = f.run(xtoken, kTransactionsPath, q);
    if (r.connected)
        LogOperation(kInfo, QStringLiteral("Incremental account_id=") + xcpte + QStringLiteral(" since=") + xsince +
                                QStringLiteral(" : %1 lignes").arg(r.rows));
    return r;
}

TransactionsFetchResult TDataModule1::aggregation_paginated_suite(const QString& xtoken, const QString& xcpte,
                                                                  const QString& ALien, int AMaxRows)
{
    FetchTransactions f(*this, capEffectif(AMaxRows));
    chargerComptesSiVides(*this, xtoken);
    // The continuation path carries its own query, so none is added; xcpte is used only in the
    // journal line.
    const TransactionsFetchResult r = f.run(xtoken, ALien, {});
    if (r.connected)
        LogOperation(kInfo, QStringLiteral("Suite account_id=") + xcpte + QStringLiteral(" : %1 lignes").arg(r.rows));
    return r;
}

void TDataModule1::aggregation_paginated(const QString& xtoken, const QString& xdate_mini, const QString& xdate_maxi,
                                         const QString& xcpte, const QString& xiban_rech, int AMaxRows)
{
    LogOperation(QStringLiteral("SYNCHRO"), QStringLiteral("Demande de synchronisation bancaire"), QStringLiteral("DEBUT"),
                 QStringLiteral("Bridge"));
    FetchTransactions f(*this, capEffectif(AMaxRows));
    EnsureBridgeMemTablesOpen();
    // Unlike the three fetches above, this path starts from an empty FDMemTable1.
    FDMemTable1.clear();
    chargerComptesSiVides(*this, xtoken);
    BridgeQuery q = requeteDeBase(xcpte);
    if (!xdate_mini.isEmpty()) q.append({QStringLiteral("min_date"), xdate_mini});
    if (!xdate_maxi.isEmpty()) q.append({QStringLiteral("max_date"), xdate_maxi});
    // The result is not checked here; whatever rows the fetch appended go on to the processing.
    f.run(xtoken, kTransactionsPath, q);
    if (!xcpte.isEmpty()) {
        auto& rows = FDMemTable1.rows;
        // Every row whose account id differs from xcpte is removed, including rows with an empty
        // id.
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const TransactionRow& r) { return r.account_id != xcpte; }),
                   rows.end());
        LogOperation(kInfo, QStringLiteral("Filtre account_id=") + xcpte + QStringLiteral(" appliqué : %1 lignes retenues")
                                                                          .arg(rows.size()));
    }
    TrierTransactionsParCompteDate();
    // f.rows counts the rows kept by the fetch before the account id filter, so it can be larger
    // than the number of rows retained.
    LogOperation(kInfo, QStringLiteral("Nombre d'écritures récupérées (FDMemTable1) : %1").arg(f.rows));
    // This road must never empty the entries table: it always adds to what is stored.
    ModePersistanceForce incremental(*this, QStringLiteral("INCREMENTAL"));
    // The forced mode lasts until this function returns, so it covers the whole processing and its
    // persistence before the previous mode is restored.
    Traiter_FDMemTable1(xdate_mini, xdate_maxi, xiban_rech);
}

bool TDataModule1::LookupCompteActif(const QString& AAccountID, QString& AItemID, QString& AIban, QString& ABanque,
                                     QString& ALibelleCompte, QString& ATypeCompte)
{
    // All outputs are cleared first, so every false return leaves them empty.
    AItemID.clear();
    AIban.clear();
    ABanque.clear();
    ALibelleCompte.clear();
    ATypeCompte.clear();
    if (!FDMemTableaccount.active || AAccountID.isEmpty()) return false;
    const auto& rows = FDMemTableaccount.rows;
    // A cached position is trusted only if it is in range and its row still carries the same id.
    auto valide = [&](qsizetype i) { return i >= 0 && i < static_cast<qsizetype>(rows.size()) && rows[static_cast<size_t>(i)].ID == AAccountID; };
    qsizetype i = FIndexComptes.value(AAccountID, -1);
    if (!valide(i)) {
        // The table changed since the index was built (a new accounts fetch): build it again, keeping
        // the first row of each id.
        FIndexComptes.clear();
        FIndexComptes.reserve(static_cast<qsizetype>(rows.size()));
        // The rows are walked from the end, so the lowest position of an id is written last: an id
        // found at rows 2 and 5 ends up at 2.
        for (qsizetype k = static_cast<qsizetype>(rows.size()) - 1; k >= 0; --k)
            FIndexComptes[rows[static_cast<size_t>(k)].ID] = k;
        i = FIndexComptes.value(AAccountID, -1);
        // No row carries the id.
        if (!valide(i)) return false;
    }
    const AccountRow& r = rows[static_cast<size_t>(i)];
    AItemID = r.ItemID;
    AIban = r.IBAN;
    ABanque = r.Banque;
    ALibelleCompte = r.Nom;
    ATypeCompte = r.TypeCompte;
    return true;
}

namespace {

QString texteMontant(const std::optional<double>& v) { return v ? Regional::Amount2Regional(*v) : QString(); }
QString texteBool(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

QString champTransaction(const TransactionRow& r, const QString& n, bool* trouve)
{
    *trouve = true;
    // Field names match case-insensitively: "IBAN" finds iban.
    auto is = [&n](const char* name) { return n.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("id")) return r.id;
    if (is("account_id")) return r.account_id;
    if (is("item_id")) return r.item_id;
    if (is("iban")) return r.iban;
    if (is("bank_name")) return r.bank_name;
    if (is("account_name")) return r.account_name;
    if (is("account_type")) return r.account_type;
    // date is the French-formatted parsed date, while date_iso is the text as received.
    if (is("date")) return Regional::DateFr(r.date);
    if (is("date_iso")) return r.date_iso;
    if (is("description")) return r.description;
    if (is("provider_description")) return r.provider_description;
    // An absent amount gives an empty text.
    if (is("amount")) return texteMontant(r.amount);
    if (is("amount_txt")) return r.amount_txt;
    if (is("currency_code")) return r.currency_code;
    if (is("operation_type")) return r.operation_type;
    if (is("booking_date")) return r.booking_date;
    if (is("transaction_date")) return r.transaction_date;
    if (is("value_date")) return r.value_date;
    if (is("updated_at")) return r.updated_at;
    if (is("deleted")) return texteBool(r.deleted);
    if (is("future")) return texteBool(r.future);
    *trouve = false;
    return {};
}

} // namespace

QString TDataModule1::FieldAsStringSafe(const TransactionRow* ADS, const QString& AFieldName)
{
    if (!ADS) return {};
    bool trouve = false;
    // Whether the name was known is dropped, so an unknown field and an empty field both give an
    // empty text.
    return champTransaction(*ADS, Trim(AFieldName), &trouve);
}

QString TDataModule1::FieldAsStringSafe(const HistoriqueRow* ADS, const QString& AFieldName)
{
    if (!ADS) return {};
    const QString n = Trim(AFieldName);
    // date_recup is shown as the French date followed by HH:mm, and is empty when unset. Every
    // other name is read as a transaction field.
    if (n.compare(QLatin1String("date_recup"), Qt::CaseInsensitive) == 0)
        return ADS->date_recup.isValid() ? Regional::DateFr(ADS->date_recup.date()) + u' ' + ADS->date_recup.toString(u"HH:mm")
                                         : QString();
    bool trouve = false;
    return champTransaction(*ADS, n, &trouve);
}

QString TDataModule1::FieldAsStringSafe(const AccountRow* ADS, const QString& AFieldName)
{
    if (!ADS) return {};
    const QString n = Trim(AFieldName);
    auto is = [&n](const char* name) { return n.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    const AccountRow& r = *ADS;
    if (is("ID")) return r.ID;
    if (is("ItemID")) return r.ItemID;
    if (is("Obsolete")) return r.Obsolete;
    if (is("TypeCompte")) return r.TypeCompte;
    if (is("Nom")) return r.Nom;
    if (is("Banque")) return r.Banque;
    if (is("IBAN")) return r.IBAN;
    if (is("Solde")) return texteMontant(r.Solde);
    if (is("Devise")) return r.Devise;
    if (is("Status")) return r.Status;
    if (is("InstantBalance")) return texteMontant(r.InstantBalance);
    if (is("AccountingBalance")) return texteMontant(r.AccountingBalance);
    if (is("UpdatedAt")) return r.UpdatedAt;
    if (is("ProviderID")) return r.ProviderID;
    if (is("DataAccess")) return r.DataAccess;
    if (is("Pro")) return texteBool(r.Pro);
    if (is("Paused")) return texteBool(r.Paused);
    if (is("IBAN_brut")) return r.IBAN_brut;
    // An unknown name gives an empty text.
    return {};
}

void TDataModule1::TrierTransactionsParCompteDate()
{
    // An inactive table is left as it is.
    if (!FDMemTable1.active) return;
    // The sort is stable: rows with the same account and date keep the order in which they were
    // fetched.
    std::stable_sort(FDMemTable1.rows.begin(), FDMemTable1.rows.end(), [](const TransactionRow& a, const TransactionRow& b) {
        const int c = QString::compare(a.account_id, b.account_id, Qt::CaseSensitive);
        if (c != 0) return c < 0;
        // An invalid date sorts first, as an empty field does.
        return a.date < b.date;
    });
}

qint64 TDataModule1::NumeroAccountId(const QString& AAccountId)
{
    const QString t = Trim(AAccountId);
    qsizetype i = 0;
    bool negatif = false;
    // One sign is allowed. A sign alone gives -1, as an empty text does.
    if (i < t.size() && (t.at(i) == u'-' || t.at(i) == u'+')) negatif = t.at(i++) == u'-';
    if (i >= t.size()) return -1;
    // Accumulated as a negative number so that the smallest 64-bit value still reads.
    qint64 v = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        if (c < u'0' || c > u'9') return -1;
        const int chiffre = c - u'0';
        // v*10 - chiffre must stay at or above kMin. Since v is an integer, this means v >=
        // ceil((kMin+chiffre)/10), and C++ division truncates toward zero, which for these
        // negative values is exactly that ceiling.
        if (v < (kMin + chiffre) / 10) return -1;
        v = v * 10 - chiffre;
    }
    if (negatif) return v;
    // "42" builds -42 and returns 42. A positive 9223372036854775808 builds kMin, has no positive
    // counterpart, and gives -1.
    return v == kMin ? -1 : -v;
}
