// Every window the other window tests open, measured with the font the system gives: no text of a
// label, check box or button is cut, no two controls lie over each other, no grid title is cut, a
// grid column showing an IBAN shows a whole card IBAN and one titled with a date a whole date.
#include "DesktopUiSupport.h"

#include "access/UORVSecurityUsers.h"
#include "access/ui/UConnexionDialogues.h"
#include "access/ui/UGestionUtilisateurs.h"
#include "bank/ui/UBridgeProprietaires.h"
#include "bank/ui/UListeBanques.h"
#include "exports/ExportsTestSupport.h"
#include "exports/UCorrectionsCartes.h"
#include "exports/ui/UCartesBancairesModal.h"
#include "exports/ui/UCorrectionsCartesModal.h"
#include "exports/ui/UExportComptableCartesOptions.h"
#include "exports/ui/UModifierCarteModal.h"
#include "exports/ui/URelevesBancairesModal.h"
#include "shell/ui/UForm2.h"
#include "shell/ui/UFormCGV.h"
#include "shell/ui/ULogsModal.h"
#include "shell/ui/UMiseAJourDialog.h"
#include "shell/ui/USplashClarvel.h"
#include "store/ui/UIdentificationSocieteForm.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableView>

#include <cmath>

namespace {

using namespace desktop_ui;
using exports_test::ExportInstallation;
using exports_test::kIbanA;

// The longest text an IBAN column may have to show: a card's IBAN.
const QString kIbanCarte = kIbanA + QStringLiteral("CB01");

// Names a widget in failure messages: its object name, or its class name when it has none,
// followed by the quoted text of a label or button.
QString nom(const QWidget* w)
{
    QString n = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (auto* l = qobject_cast<const QLabel*>(w)) n += QStringLiteral(" \"") + l->text() + u'"';
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) n += QStringLiteral(" \"") + b->text() + u'"';
    return n;
}

// Where a label's, check box's or button's text does not fit the rectangle the style draws it in.
QString texteCoupe(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        // Rich text is skipped, because its laid-out size is not the size of the raw string.
        if (l->text().isEmpty() || Qt::mightBeRichText(l->text())) return {};
        const int m = l->margin();
        // Room left for the text: the contents rectangle minus the label's margin on all four
        // sides.
        const QRect r = l->contentsRect().marginsRemoved(QMargins(m, m, m, m));
        if (l->wordWrap()) {
            // A wrapped label is only cut vertically: it fails when its height at its current
            // width is more than the height it has.
            const int besoin = l->heightForWidth(l->width());
            if (besoin > l->height()) return QStringLiteral("%1 px de haut pour %2").arg(besoin).arg(l->height());
            return {};
        }
        // TextShowMnemonic measures "&x" as the underlined letter, so the ampersand adds no width.
        const QSize s = l->fontMetrics().size(Qt::TextShowMnemonic, l->text());
        if (s.width() > r.width() || s.height() > r.height())
            return QStringLiteral("%1x%2 pour %3x%4").arg(s.width()).arg(s.height()).arg(r.width()).arg(r.height());
        return {};
    }
    auto* b = qobject_cast<const QAbstractButton*>(w);
    if (!b || b->text().isEmpty()) return {};
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    // Check boxes and radio buttons use their own contents rectangles; other buttons that are not
    // push buttons, such as tool buttons, are not checked.
    QStyle::SubElement zone = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(b)) zone = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(b)) zone = QStyle::SE_RadioButtonContents;
    else if (!qobject_cast<const QPushButton*>(b)) return {};
    const QRect r = b->style()->subElementRect(zone, &opt, b);
    int besoin = b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width();
    // A push button's icon also takes room: its width plus a 4 px gap.
    if (!b->icon().isNull() && zone == QStyle::SE_PushButtonContents) besoin += b->iconSize().width() + 4;
    // Example: text 130 px wide in a 110 px contents area gives "130 px pour 110".
    if (besoin > r.width()) return QStringLiteral("%1 px pour %2").arg(besoin).arg(r.width());
    return {};
}

// Children whose rectangles are the parent's business (scroll bars, spin box editors...).
bool enfantsInternes(const QWidget* w)
{
    // These widgets lay out their own children, so overlaps among those children are not faults.
    return qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QTabBar*>(w);
}

// A text's width rounded up: a grid elides a text wider than its room by a fraction of a pixel.
int pixels(const QFont& police, const QString& texte)
{
    // Example: an advance of 83.2 px counts as 84.
    return static_cast<int>(std::ceil(QFontMetricsF(police).horizontalAdvance(texte)));
}

bool estIban(const QString& t)
{
    // Two letters, two digits and at least ten letters or digits with no spaces, so an IBAN
    // written in spaced groups does not match.
    static const QRegularExpression iban(QStringLiteral("^[A-Z]{2}[0-9]{2}[A-Z0-9]{10,}$"));
    return iban.match(t).hasMatch();
}

