/*
 * Helpers for the Shopify GraphQL endpoint: a builder that posts a prepared body to /graphql.json,
 * and readers that turn an answer's errors into failures or text. dataMember maps the first
 * error's code to an HTTP-like status and throws, adding a retry pause from the cost extension
 * when throttled; otherwise it returns the named member of data. userErrorText joins mutation user
 * errors into one message.
 */
#include "connectors/shopify_graphql.h"

#include "connectors/connector_support.h"

#include <QJsonArray>
#include <QStringList>

#include <chrono>
#include <cmath>

namespace qm::shopify {

using namespace std::chrono_literals;

namespace {

// How long a throttled query waits until the bucket holds its cost again, from the answer's
// cost extension; a second when the answer does not say.
std::chrono::milliseconds throttlePause(const QJsonObject &answer)
{
    const QJsonObject cost = answer.value(QStringLiteral("extensions")).toObject().value(QStringLiteral("cost")).toObject();
    const QJsonObject status = cost.value(QStringLiteral("throttleStatus")).toObject();
    const double wanted = cost.value(QStringLiteral("requestedQueryCost")).toDouble();
    const double available = status.value(QStringLiteral("currentlyAvailable")).toDouble();
    const double rate = status.value(QStringLiteral("restoreRate")).toDouble();
    if (rate <= 0 || wanted <= available) return 1s;
    // The wait is rounded up to whole seconds before scaling: wanted 100, available 40 and rate 50
    // give ceil(1.2) = 2, so 2000 ms.
    return std::chrono::milliseconds(qint64(std::ceil((wanted - available) / rate) * 1000));
}

// The status a plain HTTP API would have given for a GraphQL error code.
int statusOfGraphqlCode(const QString &code)
{
    if (code == QLatin1String("THROTTLED")) return 429;
    if (code == QLatin1String("ACCESS_DENIED")) return 403;
    if (code == QLatin1String("INTERNAL_SERVER_ERROR")) return 500;
    // Any other code, including none, counts as a client error.
    return 400;
}

} // namespace

HttpRequest graphqlRequest(QByteArray body)
{
    HttpRequest request;
    request.method = HttpMethod::post;
    request.path = QStringLiteral("/graphql.json");
    request.body = orderedJson(std::move(body));
    return request;
}

QString userErrorText(const QJsonValue &errors)
{
    QStringList messages;
    for (const QJsonValue &entry : errors.toArray()) {
        const QString message = memberText(entry.toObject().value(QStringLiteral("message")));
        // An entry without a message still counts, as refused: one entry saying Bad SKU and one
        // silent entry give "Bad SKU; refused".
        messages << (message.isEmpty() ? QStringLiteral("refused") : message);
    }
    return messages.join(QStringLiteral("; "));
}

QJsonObject dataMember(const HttpResponse &response, const QString &name)
{
    const QJsonObject answer = response.json().object();
    const QJsonArray errors = answer.value(QStringLiteral("errors")).toArray();
    // Only the first error decides the status; the others are not read.
    if (!errors.isEmpty()) {
        const QJsonObject first = errors.first().toObject();
        const QString code = memberText(first.value(QStringLiteral("extensions")).toObject().value(QStringLiteral("code")));
        const int status = statusOfGraphqlCode(code);
        HttpFailure refused(HttpFailure::Kind::badResponse, status, response.body,
                            QStringLiteral("%1 answered with status %2")
                                .arg(HttpFailure::originOf(response.url))
                                .arg(status));
        // Only a throttled answer gets a retry pause.
        if (status == 429) refused.setRetryAfter(throttlePause(answer));
        throw refused;
    }
    // Without errors, a missing data object or member gives an empty object rather than a failure.
    return answer.value(QStringLiteral("data")).toObject().value(name).toObject();
}

} // namespace qm::shopify
