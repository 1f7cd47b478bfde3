#pragma once
#include <QString>
#include <QStringList>
#include <functional>

// The running executable's version and the check for a newer published one. Class operations only.
class TClarvelVersion {
public:
    TClarvelVersion() = delete;

    // The version the build wrote into the executable ("0.0.0.0" when none).
    static QString VersionExecutable();

    // Asks the update host (deploiement.ini, VERSION/Hote) for "/clarvel-version.txt". True exactly
    // when a newer version is published; the update dialog is then shown (see DefinirDialogue).
    // False with an empty message when up to date, with a French text when the check failed.
    static bool VerifierMiseAJour(QString& message);

    // The update dialog: (installed version, new version, notes) -> true when the user chose to
    // see the update. The desktop program installs it; without one nothing is shown.
    using TDialogue = std::function<bool(const QString&, const QString&, const QString&)>;
    static void DefinirDialogue(TDialogue dialogue);
};

// Segment `index` (from 0) of a version, trimmed, read as its leading digits; 0 when out of range,
// without leading digits or too large for an integer.
int SegmentNumerique(const QStringList& segments, int index);
// 1 when a is newer than b, -1 when older, 0 when equal (missing segments count as 0).
int ComparerVersions(const QString& a, const QString& b);
// Digits separated by single dots, neither first nor last a dot.
bool NumeroVersionValide(const QString& texte);
