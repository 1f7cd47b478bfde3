/*
 * Aims the program at a FakeBridge: a fresh deployment with only its Bridge host set, plus the
 * bridge's client credentials.
 */
#include "support/ProgramBridge.h"

#include "store/Deploiement.h"
#include "store/Utools.h"

void PointProgramAt(const FakeBridge& bridge)
{
    TDeploiement dep;
    dep.Bridge.Hote = QString::fromStdString(bridge.baseUrl());
    DefinirDeploiement(dep);
    Client_Id = QString::fromStdString(bridge.clientId());
    Client_Secret = QString::fromStdString(bridge.clientSecret());
}
