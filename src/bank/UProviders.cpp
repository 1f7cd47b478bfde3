/*
 * Keeps the catalogue of banks (providers) offered by Bridge in two places. One is an in-memory
 * list held by the global Providers and sorted by id for lookups; the other is the T_PROVIDERS
 * cache table in the dossier database. ChargerProvidersAvecCache reads the cache when it is recent
 * enough. Otherwise it fetches every page of /v3/providers and then adds any new ids to the cache.
 * A reset replaces the list and the cache only with a complete fetch that was saved without error.
 * The lookups turn a provider id, or a "Provider <id>" label, into a bank name.
 */
#include "bank/UProviders.h"

#include "bank/BridgeRequest.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QRegularExpression>
#include <algorithm>

using Regional::CutUtf16;

// Every entry point below checks this pointer and returns 0, empty text or its input when it is
// null.
TProviders* Providers = nullptr;

void TProviders::Remplir(std::vector<ProviderRow> rows)
{
    for (ProviderRow& r : rows) {
        // The name is cut to 60 UTF-16 units and the country code to 10 before storing.
        r.name = CutUtf16(r.name, 60);
        r.country_code = CutUtf16(r.country_code, 10);
    }
    // One sort after the fill rather than a sorted insert per row: a list of 100,000 banks that
    // arrives in reverse order stays cheap.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ProviderRow& a, const ProviderRow& b) { return a.ID < b.ID; });
    table_.rows = std::move(rows);
    table_.open();
}

const ProviderRow* TProviders::TrouverParId(qint64 id) const
{
    const auto& rows = table_.rows;
    // The binary search relies on the sort done in Remplir. Example: with ids 3, 7, 9, a search
    // for 8 lands on 9, the ids differ, and the result is nullptr. With duplicate ids, the stable
    // sort keeps their arrival order and the first one is found.
    auto it = std::lower_bound(rows.begin(), rows.end(), id,
                               [](const ProviderRow& r, qint64 v) { return r.ID < v; });
    if (it == rows.end() || it->ID != id) return nullptr;
    return &*it;
}

bool TryStrToDateTimeISO(const QString& s, QDateTime& value)
{
    // The pattern accepts a date, optionally followed by hours and minutes, then optional seconds
    // and up to three fraction digits. Surrounding spaces are allowed.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{1,4})-(\d{1,2})-(\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?)?\s*$)"));
    const auto m = re.match(s);
    if (!m.hasMatch()) return false;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Out-of-range parts such as month 13 fail QDate's check, so the text is rejected rather than
    // adjusted.
    if (!d.isValid()) return false;
    QTime t(0, 0);
    if (m.capturedLength(4) > 0) {
        const QString ms = m.captured(7);
        t = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                  ms.isEmpty() ? 0 : ms.leftJustified(3, u'0').toInt());
        if (!t.isValid()) return false;
    }
    value = QDateTime(d, t);
    return true;
}

