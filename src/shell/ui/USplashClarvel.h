#pragma once
#include <QWidget>

class QLabel;
class QProgressBar;

// The start-up window: title, subtitle, the current step and its percentage.
class TSplashClarvel : public QWidget {
public:
    TSplashClarvel();
    // Shows the step and the percentage (clamped into 0..100) at once.
    void Etat(const QString& AMessage, int APourcentage);
    QLabel* LabelEtat = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
};
