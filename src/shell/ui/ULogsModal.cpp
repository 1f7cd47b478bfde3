/*
 * Shows the latest operation journal rows from T_LOG_OPERATIONS in a read-only grid and exports
 * them to an XLSX workbook with libxlsxwriter. Executer checks the user level, builds the dialog,
 * gives it the dossier connection through Initialiser and runs it modally. On the first show, the
 * connection is checked; if it is open, ouvert_ is set and Rafraichir loads the rows into
 * LogsModel, whose rows feed both the grid and the export. The kColonnes table and valeur are
 * shared by the grid headers, the grid widths, the workbook headers and the workbook's text cells.
 * An export is logged through the data module and then triggers a reload, so the new log entry
 * appears.
 */
#include "shell/ui/ULogsModal.h"

#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/SqlConnection.h"
#include "store/ui/ActionProtegee.h"
#include "store/Udatamodule1.h"
#include "platform/ui/TailleAuTexte.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <xlsxwriter.h>

#include <stdexcept>

namespace {

const QString kTitre = QStringLiteral("Logs BridgeIO");
// kSource is passed as the source to both ActionProtegee and LogOperation.
const QString kSource = QStringLiteral("Logs");

// largeur is a pixel width for the grid; the workbook divides it by 7 to get its column width.
struct Colonne {
    const char* titre; // UTF-8
    int largeur;
};
const Colonne kColonnes[] = {{"ID", 65},           {"Date", 85},         {"Heure", 75},
                             {"Utilisateur", 110}, {"Niveau", 60},       {"Opération", 120},
                             {"Message", 430},     {"Résultat", 90},     {"Source", 100}};
// The loops index kColonnes up to this count, so it must equal the number of entries in kColonnes
// and match the cases handled by valeur.
constexpr int kNbColonnes = 9;

// Column 8 and any other index fall to the default case, so an unexpected index shows the source
// field.
QString valeur(const TLigneLog& r, int colonne)
{
    switch (colonne) {
    case 0: return QString::number(r.log_id);
    case 1: return r.date_log;
    case 2: return r.heure_log;
    case 3: return r.user_login;
    case 4: return r.user_niveau;
    case 5: return r.operation;
    case 6: return r.message;
    case 7: return r.resultat;
    default: return r.source;
    }
}

// What a cell of the workbook may hold: no control character (they are not allowed in the
// sheet's XML), no unpaired surrogate, at most the 32767 characters a cell takes.
std::string texteCellule(const QString& s)
{
    QString t;
    t.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const char16_t u = c.unicode();
        // A valid high and low surrogate pair is copied as one unit, so characters beyond the
        // Basic Multilingual Plane are kept.
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            t += c;
            t += s.at(++i);
            continue;
        }
        // Replacing with a space keeps the text length; tabs and line breaks are below 0x20 and
        // are replaced too, so "a\nb" becomes "a b".
        if (c.isSurrogate() || u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0xFFFE || u == 0xFFFF) {
            t += u' ';
            continue;
        }
        t += c;
    }
    // The limit counts UTF-16 units; if unit 32767 would end on a high surrogate, the cut moves
    // back one unit to 32766 so no pair is split.
    if (t.size() > 32767) {
        int n = 32767;
        if (t.at(n - 1).isHighSurrogate()) --n;
        t.truncate(n);
    }
    // toStdString yields UTF-8, the encoding the libxlsxwriter string calls take.
    return t.toStdString();
}

// The cell formats of the journal's typed columns.
struct FormatsClasseur {
    lxw_format* titre;
    lxw_format* date;
    lxw_format* heure;
};

