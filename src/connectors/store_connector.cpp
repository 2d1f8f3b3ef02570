#include "connectors/store_connector.h"

#include <QJsonDocument>

namespace qm {

QJsonObject readStoreCredentials(const QString &credentialsJson)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(credentialsJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw StoreConnectorError(QStringLiteral("store credentials are not a JSON object"));
    }
    return document.object();
}

QString requiredCredential(const QJsonObject &credentials, const QString &key)
{
    const QJsonValue value = credentials.value(key);
    if (!value.isString()) throw StoreConnectorError(QStringLiteral("store credentials lack \"%1\"").arg(key));
    return value.toString();
}

QString optionalCredential(const QJsonObject &credentials, const QString &key)
{
    const QJsonValue value = credentials.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace qm
