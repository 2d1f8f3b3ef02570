/*
 * Puts a listing's video on a Shopify product and keeps its address in the product's
 * custom.video_url metafield. attachVideo picks the first usable video from the caller's media
 * list and skips it on an update when the metafield already names the same file. Otherwise it
 * uploads the file through uploadProductVideo, which runs three exchanges in order: a
 * stagedUploadsCreate mutation for a target, a multipart POST of the file to that target, and a
 * productCreateMedia mutation naming the target's resource. The resulting address is written back
 * into the caller's list and reported before setVideoUrlMetafield stores it over the REST API.
 */
#include "connectors/shopify_connector.h"

#include "connectors/connector_support.h"
#include "connectors/shopify_graphql.h"
#include "core/api_error.h"
#include "core/ticket_queue.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>

#include <algorithm>

// A listing's video: staged upload through GraphQL, attached to the product as its medium, its
// address kept in the "custom.video_url" metafield for themes.
namespace qm {

using namespace shopify;

namespace {

// Asks for one upload target. The code reads the url, the resourceUrl and the name/value
// parameters of the first target, and treats userErrors as the store's refusal.
const QString kStagedUploadDocument = QStringLiteral(
    "mutation stagedUploadsCreate($input: [StagedUploadInput!]!) {\n"
    "  stagedUploadsCreate(input: $input) {\n"
    "    stagedTargets {\n"
    "      url\n"
    "      resourceUrl\n"
    "      parameters { name value }\n"
    "    }\n"
    "    userErrors { field message }\n"
    "  }\n"
    "}\n");

// Every media kind is selected so that any attached medium comes back with an id. Only a Video
// carries originalSource.url, the address uploadProductVideo prefers to return.
const QString kMediaDocument = QStringLiteral(
    "mutation productCreateMedia($productId: ID!, $media: [CreateMediaInput!]!) {\n"
    "  productCreateMedia(productId: $productId, media: $media) {\n"
    "    media {\n"
    "      ... on Video { id status originalSource { url } }\n"
    "      ... on MediaImage { id }\n"
    "      ... on Model3d { id }\n"
    "      ... on ExternalVideo { id }\n"
    "    }\n"
    "    mediaUserErrors { field message }\n"
    "  }\n"
    "}\n");

// The MIME type announced for the staged upload, taken from the extension alone and ignoring case.
// "clip.MOV" gives video/quicktime, and any extension other than .webm or .mov, or none, gives
// video/mp4.
QString videoMime(const QString &fileName)
{
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".webm"))) return QStringLiteral("video/webm");
    if (lower.endsWith(QLatin1String(".mov"))) return QStringLiteral("video/quicktime");
    return QStringLiteral("video/mp4");
}

} // namespace

// media points at the caller's list so that the uploaded video's remoteUrl reaches the caller.
// Only the first video whose file exists or that already has an address is handled; any further
// video is ignored, and a list without one returns at once.
QCoro::Task<> ShopifyConnector::attachVideo(QList<LocalMedia> *media, QString productId, bool update)
{
    const auto video = std::find_if(media->begin(), media->end(), [](const LocalMedia &item) {
        return item.type == QLatin1String("video") &&
               (QFileInfo(item.localPath).isFile() || !item.remoteUrl.isEmpty());
    });
    if (video == media->end()) co_return;
    const qsizetype index = video - media->begin();
    const QString known = video->remoteUrl;
    // On an update with a known address the store is asked first, and when the metafield already
    // names the same file nothing is sent. A video without an address is uploaded even on an
    // update.
    if (update && !known.isEmpty()) {
        const QString linked = co_await videoAddress(productId);
        if (sameFile(linked, known)) co_return;
    }

    // A video with an address is on the web already: only the listing's field is set, nothing is
    // sent again.
    QString address = known;
    if (known.isEmpty()) {
        // Upload and attach; failures here propagate to the caller, unlike the metafield step
        // below. The address is stored in the list and reported before the metafield is written,
        // so a retry finds it and does not upload again.
        address = co_await uploadProductVideo(media->at(index).localPath, productId);
        (*media)[index].remoteUrl = address;
        co_await reportUploaded(media->at(index));
    } else {
        // A known address is only checked to be a web address before it goes into the metafield.
        requireWebAddress(address, QStringLiteral("The address of the video"));
    }
    // A failed metafield write is logged as an error and swallowed, so attachVideo still
    // completes.
    try {
        co_await setVideoUrlMetafield(productId, address);
    } catch (...) {
        // The video is on the listing; only the address field for themes is missing.
        log(QStringLiteral("The video is on the listing, but its address field could not be set: %1")
                .arg(failureText(std::current_exception())),
            true);
    }
}

