#pragma once
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The terms window: the terms text with two buttons that open the published terms, and either the
// acceptance buttons ("J'ai lu et j'accepte", "Refuser") or a single "Fermer" for reading.
class TFormCGVClarvel : public QDialog {
public:
    TFormCGVClarvel(QWidget* AOwner, bool AModeAcceptation);

    // Shows the window modally; true only when it closed through its confirm button.
    static bool AfficherFenetreCGV(QWidget* AOwner, bool AModeAcceptation);
    // Installs this window as the terms window of TClarvelCGV.
    static void Installer();

    void OuvrirTolvane();
    void OuvrirBridge();

    QLabel* LabelTitre = nullptr;
    QLabel* LabelNote = nullptr;
    QPlainTextEdit* MemoCGV = nullptr;
    QPushButton* BoutonCGVEditeur = nullptr;
    QPushButton* BoutonCGVBridge = nullptr;
    QPushButton* BoutonConfirmer = nullptr;
    QPushButton* BoutonRefuser = nullptr; // acceptance mode only
};
