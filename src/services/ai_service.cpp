/*
 * Sends photos to the platform's AI endpoints and unwraps their answers. recognize and tryOn each
 * add the device id from the registry's device service to a JSON body and pass it to request,
 * which posts it with the registry's API client and returns the answer's "result" object or
 * throws. fileToBase64 reads the file on a worker thread, so the event loop keeps running while a
 * large photo is read and encoded.
 */
#include "services/ai_service.h"

#include "core/api_error.h"
#include "services/device_service.h"
#include "services/platform_api_client.h"

#include <QFile>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <optional>

namespace qm {

QCoro::Task<QJsonObject> AiService::recognize(QString imageBase64, QString lang)
{
    const QString deviceId = _registry.read(deviceServiceProvider)->getOrCreateDeviceId();
    JsonMembers body{{QStringLiteral("image_base64"), imageBase64},
                     {QStringLiteral("device_id"), deviceId},
                     {QStringLiteral("lang"), lang}};
    const QJsonObject result = co_await request(QStringLiteral("/api/v1/ai/recognize"), std::move(body));
    co_return result;
}

QCoro::Task<QJsonObject> AiService::tryOn(QString garmentImageBase64, QString modelImageBase64)
{
    const QString deviceId = _registry.read(deviceServiceProvider)->getOrCreateDeviceId();
    JsonMembers body{{QStringLiteral("garment_image"), garmentImageBase64},
                     {QStringLiteral("model_image"), modelImageBase64},
                     {QStringLiteral("device_id"), deviceId}};
    const QJsonObject result = co_await request(QStringLiteral("/api/v1/ai/tryon"), std::move(body));
    co_return result;
}

QCoro::Task<QJsonObject> AiService::request(QString path, JsonMembers body)
{
    const std::shared_ptr<PlatformApiClient> client = _registry.read(apiClientProvider);
    const QJsonObject answer = co_await client->postJson(std::move(path), std::move(body));
    const QJsonValue result = answer.value(QStringLiteral("result"));
    // A "result" that is present but is not an object, such as a string or an array, counts as
    // missing.
    if (result.isObject()) co_return result.toObject();
    // The service's own reason, when it gave one, says more than any text of ours.
    for (const auto member : {QLatin1String("error"), QLatin1String("message")}) {
        const QJsonValue reason = answer.value(member);
        if (reason.isNull() || reason.isUndefined()) continue;
        // A blank reason ends the search: {"error": "", "message": "busy"} ends in ai_no_result,
        // not in "busy". A non-blank reason in either member throws HttpFailure, with the whole
        // answer as its body.
        if (jsonText(reason).trimmed().isEmpty()) break;
        throw HttpFailure(HttpFailure::Kind::badResponse, 200, QJsonDocument(answer).toJson(QJsonDocument::Compact),
                          QStringLiteral("the answer has no result"));
    }
    // A successful answer without a result is not a failure of the transfer ("HTTP 200").
    throw AppFailure(QStringLiteral("ai_no_result"));
}

QCoro::Task<QString> AiService::fileToBase64(QString path)
{
    // Built outside the co_await: g++ 12 destroys a capturing lambda temporary there twice.
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path]() -> std::optional<QByteArray> {
        QFile file(path);
        // A failure to open or to read both come back as nullopt, and the awaiting side turns that
        // into file_unreadable.
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return std::nullopt;
        // An empty file encodes to an empty string, which is not a failure.
        return bytes.toBase64();
    });
    const std::optional<QByteArray> encoded = co_await reading;
    if (!encoded) throw AppFailure(QStringLiteral("file_unreadable"));
    co_return QString::fromLatin1(*encoded);
}

// The service keeps the registry it was built with, so it can look up the device service and the
// API client on each call.
const Provider<std::shared_ptr<AiService>> aiServiceProvider{
    "aiServiceProvider", [](Ref &ref) { return std::make_shared<AiService>(ref.registry()); }};

} // namespace qm
