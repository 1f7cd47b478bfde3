/*
 * Hands the data module's Bridge helpers to BridgeRequest: the next-link path reduction, and a
 * trace sink that writes into the module's journal through LogOperation.
 */
#include "bank/BridgeRequest.h"
#include "store/Udatamodule1.h"

QString TDataModule1::BridgePathFromNextUri(const QString& ANextUri) const
{
    return BridgeRequest::PathFromNextUri(ANextUri);
}

std::function<void(const QString&, const QString&)> TDataModule1::BridgeJournalSink()
{
    // The lambda captures this, so a sink must not be called after its data module is gone.
    return [this](const QString& operation, const QString& message) { LogOperation(operation, message); };
}
