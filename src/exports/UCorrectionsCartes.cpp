/*
 * Level-9 corrections of card entries in T_ECRITURES: editing a line, deleting it logically and
 * undoing either. Each edit or delete first records the change in T_CORRECTIONS_CARTES, keyed by
 * the entry's id_bridge or "LOCAL-<ecriture_id>". That row keeps the values found at the first
 * correction, and the entry is updated in the same transaction. RestaurerCorrection reads those
 * kept values back into the entry and deletes the correction row. Every statement touching
 * T_ECRITURES carries the kCarte condition, so rows that are not card lines are neither read nor
 * changed here. The public actions answer Refuse, Abandonne or Fait; the grid's id text goes
 * through EcritureIdCourante first.
 */
#include "exports/UCorrectionsCartes.h"

#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

using Regional::Amount2;
using Regional::Amount2Regional;
using Regional::Trim;

namespace CorrectionsCartes {

namespace {

// Source tag passed to LogOperation with every correction log.
const QString kSource = QStringLiteral("Cartes");
const QString kTitre = QStringLiteral("Cartes bancaires");
// Card test shared by every statement here; it is the same condition the CARD filter uses when
// loading an export.
const char* const kCarte =
    "(LOWER(COALESCE(account_type,'')) = 'card' OR UPPER(COALESCE(bank_name,'')) LIKE '%/ CARTE%')";

bool niveau9(TDataModule1& dm, const QString& refus)
{
    // Below level 9 the user sees `refus` and the action goes no further.
    if (dm.user_courant_niveau >= 9) return true;
    prompts().warning(kTitre, refus);
    return false;
}

// Level, selection and line checks shared by the edit and the delete.
bool lireLigne(TDataModule1& dm, qint64 id, QString& idBridge, ValeursCarte& v)
{
    // 0 is what EcritureIdCourante gives for a blank or non-numeric cell, so it means no row is
    // selected.
    if (id <= 0) {
        prompts().warning(kTitre, QStringLiteral("Selectionnez d'abord une ligne dans la grille."));
        return false;
    }
    // Also fails for an entry that exists but is not a card line.
    if (!LireEcriture(dm, id, idBridge, v)) {
        prompts().warning(kTitre, QStringLiteral("Ecriture introuvable en base."));
        return false;
    }
    return true;
}

// Cents, rounded half away from zero as the amounts are shown.
double auCentime(double v) { return Regional::ParseDecimal(Amount2(v)).value_or(0); }

} // namespace

qint64 EcritureIdCourante(const QString& texteColonne)
{
    bool ok = false;
    // Text that is not a whole number, after trimming, gives 0.
    const qint64 id = Trim(texteColonne).toLongLong(&ok);
    return ok ? id : 0;
}

bool LireEcriture(TDataModule1& dm, qint64 ecritureId, QString& idBridge, ValeursCarte& valeurs)
{
    idBridge.clear();
    // Outputs are reset first, so a false return leaves them empty.
    valeurs = ValeursCarte();
    if (ecritureId <= 0) return false;
    SqlQuery q(dm.UnConnection_dossier,
               QStringLiteral("SELECT id_bridge, date_ecriture, value_date, provider_description, description, amount "
                              "FROM T_ECRITURES WHERE ecriture_id = :id AND ") +
                   QLatin1String(kCarte));
    q.bind("id", ecritureId);
    if (!q.next()) return false;
    idBridge = q.text(0);
    // Only the first ten characters are parsed; a null column leaves the date invalid.
    valeurs.dateEcriture = Regional::ParseDateIso(q.text(1).left(10));
    valeurs.dateValeur = q.text(2);
    valeurs.libelleOriginal = q.text(3);
    valeurs.libelleBridge = q.text(4);
    valeurs.montant = q.isNull(5) ? 0 : q.real(5);
    return true;
}

QString CleCorrection(const QString& idBridge, qint64 ecritureId)
{
    const QString cle = Trim(idBridge);
    // An entry without id_bridge is keyed by its local id, e.g. "LOCAL-57", which
    // RestaurerCorrection recognises by that prefix.
    return cle.isEmpty() ? QStringLiteral("LOCAL-") + QString::number(ecritureId) : cle;
}

void EnregistrerCorrection(TDataModule1& dm, const QString& action, qint64 ecritureId, const QString& idBridge,
                           const QString& ancienneDate, const QString& nouvelleDate, const QString& ancienneValeur,
                           const QString& nouvelleValeur, const QString& ancienOriginal, const QString& nouvelOriginal,
                           const QString& ancienBridge, const QString& nouveauBridge, double ancienMontant,
                           double nouveauMontant)
{
    const QString cle = CleCorrection(idBridge, ecritureId);
    const QDateTime now = appClock().now();
    SqlQuery n(dm.UnConnection_dossier, QStringLiteral("SELECT COUNT(*) FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle"));
    n.bind("cle", cle);
    // A key already present means this entry was corrected before.
    const bool existe = n.next() && n.integer(0) >= 1;
    if (!existe) {
        SqlQuery ins(dm.UnConnection_dossier,
                     QStringLiteral("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action, ecriture_id_origine, "
                                    "ancienne_date_ecriture, nouvelle_date_ecriture, ancienne_date_valeur, "
                                    "nouvelle_date_valeur, ancien_libelle_original, nouveau_libelle_original, "
                                    "ancien_libelle_bridgeio, nouveau_libelle_bridgeio, ancien_montant, nouveau_montant, "
                                    "date_correction, heure_correction, user_correction) VALUES (:cle, :a, :id, :ad, "
                                    ":nd, :av, :nv, :ao, :no, :ab, :nb, :am, :nm, :dc, :hc, :uc)"));
        // Before-values are written only here, on the first correction of the key.
        ins.bind("ad", ancienneDate).bind("av", ancienneValeur).bind("ao", ancienOriginal).bind("ab", ancienBridge);
        ins.bind("am", ancienMontant);
        ins.bind("cle", cle).bind("a", action).bind("id", ecritureId).bind("nd", nouvelleDate).bind("nv", nouvelleValeur);
        ins.bind("no", nouvelOriginal).bind("nb", nouveauBridge).bind("nm", nouveauMontant);
        ins.bind("dc", Regional::DateIso(now.date())).bind("hc", Regional::TimeText(now.time())).bind("uc", dm.user_courant_login);
        ins.exec();
    } else {
        // The before-values stay those of the first correction: the bank's.
        SqlQuery upd(dm.UnConnection_dossier,
                     QStringLiteral("UPDATE T_CORRECTIONS_CARTES SET action = :a, ecriture_id_origine = :id, "
                                    "nouvelle_date_ecriture = :nd, nouvelle_date_valeur = :nv, "
                                    "nouveau_libelle_original = :no, nouveau_libelle_bridgeio = :nb, "
                                    "nouveau_montant = :nm, date_correction = :dc, heure_correction = :hc, "
                                    "user_correction = :uc WHERE id_bridge = :cle"));
        upd.bind("cle", cle).bind("a", action).bind("id", ecritureId).bind("nd", nouvelleDate).bind("nv", nouvelleValeur);
        upd.bind("no", nouvelOriginal).bind("nb", nouveauBridge).bind("nm", nouveauMontant);
        upd.bind("dc", Regional::DateIso(now.date())).bind("hc", Regional::TimeText(now.time())).bind("uc", dm.user_courant_login);
        upd.exec();
    }
}

// Rejects input that the decimal parser alone might read wrongly.
std::optional<double> LireMontantSaisi(const QString& texte)
{
    QString t = Trim(texte);
    // A comma is accepted as decimal mark: "12,5" reads as 12.5.
    t.replace(u',', u'.');
    // "1,234.5" becomes "1.234.5", with two dots, and is refused.
    if (t.count(u'.') > 1) return std::nullopt;
    for (QChar c : t)
        if (c == u'e' || c == u'E') return std::nullopt;
    return Regional::ParseDecimal(t);
}

Resultat ModifierSelection(TDataModule1& dm, qint64 ecritureId, const EditeurCarte& editeur)
{
    if (!niveau9(dm, QStringLiteral("La correction des cartes est reservee au niveau 9."))) return Resultat::Refuse;
    QString idBridge;
    ValeursCarte avant;
    if (!lireLigne(dm, ecritureId, idBridge, avant)) return Resultat::Refuse;
    ValeursCarte apres = avant;
    // A missing editor, or one that returns false, ends the action before anything is written.
    if (!editeur || !editeur(apres)) return Resultat::Abandonne;
    // A line without date is saved only once a date is picked.
    if (!apres.dateEcriture.isValid()) {
        prompts().warning(kTitre, QStringLiteral("Choisissez une date d'ecriture."));
        return Resultat::Refuse;
    }
    // The amount is rounded to cents as Amount2 prints it, so the stored number and amount_txt
    // agree.
    apres.montant = auCentime(apres.montant);
    const QString ancienneDate = Regional::DateIso(avant.dateEcriture);
    const QString nouvelleDate = Regional::DateIso(apres.dateEcriture);
    {
        // The correction record and the entry update are committed together.
        SqlTransaction tx(dm.UnConnection_dossier);
        EnregistrerCorrection(dm, QStringLiteral("MODIFICATION"), ecritureId, idBridge, ancienneDate, nouvelleDate,
                              avant.dateValeur, apres.dateValeur, avant.libelleOriginal, apres.libelleOriginal,
                              avant.libelleBridge, apres.libelleBridge, avant.montant, apres.montant);
        SqlQuery upd(dm.UnConnection_dossier,
                     QStringLiteral("UPDATE T_ECRITURES SET date_ecriture = :d, value_date = :v, "
                                    "provider_description = :o, description = :b, amount = :m, amount_txt = :mt "
                                    "WHERE ecriture_id = :id AND ") +
                         QLatin1String(kCarte));
        upd.bind("d", nouvelleDate).bind("v", apres.dateValeur).bind("o", apres.libelleOriginal);
        // amount_txt keeps the amount's text form next to the number.
        upd.bind("b", apres.libelleBridge).bind("m", apres.montant).bind("mt", Amount2(apres.montant)).bind("id", ecritureId);
        upd.exec();
        tx.commit();
    }
    dm.LogOperation(QStringLiteral("CARTE_MODIFICATION"),
                    QStringLiteral("Ligne carte modifiee : ecriture_id=%1 ref=%2 | avant : %3 %4 %5 | apres : %6 %7 %8")
                        .arg(QString::number(ecritureId), idBridge, ancienneDate, avant.libelleBridge,
                             Amount2Regional(avant.montant), nouvelleDate, apres.libelleBridge,
                             Amount2Regional(apres.montant)),
                    QStringLiteral("OK"), kSource);
    return Resultat::Fait;
}

Resultat SupprimerSelection(TDataModule1& dm, qint64 ecritureId)
{
    if (!niveau9(dm, QStringLiteral("La suppression des lignes de carte est reservee au niveau 9.")))
        return Resultat::Refuse;
    QString idBridge;
    ValeursCarte v;
    if (!lireLigne(dm, ecritureId, idBridge, v)) return Resultat::Refuse;
    const QString question = QStringLiteral("Supprimer definitivement cette ligne de carte ?\n") +
                             Regional::DateFr(v.dateEcriture) + QStringLiteral(" - ") + v.libelleBridge + u'\n' +
                             Amount2Regional(v.montant) +
                             QStringLiteral("\n\nElle disparaitra des grilles et des exports.\n"
                                            "La suppression est annulable a tout moment depuis le bouton Corrections.");
    // The question defaults to no; declining writes nothing.
    if (!prompts().question(kTitre, question, false)) return Resultat::Abandonne;
    const QString date = Regional::DateIso(v.dateEcriture);
    {
        SqlTransaction tx(dm.UnConnection_dossier);
        // Old and new values are identical; on an entry already edited, only the new values and
        // the action change, and the first before-values remain.
        EnregistrerCorrection(dm, QStringLiteral("SUPPRESSION"), ecritureId, idBridge, date, date, v.dateValeur,
                              v.dateValeur, v.libelleOriginal, v.libelleOriginal, v.libelleBridge, v.libelleBridge,
                              v.montant, v.montant);
        // Logical delete: supprimee = 1 keeps the row, and the export loading excludes it.
        SqlQuery upd(dm.UnConnection_dossier,
                     QStringLiteral("UPDATE T_ECRITURES SET supprimee = 1 WHERE ecriture_id = :id AND ") +
                         QLatin1String(kCarte));
        upd.bind("id", ecritureId);
        upd.exec();
        tx.commit();
    }
    dm.LogOperation(QStringLiteral("CARTE_SUPPRESSION"),
                    QStringLiteral("Ligne carte supprimee (logique) : ecriture_id=%1 ref=%2 du %3 %4 montant %5")
                        .arg(QString::number(ecritureId), idBridge, date, v.libelleBridge, Amount2Regional(v.montant)),
                    QStringLiteral("OK"), kSource);
    return Resultat::Fait;
}

Resultat RestaurerCorrection(TDataModule1& dm, const QString& cle)
{
    if (!niveau9(dm, QStringLiteral("La restauration est reservee au niveau 9."))) return Resultat::Refuse;
    // An empty key is refused without any message.
    if (cle.isEmpty()) return Resultat::Refuse;
    SqlQuery lire(dm.UnConnection_dossier,
                  QStringLiteral("SELECT action, ecriture_id_origine, ancienne_date_ecriture, ancienne_date_valeur, "
                                 "ancien_libelle_original, ancien_libelle_bridgeio, ancien_montant "
                                 "FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle"));
    lire.bind("cle", cle);
    if (!lire.next()) {
        prompts().warning(QStringLiteral("Corrections"), QStringLiteral("Correction introuvable."));
        return Resultat::Refuse;
    }
    const QString action = Regional::UpperCase(Trim(lire.text(0)));
    const qint64 origine = lire.integer(1);
    const QString date = lire.text(2), valeur = lire.text(3), original = lire.text(4), bridge = lire.text(5);
    const double montant = lire.isNull(6) ? 0 : lire.real(6);
    // The read is released before the same connection starts the transaction.
    lire.reset();
    const bool suppression = action == QLatin1String("SUPPRESSION");

    const QString question =
        suppression ? QStringLiteral("Annuler la suppression de cette ecriture ?\n"
                                     "Elle reapparaitra immediatement dans les grilles et les exports.")
                    : QStringLiteral("Restaurer les valeurs bancaires d'origine ?\n") + date + QStringLiteral(" - ") +
                          bridge + QStringLiteral(" - ") + Amount2Regional(montant);
    if (!prompts().question(QStringLiteral("Corrections"), question, false)) return Resultat::Abandonne;

    // A LOCAL- key targets the entry by its stored ecriture_id_origine; any other key targets
    // every card entry with that id_bridge.
    const bool locale = cle.startsWith(QLatin1String("LOCAL-"), Qt::CaseInsensitive);
    const QString cible = locale ? QStringLiteral("ecriture_id = :cible") : QStringLiteral("id_bridge = :cible");
    int lignes = 0;
    {
        SqlTransaction tx(dm.UnConnection_dossier);
        // The bank's values come back; a deleted line that had been edited before gets them too.
        QString sql = QStringLiteral("UPDATE T_ECRITURES SET date_ecriture = NULLIF(:d, ''), value_date = :v, "
                                     "provider_description = :o, description = :b, amount = :m, amount_txt = :mt");
        // Undoing a delete also clears the flag; the bank's values are written as well, covering a
        // line edited before being deleted.
        if (suppression) sql += QStringLiteral(", supprimee = 0");
        SqlQuery upd(dm.UnConnection_dossier,
                     sql + QStringLiteral(" WHERE ") + cible + QStringLiteral(" AND ") + QLatin1String(kCarte));
        upd.bind("d", date).bind("v", valeur).bind("o", original).bind("b", bridge).bind("m", montant);
        upd.bind("mt", Amount2(montant));
        if (locale) upd.bind("cible", origine);
        else upd.bind("cible", cle);
        // exec gives the number of entries updated, reported after the commit.
        lignes = upd.exec();
        // The correction row is deleted even when no entry was updated; that case is only reported
        // to the user.
        SqlQuery del(dm.UnConnection_dossier, QStringLiteral("DELETE FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle"));
        del.bind("cle", cle);
        del.exec();
        tx.commit();
    }
    dm.LogOperation(QStringLiteral("CARTE_RESTAURATION"),
                    QStringLiteral("Correction restauree (%1) : ref=%2 | valeurs d'origine : %3 %4 %5 | lignes mises a "
                                   "jour : %6")
                        .arg(action, cle, date, bridge, Amount2Regional(montant), QString::number(lignes)),
                    QStringLiteral("OK"), kSource);
    if (lignes < 1)
        prompts().information(QStringLiteral("Corrections"),
                              QStringLiteral("La correction a ete levee, mais l'ecriture n'a pas pu etre retrouvee en base."));
    else if (suppression)
        prompts().information(QStringLiteral("Corrections"),
                              QStringLiteral("Suppression annulee. La ligne reapparait dans les grilles et les exports."));
    else
        prompts().information(QStringLiteral("Corrections"), QStringLiteral("Valeurs bancaires d'origine restaurees."));
    return Resultat::Fait;
}

} // namespace CorrectionsCartes
