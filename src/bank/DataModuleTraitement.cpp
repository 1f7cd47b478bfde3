// Functional key, de-duplication against the run's history and overlap cleaning of the rows of one
// synchronisation, then their hand-over to the persistence.
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const QString kInfo = QStringLiteral("INFO");
// Day 0 of the date system: what a missing date counts as.
const QDate kJourZero(1899, 12, 30);

bool estBlanc(QChar c) { return c.unicode() <= 0x20; }

void ajouterChiffres(QString& out, int v, int largeur)
{
    char16_t buf[12];
    int n = 0;
    do {
        buf[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 12);
    for (int i = n; i < largeur; ++i) out.append(QChar(u'0'));
    while (n > 0) out.append(QChar(buf[--n]));
}

// Bank amounts are whole cents: those are written straight from their number of cents; any other
// value goes through the general rounding.
void ajouterMontant(QString& out, double v)
{
    if (std::isfinite(v) && std::fabs(v) < 1e9) {
        const double centimes = v * 100;
        const double arrondi = std::round(centimes);
        if (std::fabs(centimes - arrondi) < 1e-7) {
            auto c = static_cast<long long>(arrondi);
            if (c < 0) {
                out.append(QChar(u'-'));
                c = -c;
            }
            ajouterChiffres(out, static_cast<int>(c / 100), 1);
            out.append(Regional::DecimalSeparator);
            ajouterChiffres(out, static_cast<int>(c % 100), 2);
            return;
        }
    }
    out.append(Regional::Amount2Regional(v));
}

// The key is built by hand, in one pass per part: it runs once per row of every processing.
void ajouterCle(QString& out, const QString& iban, const QDate& date, double montant, const QString& description)
{
    // 1. IBAN, trimmed, a-z upper-cased.
    {
        qsizetype b = 0, e = iban.size();
        while (b < e && estBlanc(iban.at(b))) ++b;
        while (e > b && estBlanc(iban.at(e - 1))) --e;
        for (qsizetype i = b; i < e; ++i) {
            const char16_t c = iban.at(i).unicode();
            out.append(QChar(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c));
        }
    }
    out.append(QChar(u'|'));
    // 2. Date yyyy-mm-dd.
    const QDate d = date.isValid() ? date : kJourZero;
    if (d.year() >= 0 && d.year() <= 9999) {
        ajouterChiffres(out, d.year(), 4);
        out.append(QChar(u'-'));
        ajouterChiffres(out, d.month(), 2);
        out.append(QChar(u'-'));
        ajouterChiffres(out, d.day(), 2);
    } else {
        out.append(Regional::DateIso(d));
    }
    out.append(QChar(u'|'));
    // 3. Amount "0,00", rounded half away from zero, regional decimal comma.
    ajouterMontant(out, montant);
    out.append(QChar(u'|'));
    // 4. Description: trimmed, a-z upper-cased, . , - ' as blanks, runs of blanks as one, trimmed again.
    const qsizetype debut = out.size();
    qsizetype b = 0, e = description.size();
    while (b < e && estBlanc(description.at(b))) ++b;
    while (e > b && estBlanc(description.at(e - 1))) --e;
    for (qsizetype i = b; i < e; ++i) {
        char16_t c = description.at(i).unicode();
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        else if (c == u'.' || c == u',' || c == u'-' || c == u'\'')
            c = u' ';
        if (c == u' ' && out.size() > debut && out.back() == u' ') continue;
        out.append(QChar(c));
    }
    qsizetype fin = out.size();
    while (fin > debut && estBlanc(out.at(fin - 1))) --fin;
    out.truncate(fin);
    qsizetype tete = debut;
    while (tete < out.size() && estBlanc(out.at(tete))) ++tete;
    if (tete > debut) out.remove(debut, tete - debut);
}

QString cle(const QString& iban, const QDate& date, double montant, const QString& description)
{
    QString out;
    out.reserve(iban.size() + description.size() + 32);
    ajouterCle(out, iban, date, montant, description);
    return out;
}

// What one processing knows of one account id.
struct Compte {
    QString id;
    int brut = 0;        // rows of FDMemTable1
    int count = 0;       // this processing's rows in the history
    QDate min, max;      // their earliest and latest dates
    bool ibanConnu = false;
    QString iban;
    QString libelle;
    QDate coupure;       // cut-off of the overlap cleaning; invalid: none
};

// The working tables of one processing, released with it on every path out.
class Traitement {
public:
    Traitement(TDataModule1& dm, const QString& dateMini, const QString& dateMaxi, const QString& prefixeIban, bool ceder)
        : dm_(dm), stamp_(dm.FDateRecupSessionCourante), dateMini_(dateMini), dateMaxi_(dateMaxi), prefixe_(prefixeIban),
          ceder_(ceder)
    {
    }

    void run()
    {
        compterHistorique();
        repartir();
        ajouterRecaps();
        ajouterALHistorique();
        journaliserBilan();
        dm_.LogOperation(kInfo, QStringLiteral("--- Inventaire BRUT par account_id (cette session) ---"));
        inventorier(true);
        nettoyerChevauchements();
        dm_.LogOperation(kInfo, QStringLiteral("--- Sous-totaux NETTOYÉS par account_id ---"));
        inventorier(false);
        mettreAJourRecaps();
        dm_.LogOperation(kInfo, QStringLiteral("--- Persistance en base SQLite ---"));
        dm_.PersisterEcrituresEnBase();
    }

private:
    Compte& compte(const QString& id)
    {
        // Rows of one account mostly come together: the last one is checked first.
        if (dernier_ >= 0 && comptes_[static_cast<size_t>(dernier_)].id == id) return comptes_[static_cast<size_t>(dernier_)];
        auto it = index_.constFind(id);
        if (it == index_.constEnd()) {
            it = index_.insert(id, static_cast<int>(comptes_.size()));
            Compte c;
            c.id = id;
            comptes_.push_back(std::move(c));
        }
        dernier_ = *it;
        return comptes_[static_cast<size_t>(dernier_)];
    }
    Compte* compteSiConnu(const QString& id)
    {
        if (dernier_ >= 0 && comptes_[static_cast<size_t>(dernier_)].id == id) return &comptes_[static_cast<size_t>(dernier_)];
        auto it = index_.constFind(id);
        if (it == index_.constEnd()) return nullptr;
        dernier_ = *it;
        return &comptes_[static_cast<size_t>(dernier_)];
    }

    // 2. Rows per key in the history, counted before any row is added.
    void compterHistorique()
    {
        const auto& h = dm_.FDMemTableHistoriqueBancaire.rows;
        compteHistorique_.reserve(static_cast<qsizetype>(h.size()));
        for (const HistoriqueRow& r : h) ++compteHistorique_[cle(r.iban, r.date, r.amount.value_or(0), r.description)];
    }

    // 3. Each fetched row is a duplicate of the history or a new history row.
    void repartir()
    {
        const auto& source = dm_.FDMemTable1.rows;
        brutes_ = static_cast<qint64>(source.size());
        ajouts_.reserve(source.size());
        for (size_t i = 0; i < source.size(); ++i) {
            const TransactionRow& r = source[i];
            if (!r.account_id.isEmpty()) ++compte(r.account_id).brut;
            if (r.iban.isEmpty() || (!prefixe_.isEmpty() && !r.iban.startsWith(prefixe_))) continue;
            bool doublon = false;
            // Without history there is nothing to compare with: no key to build.
            if (!compteHistorique_.isEmpty()) {
                const QString k = cle(r.iban, r.date, r.amount.value_or(0), r.description);
                const auto h = compteHistorique_.constFind(k);
                if (h != compteHistorique_.constEnd()) {
                    int& deja = dejaInserees_[k];
                    doublon = deja < *h;
                    ++deja;
                }
                if (doublon) {
                    DoublonRow d;
                    d.functional_key = k;
                    d.transaction_id = r.id;
                    d.account_id = r.account_id;
                    d.item_id = r.item_id;
                    d.iban = r.iban;
                    d.libelle = r.description;
                    d.date_ecriture = r.date;
                    d.montant = r.amount;
                    d.duplicate_reason = QStringLiteral("Déjà présent dans HistoriqueBancaire");
                    dm_.FDMemTableDoublons.rows.push_back(std::move(d));
                    ++doublons_;
                    continue;
                }
            }
            ajouts_.push_back(i);
        }
        ordreBrut_.reserve(comptes_.size());
        for (const Compte& c : comptes_) ordreBrut_.push_back(c.id);
    }

    // 4. One recap row per account id of the fetched rows.
    void ajouterRecaps()
    {
        for (const QString& id : ordreBrut_) {
            HistoriqueRecupRow r;
            QString banque, nom;
            dm_.LookupCompteActif(id, r.item_id, r.iban, banque, nom, r.type_compte);
            r.date_recup = stamp_;
            r.account_id = id;
            r.libelle_compte = nom;
            r.date_debut = dateMini_;
            r.date_fin = dateMaxi_;
            r.nb_ecritures_recup = compte(id).brut;
            dm_.FDMemTableHistoriqueRecup.rows.push_back(std::move(r));
        }
    }

    // 3.6 and 5. The new rows join the history, which is ordered by IBAN then date. The rows
    // before this processing are already in that order (it is kept afterwards): the new ones are
    // put in order first, as a list of positions, then copied (moved when the fetched rows are
    // handed over) and merged in.
    void ajouterALHistorique()
    {
        auto& source = dm_.FDMemTable1.rows;
        auto avant = [](const TransactionRow& a, const TransactionRow& b) {
            const int c = QString::compare(a.iban, b.iban, Qt::CaseSensitive);
            if (c != 0) return c < 0;
            return a.date < b.date;
        };
        // Sorted on a compact key (rank of the IBAN, day number) rather than on the rows themselves.
        QHash<QString, int> rangIban;
        for (size_t i : ajouts_) rangIban.insert(source[i].iban, 0);
        QStringList ibans = rangIban.keys();
        std::sort(ibans.begin(), ibans.end(), [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
        for (int r = 0; r < ibans.size(); ++r) rangIban[ibans[r]] = r;
        struct Place {
            int iban;
            qint64 jour;
            size_t ligne;
        };
        std::vector<Place> places;
        places.reserve(ajouts_.size());
        const QString* dernierIban = nullptr;
        int dernierRang = 0;
        for (size_t i : ajouts_) {
            const TransactionRow& r = source[i];
            if (!dernierIban || r.iban != *dernierIban) {
                dernierIban = &r.iban;
                dernierRang = rangIban.value(r.iban);
            }
            // An invalid date sorts first, as in the row comparison.
            places.push_back(Place{dernierRang, r.date.isValid() ? r.date.toJulianDay() : std::numeric_limits<qint64>::min(), i});
        }
        std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
            return a.iban != b.iban ? a.iban < b.iban : a.jour < b.jour;
        });
        for (size_t k = 0; k < places.size(); ++k) ajouts_[k] = places[k].ligne;
        auto& h = dm_.FDMemTableHistoriqueBancaire.rows;
        if (ceder_ && h.empty()) {
            // The fetched rows become the history where they lie: no second table of rows.
            mettreEnPlace(source);
            for (HistoriqueRow& r : source) r.date_recup = stamp_;
            h.swap(source);
            TableHistorique::Lignes().swap(source);
            return;
        }
        const auto dejaLa = static_cast<std::ptrdiff_t>(h.size());
        const bool dejaEnOrdre = std::is_sorted(h.begin(), h.end(), avant);
        h.reserve(h.size() + ajouts_.size());
        if (ceder_) {
            for (size_t i : ajouts_) h.push_back(HistoriqueRow{std::move(source[i]), stamp_});
            TableHistorique::Lignes().swap(source);
        } else {
            for (size_t i : ajouts_) h.push_back(HistoriqueRow{source[i], stamp_});
        }
        if (!dejaEnOrdre)
            std::stable_sort(h.begin(), h.end(), avant);
        else if (dejaLa > 0)
            std::inplace_merge(h.begin(), h.begin() + dejaLa, h.end(), avant);
    }

    // Leaves in `rows` only the rows of ajouts_, in its order, moving each at most a few times.
    void mettreEnPlace(TableHistorique::Lignes& rows) const
    {
        constexpr size_t kAucune = std::numeric_limits<size_t>::max();
        std::vector<size_t> place(rows.size(), kAucune);
        for (size_t k = 0; k < ajouts_.size(); ++k) place[ajouts_[k]] = k;
        // Each swap puts one row at its place for good; a row with none is only pushed aside.
        for (size_t i = 0; i < rows.size(); ++i) {
            while (place[i] != kAucune && place[i] != i) {
                const size_t j = place[i];
                std::swap(rows[i], rows[j]);
                std::swap(place[i], place[j]);
            }
        }
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(ajouts_.size()), rows.end());
    }

    void journaliserBilan()
    {
        const qint64 total = brutes_;
        dm_.LogOperation(kInfo, QStringLiteral("Traitement post-aggregation :"));
        dm_.LogOperation(kInfo, QStringLiteral("  Total FDMemTable1 (lignes brutes) : %1").arg(total));
        dm_.LogOperation(kInfo, QStringLiteral("  Skippées sans IBAN : %1").arg(total - static_cast<qint64>(ajouts_.size()) - doublons_));
        dm_.LogOperation(kInfo, QStringLiteral("  Ajoutées dans HistoriqueBancaire : %1").arg(ajouts_.size()));
        dm_.LogOperation(kInfo, QStringLiteral("  Doublons détectés (inter-sessions) : %1").arg(doublons_));
    }

    bool deCeTraitement(const HistoriqueRow& r) const { return r.date_recup == stamp_; }

    // 7. and 9. Count, period, IBAN and label of each account id over this processing's history
    // rows, then one journal line per account id.
    void inventorier(bool premier)
    {
        for (Compte& c : comptes_) {
            c.count = 0;
            c.min = c.max = QDate();
        }
        std::vector<int> vus;
        for (const HistoriqueRow& r : dm_.FDMemTableHistoriqueBancaire.rows) {
            if (r.account_id.isEmpty() || !deCeTraitement(r)) continue;
            Compte& c = compte(r.account_id);
            if (c.count++ == 0) vus.push_back(dernier_);
            if (premier && !c.ibanConnu) {
                c.ibanConnu = true;
                c.iban = r.iban;
                c.libelle = r.bank_name + QStringLiteral(" / ") + r.account_name;
                avecIban_.push_back(dernier_);
            }
            if (r.date.isValid()) {
                if (!c.min.isValid() || r.date < c.min) c.min = r.date;
                if (!c.max.isValid() || r.date > c.max) c.max = r.date;
            }
        }
        std::vector<std::pair<QString, int>> lignes;
        lignes.reserve(vus.size());
        for (int i : vus) {
            const Compte& c = comptes_[static_cast<size_t>(i)];
            const QDate debut = c.min.isValid() ? c.min : kJourZero;
            lignes.emplace_back(c.iban + u'|' + debut.toString(u"yyyyMMdd") + u'|' + c.id, i);
        }
        std::stable_sort(lignes.begin(), lignes.end(), [](const auto& a, const auto& b) {
            return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
        });
        for (const auto& [tri, i] : lignes) {
            const Compte& c = comptes_[static_cast<size_t>(i)];
            dm_.LogOperation(kInfo, QStringLiteral("  ") + c.iban + QStringLiteral(" [") + c.libelle + QStringLiteral("] account_id=") +
                                        c.id + QStringLiteral(" : %1 écritures du ").arg(c.count) +
                                        Regional::DateFr(c.min.isValid() ? c.min : kJourZero) + QStringLiteral(" au ") +
                                        Regional::DateFr(c.max.isValid() ? c.max : kJourZero));
        }
    }

    // 8. Among the account ids of one IBAN, each keeps its rows up to the day before the next one
    // starts; rows of earlier processings are never touched.
    void nettoyerChevauchements()
    {
        QHash<QString, std::vector<int>> parIban;
        std::vector<QString> ibans;
        for (int i : avecIban_) {
            const Compte& c = comptes_[static_cast<size_t>(i)];
            auto& liste = parIban[c.iban];
            if (liste.empty()) ibans.push_back(c.iban);
            liste.push_back(i);
        }
        for (Compte& c : comptes_) c.coupure = c.max;
        auto debut = [this](int i) {
            const QDate& m = comptes_[static_cast<size_t>(i)].min;
            return m.isValid() ? m : kJourZero;
        };
        for (const QString& iban : ibans) {
            std::vector<int>& liste = parIban[iban];
            if (liste.size() < 2) continue;
            // Exchange sort: equal starts keep their order.
            for (size_t passe = 0; passe + 1 < liste.size(); ++passe)
                for (size_t j = 0; j + 1 < liste.size() - passe; ++j)
                    if (debut(liste[j + 1]) < debut(liste[j])) std::swap(liste[j], liste[j + 1]);
            for (size_t j = 0; j + 1 < liste.size(); ++j)
                comptes_[static_cast<size_t>(liste[j])].coupure = debut(liste[j + 1]).addDays(-1);
        }
        auto& h = dm_.FDMemTableHistoriqueBancaire.rows;
        const auto avant = h.size();
        h.erase(std::remove_if(h.begin(), h.end(),
                               [this](const HistoriqueRow& r) {
                                   if (r.account_id.isEmpty() || !r.date.isValid() || !deCeTraitement(r)) return false;
                                   const Compte* c = compteSiConnu(r.account_id);
                                   return c && c->coupure.isValid() && r.date > c->coupure;
                               }),
                h.end());
        dm_.LogOperation(kInfo, QStringLiteral("Nettoyage chevauchements : %1 écritures supprimées").arg(avant - h.size()));
    }

    // 10. The recap ends with the rows each account id added and kept.
    void mettreAJourRecaps()
    {
        for (HistoriqueRecupRow& r : dm_.FDMemTableHistoriqueRecup.rows) {
            if (r.date_recup != stamp_) continue;
            const Compte* c = compteSiConnu(r.account_id);
            r.nb_ecritures_recup = c ? c->count : 0;
        }
    }

    TDataModule1& dm_;
    const QDateTime stamp_;
    const QString dateMini_, dateMaxi_, prefixe_;
    const bool ceder_;    // the fetched rows go to the history and leave FDMemTable1
    qint64 brutes_ = 0;   // rows of FDMemTable1 when the processing began
    QHash<QString, int> compteHistorique_;
    QHash<QString, int> dejaInserees_;
    QHash<QString, int> index_;
    std::vector<Compte> comptes_;
    int dernier_ = -1;
    std::vector<QString> ordreBrut_;
    std::vector<int> avecIban_;
    std::vector<size_t> ajouts_; // positions in FDMemTable1 of the rows new to the history
    qint64 doublons_ = 0;
};

} // namespace

QString TDataModule1::CleNormalisee(const QString& AIban, const QDate& ADate, double AMontant, const QString& ADescription)
{
    return cle(AIban, ADate, AMontant, ADescription);
}

void TDataModule1::Traiter_FDMemTable1(const QString& ADateMini, const QString& ADateMaxi, const QString& AIbanARechercher,
                                       bool ACeder)
{
    // Each processing's rows are told apart by their stamp alone: it must never repeat.
    QDateTime stamp = appClock().now();
    if (FDateRecupSessionCourante.isValid() && stamp <= FDateRecupSessionCourante)
        stamp = FDateRecupSessionCourante.addMSecs(1);
    FDateRecupSessionCourante = stamp;
    EnsureBridgeMemTablesOpen();
    FDMemTableDoublons.clear();
    Traitement(*this, ADateMini, ADateMaxi, AIbanARechercher, ACeder).run();
}
