/*
 * Tests the media cropping code. presetCropRect finds the centred window that has a preset's
 * aspect ratio, and cropAndResizeImage scales that window to the preset size by nearest neighbour.
 * encodeJpeg90 writes the result as JPEG, and cropAndEncodeJpeg runs decode, an optional turning
 * callback, crop and encode as a task awaited with waitTask. Images from coordinateImage store
 * each pixel's own position in its colour, so after scaling every output pixel can be traced back
 * to the source pixel it came from. pngOf supplies lossless bytes to the tasks that start from
 * encoded data.
 */
#include "core/camera_orientation.h"
#include "core/media_crop.h"

#include "support/wait_task.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace qm;

namespace {

// Every pixel names its own coordinates, so a scaled image shows where each pixel came from.
QImage coordinateImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Red holds the low 8 bits of x and green the low 8 bits of y. Blue packs bits 8 to 11 of
        // x in its low nibble and of y in its high nibble, so positions up to 4095 survive. For
        // example, x = 1000 gives red 0xE8 and a blue low nibble of 3.
        for (int x = 0; x < width; ++x) line[x] = qRgb(x & 0xff, y & 0xff, ((x >> 8) & 0xf) | (((y >> 8) & 0xf) << 4));
    }
    return image;
}

QPoint coordinateAt(const QImage &image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    // Reverses the packing of coordinateImage: red 232 with a blue low nibble of 3 gives x = 232 |
    // (3 << 8) = 1000.
    return QPoint(qRed(pixel) | ((qBlue(pixel) & 0xf) << 8), qGreen(pixel) | ((qBlue(pixel) >> 4) << 8));
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so decoding these bytes gives back the exact pixels and the coordinate
    // checks still hold.
    image.save(&buffer, "PNG");
    return bytes;
}

// The JPEG segments before the image data, as marker codes.
QList<int> jpegMarkers(const QByteArray &jpeg)
{
    QList<int> markers;
    // Starts after the two-byte start-of-image marker. Each segment is 0xFF, a marker code, then a
    // big-endian length that counts its own two bytes, hence the jump of 2 + length.
    qsizetype at = 2;
    // Stops once fewer than four bytes remain or the byte at the cursor is not 0xFF.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff) {
        const int marker = uchar(jpeg[at + 1]);
        markers << marker;
        // 0xDA starts the scan. Entropy-coded data follows it and has no segment lengths to walk.
        if (marker == 0xda) break;
        at += 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
    }
    return markers;
}

} // namespace