// A grid's column titles that are cut (in bold when a selection makes them bold), its IBAN
// columns narrower than a card IBAN and its date columns narrower than a date.
QStringList defautsGrille(const QTableView* v)
{
    QStringList d;
    const QAbstractItemModel* m = v->model();
    if (!m) return d;
    const QHeaderView* h = v->horizontalHeader();
    QFont titre = h->font();
    // The header's font is measured in bold when selection highlights sections, because a selected
    // column's title is drawn bold.
    if (h->highlightSections()) titre.setBold(true);
    const int margeTitre = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    // A cell's padding: the focus frame margin plus one on each side, plus one pixel for the grid
    // line when it is shown.
    const int margeCellule = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1) +
                             (v->showGrid() ? 1 : 0);
    const int iban = pixels(v->font(), kIbanCarte) + margeCellule;
    const int date = pixels(v->font(), QStringLiteral("31/12/2026")) + margeCellule;
    for (int c = 0; c < m->columnCount(); ++c) {
        // Hidden columns are never measured.
        if (v->isColumnHidden(c)) continue;
        const QString t = m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        const int besoin = pixels(titre, t) + margeTitre;
        // Titles are compared only while the header is visible.
        if (!h->isHidden() && besoin > h->sectionSize(c))
            d << QStringLiteral("titre \"%1\" : %2 px pour %3").arg(t).arg(besoin).arg(h->sectionSize(c));
        // A column counts as an IBAN column if its title mentions "iban" or one of its first 20
        // rows holds an IBAN; the scan stops at the first match.
        bool colonneIban = t.contains(QStringLiteral("iban"), Qt::CaseInsensitive);
        for (int r = 0; r < std::min(m->rowCount(), 20) && !colonneIban; ++r)
            colonneIban = estIban(m->index(r, c).data().toString());
        if (colonneIban && v->columnWidth(c) < iban)
            d << QStringLiteral("colonne IBAN \"%1\" : %2 px pour %3").arg(t).arg(v->columnWidth(c)).arg(iban);
        // Date columns are found by their title alone and must fit a full day/month/year date.
        if (t.contains(QStringLiteral("date"), Qt::CaseInsensitive) && v->columnWidth(c) < date)
            d << QStringLiteral("colonne de dates \"%1\" : %2 px pour %3").arg(t).arg(v->columnWidth(c)).arg(date);
    }
    return d;
}

// Every fault of the window as it is shown now.
QStringList defauts(QWidget* fenetre)
{
    // Processes pending events first so that layouts have settled before any geometry is read.
    QApplication::processEvents();
    QStringList d;
    QList<QWidget*> tous = fenetre->findChildren<QWidget*>();
    // The window itself heads the list so that its direct children are compared with each other
    // too.
    tous.prepend(fenetre);
    for (QWidget* w : tous) {
        // Widgets in another top-level window, such as a child dialog, and widgets hidden within
        // this window are skipped.
        if (w->window() != fenetre || !w->isVisibleTo(fenetre)) continue;
        const QString coupe = texteCoupe(w);
        if (!coupe.isEmpty()) d << nom(w) + QStringLiteral(" coupe : ") + coupe;
        if (auto* v = qobject_cast<QTableView*>(w))
            for (const QString& g : defautsGrille(v)) d << nom(w) + u' ' + g;
        // Internal children are skipped only for the overlap check; the widget's own text and grid
        // checks above still apply.
        if (enfantsInternes(w)) continue;
        QList<QWidget*> freres;
        for (QObject* o : w->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            // A size grip lies over its window's corner on purpose.
            if (c && !c->isWindow() && c->isVisibleTo(fenetre) && !qobject_cast<QSizeGrip*>(c)) freres << c;
        }
        // Each pair of siblings is compared once (i before j), so n siblings need n(n-1)/2 checks
        // and an overlapping pair is reported a single time.
        for (int i = 0; i < freres.size(); ++i)
            for (int j = i + 1; j < freres.size(); ++j)
                if (freres[i]->geometry().intersects(freres[j]->geometry()))
                    d << nom(freres[i]) + QStringLiteral(" couvre ") + nom(freres[j]);
    }
    return d;
}

void verifier(QWidget* fenetre, const char* quoi)
{
    // The window is shown before measuring; each defect is a non-fatal failure, so every window is
    // still checked and all defects are listed.
    fenetre->show();
    for (const QString& d : defauts(fenetre)) ADD_FAILURE() << quoi << " : " << d.toStdString();
}

class MiseEnPage : public DesktopUi {
protected:
    // Fills the reference data set and creates the first administrator; if that creation fails,
    // the test stops with its message.
    void SetUp() override
    {
        DesktopUi::SetUp();
        exports_test::remplirJeuDeReference(t);
        QString m;
        ASSERT_TRUE(TORVSecurityUsers::CreerAdministrateurInitial(t.db(), QStringLiteral("ADMIN"),
                                                                  QStringLiteral("Administrateur"),
                                                                  QStringLiteral("admin@societe.fr"),
                                                                  QStringLiteral("Secret123"), m))
            << m.toStdString();
    }
    ExportInstallation t;
};