// A cell in its native type: the date and time as dates (with their French display), the level as
// a number, everything else as text. A value that does not read as its type stays text, whole.
lxw_error ecrireCellule(lxw_worksheet* ws, lxw_row_t ligne, int colonne, const TLigneLog& r,
                        const FormatsClasseur& formats)
{
    const auto col = static_cast<lxw_col_t>(colonne);
    switch (colonne) {
    case 0: return worksheet_write_number(ws, ligne, col, static_cast<double>(r.log_id), nullptr);
    case 1: {
        // Only the exact yyyy-MM-dd form parses; anything else leaves d invalid and falls through
        // to text.
        const QDate d = QDate::fromString(r.date_log, QStringLiteral("yyyy-MM-dd"));
        // Dates outside years 1900 to 9999 are kept as text rather than passed to
        // worksheet_write_datetime.
        if (d.isValid() && d.year() >= 1900 && d.year() <= 9999) {
            lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0};
            return worksheet_write_datetime(ws, ligne, col, &dt, formats.date);
        }
        break;
    }
    case 2: {
        const QTime t = QTime::fromString(r.heure_log, QStringLiteral("HH:mm:ss"));
        if (t.isValid()) {
            // No date part: a time of day alone.
            lxw_datetime dt{0, 0, 0, t.hour(), t.minute(), static_cast<double>(t.second())};
            return worksheet_write_datetime(ws, ligne, col, &dt, formats.heure);
        }
        break;
    }
    case 4: {
        // An empty level writes nothing, leaving the cell blank instead of holding an empty
        // string.
        if (r.user_niveau.isEmpty()) return LXW_NO_ERROR;
        bool ok = false;
        // "9" becomes the number 9, while "9a" fails toLongLong and is written as text.
        const qlonglong n = r.user_niveau.toLongLong(&ok);
        if (ok) return worksheet_write_number(ws, ligne, col, static_cast<double>(n), nullptr);
        break;
    }
    default: break;
    }
    // Text columns, and any typed value that did not parse, end here with their full original
    // text, cleaned by texteCellule.
    return worksheet_write_string(ws, ligne, col, texteCellule(valeur(r, colonne)).c_str(), nullptr);
}

} // namespace

void EcrireLogsXlsx(const QString& chemin, const std::vector<TLigneLog>& lignes)
{
    // encodeName turns the path into the local 8-bit file name form that the C library expects.
    const QByteArray nom = QFile::encodeName(chemin);
    lxw_workbook* wb = workbook_new(nom.constData());
    if (!wb) throw std::runtime_error("Impossible de creer le classeur XLSX : " + nom.toStdString());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Logs");
    // The three formats belong to the workbook and are released by workbook_close.
    FormatsClasseur formats{workbook_add_format(wb), workbook_add_format(wb), workbook_add_format(wb)};
    format_set_bold(formats.titre);
    format_set_num_format(formats.date, "dd/mm/yyyy");
    format_set_num_format(formats.heure, "hh:mm:ss");
    lxw_error err = LXW_NO_ERROR;
    // The loop sets column widths and writes the bold header in row 0, stopping at the first write
    // error; for example, the Message width of 430 pixels becomes about 61.4.
    for (int c = 0; c < kNbColonnes && err == LXW_NO_ERROR; ++c) {
        worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), kColonnes[c].largeur / 7.0,
                             nullptr);
        err = worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), kColonnes[c].titre, formats.titre);
    }
    // Data rows start at row 1, below the header, in the model's order, newest first.
    lxw_row_t ligne = 1;
    for (const TLigneLog& r : lignes) {
        // The first failing cell stops the row loop, so later cells and rows are not written.
        for (int c = 0; c < kNbColonnes && err == LXW_NO_ERROR; ++c) err = ecrireCellule(ws, ligne, c, r, formats);
        if (err != LXW_NO_ERROR) break;
        ++ligne;
    }
    // workbook_close runs even after a write error so the workbook is released; an earlier write
    // error takes priority over the close result in the message.
    const lxw_error fin = workbook_close(wb);
    if (err == LXW_NO_ERROR) err = fin;
    if (err != LXW_NO_ERROR) {
        // The file at that path is removed before the exception, with lxw_strerror's text and the
        // path in the message.
        QFile::remove(chemin);
        throw std::runtime_error(QStringLiteral("Ecriture du classeur XLSX impossible (%1) : %2")
                                     .arg(QString::fromUtf8(lxw_strerror(err)), chemin)
                                     .toStdString());
    }
}

