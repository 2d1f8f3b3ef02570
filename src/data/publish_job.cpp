/*
 * Converts the publish records' enums to and from the text stored in the catalogue, and turns a
 * job or a listing into a map of column values for binding. Each enum has one name table that
 * serves both directions: nameIn scans it by value when writing, valueIn scans it by text when
 * reading. A listing's media addresses travel as one compact JSON object, which mediaUrlsFrom
 * reads back and rejects as a whole when malformed.
 */
#include "data/publish_job.h"

#include "data/record_fields.h"
#include "data/records.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <utility>

namespace qm {

namespace {

// The stored name of every job state; the first entry also serves as the name nameIn gives a value
// missing from the table.
constexpr std::array<std::pair<JobState, const char *>, 6> kJobStates{{
    {JobState::waiting, "waiting"},
    {JobState::running, "running"},
    {JobState::retrying, "retrying"},
    {JobState::attention, "attention"},
    {JobState::done, "done"},
    {JobState::cancelled, "cancelled"},
}};

constexpr std::array<std::pair<ListingStatus, const char *>, 3> kListingStatuses{{
    {ListingStatus::queued, "queued"},
    {ListingStatus::published, "published"},
    {ListingStatus::failed, "failed"},
}};

// Linear scan by value; a value not in the table gets the first entry's name, so writing a state
// or status never throws.
template <class E, std::size_t N>
QString nameIn(const std::array<std::pair<E, const char *>, N> &table, E value)
{
    for (const auto &[entry, name] : table) {
        if (entry == value) return QLatin1String(name);
    }
    return QLatin1String(table.front().second);
}

// Exact, case-sensitive match on the stored text; anything else throws, e.g. valueIn(kJobStates,
// "paused", "job state") raises RecordError with unknown job state "paused".
template <class E, std::size_t N>
E valueIn(const std::array<std::pair<E, const char *>, N> &table, const QString &name, const char *what)
{
    for (const auto &[entry, text] : table) {
        if (name == QLatin1String(text)) return entry;
    }
    throw RecordError(std::string("unknown ") + what + " \"" + name.toStdString() + "\"");
}

} // namespace

namespace JobStateX {

QString nameOf(JobState state)
{
    return nameIn(kJobStates, state);
}

JobState fromName(const QString &name)
{
    return valueIn(kJobStates, name, "job state");
}

// Open means not yet finished: waiting, running, retrying and attention all count, so a job
// waiting on the operator is still open.
bool isOpen(JobState state)
{
    return state != JobState::done && state != JobState::cancelled;
}

} // namespace JobStateX

namespace ListingStatusX {

QString nameOf(ListingStatus status)
{
    return nameIn(kListingStatuses, status);
}

ListingStatus fromName(const QString &name)
{
    return valueIn(kListingStatuses, name, "listing status");
}

} // namespace ListingStatusX

namespace record_fields {

// Keys come out in the map's sorted order, e.g. {a: x, b: y} writes {"a":"x","b":"y"}; an empty
// map writes {}.
QString mediaUrlsJson(const std::map<QString, QString> &urls)
{
    QJsonObject object;
    for (const auto &[id, url] : urls) object.insert(id, url);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A parse error, a top-level array or any value that is not a string throws, so one bad entry
// fails the whole listing rather than dropping that one medium.
std::map<QString, QString> mediaUrlsFrom(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw RecordError("product_listings.media_json is not a JSON object");
    }
    std::map<QString, QString> urls;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) throw RecordError("product_listings.media_json holds an address that is not text");
        urls.emplace(it.key(), it.value().toString());
    }
    return urls;
}

// Booleans bind as 0 or 1, and an empty last_error, station_id or claimed_by binds as NULL;
// readJob turns NULL back into an empty string and nonzero into true, so these fields come back as
// they went in.
QVariantMap jobRow(const PublishJob &job)
{
    return {
        {QStringLiteral("id"), job.id},
        {QStringLiteral("product_id"), job.productId},
        {QStringLiteral("store_connection_id"), job.storeId},
        {QStringLiteral("include_video"), qint64(job.includeVideo ? 1 : 0)},
        {QStringLiteral("state"), JobStateX::nameOf(job.state)},
        {QStringLiteral("attempts"), qint64(job.attempts)},
        {QStringLiteral("next_attempt_at"), job.nextAttemptAt},
        {QStringLiteral("last_error"), job.lastError.isEmpty() ? QVariant() : QVariant(job.lastError)},
        {QStringLiteral("create_sent"), qint64(job.createSent ? 1 : 0)},
        {QStringLiteral("created_at"), job.createdAt},
        {QStringLiteral("updated_at"), job.updatedAt},
        {QStringLiteral("station_id"), job.stationId.isEmpty() ? QVariant() : QVariant(job.stationId)},
        {QStringLiteral("claimed_by"), job.claimedBy.isEmpty() ? QVariant() : QVariant(job.claimedBy)},
        {QStringLiteral("lease_until"), job.leaseUntil},
    };
}

// remote_id and last_error bind NULL when empty; the media addresses bind as their JSON text,
// which readListing parses back through mediaUrlsFrom.
QVariantMap listingRow(const ProductListing &listing)
{
    return {
        {QStringLiteral("product_id"), listing.productId},
        {QStringLiteral("store_connection_id"), listing.storeId},
        {QStringLiteral("remote_id"), listing.remoteId.isEmpty() ? QVariant() : QVariant(listing.remoteId)},
        {QStringLiteral("status"), ListingStatusX::nameOf(listing.status)},
        {QStringLiteral("last_error"), listing.lastError.isEmpty() ? QVariant() : QVariant(listing.lastError)},
        {QStringLiteral("media_json"), mediaUrlsJson(listing.mediaUrls)},
        {QStringLiteral("updated_at"), listing.updatedAt},
    };
}

} // namespace record_fields

} // namespace qm