namespace {

const QString kOpProviders = QStringLiteral("PROVIDERS");
const QString kSource = QStringLiteral("DataModule");
const QString kFirstPath = QStringLiteral("/v3/providers?limit=500");
// With limit=500 per page, this cap bounds how many pages one fetch reads.
constexpr int kMaxPages = 201;

QString stampNow()
{
    const QDateTime now = appClock().now();
    return Regional::DateIso(now.date()) + u' ' + Regional::TimeText(now.time());
}

// A provider id as the catalogue keeps it: its text read as an integer, 0 when it is not one.
qint64 idFromText(const QString& text, bool* ok = nullptr)
{
    bool good = false;
    // Example: " 42 " gives 42 with ok true; "abc" gives 0 with ok false.
    const qint64 v = Regional::Trim(text).toLongLong(&good);
    if (ok) *ok = good;
    return good ? v : 0;
}

// Reads the whole providers list from Bridge into `out`. Journals its own lines; true when the
// list was read to its last page.
bool fetchProviders(TDataModule1& dm, std::vector<ProviderRow>& out)
{
    out.clear();
    BridgeRequest req(&dm);
    BridgeRequestOptions opt;
    opt.accept = true;
    opt.bearer = false;
    opt.commonLines = false;
    if (!req.connect(opt)) {
        dm.LogOperation(kOpProviders, QStringLiteral("Connexion Bridge echouee : ") + req.lastErrorText(),
                        QStringLiteral("ECHEC"), kSource);
        return false;
    }
    const BridgePagingResult res = req.getPages(
        kFirstPath, {}, opt, kMaxPages, [&](JsonObject& page, const BridgeAnswer&, int) {
            const int n = page.SizeOfArray(QStringLiteral("resources"));
            for (int i = 0; i < n; ++i) {
                page.putI(i);
                const QString id = page.stringOf(QStringLiteral("resources[i].id"));
                // Resources without an id are skipped. An id that is not an integer is still kept,
                // with ID 0.
                if (id.isEmpty()) continue;
                out.push_back({idFromText(id), page.stringOf(QStringLiteral("resources[i].name")),
                               page.stringOf(QStringLiteral("resources[i].country_code"))});
            }
            return true;
        });
    // A failure is journaled only when the last answer was not usable. The page reported is
    // res.pages + 1, the one after the pages counted.
    if (res.failed && !res.last.usable) {
        if (!res.last.answered)
            dm.LogOperation(kOpProviders, QStringLiteral("Requete providers echouee : ") + res.last.errorText,
                            QStringLiteral("ECHEC"), kSource);
        else
            dm.LogOperation(kOpProviders,
                            QStringLiteral("HTTP %1 sur /v3/providers (page %2)").arg(res.last.status).arg(res.pages + 1),
                            QStringLiteral("ECHEC"), kSource);
    } else if (res.unreadablePage > 0) {
        dm.LogOperation(kOpProviders,
                        QStringLiteral("Reponse illisible sur /v3/providers (page %1)").arg(res.unreadablePage),
                        QStringLiteral("ECHEC"), kSource);
    }
    // This count line is written even after a failure, with whatever rows were gathered.
    dm.LogOperation(kOpProviders,
                    QStringLiteral("Providers charges : %1 en %2 page(s)").arg(out.size()).arg(res.pages),
                    QStringLiteral("OK"), kSource);
    return res.complete && !res.failed;
}

// Stores `rows` in T_PROVIDERS in one transaction, emptying the table first when `replace`.
// Returns the number of providers added; `ok` false (and nothing changed) on a database error.
int saveProviders(TDataModule1& dm, const std::vector<ProviderRow>& rows, bool replace, bool& ok)
{
    ok = false;
    dm.CreerTableProvidersSiInexistante();
    const QString stamp = stampNow();
    SqlConnection& c = dm.UnConnection_dossier;
    try {
        SqlTransaction tr(c);
        // The delete sits inside the same transaction, so an error later on rolls it back with the
        // inserts.
        if (replace) c.exec(QStringLiteral("DELETE FROM T_PROVIDERS"));
        auto count = [&c]() {
            SqlQuery q(c, QStringLiteral("SELECT COUNT(*) AS n FROM T_PROVIDERS"));
            return q.next() ? q.integer(0) : 0;
        };
        // Example: 1000 rows of which 980 ids are already stored gives added = 20, because INSERT
        // OR IGNORE skips ids that already exist. After a replace, `before` is 0.
        const qint64 before = count();
        SqlQuery ins(c, QStringLiteral("INSERT OR IGNORE INTO T_PROVIDERS (id, name, country_code, date_maj) "
                                       "VALUES (:id, :nm, :cc, :dm)"));
        for (const ProviderRow& r : rows) {
            ins.reset();
            ins.bind("id", r.ID).bind("nm", r.name).bind("cc", r.country_code).bind("dm", stamp);
            ins.exec();
        }
        const qint64 after = count();
        // Every row, old or new, gets this save's stamp, so the cache age measures the last save,
        // not the age of each bank.
        SqlQuery upd(c, QStringLiteral("UPDATE T_PROVIDERS SET date_maj = :dm"));
        upd.bind("dm", stamp);
        upd.exec();
        tr.commit();
        ok = true;
        const int added = static_cast<int>(after - before);
        dm.LogOperation(kOpProviders,
                        QStringLiteral("Cache banques verifie : %1 nouvelle(s) banque(s) ajoutee(s)").arg(added),
                        QStringLiteral("OK"), kSource);
        return added;
    } catch (const SqlError& e) {
        dm.LogOperation(kOpProviders, QStringLiteral("Echec MAJ cache banques : ") + e.message(),
                        QStringLiteral("ECHEC"), kSource);
    } catch (const std::exception& e) {
        dm.LogOperation(kOpProviders, QStringLiteral("Echec MAJ cache banques : ") + QString::fromUtf8(e.what()),
                        QStringLiteral("ECHEC"), kSource);
    }
    return 0;
}

} // namespace

