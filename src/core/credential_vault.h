#pragma once

#include "platform/secret_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace qm {

// A sealed value that does not open: another installation's key, or a damaged text.
class CredentialSealError : public std::runtime_error {
public:
    explicit CredentialSealError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// The installation's key for store secrets: kept by the system's credential service, or in a
// key file readable only by the user where no such service runs.
class CredentialKey {
public:
    // For tests: another service, another key file; clears the loaded key.
    static void configure(std::shared_ptr<SecretStore> store, QString keyFilePath);
    // Loads (creating on first use) the key once; later calls answer at once.
    static QCoro::Task<QByteArray> load();
    static std::optional<QByteArray> loaded();
    static QString keyFilePath();
};

// Secret values of a credentials object are kept as "qmseal:v1:" envelopes (XChaCha20-Poly1305,
// bound to their key name); the other values stay readable.
namespace CredentialSeal {

bool isSecretKey(const QString &name);
bool isSealed(const QJsonValue &value);
bool anySealed(const QString &credentialsJson);
QString sealValue(const QString &name, const QString &plain, const QByteArray &key);
// Throws CredentialSealError.
QString openValue(const QString &name, const QString &sealed, const QByteArray &key);
QJsonObject sealObject(const QJsonObject &plain, const QByteArray &key);
QJsonObject openObject(const QJsonObject &stored, const QByteArray &key);

} // namespace CredentialSeal

} // namespace qm
