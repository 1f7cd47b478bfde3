#include "platform/ui/TailleAuTexte.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSizePolicy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QWidget>

#include <algorithm>
#include <cmath>

const QString kIbanCarteLePlusLong = QStringLiteral("FR7630001007941234567890185CB01");

namespace {

// Whole pixels for a text laid out in fractions of a pixel: a cell elides what is wider than its
// room by any fraction.
int largeurTexte(const QFont& police, const QString& texte)
{
    return static_cast<int>(std::ceil(QFontMetricsF(police).horizontalAdvance(texte)));
}

// The width a label, check box or push button needs for its whole text; 0 for other controls and
// for word-wrapped labels, which keep their width.
int largeurDuTexte(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->wordWrap() || l->text().isEmpty() ? 0 : l->sizeHint().width();
    auto* b = qobject_cast<const QAbstractButton*>(w);
    if (!b || b->text().isEmpty()) return 0;
    if (!qobject_cast<const QPushButton*>(b)) return b->sizeHint().width();
    // Not the push button's size hint: the style gives every button with text a minimum wider than
    // some designed buttons, which fit their captions.
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const QRect contenu = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    int texte = b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width();
    if (!b->icon().isNull()) texte += b->iconSize().width() + 4;
    return texte + b->width() - contenu.width();
}

bool memeLigne(const QWidget* a, const QWidget* b)
{
    return a->y() < b->y() + b->height() && b->y() < a->y() + a->height();
}

int droite(const QList<QWidget*>& enfants, int largeurConteneur)
{
    int d = 0;
    for (const QWidget* w : enfants)
        if (w->x() > 0 || w->width() < largeurConteneur) d = std::max(d, w->x() + w->width());
    return d;
}

} // namespace

void LargeurAuMoins(QWidget* w, int largeur)
{
    w->setMinimumWidth(largeur);
    w->setMaximumWidth(QWIDGETSIZE_MAX);
    w->setSizePolicy(QSizePolicy::Fixed, w->sizePolicy().verticalPolicy());
}

void LargeurColonne(QTableView* vue, int colonne, int largeur)
{
    int besoin = largeur;
    const QAbstractItemModel* m = vue->model();
    if (m && colonne >= 0 && colonne < m->columnCount()) {
        const QString titre = m->headerData(colonne, Qt::Horizontal, Qt::DisplayRole).toString();
        const QHeaderView* h = vue->horizontalHeader();
        QFont police = h->font();
        // The titles of the columns a selection covers are drawn in bold.
        if (h->highlightSections()) police.setBold(true);
        const int margeTitre = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        besoin = std::max(besoin, largeurTexte(police, titre) + margeTitre);
        // A cell's text is drawn inside a margin on each side and left of the grid line.
        const int marge = 2 * (vue->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, vue) + 1) +
                          (vue->showGrid() ? 1 : 0);
        if (titre.contains(QLatin1String("iban"), Qt::CaseInsensitive))
            besoin = std::max(besoin, largeurTexte(vue->font(), kIbanCarteLePlusLong) + marge);
        else if (titre.contains(QLatin1String("date"), Qt::CaseInsensitive))
            besoin = std::max(besoin, largeurTexte(vue->font(), QStringLiteral("00/00/0000")) + marge);
    }
    vue->setColumnWidth(colonne, besoin);
}

void LargeursColonnes(QTableView* vue, std::initializer_list<int> largeurs)
{
    int c = 0;
    for (int l : largeurs) LargeurColonne(vue, c++, l);
}

void ElargirAuTexte(QWidget* conteneur)
{
    constexpr int kEcart = 6;
    QList<QWidget*> enfants;
    const QLayout* disposition = conteneur->layout();
    for (QObject* o : conteneur->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        const bool place = w && !w->isWindow() && !w->isHidden() && !(disposition && disposition->indexOf(w) >= 0);
        if (!place) continue;
        // A control never sized takes its own size when shown: take it now, to place the others.
        if (!w->testAttribute(Qt::WA_Resized)) w->adjustSize();
        enfants << w;
    }
    const int largeur = conteneur->width();
    const int droiteDessinee = droite(enfants, largeur);

    for (QWidget* w : enfants) {
        const int besoin = largeurDuTexte(w);
        if (besoin <= w->width()) continue;
        w->setMaximumWidth(std::max(w->maximumWidth(), besoin));
        w->resize(besoin, std::max(w->height(), qobject_cast<QLabel*>(w) ? w->sizeHint().height() : 0));
    }

    // Left to right: a control covered by its left neighbour moves right, with its column and
    // everything beyond it.
    std::stable_sort(enfants.begin(), enfants.end(),
                     [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
    for (bool bouge = true; bouge;) {
        bouge = false;
        for (QWidget* a : enfants) {
            for (QWidget* b : enfants) {
                if (b->x() <= a->x() || !memeLigne(a, b) || a->x() + a->width() + kEcart <= b->x()) continue;
                const int dx = a->x() + a->width() + kEcart - b->x();
                const int bord = b->x();
                for (QWidget* w : enfants)
                    if (w->x() >= bord) w->move(w->x() + dx, w->y());
                bouge = true;
            }
        }
    }

    const int nouvelleDroite = droite(enfants, largeur);
    // The designed margin on the right stays.
    if (nouvelleDroite <= droiteDessinee) return;
    const int nouvelleLargeur = nouvelleDroite + std::max(0, largeur - droiteDessinee);
    for (QWidget* w : enfants)
        if (w->x() <= 0 && w->width() >= largeur) {
            w->setMaximumWidth(std::max(w->maximumWidth(), nouvelleLargeur));
            w->resize(nouvelleLargeur, w->height());
        }
    if (conteneur->minimumWidth() == conteneur->maximumWidth()) conteneur->setFixedWidth(nouvelleLargeur);
    else conteneur->setMinimumWidth(std::max(conteneur->minimumWidth(), nouvelleLargeur));
    conteneur->resize(nouvelleLargeur, conteneur->height());
}
