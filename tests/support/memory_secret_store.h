#pragma once

#include "platform/secret_store.h"

#include <QCoro/QCoroTimer>
#include <QHash>

#include <chrono>

// A credential service in memory: it holds a key or not ("no such key"), can play "nothing
// answers" and notes every call. Reads answer later, like a service over the session bus.
class MemorySecretStore : public qm::SecretStore {
public:
    QHash<QString, QByteArray> values;
    bool unavailable = false;
    int reads = 0;
    int writes = 0;

    QCoro::Task<std::optional<QByteArray>> read(QString name) override
    {
        ++reads;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (unavailable) throw qm::SecretStoreUnavailable(QStringLiteral("no keyring"));
        if (!values.contains(name)) co_return std::nullopt;
        const QByteArray value = values.value(name);
        co_return value;
    }
    QCoro::Task<> write(QString name, QByteArray value) override
    {
        ++writes;
        if (unavailable) throw qm::SecretStoreUnavailable(QStringLiteral("no keyring"));
        values.insert(name, value);
        co_return;
    }
};
