#include "shell/ui/UBoutonsBridge.h"

QString btoken;

void Button3Click(TContexteBoutonsBridge&) {}
void Button2Click(TContexteBoutonsBridge&) {}
void Button8Click(TContexteBoutonsBridge&) {}
void Button9Click(TContexteBoutonsBridge&) {}
