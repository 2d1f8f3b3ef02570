#pragma once

#include "core/http_client.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// How the Shopify connector speaks the Admin API's GraphQL: requests, their answers and refusals;
// shared by its units (the connector, the video upload).
namespace qm::shopify {

// A POST of the body (written in order) to the GraphQL endpoint.
HttpRequest graphqlRequest(QByteArray body);

// GraphQL's user errors as one line of their messages.
QString userErrorText(const QJsonValue &errors);

// The member of the answer's "data". GraphQL answers its errors with status 200 and top-level
// "errors": they throw HttpFailure with the status a plain HTTP API would have given, throttling
// as a 429 with the pause the cost extension tells.
QJsonObject dataMember(const HttpResponse &response, const QString &name);

} // namespace qm::shopify
