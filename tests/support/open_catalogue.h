#pragma once

#include "data/catalogue.h"

#include <QCoro/QCoroTask>

#include <memory>

// The catalogue at `address` for a test's station process: a postgresql:// address of a shared
// catalogue (password from the address), or a file path.
inline QCoro::Task<std::shared_ptr<qm::Catalogue>> openCatalogueAt(QString address)
{
    if (address.startsWith(QLatin1String("postgres"))) co_return co_await qm::Catalogue::openServer(address, QString());
    co_return qm::Catalogue::openFile(address);
}