// Reads the product's metafields over REST, filtered to custom.video_url. A 404 is accepted rather
// than thrown, and any answer without a matching entry yields empty text, which attachVideo then
// compares with the known address.
QCoro::Task<QString> ShopifyConnector::videoAddress(QString productId)
{
    HttpRequest request;
    request.path = QStringLiteral("/products/") + pathSegment(productId) + QStringLiteral("/metafields.json");
    request.query = {{QStringLiteral("namespace"), QStringLiteral("custom")}, {QStringLiteral("key"), QStringLiteral("video_url")}};
    request.acceptedStatuses = {404};
    auto client = restClient();
    const HttpResponse response = co_await client->send(std::move(request));
    // The key is checked again here; the first matching entry wins.
    for (const QJsonValue &entry : response.json().object().value(QStringLiteral("metafields")).toArray()) {
        const QJsonObject field = entry.toObject();
        if (field.value(QStringLiteral("key")).toString() == QLatin1String("video_url")) {
            co_return memberText(field.value(QStringLiteral("value")));
        }
    }
    co_return QString();
}

// Returns the address Shopify gives the attached video. Throws ConnectorFailure carrying a 422
// cause when either mutation returns user errors, and AppFailure when the store answers with no
// target, no address or no medium. This lets callers tell a refusal of the request from an
// unreadable answer.
QCoro::Task<QString> ShopifyConnector::uploadProductVideo(QString filePath, QString productId)
{
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();

    QBuffer staged;
    staged.open(QIODevice::WriteOnly);
    // The staged input declares the file name, the MIME type from videoMime, a POST upload of a
    // VIDEO resource, and the file size in bytes written as text.
    JsonWriter(staged)
        .beginObject()
        .member(QStringLiteral("query"), kStagedUploadDocument)
        .key(QStringLiteral("variables"))
        .beginObject()
        .key(QStringLiteral("input"))
        .beginArray()
        .beginObject()
        .member(QStringLiteral("filename"), fileName)
        .member(QStringLiteral("mimeType"), videoMime(fileName))
        .member(QStringLiteral("httpMethod"), QStringLiteral("POST"))
        .member(QStringLiteral("resource"), QStringLiteral("VIDEO"))
        .member(QStringLiteral("fileSize"), QString::number(info.size()))
        .endObject()
        .endArray()
        .endObject()
        .endObject();
    // graphqlRequest posts this body to the GraphQL endpoint. dataMember turns top-level errors
    // and throttling into HttpFailure before the payload is read.
    HttpRequest stagedRequest = graphqlRequest(staged.data());
    auto graphql = restClient();
    const HttpResponse stagedResponse = co_await graphql->send(std::move(stagedRequest));
    const QJsonObject created = dataMember(stagedResponse, QStringLiteral("stagedUploadsCreate"));
    const QJsonArray targets = created.value(QStringLiteral("stagedTargets")).toArray();
    const QString stagingErrors = userErrorText(created.value(QStringLiteral("userErrors")));
    if (!stagingErrors.isEmpty() || targets.isEmpty()) {
        const QString text = QStringLiteral("The store refused the video upload%1")
                                 .arg(stagingErrors.isEmpty() ? QString() : QStringLiteral(": ") + stagingErrors);
        // User errors are the store's refusal of what was asked, as a 422 would be.
        if (!stagingErrors.isEmpty()) throw ConnectorFailure(text, httpCause(422));
        throw AppFailure(text);
    }

    // Only the first target is used, since one input was sent. url is where the file is posted;
    // resourceUrl is what productCreateMedia is later given as originalSource.
    const QJsonObject target = targets.first().toObject();
    const QString url = memberText(target.value(QStringLiteral("url")));
    const QString resource = memberText(target.value(QStringLiteral("resourceUrl")));
    if (url.isEmpty() || resource.isEmpty()) throw AppFailure(QStringLiteral("The store gave no address for the video upload"));
    requireWebAddress(url, QStringLiteral("The video upload address"));

    MultipartBody form;
    // The target's parameters become text fields in the order the store listed them, with nameless
    // entries dropped. The file is appended last, as the part named "file".
    for (const QJsonValue &parameter : target.value(QStringLiteral("parameters")).toArray()) {
        const QJsonObject pair = parameter.toObject();
        const QString name = memberText(pair.value(QStringLiteral("name")));
        if (name.isEmpty()) continue;
        form.parts.append(MultipartPart::text(name, memberText(pair.value(QStringLiteral("value")))));
    }
    // The file part's type comes from the system MIME database by extension, separately from the
    // type announced in the staged input.
    const QByteArray fileType = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name().toUtf8();
    form.parts.append(MultipartPart::file(QStringLiteral("file"), filePath, fileType));
    // A separate client, with no base address and no default headers set here, posts to the
    // target's full address; it keeps the connector's timeouts.
    HttpClient storage;
    storage.setTimeouts(timeouts());
    HttpRequest upload;
    upload.method = HttpMethod::post;
    upload.path = url;
    upload.body = std::move(form);
    {
        // The upload turn is held only for the file transfer. Leaving this block drops the last
        // reference and frees the turn before the attach mutation.
        const std::shared_ptr<TicketTurn> turn = co_await uploadTurn();
        co_await storage.send(std::move(upload));
    }

    QBuffer attach;
    attach.open(QIODevice::WriteOnly);
    JsonWriter(attach)
        .beginObject()
        .member(QStringLiteral("query"), kMediaDocument)
        .key(QStringLiteral("variables"))
        .beginObject()
        .member(QStringLiteral("productId"), productGlobalId(productId))
        .key(QStringLiteral("media"))
        .beginArray()
        .beginObject()
        .member(QStringLiteral("originalSource"), resource)
        .member(QStringLiteral("mediaContentType"), QStringLiteral("VIDEO"))
        .endObject()
        .endArray()
        .endObject()
        .endObject();
    // The second mutation attaches the staged resource to the product, which is named by its
    // global id.
    HttpRequest attachRequest = graphqlRequest(attach.data());
    graphql = restClient();
    const HttpResponse attachResponse = co_await graphql->send(std::move(attachRequest));
    const QJsonObject result = dataMember(attachResponse, QStringLiteral("productCreateMedia"));
    const QJsonArray attached = result.value(QStringLiteral("media")).toArray();
    const QString attachErrors = userErrorText(result.value(QStringLiteral("mediaUserErrors")));
    if (!attachErrors.isEmpty() || attached.isEmpty()) {
        const QString text = QStringLiteral("The store did not attach the video to the listing%1")
                                 .arg(attachErrors.isEmpty() ? QString() : QStringLiteral(": ") + attachErrors);
        if (!attachErrors.isEmpty()) throw ConnectorFailure(text, httpCause(422));
        throw AppFailure(text);
    }
    const QString sourceUrl =
        attached.first().toObject().value(QStringLiteral("originalSource")).toObject().value(QStringLiteral("url")).toString();
    // Falls back to resourceUrl when the store has not yet given the video's own source address.
    co_return sourceUrl.isEmpty() ? resource : sourceUrl;
}

// Creates the custom.video_url metafield as a single-line text holding the address, posted to the
// product's metafields endpoint. Errors from the store propagate to attachVideo, which logs them.
QCoro::Task<> ShopifyConnector::setVideoUrlMetafield(QString productId, QString address)
{
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    JsonWriter(body)
        .beginObject()
        .key(QStringLiteral("metafield"))
        .beginObject()
        .member(QStringLiteral("namespace"), QStringLiteral("custom"))
        .member(QStringLiteral("key"), QStringLiteral("video_url"))
        .member(QStringLiteral("type"), QStringLiteral("single_line_text_field"))
        .member(QStringLiteral("value"), address)
        .endObject()
        .endObject();
    HttpRequest request;
    request.method = HttpMethod::post;
    request.path = QStringLiteral("/products/") + pathSegment(productId) + QStringLiteral("/metafields.json");
    request.body = orderedJson(body.data());
    auto client = restClient();
    co_await client->send(std::move(request));
}

} // namespace qm
