// Bridge accounts: the accounts fetch, card accounts attached to their checking account, the
// accounts table T_COMPTES and the accounts list file.
#include "bank/BridgeRequest.h"
#include "bank/UProviders.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"
#include "store/Utools.h"

#include <QHash>
#include <QSaveFile>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

using Regional::CutUtf16;
using Regional::LowerCase;
using Regional::Trim;

namespace {

const QString kInfo = QStringLiteral("INFO");
const QString kJson = QStringLiteral("JSON");
const QString kCarte = QStringLiteral(" / CARTE");
const QString kProvider = QStringLiteral("Provider ");
const QString kFirstPath = QStringLiteral("/v3/aggregation/accounts?limit=500");
// A listing that keeps announcing pages is cut off rather than followed for ever.
constexpr int kMaxPages = 201;

// One element of "resources", as read from the page.
struct CompteBridge {
    QString id, name, type, currency, iban, itemId, providerId, balance, status, instantBalance,
        accountingBalance, updatedAt, dataAccess;
    bool pro = false;
    bool paused = false;
};

bool isSuccessful(const QString& status) { return LowerCase(status) == QStringLiteral("successful"); }

std::optional<double> amountOrNull(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    return tabl(text);
}

// A number in the general format (up to 15 significant digits, no useless zero) with the regional
// decimal comma, as the accounts list file shows balances.
QString generalNumber(double v)
{
    if (v == 0) return QStringLiteral("0");
    QString s = QString::number(v, 'g', 15);
    const int e = s.indexOf(u'e');
    if (e >= 0) {
        const QString mantissa = s.left(e);
        QString exponent = s.mid(e + 1);
        const bool negative = exponent.startsWith(u'-');
        if (exponent.startsWith(u'-') || exponent.startsWith(u'+')) exponent.remove(0, 1);
        while (exponent.size() > 1 && exponent.startsWith(u'0')) exponent.remove(0, 1);
        s = mantissa + u'E' + (negative ? QStringLiteral("-") : QString()) + exponent;
    }
    s.replace(u'.', Regional::DecimalSeparator);
    return s;
}

// The inserts and updates of T_COMPTES, prepared once and reused for every account of a fetch.
class ComptesWriter {
public:
    explicit ComptesWriter(TDataModule1& dm)
        : dm_(dm),
          find_(dm.UnConnection_dossier, QStringLiteral("SELECT compte_id FROM T_COMPTES WHERE iban = :iban")),
          insert_(dm.UnConnection_dossier,
                  QStringLiteral("INSERT INTO T_COMPTES (societe_id, iban, account_id_bridge, item_id_bridge, "
                                 "type_compte, nom_banque, dernier_solde_bridge, dernier_solde_bridge_date, "
                                 "date_creation, heure_creation, user_creation) VALUES (:soc, :iban, :acc, :item, "
                                 ":type, :nom, :solde, :solde_date, :d, :h, :u)")),
          updateSolde_(dm.UnConnection_dossier,
                       QStringLiteral("UPDATE T_COMPTES SET account_id_bridge = :acc, item_id_bridge = :item, "
                                      "type_compte = :type, nom_banque = :nom, dernier_solde_bridge = :solde, "
                                      "dernier_solde_bridge_date = :solde_date, date_modification = :d, "
                                      "heure_modification = :h, user_modification = :u WHERE iban = :iban AND "
                                      "(:solde_date >= COALESCE(dernier_solde_bridge_date, ''))")),
          updateSansSolde_(dm.UnConnection_dossier,
                           QStringLiteral("UPDATE T_COMPTES SET account_id_bridge = :acc, item_id_bridge = :item, "
                                          "type_compte = :type, nom_banque = :nom, date_modification = :d, "
                                          "heure_modification = :h, user_modification = :u WHERE iban = :iban")),
          fillItem_(dm.UnConnection_dossier,
                    QStringLiteral("UPDATE T_COMPTES SET item_id_bridge = :item WHERE iban = :iban AND "
                                   "(item_id_bridge IS NULL OR TRIM(item_id_bridge) = '') AND "
                                   "(account_id_bridge IS NULL OR TRIM(account_id_bridge) = '' OR "
                                   "account_id_bridge = :acc)"))
    {
    }