int TDataModule1::ChargerTousLesProviders(bool* AComplet)
{
    if (AComplet) *AComplet = false;
    if (!Providers) return 0;
    // Emptied first: a failed fetch leaves an empty list, as the callers expect.
    Providers->Ouvrir();
    Providers->Vider();
    std::vector<ProviderRow> rows;
    // Rows from an incomplete fetch still fill the list; only AComplet tells the caller that it is
    // partial.
    const bool complete = fetchProviders(*this, rows);
    const int n = static_cast<int>(rows.size());
    Providers->Remplir(std::move(rows));
    if (AComplet) *AComplet = complete;
    return n;
}

void TDataModule1::CreerTableProvidersSiInexistante()
{
    SqlSchemaStep(
        UnConnection_dossier, [this] { return dossier_TableExists(QStringLiteral("T_PROVIDERS")); },
        [this] {
            // id is the integer primary key, which is what makes saveProviders' INSERT OR IGNORE
            // drop ids already cached.
            dossier_execsql(QStringLiteral("CREATE TABLE T_PROVIDERS (  id INTEGER PRIMARY KEY,  name TEXT(150),  "
                                           "country_code TEXT(5),  date_maj TEXT(30))"));
        });
}

double TDataModule1::AgeCacheProvidersJours()
{
    CreerTableProvidersSiInexistante();
    SqlQuery q(UnConnection_dossier, QStringLiteral("SELECT MAX(date_maj) AS d, COUNT(*) AS n FROM T_PROVIDERS"));
    // -1 means "no usable cache": an empty table, a missing stamp, or a stamp that does not parse.
    // ISO text makes MAX(date_maj) the latest save.
    if (!q.next()) return -1;
    if (q.integer(QStringLiteral("n")) == 0) return -1;
    const QString d = q.text(QStringLiteral("d"));
    QDateTime stamp;
    if (d.isEmpty() || !TryStrToDateTimeISO(d, stamp)) return -1;
    return Regional::ToDays(appClock().now()) - Regional::ToDays(stamp);
}

int TDataModule1::ChargerProvidersDepuisCache()
{
    if (!Providers) return 0;
    CreerTableProvidersSiInexistante();
    Providers->Ouvrir();
    Providers->Vider();
    std::vector<ProviderRow> rows;
    // Rows are read in id order, so Remplir's sort finds them already sorted.
    SqlQuery q(UnConnection_dossier, QStringLiteral("SELECT id, name, country_code FROM T_PROVIDERS ORDER BY id"));
    while (q.next()) rows.push_back({q.integer(0), q.text(1), q.text(2)});
    const int n = static_cast<int>(rows.size());
    Providers->Remplir(std::move(rows));
    LogOperation(kOpProviders, QStringLiteral("Providers charges depuis le cache : %1").arg(n), QStringLiteral("OK"),
                 kSource);
    return n;
}