class TestMediaCrop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the source size, a preset id and the expected window. The kept side is the
    // other side times the preset's aspect ratio, and the window is centred. For example,
    // 1920x1080 at 4:3 keeps 1080 × 4/3 = 1440 columns, starting at (1920 − 1440) / 2 = 240.
    void cropWindow_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QRect>("window");
        const QString landscape = QStringLiteral("640x480");
        const QString portrait = QStringLiteral("768x1024");
        QTest::newRow("wide 1920x1080") << QSize(1920, 1080) << landscape << QRect(240, 0, 1440, 1080);
        // This source is taller than 4:3, so rows are cut: 1080 × 3/4 = 810 rows, starting at
        // (1920 − 810) / 2 = 555.
        QTest::newRow("tall 1080x1920") << QSize(1080, 1920) << landscape << QRect(0, 555, 1080, 810);
        QTest::newRow("same aspect") << QSize(1280, 960) << landscape << QRect(0, 0, 1280, 960);
        QTest::newRow("exact preset") << QSize(768, 1024) << portrait << QRect(0, 0, 768, 1024);
        // Halves of the offset round away from zero: 100.5 -> 101, 275.5 -> 276.
        QTest::newRow("odd margin wide") << QSize(1001, 600) << landscape << QRect(101, 0, 800, 600);
        QTest::newRow("odd margin tall") << QSize(600, 1001) << landscape << QRect(0, 276, 600, 450);
        // Halves of the kept size round away from zero too: 4.5 -> 5, then 47.5 -> 48.
        QTest::newRow("half width") << QSize(100, 6) << portrait << QRect(48, 0, 5, 6);
        QTest::newRow("half height") << QSize(6, 100) << landscape << QRect(0, 48, 6, 5);
        // 2 × 0.75 = 1.5 rounds to 2, then (10 − 2) / 2 = 4.
        QTest::newRow("1.5 width") << QSize(10, 2) << portrait << QRect(4, 0, 2, 2);
        QTest::newRow("wide to portrait") << QSize(1920, 1080) << portrait << QRect(555, 0, 810, 1080);
        // 1000 / 0.75 = 1333.33 -> 1333; (2000 - 1333) / 2 = 333.5 -> 334.
        QTest::newRow("tall to portrait") << QSize(1000, 2000) << portrait << QRect(0, 334, 1000, 1333);
        // 1 × 0.75 = 0.75 rounds to 1, so the window is the whole single pixel.
        QTest::newRow("one pixel") << QSize(1, 1) << landscape << QRect(0, 0, 1, 1);
    }

    void cropWindow()
    {
        QFETCH(QSize, image);
        QFETCH(QString, preset);
        QFETCH(QRect, window);
        QCOMPARE(presetCropRect(image, MediaPreset::byId(preset)), window);
    }

    // The sizes cover cutting columns, cutting rows, enlarging, an odd margin, and a source far
    // smaller than the output.
    void scalesWithNearestNeighbour_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QString>("preset");
        QTest::newRow("1920x1080 to 640x480") << QSize(1920, 1080) << QStringLiteral("640x480");
        QTest::newRow("1080x1920 to 640x480") << QSize(1080, 1920) << QStringLiteral("640x480");
        QTest::newRow("upscale 300x200") << QSize(300, 200) << QStringLiteral("640x480");
        QTest::newRow("odd 1001x600") << QSize(1001, 600) << QStringLiteral("640x480");
        QTest::newRow("portrait 1000x2000") << QSize(1000, 2000) << QStringLiteral("768x1024");
        QTest::newRow("tiny 3x7") << QSize(3, 7) << QStringLiteral("768x1024");
    }

    void scalesWithNearestNeighbour()
    {
        QFETCH(QSize, image);
        QFETCH(QString, preset);
        const MediaPreset &target = MediaPreset::byId(preset);
        const QRect window = presetCropRect(image, target);
        const QImage result = cropAndResizeImage(coordinateImage(image.width(), image.height()), target);
        // The output must be exactly the preset's size.
        QCOMPARE(result.size(), QSize(target.width, target.height));
        for (int y = 0; y < target.height; ++y) {
            for (int x = 0; x < target.width; ++x) {
                // The expected source pixel is the window origin plus floor(x × window width /
                // target width), computed in 64 bits so the product cannot overflow. For 1920x1080
                // to 640x480 the window starts at 240 and is 1440 wide, so output x = 1 comes from
                // 240 + 1440/640 = 242.
                const QPoint expected(window.x() + int(qint64(x) * window.width() / target.width),
                                      window.y() + int(qint64(y) * window.height() / target.height));
                if (coordinateAt(result, x, y) != expected) {
                    // Fails at the first wrong pixel and reports both positions, rather than one
                    // failure per pixel.
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 came from %3,%4 instead of %5,%6")
                                         .arg(x).arg(y).arg(coordinateAt(result, x, y).x())
                                         .arg(coordinateAt(result, x, y).y()).arg(expected.x()).arg(expected.y())));
                }
            }
        }
    }

    // Turning, cropping and scaling in one pass shows exactly what the three steps one after
    // another show.
    void oneStepEqualsTurnThenCrop_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("preset");
        QTest::newRow("landscape to 4:3") << QSize(193, 101) << "640x480";
        QTest::newRow("portrait to 3:4") << QSize(97, 211) << "768x1024";
        QTest::newRow("square") << QSize(64, 64) << "640x480";
    }

    void oneStepEqualsTurnThenCrop()
    {
        QFETCH(QSize, size);
        QFETCH(QString, preset);
        QImage image(size, QImage::Format_RGB32);
        // A fixed seed makes the image identical on every run, and each pixel gets an opaque alpha
        // byte.
        QRandomGenerator random(17);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, random.generate() | 0xff000000u);
        }
        const qm::MediaPreset &p = qm::MediaPreset::byId(preset);
        // Turn counts from −3 to 5 include negative counts and counts beyond four, checked through
        // both paths.
        for (int turns = -3; turns <= 5; ++turns) {
            const QImage stepwise = qm::cropAndResizeImage(qm::correctCaptureOrientation(image, turns), p);
            // Compares the whole image, and the failure message names the turn count.
            QVERIFY2(qm::orientCropAndResize(image, turns, p) == stepwise, qPrintable(QString::number(turns)));
        }
    }

    // A uniform semi-transparent fill means every output pixel must equal the input value, so any
    // blending or dropped alpha would change the pixel checked.
    void keepsAlpha()
    {
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(qRgba(10, 20, 30, 128));
        const QImage result = cropAndResizeImage(image, MediaPreset::byId(QStringLiteral("640x480")));
        QVERIFY(result.hasAlphaChannel());
        QCOMPARE(result.pixel(5, 5), qRgba(10, 20, 30, 128));
    }

    void nullImageStaysNull()
    {
        // An empty image gives an empty image, not one of the preset's size.
        QVERIFY(cropAndResizeImage(QImage(), MediaPreset::byId(QStringLiteral("640x480"))).isNull());
    }

    void jpegIsQuality90WithoutMetadata()
    {
        QImage image = coordinateImage(640, 480);
        // Text and resolution metadata are set on purpose, so their absence from the output shows
        // encodeJpeg90 leaves them out.
        image.setText(QStringLiteral("Description"), QStringLiteral("camera notes"));
        image.setDotsPerMeterX(11811);
        const QByteArray jpeg = encodeJpeg90(image);

        QBuffer buffer;
        buffer.setData(jpeg);
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage decoded = reader.read();
        QCOMPARE(decoded.size(), QSize(640, 480));
        QVERIFY(decoded.textKeys().isEmpty());

        // Scans the header segments directly: 0xE1 is APP1, which carries EXIF, and 0xFE is a
        // comment segment.
        const QList<int> markers = jpegMarkers(jpeg);
        QVERIFY(!markers.isEmpty());
        QVERIFY2(!markers.contains(0xe1), "APP1 (EXIF) segment written");
        QVERIFY2(!markers.contains(0xfe), "comment segment written");
        QVERIFY(!jpeg.contains("Exif"));
        QVERIFY(!jpeg.contains("camera notes"));

        // Same bytes as the writer at quality 90 gives for the bare pixels; not those of 75.
        const QImage bare = coordinateImage(640, 480);
        const auto encodeAt = [&](int quality) {
            QByteArray bytes;
            QBuffer out(&bytes);
            out.open(QIODevice::WriteOnly);
            QImageWriter writer(&out, "jpeg");
            writer.setQuality(quality);
            writer.write(bare);
            return bytes;
        };
        // Byte equality with a plain writer at quality 90 on the same pixels without metadata pins
        // down both the quality and the missing metadata. The check at 75 shows the bytes do
        // depend on the quality, so the match at 90 is not a coincidence.
        QCOMPARE(jpeg, encodeAt(90));
        QVERIFY(jpeg != encodeAt(75));
    }

    void encodesOnAWorkerThread()
    {
        const QImage source = coordinateImage(1920, 1080);
        const MediaPreset preset = MediaPreset::byId(QStringLiteral("640x480"));
        // Atomic because the callback writes it on the worker thread while this thread reads it.
        std::atomic<QThread *> ranOn{nullptr};
        std::function<QImage(const QImage &)> upright = [&ranOn](const QImage &image) {
            ranOn = QThread::currentThread();
            return image;
        };
        // The source goes in as PNG bytes. The task decodes them, passes the image through
        // upright, then crops, scales and encodes it.
        const std::optional<QByteArray> jpeg = waitTask(cropAndEncodeJpeg(pngOf(source), preset, upright), 30000);
        QVERIFY(jpeg.has_value());
        QVERIFY(ranOn.load() != nullptr);
        // The callback must not have run on the test thread.
        QVERIFY(ranOn.load() != QThread::currentThread());
        // With an identity callback, the bytes must match cropping and encoding the source
        // directly.
        QCOMPARE(*jpeg, encodeJpeg90(cropAndResizeImage(source, preset)));
        QCOMPARE(QImage::fromData(*jpeg).size(), QSize(640, 480));
    }

    void turnsBeforeCropping()
    {
        // 1080 wide by 1920 tall, turned a quarter: 1920x1080, so the columns are cut.
        const QImage source = coordinateImage(1080, 1920);
        const MediaPreset preset = MediaPreset::byId(QStringLiteral("640x480"));
        std::function<QImage(const QImage &)> upright = [](const QImage &image) {
            // A quarter turn of the 1080x1920 source gives 1920x1080.
            return image.transformed(QTransform().rotate(90));
        };
        const std::optional<QByteArray> jpeg = waitTask(cropAndEncodeJpeg(pngOf(source), preset, upright), 30000);
        QVERIFY(jpeg.has_value());
        const QImage turned = source.transformed(QTransform().rotate(90));
        // Matching the crop of the turned image, not of the source, shows the callback runs before
        // the crop window is chosen.
        QCOMPARE(*jpeg, encodeJpeg90(cropAndResizeImage(turned, preset)));
    }

    void undecodableBytesGiveNone()
    {
        // Called without a turning callback. Bytes that do not decode must end the task with no
        // value rather than an empty JPEG.
        const std::optional<QByteArray> jpeg = waitTask(
            cropAndEncodeJpeg(QByteArray("not an image"), MediaPreset::byId(QStringLiteral("640x480"))), 30000);
        QVERIFY(!jpeg.has_value());
    }
};

QTEST_GUILESS_MAIN(TestMediaCrop)
#include "tst_media_crop.moc"
