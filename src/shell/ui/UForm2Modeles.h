/*
 * Shows the rows of a MemTable in a read-only grid, through a list of column definitions whose
 * getters turn a row into its display value. The model holds the table by reference and never
 * copies rows, so the owner refills the table and then calls Recharger for the views to follow.
 * After setModel, the caller runs Appliquer to push each column's width and visibility to the
 * view. ConfigurerGrilleLecture turns off editing and gives single, whole-row selection with no
 * row numbers.
 */
#pragma once
// Read-only grids of the main window over the data module's memory tables.
#include "platform/ui/TailleAuTexte.h"
#include "store/MemTables.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QString>
#include <QTableView>
#include <functional>
#include <vector>

template <class Row>
class TModeleLignes : public QAbstractTableModel {
public:
    // champ serves only for lookups by colonne(). titre is the header text and largeur is the
    // designed width passed to LargeurColonne. visible false hides the column, and valeur builds
    // the cell's display value.
    struct Colonne {
        QString champ;
        QString titre;
        int largeur;
        bool visible;
        std::function<QVariant(const Row&)> valeur;
    };
    // The table must outlive the model, since only a reference to it is kept.
    TModeleLignes(const MemTable<Row>& table, std::vector<Colonne> colonnes, QObject* parent)
        : QAbstractTableModel(parent), table_(table), colonnes_(std::move(colonnes))
    {
    }

    // The table's rows changed.
    void Recharger()
    {
        // An empty reset is enough: rows are read live from the table on every call.
        beginResetModel();
        endResetModel();
    }
    // Widths (as designed, or what the titles and IBANs need) and visibility of the columns on `vue`.
    void Appliquer(QTableView* vue) const
    {
        for (int i = 0; i < static_cast<int>(colonnes_.size()); ++i) {
            LargeurColonne(vue, i, colonnes_[static_cast<size_t>(i)].largeur);
            vue->setColumnHidden(i, !colonnes_[static_cast<size_t>(i)].visible);
        }
    }
    const Row* Ligne(int i) const
    {
        // Gives null outside the table, and data() and the double-click handlers rely on this.
        return i >= 0 && i < static_cast<int>(table_.rows.size()) ? &table_.rows[static_cast<size_t>(i)] : nullptr;
    }
    int colonne(const QString& champ) const
    {
        for (int i = 0; i < static_cast<int>(colonnes_.size()); ++i)
            if (colonnes_[static_cast<size_t>(i)].champ.compare(champ, Qt::CaseInsensitive) == 0) return i;
        return -1;
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(table_.rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(colonnes_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const Row* r = Ligne(index.row());
        // Only DisplayRole gives a value, so these grids carry no colours or alignment from the
        // model.
        if (!r || role != Qt::DisplayRole || index.column() < 0 || index.column() >= columnCount()) return {};
        return colonnes_[static_cast<size_t>(index.column())].valeur(*r);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
        return colonnes_[static_cast<size_t>(section)].titre;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    const MemTable<Row>& table_;
    std::vector<Colonne> colonnes_;
};

// A grid that shows rows only: no editing, whole-row selection, bold titles.
inline void ConfigurerGrilleLecture(QTableView* vue)
{
    vue->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vue->setSelectionBehavior(QAbstractItemView::SelectRows);
    vue->setSelectionMode(QAbstractItemView::SingleSelection);
    vue->verticalHeader()->setVisible(false);
}
