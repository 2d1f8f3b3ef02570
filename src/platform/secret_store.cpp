/*
 * Reads and writes named binary secrets in the system keyring through QtKeychain, all under one
 * fixed service name. Each call runs one job on the coroutine's frame and suspends until the job
 * finishes. A missing entry reads as none; every other error throws SecretStoreUnavailable with
 * the job's message.
 */
#include "platform/secret_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace qm {

namespace {

const QString kService = QStringLiteral("Quillmar");

class KeychainStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString name) override
    {
        QKeychain::ReadPasswordJob job(kService);
        // The job lives on this coroutine's frame, so it must not delete itself once finished.
        job.setAutoDelete(false);
        job.setKey(name);
        job.start();
        co_await qCoro(&job, &QKeychain::Job::finished);
        switch (job.error()) {
        case QKeychain::NoError: {
            const QByteArray value = job.binaryData();
            co_return value;
        }
        case QKeychain::EntryNotFound: co_return std::nullopt;
        default:
            // No keyring, no session bus, no backend, a locked keyring or a dismissed prompt:
            // whatever it holds cannot be had now.
            throw SecretStoreUnavailable(job.errorString());
        }
    }

    QCoro::Task<> write(QString name, QByteArray value) override
    {
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(name);
        job.setBinaryData(value);
        job.start();
        co_await qCoro(&job, &QKeychain::Job::finished);
        // Every write error is reported as unavailable; the kind of error is not told apart.
        if (job.error() != QKeychain::NoError) throw SecretStoreUnavailable(job.errorString());
    }
};

} // namespace

std::shared_ptr<SecretStore> systemSecretStore()
{
    return std::make_shared<KeychainStore>();
}

} // namespace qm