    void sync(const QString& accountId, const QString& itemId, const QString& type, const QString& bank,
              const QString& iban, const QString& balance, const QString& updatedAt)
    {
        if (Trim(iban).isEmpty()) return;
        const QDateTime now = appClock().now();
        const QString d = Regional::DateIso(now.date());
        const QString h = Regional::TimeText(now.time());
        const QString& user = dm_.user_courant_login;

        find_.reset();
        find_.bind("iban", iban);
        const bool exists = find_.next();
        find_.reset();
        if (!exists) {
            insert_.reset();
            insert_.bind("soc", dm_.societe_courante_id)
                .bind("iban", iban)
                .bind("acc", accountId)
                .bind("item", itemId)
                .bind("type", type)
                .bind("nom", bank)
                .bind("solde", amountOrNull(balance))
                .bind("solde_date", updatedAt)
                .bind("d", d)
                .bind("h", h)
                .bind("u", user);
            insert_.exec();
            return;
        }
        SqlQuery& upd = balance.isEmpty() ? updateSansSolde_ : updateSolde_;
        upd.reset();
        upd.bind("acc", accountId).bind("item", itemId).bind("type", type).bind("nom", bank);
        if (!balance.isEmpty()) upd.bind("solde", tabl(balance)).bind("solde_date", updatedAt);
        upd.bind("d", d).bind("h", h).bind("u", user).bind("iban", iban);
        upd.exec();
        // A row left as it was (older balance date) still gets its missing item id.
        if (!Trim(itemId).isEmpty()) {
            fillItem_.reset();
            fillItem_.bind("item", itemId).bind("iban", iban).bind("acc", accountId);
            fillItem_.exec();
        }
    }

private:
    TDataModule1& dm_;
    SqlQuery find_;
    SqlQuery insert_;
    SqlQuery updateSolde_;
    SqlQuery updateSansSolde_;
    SqlQuery fillItem_;
};

// Card IBANs already handed out. A card keeps the IBAN its Bridge account id was ever given: its
// T_COMPTES row or, once that row has been taken over by a newer account id of the same IBAN (a
// bank connected anew), the IBAN its stored entries carry. A new card takes the lowest number no
// card of its own item holds, so a card that leaves never hands its IBAN (and its entries) to
// another card of the same connection. Numbers count per item only: after a bank is connected
// anew, its cards find their former IBANs again and the older account ids of those IBANs are then
// set aside like those of any other account, instead of the same history being stored twice.
class CardNumbering {
public:
    explicit CardNumbering(SqlConnection& c)
        : entries_(c, QStringLiteral("SELECT iban FROM T_ECRITURES WHERE account_id = :acc AND iban IS NOT NULL AND "
                                     "iban <> '' ORDER BY ecriture_id LIMIT 1"))
    {
        SqlQuery q(c, QStringLiteral("SELECT iban, account_id_bridge, item_id_bridge FROM T_COMPTES ORDER BY compte_id"));
        while (q.next()) {
            const QString iban = q.text(0);
            const QString acc = q.text(1);
            const QString item = q.text(2);
            if (iban.isEmpty()) continue;
            if (!acc.isEmpty() && !ibanByAccount_.contains(acc)) ibanByAccount_.insert(acc, iban);
            if (!item.isEmpty()) used_[item].insert(iban);
        }
    }

    QString existingIban(const QString& accountId)
    {
        if (accountId.isEmpty()) return {};
        const auto known = ibanByAccount_.constFind(accountId);
        if (known != ibanByAccount_.constEnd()) return *known;
        QString iban;
        entries_.reset();
        entries_.bind("acc", accountId);
        if (entries_.next()) iban = entries_.text(0);
        entries_.reset();
        ibanByAccount_.insert(accountId, iban);
        return iban;
    }

    // A card of this answer that already has an IBAN keeps it: no new card of its item may take it,
    // even when its row is recorded under no item or under another one.
    void reserveFor(const QString& accountId, const QString& item)
    {
        const QString iban = existingIban(accountId);
        if (!iban.isEmpty()) markUsed(item, iban);
    }

    void markUsed(const QString& item, const QString& iban) { used_[item].insert(iban); }

    // The lowest number not yet used by `item` under `parent`, written with at least two digits.
    QString nextIban(const QString& parent, const QString& item)
    {
        const QString prefix = parent + QStringLiteral("CB");
        std::set<QString>& used = used_[item];
        int n = 1;
        while (used.count(prefix + number(n))) ++n;
        const QString iban = prefix + number(n);
        used.insert(iban);
        return iban;
    }

private:
    static QString number(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); }

