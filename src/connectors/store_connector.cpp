/*
 * Holds the parts every store connector shares: the optional callbacks and upload queue, which
 * concrete connectors reach through the protected report and uploadTurn methods, and the reading,
 * key loading and sealing of saved credentials. Each report method does nothing when its callback
 * is unset, so connectors call them unconditionally. Credentials that hold sealed secrets need
 * prepareStoreCredentials awaited before readStoreCredentials, which only reads an already loaded
 * key.
 */
#include "connectors/store_connector.h"

#include "core/credential_vault.h"
#include "core/ticket_queue.h"

#include <QJsonDocument>

namespace qm {

using namespace std::chrono_literals;

HttpTimeouts storeTimeouts()
{
    return HttpTimeouts{.connect = 30s, .send = 5min, .receive = 5min};
}

QCoro::Task<> StoreConnector::reportCreating()
{
    if (_creating) co_await _creating();
}

QCoro::Task<std::shared_ptr<TicketTurn>> StoreConnector::uploadTurn()
{
    // Without a queue an empty pointer is returned, and holding it waits for nothing.
    if (!_uploadTurns) co_return std::shared_ptr<TicketTurn>();
    // Held here: the queue must outlive the turn.
    const std::shared_ptr<TicketQueue> turns = _uploadTurns;
    const quint64 ticket = turns->takeTicket();
    co_await waitForTurn(*turns, ticket);
    // The deleter captures the queue pointer, so the queue lives as long as the turn even if the
    // connector drops its own reference first.
    std::shared_ptr<TicketTurn> turn(new TicketTurn(*turns), [turns](TicketTurn *held) { delete held; });
    co_return turn;
}

QCoro::Task<> StoreConnector::reportCreated(QString remoteId)
{
    if (_created) co_await _created(std::move(remoteId));
}

QCoro::Task<> StoreConnector::reportUploaded(LocalMedia medium)
{
    if (_uploaded) co_await _uploaded(std::move(medium));
}

QCoro::Task<std::optional<QString>> StoreConnector::findListingId(LocalProduct)
{
    co_return std::nullopt;
}

QJsonObject readStoreCredentials(const QString &credentialsJson)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(credentialsJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw StoreConnectorError(QStringLiteral("store credentials are not a JSON object"));
    }
    const QJsonObject stored = document.object();
    // Text with no sealed secret is returned as parsed and needs no key.
    if (!CredentialSeal::anySealed(credentialsJson)) return stored;
    const std::optional<QByteArray> key = CredentialKey::loaded();
    if (!key) throw StoreConnectorError(QStringLiteral("the credentials key is not loaded"));
    try {
        return CredentialSeal::openObject(stored, *key);
    } catch (const CredentialSealError &error) {
        // Opening failures are rethrown as StoreConnectorError carrying the seal error's text.
        throw StoreConnectorError(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> prepareStoreCredentials(QString credentialsJson)
{
    if (CredentialSeal::anySealed(credentialsJson)) co_await CredentialKey::load();
}

QCoro::Task<QString> sealStoreCredentials(QJsonObject plain)
{
    const QByteArray key = co_await CredentialKey::load();
    // Awaits the key's load on each call, then writes the sealed object as compact JSON.
    const QString text = QString::fromUtf8(QJsonDocument(CredentialSeal::sealObject(plain, key)).toJson(QJsonDocument::Compact));
    co_return text;
}

QString requiredCredential(const QJsonObject &credentials, const QString &key)
{
    const QJsonValue value = credentials.value(key);
    // Any value that is not a string, a number included, counts as missing.
    if (!value.isString()) throw StoreConnectorError(QStringLiteral("store credentials lack \"%1\"").arg(key));
    return value.toString();
}

QString optionalCredential(const QJsonObject &credentials, const QString &key)
{
    const QJsonValue value = credentials.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace qm
