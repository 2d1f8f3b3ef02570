/*
 * Exports chosen products as a ZIP archive holding a products.csv table and their media files.
 * exportProducts loads the media records from the catalogue, picks a timestamped path in the
 * export directory and runs writeProductArchive on a worker thread, relaying progress back through
 * queued calls. The writer adds each existing, readable media file as a streamed entry numbered
 * per product and kind, builds the CSV from the entries it actually added, and lets zip_close
 * write everything. A libzip failure throws a StateFailure, and the unfinished archive is
 * discarded.
 */
#include "services/product_export.h"

#include "core/api_error.h"
#include "core/export_paths.h"
#include "data/catalogue.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <zip.h>

#include <sys/stat.h>

#include <cmath>
#include <exception>

namespace qm {

namespace {

const QString kHeader = QStringLiteral(
    "id,sku,location,title,description,price,msrp,weight,weight_unit,stock,category,brand,size,color,status,"
    "updated_at,photo_count,video_count,photos,videos,photo_urls,video_urls");

// Deflate at the fastest level: photos and videos are already compressed, so higher levels cost
// time and win almost nothing; the table is tiny either way.
constexpr zip_uint32_t kDeflateLevel = 1;

StateFailure zipFailure() { return StateFailure(QStringLiteral("products.export_zip_fail")); }

QString quoted(QString value)
{
    // Inner quotes are doubled, so a"b is written as "a""b".
    value.replace(u'"', QStringLiteral("\"\""));
    return u'"' + value + u'"';
}

QString fixed(double value, int decimals)
{
    // Non-finite values become NaN, Infinity or -Infinity; any other value gets fixed decimals,
    // e.g. fixed(2.5, 2) gives 2.50.
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(value, 'f', decimals);
}

// The file's extension with its dot and case; a leading dot starts a name, not an extension.
QString extensionOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // Examples: IMG_1.JPG gives .JPG; .profile (dot at 0) and clip (no dot) both give .bin.
    return dot > 0 ? name.mid(dot) : QStringLiteral(".bin");
}

QString entryName(const QString &productId, bool video, int number, const QString &localPath)
{
    // Example: the second photo of product p7, from a.jpg, gives media/p7/photos/02.jpg; numbers
    // from 100 on keep all their digits.
    return QStringLiteral("media/") + productId + (video ? QStringLiteral("/videos/") : QStringLiteral("/photos/")) +
           QString::number(number).rightJustified(2, u'0') + extensionOf(localPath);
}

bool readable(const QString &path)
{
    QFile file(path);
    // Opening is tried only for a regular file, and the QFile closes on return, so this only
    // probes access.
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
}

// Regular file, rw-r--r--, deflated.
void describeEntry(zip_t *zip, zip_int64_t index)
{
    if (zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(S_IFREG | 0644) << 16) != 0) {
        throw zipFailure();
    }
}

// Drops an archive that was not closed, so a failure leaves no file behind.
struct OpenArchive {
    zip_t *zip;
    ~OpenArchive()
    {
        if (zip) zip_discard(zip);
    }
};

struct ProgressState {
    const ExportProgress *progress;
    int total;
    int done = 0;
};

// libzip writes every entry in zip_close; its fraction is turned into whole entries.
void onZipProgress(zip_t *, double fraction, void *data)
{
    auto *state = static_cast<ProgressState *>(data);
    // Capped at total - 1, so the last count is reported only after zip_close succeeds. Example:
    // total 5 with fraction 0.5 gives 2, and fraction 1.0 gives 4.
    const int done = std::min(state->total - 1, int(fraction * state->total));
    // Only rises are reported, so repeated fractions within one entry make no call.
    if (done <= state->done) return;
    state->done = done;
    (*state->progress)(done, state->total);
}

struct Outcome {
    ProductExportResult result;
    std::exception_ptr failure;
};

Outcome writeOutcome(QString path, QList<LocalProduct> products, std::map<QString, QList<LocalMedia>> media,
                     ExportProgress progress)
{
    Outcome outcome;
    try {
        outcome.result = writeProductArchive(path, products, media, progress);
    } catch (...) {
        // Any exception, whatever its type, is kept here so exportProducts can rethrow that same
        // exception.
        outcome.failure = std::current_exception();
    }
    return outcome;
}

} // namespace

QString productExportFileName(const QDateTime &localTime)
{
    return QStringLiteral("quillmar-products-") + localTime.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".zip");
}

