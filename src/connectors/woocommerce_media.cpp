/*
 * Names videos by file extension, tags media-library addresses with a WordPress attachment id in
 * the URL fragment and reads that id back, and moves files into and out of the WordPress media
 * library. uploadMedia posts one readable file to /media through the media client and returns the
 * new attachment's id and address. removeUploads then deletes a list of attachments, counting the
 * deletes that fail instead of stopping at the first one.
 */
#include "connectors/woocommerce_media.h"

#include "connectors/connector_support.h"
#include "connectors/woocommerce_connector.h"
#include "core/api_error.h"
#include "core/ticket_queue.h"

#include <QFileInfo>
#include <QUrl>

namespace qm {

namespace woocommerce {

namespace {

const QString kMediaIdMark = QStringLiteral("wp-media=");

} // namespace

QByteArray videoContentType(const QString &fileName)
{
    // The name is lowered first, so ".MOV" matches ".mov". Any other ending, or none at all, is
    // taken as MP4.
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".webm"))) return "video/webm";
    if (lower.endsWith(QLatin1String(".mov"))) return "video/quicktime";
    if (lower.endsWith(QLatin1String(".avi"))) return "video/x-msvideo";
    return "video/mp4";
}

QString withMediaId(const QString &address, qint64 id)
{
    // Any fragment the address already had is replaced: an address ending in img.jpg with id 42
    // comes back ending in img.jpg#wp-media=42.
    QUrl url(address);
    url.setFragment(kMediaIdMark + QString::number(id));
    return url.toString();
}

qint64 mediaIdOf(const QString &address)
{
    const QString fragment = QUrl(address).fragment();
    if (!fragment.startsWith(kMediaIdMark)) return 0;
    bool ok = false;
    // Only a whole positive number after the mark counts. "wp-media=42" gives 42, while
    // "wp-media=x", "wp-media=-3" and an address without the mark all give 0.
    const qint64 id = fragment.mid(kMediaIdMark.size()).toLongLong(&ok);
    return ok && id > 0 ? id : 0;
}

} // namespace woocommerce

QCoro::Task<WooCommerceConnector::Upload> WooCommerceConnector::uploadMedia(QString filePath, QByteArray contentType)
{
    requireReadable(filePath);
    HttpRequest request;
    request.method = HttpMethod::post;
    request.path = QStringLiteral("/media");
    request.headers = {{"Content-Disposition", attachmentDisposition(QFileInfo(filePath).fileName())},
                       {"Content-Type", contentType}};
    request.body = FileBody{filePath, contentType};
    // Listing 401 and 403 as accepted lets the check below report them as a problem with the
    // store's WordPress user and application password.
    request.acceptedStatuses = {401, 403};
    auto client = mediaClient(_root);
    const std::shared_ptr<TicketTurn> turn = co_await uploadTurn();
    const HttpResponse response = co_await client->send(std::move(request));
    if (response.status == 401 || response.status == 403) {
        const QString message = storeMessage(response.body);
        throw ConnectorFailure(QStringLiteral("WordPress refused the upload of %1%2: check the WordPress user and "
                                              "application password of this store")
                                   .arg(QFileInfo(filePath).fileName(),
                                        message.isEmpty() ? QString() : QStringLiteral(" (") + message + QLatin1Char(')')),
                               httpCause(response.status));
    }
    const QJsonObject answer = response.json().object();
    const QJsonValue id = answer.value(QStringLiteral("id"));
    // The id must be a JSON number that is whole and above zero, so 12.5, 0 and -4 are all
    // refused.
    if (!id.isDouble() || double(id.toInteger()) != id.toDouble() || id.toInteger() <= 0) {
        throw AppFailure(QStringLiteral("The WordPress media library answered without an id"));
    }
    Upload upload;
    upload.id = id.toInteger();
    const QJsonValue source = answer.value(QStringLiteral("source_url"));
    // source_url is used when it is a string; otherwise the guid's rendered member is read.
    upload.url = source.isString()
                     ? source.toString()
                     : memberText(answer.value(QStringLiteral("guid")).toObject().value(QStringLiteral("rendered")));
    co_return upload;
}

QCoro::Task<> WooCommerceConnector::removeUploads(QList<qint64> ids)
{
    auto client = mediaClient(_root);
    int left = 0;
    // Each id gets its own forced delete. A send that throws is counted and the loop goes on, so
    // one failed delete does not keep the others from running.
    for (const qint64 id : ids) {
        HttpRequest request;
        request.method = HttpMethod::del;
        request.path = QStringLiteral("/media/") + QString::number(id);
        request.query = {{QStringLiteral("force"), QStringLiteral("true")}};
        try {
            co_await client->send(std::move(request));
        } catch (...) {
            ++left;
        }
    }
    if (left > 0) {
        log(QStringLiteral("%1 uploaded file(s) of a failed publish stay in the WordPress media library").arg(left), true);
    }
}

} // namespace qm
