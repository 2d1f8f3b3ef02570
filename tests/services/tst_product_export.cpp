// The product archive read back with Info-ZIP's unzip, its table parsed as RFC 4180 CSV.
#include "services/product_export.h"

#include "core/api_error.h"
#include "core/export_paths.h"
#include "data/catalogue.h"

#include "support/test_home.h"
#include "support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <cmath>
#include <limits>
#include <optional>

using namespace qm;

namespace {

// An archive that fails unzip's integrity test stays default-constructed, with all three members
// empty, so later comparisons fail instead of reading a broken file.
struct Archive {
    QStringList names;        // in archive order
    QStringList longListing;  // one zipinfo line per entry
    QByteArray csv;           // products.csv as stored
};

// On a timeout of 60 s or a non-zero exit, the call logs stderr and stdout and returns an empty
// array, so callers see empty output rather than an exception.
QByteArray unzip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("unzip"), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "unzip" << arguments << process.readAllStandardError() << process.readAllStandardOutput();
        return {};
    }
    return process.readAllStandardOutput();
}

// Empty pieces are dropped, so a trailing newline adds no extra line.
QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts); }

Archive readBack(const QString &path)
{
    Archive archive;
    // A failed test run comes back from unzip() as empty output, and the archive is returned with
    // nothing in it.
    if (unzip({QStringLiteral("-t"), QStringLiteral("-q"), path}).isEmpty()) return archive;
    // -Z1 prints only the entry names, one per line, in the order they are stored.
    archive.names = lines(unzip({QStringLiteral("-Z1"), path}));
    const QStringList listing = lines(unzip({QStringLiteral("-Z"), path}));
    // zipinfo frames the entry lines with two heading lines and a summary line.
    archive.longListing = listing.mid(2, listing.size() - 3);
    // -p pipes the stored bytes of that one member to stdout, unchanged, including any BOM.
    archive.csv = unzip({QStringLiteral("-p"), path, QStringLiteral("products.csv")});
    return archive;
}

// RFC 4180: fields split by commas, records by line ends outside quotes, "" inside quotes.
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            // Inside quotes, a doubled quote becomes one literal quote, and i skips the second
            // quote of the pair.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            inQuotes = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    // A last record without a closing newline is kept; after "a,b\n" both are empty, so no empty
    // row is added.
    if (!field.isEmpty() || !record.isEmpty()) records << (record << field);
    return records;
}

// The 22 expected columns, in order; column() uses each name's position here to index a parsed
// row.
const QStringList kHeader = QStringLiteral("id,sku,location,title,description,price,msrp,weight,weight_unit,stock,"
                                           "category,brand,size,color,status,updated_at,photo_count,video_count,"
                                           "photos,videos,photo_urls,video_urls")
                                .split(u',');

// An unknown name gives index -1, and value() then returns an empty string, so a mistyped name
// reads as an empty column.
QString column(const QStringList &row, const QString &name) { return row.value(kHeader.indexOf(name)); }

LocalProduct product(const QString &id, const QString &title)
{
    LocalProduct p;
    p.id = id;
    // sku is the id upper-cased, so "id-1" becomes "ID-1" in the formatting test.
    p.sku = id.toUpper();
    p.title = title;
    p.updatedAt = 1'700'000'000'000;
    return p;
}

} // namespace

class TestProductExport : public QObject {
    Q_OBJECT

    std::optional<TestHome> _home;
    // One catalogue file serves every test, so products and media pile up across tests; ids are
    // kept distinct for that reason.
    std::shared_ptr<Catalogue> _db;
    // Gives each media row a unique id m1, m2, ... and a position that grows with insertion order.
    int _mediaCount = 0;

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        // Source files live under source/ in the test home, and missing folders are created; the
        // file is closed when it goes out of scope.
        const QString path = _home->filePath(QStringLiteral("source/") + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        file.write(bytes);
        return path;
    }

    void addMedia(const QString &productId, const QString &type, const QString &path, const QString &remoteUrl = {})
    {
        ++_mediaCount;
        // The counter is used both for the id and as the last field, so media order follows the
        // order of the addMedia calls.
        waitTask(_db->insertMedia({QStringLiteral("m%1").arg(_mediaCount), productId, type, path, remoteUrl,
                                   _mediaCount}));
    }