    SqlQuery entries_;
    // Empty text: the account id is known to have no IBAN yet.
    QHash<QString, QString> ibanByAccount_;
    std::map<QString, std::set<QString>> used_;
};

} // namespace

void TDataModule1::SyncCompteVersBase(const QString& AAccountId, const QString& AItemId, const QString& ATypeCompte,
                                      const QString& ANomBanque, const QString& AIban, const QString& ASoldeTxt,
                                      const QString& AUpdatedAt)
{
    if (Trim(AIban).isEmpty()) return;
    ComptesWriter w(*this);
    w.sync(AAccountId, AItemId, ATypeCompte, ANomBanque, AIban, ASoldeTxt, AUpdatedAt);
}

QString TDataModule1::CsvQuote(const QString& AValeur)
{
    QString s = AValeur;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

void TDataModule1::ExportComptesBridgeCSV(const QString& AFichier)
{
    QByteArray out("\xEF\xBB\xBF");
    out += "Banque;ID compte;Libelle compte;IBAN;Type;Obsolete;Status;Solde;Devise;ItemID\r\n";
    if (FDMemTableaccount.active) {
        auto& rows = FDMemTableaccount.rows;
        // The table keeps this order afterwards.
        std::stable_sort(rows.begin(), rows.end(), [](const AccountRow& a, const AccountRow& b) {
            const int c = QString::compare(a.Banque, b.Banque, Qt::CaseSensitive);
            if (c != 0) return c < 0;
            return QString::compare(a.ID, b.ID, Qt::CaseSensitive) < 0;
        });
        for (const AccountRow& r : rows) {
            const QStringList fields{r.Banque, r.ID, r.Nom, r.IBAN, r.TypeCompte, r.Obsolete, r.Status,
                                     r.Solde ? generalNumber(*r.Solde) : QString(), r.Devise, r.ItemID};
            QStringList quoted;
            quoted.reserve(fields.size());
            for (const QString& f : fields) quoted << CsvQuote(f);
            out += quoted.join(u';').toUtf8();
            out += "\r\n";
        }
    }
    QSaveFile f(AFichier);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit())
        throw std::runtime_error(
            QStringLiteral("Impossible d'écrire le fichier %1 : %2").arg(AFichier, f.errorString()).toStdString());
}

