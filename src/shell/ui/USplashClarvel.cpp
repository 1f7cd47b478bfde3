/*
 * Builds the fixed-size, frameless start-up window and updates its step text and progress while
 * start-up work runs on the same thread. The constructor lays fixed-position labels over a white
 * frame that fills the window. It keeps the step label and the progress bar in public members and
 * centres the window on the primary screen. Etat then rewrites those two widgets and forces a
 * paint.
 */
#include "shell/ui/USplashClarvel.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>

namespace {

// Places a label at an absolute position with its own pixel-sized font and text colour. adjustSize
// then fits the label to its text, so any fixed width must be set after this call.
QLabel* etiquette(QWidget* parent, const char* nom, const QString& texte, const QString& police, int pixels,
                  const QColor& couleur, QPoint position)
{
    auto* l = new QLabel(texte, parent);
    l->setObjectName(QString::fromLatin1(nom));
    QFont f(police);
    f.setPixelSize(pixels);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, couleur);
    l->setPalette(p);
    l->move(position);
    l->adjustSize();
    return l;
}

} // namespace

TSplashClarvel::TSplashClarvel() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SplashClarvel"));
    setFont(QFont(QStringLiteral("Segoe UI")));
    setFixedSize(520, 280);
    QPalette blanc = palette();
    blanc.setColor(QPalette::Window, Qt::white);
    setPalette(blanc);
    setAutoFillBackground(true);

    auto* fond = new QFrame(this);
    fond->setObjectName(QStringLiteral("PanelFond"));
    fond->setFrameShape(QFrame::NoFrame);
    fond->setPalette(blanc);
    fond->setAutoFillBackground(true);
    // rect() is already 520x280 here, so the frame covers the whole window. This line must follow
    // setFixedSize to get that size.
    fond->setGeometry(rect());

    etiquette(fond, "LabelTitre", QStringLiteral("Clarvel"), QStringLiteral("Segoe UI Semibold"), 32,
              QColor(0x30, 0x30, 0x30), QPoint(36, 46));
    etiquette(fond, "LabelSousTitre", QStringLiteral("Connexion bancaire securisee et synchronisation"),
              QStringLiteral("Segoe UI"), 15, QColor(0x70, 0x70, 0x70), QPoint(39, 96));
    LabelEtat = etiquette(fond, "LabelEtat", QStringLiteral("Chargement en cours..."), QStringLiteral("Segoe UI"), 12,
                          QColor(0x50, 0x50, 0x50), QPoint(39, 176));
    // Wide enough for any step's text, so a longer one is never cut.
    LabelEtat->resize(440, LabelEtat->height());

    ProgressBar1 = new QProgressBar(fond);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // Same left edge (39) and width (440) as the step label, so the bar and the text line up. 39 +
    // 440 = 479 stays inside the 520-pixel width.
    ProgressBar1->setGeometry(39, 205, 440, 12);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    // Without a primary screen, the window keeps its default position.
    if (QScreen* ecran = QGuiApplication::primaryScreen())
        move(ecran->availableGeometry().center() - rect().center());
}

void TSplashClarvel::Etat(const QString& AMessage, int APourcentage)
{
    LabelEtat->setText(AMessage);
    // The clamp keeps the bar inside its 0..100 range: 130 shows as 100, and -5 shows as 0.
    ProgressBar1->setValue(std::clamp(APourcentage, 0, 100));
    // Start-up work runs on this thread: draw now and let the window system catch up.
    repaint();
    // processEvents also runs any other pending events, so their handlers may run inside this
    // call.
    QCoreApplication::processEvents();
}
