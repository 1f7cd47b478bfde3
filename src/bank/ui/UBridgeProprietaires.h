#pragma once
#include "bank/UBridgeProprietaires.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QTableView;
class SqlConnection;
class ProprietairesModel;

// Picks, corrects or enters the owner of the bank account that a connect link is sent to.
class TFormBridgeProprietaires : public QDialog {
public:
    explicit TFormBridgeProprietaires(QWidget* AOwner);
    ~TFormBridgeProprietaires() override;

    // Shows the window modally; true with the chosen owner when it closed by "Selectionner" and the
    // owner has an e-mail. The outputs are cleared first.
    static bool SelectionnerProprietaire(SqlConnection& AConnection, qint64& AProprietaireId, QString& ANom,
                                         QString& AEmail, const QString& ADefaultNom, const QString& ADefaultEmail);
    // One row of the link journal.
    static void JournaliserLien(SqlConnection& AConnection, qint64 AProprietaireId, const QString& ANom,
                                const QString& AEmail, const QString& ALienBridge, const QString& AJsonReponse,
                                const QString& AResultat, const QString& AMessage);

    void Init(SqlConnection& AConnection, const QString& ADefaultNom, const QString& ADefaultEmail);
    void FormShow();
    void ChargerListe();
    void ChargerCourantDepuisQuery();
    void ViderEdition();
    bool SauverCourant();
    void BtnNouveauClick() { ViderEdition(); }
    void BtnEnregistrerClick();
    void BtnSelectionnerClick();
    void BtnAnnulerClick();

    const TBridgeProprietaireCompte& Selection() const { return FSelected; }
    qint64 CurrentId() const { return FCurrentId; }

    QLineEdit* EditNom = nullptr;
    QLineEdit* EditEmail = nullptr;
    QLineEdit* EditTelephone = nullptr;
    QPlainTextEdit* MemoObservation = nullptr;
    QTableView* DBGrid1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    SqlConnection* FConnection = nullptr;
    ProprietairesModel* model_ = nullptr;
    qint64 FCurrentId = 0;
    QString FDefaultNom;
    QString FDefaultEmail;
    TBridgeProprietaireCompte FSelected;
    bool shown_ = false;
};
