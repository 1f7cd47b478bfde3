#pragma once
// Driving the windows headless: the one application, widgets by objectName, the next modal
// window, screenshots into the build folder, and scripted prompts checked at the end of a test.
#include "platform/Prompts.h"
#include "support/FenetresHeadless.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace fenetres_test {

using fenetres_headless::app;
using fenetres_headless::enfant;

// Runs `f` on the next modal window other than `sauf` once it is open (the caller then starts
// what opens it). The window is closed afterwards if `f` left it open, so a failed check never
// leaves a test waiting.
inline void surProchainModal(std::function<void(QWidget*)> f, QWidget* sauf = nullptr)
{
    auto* timer = new QTimer;
    auto debut = std::make_shared<QElapsedTimer>();
    debut->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, f, sauf, debut] {
        QWidget* w = QApplication::activeModalWidget();
        if ((!w || w == sauf) && debut->elapsed() < 10000) return;
        timer->stop();
        timer->deleteLater();
        ASSERT_TRUE(w && w != sauf) << "aucune fenetre modale";
        struct Fermer {
            QWidget* w;
            ~Fermer()
            {
                if (w->isVisible()) w->close();
            }
        } fermer{w};
        f(w);
    });
    timer->start();
}

// The window as it looks once pending events have run, into <build>/screenshots/<nom>.png.
inline void capture(QWidget* w, const QString& nom)
{
    QApplication::processEvents();
    fenetres_headless::capture(w, nom);
}

// Focuses the row of `v` whose column `colonne` shows `valeur` (selecting the whole row).
inline void choisirLigne(QTableView* v, int colonne, const QString& valeur, bool ligneEntiere = false)
{
    for (int i = 0; i < v->model()->rowCount(); ++i)
        if (v->model()->index(i, colonne).data().toString() == valeur) {
            if (ligneEntiere) v->selectRow(i);
            else v->setCurrentIndex(v->model()->index(i, 0));
            return;
        }
    QStringList vus;
    for (int i = 0; i < v->model()->rowCount(); ++i) vus << v->model()->index(i, colonne).data().toString();
    ADD_FAILURE() << valeur.toStdString() << " absent de " << vus.join(u',').toStdString();
}

// The cards window: focuses the detail row of that Bridge reference.
inline void focaliserCarte(QWidget* f, const QString& reference)
{
    choisirLigne(enfant<QTableView>(f, "viewDetail"), 10, reference);
}

// The user management window: selects the list row of that login.
inline void choisirUtilisateur(QWidget* f, const QString& login)
{
    choisirLigne(enfant<QTableView>(f, "lvUsers"), 0, login, true);
}

// The user management window: fills the form (the login only while it may be typed).
inline void remplirUtilisateur(QWidget* f, const QString& login, const QString& email, const QString& mdp, int niveau,
                               bool actif = true)
{
    if (enfant<QLineEdit>(f, "EditLogin")->isEnabled()) enfant<QLineEdit>(f, "EditLogin")->setText(login);
    enfant<QLineEdit>(f, "EditNom")->setText(QStringLiteral("Nom ") + login);
    enfant<QLineEdit>(f, "EditEmail")->setText(email);
    enfant<QLineEdit>(f, "EditMotDePasse")->setText(mdp);
    auto* combo = enfant<QComboBox>(f, "ComboNiveau");
    combo->setCurrentIndex(combo->findData(niveau));
    enfant<QCheckBox>(f, "CheckActif")->setChecked(actif);
}

// Scripted prompts for the life of a test; every expected prompt must have been seen, and no
// other.
class AvecPrompts : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        setPrompts(prompts_);
    }
    void TearDown() override
    {
        EXPECT_TRUE(prompts_->allAnswered());
        for (const QString& u : prompts_->unexpected()) ADD_FAILURE() << "message inattendu : " << u.toStdString();
        setPrompts(nullptr);
    }
    void attendre(Prompts::Kind k, const QString& texte, bool reponse = false) { prompts_->expect(k, texte, reponse); }
    std::shared_ptr<ScriptedPrompts> prompts_ = std::make_shared<ScriptedPrompts>();
};

} // namespace fenetres_test