QByteArray productsCsv(const QList<LocalProduct> &products, const std::map<QString, ExportedMedia> &entries)
{
    const ExportedMedia none;
    QString text = kHeader + u'\n';
    const QString bar = QStringLiteral("|");
    for (const LocalProduct &p : products) {
        const auto found = entries.find(p.id);
        const ExportedMedia &m = found == entries.end() ? none : found->second;
        // Local time with milliseconds and no zone offset.
        const QString updated = QDateTime::fromMSecsSinceEpoch(p.updatedAt)
                                    .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
        const QStringList fields{
            quoted(p.id), quoted(p.sku), quoted(p.locationCode), quoted(p.title), quoted(p.description),
            fixed(p.price, 2), fixed(p.msrp, 2), fixed(p.weight, 3), quoted(p.weightUnit),
            QString::number(p.stock), quoted(p.category), quoted(p.brand), quoted(p.size), quoted(p.color),
            quoted(ProductStatusX::nameOf(p.status)), updated, QString::number(m.photos.size()),
            QString::number(m.videos.size()), quoted(m.photos.join(bar)), quoted(m.videos.join(bar)),
            quoted(m.photoUrls.join(bar)), quoted(m.videoUrls.join(bar)),
        };
        text += fields.join(u',') + u'\n';
    }
    // A UTF-8 byte order mark leads the table so readers that look for it take the text as UTF-8.
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

ProductExportResult writeProductArchive(const QString &path, const QList<LocalProduct> &products,
                                        const std::map<QString, QList<LocalMedia>> &media,
                                        const ExportProgress &progress)
{
    int error = 0;
    OpenArchive archive{zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error)};
    if (!archive.zip) throw zipFailure();
    zip_t *zip = archive.zip;

    std::map<QString, ExportedMedia> entries;
    for (const LocalProduct &product : products) {
        // Each product gets a record before its media is checked, even when it has none.
        ExportedMedia &out = entries[product.id];
        const auto found = media.find(product.id);
        if (found == media.end()) continue;
        int photos = 0;
        int videos = 0;
        for (const LocalMedia &m : found->second) {
            // Records with no local file are skipped without using up a number.
            if (m.localPath.isEmpty() || !QFileInfo::exists(m.localPath)) continue;
            const bool video = m.type == QLatin1String("video");
            // Counted before the read, so an unreadable file leaves a gap in the numbering.
            const int number = video ? ++videos : ++photos;
            if (!readable(m.localPath)) continue;
            // Streamed from the file while the archive is written, never held whole in memory.
            zip_source_t *source = zip_source_file(zip, QFile::encodeName(m.localPath).constData(), 0, -1);
            // A file libzip cannot open as a source is skipped, leaving its number as a gap.
            if (!source) continue;
            const QString name = entryName(product.id, video, number, m.localPath);
            const zip_int64_t index =
                zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                // On a failed add libzip leaves the source with the caller, so it is freed here.
                zip_source_free(source);
                throw zipFailure();
            }
            describeEntry(zip, index);
            (video ? out.videos : out.photos).append(name);
            if (!m.remoteUrl.isEmpty()) (video ? out.videoUrls : out.photoUrls).append(m.remoteUrl);
        }
    }

    // Must outlive zip_close, which reads it.
    const QByteArray csv = productsCsv(products, entries);
    zip_source_t *table = zip_source_buffer(zip, csv.constData(), zip_uint64_t(csv.size()), 0);
    if (!table) throw zipFailure();
    const zip_int64_t tableIndex = zip_file_add(zip, "products.csv", table, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (tableIndex < 0) {
        zip_source_free(table);
        throw zipFailure();
    }
    describeEntry(zip, tableIndex);

    // The table is the last entry added, so its index plus one counts all entries. Example: three
    // media entries put the table at index 3, for a total of 4.
    ProgressState state{&progress, int(tableIndex + 1)};
    // 0.001 makes libzip call back on each change of at least a thousandth.
    if (progress) zip_register_progress_callback_with_state(zip, 0.001, onZipProgress, nullptr, &state);
    // A media file that turns unreadable after the check fails the whole archive here.
    if (zip_close(zip) != 0) throw zipFailure();
    // The archive is closed, so the guard must no longer discard it.
    archive.zip = nullptr;
    if (progress) progress(state.total, state.total);
    // The count covers every product asked for, including those without media.
    return {path, int(products.size())};
}

ProductExporter::ProductExporter(std::shared_ptr<Catalogue> db) : _db(std::move(db)) {}

QCoro::Task<ProductExportResult> ProductExporter::exportProducts(QList<LocalProduct> products,
                                                                 ExportProgress progress)
{
    // An empty selection fails before any file is created.
    if (products.isEmpty()) throw StateFailure(QStringLiteral("products.export_none"));
    QStringList ids;
    ids.reserve(products.size());
    for (const LocalProduct &p : products) ids.append(p.id);
    std::map<QString, QList<LocalMedia>> media = co_await _db->listMediaForProducts(ids);
    const QString path =
        QDir(resolveExportDirectory()).filePath(productExportFileName(QDateTime::currentDateTime()));

    // Progress crosses back to this thread through an object living here; it is deleted by its
    // event loop, after the progress calls posted before it.
    ExportProgress relay;
    if (progress) {
        // The last copy of the relay may be dropped on the worker thread, so the object is deleted
        // through its own event loop rather than there.
        std::shared_ptr<QObject> receiver(new QObject, [](QObject *o) { o->deleteLater(); });
        relay = [receiver, progress](int done, int total) {
            QMetaObject::invokeMethod(
                receiver.get(), [progress, done, total] { progress(done, total); }, Qt::QueuedConnection);
        };
    }
    QFuture<Outcome> writing =
        QtConcurrent::run(writeOutcome, path, std::move(products), std::move(media), std::move(relay));
    Outcome outcome = co_await writing;
    // A failure on the worker thread is rethrown here, on the awaiting side, with its original
    // type.
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    ProductExportResult result = std::move(outcome.result);
    co_return result;
}

} // namespace qm