// The journal rows, read-only; messages shown whole.
class LogsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The table is flat: a valid parent has no children.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kNbColonnes; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only display text is served, and rows past the end return an empty value.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
        return valeur(rows[static_cast<size_t>(index.row())], index.column());
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kNbColonnes) return {};
        return QString::fromUtf8(kColonnes[section].titre);
    }
    // Wrapping the swap in a model reset makes attached views drop their old indexes before the
    // new rows are seen.
    void remplacer(std::vector<TLigneLog> r)
    {
        beginResetModel();
        rows = std::move(r);
        endResetModel();
    }
    std::vector<TLigneLog> rows;
};

TFormLogsModal::TFormLogsModal(QWidget* AOwner, TDataModule1& dm) : QDialog(AOwner), dm_(dm)
{
    setObjectName(QStringLiteral("FormLogsModal"));
    setWindowTitle(kTitre);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(1120, 600);

    auto* PanelTop = new QWidget(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    PanelTop->setFixedHeight(44);
    auto* BtnRafraichir = new QPushButton(QStringLiteral("Rafraîchir"), PanelTop);
    BtnRafraichir->setObjectName(QStringLiteral("BtnRafraichir"));
    BtnRafraichir->setGeometry(16, 10, 104, 25);
    BtnRafraichir->setAutoDefault(false);
    auto* BtnExporterXLSX = new QPushButton(QStringLiteral("Exporter XLSX"), PanelTop);
    BtnExporterXLSX->setObjectName(QStringLiteral("BtnExporterXLSX"));
    BtnExporterXLSX->setGeometry(128, 10, 128, 25);
    BtnExporterXLSX->setAutoDefault(false);
    // ElargirAuTexte runs after both buttons are placed at their fixed geometry on the top panel.
    ElargirAuTexte(PanelTop);

    model_ = new LogsModel(this);
    GridLogs = new QTableView(this);
    GridLogs->setObjectName(QStringLiteral("GridLogs"));
    GridLogs->setModel(model_);
    GridLogs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridLogs->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridLogs->setWordWrap(true);
    GridLogs->verticalHeader()->hide();
    // Column widths are fixed, with each one set from kColonnes, so users cannot resize them.
    GridLogs->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int c = 0; c < kNbColonnes; ++c) LargeurColonne(GridLogs, c, kColonnes[c].largeur);

    auto* PanelBottom = new QWidget(this);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    PanelBottom->setFixedHeight(48);
    LabelTotal = new QLabel(QStringLiteral("0 log(s)"), PanelBottom);
    LabelTotal->setObjectName(QStringLiteral("LabelTotal"));
    auto* BtnFermer = new QPushButton(QStringLiteral("Fermer"), PanelBottom);
    BtnFermer->setObjectName(QStringLiteral("BtnFermer"));
    LargeurAuMoins(BtnFermer, 96);
    BtnFermer->setFixedHeight(25);
    BtnFermer->setAutoDefault(false);
    auto* bottom = new QHBoxLayout(PanelBottom);
    bottom->setContentsMargins(16, 0, 16, 0);
    bottom->addWidget(LabelTotal);
    bottom->addStretch();
    bottom->addWidget(BtnFermer);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PanelTop);
    layout->addWidget(GridLogs, 1);
    layout->addWidget(PanelBottom);

    QObject::connect(BtnRafraichir, &QPushButton::clicked, this, [this] { BtnRafraichirClick(); });
    QObject::connect(BtnExporterXLSX, &QPushButton::clicked, this, [this] { BtnExporterXLSXClick(); });
    QObject::connect(BtnFermer, &QPushButton::clicked, this, [this] { BtnFermerClick(); });

    // ChoisirFichier can be replaced; this default runs a save dialog with an xlsx suffix and
    // returns an empty string on cancel or when no file is chosen.
    ChoisirFichier = [](QWidget* parent, const QString& titre, const QString& propose) {
        QFileDialog d(parent, titre, propose, QStringLiteral("Fichier Excel (*.xlsx)"));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setFileMode(QFileDialog::AnyFile);
        d.setDefaultSuffix(QStringLiteral("xlsx"));
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
        return d.selectedFiles().first();
    };
}

TFormLogsModal::~TFormLogsModal()
{
    // The model is detached from the view before Qt deletes the dialog's children, which include
    // both the model and the view.
    if (GridLogs) GridLogs->setModel(nullptr);
}