TEST_F(MiseEnPage, EveryWindowShowsItsTextsWholeWithTheSystemFont)
{
    TDataModule1& dm = t.dm();
    SqlConnection& db = t.db();

    // The main window, its progress window and the windows of the start.
    {
        TForm2 w(dm, t.inst.folder());
        // Controls are created and the accounts list refreshed before measuring, so the window is
        // checked with its content.
        w.CreerControles();
        w.RafraichirFenetreComptes();
        w.resize(1280, 760);
        verifier(&w, "fenetre principale");
        w.AfficherFenetreSync();
        // The synchronisation window is checked while it is open, then closed.
        verifier(w.FFenSync, "fenetre de synchronisation");
        w.FermerFenetreSync();
    }
    {
        TSplashClarvel s;
        verifier(&s, "demarrage");
    }
    // The conditions window is checked in both of its modes.
    for (bool acceptation : {true, false}) {
        TFormCGVClarvel f(nullptr, acceptation);
        verifier(&f, "conditions");
    }
    {
        TFormIdentificationSociete f(nullptr, db, dm.chemin_prog);
        verifier(&f, "societe");
    }
    {
        TFormCreationAdminORV a(nullptr, db, QStringLiteral("admin@societe.fr"));
        verifier(&a, "premier administrateur");
        TFormConnexionORV c(nullptr, db);
        verifier(&c, "connexion");
        TFormRecuperationORV r(nullptr, db, QStringLiteral("ADMIN"), QStringLiteral("a***@societe.fr"));
        verifier(&r, "recuperation");
    }
    // The callback checks the update dialog once AfficherMiseAJour shows it; the call's result is
    // not used.
    quandModal([](QWidget* w) { verifier(w, "mise a jour"); });
    AfficherMiseAJour(nullptr, QStringLiteral("1.0.0.5"), QStringLiteral("1.0.1"), QStringLiteral("Corrections"));

    // The windows of the main window's buttons.
    {
        TFormListeBanques f(nullptr, dm, QStringLiteral("  2 banques verifiees depuis Bridge"));
        verifier(&f, "liste des banques");
    }
    {
        TFormLogsModal f(nullptr, dm);
        f.Initialiser(db);
        verifier(&f, "journal");
    }
    {
        TFormBridgeProprietaires f(nullptr);
        f.Init(db, QStringLiteral("Client Alpha"), QStringLiteral("alpha@client.fr"));
        verifier(&f, "proprietaires");
    }
    {
        TGestionUtilisateurs f;
        f.Init(&db, QStringLiteral("ADMIN"));
        verifier(&f, "utilisateurs");
    }
    // An empty IBAN opens the selection state, kIbanA the result state.
    for (const QString& iban : {QString(), kIbanA}) {
        TFormRelevesBancairesModal f(nullptr, dm, iban, !iban.isEmpty());
        verifier(&f, iban.isEmpty() ? "releves, selection" : "releves, resultat");
    }

    // The cards window, a line deleted so that the corrections list has a row, and its dialogs.
    {
        // A card IBAN is the longest text its IBAN column must fit; the button then switches the
        // same window to its selection view.
        TFormCartesBancairesModal f(nullptr, dm, kIbanCarte);
        verifier(&f, "cartes, resultat");
        f.BtnNouvelleSelectionClick();
        verifier(&f, "cartes, selection");
    }
    // Registers a yes answer to a question prompt before the deletion below.
    expect(Prompts::Kind::Question, QString(), true);
    const qint64 ligne =
        t.scalar(QStringLiteral("SELECT ecriture_id FROM T_ECRITURES WHERE id_bridge = 'CB-1'")).toLongLong();
    // Deleting the CB-1 line gives the corrections window a row to show; the test stops if it
    // fails.
    ASSERT_EQ(CorrectionsCartes::SupprimerSelection(dm, ligne), CorrectionsCartes::Resultat::Fait);
    {
        TFormCorrectionsCartesModal f(nullptr, dm);
        f.show();
        // Selecting a row makes a highlighting header draw its titles in bold, which is the case
        // defautsGrille measures.
        child<QTableView>(&f, "lvCorrections")->selectRow(0);
        verifier(&f, "corrections");
    }
    {
        TFormExportComptableCartesOptions f(nullptr);
        verifier(&f, "options de l'export comptable");
    }
    {
        CorrectionsCartes::ValeursCarte v{QDate(2026, 1, 7), QStringLiteral("2026-01-06"), QStringLiteral("CB BOUL"),
                                          QStringLiteral("Boulangerie"), -12.5};
        TFormModifierCarteModal f(nullptr, v);
        verifier(&f, "modifier une carte");
    }
}

} // namespace
