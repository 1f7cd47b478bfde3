#pragma once
#include <QDialog>
#include <QString>

class QAbstractItemModel;
class QLabel;
class QObject;
class QTableView;
class TDataModule1;
class ProvidersModel;

// The banks Bridge offers (the run's providers catalogue), with the reset of the local cache.
class TFormListeBanques : public QDialog {
public:
    TFormListeBanques(QWidget* AOwner, TDataModule1& dm, const QString& AResume);
    ~TFormListeBanques() override;

    // The main window's "Liste des banques": refused while a synchronisation runs; reads the list
    // from Bridge (the cache when Bridge cannot be reached), then shows the window modally.
    static void Executer(QWidget* AOwner, TDataModule1& dm, bool ASyncEnCours);
    // "Reinitialiser le cache": after a confirmation, the cache is rebuilt from a complete list
    // (kept as it was otherwise). `AFenetre`, when given, has its grid follow the new list.
    static void BtnResetCacheBanquesClick(TDataModule1& dm, TFormListeBanques* AFenetre = nullptr);

    QLabel* LabelResume = nullptr;
    QTableView* GridBanques = nullptr;

private:
    TDataModule1& dm_;
    ProvidersModel* model_ = nullptr;
};

// The providers catalogue as a read-only grid model (ID, name, country_code).
QAbstractItemModel* CreerModeleProviders(QObject* parent);