void TFormLogsModal::Executer(QWidget* AOwner, TDataModule1& dm)
{
    // Users below level 9 get a message and no dialog is built.
    if (dm.user_courant_niveau < 9) {
        prompts().information(kTitre, QStringLiteral("La consultation des logs est reservee au niveau 9."));
        return;
    }
    TFormLogsModal form(AOwner, dm);
    // Initialiser must come before exec, because the first show reads FConnection.
    form.Initialiser(dm.UnConnection_dossier);
    form.exec();
}

void TFormLogsModal::Initialiser(SqlConnection& AConnection) { FConnection = &AConnection; }

const std::vector<TLigneLog>& TFormLogsModal::Lignes() const { return model_->rows; }

void TFormLogsModal::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // shown_ makes FormShow run on the first show only, not each time the dialog is shown again.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TFormLogsModal::FormShow()
{
    // A null or closed connection leaves ouvert_ false, so refresh and export do nothing useful.
    if (!FConnection || !FConnection->isOpen()) {
        prompts().error(kTitre, QStringLiteral("Base SQLite non connectee."));
        // This runs inside the show event, so the rejection is queued through a zero-delay timer
        // and happens once the modal loop is running.
        QTimer::singleShot(0, this, [this] { reject(); });
        return;
    }
    ouvert_ = true;
    Rafraichir();
}

void TFormLogsModal::Rafraichir()
{
    if (!ouvert_) return;
    // The query and the model update run inside ActionProtegee, under the dialog title and the
    // Logs source.
    ActionProtegee(kTitre, kSource, [this] {
        std::vector<TLigneLog> rows;
        // Rows come newest first and are capped at 5000, so older entries are neither shown nor
        // exported.
        SqlQuery q(*FConnection, QStringLiteral("SELECT log_id,date_log,heure_log,user_login,user_niveau,operation,"
                                                "message,resultat,source FROM T_LOG_OPERATIONS "
                                                "ORDER BY log_id DESC LIMIT 5000"));
        while (q.next()) {
            TLigneLog r;
            r.log_id = q.integer(0);
            r.date_log = q.text(1);
            r.heure_log = q.text(2);
            r.user_login = q.text(3);
            r.user_niveau = q.text(4);
            r.operation = q.text(5);
            r.message = q.text(6);
            r.resultat = q.text(7);
            r.source = q.text(8);
            rows.push_back(std::move(r));
        }
        model_->remplacer(std::move(rows));
        // Rows grow to show long messages whole.
        GridLogs->resizeRowsToContents();
        // The total counts loaded rows, so it never shows more than 5000.
        LabelTotal->setText(QString::number(model_->rowCount()) + QStringLiteral(" log(s)"));
    });
}

void TFormLogsModal::BtnExporterXLSXClick()
{
    ActionProtegee(kTitre, kSource, [this] {
        // Export before opening, or with no rows, shows an information message and writes nothing.
        if (!ouvert_ || model_->rows.empty()) {
            prompts().information(kTitre, QStringLiteral("Aucun log a exporter."));
            return;
        }
        // The suggested name stamps the current time from appClock in yyyyMMdd_HHmmss form, for
        // example logs_bridgeio_20240101_093000.xlsx.
        const QString propose = QStringLiteral("logs_bridgeio_") +
                                appClock().now().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                QStringLiteral(".xlsx");
        // An unset ChoisirFichier counts as a cancel and ends the export with nothing written.
        const QString chemin = ChoisirFichier ? ChoisirFichier(this, QStringLiteral("Exporter les logs BridgeIO"), propose)
                                              : QString();
        if (chemin.isEmpty()) return;
        // If EcrireLogsXlsx throws, the log entry, success message and reload below are skipped.
        EcrireLogsXlsx(chemin, model_->rows);
        dm_.LogOperation(QStringLiteral("LOG"), QStringLiteral("Export XLSX des logs : ") + chemin, QStringLiteral("OK"),
                         kSource);
        prompts().information(kTitre, QStringLiteral("Export XLSX termine :\n") + chemin);
        // Reloading after LogOperation makes the new export entry appear at the top of the grid.
        Rafraichir();
    });
}

// Closing ends the dialog as rejected, the same result as Escape.
void TFormLogsModal::BtnFermerClick() { done(QDialog::Rejected); }
