#pragma once

#include "data/records.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace qm {

class Catalogue;

// Progress of an export in archive entries written so far out of all entries.
using ExportProgress = std::function<void(int done, int total)>;

struct ProductExportResult {
    QString path;      // the archive written
    int productCount = 0;
};

// "quillmar-products-yyyyMMdd-HHmmss.zip" for the given local time.
QString productExportFileName(const QDateTime &localTime);

// The products table of an archive: byte order mark, header, one line per product. `entries`
// holds each product's archive paths as added, keyed by product id.
struct ExportedMedia {
    QStringList photos;
    QStringList videos;
    QStringList photoUrls;
    QStringList videoUrls;
};
QByteArray productsCsv(const QList<LocalProduct> &products, const std::map<QString, ExportedMedia> &entries);

// Writes the archive to `path` on the calling thread: media entries streamed from their files,
// products.csv last. Missing or unreadable media files are left out. `progress` is called on
// the calling thread. Throws StateFailure("products.export_zip_fail") when the archive cannot
// be written.
ProductExportResult writeProductArchive(const QString &path, const QList<LocalProduct> &products,
                                        const std::map<QString, QList<LocalMedia>> &media,
                                        const ExportProgress &progress = {});

// Exports products with their local media into one ZIP archive in the export folder.
class ProductExporter {
public:
    explicit ProductExporter(std::shared_ptr<Catalogue> db);

    // Reads the media with one query, then writes the archive on a worker thread; `progress`
    // arrives on the caller's thread. An empty list throws StateFailure("products.export_none")
    // and writes nothing; a failed write throws StateFailure("products.export_zip_fail"); a
    // missing export folder throws ExportDirectoryError.
    QCoro::Task<ProductExportResult> exportProducts(QList<LocalProduct> products, ExportProgress progress = {});

private:
    std::shared_ptr<Catalogue> _db;
};

} // namespace qm
