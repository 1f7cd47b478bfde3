#include "shell/ui/USplashClarvel.h"

TSplashClarvel::TSplashClarvel() : QWidget(nullptr) {}

void TSplashClarvel::Etat(const QString&, int) {}
