#pragma once
#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

class QLabel;
class QTableView;
class SqlConnection;
class TDataModule1;
class LogsModel;

// One journal row as the viewer shows it.
struct TLigneLog {
    qint64 log_id = 0;
    QString date_log;
    QString heure_log;
    QString user_login;
    QString user_niveau;
    QString operation;
    QString message;
    QString resultat;
    QString source;
};

// Writes the rows as an XLSX workbook (one sheet, a title row then one row per journal row).
// Control characters become blanks so that no text can break the workbook. Throws
// std::runtime_error with a French text when the file cannot be written.
void EcrireLogsXlsx(const QString& chemin, const std::vector<TLigneLog>& lignes);

// The journal viewer: the latest 5000 journal rows, newest first, with an XLSX export.
class TFormLogsModal : public QDialog {
public:
    TFormLogsModal(QWidget* AOwner, TDataModule1& dm);
    ~TFormLogsModal() override;

    // Level 9 only; the window is shown modally over `AOwner`.
    static void Executer(QWidget* AOwner, TDataModule1& dm);

    void Initialiser(SqlConnection& AConnection);
    void FormShow();
    void Rafraichir();
    void BtnRafraichirClick() { Rafraichir(); }
    void BtnExporterXLSXClick();
    void BtnFermerClick();

    const std::vector<TLigneLog>& Lignes() const;

    // The save dialog (title, proposed name; empty when cancelled). The system dialog by default;
    // tests replace it.
    std::function<QString(QWidget*, const QString&, const QString&)> ChoisirFichier;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TDataModule1& dm_;
    SqlConnection* FConnection = nullptr;
    LogsModel* model_ = nullptr;
    QTableView* GridLogs = nullptr;
    QLabel* LabelTotal = nullptr;
    bool ouvert_ = false;
    bool shown_ = false;
};
