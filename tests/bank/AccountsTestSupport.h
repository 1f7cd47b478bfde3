#pragma once
// A program installation pointed at the in-process Bridge stand-in, with a providers catalogue,
// for the providers, accounts and consent tests.
#include "bank/UProviders.h"
#include "store/Deploiement.h"
#include "store/Utools.h"
#include "support/BridgeWaits.h"
#include "support/FakeBridge.h"
#include "support/ProgramBridge.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>

namespace accounts_test {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// Script conditions: page n of a listing, or the n-th request; `times` -1 for ever.
class BridgeInstallation {
public:
    BridgeInstallation()
    {
        user = bridge.addUser("SOC001");
        bridge.start();
        PointProgramAt(bridge);
        Providers = &catalogue;
    }
    ~BridgeInstallation()
    {
        Providers = nullptr;
        bridge.stop();
    }

    TDataModule1& dm() { return inst.dm(); }
    QString token() { return q(bridge.issueToken(user)); }
    QString scalar(const QString& sql) { return inst.scalar(sql); }
    QStringList journal() { return inst.journal(); }
    QStringList journal(const QString& op) { return inst.journal(op); }

    // Every journal text, and the given files, hold none of the secrets of the exchange.
    void expectNoSecret(const QStringList& tokens, const QStringList& files = {})
    {
        QString all = inst.journalText();
        for (const QString& f : files) {
            QFile file(f);
            if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
        }
        EXPECT_FALSE(all.contains(q(bridge.clientSecret())));
        // The header as sent ("Authorization: Bearer ..."), not the API's error code naming it.
        EXPECT_FALSE(all.contains(QStringLiteral("Authorization:"), Qt::CaseInsensitive));
        EXPECT_FALSE(all.contains(QStringLiteral("Bearer "), Qt::CaseInsensitive));
        EXPECT_FALSE(all.contains(QStringLiteral("Client-Secret:"), Qt::CaseInsensitive));
        for (const QString& t : tokens)
            if (!t.isEmpty()) {
                EXPECT_FALSE(all.contains(t)) << "token in the journal";
            }
    }

    RecordedBridgeWaits waits; // a 429 never makes a test sleep
    FakeBridge bridge;
    TempInstallation inst;
    TProviders catalogue;
    std::string user;
};

} // namespace accounts_test