bool TDataModule1::liste_compte(const QString& xtoken, bool AInclureObsoletes, ListeComptesResult* ABilan)
{
    ListeComptesResult bilanLocal;
    ListeComptesResult& bilan = ABilan ? *ABilan : bilanLocal;
    bilan = {};
    // Nothing was read: the accounts of the previous fetch, when there are any, are the ones used.
    auto nonRecue = [&](const QString& cause) {
        bilan.raisonListe = QStringLiteral("liste des comptes Bridge non reçue (") + cause + QStringLiteral(") : ") +
                            (FDMemTableaccount.isEmpty() ? QStringLiteral("aucun compte connu à synchroniser")
                                                         : QStringLiteral("comptes de la synchronisation précédente "
                                                                          "utilisés"));
        return false;
    };

    BridgeRequest req(this, BridgeJournalSink());
    req.writeOpeningLines();

    BridgeRequestOptions opt;
    opt.accept = true;
    opt.bearer = true;
    opt.token = xtoken;
    opt.commonLines = true;
    opt.pageJson = true;
    opt.pageJsonLength = TDataModule1::kLongueurMessageJournal; // the journal keeps no more
    if (!req.connect(opt)) return nonRecue(QStringLiteral("connexion à Bridge impossible : ") + req.lastErrorText());

    std::vector<CompteBridge> comptes;
    const BridgePagingResult res = req.getPages(
        kFirstPath, {}, opt, kMaxPages, [&](JsonObject& page, const BridgeAnswer&, int) {
            const int n = page.SizeOfArray(QStringLiteral("resources"));
            for (int i = 0; i < n; ++i) {
                page.putI(i);
                auto s = [&page](const char* field) {
                    return page.stringOf(QStringLiteral("resources[i].") + QLatin1String(field));
                };
                CompteBridge c;
                c.id = s("id");
                c.name = s("name");
                c.type = s("type");
                c.currency = s("currency_code");
                c.iban = s("iban");
                c.itemId = s("item_id");
                c.providerId = s("provider_id");
                c.balance = s("balance");
                c.status = s("last_refresh_status");
                c.instantBalance = s("instant_balance");
                c.accountingBalance = s("accounting_balance");
                c.updatedAt = s("updated_at");
                c.dataAccess = s("data_access");
                c.pro = page.boolOf(QStringLiteral("resources[i].pro"));
                c.paused = page.boolOf(QStringLiteral("resources[i].paused"));
                comptes.push_back(std::move(c));
            }
            return true;
        });
    const bool badPage = res.unreadablePage > 0;
    if (badPage)
        LogOperation(kInfo,
                     QStringLiteral("Réponse Bridge illisible sur /v3/aggregation/accounts (page %1) : liste des "
                                    "comptes interrompue")
                         .arg(res.unreadablePage));
    const int pagesRead = badPage ? res.pages - 1 : res.pages;
    // Nothing usable came back: the accounts, the table, the consent dates and the file stay as they were.
    if (pagesRead <= 0) return nonRecue(BridgeRequest::PagingShortfall(res));
    const bool complete = res.complete && !res.failed;
    int sansId = 0;

    EnsureBridgeMemTablesOpen();
    FDMemTableaccount.clear();
    FComptesNonSynchronisables.clear();

    // First pass: the checking account of each item, to which its cards are attached.
    QHash<QString, QString> IbanParItem;
    QHash<QString, QString> BanqueParItem;
    for (const CompteBridge& c : comptes) {
        if (LowerCase(c.type) != QStringLiteral("checking") || c.iban.isEmpty() || c.itemId.isEmpty()) continue;
        if (!AInclureObsoletes && !isSuccessful(c.status)) continue;
        IbanParItem.insert(c.itemId, c.iban);
        QString bank = LookupNomBanque(c.providerId);
        if (bank.isEmpty() && !c.providerId.isEmpty()) bank = kProvider + c.providerId;
        BanqueParItem.insert(c.itemId, bank);
    }

    std::optional<CardNumbering> numbering;
    for (const CompteBridge& c : comptes) {
        if (LowerCase(c.type) != QStringLiteral("card")) continue;
        if (!numbering) numbering.emplace(UnConnection_dossier);
        numbering->reserveFor(c.id, c.itemId);
    }
    ComptesWriter writer(*this);

    // Second pass: the rows of the accounts table.
    for (const CompteBridge& c : comptes) {
        if (c.id.isEmpty()) {
            // Without its id an account cannot be told apart from another: it is not stored.
            LogOperation(kInfo, QStringLiteral("Compte sans identifiant (IBAN=%1) ignoré").arg(c.iban));
            ++sansId;
            continue;
        }
        if (!isSuccessful(c.status) && !AInclureObsoletes) {
            LogOperation(kInfo, QStringLiteral("Compte ID=") + c.id + QStringLiteral(" (status ") + c.status +
                                    QStringLiteral(") ignoré"));
            continue;
        }
        QString iban = c.iban;
        QString bank;
        if (LowerCase(c.type) == QStringLiteral("card")) {
            const auto parent = IbanParItem.constFind(c.itemId);
            if (parent == IbanParItem.constEnd()) {
                LogOperation(kInfo, QStringLiteral("Carte ID=") + c.id + QStringLiteral(" (item ") + c.itemId +
                                        QStringLiteral(") sans checking parent actif : ignorée"));
                continue;
            }
            if (!numbering) numbering.emplace(UnConnection_dossier);
            iban = numbering->existingIban(c.id);
            if (iban.isEmpty())
                iban = numbering->nextIban(*parent, c.itemId);
            else
                numbering->markUsed(c.itemId, iban);
            const QString parentBank = BanqueParItem.value(c.itemId);
            if (!parentBank.isEmpty()) {
                bank = parentBank + kCarte;
            } else {
                const QString looked = LookupNomBanque(c.providerId);
                if (!looked.isEmpty())
                    bank = looked + kCarte;
                else if (!c.providerId.isEmpty())
                    bank = kProvider + c.providerId + kCarte;
                else
                    bank = c.name + kCarte;
            }
            LogOperation(kInfo, QStringLiteral("Carte ID=") + c.id + QStringLiteral(" rattachée à IBAN=") + iban);
        } else {
            bank = LookupNomBanque(c.providerId);
            if (bank.isEmpty()) bank = c.providerId.isEmpty() ? c.name : kProvider + c.providerId;
        }

        // Cut to its column, such an IBAN would be another account's (a card's "...CB01" its checking
        // account's): the account is left out and each run says so.
        if (iban.size() > 80) {
            const QString raison = QStringLiteral("IBAN de %1 caractères, plus long que les 80 de sa colonne : "
                                                  "compte non synchronisé")
                                       .arg(iban.size());
            LogOperation(kInfo, QStringLiteral("Compte ID=") + c.id + QStringLiteral(" (IBAN=") + iban +
                                    QStringLiteral(") ignoré : ") + raison);
            FComptesNonSynchronisables.emplace_back(CutUtf16(c.id, 80), raison);
            continue;
        }

        AccountRow row;
        row.ID = CutUtf16(c.id, 80);
        row.ItemID = CutUtf16(c.itemId, 80);
        row.Obsolete = isSuccessful(c.status) ? QStringLiteral("NON") : QStringLiteral("OUI");
        row.TypeCompte = CutUtf16(c.type, 30);
        row.Nom = CutUtf16(c.name, 100);
        row.Banque = CutUtf16(bank, 120);
        row.IBAN = CutUtf16(iban, 80);
        row.Solde = amountOrNull(c.balance);
        row.Devise = CutUtf16(c.currency, 10);
        row.Status = CutUtf16(c.status, 50);
        row.InstantBalance = amountOrNull(c.instantBalance);
        row.AccountingBalance = amountOrNull(c.accountingBalance);
        row.UpdatedAt = CutUtf16(c.updatedAt, 40);
        row.ProviderID = CutUtf16(c.providerId, 30);
        row.DataAccess = CutUtf16(c.dataAccess, 30);
        row.Pro = c.pro;
        row.Paused = c.paused;
        row.IBAN_brut = CutUtf16(c.iban, 80);
        FDMemTableaccount.rows.push_back(std::move(row));

        LogOperation(kJson, QStringLiteral("ID=") + c.id + QStringLiteral(" ; Type=") + c.type +
                                QStringLiteral(" ; Nom=") + c.name + QStringLiteral(" ; IBAN=") + iban +
                                QStringLiteral(" ; ItemID=") + c.itemId + QStringLiteral(" ; Devise=") + c.currency +
                                QStringLiteral(" ; Banque=") + bank + QStringLiteral(" ; Solde=") + c.balance +
                                QStringLiteral(" ; UpdatedAt=") + c.updatedAt);
        writer.sync(c.id, c.itemId, c.type, bank, iban, c.balance, c.updatedAt);
    }

    // Without every item read, some consent dates are stale: the fetch is not whole.
    QString raisonDates;
    if (!MajDatesFinConsentementDepuisItems(xtoken, &raisonDates))
        bilan.raisonDates = QStringLiteral("dates de fin de consentement non mises à jour : ") + raisonDates;

    const QString fichier = chemin_releve + QStringLiteral("liste_comptes_bridge.csv");
    ExportComptesBridgeCSV(fichier);

    if (AInclureObsoletes) LogOperation(kInfo, QStringLiteral("** Mode INCLUS OBSOLÈTES activé **"));
    LogOperation(kInfo, QStringLiteral("Comptes actifs retenus : %1").arg(FDMemTableaccount.recordCount()));
    LogOperation(kInfo, QStringLiteral("Fichier comptes créé : ") + fichier);
    if (!complete || sansId > 0) {
        QStringList causes;
        if (!complete) causes << BridgeRequest::PagingShortfall(res);
        if (sansId > 0) causes << QStringLiteral("%1 compte(s) sans identifiant ignoré(s)").arg(sansId);
        const QString detail = QStringLiteral("(") + causes.join(QStringLiteral(", ")) +
                               QStringLiteral(") : %1 compte(s) lu(s) sur %2 page(s)")
                                   .arg(comptes.size())
                                   .arg(pagesRead);
        bilan.raisonListe = QStringLiteral("liste des comptes Bridge incomplète ") + detail;
        LogOperation(kInfo, QStringLiteral("Liste des comptes Bridge incomplète ") + detail);
    }
    if (!bilan.raisonDates.isEmpty()) LogOperation(kInfo, QStringLiteral("Items Bridge non lus : ") + bilan.raisonDates);
    return bilan.raisonListe.isEmpty() && bilan.raisonDates.isEmpty();
}