    QList<QString> zipsInExportFolder() const
    {
        // Used to show that a failed export leaves the set of zip files unchanged.
        return QDir(resolveExportDirectory()).entryList({QStringLiteral("*.zip")}, QDir::Files);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home.emplace();
        _db = Catalogue::openFile(_home->filePath(QStringLiteral("catalogue.db")));
    }

    // Two photos, a try-on image and a video next to a product without media.
    void archiveHoldsMediaThenTable()
    {
        LocalProduct coat = product(QStringLiteral("coat"), QStringLiteral("Wool coat"));
        LocalProduct bare = product(QStringLiteral("bare"), QStringLiteral("The \"best\" hat"));
        bare.description = QStringLiteral("Line one\nLine two, with a comma");
        waitTask(_db->upsertProduct(coat));
        waitTask(_db->upsertProduct(bare));
        const QByteArray photoBytes("first photo bytes");
        addMedia(coat.id, QStringLiteral("photo"), writeFile(QStringLiteral("front.jpg"), photoBytes),
                 QStringLiteral("https://cdn.example/front.jpg"));
        // This photo has no remote URL, so it shows up in photos but not in photo_urls.
        addMedia(coat.id, QStringLiteral("photo"), writeFile(QStringLiteral("IMG_1.JPG"), "second"));
        // The try-on image is filed under photos; its source has no extension, and in the archive
        // it gets .bin.
        addMedia(coat.id, QStringLiteral("tryon"), writeFile(QStringLiteral("tryon"), "try-on"),
                 QStringLiteral("https://cdn.example/tryon.png"));
        addMedia(coat.id, QStringLiteral("video"), writeFile(QStringLiteral("clip.mp4"), "video"),
                 QStringLiteral("https://cdn.example/clip.mp4"));

        ProductExporter exporter(_db);
        QList<std::pair<int, int>> progress;
        bool onCallerThread = true;
        // The products are passed as bare, then coat, and the rows below come out in that order.
        const ProductExportResult result = waitTask(exporter.exportProducts(
            {bare, coat}, [&progress, &onCallerThread](int done, int total) {
                progress.append({done, total});
                onCallerThread = onCallerThread && QThread::currentThread() == qApp->thread();
            }));

        QCOMPARE(result.productCount, 2);
        QCOMPARE(QFileInfo(result.path).dir(), QDir(resolveExportDirectory()));
        QVERIFY(QRegularExpression(QStringLiteral("^quillmar-products-\\d{8}-\\d{6}\\.zip$"))
                    .match(QFileInfo(result.path).fileName())
                    .hasMatch());
        QVERIFY(!progress.isEmpty());
        // The final (5, 5) equals the five entries listed below, which are four media files and
        // the table.
        QCOMPARE(progress.last(), std::make_pair(5, 5));
        QVERIFY(onCallerThread);

        const Archive archive = readBack(result.path);
        // Photos are numbered 01, 02, 03 per product in media order, and each keeps its source
        // extension with its case (.JPG stays upper-case); the table is stored last.
        QCOMPARE(archive.names, (QStringList{"media/coat/photos/01.jpg", "media/coat/photos/02.JPG",
                                             "media/coat/photos/03.bin", "media/coat/videos/01.mp4",
                                             "products.csv"}));
        QCOMPARE(unzip({QStringLiteral("-p"), result.path, QStringLiteral("media/coat/photos/01.jpg")}),
                 photoBytes);
        QCOMPARE(archive.longListing.size(), archive.names.size());
        for (const QString &entry : archive.longListing) {
            QVERIFY2(entry.startsWith(QStringLiteral("-rw-r--r--")), qPrintable(entry));
            // zipinfo names deflated entries "def" plus a letter for the level used.
            QVERIFY2(entry.contains(QRegularExpression(QStringLiteral(" def[NXFS] "))), qPrintable(entry));
        }

        // UTF-8 BOM first, LF line ends only, a closing newline, inner quotes doubled, and the
        // four media columns of a product without media written as empty quoted fields.
        QVERIFY(archive.csv.startsWith("\xEF\xBB\xBF"));
        QVERIFY(!archive.csv.contains('\r'));
        QVERIFY(archive.csv.endsWith('\n'));
        QVERIFY(archive.csv.contains("\"The \"\"best\"\" hat\""));
        QVERIFY(archive.csv.contains(",\"\",\"\",\"\",\"\"\n"));
        // mid(3) drops the three BOM bytes before parsing.
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(archive.csv.mid(3)));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], kHeader);
        // Both rows have 22 fields even though bare's description holds a newline and a comma,
        // because those sit inside quotes.
        QCOMPARE(rows[1].size(), 22);
        QCOMPARE(rows[2].size(), 22);

        const QStringList &bareRow = rows[1];
        QCOMPARE(column(bareRow, QStringLiteral("id")), bare.id);
        QCOMPARE(column(bareRow, QStringLiteral("title")), bare.title);
        QCOMPARE(column(bareRow, QStringLiteral("description")), bare.description);
        for (const char *name : {"photo_count", "video_count"}) QCOMPARE(column(bareRow, name), QStringLiteral("0"));
        for (const char *name : {"photos", "videos", "photo_urls", "video_urls"})
            QCOMPARE(column(bareRow, name), QString());

        const QStringList &coatRow = rows[2];
        QCOMPARE(column(coatRow, QStringLiteral("photo_count")), QStringLiteral("3"));
        QCOMPARE(column(coatRow, QStringLiteral("video_count")), QStringLiteral("1"));
        QCOMPARE(column(coatRow, QStringLiteral("photos")),
                 QStringLiteral("media/coat/photos/01.jpg|media/coat/photos/02.JPG|media/coat/photos/03.bin"));
        QCOMPARE(column(coatRow, QStringLiteral("videos")), QStringLiteral("media/coat/videos/01.mp4"));
        // Only media that have a remote URL appear here, in media order, with the try-on URL among
        // the photo URLs.
        QCOMPARE(column(coatRow, QStringLiteral("photo_urls")),
                 QStringLiteral("https://cdn.example/front.jpg|https://cdn.example/tryon.png"));
        QCOMPARE(column(coatRow, QStringLiteral("video_urls")), QStringLiteral("https://cdn.example/clip.mp4"));
    }

    // A missing file takes no number; one that exists but cannot be read leaves a gap.
    void unusableFilesAreLeftOut_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("no read permission") << QStringLiteral("permission");
        QTest::newRow("a folder in its place") << QStringLiteral("folder");
    }

    void unusableFilesAreLeftOut()
    {
        QFETCH(QString, why);
        // The id is unique per data row, so the two rows do not share media in the shared
        // catalogue.
        const QString id = QStringLiteral("gaps-") + why;
        waitTask(_db->upsertProduct(product(id, QStringLiteral("Gaps"))));

        QString unreadable = _home->filePath(QStringLiteral("source/unreadable-") + why);
        if (why == QLatin1String("folder")) {
            QDir().mkpath(unreadable);
        } else {
            writeFile(QFileInfo(unreadable).fileName(), "secret");
            // Clearing all permission bits should block reading, but some users (such as root) can
            // still open the file, and then the row is skipped.
            QFile::setPermissions(unreadable, {});
            QFile probe(unreadable);
            if (probe.open(QIODevice::ReadOnly)) QSKIP("permission bits do not stop this user");
        }
        addMedia(id, QStringLiteral("photo"), _home->filePath(QStringLiteral("source/never-written.jpg")),
                 QStringLiteral("https://cdn.example/missing.jpg"));
        // An empty path takes no number either, like the missing file before it.
        addMedia(id, QStringLiteral("photo"), QString());
        addMedia(id, QStringLiteral("photo"), unreadable, QStringLiteral("https://cdn.example/unreadable.jpg"));
        addMedia(id, QStringLiteral("photo"), writeFile(QStringLiteral("kept-") + why + ".png", "png"));
        addMedia(id, QStringLiteral("video"), _home->filePath(QStringLiteral("source/never-written.mp4")));

        ProductExporter exporter(_db);
        const ProductExportResult result = waitTask(exporter.exportProducts({product(id, QStringLiteral("Gaps"))}));
        const Archive archive = readBack(result.path);
        // Neither the missing file nor the empty path takes a number, and the unreadable file
        // takes 01 and is left out, so the kept photo is 02.
        const QString kept = QStringLiteral("media/%1/photos/02.png").arg(id);
        QCOMPARE(archive.names, (QStringList{kept, "products.csv"}));
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(archive.csv.mid(3)));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(column(rows[1], QStringLiteral("photo_count")), QStringLiteral("1"));
        QCOMPARE(column(rows[1], QStringLiteral("video_count")), QStringLiteral("0"));
        QCOMPARE(column(rows[1], QStringLiteral("photos")), kept);
        // The URLs of the left-out photos are dropped along with their files.
        QCOMPARE(column(rows[1], QStringLiteral("photo_urls")), QString());
    }

    void emptyListWritesNothing()
    {
        const QList<QString> before = zipsInExportFolder();
        ProductExporter exporter(_db);
        try {
            // An empty list must fail with the key products.export_none, and the folder check
            // below shows that no archive was created.
            waitTask(exporter.exportProducts({}));
            QFAIL("an empty export went through");
        } catch (const StateFailure &failure) {
            QCOMPARE(failure.message(), QStringLiteral("products.export_none"));
        }
        QCOMPARE(zipsInExportFolder(), before);
    }

    void unwritableArchiveFails()
    {
        const QString path = _home->filePath(QStringLiteral("no-such-folder/out.zip"));
        try {
            // The parent folder does not exist; the call must throw with products.export_zip_fail
            // and leave no file at the path.
            writeProductArchive(path, {product(QStringLiteral("x"), QStringLiteral("X"))}, {});
            QFAIL("the archive was written");
        } catch (const StateFailure &failure) {
            QCOMPARE(failure.message(), QStringLiteral("products.export_zip_fail"));
        }
        QVERIFY(!QFile::exists(path));
    }

    // Two exports within one second share a name; the later one replaces the earlier.
    void archiveOfTheSameNameIsReplaced()
    {
        const QString path = _home->filePath(QStringLiteral("same-second.zip"));
        writeProductArchive(path, {product(QStringLiteral("first"), QStringLiteral("First"))}, {});
        writeProductArchive(path, {product(QStringLiteral("second"), QStringLiteral("Second"))}, {});
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(readBack(path).csv.mid(3)));
        // Exactly one data row: the second write replaced the archive instead of adding to it.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(column(rows[1], QStringLiteral("id")), QStringLiteral("second"));
    }

    // Numbers with fixed decimals and NaN, the stored status name, local time without zone.
    void tableLineFormatting()
    {
        LocalProduct p = product(QStringLiteral("id-1"), QStringLiteral("T"));
        p.locationCode = QStringLiteral("A-1");
        p.price = 12.5;
        p.msrp = std::numeric_limits<double>::quiet_NaN();
        p.weight = 0.25;
        p.weightUnit = QStringLiteral("kg");
        p.stock = 7;
        p.category = QStringLiteral("Hats");
        p.status = ProductStatus::published;
        // Built in local time, so the expected text without a zone holds in any time zone.
        p.updatedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)).toMSecsSinceEpoch();
        const QByteArray csv = productsCsv({p}, {});
        const QList<QByteArray> lines = csv.mid(3).split('\n');
        // After the BOM is removed, splitting gives the header, the row, and an empty piece after
        // the closing newline.
        QCOMPARE(lines.size(), 3);
        // Text fields are quoted and numbers are not: price has two decimals, weight has three,
        // NaN is written bare, and the status is written by its name.
        QCOMPARE(lines[1], QByteArray("\"id-1\",\"ID-1\",\"A-1\",\"T\",\"\",12.50,NaN,0.250,\"kg\",7,\"Hats\",\"\",\"\","
                                      "\"\",\"published\",2026-03-04T05:06:07.089,0,0,\"\",\"\",\"\",\"\""));
        QCOMPARE(lines[2], QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestProductExport)
#include "tst_product_export.moc"
