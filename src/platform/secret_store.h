#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace qm {

// The credential service does not answer: no keyring running, no session bus, the keyring locked
// or its unlock prompt dismissed. What it holds may still be there.
class SecretStoreUnavailable : public std::runtime_error {
public:
    explicit SecretStoreUnavailable(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Small secrets of this installation, kept by the system's credential service (Secret Service
// keyring, macOS Keychain, Windows Credential Manager).
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The value, or none when nothing is stored under the name.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString name) = 0;
    virtual QCoro::Task<> write(QString name, QByteArray value) = 0;
};

// The system's credential service.
std::shared_ptr<SecretStore> systemSecretStore();

} // namespace qm