int TDataModule1::EnregistrerProvidersDansCache()
{
    if (!Providers || !Providers->Active()) return 0;
    bool ok = false;
    // Saving only adds ids (replace is false), so banks cached earlier stay cached. The result is
    // the number of banks added.
    return saveProviders(*this, Providers->FDMemTable1().rows, false, ok);
}

int TDataModule1::ReinitialiserCacheProviders()
{
    if (!Providers) return 0;
    // The cache and the list are replaced only by a complete list: a fetch cut short (network,
    // refused page, page cap) would otherwise wipe banks that Bridge still offers.
    std::vector<ProviderRow> rows;
    const bool complete = fetchProviders(*this, rows);
    const int n = static_cast<int>(rows.size());
    if (!complete || n == 0) {
        LogOperation(kOpProviders, QStringLiteral("Reinitialisation annulee : Bridge injoignable, cache conserve"),
                     QStringLiteral("ECHEC"), kSource);
        return 0;
    }
    // The fetch fills a separate TProviders, so the list in use is untouched until the save has
    // committed.
    TProviders fresh;
    fresh.Remplir(std::move(rows));
    bool ok = false;
    saveProviders(*this, fresh.FDMemTable1().rows, true, ok);
    if (!ok) return 0; // rolled back: the old cache and list stay
    *Providers = std::move(fresh);
    LogOperation(kOpProviders, QStringLiteral("Cache banques reinitialise : %1 banques").arg(n), QStringLiteral("OK"),
                 kSource);
    return n;
}

int TDataModule1::ChargerProvidersAvecCache(int AMaxJours)
{
    const double age = AgeCacheProvidersJours();
    // Example with AMaxJours 7: an age of 3.2 reads the cache, while an age of 7 or -1 fetches
    // from Bridge.
    if (age >= 0 && age < AMaxJours) return ChargerProvidersDepuisCache();
    const int n = ChargerTousLesProviders();
    if (n > 0) {
        EnregistrerProvidersDansCache();
        return n;
    }
    // The fetch has already emptied the list, so an existing cache is reloaded from the table.
    if (age >= 0) {
        LogOperation(kOpProviders,
                     QStringLiteral("Bridge injoignable, utilisation du cache existant (age %1 j)")
                         .arg(Regional::FormatFixed(age, 1, Regional::DecimalSeparator)),
                     QStringLiteral("INFO"), kSource);
        return ChargerProvidersDepuisCache();
    }
    return 0;
}

QString TDataModule1::ResoudreNomBanque(const QString& AValeur) const
{
    static const QString prefix = QStringLiteral("Provider ");
    static const QString carte = QStringLiteral(" / CARTE");
    // Example: "Provider 123 / CARTE" becomes the name of provider 123 followed by " / CARTE".
    // Other text, an inactive list, an id of 0 or not found, or an empty name returns the input
    // unchanged. The prefix match is case-sensitive.
    if (!AValeur.startsWith(prefix, Qt::CaseSensitive)) return AValeur;
    if (!Providers || !Providers->Active()) return AValeur;
    QString suffix;
    QString s = AValeur;
    const int at = s.indexOf(carte, 0, Qt::CaseSensitive);
    if (at >= 0) {
        suffix = carte;
        // " / CARTE" is removed wherever it appears, and the rest after the prefix is parsed as
        // the id.
        s.remove(at, carte.size());
    }
    const qint64 id = idFromText(s.mid(prefix.size()));
    if (id == 0) return AValeur;
    const ProviderRow* row = Providers->TrouverParId(id);
    if (!row || row->name.isEmpty()) return AValeur;
    return row->name + suffix;
}

QString TDataModule1::LookupNomBanque(const QString& AProviderId) const
{
    bool ok = false;
    const qint64 id = idFromText(AProviderId, &ok);
    // Text that is not an integer, an id of 0, or an inactive list gives empty text, the same as
    // an unknown id.
    if (!ok || id == 0) return {};
    if (!Providers || !Providers->Active()) return {};
    const ProviderRow* row = Providers->TrouverParId(id);
    return row ? row->name : QString();
}
