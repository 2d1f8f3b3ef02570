#pragma once

#include "platform/secret_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qm {

// A sealed value that does not open: another installation's key, or a damaged text. Its text is
// the catalogue code "credential_secret_unreadable" (error.credential_secret_unreadable).
class CredentialSealError : public std::runtime_error {
public:
    CredentialSealError() : std::runtime_error("credential_secret_unreadable") {}
};

// The installation's key cannot be had now, and sealed secrets exist that need it. Its text is a
// catalogue code (error.<code>), so the operator reads what to do.
class CredentialKeyError : public std::runtime_error {
public:
    enum class Reason {
        // The credential service that holds (or may hold) the key does not answer: no session
        // bus, locked, the prompt dismissed. Every sealed secret is kept for when it answers.
        serviceSilent,
        // No key anywhere any more: the key file was deleted, or the service answered without
        // one. The sealed secrets cannot be opened again; the operator enters them again.
        keyGone,
    };
    CredentialKeyError(Reason reason, QString detail);
    Reason reason() const { return _reason; }
    // The service's own words, for diagnostics; never a secret.
    const QString &detail() const { return _detail; }

private:
    Reason _reason;
    QString _detail;
};

// The installation's key for store secrets: kept by the system's credential service, or in a
// key file readable only by the user where no such service runs. A note next to the key file
// records which of the two holds it. A new key is made only when none exists anywhere and the
// catalogue holds no sealed secret, so one start without the service never orphans them.
class CredentialKey {
public:
    // Whether the catalogue holds any sealed secret. Until one is installed the answer is taken
    // to be yes: no key is made while that is unknown.
    using SealedSecretsCheck = std::function<QCoro::Task<bool>()>;

    // For tests: another service, another key file, another catalogue; clears the loaded key.
    static void configure(std::shared_ptr<SecretStore> store, QString keyFilePath, SealedSecretsCheck check = {});
    // Installed by whoever opens the catalogue.
    static void setSealedSecretsCheck(SealedSecretsCheck check);
    // Loads the key once (making the first one); later calls answer at once. Throws
    // CredentialKeyError when it cannot be had and sealed secrets exist.
    static QCoro::Task<QByteArray> load();
    // For secrets the operator is entering (again): as load(), but when the key is gone a new
    // one is made, since the secrets sealed with the old one cannot be opened any more. A
    // service that does not answer is still waited for.
    static QCoro::Task<QByteArray> loadForNewSecrets();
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
