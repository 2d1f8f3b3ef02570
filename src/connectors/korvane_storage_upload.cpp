#include "connectors/korvane_connector.h"

#include "connectors/connector_support.h"
#include "connectors/korvane_wire.h"
#include "core/api_error.h"
#include "core/ticket_queue.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

// The marketplace's media go to its file storage: a signed address asked of the marketplace, then
// the file PUT there.
namespace qm {

using namespace korvane;

namespace {

// A signed storage address older than this is asked for again before the upload uses it.
constexpr qint64 kPresignedFreshMs = 60 * 1000;

QByteArray contentTypeOf(const LocalMedia &medium)
{
    if (medium.type != QLatin1String("video")) return QByteArrayLiteral("image/jpeg");
    const QString suffix = QFileInfo(medium.localPath).suffix().toLower();
    if (suffix == QLatin1String("webm")) return QByteArrayLiteral("video/webm");
    if (suffix == QLatin1String("mov")) return QByteArrayLiteral("video/quicktime");
    return QByteArrayLiteral("video/mp4");
}

} // namespace

QCoro::Task<KorvaneConnector::Presigned> KorvaneConnector::_presign(QString fileName, QByteArray contentType)
{
    co_await ensureToken();
    HttpRequest presign;
    presign.method = HttpMethod::post;
    presign.path = rest("/s3/presigned-url");
    presign.headers = _authHeaders();
    presign.body = jsonBody({{QStringLiteral("filename"), jsonString(fileName)},
                             {QStringLiteral("filetype"), jsonString(QString::fromLatin1(contentType))}});
    const HttpResponse answer = co_await _send(std::move(presign));
    const auto object = jsonObjectOf(answer.body);
    if (!object) throw AppFailure(QStringLiteral("presign_invalid"));
    Presigned addresses;
    addresses.uploadUrl = idText(object->value(QLatin1String("upload_url"))).value_or(QString());
    if (addresses.uploadUrl.isEmpty()) throw AppFailure(QStringLiteral("presign_no_url"));
    addresses.fileUrl = idText(object->value(QLatin1String("file_url"))).value_or(QString());
    if (addresses.fileUrl.isEmpty()) throw AppFailure(QStringLiteral("presign_no_file_url"));
    requireWebAddress(addresses.uploadUrl, QStringLiteral("The marketplace's upload address"));
    requireWebAddress(addresses.fileUrl, QStringLiteral("The marketplace's file address"));
    co_return addresses;
}

QCoro::Task<QString> KorvaneConnector::_uploadToS3(QString filePath, QString fileName, QByteArray contentType)
{
    Presigned addresses = co_await _presign(fileName, contentType);
    // Signed addresses expire: one that waited long for the upload's turn is asked for again.
    QElapsedTimer waiting;
    waiting.start();
    const std::shared_ptr<TicketTurn> turn = co_await uploadTurn();
    if (waiting.elapsed() > kPresignedFreshMs) addresses = co_await _presign(fileName, contentType);
    const QString uploadUrl = addresses.uploadUrl;
    const QString fileUrl = addresses.fileUrl;

    // The storage gets the file streamed from disk, with exactly these two headers and no
    // credentials of the marketplace.
    const qint64 size = QFileInfo(filePath).size();
    HttpRequest put;
    put.method = HttpMethod::put;
    // Absolute, as the marketplace signed it; the client has no base address.
    put.path = uploadUrl;
    put.headers = {{QByteArrayLiteral("Content-Type"), contentType},
                   {QByteArrayLiteral("content-length"), QByteArray::number(size)}};
    put.body = FileBody{filePath, contentType};
    // Every status is an answer here (no redirects followed); 300 and above is a failure below.
    for (int status = 300; status < 600; ++status) put.acceptedStatuses.append(status);
    HttpClient storage;
    storage.setTimeouts(timeouts());
    const HttpResponse stored = co_await storage.send(std::move(put));
    if (stored.status <= 0 || stored.status >= 300) {
        const QString text = QStringLiteral("s3_upload_failed: ") +
                             (stored.status > 0 ? QString::number(stored.status) : QStringLiteral("null"));
        if (stored.status <= 0) throw AppFailure(text);
        throw ConnectorFailure(text, httpCause(stored.status, HttpFailure::retryAfterOf(stored.header("Retry-After"),
                                                                                        QDateTime::currentDateTimeUtc())));
    }
    co_return fileUrl;
}

QCoro::Task<> KorvaneConnector::_prepareMedia(QList<LocalMedia> *media)
{
    for (LocalMedia &medium : *media) {
        if (!medium.remoteUrl.isEmpty()) continue;
        const QFileInfo file(medium.localPath);
        // A listing without one of its photos (or the video asked for) is no success.
        if (medium.localPath.isEmpty() || !file.isFile()) {
            throw invalidProduct(QStringLiteral("The media file %1 is missing").arg(file.fileName()));
        }
        medium.remoteUrl = co_await _uploadToS3(medium.localPath, file.fileName(), contentTypeOf(medium));
        co_await reportUploaded(medium);
    }
}

} // namespace qm
